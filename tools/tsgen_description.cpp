// Reader of tsgen stream descriptions (format in tools/README.md).
#include "tools/tsgen_description.hpp"

#include <cstdio>
#include <ctime>
#include <set>

#include "tests/support/atsc_huffman.hpp"
#include "util/clock.hpp"

namespace chansweep::tsgen {

namespace t = chansweep::test;

namespace {

// Turns the text of a stream description into a Description, line by line. tokenize splits a line
// into words and quoted texts, Line offers checked conversions of those tokens, and Reader picks a
// handler by keyword and the block that is open. A service, bouquet or event line appends an
// entry, and the lines after it fill the last entry of that list, so the order of lines carries
// meaning. Errors tied to a line are thrown as DescriptionError with its number. Checks that need
// the whole text, such as bouquets naming services described later, wait until the last line has
// been read.
struct Token {
  std::string text;
  // Kept beside the text so that keywords and numbers can refuse quotes, and so that an empty
  // quoted text still counts as an argument.
  bool quoted = false;
  std::string table;  // the character table prefix of a quoted text ("8859-5:"...)
};

// Three bytes are enough because the only caller passes the value of four hexadecimal digits, at
// most 0xFFFF. For example, 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
void append_utf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Gives no tokens for a blank or comment line, which the caller skips. A carriage return counts as
// a blank, so files with CRLF line ends read the same.
std::vector<Token> tokenize(const std::string &line, int number) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A # starts a comment only where a new token could start; inside a word or a quoted text it
    // is an ordinary character.
    if (c == '#') break;
    Token token;
    size_t word_end = i;
    while (word_end < line.size() && line[word_end] != ' ' && line[word_end] != '\t' && line[word_end] != '"' &&
           line[word_end] != '\r')
      ++word_end;
    // A table prefix is a word that runs straight into a quote and ends with a colon. When the
    // token itself starts with the quote, word_end equals i, and the word_end > i test keeps the
    // last condition from looking at the character before it.
    const bool prefixed = word_end < line.size() && line[word_end] == '"' && word_end > i && line[word_end - 1] == ':';
    if (c != '"' && !prefixed) {
      if (word_end < line.size() && line[word_end] == '"')
        throw DescriptionError(number, "a quote inside a word (a table prefix ends with a colon: utf8:\"...\")");
      token.text = line.substr(i, word_end - i);
      tokens.push_back(token);
      i = word_end;
      continue;
    }
    if (prefixed) {
      // Leaves out the colon: for utf8:"A" at i = 0, word_end is 5 and the table name is the first
      // 4 characters.
      token.table = line.substr(i, word_end - 1 - i);
      i = word_end;
    }
    token.quoted = true;
    ++i;  // opening quote
    bool closed = false;
    while (i < line.size()) {
      const char q = line[i++];
      if (q == '"') {
        closed = true;
        break;
      }
      if (q != '\\') {
        token.text += q;
        continue;
      }
      // A backslash at the end of the line escapes nothing; closed stays false and the line is
      // reported as lacking its closing quote.
      if (i >= line.size()) break;
      const char e = line[i++];
      if (e == 'n') {
        token.text += '\n';
      } else if (e == '"' || e == '\\') {
        token.text += e;
      } else if (e == 'u') {
        unsigned cp = 0;
        int digits = 0;
        while (digits < 4 && i < line.size() && isxdigit(static_cast<unsigned char>(line[i]))) {
          cp = cp * 16 + static_cast<unsigned>(std::stoi(std::string(1, line[i]), nullptr, 16));
          ++i;
          ++digits;
        }
        if (digits != 4) throw DescriptionError(number, "\\u needs 4 hexadecimal digits");
        append_utf8(token.text, cp);
      } else {
        throw DescriptionError(number, std::string("unknown escape \\") + e + " (use \\n, \\\", \\\\ or \\uXXXX)");
      }
    }
    if (!closed) throw DescriptionError(number, "text without closing quote");
    // Two texts cannot touch, and neither can a text and a comment: a # right after the quote is
    // refused too.
    if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
      throw DescriptionError(number, "no space after a closing quote");
    tokens.push_back(token);
  }
  return tokens;
}

// A text without a prefix has an empty table name and is encoded in ISO 6937. Other names must
// match one of the listed forms exactly, or the line fails.
test::TextTable text_table(int line, const std::string &name) {
  if (name.empty() || name == "6937") return test::TextTable::iso6937();
  if (name == "utf8") return test::TextTable::utf8();
  if (name == "ucs2") return test::TextTable::ucs2();
  int part = 0;
  // Seven letters and the terminator, matching the width of 7 in the scan format; the two have to
  // change together.
  char form[8] = {};
  char end = 0;
  // The trailing %c detects leftovers. 8859-5 scans 1 field and 8859-5/long 2, while 8859-5/long2
  // scans 3 and falls through to the error.
  const int n = sscanf(name.c_str(), "8859-%d/%7[a-z]%c", &part, form, &end);
  if (n >= 1 && part >= 1 && part <= 15 && part != 12) {
    const std::string f = form;
    // A count of 1 also results from 8859-5x or 8859-05, so the name is rebuilt from the number
    // and compared as a whole.
    if (n == 1 && name == "8859-" + std::to_string(part)) return test::TextTable::iso8859(part);
    if (n == 2 && f == "long") return test::TextTable::iso8859_long(part);
    if (n == 2 && f == "bare") return test::TextTable::iso8859_bare(part);
  }
  throw DescriptionError(line, "unknown character table " + name + " (6937, 8859-N, 8859-N/long, 8859-N/bare, ucs2, utf8)");
}

// UTF-8 text in the character table named by a text's prefix.
Bytes encode_text(int line, const std::string &text, const std::string &table) {
  // The encoder knows nothing of lines, so its complaint is thrown again with the line number
  // added.
  try {
    return t::dvb_text(text, text_table(line, table));
  } catch (const std::invalid_argument &e) {
    throw DescriptionError(line, std::string("text cannot be encoded: ") + e.what());
  }
}

// One line split into a keyword and its arguments, with conversions that either return a checked
// value or throw with the line number. It needs at least one token: keyword() reads the first one
// and args() subtracts it from the count, which would wrap round for an empty line. Reader skips
// empty lines before building one. Argument indexes start at 0 after the keyword, while messages
// count from 1.
class Line {
 public:
  Line(int number, std::vector<Token> tokens) : number_(number), tokens_(std::move(tokens)) {}

  int line_no() const { return number_; }
  const std::string &keyword() const { return tokens_[0].text; }
  size_t args() const { return tokens_.size() - 1; }
  [[noreturn]] void fail(const std::string &message) const { throw DescriptionError(number_, message); }

  void expect_args(size_t min, size_t max, const char *usage) const {
    if (args() < min || args() > max) fail(std::string("usage: ") + usage);
  }
  const Token &arg(size_t i) const { return tokens_.at(i + 1); }
  const std::string &word(size_t i) const {
    if (arg(i).quoted) fail(keyword() + ": argument " + std::to_string(i + 1) + " must not be quoted");
    return arg(i).text;
  }

  // Base 0 lets the prefix choose the base, so 0x10 is 16 and 010 is 8. The whole word must be
  // used up: 12ab stops after 2 characters and is refused.
  uint64_t number(size_t i, uint64_t max, const char *what) const {
    const std::string &w = word(i);
    uint64_t v = 0;
    size_t used = 0;
    try {
      v = std::stoull(w, &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
    // stoull accepts a minus sign and wraps the value round to a huge one, so signs are refused by
    // hand. The used == 0 test comes first and also covers an empty word, for which stoull throws.
    if (used == 0 || used != w.size() || w[0] == '-' || w[0] == '+') fail(std::string(what) + " is not a number: " + w);
    if (v > max) fail(std::string(what) + " " + w + " is above " + std::to_string(max));
    return v;
  }
  // The highest value, 0x1FFF, is left out because MPEG transport streams reserve it for null
  // packets.
  unsigned pid(size_t i, const char *what) const { return static_cast<unsigned>(number(i, 0x1FFE, what)); }

  double seconds(size_t i, const char *what) const {
    const std::string &w = word(i);
    size_t used = 0;
    double v = 0;
    try {
      v = std::stod(w, &used);
    } catch (const std::exception &) {
      used = 0;
    }
    // Written as !(v > 0) so that nan, which stod accepts, fails as well; the upper limit catches
    // inf.
    if (used == 0 || used != w.size() || !(v > 0) || v > 1e6) fail(std::string(what) + " must be a positive number of seconds: " + w);
    return v;
  }

  // "HH:MM:SS" or a number of seconds.
  unsigned duration(size_t i) const {
    const std::string &w = word(i);
    unsigned h = 0, m = 0, s = 0;
    char end = 0;
    // Exactly 3 fields means the clock form, so 1:30:00 gives 5400. A plain number scans 1 field
    // and is read below, and text after the seconds makes 4, which the number reader then refuses
    // because of the colons.
    if (sscanf(w.c_str(), "%u:%u:%u%c", &h, &m, &s, &end) == 3) {
      if (m > 59 || s > 59 || h > 99) fail("duration out of range: " + w);
      return h * 3600 + m * 60 + s;
    }
    return static_cast<unsigned>(number(i, 99 * 3600 + 59 * 60 + 59, "duration"));
  }

  // "YYYY-MM-DD HH:MM:SS" (two words) from argument i, or "+SECONDS" after base; sets used.
  int64_t time(size_t i, int64_t base, size_t &used) const {
    const std::string &w = word(i);
    if (!w.empty() && w[0] == '+') {
      used = 1;
      // The plus sign is cut off before the conversion; the v < 0 test refuses a minus sign behind
      // it, as in +-5.
      const std::string rest = w.substr(1);
      size_t n = 0;
      long long v = 0;
      try {
        v = std::stoll(rest, &n, 10);
      } catch (const std::exception &) {
        n = 0;
      }
      if (n == 0 || n != rest.size() || v < 0) fail("relative time must be +SECONDS: " + w);
      return base + v;
    }
    // Date and time are separated by a blank and so arrive as two arguments. The used count tells
    // the caller how many were taken, since the relative form needs only one.
    if (args() < i + 2) fail("time must be YYYY-MM-DD HH:MM:SS or +SECONDS");
    const std::string both = w + " " + word(i + 1);
    // Serves as plain storage for the scan: the year is the full year and the month runs from 1 to
    // 12, unlike the usual meaning of these fields.
    struct tm tm = {};
    char end = 0;
    if (sscanf(both.c_str(), "%d-%d-%d %d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
               &tm.tm_sec, &end) != 6 ||
        tm.tm_year < 1900 || tm.tm_year > 2100 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 ||
        tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59 || tm.tm_hour < 0 || tm.tm_min < 0 ||
        tm.tm_sec < 0)
      fail("time must be YYYY-MM-DD HH:MM:SS: " + both);
    const int64_t days = chansweep::clock::days_from_civil(tm.tm_year, static_cast<unsigned>(tm.tm_mon),
                                                           static_cast<unsigned>(tm.tm_mday));
    struct tm check;
    // The range test above lets day 31 through for every month. Converting the day count back
    // exposes dates that do not exist: 31 April returns as 1 May, and the day no longer matches.
    chansweep::clock::utc_tm(days * 86400, &check);
    if (check.tm_mday != tm.tm_mday) fail("no such day: " + both);
    used = 2;
    // Seconds since the start of 1970, without a time zone. 1970-01-02 00:01:00 is day 1 and gives
    // 86400 + 60 = 86460.
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  }

  // A quoted text, encoded in its character table.
  Bytes dvb_text(size_t i) const {
    const Token &tok = arg(i);
    if (!tok.quoted) fail(keyword() + ": argument " + std::to_string(i + 1) + " must be a quoted text");
    return encode_text(number_, tok.text, tok.table);
  }

  // A quoted ATSC text (no table prefix).
  std::string plain_text(size_t i) const {
    const Token &tok = arg(i);
    if (!tok.quoted) fail(keyword() + ": argument " + std::to_string(i + 1) + " must be a quoted text");
    if (!tok.table.empty()) fail(keyword() + ": ATSC texts take no character table prefix");
    return tok.text;
  }

  // Hexadecimal bytes ("" or "-" for none).
  Bytes hex(size_t i) const {
    const std::string &w = word(i);
    Bytes out;
    if (w == "-") return out;
    if (w.size() % 2) fail("hexadecimal bytes need an even number of digits: " + w);
    for (size_t k = 0; k < w.size(); k += 2) {
      // Both digits are checked first because stoi stops quietly at a bad one: 2G would become 2.
      if (!isxdigit(static_cast<unsigned char>(w[k])) || !isxdigit(static_cast<unsigned char>(w[k + 1])))
        fail("not hexadecimal bytes: " + w);
      out.push_back(static_cast<uint8_t>(std::stoi(w.substr(k, 2), nullptr, 16)));
    }
    return out;
  }

  // "TAG [HEX]" from argument i as one descriptor.
  Bytes descriptor(size_t i) const {
    const unsigned tag = static_cast<unsigned>(number(i, 0xFF, "descriptor tag"));
    const Bytes body = args() > i + 1 ? hex(i + 1) : Bytes{};
    // The length field of a descriptor is a single byte.
    if (body.size() > 255) fail("descriptor body longer than 255 bytes");
    return t::descriptor(tag, body);
  }

  std::string language(size_t i) const {
    const std::string &w = word(i);
    if (w.size() != 3) fail("language code must have 3 letters: " + w);
    return w;
  }

 private:
  int number_;
  std::vector<Token> tokens_;
};

// Holds the state of a single parse: the result so far, the open block and the extended event text
// that item lines may still join. run moves the result out at the end, so a Reader serves for one
// text only.
class Reader {
 public:
  Description run(const std::string &text) {
    int number = 0;
    size_t pos = 0;
    // With <= a last line without a line feed is still read, and a text ending in one yields a
    // final empty line that is skipped. At the end pos becomes size + 1, which ends the loop.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      ++number;
      std::vector<Token> tokens = tokenize(text.substr(pos, end - pos), number);
      // Moved on before the test for an empty line, as the continue there would otherwise read the
      // same line for ever.
      pos = end + 1;
      if (tokens.empty()) continue;
      if (tokens[0].quoted) throw DescriptionError(number, "a line starts with a keyword, not a text");
      handle(Line(number, std::move(tokens)));
    }
    finish();
    return std::move(d_);
  }

 private:
  enum class Block { kTop, kService, kEvent, kBouquet };

  // The three keywords that open a block are tried first, so they work from inside another block.
  // Nothing sets the block back to kTop, hence stream-wide settings have to come before the first
  // service or bouquet.
  void handle(const Line &l) {
    const std::string &k = l.keyword();
    if (k == "service") return start_service(l);
    if (k == "bouquet") return start_bouquet(l);
    if (k == "event") return start_event(l);
    switch (block_) {
      case Block::kTop:
        return top(l);
      case Block::kService:
        return service(l);
      case Block::kEvent:
        return event(l);
      case Block::kBouquet:
        return bouquet(l);
    }
  }

  void top(const Line &l) {
    const std::string &k = l.keyword();
    if (k == "system") {
      l.expect_args(1, 1, "system dvb|atsc");
      if (l.word(0) != "dvb" && l.word(0) != "atsc") l.fail("system must be dvb or atsc");
      // The limits for event ids and service types depend on this flag as they are read. It is
      // final by then, because this line is accepted only before the first block.
      d_.atsc = l.word(0) == "atsc";
    } else if (k == "transport_stream_id") {
      l.expect_args(1, 1, "transport_stream_id N");
      d_.transport_stream_id = static_cast<unsigned>(l.number(0, 0xFFFF, "transport_stream_id"));
    } else if (k == "original_network_id") {
      l.expect_args(1, 1, "original_network_id N");
      d_.original_network_id = static_cast<unsigned>(l.number(0, 0xFFFF, "original_network_id"));
    } else if (k == "network_id") {
      l.expect_args(1, 1, "network_id N");
      d_.network_id = static_cast<int>(l.number(0, 0xFFFF, "network_id"));
    } else if (k == "network_name") {
      l.expect_args(1, 1, "network_name TEXT");
      d_.network_name = l.dvb_text(0);
      d_.has_network_name = true;
    } else if (k == "nit_descriptor") {
      l.expect_args(1, 2, "nit_descriptor TAG [HEX]");
      append(d_.nit_descriptors, l.descriptor(0));
    } else if (k == "terrestrial_delivery") {
      l.expect_args(2, 2, "terrestrial_delivery FREQUENCY_HZ BANDWIDTH_MHZ");
      const unsigned bw = static_cast<unsigned>(l.number(1, 8, "bandwidth"));
      if (bw < 5) l.fail("bandwidth must be 5, 6, 7 or 8 MHz");
      // The descriptor takes the bandwidth as a code counted down from 8 MHz: 8 gives 0, 7 gives
      // 1, 6 gives 2 and 5 gives 3.
      append(d_.transport_descriptors,
             t::terrestrial_delivery_descriptor({.frequency_hz = static_cast<uint32_t>(l.number(0, 4294967290u, "frequency")),
                                                 .bandwidth = 8 - bw}));
    } else if (k == "satellite_delivery") {
      l.expect_args(5, 5, "satellite_delivery FREQUENCY_KHZ POSITION(e.g. 19.2E) H|V|L|R SYMBOL_RATE FEC");
      test::SatelliteDelivery s;
      s.frequency_khz = static_cast<uint32_t>(l.number(0, 99999999, "frequency"));
      const std::string &pos = l.word(1);
      unsigned deg = 0, tenth = 0;
      char side = 0, end = 0;
      // The fourth field exists only to catch trailing characters, so 19.2E must scan exactly 3.
      if (sscanf(pos.c_str(), "%u.%u%c%c", &deg, &tenth, &side, &end) != 3 || tenth > 9 || deg > 180 ||
          (side != 'E' && side != 'W'))
        l.fail("orbital position must look like 19.2E or 30.0W: " + pos);
      // Counted in tenths of a degree: 19.2E gives 19 * 10 + 2 = 192 with east set.
      s.orbital_position = deg * 10 + tenth;
      s.east = side == 'E';
      const std::string pols = "HVLR";
      // The position in this string is the code: H 0, V 1, L 2, R 3. The length has to be checked
      // as well, since HV or an empty string would also be found at 0.
      const size_t pol = pols.find(l.word(2));
      if (l.word(2).size() != 1 || pol == std::string::npos) l.fail("polarization must be H, V, L or R");
      s.polarization = static_cast<unsigned>(pol);
      s.symbol_rate = static_cast<uint32_t>(l.number(3, 999999900, "symbol rate"));
      s.fec_inner = static_cast<unsigned>(l.number(4, 15, "FEC"));
      append(d_.transport_descriptors, t::satellite_delivery_descriptor(s));
    } else if (k == "bitrate") {
      l.expect_args(1, 1, "bitrate BITS_PER_SECOND");
      d_.bitrate = l.number(0, 200000000, "bitrate");
      // Zero is let through as a value of its own; only other rates below the minimum are refused.
      if (d_.bitrate != 0 && d_.bitrate < 10000) l.fail("bitrate below 10000 bit/s");
    } else if (k == "duration") {
      l.expect_args(1, 1, "duration SECONDS");
      d_.duration = l.seconds(0, "duration");
      if (d_.duration > 3600) l.fail("duration above 3600 seconds");
    } else if (k == "time") {
      l.expect_args(2, 2, "time YYYY-MM-DD HH:MM:SS");
      size_t used = 0;
      // Also the base for event starts given as +SECONDS. Since this keyword is refused once a
      // block is open, the base cannot change between events.
      d_.start_time = l.time(0, 0, used);
    } else if (k == "tdt") {
      l.expect_args(0, 0, "tdt");
      d_.tdt = true;
    } else if (k == "stt") {
      l.expect_args(0, 0, "stt");
      d_.stt = true;
    } else if (k == "eit_present_following") {
      l.expect_args(1, 1, "eit_present_following yes|no");
      d_.eit_present_following = yes_no(l, 0);
    } else if (k == "filler_pid") {
      l.expect_args(1, 1, "filler_pid PID");
      d_.filler_pid = static_cast<int>(l.pid(0, "filler_pid"));
    } else if (k == "gps_utc_offset") {
      l.expect_args(1, 1, "gps_utc_offset SECONDS");
      d_.gps_utc_offset = static_cast<unsigned>(l.number(0, 255, "gps_utc_offset"));
    } else if (k == "atsc_eit_pid") {
      l.expect_args(1, 1, "atsc_eit_pid PID");
      d_.atsc_eit_pid = l.pid(0, "atsc_eit_pid");
    } else if (k == "atsc_ett_pid") {
      l.expect_args(1, 1, "atsc_ett_pid PID");
      d_.atsc_ett_pid = l.pid(0, "atsc_ett_pid");
    } else if (k == "repeat") {
      l.expect_args(2, 2, "repeat TABLE SECONDS");
      // The table with the default periods doubles as the list of valid names, so a new table
      // becomes repeatable by being added there.
      if (!default_repeat_periods().count(l.word(0))) l.fail("no table " + l.word(0) + " to repeat");
      d_.repeat[l.word(0)] = l.seconds(1, "repetition period");
    } else if (is_block_keyword(k)) {
      l.fail(k + " belongs inside a " + block_of(k) + " block");
    } else {
      l.fail("unknown keyword " + k);
    }
  }

  static bool yes_no(const Line &l, size_t i) {
    if (l.word(i) == "yes") return true;
    if (l.word(i) == "no") return false;
    l.fail(l.keyword() + " must be yes or no");
  }

  static bool is_block_keyword(const std::string &k) { return !block_of(k).empty(); }
  // Used for choosing error messages, not for dispatch. Some keywords work in more than one block
  // and are listed under one here: name is reported as belonging to a service although a bouquet
  // takes it too. An empty result means that no block lists the keyword.
  static std::string block_of(const std::string &k) {
    static const std::set<std::string> service_keys = {
        "type", "name", "provider", "pmt_pid", "pcr_pid", "stream", "es_descriptor", "ac3", "teletext", "ca",
        "program_descriptor", "lcn", "running", "scrambled", "sdt_descriptor", "channel", "short_name",
        "long_name", "source_id", "hidden"};
    static const std::set<std::string> event_keys = {"start", "duration", "version", "short", "extended", "item",
                                                     "time_shifted", "descriptor", "title", "description"};
    static const std::set<std::string> bouquet_keys = {"services", "bouquet_descriptor"};
    if (service_keys.count(k)) return "service";
    if (event_keys.count(k)) return "event";
    if (bouquet_keys.count(k)) return "bouquet";
    return "";
  }

  void start_service(const Line &l) {
    l.expect_args(1, 1, "service SERVICE_ID");
    Service s;
    s.line = l.line_no();
    s.id = static_cast<unsigned>(l.number(0, 0xFFFF, "service id"));
    if (s.id == 0) l.fail("service id 0 is the network PID's entry of the PAT");
    // The new service is not in the list yet, so a match is an earlier one, and its line can be
    // quoted in the message.
    for (const Service &o : d_.services)
      if (o.id == s.id) l.fail("service " + std::to_string(s.id) + " already described on line " + std::to_string(o.line));
    d_.services.push_back(std::move(s));
    block_ = Block::kService;
  }

  void start_bouquet(const Line &l) {
    l.expect_args(1, 1, "bouquet BOUQUET_ID");
    Bouquet b;
    b.line = l.line_no();
    b.id = static_cast<unsigned>(l.number(0, 0xFFFF, "bouquet id"));
    for (const Bouquet &o : d_.bouquets)
      if (o.id == b.id) l.fail("bouquet " + std::to_string(b.id) + " already described on line " + std::to_string(o.line));
    d_.bouquets.push_back(std::move(b));
    block_ = Block::kBouquet;
  }

  void start_event(const Line &l) {
    // After a bouquet line the last service is no longer the open block; without this test the
    // event would silently be added to it. An event may follow another event, which ends that one.
    if (block_ != Block::kService && block_ != Block::kEvent) l.fail("event belongs inside a service block");
    l.expect_args(1, 1, "event EVENT_ID");
    Event e;
    e.line = l.line_no();
    // ATSC event ids have 14 bits, DVB ids 16.
    e.id = static_cast<unsigned>(l.number(0, d_.atsc ? 0x3FFF : 0xFFFF, "event id"));
    d_.services.back().events.push_back(std::move(e));
    block_ = Block::kEvent;
    // Keeps an item line in the new event from joining the extended text of the event before.
    extended_.active = false;
  }

  void service(const Line &l) {
    // There is a last service here, because kService is set only after one has been appended.
    Service &s = d_.services.back();
    const std::string &k = l.keyword();
    if (k == "type") {
      l.expect_args(1, 1, "type SERVICE_TYPE");
      s.type = static_cast<unsigned>(l.number(0, d_.atsc ? 0x3F : 0xFF, "service type"));
      s.has_type = true;
    } else if (k == "name") {
      l.expect_args(1, 1, "name TEXT");
      s.name = l.dvb_text(0);
      s.has_name = true;
    } else if (k == "provider") {
      l.expect_args(1, 1, "provider TEXT");
      s.provider = l.dvb_text(0);
      // A provider without a name line sets the same flag as a name does.
      s.has_name = true;
    } else if (k == "pmt_pid") {
      l.expect_args(1, 1, "pmt_pid PID");
      s.pmt_pid = l.pid(0, "pmt_pid");
      s.has_pmt_pid = true;
    } else if (k == "pcr_pid") {
      l.expect_args(1, 1, "pcr_pid PID");
      s.pcr_pid = static_cast<int>(l.pid(0, "pcr_pid"));
    } else if (k == "stream") {
      l.expect_args(2, 2, "stream STREAM_TYPE PID");
      s.streams.push_back({static_cast<unsigned>(l.number(0, 0xFF, "stream type")), l.pid(1, "stream PID"), {}});
    } else if (k == "es_descriptor" || k == "ac3" || k == "teletext") {
      // These lines add to the most recent stream, so their place among the stream lines decides
      // which one they describe.
      if (s.streams.empty()) l.fail(k + " follows the stream it describes");
      Bytes &out = s.streams.back().descriptors;
      if (k == "es_descriptor") {
        l.expect_args(1, 2, "es_descriptor TAG [HEX]");
        append(out, l.descriptor(0));
      } else if (k == "ac3") {
        l.expect_args(0, 0, "ac3");
        append(out, t::ac3_descriptor());
      } else {
        l.expect_args(4, 4, "teletext LANGUAGE TYPE MAGAZINE PAGE");
        append(out, t::teletext_descriptor({{l.language(0), static_cast<unsigned>(l.number(1, 31, "teletext type")),
                                            static_cast<unsigned>(l.number(2, 8, "magazine")),
                                            static_cast<unsigned>(l.number(3, 0xFF, "page"))}}));
      }
    } else if (k == "ca") {
      l.expect_args(2, 2, "ca CA_SYSTEM_ID PID");
      // Shares its list with program_descriptor lines, so the descriptors keep the order in which
      // the lines were written.
      append(s.program_descriptors, t::ca_descriptor(static_cast<unsigned>(l.number(0, 0xFFFF, "CA system id")), l.pid(1, "CA PID")));
    } else if (k == "program_descriptor") {
      l.expect_args(1, 2, "program_descriptor TAG [HEX]");
      append(s.program_descriptors, l.descriptor(0));
    } else if (k == "lcn") {
      l.expect_args(1, 2, "lcn NUMBER [hidden]");
      s.lcn = static_cast<int>(l.number(0, 1023, "logical channel number"));
      if (l.args() == 2 && l.word(1) != "hidden") l.fail("lcn takes only the word hidden after the number");
      // The number is visible unless the second argument is present, which the line above has
      // limited to the word hidden.
      s.lcn_visible = l.args() == 1;
    } else if (k == "running") {
      l.expect_args(1, 1, "running STATUS");
      s.running = static_cast<unsigned>(l.number(0, 7, "running status"));
    } else if (k == "scrambled") {
      l.expect_args(0, 0, "scrambled");
      s.scrambled = true;
    } else if (k == "sdt_descriptor") {
      l.expect_args(1, 2, "sdt_descriptor TAG [HEX]");
      append(s.sdt_descriptors, l.descriptor(0));
    } else if (k == "channel") {
      l.expect_args(1, 1, "channel MAJOR.MINOR");
      unsigned major = 0, minor = 0;
      char end = 0;
      // Requiring 2 fields refuses a lone 5 (1 field) as well as 5.1x (3 fields).
      if (sscanf(l.word(0).c_str(), "%u.%u%c", &major, &minor, &end) != 2 || major > 1023 || minor > 1023)
        l.fail("channel must be MAJOR.MINOR, each 0-1023: " + l.word(0));
      s.major = major;
      s.minor = minor;
      s.has_channel = true;
    } else if (k == "short_name") {
      l.expect_args(1, 1, "short_name TEXT");
      s.short_name = l.plain_text(0);
      try {
        // The limit of 14 bytes is 7 UTF-16 units of 2 bytes, so it is measured on the encoded
        // name and not on its UTF-8 length.
        if (t::utf16be(s.short_name).size() > 14) l.fail("short_name longer than 7 characters");
      } catch (const std::invalid_argument &e) {
        l.fail(std::string("short_name cannot be encoded: ") + e.what());
      }
    } else if (k == "long_name") {
      l.expect_args(1, 3, "long_name [LANGUAGE] [huffman] TEXT");
      s.long_name = mss(l);
    } else if (k == "source_id") {
      l.expect_args(1, 1, "source_id N");
      s.source_id = static_cast<unsigned>(l.number(0, 0xFFFF, "source_id"));
    } else if (k == "hidden") {
      l.expect_args(0, 0, "hidden");
      s.hidden = true;
    } else {
      wrong_block(l, "service");
    }
  }

  // "[LANGUAGE] [huffman] TEXT": one string of one segment.
  // compression_type for huffman: 1 the title code (A/65 Table C.5), 2 the description code (C.7).
  Bytes mss(const Line &l, int compression_type = 1) const {
    std::string language = "eng";
    bool huffman = false;
    size_t i = 0;
    // The first argument is a language only if something follows it and it is neither quoted nor
    // the word huffman; otherwise eng stays. For spa huffman "Hola", i goes to 1 here and to 2
    // below, where the text stands.
    if (l.args() > 1 && !l.arg(0).quoted && l.word(0) != "huffman") language = l.language(i++);
    // Looks only at arguments before the last one, which has to be the text.
    if (i + 1 < l.args() && !l.arg(i).quoted) {
      if (l.word(i) != "huffman") l.fail(l.keyword() + ": expected huffman or a quoted text, not " + l.word(i));
      huffman = true;
      ++i;
    }
    // Just one argument may be left at this point. Two quoted texts leave i at 0 with 2 arguments
    // and end up here.
    if (i + 1 != l.args()) l.fail("usage: " + l.keyword() + " [LANGUAGE] [huffman] TEXT");
    const std::string text = l.plain_text(i);
    try {
      std::vector<test::MssSegment> segments;
      if (huffman) {
        segments.push_back(t::mss_huffman(text, compression_type));
      } else {
        segments = t::mss_uncompressed(text);
      }
      return t::multiple_string_structure({{language, segments}});
    } catch (const std::exception &e) {
      l.fail(std::string("text cannot be encoded: ") + e.what());
    }
  }

  void event(const Line &l) {
    // Both last entries exist, because kEvent is set only after an event has been appended to the
    // last service.
    Event &e = d_.services.back().events.back();
    const std::string &k = l.keyword();
    // Items attach to the extended line right before them.
    if (k != "item") extended_.active = false;
    // Descriptor builders that throw length_error know no line number; the handler at the end adds
    // it.
    try {
      if (k == "start") {
        l.expect_args(1, 2, "start YYYY-MM-DD HH:MM:SS | start +SECONDS");
        size_t used = 0;
        e.start = l.time(0, d_.start_time, used);
        // The count check allows two arguments for either form, so +60 with a stray word gets past
        // it; time() reports 1 used and the mismatch is caught here.
        if (used != l.args()) l.fail("usage: start YYYY-MM-DD HH:MM:SS | start +SECONDS");
        e.has_start = true;
      } else if (k == "duration") {
        l.expect_args(1, 1, "duration HH:MM:SS | duration SECONDS");
        e.duration = l.duration(0);
      } else if (k == "version") {
        l.expect_args(1, 1, "version N");
        e.version = static_cast<unsigned>(l.number(0, 31, "version"));
      } else if (k == "running") {
        l.expect_args(1, 1, "running STATUS");
        e.running = static_cast<unsigned>(l.number(0, 7, "running status"));
      } else if (k == "short") {
        l.expect_args(2, 3, "short LANGUAGE NAME [TEXT]");
        append(e.descriptors, t::short_event_descriptor(l.language(0), l.dvb_text(1), l.args() == 3 ? l.dvb_text(2) : Bytes{}));
      } else if (k == "extended") {
        l.expect_args(2, 2, "extended LANGUAGE TEXT");
        if (!l.arg(1).quoted) l.fail("extended: the text must be quoted");
        // Remembers where this text's descriptors begin, and keeps the text as a token, unencoded,
        // because it may have to be cut and encoded again when items arrive.
        extended_ = {true, l.language(0), l.arg(1), {}, e.descriptors.size()};
        rebuild_extended(e, l);
      } else if (k == "item") {
        l.expect_args(2, 2, "item DESCRIPTION TEXT");
        if (!extended_.active) l.fail("item follows the extended line it belongs to");
        extended_.items.push_back({l.dvb_text(0), l.dvb_text(1)});
        // Each item takes room from the first descriptor and so moves every cut in the text, which
        // is why all descriptors of this text are built afresh.
        rebuild_extended(e, l);
      } else if (k == "time_shifted") {
        l.expect_args(2, 2, "time_shifted SERVICE_ID EVENT_ID");
        append(e.descriptors, t::time_shifted_event_descriptor(static_cast<unsigned>(l.number(0, 0xFFFF, "service id")),
                                                              static_cast<unsigned>(l.number(1, 0xFFFF, "event id"))));
      } else if (k == "descriptor") {
        l.expect_args(1, 2, "descriptor TAG [HEX]");
        append(e.descriptors, l.descriptor(0));
      } else if (k == "title") {
        l.expect_args(1, 3, "title [LANGUAGE] [huffman] TEXT");
        e.title = mss(l);
      } else if (k == "description") {
        l.expect_args(1, 3, "description [LANGUAGE] [huffman] TEXT");
        e.description = mss(l, 2);
      } else {
        wrong_block(l, "event");
      }
    } catch (const std::length_error &err) {
      l.fail(std::string("too long: ") + err.what());
    }
  }

  // The extended text and its items become numbered extended event descriptors: items in the
  // first, the text cut at character boundaries so each descriptor stays within 255 bytes.
  struct Extended {
    // True only from an extended line through the item lines directly after it. Rebuilding drops
    // everything from position at onwards, so an item accepted after, say, a short line would
    // erase the descriptor which that line had added.
    bool active = false;
    std::string language;
    Token text;
    std::vector<test::ExtendedEventItem> items;
    size_t at = 0;  // where its descriptors start in the event's descriptors (they are the last)
  };

  // Works out the complete set of descriptors from extended_ and puts it in place of the previous
  // set. The text is taken character by character, and a piece is closed as soon as the next
  // character would push its encoded size over the limit.
  void rebuild_extended(Event &e, const Line &l) {
    size_t items_size = 0;
    // Each item costs its two strings plus one length byte for either of them.
    for (const auto &item : extended_.items) items_size += 2 + item.description.size() + item.item.size();
    constexpr size_t kBody = 255;
    constexpr size_t kFixed = 1 + 3 + 1 + 1;  // numbers, language, length_of_items, text_length
    if (items_size + kFixed > kBody) l.fail("the items of one extended event descriptor exceed 255 bytes");
    // Cut the text into pieces that each fit with the fixed fields (the first also with the items).
    std::vector<Bytes> pieces;
    const std::string &utf8 = extended_.text.text;
    std::string piece;
    // Only the first descriptor carries items. With one item of 8 and 10 bytes, items_size is 20
    // and the first piece may have 255 - 6 - 20 = 229 bytes; later pieces may have 249.
    size_t limit = kBody - kFixed - items_size;
    // Sizes are taken from the whole encoded piece, as UTF-8 lengths differ from those in the
    // target table and each piece may start with its own table selector.
    auto encoded = [&](const std::string &text) { return encode_text(l.line_no(), text, extended_.text.table); };
    size_t i = 0;
    while (i < utf8.size()) {
      // Extends over the continuation bytes, whose top two bits are 10, so that a cut never splits
      // a UTF-8 character.
      size_t len = 1;
      while (i + len < utf8.size() && (static_cast<uint8_t>(utf8[i + len]) & 0xC0) == 0x80) ++len;
      const std::string next = piece + utf8.substr(i, len);
      if (encoded(next).size() > limit) {
        // With nothing in the piece yet, closing it would not bring i forward, and a character too
        // large for any descriptor would repeat this step without end. Items that nearly fill the
        // first descriptor can lead here too.
        if (piece.empty()) l.fail("a character of the extended text does not fit in a descriptor");
        pieces.push_back(encoded(piece));
        piece.clear();
        limit = kBody - kFixed;
        // i has not moved, so the same character is tried again as the first of the new piece.
        continue;
      }
      piece = next;
      i += len;
    }
    // Added even when empty, so there is at least one piece: an empty text still yields a
    // descriptor to carry the items, and size() - 1 below cannot wrap round.
    pieces.push_back(encoded(piece));
    // Descriptor number and last number are 4-bit fields, 0 to 15.
    if (pieces.size() > 16) l.fail("extended text needs more than 16 descriptors");
    Bytes descriptors;
    const unsigned last = static_cast<unsigned>(pieces.size() - 1);
    for (unsigned n = 0; n <= last; ++n)
      append(descriptors, t::extended_event_descriptor(n, last, extended_.language,
                                                       n == 0 ? extended_.items : std::vector<test::ExtendedEventItem>{},
                                                       pieces[n]));
    // Keeps what the event had before the extended line and drops the descriptors of the previous
    // build, which are the last ones.
    Bytes rebuilt(e.descriptors.begin(), e.descriptors.begin() + static_cast<long>(extended_.at));
    append(rebuilt, descriptors);
    e.descriptors = std::move(rebuilt);
  }

  void bouquet(const Line &l) {
    Bouquet &b = d_.bouquets.back();
    const std::string &k = l.keyword();
    if (k == "name") {
      l.expect_args(1, 1, "name TEXT");
      b.name = l.dvb_text(0);
      b.has_name = true;
    } else if (k == "services") {
      if (l.args() == 0) l.fail("usage: services SERVICE_ID...");
      // Several services lines add up. The ids are not looked up yet, because a listed service may
      // be described further down.
      for (size_t i = 0; i < l.args(); ++i) b.services.push_back(static_cast<unsigned>(l.number(i, 0xFFFF, "service id")));
    } else if (k == "bouquet_descriptor") {
      l.expect_args(1, 2, "bouquet_descriptor TAG [HEX]");
      append(b.descriptors, l.descriptor(0));
    } else {
      wrong_block(l, "bouquet");
    }
  }

  // Picks the most helpful message: first the block that owns the keyword, then the stream-wide
  // settings, and last an unknown keyword. Since blocks are asked first, duration inside a service
  // is reported as an event keyword although it is also a stream-wide one.
  [[noreturn]] void wrong_block(const Line &l, const char *here) const {
    const std::string k = l.keyword();
    const std::string owner = block_of(k);
    if (!owner.empty()) l.fail(k + " belongs inside a " + owner + " block, not a " + here + " block");
    static const std::set<std::string> top_keys = {
        "system", "transport_stream_id", "original_network_id", "network_id", "network_name", "nit_descriptor",
        "terrestrial_delivery", "satellite_delivery", "bitrate", "duration", "time", "tdt", "stt",
        "eit_present_following", "filler_pid", "gps_utc_offset", "atsc_eit_pid", "atsc_ett_pid", "repeat"};
    if (top_keys.count(k)) l.fail(k + " belongs before the first service or bouquet");
    l.fail("unknown keyword " + k);
  }

  // Runs after the last line, when all services are known and no event can gain a start any more.
  // The errors quote the line that opened the bouquet, event or service concerned.
  void finish() {
    std::set<unsigned> ids;
    for (const Service &s : d_.services) ids.insert(s.id);
    for (const Bouquet &b : d_.bouquets)
      for (unsigned id : b.services)
        if (!ids.count(id)) throw DescriptionError(b.line, "bouquet " + std::to_string(b.id) + " lists service " + std::to_string(id) + ", which is not described");
    for (const Service &s : d_.services) {
      for (const Event &e : s.events) {
        // A separate flag is needed because 0 is a valid time and cannot stand for a missing
        // start.
        if (!e.has_start) throw DescriptionError(e.line, "event " + std::to_string(e.id) + " has no start");
        // The parser accepts years before 1970, which give negative times, and sets no upper limit
        // on +SECONDS, so the resulting value is checked here.
        if (e.start < 0 || e.start > 4102444800) throw DescriptionError(e.line, "event start out of range");
      }
      // Not tested when the service line is read, as its channel line can only come after it.
      if (d_.atsc && !s.has_channel) throw DescriptionError(s.line, "an ATSC service needs a channel MAJOR.MINOR line");
    }
  }

  Description d_;
  Block block_ = Block::kTop;
  Extended extended_;
};

}  // namespace

// Periods in seconds by table name. The map is built on the first call and lives until the program
// ends, so the returned reference stays valid.
const std::map<std::string, double> &default_repeat_periods() {
  static const std::map<std::string, double> periods = {
      {"pat", 0.1}, {"pmt", 0.1}, {"sdt", 1.0},  {"nit", 5.0}, {"bat", 5.0},  {"eit_pf", 1.0},
      {"eit", 5.0}, {"tdt", 5.0}, {"mgt", 0.15}, {"tvct", 0.4}, {"stt", 1.0}, {"atsc_eit", 0.5}, {"atsc_ett", 0.5}};
  return periods;
}

// A fresh Reader for each call, so no block or setting carries over from one text to the next.
Description parse_description(const std::string &text) { return Reader().run(text); }

}  // namespace chansweep::tsgen
