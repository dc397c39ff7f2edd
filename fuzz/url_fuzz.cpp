// Fuzz target for the channel URL parser: any text, and every URL it accepts built again and read
// back, checked against the table of what a URL keeps (tests/support/url_losses.hpp).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvb/scan/url_output.h"
#include "dvb/si/si_parser.h"
#include "dvb/tuning/url.h"
#include "tests/support/url_losses.hpp"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"

namespace {

std::string url_of(const dvb_tune_params &record) {
  dvb_channel channel;
  memset(&channel, 0, sizeof channel);
  channel.transponder = const_cast<dvb_tune_params *>(&record);
  channel.service_id = record.service_id;
  channel.service_name = const_cast<char *>("x");
  str_buf buf{};
  build_channel_url(&channel, &buf);
  char *text = chansweep::str_buf_take_cstr(&buf);
  std::string url = text;
  free(text);
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The parser traces every token; libFuzzer keeps its own copy of the original stream and the
  // sanitizers write to the descriptor, so both still report.
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);  // cut at a NUL by the parser
  const std::string before = text;
  dvb_tune_params parsed;
  int result = dvb_parse_url(text.c_str(), &parsed);
  if (text != before) abort();  // the caller's text stays whole
  if (result != 0 && result != 1) abort();
  if (result == 0) return 0;
  std::optional<dvb_tune_params> expected = chansweep::test::expected_after_round_trip(parsed);
  dvb_tune_params again;
  int reread = dvb_parse_url(url_of(parsed).c_str(), &again);
  if (!expected) {
    if (reread != 0) abort();
    return 0;
  }
  if (reread != 1 || !chansweep::test::record_diff(*expected, again).empty()) abort();
  return 0;
}
