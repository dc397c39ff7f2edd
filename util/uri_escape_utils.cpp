// Per-cent escaping of URL parts (channel names in channel URLs).
#include "util/uri_escape_utils.h"
#include "util/memory.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Escapes selected bytes as "%xx" and turns such sequences back; since '%' is escaped too,
// unescaping an escaped text restores it.
bool needs_escape(unsigned char c) {
  if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) return true;
  // strchr also matches the terminating NUL, hence the test for 0. Bytes from 0x80 up are left as
  // they are.
  return c != 0 && strchr("\"%&*./:<>?\\|", c) != nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char *to_heap(const std::string &text) { return chansweep::copy_text(text.c_str()); }

}  // namespace

extern "C" {

char *escape_uri_part(const char *text) noexcept {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
    if (needs_escape(*p)) {
      out += '%';
      // The high half comes first: ':' is 0x3A and becomes "%3a".
      out += digits[*p >> 4];
      out += digits[*p & 0x0F];
    } else {
      out += static_cast<char>(*p);
    }
  }
  return to_heap(out);
}

char *unescape_uri(const char *text) noexcept {
  std::string out;
  for (size_t i = 0; text[i] != '\0'; i++) {
    // Checking in this order keeps the reads within the text. An incomplete or non-hex sequence
    // such as "%zz" is copied unchanged.
    if (text[i] == '%' && text[i + 1] != '\0' && text[i + 2] != '\0') {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return to_heap(out);
}

}  // extern "C"
