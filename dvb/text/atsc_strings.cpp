// ATSC multiple string structure (ATSC A/65 clause 6.10) with its Huffman-coded text (Annex C).
#include <cstdlib>
#include <cstring>
#include <span>

#include "dvb/text/atsc_huffman_tables.hpp"
#include "dvb/text/charset_tools.h"
#include "dvb/text/atsc_strings.h"
#include "dvb/si/section_reader.hpp"
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"

namespace {

constexpr uint8_t kEsc = 27;

// Bits of a byte string, most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t *data, int length) : data_(data), bits_(length > 0 ? 8 * static_cast<size_t>(length) : 0) {}

  bool has(size_t n) const { return n <= bits_ - pos_; }
  unsigned bit() {
    unsigned b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1U;
    ++pos_;
    return b;
  }
  unsigned byte() {
    unsigned value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 1) | bit();
    return value;
  }

 private:
  const uint8_t *data_;
  size_t bits_;
  size_t pos_ = 0;
};

// Byte offset of the decode tree for the character after prev.
size_t tree_of(std::span<const uint8_t> table, unsigned prev) {
  return (static_cast<size_t>(table[2 * prev]) << 8) | table[2 * prev + 1];
}

// One uncompressed segment as UTF-8, or NULL when its mode is not decoded.
char *decode_uncompressed(unsigned mode, const uint8_t *text, int n, const char *language) {
  if (mode <= 0x3D) {
    // The mode is the high byte of every 16-bit character of the segment.
    uint8_t units[2 * 255];
    for (int i = 0; i < n; ++i) {
      units[2 * i] = static_cast<uint8_t>(mode);
      units[2 * i + 1] = text[i];
    }
    return dvb_convert_charset_utf_16be(units, 2 * n, nullptr);
  }
  if (mode != 0x3F) return nullptr;
  if (memcmp(language, "eng", 3) == 0) {
    int end = 0;
    while (end < n && text[end] != 0) ++end;
    return dvb_strdup(reinterpret_cast<const char *>(text), end);
  }
  return dvb_convert_charset_utf_16be(text, n, nullptr);
}

}  // namespace

extern "C" {

char *atsc_huffman1_to_string(const uint8_t *data, int length, int compression_type) noexcept {
  str_buf out{};
  str_buf_ensure_capacity(&out, 64);
  const std::span<const uint8_t> table = chansweep::atsc_huffman_tree(compression_type);
  if (table.empty()) return chansweep::str_buf_take_cstr(&out);
  BitReader bits(data, length);
  size_t tree = tree_of(table, 0);
  size_t node = 0;
  while (bits.has(1)) {
    const size_t branch = tree + 2 * node + bits.bit();
    if (branch >= table.size()) break;
    const uint8_t step = table[branch];
    if ((step & 0x80) == 0) {
      node = step;
      continue;
    }
    unsigned c = step & 0x7FU;
    if (c == kEsc) {
      // A literal cut short by the end of the data is dropped, like any other unfinished code.
      if (!bits.has(8)) break;
      c = bits.byte() & 0x7FU;
    }
    if (c == 0) break;
    const char ch = static_cast<char>(c);
    chansweep::str_buf_append_bytes(&out, &ch, 1);
    tree = tree_of(table, c);
    node = 0;
  }
  return chansweep::str_buf_take_cstr(&out);
}

char *dvb_si_parser_parse_atsc_mss(const uint8_t *data, int length, char *language) noexcept {
  chansweep::SectionReader reader(data, length);
  const uint8_t *number_strings = reader.take(1, "ATSC MSS number_strings");
  if (number_strings == nullptr) return nullptr;
  str_buf out{};
  str_buf_ensure_capacity(&out, 64);
  for (int s = 0; s < number_strings[0]; ++s) {
    const uint8_t *string = reader.take(4, "ATSC MSS string");
    if (string == nullptr) {
      chansweep::str_buf_release(&out);
      return nullptr;
    }
    const int number_segments = string[3];
    if (number_segments == 0) continue;
    if (language[0] == '\0') memcpy(language, string, 3);
    const bool chosen = memcmp(language, string, 3) == 0;
    for (int g = 0; g < number_segments; ++g) {
      const uint8_t *segment = reader.take(3, "ATSC MSS segment");
      const uint8_t *text = segment != nullptr ? reader.take(segment[2], "ATSC MSS text") : nullptr;
      if (text == nullptr) {
        chansweep::str_buf_release(&out);
        return nullptr;
      }
      if (!chosen) continue;
      const int compression_type = segment[0];
      const int n = segment[2];
      char *decoded = nullptr;
      if (compression_type == 1 || compression_type == 2) {
        // Huffman text is 7-bit; a first character below 0x20 still selects a character table.
        char *huffman = atsc_huffman1_to_string(text, n, compression_type);
        decoded = decode_dvb_str_dc(reinterpret_cast<const uint8_t *>(huffman), static_cast<int>(strlen(huffman)),
                                    "ISO-8859-1", nullptr);
        free(huffman);
      } else if (compression_type == 0) {
        decoded = decode_uncompressed(segment[1], text, n, language);
      }
      if (decoded != nullptr) {
        chansweep::str_buf_append_bytes(&out, decoded, static_cast<int>(strlen(decoded)));
        free(decoded);
      }
    }
  }
  return chansweep::str_buf_take_cstr(&out);
}

}  // extern "C"
