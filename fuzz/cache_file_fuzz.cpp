// Fuzz target for the lines of the DVB-C scanning cache: exactly the whole lines of the input of
// at most 999 bytes without NUL or control bytes reach the output, in their order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dvb/scan/url_output.hpp"
#include "util/basic_string_array.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  stderr = fopen("/dev/null", "w");  // refusals are logged
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  string_array *lines = string_array_create_empty();
  chansweep::copy_cache_text(text, lines);
  // The lines of the input, split here on their own, that may reach the output; in order.
  int next = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool clean = line.size() <= 999;
    for (unsigned char c : line) clean = clean && !((c < 0x20 && c != '\t') || c == 0x7F);
    if (!clean) continue;
    // A kept line cannot hold a NUL, so the output's C string is the whole line.
    if (next >= lines->size || line != std::string_view(lines->items[next])) abort();
    next++;
  }
  if (next != lines->size) abort();
  string_array_free(lines);
  return 0;
}
