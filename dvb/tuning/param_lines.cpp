// The legacy one-line format of regional transponder files: "T", "T2" (with an optional PLP id),
// "C", "A" (ATSC and J.83B) and "S"/"S2" lines, one transponder each; other lines are refused.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dvb/tuning/transponder_files.hpp"
#include "dvb/tuning/url.hpp"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace chansweep {

namespace {

// The fields after a line's prefix, separated by blanks: decimal numbers and words.
class Fields {
 public:
  // The view is not copied, so the text has to outlive the object. Each successful read drops what
  // it consumed from the front, which makes the order of the calls the order of the fields in the
  // line.
  explicit Fields(std::string_view text) : rest_(text) {}

  // Unlike "%u", a negative number or one beyond 32 bits is refused instead of wrapped into
  // another frequency.
  bool number(uint32_t &out) {
    // Digits are read up to the first other character, and no blank has to follow: "12x" yields 12
    // and leaves "x" for the next field. One leading plus sign is accepted, as in "+5".
    skip_blanks();
    if (!rest_.empty() && rest_.front() == '+') {
      rest_.remove_prefix(1);
    } else if (!rest_.empty() && rest_.front() == '-') {
      return false;
    }
    uint64_t value = 0;
    size_t digits = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(rest_[digits] - '0');
      // Checked after each digit, so the 64-bit accumulator cannot overflow itself: 4294967296
      // stands at 429496729 after nine digits, and the tenth takes it past the limit.
      if (value > UINT32_MAX) return false;
      digits++;
    }
    if (digits == 0) return false;
    rest_.remove_prefix(digits);
    // out is written only on success; a refused number leaves the caller's value as it was.
    out = static_cast<uint32_t>(value);
    return true;
  }

  // Copies the next run of non-blank characters, because the name lookups take a terminated string
  // and the view has no terminator. False means that the line ended before this field.
  bool word(std::string &out) {
    skip_blanks();
    size_t length = 0;
    while (length < rest_.size() && !is_blank(rest_[length])) length++;
    if (length == 0) return false;
    out.assign(rest_.data(), length);
    rest_.remove_prefix(length);
    return true;
  }

  // Skips blanks first, so trailing spaces do not count as another field. The optional ids at the
  // end of T2 and S2 lines depend on this.
  bool at_end() {
    skip_blanks();
    return rest_.empty();
  }

  // Space and the control characters from tab to carriage return, so the carriage return of a CRLF
  // line is no part of its last word.
  static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

 private:
  void skip_blanks() {
    while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
  }

  std::string_view rest_;
};

// Frequency, bandwidth, code rates HP and LP, modulation, transmission mode, guard interval,
// hierarchy; on DVB-T2 lines optionally the PLP id.
bool parse_terrestrial(std::string_view text, dvb_tune_params &params) {
  // Serves both T and T2 lines; parse_line has already put the delivery system in params, and that
  // alone decides whether a PLP id is looked for.
  Fields fields(text);
  uint32_t frequency = 0;
  std::string bandwidth, hp, lp, modulation, mode, guard, hierarchy;
  // The || chain reads from left to right and stops at the first missing field, so these calls
  // must stay in file order. Nothing is stored in params until all eight are there.
  if (!fields.number(frequency) || !fields.word(bandwidth) || !fields.word(hp) || !fields.word(lp) ||
      !fields.word(modulation) || !fields.word(mode) || !fields.word(guard) || !fields.word(hierarchy)) {
    return false;
  }
  uint32_t plp = 0;
  const bool has_plp = params.delivery_system == DVB_SYS_DVBT2 && !fields.at_end();
  // The record keeps the id in eight bits: 255 is taken, while 256 refuses the line instead of
  // being cut to 0. Without an id plp stays 0, and 0 is what the record gets.
  if (has_plp && (!fields.number(plp) || plp > 255)) return false;
  params.frequency = frequency;
  params.bandwidth = str2enum(bandwidth.c_str(), param_line_bandwidths, DVB_BW_AUTO);
  params.code_rate_hp = str2fec(hp.c_str());
  params.code_rate_lp = str2fec(lp.c_str());
  params.modulation = str2qam(modulation.c_str());
  params.transmission_mode = str2enum(mode.c_str(), param_line_transmission_modes, DVB_TRANSMISSION_MODE_AUTO);
  params.guard_interval = str2enum(guard.c_str(), param_line_guard_intervals, DVB_GUARD_INTERVAL_AUTO);
  params.hierarchy_information = str2enum(hierarchy.c_str(), param_line_hierarchies, DVB_HIERARCHY_AUTO);
  // A hierarchy given as NONE is stored as AUTO, so no record leaves here with DVB_HIERARCHY_NONE.
  if (params.hierarchy_information == DVB_HIERARCHY_NONE) params.hierarchy_information = DVB_HIERARCHY_AUTO;
  params.inversion = DVB_INVERSION_AUTO;
  params.plp_id = static_cast<uint8_t>(plp);
  if (has_plp) {
    log_print("Parsed DVB-T param line: %u %d %d %d %d %d %d %d %u", params.frequency, params.bandwidth,
              params.code_rate_hp, params.code_rate_lp, params.modulation, params.transmission_mode,
              params.guard_interval, params.hierarchy_information, plp);
  } else {
    log_print("Parsed DVB-T param line: %u %d %d %d %d %d %d %d", params.frequency, params.bandwidth,
              params.code_rate_hp, params.code_rate_lp, params.modulation, params.transmission_mode,
              params.guard_interval, params.hierarchy_information);
  }
  return true;
}

// Frequency, symbol rate, code rate, modulation. The inversion stays automatic: the scan mode
// applies the box's inversion markers.
bool parse_cable(std::string_view text, dvb_tune_params &params) {
  Fields fields(text);
  uint32_t frequency = 0;
  uint32_t symbol_rate = 0;
  std::string code_rate, modulation;
  // All four fields are required. The two numbers go into the record unscaled, in the units the
  // file uses.
  if (!fields.number(frequency) || !fields.number(symbol_rate) || !fields.word(code_rate) || !fields.word(modulation)) {
    return false;
  }
  params.frequency = frequency;
  params.symbol_rate = symbol_rate;
  params.code_rate = str2fec(code_rate.c_str());
  params.modulation = str2qam(modulation.c_str());
  // Cable lines have no bandwidth field, so the record gets a fixed 8 MHz.
  params.bandwidth = DVB_BW_8;
  params.inversion = DVB_INVERSION_AUTO;
  log_print("Parsed DVB-C param line: %u %u %d %d", params.frequency, params.symbol_rate, params.code_rate,
            params.modulation);
  return true;
}

// Frequency and modulation: 8VSB or 16VSB is ATSC, tuned as the terrestrial preset tunes it (a
// 6 MHz terrestrial request); QAM64, QAM256 or AUTO is J.83B cable, at the symbol rate of annex B.
bool parse_atsc(std::string_view text, dvb_tune_params &params) {
  Fields fields(text);
  uint32_t frequency = 0;
  std::string modulation;
  if (!fields.number(frequency) || !fields.word(modulation)) return false;
  // The modulation is looked up before anything else is decided, since it alone tells a
  // terrestrial line from a cable one.
  const int value = str2qam(modulation.c_str());
  params.frequency = frequency;
  params.modulation = value;
  params.inversion = DVB_INVERSION_AUTO;
  params.bandwidth = DVB_BW_6;
  // Either branch replaces the DVB_SYS_ATSC that parse_line stored from the prefix table, so an
  // accepted A line ends up as DVBT or as annex B cable.
  if (value == DVB_VSB_8 || value == DVB_VSB_16) {
    params.delivery_system = DVB_SYS_DVBT;
    params.code_rate_hp = params.code_rate_lp = DVB_FEC_AUTO;
    params.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
    params.guard_interval = DVB_GUARD_INTERVAL_AUTO;
    params.hierarchy_information = DVB_HIERARCHY_AUTO;
  } else if (value == DVB_QAM_64 || value == DVB_QAM_256 || value == DVB_QAM_AUTO) {
    params.delivery_system = DVB_SYS_DVBC_ANNEX_B;
    params.code_rate = DVB_FEC_AUTO;
    // QAM64 gives 5056941 and QAM256 gives 5360537; for AUTO the function has no rate and the
    // record carries 0.
    params.symbol_rate = j83b_symbol_rate(value);
  } else {
    // params is partly filled by now, which does no harm: read_param_line_text drops the record of
    // a refused line.
    return false;
  }
  log_print("Parsed ATSC param line: %u %d", params.frequency, params.modulation);
  return true;
}

// The record's polarisation bit of "H", "V", "L" or "R".
bool satellite_polarization(const std::string &text, uint32_t &out) {
  // Linear and circular share one bit: H and L give 0, V and R give 1. The match is exact, so "h"
  // refuses the line, and out is then left alone.
  if (text == "H" || text == "L") {
    out = 0;
  } else if (text == "V" || text == "R") {
    out = 1;
  } else {
    return false;
  }
  return true;
}

// "S": frequency (kHz), polarisation, symbol rate, code rate. "S2": then roll-off, modulation and
// optionally the input stream id.
bool parse_satellite(std::string_view text, dvb_tune_params &params) {
  Fields fields(text);
  uint32_t frequency = 0;
  uint32_t symbol_rate = 0;
  std::string polarization, code_rate;
  // The polarisation is decoded last in the chain, after all four fields have been read, so a
  // short line never reaches it.
  if (!fields.number(frequency) || !fields.word(polarization) || !fields.number(symbol_rate) || !fields.word(code_rate) ||
      !satellite_polarization(polarization, params.polarization)) {
    return false;
  }
  params.frequency = frequency;
  params.symbol_rate = symbol_rate;
  params.code_rate = str2fec(code_rate.c_str());
  params.inversion = DVB_INVERSION_AUTO;
  params.rolloff = DVB_ROLLOFF_AUTO;
  // An S line names neither roll-off nor modulation, so these defaults are its final values; an S2
  // line overwrites both further down.
  params.modulation = DVB_QPSK;
  // S lines finish here, and anything after the code rate is not looked at.
  if (params.delivery_system == DVB_SYS_DVBS) {
    log_print("Parsed DVB-S param line: %u %u %u %d", params.frequency, params.polarization, params.symbol_rate,
              params.code_rate);
    return true;
  }
  std::string rolloff, modulation;
  if (!fields.word(rolloff) || !fields.word(modulation)) return false;
  // The list is passed as a bare pointer without a length, so the null entry has to stay last.
  static const dvb_param_list_entry rolloffs[] = {{"35", DVB_ROLLOFF_35}, {"25", DVB_ROLLOFF_25},
                                                  {"20", DVB_ROLLOFF_20}, {"AUTO", DVB_ROLLOFF_AUTO},
                                                  {nullptr, 0}};
  params.rolloff = str2enum(rolloff.c_str(), rolloffs, DVB_ROLLOFF_AUTO);
  params.modulation = str2qam(modulation.c_str());
  uint32_t stream = 0;
  // A missing id leaves stream at 0. One that is present must be a number up to 255, the most the
  // record's eight-bit plp_id holds.
  if (!fields.at_end() && (!fields.number(stream) || stream > 255)) return false;
  params.plp_id = static_cast<uint8_t>(stream);
  log_print("Parsed DVB-S2 param line: %u %u %u %d %d %d %u", params.frequency, params.polarization,
            params.symbol_rate, params.code_rate, params.rolloff, params.modulation, stream);
  return true;
}

// Ties the start of a line to its delivery system, the use it belongs to and the function that
// reads the remaining fields.
struct Prefix {
  const char *text;
  int delivery_system;
  bool satellite;
  bool (*parse)(std::string_view, dvb_tune_params &);
  const char *kind;  // as the parse-failure message names it
};

// The blank is part of each prefix and keeps the types apart: "T2 " does not begin with "T ", so
// the order of the entries does not matter.
const Prefix kPrefixes[] = {
    {"T ", DVB_SYS_DVBT, false, parse_terrestrial, "DVB-T"},   {"T2 ", DVB_SYS_DVBT2, false, parse_terrestrial, "DVB-T"},
    {"C ", DVB_SYS_DVBC_ANNEX_A, false, parse_cable, "DVB-C"}, {"A ", DVB_SYS_ATSC, false, parse_atsc, "ATSC"},
    {"S ", DVB_SYS_DVBS, true, parse_satellite, "DVB-S"},      {"S2 ", DVB_SYS_DVBS2, true, parse_satellite, "DVB-S2"},
};

// One line into params; true when it names a transponder of the use.
bool parse_line(std::string_view line, TransponderUse use, dvb_tune_params &params) {
  for (const Prefix &prefix : kPrefixes) {
    const size_t length = strlen(prefix.text);
    // substr cuts at the end of the line, so a line shorter than the prefix simply compares
    // unequal. The prefix must be the very first thing on the line, as nothing is trimmed before
    // this.
    if (line.substr(0, length) != prefix.text) continue;
    // Tested before the fields are parsed, so a line of the other use is refused whatever its
    // fields hold.
    if (prefix.satellite != (use == TransponderUse::kSatellite)) {
      log_print("Skipping a %s param line: it is not for the %s form.", prefix.kind,
                use == TransponderUse::kSatellite ? "satellite-list" : "parameter-line file");
      return false;
    }
    // Must be set before the parse call: the terrestrial and satellite readers serve two systems
    // each and tell them apart by this field.
    params.delivery_system = prefix.delivery_system;
    const std::string_view fields = line.substr(length);
    if (prefix.parse(fields, params)) return true;
    // The view is not terminated, so its length is passed along with its data.
    log_print("Unable to parse %s param line: %.*s", prefix.kind, static_cast<int>(fields.size()), fields.data());
    log_print("Skipping the uncorrect param line.");
    return false;
  }
  log_print("ERROR: DVB param line should begin with Delivery System type: T, T2, C, A, S or S2.");
  log_print("Skipping the uncorrect param line.");
  return false;
}

// Blank lines and comments, also indented ones, name nothing.
bool names_nothing(std::string_view line) {
  // The scan stops at the first non-blank character; reaching the end means the line is blank, and
  // that test comes first so that line[at] is not read past the end.
  size_t at = 0;
  while (at < line.size() && Fields::is_blank(line[at])) at++;
  return at == line.size() || line[at] == '#';
}

}  // namespace

// Each line that names something adds to exactly one counter: read when parse_line accepts it,
// refused when it does not or when the line is too long.
TransponderCounts read_param_line_text(std::string_view text, TransponderUse use, const TransponderSink &found) {
  TransponderCounts counts;
  for_each_text_line(
      text, kTransponderLineLimit,
      [&](int, std::string_view line) {
        if (names_nothing(line)) return;
        // A fresh zeroed record for each line keeps the values of a refused or earlier line out of
        // the next one.
        dvb_tune_params params = {};
        if (parse_line(line, use, params)) {
          counts.read++;
          found(params);
        } else {
          counts.refused++;
        }
      },
      [&](int number) {
        // An overlong line comes here as a number only, without its text, and is counted as
        // refused even if it was a comment.
        log_print("Param line %d is longer than %zu bytes; skipped.", number, kTransponderLineLimit);
        counts.refused++;
      });
  return counts;
}

}  // namespace chansweep
