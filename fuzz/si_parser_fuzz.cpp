// Fuzz target for the SI parser: buffers of sections through dvb_si_parser_next, with the CRC test
// skipped so that mutated sections reach the table handlers, then the completion test.
// Input: byte 0 holds flags (1 offline, 2 set the clock, 4 ATSC, 8 a service of interest in bytes
// 1-2, 16 the buffer a second time, 32 two buffers split at the fraction given by the next byte);
// the rest is the buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "dvb/si/si_parser.h"
#include "dvb/si/si.hpp"
#include "tests/support/epg_test_support.hpp"
#include "util/clock.hpp"

namespace {

std::string fuzz_root;

void remove_fuzz_root() {
  std::error_code ignored;
  std::filesystem::remove_all(fuzz_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A root of its own: setting the clock writes a file under it, and no /tmp/pmt is there, so
  // nothing is dumped.
  std::string pattern = (std::filesystem::temp_directory_path() / "si_parser_fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  fuzz_root = pattern;
  std::filesystem::create_directories(fuzz_root + "/tmp");
  setenv("CHANSWEEP_ROOT", fuzz_root.c_str(), 1);
  atexit(remove_fuzz_root);
  chansweep::clock::use_virtual();
  chansweep::si_parser_skip_crc_for_fuzzing(true);
  chansweep::test::reset_epg_cache();
  // The SI trace would swamp the fuzzer's log. libFuzzer keeps its own copy of the original
  // stream and the sanitizers write to the descriptor, so both still report.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t flags = data[0];
  size_t at = 1;
  dvb_bouquet *bouquets = nullptr;
  dvb_si_parser *parser = dvb_si_parser_create();
  parser->bouquets = &bouquets;
  parser->offline = flags & 1;
  parser->set_time = (flags >> 1) & 1;
  parser->is_atsc = (flags >> 2) & 1;
  if ((flags & 8) != 0 && size >= at + 2) {
    parser->service_id = (data[at] << 8) | data[at + 1];
    at += 2;
  }
  size_t split = size;
  if ((flags & 32) != 0 && size > at) {
    const size_t rest = size - at - 1;
    split = at + 1 + rest * data[at] / 255;
    at += 1;
  }
  const int rounds = (flags & 16) != 0 ? 2 : 1;
  for (int round = 0; round < rounds; ++round) {
    dvb_si_parser_next(parser, data + at, static_cast<int>(split - at));
    if (split < size) dvb_si_parser_next(parser, data + split, static_cast<int>(size - split));
    chansweep::clock::advance_us(4000 * 1000);
    dvb_si_parser_finished(parser);
  }
  dvb_si_parser_free(parser);
  while (bouquets != nullptr) {
    dvb_bouquet *next = bouquets->next;
    dvb_bouquet_free(bouquets);
    bouquets = next;
  }
  // An offline parser fills the process-wide EPG cache; empty it so that runs stay independent.
  if ((flags & 1) != 0) chansweep::test::reset_epg_cache();
  return 0;
}
