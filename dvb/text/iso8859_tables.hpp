// The ISO/IEC 8859 character tables of EN 300 468 Annex A, compiled into the library so that
// decoding them needs no converter module of the C library at run time.
#pragma once

#include <array>
#include <cstdint>

namespace chansweep {

// One byte's character as UTF-8 (at most 3 bytes: every 8859 character is in the BMP).
struct Iso8859Char {
  uint8_t length;  // 0: the table has no character for this byte
  char utf8[3];
};
using Iso8859Table = std::array<Iso8859Char, 256>;

// The table of ISO/IEC 8859-part for the parts 1 to 11 and 13 to 15; nullptr for any other.
const Iso8859Table *iso8859_table(int part);

}  // namespace chansweep
