// Broadcast text to UTF-8: the character tables of ETSI EN 300 468 Annex A (selection, control
// codes of A.1), ISO/IEC 6937 with its non-spacing diacritics, the ISO/IEC 8859 tables compiled
// in, 16-bit Unicode and UTF-8; the multi-byte tables through iconv.
#include "dvb/text/charset_tools.h"

#include <iconv.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>

#include "dvb/text/iso8859_tables.hpp"
#include "util/log.h"

namespace {

using Bytes = std::span<const uint8_t>;

// ---- ISO 6937 ------------------------------------------------------------------------------

// Spacing characters of bytes 0xA0-0xFF by code point; 0 where the byte is dropped and in the
// diacritic row 0xC0-0xCF.
constexpr char32_t kIso6937Spacing[96] = {
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0,      0x00A5, 0,      0x00A7,  // 0xA0
    0x00A4, 0x2018, 0x201C, 0x00AB, 0x2190, 0x2191, 0x2192, 0x2193,  // 0xA8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // 0xB8
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xC0
    0,      0,      0,      0,      0,      0,      0,      0,       // 0xC8
    0x2015, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6,  // 0xD0
    0,      0,      0,      0,      0x215B, 0x215C, 0x215D, 0x215E,  // 0xD8
    0x03A9, 0x00C6, 0x0110, 0x00AA, 0x0126, 0,      0x0132, 0x013F,  // 0xE0
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149,  // 0xE8
    0x0138, 0x00E6, 0x0111, 0x00F0, 0x0127, 0x0131, 0x0133, 0x0140,  // 0xF0
    0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0,       // 0xF8
};

// A non-spacing diacritic: the base letters it combines with and the composed characters in the
// same order, each two bytes of UTF-8.
struct Iso6937Diacritic {
  uint8_t byte;
  const char *letters;
  const char *composed;
};

constexpr Iso6937Diacritic dvb_init_multibyte_codes[] = {
    {0xC1, "AEIOUaeiou", "ÀÈÌÒÙàèìòù"},                                        // grave
    {0xC2, "ACEILNORSUYZacegilnorsuyz", "ÁĆÉÍĹŃÓŔŚÚÝŹáćéģíĺńóŕśúýź"},          // acute
    {0xC3, "ACEGHIJOSUWYaceghijosuwy", "ÂĈÊĜĤÎĴÔŜÛŴŶâĉêĝĥîĵôŝûŵŷ"},            // circumflex
    {0xC4, "AINOUainou", "ÃĨÑÕŨãĩñõũ"},                                        // tilde
    {0xC5, "AEIOUaeiou", "ĀĒĪŌŪāēīōū"},                                        // macron
    {0xC6, "AGUagu", "ĂĞŬăğŭ"},                                                // breve
    {0xC7, "CEGIZcegz", "ĊĖĠİŻċėġż"},                                          // dot above
    {0xC8, "AEIOUYaeiouy", "ÄËÏÖÜŸäëïöüÿ"},                                    // diaeresis
    {0xCA, "AUau", "ÅŮåů"},                                                    // ring above
    {0xCB, "CGKLNRSTcklnrst", "ÇĢĶĻŅŖŞŢçķļņŗşţ"},                              // cedilla
    {0xCD, "OUou", "ŐŰőű"},                                                    // double acute
    {0xCE, "AEIUaeiu", "ĄĘĮŲąęįų"},                                            // ogonek
    {0xCF, "CDELNRSTZcdelnrstz", "ČĎĚĽŇŘŠŤŽčďěľňřšťž"},                        // caron
};
constexpr size_t kDiacriticCount = std::size(dvb_init_multibyte_codes);

constexpr size_t const_strlen(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Every composed character takes exactly two bytes (U+00C0 to U+017E) and every letter is a
// distinct printable character, so an index table never marks byte 0.
constexpr bool iso6937_table_consistent() {
  for (const Iso6937Diacritic &d : dvb_init_multibyte_codes) {
    size_t letters = const_strlen(d.letters);
    if (const_strlen(d.composed) != 2 * letters) return false;
    for (size_t i = 0; i < letters; ++i) {
      auto lead = static_cast<uint8_t>(d.composed[2 * i]);
      if (lead < 0xC3 || lead > 0xC5) return false;
      if (d.letters[i] <= 0x20 || d.letters[i] >= 0x7F) return false;
      for (size_t j = 0; j < i; ++j)
        if (d.letters[j] == d.letters[i]) return false;
    }
    if (d.byte < 0xC0 || d.byte > 0xCF || kIso6937Spacing[d.byte - 0xA0] != 0) return false;
  }
  return true;
}
static_assert(iso6937_table_consistent(), "charset_tools internal error: bad byte array");

// The decoder's lookup, built at compile time: per byte 0xA0-0xFF either the UTF-8 form of its
// spacing character or the number of its diacritic; per diacritic a direct 256-entry index table
// holding, for each base letter, the offset of its composed character (0xFF for other bytes).
struct Iso6937Lookup {
  std::array<std::array<char, 4>, 96> spacing{};  // [0] is the length (0: dropped), then the bytes
  std::array<int8_t, 96> diacritic{};             // index into first/composed, -1 for none
  std::array<std::array<uint8_t, 256>, kDiacriticCount> first{};
  std::array<const char *, kDiacriticCount> composed{};
};

constexpr std::array<char, 4> utf8_of(char32_t cp) {
  std::array<char, 4> out{};
  if (cp == 0) return out;
  if (cp < 0x80) {
    out = {1, static_cast<char>(cp)};
  } else if (cp < 0x800) {
    out = {2, static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  } else {
    out = {3, static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))};
  }
  return out;
}

constexpr Iso6937Lookup build_multibyte_codes() {
  Iso6937Lookup t;
  for (size_t i = 0; i < 96; ++i) {
    t.spacing[i] = utf8_of(kIso6937Spacing[i]);
    t.diacritic[i] = -1;
  }
  for (size_t d = 0; d < kDiacriticCount; ++d) {
    const Iso6937Diacritic &entry = dvb_init_multibyte_codes[d];
    t.diacritic[entry.byte - 0xA0] = static_cast<int8_t>(d);
    t.first[d].fill(0xFF);
    for (size_t i = 0; entry.letters[i] != '\0'; ++i)
      t.first[d][static_cast<uint8_t>(entry.letters[i])] = static_cast<uint8_t>(2 * i);
    t.composed[d] = entry.composed;
  }
  return t;
}

constexpr Iso6937Lookup dvb_multibyte_codes = build_multibyte_codes();

// ---- Work buffers --------------------------------------------------------------------------

constexpr size_t kWorkBufferSize = 4096;
char recode_to_utf8_buffer[kWorkBufferSize];
char recode_to_utf8_buffer_emphasized[kWorkBufferSize];

// A work buffer being filled: where the next byte goes and the room left behind it.
struct Sink {
  char *next;
  size_t left;

  size_t written() const { return kWorkBufferSize - left; }
  bool put(const char *bytes, size_t n) {
    if (n > left) return false;
    memcpy(next, bytes, n);
    next += n;
    left -= n;
    return true;
  }
};

// The state of one decoding: both work buffers and the emphasis flag.
struct Decoding {
  Sink result{recode_to_utf8_buffer, kWorkBufferSize};
  Sink emphasized{recode_to_utf8_buffer_emphasized, kWorkBufferSize};
  bool emphasis = false;
};

// The messages a path prints when a buffer has no room left.
struct TooShort {
  const char *buf;
  const char *emph_buf;
};
constexpr TooShort kSingleByteTooShort{"dvb_convert_charset_single_byte() internal error: buf too short\n",
                                       "dvb_convert_charset_single_byte() internal error: emph_buf too short\n"};
constexpr TooShort kUtf8TooShort{"dvb_convert_charset_utf8() internal error: buf too short\n",
                                 "dvb_convert_charset_utf8() internal error: emph_buf too short\n"};

// Heap copies of what a decoding wrote: the emphasized copy (NULL when empty) and the result.
char *hand_out(const Decoding &d, char **emphasized) {
  if (emphasized != nullptr) {
    size_t n = d.emphasized.written();
    *emphasized = n > 0 ? dvb_strdup(recode_to_utf8_buffer_emphasized, static_cast<int>(n)) : nullptr;
  }
  return dvb_strdup(recode_to_utf8_buffer, static_cast<int>(d.result.written()));
}

// ---- Control codes and segments ------------------------------------------------------------

// A control code found in a text: its offset, its size in bytes (0: none up to the end), its code.
struct ControlCode {
  size_t at;
  size_t size;
  uint8_t code;
};

bool is_control(uint8_t b) { return b >= 0x80 && b <= 0x9F; }

// 0x80-0x9F of the single-byte tables.
ControlCode next_single_byte_control(Bytes in, size_t from) {
  for (size_t i = from; i < in.size(); ++i)
    if (is_control(in[i])) return {i, 1, in[i]};
  return {in.size(), 0, 0};
}

// The 16-bit units 0xE080-0xE09F; the text is walked in whole units.
ControlCode next_utf16_control(Bytes in, size_t from) {
  for (size_t i = from; i + 1 < in.size(); i += 2)
    if (in[i] == 0xE0 && is_control(in[i + 1])) return {i, 2, in[i + 1]};
  return {in.size(), 0, 0};
}

// The UTF-8 pairs 0xC2 0x80-0x9F.
ControlCode next_utf8_control(Bytes in, size_t from) {
  for (size_t i = from; i + 1 < in.size(); ++i)
    if (in[i] == 0xC2 && is_control(in[i + 1])) return {i, 2, in[i + 1]};
  return {in.size(), 0, 0};
}

// 0x8A breaks the line (in the emphasized copy too while emphasis is on), 0x86 and 0x87 switch
// emphasis on and off; every other code is dropped.
void act_on_control_code(Decoding &d, uint8_t code, const TooShort &too_short) {
  switch (code) {
    case 0x8A:
      if (d.emphasis && !d.emphasized.put("\n", 1)) log_direct("%s", too_short.emph_buf);
      if (!d.result.put("\n", 1)) log_direct("%s", too_short.buf);
      break;
    case 0x86:
      d.emphasis = true;
      break;
    case 0x87:
      d.emphasis = false;
      break;
    default:
      break;
  }
}

// Splits the text at its control codes; each segment goes to the emphasized buffer first while
// emphasis is on, then to the result, and the code after it acts.
template <typename NextControl, typename WriteSegment>
void decode_segments(Bytes in, Decoding &d, NextControl next_control, WriteSegment write_segment,
                     const TooShort &too_short) {
  size_t pos = 0;
  for (;;) {
    ControlCode c = next_control(in, pos);
    Bytes segment = in.subspan(pos, c.at - pos);
    if (d.emphasis) write_segment(segment, d.emphasized, too_short.emph_buf);
    write_segment(segment, d.result, too_short.buf);
    if (c.size == 0) return;
    act_on_control_code(d, c.code, too_short);
    pos = c.at + c.size;
  }
}

void convert_with_iconv(Bytes in, Decoding &d, ControlCode (*next_control)(Bytes, size_t), const char *enc) {
  decode_segments(
      in, d, next_control,
      [enc](Bytes segment, Sink &sink, const char *) {
        dvb_convert_segment(segment.data(), static_cast<int>(segment.size()), &sink.next, &sink.left, enc);
      },
      kSingleByteTooShort);
}

void convert_single_byte(Bytes in, Decoding &d, const char *enc) {
  convert_with_iconv(in, d, next_single_byte_control, enc);
}

void convert_utf16be(Bytes in, Decoding &d) {
  if (in.size() % 2 != 0) {
    log_direct("dvb_convert_charset_utf_16be() odd number of bytes in UTF-16 string:\n");
    log_all_buffer(in.data(), static_cast<int>(in.size()));
    in = in.first(in.size() - 1);
  }
  convert_with_iconv(in, d, next_utf16_control, "UNICODEBIG");
}

// Segments are copied unvalidated; one that does not fit is left out whole.
void convert_utf8(Bytes in, Decoding &d) {
  decode_segments(
      in, d, next_utf8_control,
      [](Bytes segment, Sink &sink, const char *too_short) {
        if (!sink.put(reinterpret_cast<const char *>(segment.data()), segment.size())) log_direct("%s", too_short);
      },
      kUtf8TooShort);
}

// Writes one character to the result, and to the emphasized copy while emphasis is on; false,
// writing nothing, when either buffer lacks the room.
bool put_character(Decoding &d, const char *bytes, size_t n) {
  if (n > d.result.left || (d.emphasis && n > d.emphasized.left)) return false;
  if (d.emphasis) d.emphasized.put(bytes, n);
  d.result.put(bytes, n);
  return true;
}

// ISO 6937 byte by byte. Decoding stops at the first character that does not fit, so the result
// is always a whole prefix of the text and never ends in a split character.
void convert_iso6937(Bytes in, Decoding &d) {
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t b = in[i];
    const char ascii = static_cast<char>(b);
    const char *bytes = &ascii;
    size_t n = 1;
    if (b >= 0x80 && b <= 0x9F) {
      if (b != 0x8A) {
        act_on_control_code(d, b, kSingleByteTooShort);
        continue;
      }
      bytes = "\n";
    } else if (b < 0x20 || b == 0x7F) {
      continue;
    } else if (b >= 0xA0) {
      const int diacritic = dvb_multibyte_codes.diacritic[b - 0xA0];
      if (diacritic >= 0) {
        // Without a base letter after it the diacritic alone is dropped and the next byte
        // decodes on its own.
        if (i + 1 >= in.size()) continue;
        const uint8_t at = dvb_multibyte_codes.first[diacritic][in[i + 1]];
        if (at == 0xFF) continue;
        bytes = dvb_multibyte_codes.composed[diacritic] + at;
        n = 2;
        ++i;
      } else {
        const std::array<char, 4> &spacing = dvb_multibyte_codes.spacing[b - 0xA0];
        n = static_cast<size_t>(spacing[0]);
        if (n == 0) continue;
        bytes = &spacing[1];
      }
    }
    if (!put_character(d, bytes, n)) {
      log_direct("dvb_convert_charset_iso6937() internal error: buf too short\n");
      return;
    }
  }
}

// ---- iconv ---------------------------------------------------------------------------------

// The conversion descriptor of the last source encoding, kept open while the next runs use the
// same name.
class IconvCache {
 public:
  IconvCache() = default;
  IconvCache(const IconvCache &) = delete;
  IconvCache &operator=(const IconvCache &) = delete;
  ~IconvCache() { close(); }

  // The descriptor converting name to UTF-8, opened when needed; false (reported) when none.
  bool get(const char *name, iconv_t &cd) {
    if (open_ && strcmp(prev_enc_, name) == 0) {
      cd = cd_;
      return true;
    }
    if (strlen(name) >= sizeof prev_enc_) {
      log_direct("dvb_convert_segment() internal error: enc too long\n");
      return false;
    }
    close();
    iconv_t opened = iconv_open("UTF-8", glibc_name(name));
    if (opened == reinterpret_cast<iconv_t>(-1)) {
      // A root file system without the C library's converter modules fails every text of that
      // table; once per name is enough to say so.
      if (unavailable_.insert(name).second) {
        log_direct("dvb_convert_segment() internal error: iconv_open(UTF-8, %s)\n", name);
      }
      return false;
    }
    cd_ = opened;
    open_ = true;
    snprintf(prev_enc_, sizeof prev_enc_, "%s", name);
    cd = cd_;
    return true;
  }

 private:
  // glibc names its converters for these tables after the 8-bit forms (EUC) that broadcasters
  // send; its "KSC_5601"-like names would be the 7-bit forms.
  static const char *glibc_name(const char *name) {
    if (strcmp(name, "KSC_5601") == 0) return "EUC-KR";
    if (strcmp(name, "GB_2312-80") == 0) return "GB2312";
    return name;
  }

  void close() {
    if (open_) iconv_close(cd_);
    open_ = false;
    prev_enc_[0] = '\0';
  }

  bool open_ = false;
  iconv_t cd_ = nullptr;
  char prev_enc_[32] = {};
  std::set<std::string> unavailable_;
};

IconvCache iconv_cd;

// The compiled table of a name "ISO-8859-N"; nullptr for every other name.
const chansweep::Iso8859Table *iso8859_table_named(const char *name) {
  constexpr char kPrefix[] = "ISO-8859-";
  if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return nullptr;
  const char *digits = name + sizeof kPrefix - 1;
  int part = 0;
  for (int i = 0; i < 2 && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    part = part * 10 + (digits[i] - '0');
    if (digits[i + 1] == '\0') return chansweep::iso8859_table(part);
  }
  return nullptr;
}

// The trace of a conversion that stopped at byte pos with errno error, in the C library's words.
void report_conversion_failure(const uint8_t *in, int in_len, int pos, const char *encoding_name, int error) {
  log_direct("dvb_convert_segment() failed at pos %d, enc %s, ", pos, encoding_name);
  log_direct("iconv error: %s\n", strerror(error));
  log_all_buffer(in, in_len);
}

// ---- Trace lines ---------------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_hex_escape(std::string &out, uint8_t b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// The escapes both trace lines share; false for any other byte.
bool append_common_escape(std::string &out, uint8_t b) {
  switch (b) {
    case '\\': out += "\\\\"; return true;
    case '"': out += "\\\""; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: return false;
  }
}

// One scratch text for the escaped forms, reused so that tracing allocates only when a text is
// longer than any before.
std::string &trace_scratch() {
  static std::string scratch;
  scratch.clear();
  return scratch;
}

// The source line shows every byte outside 0x20-0x7E as an escape.
const char *escape_source(Bytes in) {
  std::string &out = trace_scratch();
  for (uint8_t b : in) {
    if (b == 0) {
      out += "\\0";
    } else if (!append_common_escape(out, b)) {
      if (b >= 0x20 && b <= 0x7E) {
        out += static_cast<char>(b);
      } else {
        append_hex_escape(out, b);
      }
    }
  }
  return out.c_str();
}

}  // namespace

extern "C" {

const char *get_dvb_default_encoding(int code) noexcept {
  if (code == 0) return "ISO-8859-1";
  if (code == 2) return "utf8";
  return "ISO-6937";
}

char *dvb_strdup(const char *data, int len) noexcept {
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  char *copy = static_cast<char *>(malloc(n + 1));
  if (copy == nullptr) abort();
  if (n > 0) memcpy(copy, data, n);
  copy[n] = '\0';
  return copy;
}

void log_all_buffer(const uint8_t *data, int count) noexcept {
  std::string line = "buf:";
  for (int i = 0; i < count; ++i) {
    line += ' ';
    line += "0123456789abcdef"[data[i] >> 4];
    line += "0123456789abcdef"[data[i] & 0x0F];
  }
  line += '\n';
  log_direct_write(line.data(), line.size());
}

void log_dvb_str(const char *prefix, const char *label, const char *text) noexcept {
  std::string &out = trace_scratch();
  bool suspicious = false;
  for (const char *p = text; *p != '\0'; ++p) {
    const auto b = static_cast<uint8_t>(*p);
    if (append_common_escape(out, b)) continue;
    if (b < 0x20) {
      append_hex_escape(out, b);
      suspicious = true;
    } else {
      out += *p;
    }
  }
  log_print("%s%s: \"%s\"", prefix, label, out.c_str());
  if (suspicious) log_print("%s ATTENTION: The above string is suspicious.", prefix);
}

void dvb_convert_segment(const uint8_t *in, int in_len, char **out, size_t *out_left,
                         const char *encoding_name) noexcept {
  if (in_len <= 0) return;
  if (const chansweep::Iso8859Table *table = iso8859_table_named(encoding_name)) {
    // The compiled table stops where iconv would: at a byte without a character (EILSEQ) or at
    // a character that does not fit whole (E2BIG).
    for (int i = 0; i < in_len; ++i) {
      const chansweep::Iso8859Char &c = (*table)[in[i]];
      if (c.length == 0 || c.length > *out_left) {
        report_conversion_failure(in, in_len, i, encoding_name, c.length == 0 ? EILSEQ : E2BIG);
        return;
      }
      memcpy(*out, c.utf8, c.length);
      *out += c.length;
      *out_left -= c.length;
    }
    return;
  }
  iconv_t cd;
  if (!iconv_cd.get(encoding_name, cd)) return;
  char *src = reinterpret_cast<char *>(const_cast<uint8_t *>(in));  // iconv does not write the input
  size_t src_left = static_cast<size_t>(in_len);
  if (iconv(cd, &src, &src_left, out, out_left) == static_cast<size_t>(-1)) {
    report_conversion_failure(in, in_len, in_len - static_cast<int>(src_left), encoding_name, errno);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

char *dvb_convert_charset_utf_16be(const uint8_t *data, int len, char **emphasized) noexcept {
  Decoding d;
  convert_utf16be(Bytes(data, len > 0 ? static_cast<size_t>(len) : 0), d);
  return hand_out(d, emphasized);
}

char *decode_dvb_str_dc(const uint8_t *data, int len, const char *default_encoding_name,
                        char **emphasized) noexcept {
  assert(default_encoding_name != nullptr);
  const Bytes in(data, len > 0 ? static_cast<size_t>(len) : 0);
  char name[32];
  const char *enc = default_encoding_name;
  size_t skip = 0;
  if (!in.empty()) {
    const uint8_t b = in[0];
    if ((b >= 0x01 && b <= 0x07) || (b >= 0x09 && b <= 0x0B)) {
      snprintf(name, sizeof name, "ISO-8859-%d", b + 4);
      enc = name;
      skip = 1;
    } else if (b == 0x10) {
      if (in.size() < 4) {
        log_print("decode_dvb_str() insufficient data for enc 0x10");
        return dvb_strdup("", 0);
      }
      const uint8_t table = in[2];
      if (table < 1 || table > 15 || table == 12) {
        log_print("decode_dvb_str() bad string enc");
        return dvb_strdup("", 0);
      }
      snprintf(name, sizeof name, "ISO-8859-%d", table);
      enc = name;
      skip = 3;
    } else if (b == 0x11 || b == 0x14) {
      enc = "UNICODEBIG";
      skip = 1;
    } else if (b == 0x12) {
      enc = "KSC_5601";
      skip = 1;
    } else if (b == 0x13) {
      enc = "GB_2312-80";
      skip = 1;
    } else if (b == 0x15) {
      enc = "utf8";
      skip = 1;
    } else if (b < 0x20) {
      log_print("decode_dvb_str() unsupported string enc 0x%02x", b);
      return dvb_strdup("", 0);
    }
  }
  if (emphasized != nullptr) *emphasized = nullptr;

  Decoding d;
  const Bytes text = in.subspan(skip);
  if (!text.empty()) {
    if (strcmp(enc, "ISO-6937") == 0) {
      convert_iso6937(text, d);
    } else if (enc[0] == 'I') {
      convert_single_byte(text, d, enc);
    } else if (strcmp(enc, "UNICODEBIG") == 0) {
      convert_utf16be(text, d);
    } else if (strcmp(enc, "utf8") == 0) {
      convert_utf8(text, d);
    } else {
      dvb_convert_segment(text.data(), static_cast<int>(text.size()), &d.result.next, &d.result.left, enc);
    }
  }
  char *result = hand_out(d, emphasized);

  for (char *p = result; *p != '\0'; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    if (c < 0x20 && c != '\n') {
      log_direct("decode_dvb_str() control code found: 0x%02X\n", c);
      *p = ' ';
    }
  }

  log_print("decode_dvb_str(): encoding: \"%s\"", enc);
  log_print("%s%s: \"%s\"", "decode_dvb_str(): ", "source", escape_source(in));
  log_dvb_str("decode_dvb_str(): ", "result", result);
  if (emphasized != nullptr) {
    log_dvb_str("decode_dvb_str(): ", "emphasized", *emphasized != nullptr ? *emphasized : "<NULL>");
  }
  return result;
}

char *decode_dvb_str(const uint8_t *data, int len) noexcept {
  return decode_dvb_str_dc(data, len, get_dvb_default_encoding(dvb_default_encoding), nullptr);
}

char *decode_dvb_str_with_emphasis(const uint8_t *data, int len, char **emphasized) noexcept {
  return decode_dvb_str_dc(data, len, get_dvb_default_encoding(dvb_default_encoding), emphasized);
}

}  // extern "C"
