// Test builders of PSI/SI sections (ISO/IEC 13818-1 2.4.4, ETSI EN 300 468 clauses 5 and 6,
// ATSC A/65 clause 6) and of EN 300 468 Annex A text.
#include "tests/support/section_builder.hpp"

#include "dvb/si/mpeg_utils.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace chansweep::test {

namespace {

// The three bytes up to and including the length field are not counted by it, so the largest
// section is 4093 + 3 = 4096 bytes.
constexpr size_t kMaxSectionLength = 4093;

// The 12-bit length field with its 4 reserved bits set.
Bytes len12_field(size_t len, const char *what) {
  // Checked before the OR, because a larger value would spill into the reserved bits. A length of
  // 0x123 is written as F1 23.
  if (len > 0x0FFF) throw std::length_error(std::string(what) + " longer than 4095 bytes");
  return u16(0xF000 | static_cast<unsigned>(len));
}

// The 10-bit length field of the ATSC channel loops with its 6 reserved bits set.
Bytes len10_field(size_t len, const char *what) {
  if (len > 0x03FF) throw std::length_error(std::string(what) + " longer than 1023 bytes");
  return u16(0xFC00 | static_cast<unsigned>(len));
}

uint32_t crc32(const uint8_t *data, size_t len) { return mpeg_utils_calculate_crc_32(data, static_cast<int>(len)); }

// Sets the three reserved bits above the 13-bit PID, so 0x101 becomes E1 01. Higher bits of pid
// are dropped without an error.
Bytes pid_field(unsigned pid) { return u16(0xE000 | (pid & 0x1FFF)); }

// Keeps the last two decimal digits, one per nibble: 59 becomes 0x59, and 123 becomes 0x23.
// Callers bound the value where more digits could occur.
unsigned bcd_byte(unsigned v) { return ((v / 10) % 10) << 4 | (v % 10); }

// The decimal digits of v, most significant first, as BCD nibbles packed into bytes.
Bytes bcd_digits(uint64_t v, int digits) {
  // Digits are taken from the right, so short values get leading zeros and digits beyond the
  // requested count are lost.
  std::vector<unsigned> nibbles(digits);
  for (int i = digits - 1; i >= 0; --i) {
    nibbles[i] = v % 10;
    v /= 10;
  }
  Bytes out;
  for (int i = 0; i + 1 < digits; i += 2) out.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  // An odd count leaves the low nibble of the last byte zero. The delivery descriptors rely on
  // this and OR the inner FEC into it after the seven digits of the symbol rate.
  if (digits % 2) out.push_back(static_cast<uint8_t>(nibbles[digits - 1] << 4));
  return out;
}

Bytes language_code(std::string_view language) {
  if (language.size() != 3) throw std::invalid_argument("language code must have 3 characters: " + std::string(language));
  return ascii(language);
}

Bytes length_prefixed(const Bytes &bytes, const char *what) {
  // The length is a single byte; without this check 256 bytes would be announced as 0 and the
  // reader would take the text for the next field.
  if (bytes.size() > 255) throw std::length_error(std::string(what) + " longer than 255 bytes");
  return cat({u8(static_cast<unsigned>(bytes.size())), bytes});
}

// ---- UTF-8 input

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    // The lead byte tells how many continuation bytes follow. -1 marks a byte that cannot start a
    // character, such as a stray 0x80.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // i is below the size here, so the subtraction cannot wrap; it gives the bytes left after the
    // lead byte.
    if (extra < 0 || static_cast<size_t>(extra) > text.size() - i - 1) throw std::invalid_argument("text is not UTF-8");
    // The mask drops the length marker: 0x1F, 0x0F or 0x07 for one, two or three continuation
    // bytes. For C3 A9 this leaves 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) throw std::invalid_argument("text is not UTF-8");
      cp = cp << 6 | (c & 0x3F);
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// The reverse of decode_utf8 for one character: six bits go into each continuation byte and the
// rest into the lead byte. U+20AC becomes E2 82 AC.
void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The control code of a character, or -1: a newline is the line break 0x8A, C1 characters are
// their own codes.
int control_code(char32_t cp) {
  // The encoders ask for this before their own lookup, because each table writes control codes in
  // its own way: as one byte, as a 16-bit unit or as a UTF-8 sequence.
  if (cp == U'\n') return 0x8A;
  if (cp >= 0x80 && cp <= 0x9F) return static_cast<int>(cp);
  return -1;
}

// Builds the exception text, giving both the code point and the character itself so that a failing
// test shows which letter its table lacks.
std::string unencodable(char32_t cp, const char *table) {
  std::string text;
  append_utf8(text, cp);
  char code[16];
  snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
  return std::string("character ") + code + " (" + text + ") has no code in " + table;
}

// ---- ISO 6937

struct Iso6937Diacritic {
  uint8_t byte;
  const char *letters;
  const char *composed;  // UTF-8, one character per letter
};

// The two strings of a row run in parallel: the k-th letter with the row's diacritic byte gives
// the k-th composed character. A letter added to one string needs its partner at the same place in
// the other. In the 0xC2 row "e" pairs with "é", coded C2 65, the diacritic before its letter.
constexpr Iso6937Diacritic kDiacritics[] = {
    {0xC1, "AEIOUaeiou", "ÀÈÌÒÙàèìòù"},
    {0xC2, "ACEILNORSUYZacegilnorsuyz", "ÁĆÉÍĹŃÓŔŚÚÝŹáćéģíĺńóŕśúýź"},
    {0xC3, "ACEGHIJOSUWYaceghijosuwy", "ÂĈÊĜĤÎĴÔŜÛŴŶâĉêĝĥîĵôŝûŵŷ"},
    {0xC4, "AINOUainou", "ÃĨÑÕŨãĩñõũ"},
    {0xC5, "AEIOUaeiou", "ĀĒĪŌŪāēīōū"},
    {0xC6, "AGUagu", "ĂĞŬăğŭ"},
    {0xC7, "CEGIZcegz", "ĊĖĠİŻċėġż"},
    {0xC8, "AEIOUYaeiouy", "ÄËÏÖÜŸäëïöüÿ"},
    {0xCA, "AUau", "ÅŮåů"},
    {0xCB, "CGKLNRSTcklnrst", "ÇĢĶĻŅŖŞŢçķļņŗşţ"},
    {0xCD, "OUou", "ŐŰőű"},
    {0xCE, "AEIUaeiu", "ĄĘĮŲąęįų"},
    {0xCF, "CDELNRSTZcdelnrstz", "ČĎĚĽŇŘŠŤŽčďěľňřšťž"},
};

// Code points of the spacing characters 0xA0-0xFF; 0 where the byte is no spacing character.
constexpr char32_t kSpacing[96] = {
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0,      0x00A5, 0,      0x00A7, 0x00A4, 0x2018, 0x201C, 0x00AB,
    0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00D7, 0x00B5, 0x00B6, 0x00B7,
    0x00F7, 0x2019, 0x201D, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0x2015, 0x00B9, 0x00AE, 0x00A9, 0x2122, 0x266A, 0x00AC, 0x00A6, 0,      0,      0,      0,
    0x215B, 0x215C, 0x215D, 0x215E, 0x03A9, 0x00C6, 0x0110, 0x00AA, 0x0126, 0,      0x0132, 0x013F,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00DE, 0x0166, 0x014A, 0x0149, 0x0138, 0x00E6, 0x0111, 0x00F0,
    0x0127, 0x0131, 0x0133, 0x0140, 0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x0167, 0x014B, 0,
};

// Code point to its ISO 6937 bytes (one spacing byte, or diacritic and letter).
const std::map<char32_t, Bytes> &iso6937_codes() {
  // Built on the first call and shared afterwards; callers get a const reference and cannot change
  // it.
  static const std::map<char32_t, Bytes> codes = [] {
    std::map<char32_t, Bytes> m;
    // The index is the distance from 0xA0, so U+00A4 at index 8 is written as 0xA8. Zero entries
    // are skipped, or U+0000 would be mapped to one of the unassigned bytes.
    for (int i = 0; i < 96; ++i)
      if (kSpacing[i] != 0) m[kSpacing[i]] = {static_cast<uint8_t>(0xA0 + i)};
    for (const auto &d : kDiacritics) {
      // Decoded to code points first, because a composed character takes several UTF-8 bytes and a
      // byte index would not match its letter.
      const std::u32string composed = decode_utf8(d.composed);
      const std::string_view letters = d.letters;
      for (size_t k = 0; k < letters.size(); ++k)
        m.emplace(composed.at(k), Bytes{d.byte, static_cast<uint8_t>(letters[k])});
    }
    return m;
  }();
  return codes;
}

Bytes encode_iso6937(const std::u32string &text) {
  Bytes out;
  for (char32_t cp : text) {
    // Control codes come first, then the printable ASCII range, which maps to itself, and last the
    // table. What none of them covers, such as a tab or the euro sign, throws.
    if (int code = control_code(cp); code >= 0) {
      out.push_back(static_cast<uint8_t>(code));
    } else if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(static_cast<uint8_t>(cp));
    } else {
      const auto &codes = iso6937_codes();
      auto it = codes.find(cp);
      if (it == codes.end()) throw std::invalid_argument(unencodable(cp, "ISO 6937"));
      append(out, it->second);
    }
  }
  return out;
}

// ---- ISO-8859 through iconv

class Iconv {
 public:
  Iconv(const std::string &to, const std::string &from) : cd_(iconv_open(to.c_str(), from.c_str())) {
    // A throwing constructor never runs the destructor, so iconv_close is not called on the
    // failure value.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::invalid_argument("no converter for " + to);
  }
  ~Iconv() { iconv_close(cd_); }
  // Copying is disabled because two objects would close the same descriptor.
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  // Converts a whole run; false when a character has no code in the target.
  bool convert(const std::string &in, Bytes &out) {
    if (in.empty()) return true;
    // Room for four output bytes per input byte and some spare, so that a full output buffer is
    // not mistaken for a character without a code.
    std::string out_buf(in.size() * 4 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    char *dst = out_buf.data();
    size_t dst_left = out_buf.size();
    size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
    // Puts the converter back into its initial state, also after a failure, so that one call
    // cannot influence the next.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Returns before anything is appended, so out is unchanged when the conversion fails.
    if (r == static_cast<size_t>(-1) || r != 0) return false;  // r > 0: irreversible substitutions
    out.insert(out.end(), out_buf.data(), dst);
    return true;
  }

 private:
  iconv_t cd_;
};

Bytes encode_iso8859(const std::u32string &text, int part) {
  const std::string name = "ISO-8859-" + std::to_string(part);
  Iconv cd(name, "UTF-8");
  Bytes out;
  for (char32_t cp : text) {
    // C1 codes and the line break bypass iconv and go out as single bytes, the form in which DVB
    // text carries them.
    if (int code = control_code(cp); code >= 0) {
      out.push_back(static_cast<uint8_t>(code));
      continue;
    }
    std::string one;
    append_utf8(one, cp);
    // Converting one character at a time lets the error name the exact one. The range test comes
    // first, so a control character below 0x20 is refused although iconv would accept it.
    if (cp < 0x20 || !cd.convert(one, out)) throw std::invalid_argument(unencodable(cp, name.c_str()));
  }
  return out;
}

Bytes encode_ucs2(const std::u32string &text) {
  Bytes out;
  for (char32_t cp : text) {
    // In 16-bit text the control codes sit in the private use area at 0xE080 to 0xE09F, so a
    // newline becomes E0 8A.
    if (int code = control_code(cp); code >= 0) cp = 0xE000 | static_cast<char32_t>(code);
    // Each character must fit one 16-bit unit; surrogate pairs are not produced.
    if (cp > 0xFFFF) throw std::invalid_argument(unencodable(cp, "16-bit Unicode"));
    append(out, u16(static_cast<unsigned>(cp)));
  }
  return out;
}

Bytes encode_utf8_table(const std::u32string &text) {
  std::string out;
  for (char32_t cp : text) {
    // The control code is encoded as a character of its own, two bytes long here: a newline
    // becomes C2 8A, not a bare 8A, which would be invalid UTF-8.
    if (int code = control_code(cp); code >= 0) cp = static_cast<char32_t>(code);
    append_utf8(out, cp);
  }
  return Bytes(out.begin(), out.end());
}

}  // namespace

// ---------------------------------------------------------------- bytes

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) append(out, p);
  return out;
}

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// This and the wider writers below emit the most significant byte first and silently keep just the
// low bits: u8(0x1FF) gives FF. Ranges must be checked by the caller.
Bytes u8(unsigned v) { return {static_cast<uint8_t>(v)}; }
Bytes u16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes u24(unsigned v) { return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes u32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------- sections

Bytes with_crc(const Bytes &bytes) { return cat({bytes, u32(crc32(bytes.data(), bytes.size()))}); }

void fix_crc(Bytes &section) {
  // The last four bytes are taken as the CRC field and overwritten, so the section must already
  // include them. Call this after every other change, since each changed byte alters the CRC.
  if (section.size() < 4) throw std::length_error("no room for a CRC_32");
  const uint32_t crc = crc32(section.data(), section.size() - 4);
  const Bytes field = u32(crc);
  std::copy(field.begin(), field.end(), section.end() - 4);
}

void corrupt_crc(Bytes &section) {
  if (section.empty()) throw std::length_error("empty section");
  // Flips every bit of the last byte, so the stored value is sure to differ from before. A second
  // call restores it.
  section.back() ^= 0xFF;
}

void set_section_length(Bytes &section, unsigned section_length) {
  if (section.size() < 3) throw std::length_error("no section header");
  // Replaces just the 12 length bits and keeps the flags above them. Neither the size of the
  // vector nor the CRC follows, so a test can announce a wrong length; call fix_crc afterwards if
  // the CRC should match.
  section[1] = static_cast<uint8_t>((section[1] & 0xF0) | ((section_length >> 8) & 0x0F));
  section[2] = static_cast<uint8_t>(section_length);
}

Bytes long_section(unsigned table_id, unsigned extension, const Bytes &body, const SectionOptions &options) {
  // Five bytes follow the length field before the body (extension, version, two section numbers),
  // and four CRC bytes after it. A 4-byte body gives 13, a section of 16 bytes in all.
  const size_t section_length = 5 + body.size() + 4;
  if (section_length > kMaxSectionLength) throw std::length_error("section longer than 4096 bytes");
  // The bit after the syntax indicator is 0 in the MPEG tables and 1 from table id 0x40 on, so a
  // short PAT has 0xB0 as its second byte and a short SDT 0xF0.
  const unsigned private_bit = table_id >= 0x40 ? 0x40 : 0x00;
  Bytes s = {static_cast<uint8_t>(table_id),
             static_cast<uint8_t>(0x80 | private_bit | 0x30 | (section_length >> 8)),
             static_cast<uint8_t>(section_length)};
  append(s, u16(extension));
  // The version sits above the current_next bit, below two reserved bits: version 3, current,
  // gives 0xC7.
  s.push_back(static_cast<uint8_t>(0xC0 | (options.version & 0x1F) << 1 | (options.current_next ? 1 : 0)));
  s.push_back(static_cast<uint8_t>(options.section_number));
  s.push_back(static_cast<uint8_t>(options.last_section_number));
  append(s, body);
  // The CRC must come last, as it covers every byte before it, the header included.
  return with_crc(s);
}

Bytes short_section(unsigned table_id, const Bytes &body) {
  // No extension, version or CRC is added, so section_length is exactly the body size and the top
  // bit of the second byte stays clear.
  if (body.size() > kMaxSectionLength) throw std::length_error("section longer than 4096 bytes");
  const unsigned private_bit = table_id >= 0x40 ? 0x40 : 0x00;
  Bytes s = {static_cast<uint8_t>(table_id), static_cast<uint8_t>(private_bit | 0x30 | (body.size() >> 8)),
             static_cast<uint8_t>(body.size())};
  append(s, body);
  return s;
}

// ---------------------------------------------------------------- text

Bytes text_selector(const TextTable &table) {
  switch (table.kind) {
    case TextTable::kIso6937:
      return {};
    case TextTable::kUcs2:
      return {0x11};
    case TextTable::kUtf8:
      return {0x15};
    case TextTable::kIso8859:
      break;
  }
  // ISO-8859 has no part 12. The check also runs when no selector is wanted, so such a part is
  // refused either way.
  if (table.part < 1 || table.part > 15 || table.part == 12)
    throw std::invalid_argument("no ISO-8859 part " + std::to_string(table.part));
  // Lets a test send ISO-8859 bytes unannounced; a reader then has to know the table by other
  // means.
  if (!table.selector) return {};
  // Parts 5 to 15 have one-byte selectors 0x01 to 0x0B. Parts 1 to 4 have none and take the
  // three-byte form: part 9 is 05 or 10 00 09, part 2 always 10 00 02.
  if (!table.long_selector && table.part >= 5) return {static_cast<uint8_t>(table.part - 4)};
  return {0x10, 0x00, static_cast<uint8_t>(table.part)};
}

Bytes dvb_text(std::string_view utf8, const TextTable &table) {
  const std::u32string text = decode_utf8(utf8);
  // The selector leads the text because a DVB decoder picks the character table from the first
  // byte. For ISO 6937 it is empty, as that is the default table.
  Bytes out = text_selector(table);
  switch (table.kind) {
    case TextTable::kIso6937:
      append(out, encode_iso6937(text));
      break;
    case TextTable::kIso8859:
      append(out, encode_iso8859(text, table.part));
      break;
    case TextTable::kUcs2:
      append(out, encode_ucs2(text));
      break;
    case TextTable::kUtf8:
      append(out, encode_utf8_table(text));
      break;
  }
  return out;
}

// Unlike encode_ucs2 this maps no control codes: a newline stays 00 0A. The ATSC channel names are
// built with it.
Bytes utf16be(std::string_view utf8) {
  Bytes out;
  for (char32_t cp : decode_utf8(utf8)) {
    if (cp > 0xFFFF) throw std::invalid_argument(unencodable(cp, "16-bit Unicode"));
    append(out, u16(static_cast<unsigned>(cp)));
  }
  return out;
}

// ---------------------------------------------------------------- descriptors

Bytes descriptor(unsigned tag, const Bytes &body) {
  // Applies to every descriptor built here, so nested texts share one budget: a service descriptor
  // has three fixed bytes, which leaves 252 for provider and service name together.
  if (body.size() > 255) throw std::length_error("descriptor body longer than 255 bytes");
  return cat({u8(tag), u8(static_cast<unsigned>(body.size())), body});
}

Bytes network_name_descriptor(const Bytes &name) { return descriptor(0x40, name); }

Bytes service_list_descriptor(const std::vector<ServiceListEntry> &services) {
  Bytes body;
  // Three bytes per service, so 85 entries fill a descriptor and the 86th makes it throw.
  for (const auto &s : services) append(body, cat({u16(s.service_id), u8(s.service_type)}));
  return descriptor(0x41, body);
}

Bytes satellite_delivery_descriptor(const SatelliteDelivery &d) {
  // The field counts units of 10 kHz: 11836500 kHz becomes 1183650, written as 01 18 36 50. A last
  // digit below 10 kHz is cut off.
  Bytes body = bcd_digits(d.frequency_khz / 10, 8);
  append(body, bcd_digits(d.orbital_position, 4));
  // From the top bit: east flag, two bits polarization, two bits roll-off, the S2 flag, two bits
  // modulation type. Each value is masked so that it cannot disturb its neighbours.
  body.push_back(static_cast<uint8_t>((d.east ? 0x80 : 0) | (d.polarization & 3) << 5 | (d.roll_off & 3) << 3 |
                                      (d.s2 ? 0x04 : 0) | (d.modulation_type & 3)));
  // In units of 100 symbols per second, seven digits: 27500000 becomes 0275000, and with fec_inner
  // 3 the bytes are 02 75 00 03.
  Bytes rate = bcd_digits(d.symbol_rate / 100, 7);
  rate.back() = static_cast<uint8_t>(rate.back() | (d.fec_inner & 0x0F));
  append(body, rate);
  return descriptor(0x43, body);
}

Bytes cable_delivery_descriptor(const CableDelivery &d) {
  // Cable counts in units of 100 Hz, not 10 kHz: 346000000 Hz is written as 03 46 00 00.
  Bytes body = bcd_digits(d.frequency_hz / 100, 8);
  // Twelve reserved bits set and the outer FEC fixed at 2, so the two bytes are always FF F2.
  append(body, cat({u16(0xFFF0 | 0x2), u8(d.modulation)}));
  Bytes rate = bcd_digits(d.symbol_rate / 100, 7);
  rate.back() = static_cast<uint8_t>(rate.back() | (d.fec_inner & 0x0F));
  append(body, rate);
  return descriptor(0x44, body);
}

Bytes bouquet_name_descriptor(const Bytes &name) { return descriptor(0x47, name); }

Bytes service_descriptor(unsigned service_type, const Bytes &provider, const Bytes &name) {
  return descriptor(0x48, cat({u8(service_type), length_prefixed(provider, "provider name"),
                               length_prefixed(name, "service name")}));
}

Bytes short_event_descriptor(std::string_view language, const Bytes &name, const Bytes &text) {
  return descriptor(0x4D, cat({language_code(language), length_prefixed(name, "event name"),
                               length_prefixed(text, "event text")}));
}

Bytes extended_event_descriptor(unsigned number, unsigned last_number, std::string_view language,
                                const std::vector<ExtendedEventItem> &items, const Bytes &text) {
  // The items are collected first because one length byte for all of them precedes them. Within an
  // item the description comes before the text it describes.
  Bytes item_bytes;
  for (const auto &item : items)
    append(item_bytes, cat({length_prefixed(item.description, "item description"), length_prefixed(item.item, "item")}));
  // Both numbers share a byte, four bits each: number 1 with last number 2 gives 0x12, and a
  // number above 15 wraps.
  return descriptor(0x4E, cat({u8((number & 0x0F) << 4 | (last_number & 0x0F)), language_code(language),
                               length_prefixed(item_bytes, "items"), length_prefixed(text, "extended text")}));
}

Bytes time_shifted_event_descriptor(unsigned reference_service_id, unsigned reference_event_id) {
  return descriptor(0x4F, cat({u16(reference_service_id), u16(reference_event_id)}));
}

Bytes teletext_descriptor(const std::vector<TeletextPage> &pages) {
  // The type takes the upper five bits and the magazine the lower three, so magazine 8 is written
  // as 0. The page byte goes out as given, without a BCD conversion.
  Bytes body;
  for (const auto &p : pages)
    append(body, cat({language_code(p.language), u8((p.type & 0x1F) << 3 | (p.magazine & 7)), u8(p.page)}));
  return descriptor(0x56, body);
}

Bytes terrestrial_delivery_descriptor(const TerrestrialDelivery &d) {
  // The frequency is a binary count of 10 Hz units, not BCD as for satellite and cable: 474000000
  // Hz becomes 02 D3 44 40. The final four bytes are reserved and all ones.
  return descriptor(0x5A, cat({u32(d.frequency_hz / 10), u8((d.bandwidth & 7) << 5 | 0x1F),
                               u8((d.constellation & 3) << 6 | (d.hierarchy & 7) << 3 | (d.code_rate_hp & 7)),
                               u8((d.code_rate_lp & 7) << 5 | (d.guard_interval & 3) << 3 |
                                  (d.transmission_mode & 3) << 1 | (d.other_frequency ? 1 : 0)),
                               u32(0xFFFFFFFF)}));
}

Bytes ac3_descriptor(int component_type) {
  // A negative component_type means the field is absent: the flags byte is 0 and nothing follows.
  // Otherwise flag 0x80 announces the one byte behind it.
  if (component_type < 0) return descriptor(0x6A, u8(0x00));
  return descriptor(0x6A, cat({u8(0x80), u8(static_cast<unsigned>(component_type))}));
}

Bytes lcn_descriptor(const std::vector<LcnEntry> &entries) {
  Bytes body;
  // The top bit is the visible flag, then come five reserved bits and a 10-bit number: channel 5
  // gives FC 05 when visible and 7C 05 when hidden. Numbers from 1024 on wrap.
  for (const auto &e : entries) append(body, cat({u16(e.service_id), u16((e.visible ? 0x8000 : 0) | 0x7C00 | (e.lcn & 0x3FF))}));
  return descriptor(0x83, body);
}

Bytes ca_descriptor(unsigned ca_system_id, unsigned ca_pid, const Bytes &private_data) {
  return descriptor(0x09, cat({u16(ca_system_id), pid_field(ca_pid), private_data}));
}

Bytes registration_descriptor(uint32_t format_identifier, const Bytes &info) {
  return descriptor(0x05, cat({u32(format_identifier), info}));
}

Bytes multiple_string_structure(const std::vector<MssString> &strings) {
  // The counts of strings and of segments are one byte each, so both are checked before they are
  // written.
  if (strings.size() > 255) throw std::length_error("more than 255 strings");
  Bytes out = u8(static_cast<unsigned>(strings.size()));
  for (const auto &s : strings) {
    if (s.segments.size() > 255) throw std::length_error("more than 255 segments");
    append(out, cat({language_code(s.language), u8(static_cast<unsigned>(s.segments.size()))}));
    for (const auto &seg : s.segments)
      append(out, cat({u8(seg.compression_type), u8(seg.mode), length_prefixed(seg.bytes, "segment")}));
  }
  return out;
}

std::vector<MssSegment> mss_uncompressed(std::string_view utf8) {
  std::vector<MssSegment> segments;
  for (char32_t cp : decode_utf8(utf8)) {
    // A segment stores the low byte of each character and takes the high byte from its mode: "A"
    // has mode 0, and U+0431 has mode 4 with byte 0x31.
    const unsigned mode = static_cast<unsigned>(cp >> 8);
    if (mode > 0x3D) throw std::invalid_argument(unencodable(cp, "an uncompressed ATSC segment"));
    // A new segment starts when the high byte changes or the length byte is exhausted: 300 ASCII
    // letters give segments of 255 and 45 bytes. Empty text gives no segment at all.
    if (segments.empty() || segments.back().mode != mode || segments.back().bytes.size() == 255)
      segments.push_back({0, mode, {}});
    segments.back().bytes.push_back(static_cast<uint8_t>(cp));
  }
  return segments;
}

Bytes mss_text(std::string_view utf8, std::string_view language) {
  return multiple_string_structure({{std::string(language), mss_uncompressed(utf8)}});
}

Bytes extended_channel_name_descriptor(const Bytes &mss) { return descriptor(0xA0, mss); }

// ---------------------------------------------------------------- MPEG PSI

Bytes pat(unsigned transport_stream_id, const std::vector<PatEntry> &programs, const SectionOptions &options) {
  Bytes body;
  // Four bytes per program: number 7 with PID 0x100 is written as 00 07 E1 00.
  for (const auto &p : programs) append(body, cat({u16(p.program_number), pid_field(p.pid)}));
  return long_section(0x00, transport_stream_id, body, options);
}

Bytes pmt(unsigned program_number, unsigned pcr_pid, const Bytes &program_descriptors,
          const std::vector<PmtStream> &streams, const SectionOptions &options) {
  // The program info length counts only the descriptors behind it. The streams have no count or
  // length of their own and run up to the CRC.
  Bytes body = cat({pid_field(pcr_pid), len12_field(program_descriptors.size(), "program info"), program_descriptors});
  for (const auto &s : streams)
    append(body, cat({u8(s.stream_type), pid_field(s.pid), len12_field(s.descriptors.size(), "ES info"), s.descriptors}));
  return long_section(0x02, program_number, body, options);
}

Bytes cat_section(const Bytes &descriptors, const SectionOptions &options) {
  // The CAT has no id to put into the extension, so all its bits are set as reserved. Not to be
  // confused with cat(), which joins byte strings.
  return long_section(0x01, 0xFFFF, descriptors, options);
}

// ---------------------------------------------------------------- DVB SI

namespace {

Bytes network_body(const Bytes &first_descriptors, const std::vector<TransportEntry> &transports) {
  // The loop is built on its own first, because its length in bytes is written ahead of it. NIT
  // and BAT share this layout and differ in table id and in the meaning of the extension.
  Bytes loop;
  for (const auto &t : transports)
    append(loop, cat({u16(t.transport_stream_id), u16(t.original_network_id),
                      len12_field(t.descriptors.size(), "transport descriptors"), t.descriptors}));
  return cat({len12_field(first_descriptors.size(), "descriptors"), first_descriptors,
              len12_field(loop.size(), "transport stream loop"), loop});
}

}  // namespace

Bytes nit(unsigned network_id, const Bytes &network_descriptors, const std::vector<TransportEntry> &transports,
          const SectionOptions &options, bool actual) {
  return long_section(actual ? 0x40 : 0x41, network_id, network_body(network_descriptors, transports), options);
}

Bytes bat(unsigned bouquet_id, const Bytes &bouquet_descriptors, const std::vector<TransportEntry> &transports,
          const SectionOptions &options) {
  return long_section(0x4A, bouquet_id, network_body(bouquet_descriptors, transports), options);
}

Bytes sdt(unsigned transport_stream_id, unsigned original_network_id, const std::vector<SdtService> &services,
          const SectionOptions &options, bool actual) {
  // The 0xFF after the network id is a reserved byte; the service loop starts behind it and runs
  // up to the CRC.
  Bytes body = cat({u16(original_network_id), u8(0xFF)});
  for (const auto &s : services) {
    append(body, cat({u16(s.service_id),
                      u8(0xFC | (s.eit_schedule ? 2 : 0) | (s.eit_present_following ? 1 : 0)),
                      u16((s.running_status & 7) << 13 | (s.free_ca ? 0x1000 : 0) |
                          static_cast<unsigned>(s.descriptors.size() & 0x0FFF)),
                      s.descriptors}));
    // The length field above holds just the low 12 bits, so an oversized loop must not get out.
    // The half-built body is dropped with the exception.
    if (s.descriptors.size() > 0x0FFF) throw std::length_error("service descriptors longer than 4095 bytes");
  }
  return long_section(actual ? 0x42 : 0x46, transport_stream_id, body, options);
}

Bytes mjd_utc(int64_t unix_seconds) {
  // An undefined start is five bytes of FF; this is tested before any arithmetic on the value.
  if (unix_seconds == kUndefinedTime) return Bytes(5, 0xFF);
  int64_t days = unix_seconds / 86400;
  int64_t rest = unix_seconds % 86400;
  // Division rounds towards zero, so times before 1970 need this step: -1 becomes day -1, second
  // 86399. The range check below then refuses that day.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // The 16-bit field wraps after 2038-04-22; a receiver reads the values below 1970 as the next
  // cycle, so the field holds 1970-01-01 to 2149-06-05.
  const int64_t mjd = 40587 + days;
  // The range spans exactly 65536 days, so each value of the 16-bit field stands for one day.
  // 2026-01-01 00:00 is day 61041 and gives EE 71 00 00 00.
  if (mjd < 40587 || mjd >= 0x10000 + 40587) throw std::invalid_argument("time outside the MJD range");
  const auto secs = static_cast<unsigned>(rest);
  return cat({u16(static_cast<unsigned>(mjd & 0xFFFF)), u8(bcd_byte(secs / 3600)), u8(bcd_byte(secs / 60 % 60)),
              u8(bcd_byte(secs % 60))});
}

Bytes bcd_duration(unsigned seconds) {
  // The hours have two BCD digits, and bcd_byte would turn 100 hours into 00. 3600 seconds give 01
  // 00 00.
  if (seconds >= 100 * 3600) throw std::invalid_argument("duration of 100 hours or more");
  return cat({u8(bcd_byte(seconds / 3600)), u8(bcd_byte(seconds / 60 % 60)), u8(bcd_byte(seconds % 60))});
}

Bytes eit(const EitHeader &header, const std::vector<EitEvent> &events, const SectionOptions &options) {
  // A negative header value means "not set". The segment then ends with this section and the last
  // table is the section's own, which describes a complete one-section table; other values let a
  // test announce more.
  const unsigned segment_last =
      header.segment_last_section_number < 0 ? options.section_number : static_cast<unsigned>(header.segment_last_section_number);
  const unsigned last_table = header.last_table_id < 0 ? header.table_id : static_cast<unsigned>(header.last_table_id);
  Bytes body = cat({u16(header.transport_stream_id), u16(header.original_network_id), u8(segment_last), u8(last_table)});
  for (const auto &e : events) {
    if (e.descriptors.size() > 0x0FFF) throw std::length_error("event descriptors longer than 4095 bytes");
    // Each event has 12 fixed bytes: id 2, start 5, duration 3, and 2 for status, CA flag and
    // descriptor length.
    append(body, cat({u16(e.event_id), mjd_utc(e.start), bcd_duration(e.duration),
                      u16((e.running_status & 7) << 13 | (e.free_ca ? 0x1000 : 0) |
                          static_cast<unsigned>(e.descriptors.size())),
                      e.descriptors}));
  }
  return long_section(header.table_id, header.service_id, body, options);
}

// The TDT carries just the time, with no CRC: 3 header bytes and 5 bytes of time, 8 in all.
Bytes tdt(int64_t unix_seconds) { return short_section(0x70, mjd_utc(unix_seconds)); }

Bytes tot(int64_t unix_seconds, const Bytes &descriptors) {
  // The TOT uses the short form but still ends in a CRC. The four zero bytes reserve its place so
  // that section_length counts them; fix_crc then replaces them and leaves them out of its sum.
  Bytes s = short_section(0x73, cat({mjd_utc(unix_seconds), len12_field(descriptors.size(), "TOT descriptors"),
                                     descriptors, u32(0)}));
  fix_crc(s);
  return s;
}

// ---------------------------------------------------------------- ATSC PSIP

Bytes mgt(const std::vector<MgtTable> &tables, const Bytes &descriptors, const SectionOptions &options) {
  // The zero byte is the protocol version, which each ATSC body here starts with. The table count
  // after it has 16 bits, not 8 as for channels and events.
  Bytes body = cat({u8(0x00), u16(static_cast<unsigned>(tables.size()))});
  for (const auto &t : tables)
    append(body, cat({u16(t.table_type), pid_field(t.pid), u8(0xE0 | (t.version & 0x1F)), u32(t.number_bytes),
                      len12_field(t.descriptors.size(), "table type descriptors"), t.descriptors}));
  append(body, cat({len12_field(descriptors.size(), "MGT descriptors"), descriptors}));
  return long_section(0xC7, 0x0000, body, options);
}

Bytes tvct(unsigned transport_stream_id, const std::vector<VctChannel> &channels, const Bytes &additional_descriptors,
           const SectionOptions &options) {
  if (channels.size() > 255) throw std::length_error("more than 255 channels in one section");
  Bytes body = cat({u8(0x00), u8(static_cast<unsigned>(channels.size()))});
  for (const auto &c : channels) {
    Bytes name = utf16be(c.short_name);
    if (name.size() > 14) throw std::length_error("short name longer than 7 characters: " + c.short_name);
    // The name field is always seven 16-bit units; shorter names are filled with zeros. The length
    // check has to come first, since resize would also cut a longer name.
    name.resize(14, 0);
    // Four reserved bits, then ten bits each for major and minor: channel 7.1 becomes F0 1C 01.
    const uint32_t numbers = 0xF00000u | (c.major & 0x3FF) << 10 | (c.minor & 0x3FF);
    // 0x0C00 and 0x01C0 are reserved bits, sent as ones. With no flag set and service type 2 the
    // field is 0x0DC2.
    const unsigned flags = (c.etm_location & 3) << 14 | (c.access_controlled ? 0x2000 : 0) | (c.hidden ? 0x1000 : 0) |
                           0x0C00 | (c.hide_guide ? 0x0200 : 0) | 0x01C0 | (c.service_type & 0x3F);
    append(body, cat({name, u24(numbers), u8(c.modulation_mode), u32(c.carrier_frequency), u16(c.channel_tsid),
                      u16(c.program_number), u16(flags), u16(c.source_id),
                      len10_field(c.descriptors.size(), "channel descriptors"), c.descriptors}));
  }
  // The second length field is written even with no additional descriptors, then as FC 00.
  append(body, cat({len10_field(additional_descriptors.size(), "additional descriptors"), additional_descriptors}));
  return long_section(0xC8, transport_stream_id, body, options);
}

Bytes atsc_eit(unsigned source_id, const std::vector<AtscEvent> &events, const SectionOptions &options) {
  // The event count is a single byte, so more events must be split over several sections by the
  // caller.
  if (events.size() > 255) throw std::length_error("more than 255 events in one section");
  Bytes body = cat({u8(0x00), u8(static_cast<unsigned>(events.size()))});
  for (const auto &e : events)
    append(body, cat({u16(0xC000 | (e.event_id & 0x3FFF)), u32(e.start_gps),
                      u24(0xC00000u | (e.etm_location & 3) << 20 | (e.length_seconds & 0xFFFFF)),
                      length_prefixed(e.title, "event title"), len12_field(e.descriptors.size(), "event descriptors"),
                      e.descriptors}));
  return long_section(0xCB, source_id, body, options);
}

Bytes ett(unsigned source_id, unsigned event_id, const Bytes &text, const SectionOptions &options) {
  // The source id fills the upper half; below it the 14-bit event id is followed by the bits 10,
  // which mark the text as that of an event. Source 3 with event 5 gives 0x00030016.
  const uint32_t etm_id = (source_id & 0xFFFFu) << 16 | (event_id & 0x3FFFu) << 2 | 0x2u;
  return long_section(0xCC, 0x0000, cat({u8(0x00), u32(etm_id), text}), options);
}

Bytes stt(uint32_t system_time_gps, unsigned gps_utc_offset, unsigned daylight_saving, const Bytes &descriptors) {
  // daylight_saving is written as a raw 16-bit field, so the caller has to pack its flag and day
  // bits beforehand.
  return long_section(0xCD, 0x0000,
                      cat({u8(0x00), u32(system_time_gps), u8(gps_utc_offset), u16(daylight_saving), descriptors}));
}

uint32_t gps_from_unix(int64_t unix_seconds, unsigned gps_utc_offset) {
  constexpr int64_t kGpsEpoch = 315964800;  // 1980-01-06 00:00:00 UTC
  // GPS time has no leap seconds and runs ahead of UTC by the offset, hence the addition: the
  // epoch itself with offset 18 gives 18. Pass the same offset to stt(), or a receiver works out
  // another UTC time.
  const int64_t gps = unix_seconds - kGpsEpoch + gps_utc_offset;
  if (gps < 0 || gps > 0xFFFFFFFFll) throw std::invalid_argument("time outside the GPS range");
  return static_cast<uint32_t>(gps);
}

}  // namespace chansweep::test
