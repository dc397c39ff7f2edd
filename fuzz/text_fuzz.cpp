// Fuzz target for broadcast text decoding: DVB strings under every selector and default table,
// 16-bit Unicode strings, ATSC multiple string structures and Huffman text.
// Input: byte 0 picks the decoder, byte 1 its option, the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvb/text/charset_tools.h"
#include "dvb/text/atsc_strings.h"

namespace {

const char *const kDefaultNames[] = {"ISO-6937", "ISO-8859-1", "utf8", "UNICODEBIG", "KSC_5601", "GB_2312-80"};

// A decoded DVB string never exceeds the 4096-byte work buffer.
void check_dvb_result(char *result, char *emphasized) {
  if (strlen(result) > 4096 || (emphasized != nullptr && strlen(emphasized) > 4096)) abort();
  free(result);
  free(emphasized);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Every decoding writes trace lines; they would swamp the fuzzer's log. libFuzzer keeps its own
  // copy of the original stream and the sanitizers write to the descriptor, so both still report.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const uint8_t mode = data[0];
  const uint8_t option = data[1];
  const uint8_t *text = data + 2;
  const int len = static_cast<int>(size - 2);
  char *emphasized = nullptr;
  switch (mode % 4) {
    case 0: {
      const char *name = kDefaultNames[(option & 0x7F) % (sizeof kDefaultNames / sizeof kDefaultNames[0])];
      char *result = decode_dvb_str_dc(text, len, name, (option & 0x80) != 0 ? &emphasized : nullptr);
      check_dvb_result(result, emphasized);
      break;
    }
    case 1:
      check_dvb_result(dvb_convert_charset_utf_16be(text, len, (option & 0x80) != 0 ? &emphasized : nullptr),
                       emphasized);
      break;
    case 2: {
      char language[4] = {};
      free(dvb_si_parser_parse_atsc_mss(text, len, language));
      if (language[3] != '\0') abort();
      break;
    }
    default:
      free(atsc_huffman1_to_string(text, len, option % 4));
      break;
  }
  return 0;
}
