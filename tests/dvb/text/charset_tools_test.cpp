// DVB string decoding: character table selection, control codes and emphasis, ISO 6937 against
// the C library's converter, buffer limits, clean-up, trace lines and the iconv descriptor cache.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dvb/scan/scan_modes.h"
#include "dvb/text/charset_tools.h"
#include "dvb/epg/epg_cache.h"
#include "util/basic_string_array.h"
#include "tests/support/test_env.hpp"

namespace {

using chansweep::test::has_line;

// Raised by the iconv_open() below on each call, so it also counts the calls that tests in this
// file make themselves. A test that checks it sets it to zero just before the decoding it
// measures.
int iconv_opens = 0;
// Set to stand for a root file system without the C library's converter modules.
bool converters_missing = false;

}  // namespace

// Counts the descriptors the decoder opens; forwards to the C library unless converters_missing.
extern "C" iconv_t iconv_open(const char *to, const char *from) {
  using IconvOpen = iconv_t (*)(const char *, const char *);
  // RTLD_NEXT finds the next definition of the symbol after this one, which is the C library's;
  // calling iconv_open by name here would recurse without end. The static keeps the lookup to the
  // first call.
  static const auto real = reinterpret_cast<IconvOpen>(dlsym(RTLD_NEXT, "iconv_open"));
  // Counted before the refusal below, so an attempt made while converters_missing is set shows up
  // too. The bundled sample test relies on this when it expects zero.
  ++iconv_opens;
  if (converters_missing) {
    // EINVAL with a result of -1 is how iconv_open reports a conversion it does not support.
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return real(to, from);
}

namespace {

using chansweep::test::lines_of;
using chansweep::test::log_messages;


// Takes ownership of a malloc'd string and frees it. The pointer must not be null, and the copy
// ends at the first zero byte, so text after an embedded zero cannot be seen through it.
std::string take(char *s) {
  std::string out = s;
  free(s);
  return out;
}

// What one decoding produced: the text, the emphasized part and the messages from stderr. An empty
// optional means that the decoder left the caller's pointer null, which is distinct from an empty
// emphasized string.
struct Decoded {
  std::string result;
  std::optional<std::string> emphasized;
  std::vector<std::string> lines;
};

// Runs the decoder with stderr captured, so a test can check text and messages together. The
// length comes from the std::string, so zero bytes inside the input reach the decoder; the null
// start value of the pointer is what makes "no emphasis" recognizable afterwards.
Decoded decode(const std::string &bytes, const char *default_name = "ISO-6937") {
  Decoded d;
  char *emphasized = nullptr;
  testing::internal::CaptureStderr();
  d.result = take(decode_dvb_str_dc(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()),
                                    default_name, &emphasized));
  d.lines = log_messages(testing::internal::GetCapturedStderr());
  if (emphasized != nullptr) d.emphasized = take(emphasized);
  return d;
}

std::string encoding_line(const std::string &name) { return "decode_dvb_str(): encoding: \"" + name + "\""; }

// The C library's own ISO 6937 decoder; empty when it rejects the bytes.
std::string glibc_iso6937(const std::string &bytes) {
  // This goes through the counting iconv_open() above, so it raises iconv_opens and would fail
  // while converters_missing is set. Opening a new descriptor on each call keeps one input from
  // influencing the next.
  iconv_t cd = iconv_open("UTF-8", "ISO_6937");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char out[16];
  char *in = const_cast<char *>(bytes.data());
  size_t in_left = bytes.size();
  char *o = out;
  size_t out_left = sizeof out;
  size_t r = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  // Input left over counts as a rejection as well, so a diacritic without its letter gives an
  // empty string rather than partial output.
  if (r == static_cast<size_t>(-1) || in_left != 0) return "";
  return std::string(out, o);
}

// The encoding line must be the first message, which also shows that the conversion itself
// reported nothing: a failed conversion logs its own line earlier.
TEST(CharsetTools, FirstByteSelectsTheCharacterTable) {
  struct Case {
    std::string bytes;
    const char *default_name;
    std::string encoding;
    std::string result;
  };
  // For the one-byte selectors 0x01 to 0x0B the ISO 8859 part is the byte plus 4: 0x01 gives part
  // 5 and 0x0B gives 15. After 0x10 the third byte is the part itself, so 0x0F gives 15. A first
  // byte of 0x20 or more selects nothing and stays in the text, as the space in " A\xE9" shows.
  // Literals with a zero byte need the explicit length, or the std::string would end there.
  const Case cases[] = {
      {"", "ISO-6937", "ISO-6937", ""},
      {"", "ISO-8859-1", "ISO-8859-1", ""},
      {"\x01\xC0", "ISO-6937", "ISO-8859-5", "Р"},
      {"\x02\xC7", "ISO-6937", "ISO-8859-6", "ا"},
      {"\x03\xC1", "ISO-6937", "ISO-8859-7", "Α"},
      {"\x04\xE0", "ISO-6937", "ISO-8859-8", "א"},
      {"\x05\xD0", "ISO-6937", "ISO-8859-9", "Ğ"},
      {"\x06\xA1", "ISO-6937", "ISO-8859-10", "Ą"},
      {"\x07\xA1", "ISO-6937", "ISO-8859-11", "ก"},
      {"\x09\xC0", "ISO-6937", "ISO-8859-13", "Ą"},
      {"\x0A\xA1", "ISO-6937", "ISO-8859-14", "Ḃ"},
      {"\x0B\xA4", "ISO-6937", "ISO-8859-15", "€"},
      {std::string("\x10\x00\x01\xE9", 4), "ISO-6937", "ISO-8859-1", "é"},
      {std::string("\x10\x00\x02\xA1", 4), "ISO-6937", "ISO-8859-2", "Ą"},
      {std::string("\x10\x00\x03\xA1", 4), "ISO-6937", "ISO-8859-3", "Ħ"},
      {std::string("\x10\x00\x04\xA2", 4), "ISO-6937", "ISO-8859-4", "ĸ"},
      {std::string("\x10\x00\x05\xC0", 4), "ISO-6937", "ISO-8859-5", "Р"},
      {std::string("\x10\x00\x06\xC7", 4), "ISO-6937", "ISO-8859-6", "ا"},
      {std::string("\x10\x00\x07\xC1", 4), "ISO-6937", "ISO-8859-7", "Α"},
      {std::string("\x10\x00\x08\xE0", 4), "ISO-6937", "ISO-8859-8", "א"},
      {std::string("\x10\x00\x09\xD0", 4), "ISO-6937", "ISO-8859-9", "Ğ"},
      {std::string("\x10\x00\x0A\xA1", 4), "ISO-6937", "ISO-8859-10", "Ą"},
      {std::string("\x10\x00\x0B\xA1", 4), "ISO-6937", "ISO-8859-11", "ก"},
      {std::string("\x10\x00\x0D\xC0", 4), "ISO-6937", "ISO-8859-13", "Ą"},
      {std::string("\x10\x00\x0E\xA1", 4), "ISO-6937", "ISO-8859-14", "Ḃ"},
      {std::string("\x10\x00\x0F\xA4", 4), "ISO-6937", "ISO-8859-15", "€"},
      {"\x10\xFF\x05\xC0", "ISO-6937", "ISO-8859-5", "Р"},  // the second byte is not examined
      {"\x11\x04\x10\x04\x30", "ISO-6937", "UNICODEBIG", "Аа"},
      {std::string("\x14\x00\x41", 3), "ISO-6937", "UNICODEBIG", "A"},
      {"\x12\xC7\xD1\xB1\xB9", "ISO-6937", "KSC_5601", "한국"},    // EUC-KR
      {"\x13\xD6\xD0\xCE\xC4", "ISO-6937", "GB_2312-80", "中文"},  // GB2312 (EUC-CN)
      {"\x15\xC3\xA9", "ISO-6937", "utf8", "é"},
      {"\x15", "ISO-6937", "utf8", ""},
      {" A\xE9", "ISO-6937", "ISO-6937", " AØ"},
      {" A\xE9", "ISO-8859-1", "ISO-8859-1", " Aé"},
      {"\xFF", "ISO-8859-1", "ISO-8859-1", "ÿ"},
      {"A\xC3\xA9", "utf8", "utf8", "Aé"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Decoded d = decode(c.bytes, c.default_name);
    EXPECT_EQ(d.result, c.result);
    // An ASSERT and not an EXPECT, because the next check indexes lines[0].
    ASSERT_FALSE(d.lines.empty());
    EXPECT_EQ(d.lines[0], encoding_line(c.encoding));
  }
}

// Compares the complete list of messages, so an encoding, source or result line logged on these
// early returns would fail the test as much as a wrong message.
TEST(CharsetTools, UnusableSelectorsReturnEarlyWithoutTraceAndKeepTheCallersEmphasized) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  // The first bytes below 0x20 that select no table. 0x08 would stand for part 12 by the "plus 4"
  // rule, and no such part exists. The text appended below ensures that the selector is refused
  // for its value and not for lack of data.
  for (int b : {0x00, 0x08, 0x0C, 0x0D, 0x0E, 0x0F, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}) {
    char hex[8];
    snprintf(hex, sizeof hex, "0x%02x", b);
    cases.push_back({std::string(1, static_cast<char>(b)) + "ABC", std::string("decode_dvb_str() unsupported string enc ") + hex});
  }
  // The 0x10 form needs at least four bytes: the selector, two bytes for the table and one of
  // text. Three bytes are refused even though the table number 2 is a valid one.
  cases.push_back({"\x10", "decode_dvb_str() insufficient data for enc 0x10"});
  cases.push_back({std::string("\x10\x00\x02", 3), "decode_dvb_str() insufficient data for enc 0x10"});
  // Table numbers just outside the valid range 1 to 15, the gap at 12, and the largest byte value.
  // One byte of text follows, so the length check passes and the number itself is judged.
  for (char table : {'\x00', '\x0C', '\x10', '\xFF'})
    cases.push_back({std::string("\x10\x00", 2) + table + "A", "decode_dvb_str() bad string enc"});

  // A marker whose address is compared afterwards. It lives on the stack, so it must never be
  // handed to free(); the test passes only if the decoder leaves the pointer as it was.
  char mine[] = "set by the caller";
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    char *emphasized = mine;
    testing::internal::CaptureStderr();
    std::string result = take(decode_dvb_str_dc(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                                static_cast<int>(c.bytes.size()), "ISO-6937", &emphasized));
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()), std::vector<std::string>{c.message});
    EXPECT_EQ(result, "");
    EXPECT_EQ(emphasized, mine);
  }
}

// The same three codes act on each path that looks for them: 0x86 starts emphasis, 0x87 ends it
// and 0x8A is a line break, while the others tried from 0x80 to 0x9F vanish. They are single bytes
// in ISO 6937 and ISO 8859, 0xE080 to 0xE09F in 16-bit text, and 0xC2 0x80 to 0xC2 0x9F in UTF-8.
TEST(CharsetTools, ControlCodesEmphasisAndLineBreaksOnEveryPath) {
  struct Case {
    const char *path;
    std::string bytes;
    const char *default_name;
    std::string result;
    std::optional<std::string> emphasized;
  };
  const std::string latin1("\x10\x00\x01", 3);
  // Literals are split after a hex escape when the next character is itself a hex digit: "\x86"
  // "CD" is three bytes, while "\x86CD" would be read as one oversized escape. In the first case
  // AB, CD and EF all reach the result and only CD, between 0x86 and 0x87, is copied to the
  // emphasized text. An emphasized run with nothing in it leaves the pointer null.
  const Case cases[] = {
      {"ISO 6937", "AB\x86" "CD\x87" "EF", "ISO-6937", "ABCDEF", "CD"},
      {"ISO 6937", "\x86X\x8AY\x87", "ISO-6937", "X\nY", "X\nY"},
      {"ISO 6937", "A\x8A\x86" "B\x87\x8A" "C", "ISO-6937", "A\nB\nC", "B"},
      {"ISO 6937", "A\x80\x85\x88\x89\x8B\x9F" "B", "ISO-6937", "AB", std::nullopt},
      {"ISO 6937", "\x86\xC2" "e\xA9\x87" "!", "ISO-6937", "é‘!", "é‘"},
      {"ISO 6937", "\x86\x87" "A", "ISO-6937", "A", std::nullopt},
      {"ISO-8859", latin1 + "AB\x86" "CD\x87" "EF", "", "ABCDEF", "CD"},
      {"ISO-8859", latin1 + "\x86X\x8AY\x87Z", "", "X\nYZ", "X\nY"},
      {"ISO-8859", latin1 + "A\x80\x9F" "B\xE9", "", "ABé", std::nullopt},
      {"ISO-8859 default", "A\x86\xE9\x87", "ISO-8859-1", "Aé", "é"},
      {"16-bit",
       std::string("\x11\x00\x41\xE0\x86\x00\x43\xE0\x8A\x04\x10\xE0\x87\x00\x45", 15), "", "AC\nАE", "C\nА"},
      {"16-bit", std::string("\x11\x00\x41\xE0\x80\xE0\x9F\x00\x42", 9), "", "AB", std::nullopt},
      {"16-bit", "\x11\xE0\xA0\xE1\x86", "", "\xEE\x82\xA0\xEE\x86\x86", std::nullopt},  // not control codes
      {"UTF-8", "\x15" "A\xC2\x86\xC3\xA9\xC2\x8A" "B\xC2\x87" "C", "", "Aé\nBC", "é\nB"},
      {"UTF-8", "\x15\xC2\xA0", "", "\xC2\xA0", std::nullopt},
      {"UTF-8", "\x15" "A\xC2\x80\xC2\x9F" "B\xC2", "", "AB\xC2", std::nullopt},
      {"UTF-8 default", "\xC2\x86" "x\xC2\x87", "utf8", "x", "x"},
      {"whole string", "\x13\xD6\xD0", "", "中", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + testing::PrintToString(c.bytes));
    Decoded d = decode(c.bytes, c.default_name);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.emphasized, c.emphasized);
  }
}

// ISO 6937 puts the diacritic before its letter, so the decoder has to look one byte ahead. When
// the pair does not combine, only the diacritic is lost and the next byte is decoded afresh.
TEST(CharsetTools, Iso6937DiacriticsAndDroppedBytes) {
  struct Case {
    std::string bytes;
    std::string result;
  };
  // Each input starts with a byte of 0x20 or more, so nothing is taken as a table selector; that
  // is why the control bytes 0x0D, 0x01 and 0x1F stand after an x.
  const Case cases[] = {
      {"\xC2" "e", "é"},              // both bytes make one character
      {"\xC2" "1", "1"},              // not a base letter: the diacritic alone is dropped
      {"A\xC2", "A"},                 // nothing after the diacritic
      {"\xC2\xC2" "e", "é"},          // the first diacritic is dropped, the second composes
      {"\xC2" "g", "ģ"},              // U+0123
      {"\xCF" "z\xCA" "u\xCD" "O", "žůŐ"},
      {"\xA4\x7F" "x\x0D\x01\x1F", "x"},  // dropped bytes and controls below 0x20
      {"\xA0", "\xC2\xA0"},
      {"\xA6\xC0\xC9\xCC\xD8\xDB\xE5\xFF", ""},
      {"\xD0\xD5\xFE\xE0", "―♪ŋΩ"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode(c.bytes).result, c.result);
  }
}

// The decoder against the C library's "ISO_6937" converter: every spacing byte and every
// diacritic with each of its base letters. The two definitions differ by design where the
// broadcast table gives the horizontal bar U+2015 (glibc: U+2014 em dash), the Greek capital
// omega U+03A9 (glibc: U+2126 ohm sign) and the capital D with stroke U+0110 (glibc: U+00D0
// eth), drops the soft hyphen 0xFF, and combines acute with g into U+0123 (glibc: no character).
TEST(CharsetTools, Iso6937AgreesWithTheCLibraryDecoder) {
  // Compared for equality with the differences found, so the test fails when a new difference
  // appears and also when an expected one goes away.
  const std::set<std::string> differ_by_design = {"\xD0", "\xE0", "\xE2", "\xFF", "\xC2g"};
  std::set<std::string> differ;
  int compared = 0;
  // Two empty results count as agreement: a byte that the decoder drops matches one that the C
  // library rejects.
  auto compare = [&](const std::string &bytes) {
    ++compared;
    if (decode(bytes).result != glibc_iso6937(bytes)) differ.insert(bytes);
  };
  // These bytes mean nothing alone, so the loop over single bytes skips them and the letter table
  // below covers them.
  const std::set<int> diacritics = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF};
  // Starts at 0x20 because a lower first byte would be read as a table selector.
  for (int b = 0x20; b <= 0xFF; ++b) {
    // Leaves out 0x7F, which the decoder drops, and 0x80 to 0x9F, which are control codes in
    // broadcast text rather than characters.
    if (b >= 0x7F && b <= 0x9F) continue;
    if (diacritics.count(b) == 0) compare(std::string(1, static_cast<char>(b)));
  }
  const std::pair<int, const char *> letters[] = {
      {0xC1, "AEIOUaeiou"}, {0xC2, "ACEILNORSUYZacegilnorsuyz"}, {0xC3, "ACEGHIJOSUWYaceghijosuwy"},
      {0xC4, "AINOUainou"}, {0xC5, "AEIOUaeiou"},                {0xC6, "AGUagu"},
      {0xC7, "CEGIZcegz"},  {0xC8, "AEIOUYaeiouy"},              {0xCA, "AUau"},
      {0xCB, "CGKLNRSTcklnrst"}, {0xCD, "OUou"},                 {0xCE, "AEIUaeiu"},
      {0xCF, "CDELNRSTZcdelnrstz"},
  };
  for (const auto &[diacritic, base] : letters) {
    for (const char *l = base; *l != '\0'; ++l) {
      std::string bytes{static_cast<char>(diacritic), *l};
      compare(bytes);
      // A composed letter here takes two bytes in UTF-8. Had the diacritic been dropped, only the
      // one-byte base letter would remain, so the size proves the pair was combined, even for
      // pairs on which the C library differs.
      EXPECT_EQ(decode(bytes).result.size(), 2u) << testing::PrintToString(bytes);
    }
  }
  // 95 bytes from 0x20 to 0x7E, then 96 from 0xA0 to 0xFF less the 13 diacritics, which is 83,
  // then 155 pairs from the table. The total guards against a loop or table that silently covers
  // less.
  EXPECT_EQ(compared, 95 + 83 + 155);
  EXPECT_EQ(differ, differ_by_design);
}

// The result and the emphasized text are limited to 4096 bytes each. Every path has its own way of
// stopping at that limit and its own message, so the inputs are sized to land exactly on it or
// just beyond.
TEST(CharsetTools, WorkBuffersAreNeverOverrun) {
  const std::string latin1("\x10\x00\x01", 3);
  const std::string iso_buf = "dvb_convert_charset_iso6937() internal error: buf too short";
  const std::string single_buf = "dvb_convert_charset_single_byte() internal error: buf too short";
  const std::string single_emph = "dvb_convert_charset_single_byte() internal error: emph_buf too short";
  const std::string utf8_buf = "dvb_convert_charset_utf8() internal error: buf too short";
  const std::string utf8_emph = "dvb_convert_charset_utf8() internal error: emph_buf too short";

  // ISO 6937 stops at the first character that does not fit: no split character at the end.
  Decoded d = decode(std::string("\x86") + std::string(2000, '\xA9'));
  // Each 0xA9 becomes three bytes, so 1365 of them fill 4095 and the one byte left cannot hold
  // another. No 0x87 follows, so the emphasized run lasts to the end of the string.
  EXPECT_EQ(d.result.size(), 4095u);
  EXPECT_EQ(d.result.substr(4092), "‘");
  EXPECT_EQ(d.emphasized, d.result);
  EXPECT_TRUE(has_line(d.lines, iso_buf));
  d = decode(std::string(4096, 'A') + "\x8A");
  EXPECT_EQ(d.result, std::string(4096, 'A'));  // a full buffer is a valid result
  EXPECT_TRUE(has_line(d.lines, iso_buf));
  // Exactly 4096 bytes must pass without the message: the limit is reached but not exceeded.
  EXPECT_FALSE(has_line(decode(std::string(4096, 'A')).lines, iso_buf));

  // Single-byte tables: iconv fills the buffer, the line break after it has no room.
  d = decode(latin1 + "\x86" + std::string(4096, 'A') + "\x8A\x87");
  EXPECT_EQ(d.result, std::string(4096, 'A'));
  EXPECT_EQ(d.emphasized, d.result);
  EXPECT_TRUE(has_line(d.lines, single_emph));
  EXPECT_TRUE(has_line(d.lines, single_buf));
  d = decode(latin1 + std::string(5000, 'B'));
  EXPECT_EQ(d.result, std::string(4096, 'B'));
  // rfind with position 0 matches only at the start of the line. The end of the message is left
  // out of the check because it is the C library's error text.
  EXPECT_EQ(d.lines[0].rfind("dvb_convert_segment() failed at pos 4096, enc ISO-8859-1, iconv error: ", 0), 0u);

  // 16-bit: two bytes of UTF-8 per character, 2048 fit.
  std::string e_acute;
  for (int i = 0; i < 2100; ++i) e_acute += std::string("\x00\xE9", 2);
  d = decode(std::string("\x11") + e_acute);
  // 2048 characters of two bytes fill the 4096 exactly. The position in the message counts source
  // bytes, which happens to be the same number here because each character also takes two bytes in
  // the source.
  EXPECT_EQ(d.result.size(), 4096u);
  EXPECT_EQ(d.lines[0].rfind("dvb_convert_segment() failed at pos 4096, enc UNICODEBIG, ", 0), 0u);

  // UTF-8: a segment that does not fit is left out whole; later ones that fit are copied.
  d = decode(std::string("\x15") + std::string(4000, 'A') + "\xC2\x8A" + std::string(200, 'B') + "\xC2\x8A" + "C");
  // The 4000 letters and the break take 4001 bytes, so the 200 B would need 4201 and are skipped.
  // The second break and the C still fit, hence two line breaks in a row.
  EXPECT_EQ(d.result, std::string(4000, 'A') + "\n\nC");
  EXPECT_TRUE(has_line(d.lines, utf8_buf));
  d = decode(std::string("\x15\xC2\x86") + std::string(5000, 'A'));
  // The only segment is longer than either buffer, so nothing is copied to either one, and an
  // emphasized text without content is reported as null.
  EXPECT_EQ(d.result, "");
  EXPECT_EQ(d.emphasized, std::nullopt);
  EXPECT_TRUE(has_line(d.lines, utf8_emph));
  EXPECT_TRUE(has_line(d.lines, utf8_buf));
  d = decode(std::string("\x15\xC2\x86") + std::string(4096, 'A') + "\xC2\x8A");
  // Here the segment fits both buffers exactly; it is the line break after it that finds no room
  // in either.
  EXPECT_EQ(d.result, std::string(4096, 'A'));
  EXPECT_TRUE(has_line(d.lines, utf8_emph));
  EXPECT_TRUE(has_line(d.lines, utf8_buf));

  // The whole-string path converts into the one buffer.
  std::string hangul;
  for (int i = 0; i < 1500; ++i) hangul += "\xC7\xD1";
  d = decode(std::string("\x12") + hangul);
  EXPECT_EQ(d.result.size(), 4095u);  // 1365 characters of three bytes
  // Source and output positions part here: 1365 characters are 2730 bytes of input and 4095 bytes
  // of output.
  EXPECT_EQ(d.lines[0].rfind("dvb_convert_segment() failed at pos 2730, enc KSC_5601, ", 0), 0u);
}

TEST(CharsetTools, OddLength16BitStringLosesItsLastByte) {
  Decoded d = decode(std::string("\x11\x00\x41\x00", 4));
  // The lone last byte is cut off before conversion, so the complete characters ahead of it
  // survive. The dump in the message shows the text as received, odd byte included but without the
  // 0x11 selector.
  EXPECT_EQ(d.result, "A");
  EXPECT_EQ(d.lines[0], "dvb_convert_charset_utf_16be() odd number of bytes in UTF-16 string:");
  EXPECT_EQ(d.lines[1], "buf: 00 41 00");

  // Called directly there is no selector byte, and the two lines checked below are the complete
  // log: the encoding, source and result lines come from the decoder around this function.
  const uint8_t direct[] = {0x04, 0x10, 0x04};
  char *emphasized = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(take(dvb_convert_charset_utf_16be(direct, 3, &emphasized)), "А");
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"dvb_convert_charset_utf_16be() odd number of bytes in UTF-16 string:",
                                      "buf: 04 10 04"}));
  EXPECT_EQ(emphasized, nullptr);
}

TEST(CharsetTools, ControlCharactersLeftInTheResultBecomeSpaces) {
  Decoded d = decode(std::string("\x10\x00\x01" "A\tB\nC\x01\x86" "x\ty\x87", 14));
  // The tab and 0x01 turn into spaces, while the line feed is kept because it is a legitimate line
  // break in a result.
  EXPECT_EQ(d.result, "A B\nC x y");
  EXPECT_EQ(d.emphasized, "x\ty");  // the emphasized copy is not cleaned
  // The order matters: the clean-up reports its findings before the trace lines are written, so
  // the result line already shows the cleaned text. The single warning follows the emphasized
  // line, whose tab was left in; the source line carries control bytes too but draws no warning.
  const std::vector<std::string> expected = {
      "decode_dvb_str() control code found: 0x09",
      "decode_dvb_str() control code found: 0x01",
      "decode_dvb_str() control code found: 0x09",
      encoding_line("ISO-8859-1"),
      R"(decode_dvb_str(): source: "\x10\0\x01A\x09B\nC\x01\x86x\x09y\x87")",
      R"(decode_dvb_str(): result: "A B\nC x y")",
      R"(decode_dvb_str(): emphasized: "x\x09y")",
      "decode_dvb_str():  ATTENTION: The above string is suspicious.",
  };
  EXPECT_EQ(d.lines, expected);
}

TEST(CharsetTools, TraceLinesEscapeTheSourceAndTheResult) {
  // The explicit length of 12 keeps the zero byte and the z behind it in the input. The source
  // line below shows both, whereas the result ends at the zero.
  const std::string bytes("\x15" "a\"\\\x7F\xC3\xA9\r\n" "b\x00z", 12);
  char *emphasized = nullptr;
  testing::internal::CaptureStderr();
  std::string result = take(decode_dvb_str_dc(reinterpret_cast<const uint8_t *>(bytes.data()),
                                              static_cast<int>(bytes.size()), "ISO-6937", &emphasized));
  // The source is escaped byte by byte, with 0x7F and everything from 0x80 in hex. The result line
  // leaves those bytes as they are, so that its UTF-8 stays readable. The carriage return is
  // already a space there.
  const std::vector<std::string> expected = {
      "decode_dvb_str() control code found: 0x0D",
      encoding_line("utf8"),
      R"(decode_dvb_str(): source: "\x15a\"\\\x7F\xC3\xA9\r\nb\0z")",
      "decode_dvb_str(): result: \"a\\\"\\\\\x7F\xC3\xA9 \\nb\"",
      R"(decode_dvb_str(): emphasized: "<NULL>")",
  };
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()), expected);
  EXPECT_EQ(result, "a\"\\\x7F\xC3\xA9 \nb");

  // Without a request for the emphasized copy there is no emphasized line.
  testing::internal::CaptureStderr();
  free(decode_dvb_str_dc(reinterpret_cast<const uint8_t *>("ok"), 2, "ISO-6937", nullptr));
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{encoding_line("ISO-6937"), R"(decode_dvb_str(): source: "ok")",
                                      R"(decode_dvb_str(): result: "ok")"}));

  testing::internal::CaptureStderr();
  // Quotes, backslashes, \r and \n are escaped by name and other bytes below 0x20 in hex, while
  // 0x7F and 0xFF pass through unchanged. The warning belongs to the line before it, and the plain
  // string that follows gets none.
  log_dvb_str("#EPG ", "title", "a\\b\"c\r\n\x01\x1F\x7F\xFF");
  log_dvb_str("#EPG ", "plain", "tab-free");
  EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"#EPG title: \"a\\\\b\\\"c\\r\\n\\x01\\x1F\x7F\xFF\"",
                                      "#EPG  ATTENTION: The above string is suspicious.",
                                      "#EPG plain: \"tab-free\""}));
}

TEST(CharsetTools, IconvDescriptorIsReusedForTheSameEncoding) {
  // Sets a known starting point: whatever earlier tests left open, the first 16-bit string below
  // now has to open a new descriptor.
  free(decode_dvb_str(reinterpret_cast<const uint8_t *>("\x12\xB0\xA1"), 3));  // leaves KSC_5601 open
  iconv_opens = 0;
  // Plain char pointers suffice although one string holds a zero byte, because the loop below
  // passes the length 3 for each instead of measuring it.
  const char *sequence[] = {"\x11\x04\x10", "\x11\x04\x11", "\x12\xB0\xA1", "\x12\xB0\xA2",
                            "\x11\x00\x41", "\x13\xB0\xA1"};
  testing::internal::CaptureStderr();
  for (const char *s : sequence) free(decode_dvb_str(reinterpret_cast<const uint8_t *>(s), 3));
  // The ISO/IEC 8859 tables are compiled in: they neither open a descriptor nor close the last.
  free(decode_dvb_str(reinterpret_cast<const uint8_t *>("\x01\xC0"), 2));
  free(decode_dvb_str(reinterpret_cast<const uint8_t *>("\x13\xB0\xA2"), 3));
  testing::internal::GetCapturedStderr();
  // One descriptor is kept at a time, so going back to UNICODEBIG after KSC_5601 opens it again.
  // The last GB_2312-80 string opens nothing, although an ISO 8859-5 string came between.
  EXPECT_EQ(iconv_opens, 4);  // UNICODEBIG, KSC_5601, UNICODEBIG, GB_2312-80

  // A run in the emphasized buffer and the result uses the same descriptor.
  iconv_opens = 0;
  EXPECT_EQ(decode(std::string("\x11\xE0\x86\x00\x41\xE0\x87", 7)).emphasized, "A");
  EXPECT_EQ(iconv_opens, 1);
}

// Every byte of every compiled table converts as the C library's converter does, failures
// included.
TEST(CharsetTools, Iso8859TablesAreTheCLibrarysConverters) {
  // ISO 8859 has no part 12, so the loop skips that number.
  for (int part = 1; part <= 15; ++part) {
    if (part == 12) continue;
    const std::string name = "ISO-8859-" + std::to_string(part);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
    for (unsigned byte = 0; byte < 256; ++byte) {
      char in = static_cast<char>(byte);
      char *in_at = &in;
      size_t in_left = 1;
      char expected[8];
      char *expected_at = expected;
      size_t expected_left = sizeof expected;
      // With null buffers iconv returns the descriptor to its initial state, so a byte that failed
      // cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const bool converts = iconv(cd, &in_at, &in_left, &expected_at, &expected_left) != static_cast<size_t>(-1);

      char out[8];
      char *next = out;
      size_t left = sizeof out;
      testing::internal::CaptureStderr();
      // Advances next and lowers left by what it writes, so out up to next is the converted text.
      // Control codes are not interpreted at this level: 0x86 in ISO-8859-1 must come out as the
      // two bytes C2 86, as it does from the C library.
      dvb_convert_segment(reinterpret_cast<const uint8_t *>(&in), 1, &next, &left, name.c_str());
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(std::string(out, next), converts ? std::string(expected, expected_at) : "") << name << " " << byte;
      // A message must appear exactly when the C library refuses the byte: failures are not silent
      // and successes are not noisy.
      ASSERT_EQ(err.empty(), converts) << name << " " << byte << ": " << err;
    }
    iconv_close(cd);
  }
}

// A root file system without the converter modules: the compiled tables still decode, and each
// table that needs a converter is reported once by its name.
TEST(CharsetTools, WithoutConverterModulesOnlyTheMultiByteTablesAreLost) {
  converters_missing = true;
  const Decoded cyrillic = decode("\x01\xBF\xD5\xE0\xD2\xEB\xD9");
  const Decoded greek = decode("\x03\xC1\xE2");
  // KSC_5601 must not be the descriptor still held from an earlier test, or it would be reused and
  // no opening attempted. The first failure is reported by name and the repeat stays quiet.
  const Decoded korean = decode("\x12\xB0\xA1");
  const Decoded korean_again = decode("\x12\xB0\xA2");
  // Restored before any check, since the flag is global and later tests need the real converters.
  converters_missing = false;
  EXPECT_EQ(cyrillic.result, "Первый");
  EXPECT_EQ(greek.result, "Αβ");
  EXPECT_EQ(korean.result, "");
  EXPECT_TRUE(has_line(korean.lines, "dvb_convert_segment() internal error: iconv_open(UTF-8, KSC_5601)"));
  EXPECT_EQ(korean_again.result, "");
  EXPECT_FALSE(has_line(korean_again.lines, "dvb_convert_segment() internal error: iconv_open(UTF-8, KSC_5601)"));
}

// The bundled sample scanned with no converter module at hand: every name, provider and event
// text of its single-byte tables comes out whole.
TEST(CharsetTools, TheBundledSampleNeedsNoConverterModule) {
  epg_cache_initialize();
  string_array *results = string_array_create_empty();
  const std::string sample = chansweep::test::build_dir() + "/samples/sample.ts";
  const std::string dump = chansweep::test::make_temp_dir("charset") + "/epg.txt";
  converters_missing = true;
  iconv_opens = 0;
  testing::internal::CaptureStderr();
  const int ok = perform_si_parsing(nullptr, sample.c_str(), 0, dump.c_str(), results);
  const std::vector<std::string> log = log_messages(testing::internal::GetCapturedStderr());
  converters_missing = false;
  EXPECT_EQ(ok, 1);
  std::vector<std::string> lines;
  // Copied into std::string first, because string_array_free() below ends the life of the items.
  for (int i = 0; i < results->size; ++i) lines.push_back(results->items[i]);
  string_array_free(results);
  EXPECT_EQ(lines, (std::vector<std::string>{"test: '257' 'ÖRF Süd' 'Arte Öffentlich'",
                                             "test: '258' 'Canal Français' 'Télé Cinéma'",
                                             "test: '259' 'Сеть' 'Первый HD'", "test: '260' 'Sample Radio' 'Radio Ωmega'"}));
  // Refused openings count as well, so zero means that the scan never even asked for a converter.
  EXPECT_EQ(iconv_opens, 0);
  EXPECT_NE(chansweep::test::read_file(dump).find("name: 'Новости', description:\nГлавные события дня."),
            std::string::npos);
  for (const std::string &line : log) EXPECT_EQ(line.find("dvb_convert_segment()"), std::string::npos) << line;
}

TEST(CharsetTools, ConvertSegmentFailures) {
  struct Case {
    std::string bytes;
    const char *name;
    std::string converted;
    std::vector<std::string> lines;
  };
  // The cases keep only a pointer to the name, so this string has to outlive them. Its 32
  // characters are refused for their length, before any iconv_open is tried.
  const std::string too_long(32, 'I');
  // Text before the failing byte is kept, as AB before 0xA5. A lone 0xC7 is the first half of a
  // two-byte character, so the error is an incomplete input and not an invalid one. The order
  // counts: the last case uses the same table again after failures.
  const Case cases[] = {
      {"", "ISO-8859-1", "", {}},
      {"AB\xA5" "CD", "ISO-8859-3", "AB",
       {"dvb_convert_segment() failed at pos 2, enc ISO-8859-3, iconv error: Invalid or incomplete multibyte or wide "
        "character",
        "buf: 41 42 a5 43 44"}},
      {"AB", too_long.c_str(), "", {"dvb_convert_segment() internal error: enc too long"}},
      {"AB", "NO-SUCH-CHARACTER-TABLE", "", {"dvb_convert_segment() internal error: iconv_open(UTF-8, NO-SUCH-CHARACTER-TABLE)"}},
      {"\xC7", "KSC_5601", "",
       {"dvb_convert_segment() failed at pos 0, enc KSC_5601, iconv error: Invalid argument", "buf: c7"}},
      {"AB", "ISO-8859-3", "AB", {}},  // the state was reset after the failure
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[16];
    char *next = out;
    size_t left = sizeof out;
    testing::internal::CaptureStderr();
    dvb_convert_segment(reinterpret_cast<const uint8_t *>(c.bytes.data()), static_cast<int>(c.bytes.size()), &next,
                        &left, c.name);
    EXPECT_EQ(log_messages(testing::internal::GetCapturedStderr()), c.lines);
    EXPECT_EQ(std::string(out, next), c.converted);
    // The remaining space must shrink by exactly the bytes written, also when the conversion
    // stopped halfway.
    EXPECT_EQ(left, sizeof out - c.converted.size());
  }

  // The output area full: what fits stays.
  char small[3];
  char *next = small;
  size_t left = sizeof small;
  testing::internal::CaptureStderr();
  dvb_convert_segment(reinterpret_cast<const uint8_t *>("\xE9\xE9"), 2, &next, &left, "ISO-8859-1");
  std::vector<std::string> lines = log_messages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(std::string(small, next), "é");
  EXPECT_EQ(lines.at(0), "dvb_convert_segment() failed at pos 1, enc ISO-8859-1, iconv error: Argument list too long");
}

TEST(CharsetTools, DefaultEncodingSetting) {
  EXPECT_STREQ(get_dvb_default_encoding(0), "ISO-8859-1");
  EXPECT_STREQ(get_dvb_default_encoding(1), "ISO-6937");
  EXPECT_STREQ(get_dvb_default_encoding(2), "utf8");
  // Settings outside 0 to 2, negative ones included, fall back to ISO-6937.
  EXPECT_STREQ(get_dvb_default_encoding(3), "ISO-6937");
  EXPECT_STREQ(get_dvb_default_encoding(-1), "ISO-6937");

  // The setting is a global that starts at 1; the loop below changes it, and it is put back
  // afterwards for the tests that follow.
  EXPECT_EQ(dvb_default_encoding, 1);
  const uint8_t text[] = {0xC3, 0xA9};
  // The same two bytes tell the three encodings apart. ISO-8859-1 reads two characters, UTF-8
  // reads one, and in ISO 6937 0xC3 is a diacritic that cannot combine with 0xA9, so it is dropped
  // and 0xA9 alone gives the quotation mark.
  const std::pair<int, std::string> expected[] = {{0, "Ã©"}, {1, "‘"}, {2, "é"}};
  testing::internal::CaptureStderr();
  for (const auto &[code, result] : expected) {
    dvb_default_encoding = code;
    EXPECT_EQ(take(decode_dvb_str(text, 2)), result);
    char *emphasized = nullptr;
    EXPECT_EQ(take(decode_dvb_str_with_emphasis(text, 2, &emphasized)), result);
    EXPECT_EQ(emphasized, nullptr);
  }
  dvb_default_encoding = 1;
  testing::internal::GetCapturedStderr();
}

TEST(CharsetTools, StrdupCopiesExactlyTheBytes) {
  // The length decides and not the terminating zero: two of the three letters are copied, and the
  // copy gets its own terminator.
  EXPECT_EQ(take(dvb_strdup("abc", 2)), "ab");
  // A null source with length 0 still gives an allocated empty string, which the caller has to
  // free like any other.
  EXPECT_EQ(take(dvb_strdup(nullptr, 0)), "");
  testing::internal::CaptureStderr();
  const uint8_t bytes[] = {0x00, 0x7F, 0xFF};
  log_all_buffer(bytes, 3);
  log_all_buffer(bytes, 0);
  // Checked against the raw output, so the line ends count too: an empty buffer prints its label
  // with no trailing space.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "buf: 00 7f ff\nbuf:\n");
}

}  // namespace
