// Per-cent escaping of URL parts and its reverse.
#include "util/uri_escape_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Escapes and unescapes URL text and compares the results, first on chosen strings and then over
// the byte values 1 to 255. Both functions return allocated text, which take copies into a string
// and frees.
std::string take(char *text) {
  std::string copy = text;
  free(text);
  return copy;
}

}  // namespace

TEST(UriEscape, EscapesControlBytesAndTheUrlSpecialsInLowerCaseHex) {
  EXPECT_EQ(take(escape_uri_part("News: HD")), "News%3a HD");
  EXPECT_EQ(take(escape_uri_part("a.b/c")), "a%2eb%2fc");
  EXPECT_EQ(take(escape_uri_part("\"%&*./:<>?\\|")), "%22%25%26%2a%2e%2f%3a%3c%3e%3f%5c%7c");
  EXPECT_EQ(take(escape_uri_part("\x01\x1f\x7f")), "%01%1f%7f");
  EXPECT_EQ(take(escape_uri_part("Caf\xC3\xA9 +#=,;'!")), "Caf\xC3\xA9 +#=,;'!");
  EXPECT_EQ(take(escape_uri_part("")), "");
  // Starts at 1 because a zero byte would end the text. It also matters for strchr below, which
  // would find the terminator when asked for 0.
  for (int c = 1; c < 256; c++) {
    char text[2] = {static_cast<char>(c), 0};
    std::string escaped = take(escape_uri_part(text));
    bool special = c < 0x20 || c == 0x7F || strchr("\"%&*./:<>?\\|", c) != nullptr;
    EXPECT_EQ(escaped.size(), special ? 3u : 1u) << c;
  }
}

TEST(UriEscape, UnescapesEitherCaseAndKeepsLoneOrBadPerCentSigns) {
  EXPECT_EQ(take(unescape_uri("News%3a HD %3A%2E")), "News: HD :.");
  EXPECT_EQ(take(unescape_uri("100%")), "100%");
  EXPECT_EQ(take(unescape_uri("%4")), "%4");
  // In "%%41" the first sign has no two hex digits after it and stays, while the second starts
  // %41, which is A.
  EXPECT_EQ(take(unescape_uri("%zz%g1%%41")), "%zz%g1%A");
  EXPECT_EQ(take(unescape_uri("%c3%A9")), "\xC3\xA9");
  std::string all;
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  // '%' is itself escaped, so literal signs survive the round trip.
  EXPECT_EQ(take(unescape_uri(take(escape_uri_part(all.c_str())).c_str())), all);
}
