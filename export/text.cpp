// Text helpers of chansweep-export: UTF-8 checks, XML 1.0 and JSON (RFC 8259) escaping, XMLTV
// and ISO 8601 times, ETSI EN 300 468 genres (table 29), VDR's orbital sources.
#include "export/text.hpp"

#include <cstdio>
#include <ctime>

namespace chansweep_export {

// Turns broadcast text, ids, times and frequencies into the strings the export writers put in
// their files; no function keeps state between calls. The text functions are chained by their
// callers: valid_utf8 runs first so that later steps meet only whole sequences, one_line follows
// where a value must stay on one line, and the escaping for the format comes last. Where a value
// has no written form, channel_number and language_code return an empty string and content_genre a
// null pointer, which the caller tests before it writes the field.
std::string valid_utf8(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      length = 1;
      code = byte;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
      code = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      code = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      code = byte & 0x07;
    }
    // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation byte
    // or 0xC0. The size check comes before the loop, so a sequence cut off at the end of the text
    // is refused without reading past it.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; k++) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the two non-characters XML refuses.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)) {
      valid = false;
    }
    if (!valid) {
      out += replacement;
      i++;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';  // a C1 control, U+0080 to U+009F
      // Both bytes of the control are consumed for one space; leaving the second behind would
      // break the UTF-8.
      i++;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string xml_text(std::string_view text, bool keep_breaks) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
      case '\t':
        // Carriage return is not handled here: it falls to the default case and becomes a space
        // even when breaks are kept.
        out += keep_breaks ? c : ' ';
        break;
      default:
        // The cast matters where char is signed: bytes of a multi-byte sequence would be negative
        // there, compare below 0x20 and turn into spaces.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
        break;
    }
  }
  return out;
}

// Bytes from 0x7F up are copied as they are, so the text should already be valid UTF-8 for the
// result to be valid JSON.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string channel_id(int original_network_id, int transport_stream_id, int service_id) {
  return std::to_string(original_network_id) + "-" + std::to_string(transport_stream_id) + "-" +
         std::to_string(service_id) + ".dvb";
}

std::string channel_number(const dvb_result_service &service) {
  // A major number of 0 counts as no ATSC number, and the LCN is then tried instead. A minor
  // number of 0 is still written, as in "7.0".
  if (service.atsc && service.major_channel_number != 0) {
    return std::to_string(service.major_channel_number) + "." + std::to_string(service.minor_channel_number);
  }
  return service.lcn > 0 ? std::to_string(service.lcn) : std::string();
}

namespace {

// The UTC time by a format of the six fields year, month, day, hour, minute and second.
std::string formatted(int64_t seconds, const char *format) {
  // The format must take six integers in the order passed below. Second 0 gives "19700101000000
  // +0000" through xmltv_time and "1970-01-01T00:00:00Z" through iso_time.
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  gmtime_r(&t, &tm);
  char text[80];
  // struct tm counts years from 1900 and months from 0, hence the two additions.
  snprintf(text, sizeof text, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace

std::string xmltv_time(int64_t seconds) { return formatted(seconds, "%04d%02d%02d%02d%02d%02d +0000"); }

std::string iso_time(int64_t seconds) { return formatted(seconds, "%04d-%02d-%02dT%02d:%02d:%02dZ"); }

std::string language_code(const char *language) {
  std::string code;
  for (int i = 0; i < 3; i++) {
    const char c = language[i];
    if (c >= 'A' && c <= 'Z') {
      code += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      code += c;
    } else {
      // A terminating NUL also ends up here, so a text shorter than three letters is never read
      // past its end.
      return "";
    }
  }
  // The fourth character is reached only after three letters; anything but the end of the text
  // there refuses the code.
  return language[3] == '\0' ? code : "";
}

const char *content_genre(int content) {
  static const char *const kGenres[16] = {nullptr,
                                          "Movie/Drama",
                                          "News/Current affairs",
                                          "Show/Game show",
                                          "Sports",
                                          "Children's/Youth programmes",
                                          "Music/Ballet/Dance",
                                          "Arts/Culture (without music)",
                                          "Social/Political issues/Economics",
                                          "Education/Science/Factual topics",
                                          "Leisure hobbies",
                                          "Special characteristics",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};
  // The genre is in the upper four bits: 0x45 gives index 4, "Sports". A negative content means no
  // genre, and the mask keeps the index within the 16 entries.
  return content < 0 ? nullptr : kGenres[(content >> 4) & 0x0F];
}

std::string orbital_source(int tenths_east) {
  // The sign is taken off before dividing, so that the remainder is not negative and positions
  // within one degree of zero keep their side: -8 gives "S0.8W".
  const int magnitude = tenths_east < 0 ? -tenths_east : tenths_east;
  char text[16];
  snprintf(text, sizeof text, "S%d.%d%c", magnitude / 10, magnitude % 10, tenths_east < 0 ? 'W' : 'E');
  return text;
}

std::string megahertz(uint32_t frequency) {
  // Both units are brought to kHz: 11727000 is already kHz, while 474000000 is Hz and becomes
  // 474000.
  const uint32_t khz = frequency < 100000000u ? frequency : frequency / 1000;
  char text[24];
  if (khz % 1000 == 0) {
    snprintf(text, sizeof text, "%u MHz", khz / 1000);
  } else {
    snprintf(text, sizeof text, "%u.%03u MHz", khz / 1000, khz % 1000);
  }
  std::string out = text;
  // Trailing zeros of the fraction go: the fifth character from the end is the last digit before "
  // MHz", so "11727.500 MHz" becomes "11727.5 MHz". The loop stops because the fraction has a
  // digit other than zero.
  if (khz % 1000 != 0) {
    while (out[out.size() - 5] == '0') out.erase(out.size() - 5, 1);
  }
  return out;
}

}  // namespace chansweep_export
