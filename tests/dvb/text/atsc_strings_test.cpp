// ATSC multiple string structures and their Huffman text: codes derived from the compiled-in
// A/65 trees drive an encoder whose output the library must decode back.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dvb/text/atsc_huffman_tables.hpp"
#include "dvb/text/atsc_strings.h"
#include "tests/support/test_env.hpp"

namespace {

constexpr int kEsc = 27;

std::optional<std::string> take(char *s) {
  if (s == nullptr) return std::nullopt;
  std::string out = s;
  free(s);
  return out;
}

// The code of every leaf in every one of the 128 trees of a table, as strings of '0' and '1'.
struct Codes {
  std::array<std::map<int, std::string>, 128> of;
};

Codes derive_codes(std::span<const uint8_t> table) {
  Codes codes;
  for (int prev = 0; prev < 128; ++prev) {
    const size_t tree = (size_t{table[2 * prev]} << 8) | table[2 * prev + 1];
    std::vector<std::pair<int, std::string>> pending = {{0, ""}};
    while (!pending.empty()) {
      auto [node, prefix] = pending.back();
      pending.pop_back();
      EXPECT_LT(prefix.size(), 64u) << "loop in tree " << prev;
      if (prefix.size() >= 64) break;
      for (int bit = 0; bit < 2; ++bit) {
        const size_t at = tree + 2 * static_cast<size_t>(node) + static_cast<size_t>(bit);
        EXPECT_LT(at, table.size()) << "tree " << prev << " node " << node;
        if (at >= table.size()) continue;
        const std::string code = prefix + static_cast<char>('0' + bit);
        if (table[at] & 0x80) {
          codes.of[prev].emplace(table[at] & 0x7F, code);  // the first (shortest) code found
        } else {
          pending.push_back({table[at], code});
        }
      }
    }
  }
  return codes;
}

const Codes &codes_for(int compression_type) {
  static const Codes title = derive_codes(chansweep::atsc_huffman_tree(1));
  static const Codes description = derive_codes(chansweep::atsc_huffman_tree(2));
  return compression_type == 1 ? title : description;
}

std::string literal_bits(int byte) {
  std::string bits;
  for (int i = 7; i >= 0; --i) bits += static_cast<char>('0' + ((byte >> i) & 1));
  return bits;
}

// Bits of c after prev: its code, or ESC and the 8-bit literal (whose top bit is set for odd
// characters, since the decoder ignores it).
std::string char_bits(const Codes &codes, int prev, int c) {
  auto code = codes.of[prev].find(c);
  if (c != kEsc && code != codes.of[prev].end()) return code->second;
  return codes.of[prev].at(kEsc) + literal_bits(c | ((c & 1) << 7));
}

struct Encoded {
  std::vector<uint8_t> bytes;
  std::vector<size_t> ends;  // the bit position after each character
  size_t bits = 0;
};

Encoded encode(int compression_type, const std::string &text, bool terminate, char pad = '1') {
  const Codes &codes = codes_for(compression_type);
  std::string bits;
  Encoded e;
  int prev = 0;
  for (char ch : text) {
    const int c = static_cast<uint8_t>(ch);
    bits += char_bits(codes, prev, c);
    e.ends.push_back(bits.size());
    prev = c;
  }
  if (terminate) bits += char_bits(codes, prev, 0);
  e.bits = bits.size();
  while (bits.size() % 8 != 0) bits += pad;
  for (size_t i = 0; i < bits.size(); i += 8) e.bytes.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return e;
}

std::string huffman_decode(const std::vector<uint8_t> &bytes, int compression_type, size_t n) {
  return *take(atsc_huffman1_to_string(bytes.data(), static_cast<int>(n), compression_type));
}

TEST(AtscHuffman, TreesAreCompiledIn) {
  EXPECT_EQ(chansweep::atsc_huffman_tree(1).size(), 1940u);
  EXPECT_EQ(chansweep::atsc_huffman_tree(2).size(), 1782u);
  EXPECT_TRUE(chansweep::atsc_huffman_tree(0).empty());
  EXPECT_TRUE(chansweep::atsc_huffman_tree(3).empty());
  for (int type : {1, 2}) {
    std::span<const uint8_t> t = chansweep::atsc_huffman_tree(type);
    EXPECT_EQ((t[0] << 8) | t[1], 0x0100);
    for (int prev = 0; prev < 128; ++prev) EXPECT_EQ(codes_for(type).of[prev].count(kEsc), 1u) << prev;
  }
}

// Every character 1-127 after every previous character 0-127, in both tables: by its code where
// the tree has one, otherwise as an ESC literal; the string is terminated by the code of 0 or a
// literal 0, and the padding after it is ignored.
TEST(AtscHuffman, EveryCharacterInEveryContextRoundTrips) {
  for (int type : {1, 2}) {
    const Codes &codes = codes_for(type);
    int coded = 0;
    for (int prev = 0; prev < 128; ++prev) {
      for (int c = 1; c < 128; ++c) {
        // The previous character is reached from the start; 0 is the start itself.
        const std::string text = prev == 0 ? std::string(1, static_cast<char>(c))
                                           : std::string{static_cast<char>(prev), static_cast<char>(c)};
        if (c != kEsc && codes.of[prev].count(c) != 0) ++coded;
        Encoded e = encode(type, text, true);
        ASSERT_EQ(huffman_decode(e.bytes, type, e.bytes.size()), text) << "type " << type << " prev " << prev << " c " << c;
      }
    }
    // Every leaf of every tree was taken: all characters but ESC and the terminator 0.
    size_t leaves = 0;
    for (const auto &tree : codes.of) leaves += tree.size() - 1 - tree.count(0);
    EXPECT_EQ(static_cast<size_t>(coded), leaves);
    EXPECT_GT(coded, 700);
  }
}

TEST(AtscHuffman, TitlesAndDescriptionsRoundTrip) {
  const std::string title = "The Late Show with Stephen Colbert: 2nd Hour (R) ~ {Live}";
  const std::string description =
      "Guests include actor Tom Hanks; musical performance by Sheryl Crow. 100% new!\x7F";
  for (const auto &[type, text] : {std::pair{1, title}, std::pair{2, description}}) {
    Encoded e = encode(type, text, true, '0');
    EXPECT_EQ(huffman_decode(e.bytes, type, e.bytes.size()), text);
    EXPECT_LT(e.bytes.size(), text.size());
  }
  EXPECT_EQ(huffman_decode({0xFF}, 0, 1), "");  // no tree: nothing decoded
  EXPECT_EQ(huffman_decode({0xFF}, 3, 1), "");
  EXPECT_EQ(huffman_decode({}, 1, 0), "");
}

TEST(AtscHuffman, LiteralZeroEndsTheString) {
  const Codes &codes = codes_for(1);
  for (int literal : {0x00, 0x80}) {
    std::string bits = char_bits(codes, 0, 'A') + char_bits(codes, 'A', 'B') + codes.of['B'].at(kEsc) +
                       literal_bits(literal) + char_bits(codes, 0, 'C');
    while (bits.size() % 8 != 0) bits += '0';
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < bits.size(); i += 8) bytes.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    EXPECT_EQ(huffman_decode(bytes, 1, bytes.size()), "AB") << literal;
  }
}

// Data cut after any whole byte gives exactly the characters whose codes (or literals) ended
// before the cut: a code or literal cut in the middle is dropped, nothing is read past the data.
TEST(AtscHuffman, DataCutInTheMiddleOfACodeOrLiteral) {
  const std::string text = "News at 11\x01~|Weather\x1D{and} Sports";
  for (int type : {1, 2}) {
    Encoded e = encode(type, text, false);
    int cut_inside = 0;
    for (size_t n = 0; 8 * n <= e.bits; ++n) {
      size_t complete = 0;
      while (complete < e.ends.size() && e.ends[complete] <= 8 * n) ++complete;
      if (complete < e.ends.size() && (complete == 0 ? 0 : e.ends[complete - 1]) < 8 * n) ++cut_inside;
      // The data handed over is exactly n bytes long, so a sanitizer sees any read past it.
      std::vector<uint8_t> cut(e.bytes.begin(), e.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(huffman_decode(cut, type, n), text.substr(0, complete)) << "type " << type << " bytes " << n;
    }
    EXPECT_GT(cut_inside, 10);
  }
}

// ---- Multiple string structures --------------------------------------------------------------

struct Segment {
  uint8_t compression_type;
  uint8_t mode;
  std::string bytes;
};

struct MssString {
  std::string language;
  std::vector<Segment> segments;
};

std::string mss(const std::vector<MssString> &strings) {
  std::string out(1, static_cast<char>(strings.size()));
  for (const MssString &s : strings) {
    out += s.language;
    out += static_cast<char>(s.segments.size());
    for (const Segment &g : s.segments) {
      out += static_cast<char>(g.compression_type);
      out += static_cast<char>(g.mode);
      out += static_cast<char>(g.bytes.size());
      out += g.bytes;
    }
  }
  return out;
}

std::string huffman(int type, const std::string &text) {
  Encoded e = encode(type, text, true);
  return std::string(e.bytes.begin(), e.bytes.end());
}

struct Parsed {
  std::optional<std::string> text;
  std::string language;
  std::string err;
};

Parsed parse(const std::string &bytes) {
  char language[4] = {};
  Parsed p;
  testing::internal::CaptureStderr();
  p.text = take(dvb_si_parser_parse_atsc_mss(reinterpret_cast<const uint8_t *>(bytes.data()),
                                             static_cast<int>(bytes.size()), language));
  p.err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(language[3], '\0');
  p.language = language;
  return p;
}

TEST(AtscMss, DecodesTheSegmentsOfTheFirstLanguage) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string text;
    std::string language;
  };
  const std::string ab("\x00\x41\x00\x42", 4);
  const Case cases[] = {
      {"no strings", mss({}), "", ""},
      {"French first", mss({{"fra", {{0, 0, "Bonjour"}}}, {"eng", {{0, 0, "Hello"}}}}), "Bonjour", "fra"},
      {"English first", mss({{"eng", {{0, 0, "Hello"}}}, {"fra", {{0, 0, "Bonjour"}}}}), "Hello", "eng"},
      {"first string without segments", mss({{"fra", {}}, {"deu", {{0, 0, "Hallo"}}}}), "Hallo", "deu"},
      {"later strings of the same language",
       mss({{"eng", {{0, 0, "A"}}}, {"spa", {{0, 0, "B"}}}, {"eng", {{0, 0, "C"}, {0, 0, "D"}}}}), "ACD", "eng"},
      {"mode 0x00", mss({{"eng", {{0, 0x00, "AB"}}}}), "AB", "eng"},
      {"mode 0x04", mss({{"rus", {{0, 0x04, "\x10\x30"}}}}), "Аа", "rus"},
      {"mode 0x3F, eng: bytes up to the first zero", mss({{"eng", {{0, 0x3F, ab}}}}), "", "eng"},
      {"mode 0x3F, eng: plain bytes", mss({{"eng", {{0, 0x3F, std::string("Hi\0x", 4)}}}}), "Hi", "eng"},
      {"mode 0x3F, other languages: 16-bit", mss({{"spa", {{0, 0x3F, ab}}}}), "AB", "spa"},
      {"mode 0x3E and compression type 3",
       mss({{"eng", {{0, 0x3E, "\x41"}, {3, 0, "xyz"}, {0, 0x40, "AB"}, {0, 0, "ok"}}}}), "ok", "eng"},
      {"Huffman title and description",
       mss({{"eng", {{1, 0, huffman(1, "Evening News")}, {0, 0, " - "}, {2, 0, huffman(2, "Local weather.")}}}}),
       "Evening News - Local weather.", "eng"},
      {"Huffman text selects a character table", mss({{"eng", {{1, 0, huffman(1, "\x1F" "ABC")}, {0, 0, "x"}}}}),
       "x", "eng"},
      {"empty segments", mss({{"eng", {{0, 0, ""}, {1, 0, ""}}}}), "", "eng"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.bytes);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.language, c.language);
  }
}

TEST(AtscMss, StructureCutShortGivesNull) {
  const std::string whole = mss({{"eng", {{0, 0, "Hello"}}}});  // 1 + 4 + 3 + 5 bytes
  struct Case {
    size_t length;
    const char *field;
  };
  const Case cases[] = {{0, "number_strings"}, {1, "string"}, {4, "string"}, {5, "segment"},
                        {7, "segment"},        {8, "text"},   {12, "text"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    Parsed p = parse(whole.substr(0, c.length));
    EXPECT_EQ(p.text, std::nullopt);
    EXPECT_NE(p.err.find(std::string("#EPG ERROR: Not enough data for ATSC MSS ") + c.field), std::string::npos) << p.err;
  }
  EXPECT_EQ(parse(whole).text, "Hello");
  // A second string that is missing also voids the first.
  EXPECT_EQ(parse(mss({{"eng", {{0, 0, "A"}}}, {"eng", {{0, 0, "B"}}}}).substr(0, 12)).text, std::nullopt);
}

}  // namespace
