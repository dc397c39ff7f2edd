// Test encoder of ATSC A/65 Annex C Huffman text (compression types 1 and 2, clause 6.10).
#include "tests/support/atsc_huffman.hpp"

#include "dvb/text/atsc_huffman_tables.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace chansweep::test {

namespace {

constexpr uint8_t kEnd = 0;
constexpr uint8_t kEscape = 27;
constexpr int kMaxDepth = 64;

class BitWriter {
 public:
  void bits(const std::vector<bool> &code) {
    for (bool b : code) bit(b);
  }
  void literal(uint8_t value) {
    for (int i = 7; i >= 0; --i) bit((value >> i) & 1);
  }
  Bytes finish() { return bytes_; }

 private:
  void bit(bool b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 0x80 >> (used_ % 8));
    ++used_;
  }
  Bytes bytes_;
  size_t used_ = 0;
};

// The code of character c in the tree of the previous character, or none. Walks the tree
// bounded by its table and a depth limit, so a malformed tree cannot loop.
std::optional<std::vector<bool>> code_of(std::span<const uint8_t> table, uint8_t previous, uint8_t c) {
  const size_t index = 2u * previous;
  if (index + 1 >= table.size()) return std::nullopt;
  const size_t tree = static_cast<size_t>(table[index]) << 8 | table[index + 1];
  std::vector<bool> path;
  std::optional<std::vector<bool>> found;
  auto walk = [&](auto &&self, unsigned node, int depth) -> void {
    if (found || depth > kMaxDepth) return;
    for (int b = 0; b < 2; ++b) {
      const size_t at = tree + 2u * node + b;
      if (at >= table.size()) return;
      const uint8_t branch = table[at];
      path.push_back(b == 1);
      if (branch & 0x80) {
        if ((branch & 0x7F) == c) found = path;
      } else {
        self(self, branch, depth + 1);
      }
      path.pop_back();
      if (found) return;
    }
  };
  walk(walk, 0, 0);
  return found;
}

}  // namespace

Bytes atsc_huffman_encode(std::string_view text, int compression_type) {
  const std::span<const uint8_t> table = chansweep::atsc_huffman_tree(compression_type);
  if (table.empty()) throw std::invalid_argument("no Huffman tree for compression_type " + std::to_string(compression_type));
  BitWriter out;
  uint8_t previous = 0;
  auto put = [&](uint8_t c) {
    // ESC itself is always a literal: its code announces one.
    if (auto code = c == kEscape ? std::nullopt : code_of(table, previous, c)) {
      out.bits(*code);
    } else if (auto escape = code_of(table, previous, kEscape)) {
      out.bits(*escape);
      out.literal(c);
    } else {
      throw std::invalid_argument("the Huffman tree has no escape code");
    }
  };
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == kEnd || c > 0x7F)
      throw std::invalid_argument("Huffman text holds only 7-bit characters 0x01-0x7F");
    put(c);
    previous = c;
  }
  put(kEnd);
  return out.finish();
}

MssSegment mss_huffman(std::string_view text, int compression_type) {
  return {static_cast<unsigned>(compression_type), 0xFF, atsc_huffman_encode(text, compression_type)};
}

}  // namespace chansweep::test
