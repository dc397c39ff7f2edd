// The test encoder of A/65 Annex C Huffman text, checked with a decoder written here from the
// tree layout (offset table per previous character, two-byte nodes, leaves with bit 7 set) and
// with the library's decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "dvb/text/atsc_huffman_tables.hpp"
#include "dvb/text/atsc_strings.h"
#include "tests/support/atsc_huffman.hpp"

namespace {

namespace t = chansweep::test;

std::string decode(const t::Bytes &bits, int compression_type) {
  const auto tree = chansweep::atsc_huffman_tree(compression_type);
  std::string out;
  unsigned previous = 0;
  size_t node = 0;
  size_t pos = 0;
  auto bit = [&](size_t p) { return (bits[p / 8] >> (7 - p % 8)) & 1; };
  while (pos < bits.size() * 8) {
    const size_t base = static_cast<size_t>(tree[2 * previous]) << 8 | tree[2 * previous + 1];
    const size_t at = base + 2 * node + bit(pos++);
    if (at >= tree.size()) break;
    const uint8_t branch = tree[at];
    if (!(branch & 0x80)) {
      node = branch;
      continue;
    }
    unsigned c = branch & 0x7F;
    if (c == 27) {
      if (pos + 8 > bits.size() * 8) break;
      c = 0;
      for (int i = 0; i < 8; ++i) c = c << 1 | bit(pos++);
      c &= 0x7F;
    }
    if (c == 0) break;
    out += static_cast<char>(c);
    previous = c;
    node = 0;
  }
  return out;
}

TEST(AtscHuffman, EncodedTextDecodesBackWithBothTrees) {
  const char *texts[] = {"News at Six", "The Late Show", "a", "", "Zz{|}~ 0123456789 !\"#$%&'()*+,-./",
                         "\x1B escaped ESC", "UPPER lower MiXeD"};
  for (int type : {1, 2}) {
    for (const char *text : texts) EXPECT_EQ(decode(t::atsc_huffman_encode(text, type), type), text) << type;
  }
  // The library's decoder reads the same text back.
  for (int type : {1, 2}) {
    for (const char *text : texts) {
      const t::Bytes code = t::atsc_huffman_encode(text, type);
      char *decoded = atsc_huffman1_to_string(code.data(), static_cast<int>(code.size()), type);
      ASSERT_NE(decoded, nullptr);
      EXPECT_STREQ(decoded, text) << type;
      free(decoded);
    }
  }
  // Common letters take fewer bits than an 8-bit literal would.
  EXPECT_LT(t::atsc_huffman_encode("the news", 1).size(), 8u);
  const t::MssSegment seg = t::mss_huffman("Title");
  EXPECT_EQ(seg.compression_type, 1u);
  EXPECT_EQ(seg.mode, 0xFFu);
  EXPECT_THROW(t::atsc_huffman_encode("caf\xC3\xA9", 1), std::invalid_argument);
  EXPECT_THROW(t::atsc_huffman_encode("x", 3), std::invalid_argument);
}

}  // namespace
