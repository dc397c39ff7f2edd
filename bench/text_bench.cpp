// Cost of decoding typical EPG strings, trace lines included (standard error goes to /dev/null):
// each iteration decodes one string, so the time column is nanoseconds per string.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvb/text/charset_tools.h"
#include "dvb/text/atsc_strings.h"

namespace {

// ISO 6937 (no selector byte) with diacritics: a title and an extended event text.
const std::string kIso6937Title = "Die Sendung mit der Maus: K\xC8onig der L\xC8owen (\xC2" "Episode 3)";
const std::string kIso6937Text =
    "Zum ersten Mal im Fernsehen: Fran\xCB" "cois und J\xC2" "er\xC3ome reisen durch die Bretagne, "
    "besuchen Ch\xC2" "ateaux, M\xC8ulheim und K\xC8oln und tre\xFB" "en dort alte Freunde. "
    "\x8A" "Mit Ren\xC2" "ee \x86Z\xC2" "al\xC2" "e\x87 und S\xCF" "arka \xA9" "Nov\xC2" "a\xB9.";
// UTF-8 (selector 0x15).
const std::string kUtf8Title = "\x15Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen \xE2\x80\x93 Nachrichten am Abend";
// ISO-8859-5 through iconv (selector 0x01): "Новости дня. Прогноз погоды".
const std::string kCyrillicTitle = "\x01\xBD\xDE\xD2\xDE\xE1\xE2\xD8 \xD4\xDD\xEF. \xBF\xE0\xDE\xD3\xDD\xDE\xD7 \xDF\xDE\xD3\xDE\xD4\xEB";
// A/65 Table C.5 code of "The Late Show with Stephen Colbert", terminated.
const uint8_t kHuffmanTitle[] = {0x43, 0xe9, 0xb7, 0x66, 0x83, 0x94, 0x77, 0xc5, 0xf7,
                                 0xab, 0x07, 0x0e, 0xd9, 0xa3, 0x0a, 0xd0, 0x80};

void decode(benchmark::State &state, const std::string &text, const char *default_name, bool emphasis) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const int len = static_cast<int>(text.size());
  for (auto _ : state) {
    char *emphasized = nullptr;
    char *result = decode_dvb_str_dc(bytes, len, default_name, emphasis ? &emphasized : nullptr);
    benchmark::DoNotOptimize(result);
    free(result);
    free(emphasized);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Iso6937Title(benchmark::State &state) { decode(state, kIso6937Title, "ISO-6937", false); }
void BM_Iso6937EventText(benchmark::State &state) { decode(state, kIso6937Text, "ISO-6937", true); }
void BM_Utf8Title(benchmark::State &state) { decode(state, kUtf8Title, "ISO-6937", false); }
void BM_Iso8859_5Title(benchmark::State &state) { decode(state, kCyrillicTitle, "ISO-6937", false); }

// Two tables in turn: the descriptor is reopened on every string (the cost the cache avoids).
void BM_Iso8859_5And7Alternating(benchmark::State &state) {
  const std::string greek = "\x03\xC5\xE9\xE4\xDE\xF3\xE5\xE9\xF2";
  int i = 0;
  for (auto _ : state) {
    const std::string &text = (i++ & 1) != 0 ? greek : kCyrillicTitle;
    char *result = decode_dvb_str_dc(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()),
                                     "ISO-6937", nullptr);
    benchmark::DoNotOptimize(result);
    free(result);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HuffmanTitle(benchmark::State &state) {
  char *check = atsc_huffman1_to_string(kHuffmanTitle, sizeof kHuffmanTitle, 1);
  const bool ok = strcmp(check, "The Late Show with Stephen Colbert") == 0;
  free(check);
  if (!ok) {
    state.SkipWithError("Huffman title does not decode");
    return;
  }
  for (auto _ : state) {
    char *result = atsc_huffman1_to_string(kHuffmanTitle, sizeof kHuffmanTitle, 1);
    benchmark::DoNotOptimize(result);
    free(result);
  }
  state.SetItemsProcessed(state.iterations());
}

// The whole multiple string structure of an ATSC EIT title: one English Huffman segment.
void BM_AtscMssHuffmanTitle(benchmark::State &state) {
  std::string mss("\x01" "eng\x01\x01\x00", 7);
  mss += static_cast<char>(sizeof kHuffmanTitle);
  mss.append(reinterpret_cast<const char *>(kHuffmanTitle), sizeof kHuffmanTitle);
  for (auto _ : state) {
    char language[4] = {};
    char *result = dvb_si_parser_parse_atsc_mss(reinterpret_cast<const uint8_t *>(mss.data()),
                                                static_cast<int>(mss.size()), language);
    benchmark::DoNotOptimize(result);
    free(result);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Iso6937Title);
BENCHMARK(BM_Iso6937EventText);
BENCHMARK(BM_Utf8Title);
BENCHMARK(BM_Iso8859_5Title);
BENCHMARK(BM_Iso8859_5And7Alternating);
BENCHMARK(BM_HuffmanTitle);
BENCHMARK(BM_AtscMssHuffmanTitle);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every decoding writes its trace lines: they are part of the cost and go to /dev/null.
  if (freopen("/dev/null", "w", stderr) == nullptr) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
