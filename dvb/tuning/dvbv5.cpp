// The dvbv5 format of channel and initial-scan files: the names of the record's values, and the
// reader of transponder sections ("[NAME]" then "KEY = VALUE" lines; Linux DVB API numbering).
#include "dvb/tuning/dvbv5.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "dvb/tuning/transponder_files.hpp"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace {

// Translates between record values and their dvbv5 names through constant tables, and turns
// sections of text into tuning records. The lookups are linear searches over those tables, reached
// by key number, and the section reader uses the same lookups to parse values. read_dvbv5_text
// collects one section at a time; when the next header or the end of the text closes it, a
// SectionReader checks the collected keys and fills a dvb_tune_params. A record that passes goes
// to the caller's sink, while a refused section is logged and counted, and reading goes on with
// the next one.
struct Name {
  int value;
  const char *name;
};

// Each key's names, the one written first for a value.
const Name kDeliverySystems[] = {{DVB_SYS_DVBT, "DVBT"},           {DVB_SYS_DVBT2, "DVBT2"},
                                 {DVB_SYS_DVBC_ANNEX_A, "DVBC/ANNEX_A"}, {DVB_SYS_DVBC_ANNEX_B, "DVBC/ANNEX_B"},
                                 {DVB_SYS_DVBC_ANNEX_C, "DVBC/ANNEX_C"}, {DVB_SYS_ATSC, "ATSC"},
                                 {DVB_SYS_DVBS, "DVBS"},           {DVB_SYS_DVBS2, "DVBS2"}};
const Name kModulations[] = {{DVB_QPSK, "QPSK"},       {DVB_QAM_16, "QAM/16"},   {DVB_QAM_32, "QAM/32"},
                             {DVB_QAM_64, "QAM/64"},   {DVB_QAM_128, "QAM/128"}, {DVB_QAM_256, "QAM/256"},
                             {DVB_QAM_AUTO, "QAM/AUTO"}, {DVB_VSB_8, "VSB/8"},   {DVB_VSB_16, "VSB/16"},
                             {DVB_PSK_8, "PSK/8"},     {DVB_APSK_16, "APSK/16"}, {DVB_APSK_32, "APSK/32"},
                             {DVB_DQPSK, "DQPSK"}};
const Name kCodeRates[] = {{DVB_FEC_NONE, "NONE"}, {DVB_FEC_1_2, "1/2"}, {DVB_FEC_2_3, "2/3"}, {DVB_FEC_3_4, "3/4"},
                           {DVB_FEC_4_5, "4/5"},   {DVB_FEC_5_6, "5/6"}, {DVB_FEC_6_7, "6/7"}, {DVB_FEC_7_8, "7/8"},
                           {DVB_FEC_8_9, "8/9"},   {DVB_FEC_AUTO, "AUTO"}, {DVB_FEC_3_5, "3/5"},
                           {DVB_FEC_9_10, "9/10"}};
const Name kTransmissionModes[] = {{DVB_TRANSMISSION_MODE_2K, "2K"},   {DVB_TRANSMISSION_MODE_8K, "8K"},
                                   {DVB_TRANSMISSION_MODE_AUTO, "AUTO"}, {DVB_TRANSMISSION_MODE_4K, "4K"},
                                   {DVB_TRANSMISSION_MODE_1K, "1K"},   {DVB_TRANSMISSION_MODE_16K, "16K"},
                                   {DVB_TRANSMISSION_MODE_32K, "32K"}};
const Name kGuardIntervals[] = {{DVB_GUARD_INTERVAL_1_32, "1/32"},    {DVB_GUARD_INTERVAL_1_16, "1/16"},
                                {DVB_GUARD_INTERVAL_1_8, "1/8"},      {DVB_GUARD_INTERVAL_1_4, "1/4"},
                                {DVB_GUARD_INTERVAL_AUTO, "AUTO"},    {DVB_GUARD_INTERVAL_1_128, "1/128"},
                                {DVB_GUARD_INTERVAL_19_128, "19/128"}, {DVB_GUARD_INTERVAL_19_256, "19/256"}};
const Name kHierarchies[] = {{DVB_HIERARCHY_NONE, "NONE"}, {DVB_HIERARCHY_1, "1"}, {DVB_HIERARCHY_2, "2"},
                             {DVB_HIERARCHY_4, "4"},       {DVB_HIERARCHY_AUTO, "AUTO"}};
const Name kInversions[] = {{DVB_INVERSION_OFF, "OFF"}, {DVB_INVERSION_ON, "ON"}, {DVB_INVERSION_AUTO, "AUTO"}};
// The record keeps one bit of polarisation: horizontal or left-hand circular, vertical or
// right-hand circular.
const Name kPolarizations[] = {{0, "HORIZONTAL"}, {1, "VERTICAL"}, {0, "LEFT"}, {1, "RIGHT"}};
const Name kRolloffs[] = {{DVB_ROLLOFF_35, "35"}, {DVB_ROLLOFF_20, "20"}, {DVB_ROLLOFF_25, "25"},
                          {DVB_ROLLOFF_AUTO, "AUTO"}};

// Ties a key's spelling to its table of names. The table is borrowed by pointer, so it must have
// static storage, as the arrays above do.
struct Key {
  const char *name;
  const Name *names;
  size_t count;
};

// N is deduced from the array, so the count follows a table when entries are added or removed.
template <size_t N>
constexpr Key key(const char *name, const Name (&names)[N]) {
  return {name, names, N};
}

// Indexed directly by the DVBV5_* key numbers, so the order here must match theirs; an entry out
// of place would make lookups search another key's names. The three code rate keys share one
// table.
const Key kKeys[] = {key("DELIVERY_SYSTEM", kDeliverySystems), key("MODULATION", kModulations),
                     key("INNER_FEC", kCodeRates),           key("CODE_RATE_HP", kCodeRates),
                     key("CODE_RATE_LP", kCodeRates),        key("TRANSMISSION_MODE", kTransmissionModes),
                     key("GUARD_INTERVAL", kGuardIntervals), key("HIERARCHY", kHierarchies),
                     key("INVERSION", kInversions),          key("POLARIZATION", kPolarizations),
                     key("ROLLOFF", kRolloffs)};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// The range check lets the extern "C" functions below take any int: a negative or too large key
// gives nullptr instead of a read outside kKeys.
const Key *key_of(int key) { return key >= 0 && key < kKeyCount ? &kKeys[key] : nullptr; }

struct Bandwidth {
  int bandwidth;
  uint32_t hz;
};
// Searched in both directions, so each width and each hertz value should appear once; of
// duplicates only the first would be found. DVB_BW_AUTO is paired with 0.
const Bandwidth kBandwidths[] = {{DVB_BW_8, 8000000}, {DVB_BW_7, 7000000},   {DVB_BW_6, 6000000},
                                 {DVB_BW_5, 5000000}, {DVB_BW_10, 10000000}, {DVB_BW_1_712, 1712000},
                                 {DVB_BW_AUTO, 0}};

}  // namespace

extern "C" {

const char *dvbv5_key_name(int key) noexcept {
  const Key *k = key_of(key);
  return k != nullptr ? k->name : nullptr;
}

// The first entry with the value wins, which matters where a table has synonyms: polarisation 0
// gives "HORIZONTAL", never "LEFT". Returns nullptr for an unknown key or value.
const char *dvbv5_value_name(int key, int value) noexcept {
  const Key *k = key_of(key);
  if (k == nullptr) return nullptr;
  for (size_t i = 0; i < k->count; i++) {
    if (k->names[i].value == value) return k->names[i].name;
  }
  return nullptr;
}

// Compares the whole name with case, so "qam/64" does not match "QAM/64". Returns 1 and sets
// *value on a match; on 0 *value is left untouched. Synonyms all work in this direction: "LEFT"
// and "HORIZONTAL" both give 0.
int dvbv5_value_from_name(int key, const char *name, int *value) noexcept {
  const Key *k = key_of(key);
  if (k == nullptr || name == nullptr) return 0;
  for (size_t i = 0; i < k->count; i++) {
    if (strcmp(k->names[i].name, name) == 0) {
      *value = k->names[i].value;
      return 1;
    }
  }
  return 0;
}

// 0 is returned both for DVB_BW_AUTO and for a value not in the table, so a caller cannot tell the
// two apart by the result.
uint32_t dvbv5_bandwidth_hz(int bandwidth) noexcept {
  for (const Bandwidth &b : kBandwidths) {
    if (b.bandwidth == bandwidth) return b.hz;
  }
  return 0;
}

// Only an exact width matches: 1712000 gives DVB_BW_1_712, but 1700000 returns 0 and leaves
// *bandwidth as it was. 0 Hz is a match and gives DVB_BW_AUTO.
int dvbv5_bandwidth_from_hz(uint32_t hz, int *bandwidth) noexcept {
  for (const Bandwidth &b : kBandwidths) {
    if (b.hz == hz) {
      *bandwidth = b.bandwidth;
      return 1;
    }
  }
  return 0;
}

}  // extern "C"

namespace chansweep {

namespace {

// The largest 32-bit number, written 4294967295 in a file; read_number still accepts it, and
// stream_id tests for it before its range check.
constexpr uint32_t kNoStreamIdFilter = 0xFFFFFFFFu;

// The range from tab to carriage return also covers line feed, vertical tab and form feed, so the
// carriage return of a CRLF file is trimmed too. Unlike isspace, this does not depend on the
// locale.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the same characters, so it is valid only as long as the text passed
// in.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Accepts plain decimal digits only: no sign, blank, hexadecimal prefix or fraction. On false, out
// is unchanged.
bool read_number(const std::string &text, uint32_t &out) {
  // Ten digits are enough for any 32-bit value, and at most 9999999999 fits easily in the 64-bit
  // sum, so the loop cannot overflow. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Catches ten-digit numbers beyond 32 bits: 4294967295 passes, 4294967296 is refused.
  if (value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// One section: its name, where it starts, and its keys (the last of a repeated key counts).
struct Section {
  std::string name;
  int line = 0;
  std::map<std::string, std::string> keys;
  // Also set for an overlong line. Whatever it holds, a non-empty text makes the reader refuse the
  // whole section, since the damaged line may have carried a key that matters.
  std::string broken;  // the first line that was not "KEY = VALUE", if any
};

// Holds references to the section and to the set of ignored keys, so both must outlive it. The
// record it fills should start zeroed, because optional numbers that are absent are not written,
// and after a false result it may be partly filled.
class SectionReader {
 public:
  SectionReader(const Section &section, std::set<std::string> &ignored_keys)
      : section_(section), ignored_keys_(ignored_keys) {}

  // The section's record for the use; false (logged) when it cannot be read or is of the other use.
  bool read(TransponderUse use, dvb_tune_params &p) {
    if (!section_.broken.empty()) return refuse("line '" + section_.broken + "' is not KEY = VALUE");
    int system = 0;
    // -1 stands for an absent key, so that it gets its own message; an unknown name is already
    // refused inside named.
    if (!named(DVBV5_DELIVERY_SYSTEM, system, -1)) return false;
    if (system < 0) return refuse("DELIVERY_SYSTEM is missing");
    if (!number("FREQUENCY", p.frequency, true)) return false;
    const bool satellite = system == DVB_SYS_DVBS || system == DVB_SYS_DVBS2;
    // The use splits the systems in two: satellite for DVBS and DVBS2, the other form for all the
    // rest. A section of the other kind returns false and so counts as refused, though it may be
    // well formed.
    if (satellite != (use == TransponderUse::kSatellite)) {
      log_print("dvbv5 section '%s' (line %d): %s transponder, not for the %s form; skipped", section_.name.c_str(),
                section_.line, dvbv5_value_name(DVBV5_DELIVERY_SYSTEM, system),
                use == TransponderUse::kSatellite ? "satellite-list" : "parameter-line file");
      return false;
    }
    p.delivery_system = system;
    if (!named(DVBV5_INVERSION, p.inversion, DVB_INVERSION_AUTO)) return false;
    bool ok = true;
    switch (system) {
      case DVB_SYS_DVBT:
      case DVB_SYS_DVBT2:
        ok = terrestrial(p);
        break;
      case DVB_SYS_DVBC_ANNEX_A:
      case DVB_SYS_DVBC_ANNEX_C:
        ok = cable(p);
        break;
      case DVB_SYS_DVBC_ANNEX_B:
        ok = j83b(p);
        break;
      case DVB_SYS_ATSC:
        ok = atsc(p);
        break;
      // Only DVBS and DVBS2 get here now. A system added to kDeliverySystems needs its own case
      // above, or it would be read with the satellite keys.
      default:
        ok = satellite_keys(p);
        break;
    }
    if (!ok) return false;
    // Logs the name from the file rather than p.delivery_system, because atsc replaces that with
    // DVB_SYS_DVBT. The at() cannot throw: a section without the key was refused above.
    log_print("Parsed dvbv5 section '%s': %s %u", section_.name.c_str(), section_.keys.at("DELIVERY_SYSTEM").c_str(),
              p.frequency);
    return true;
  }

 private:
  // Always returns false, so callers can log and fail in one return statement.
  bool refuse(const std::string &why) {
    log_print("dvbv5 section '%s' (line %d): %s; skipped", section_.name.c_str(), section_.line, why.c_str());
    return false;
  }

  const std::string *value(const char *key) {
    auto it = section_.keys.find(key);
    return it != section_.keys.end() ? &it->second : nullptr;
  }

  // A named value; fallback when the key is absent; false (logged) for a name the key lacks.
  bool named(int key, int32_t &out, int fallback) {
    const char *name = dvbv5_key_name(key);
    const std::string *text = value(name);
    if (text == nullptr) {
      out = fallback;
      return true;
    }
    int found = 0;
    if (dvbv5_value_from_name(key, text->c_str(), &found) == 0) return refuse(std::string(name) + " '" + *text + "' is not known");
    out = found;
    return true;
  }

  // When an optional key is absent this returns true and leaves out alone, so the caller's earlier
  // value serves as the default.
  bool number(const char *key, uint32_t &out, bool required) {
    const std::string *text = value(key);
    if (text == nullptr) return !required || refuse(std::string(key) + " is missing");
    if (!read_number(*text, out)) return refuse(std::string(key) + " '" + *text + "' is not a number");
    return true;
  }

  // A code rate; NONE is read as AUTO, as in parameter lines: the channel URL of an automatic code
  // rate tunes, one of FEC_NONE would not.
  bool code_rate(int key, int32_t &out) {
    if (!named(key, out, DVB_FEC_AUTO)) return false;
    if (out == DVB_FEC_NONE) out = DVB_FEC_AUTO;
    return true;
  }

  bool terrestrial(dvb_tune_params &p) {
    uint32_t hz = 0;
    bool has_bandwidth = value("BANDWIDTH_HZ") != nullptr;
    if (!number("BANDWIDTH_HZ", hz, false)) return false;
    p.bandwidth = DVB_BW_AUTO;
    // An absent key and a written 0 both end as DVB_BW_AUTO. 8000000 gives DVB_BW_8, while 7500000
    // refuses the section.
    if (has_bandwidth && dvbv5_bandwidth_from_hz(hz, &p.bandwidth) == 0) {
      return refuse("BANDWIDTH_HZ " + std::to_string(hz) + " is not a channel width of the record");
    }
    if (!code_rate(DVBV5_CODE_RATE_HP, p.code_rate_hp) || !code_rate(DVBV5_CODE_RATE_LP, p.code_rate_lp) ||
        !named(DVBV5_MODULATION, p.modulation, DVB_QAM_AUTO) ||
        !named(DVBV5_TRANSMISSION_MODE, p.transmission_mode, DVB_TRANSMISSION_MODE_AUTO) ||
        !named(DVBV5_GUARD_INTERVAL, p.guard_interval, DVB_GUARD_INTERVAL_AUTO) ||
        !named(DVBV5_HIERARCHY, p.hierarchy_information, DVB_HIERARCHY_AUTO)) {
      return false;
    }
    // Only DVB-T2 stores the number; for DVB-T the key is still parsed, so a malformed one refuses
    // the section.
    return stream_id(p, p.delivery_system == DVB_SYS_DVBT2);
  }

  bool cable(dvb_tune_params &p) {
    p.bandwidth = DVB_BW_8;
    return number("SYMBOL_RATE", p.symbol_rate, true) && code_rate(DVBV5_INNER_FEC, p.code_rate) &&
           named(DVBV5_MODULATION, p.modulation, DVB_QAM_AUTO);
  }

  // J.83 annex B: 6 MHz channels whose symbol rate the modulation fixes when the file gives none.
  bool j83b(dvb_tune_params &p) {
    p.bandwidth = DVB_BW_6;
    if (!named(DVBV5_MODULATION, p.modulation, DVB_QAM_AUTO) || !number("SYMBOL_RATE", p.symbol_rate, false) ||
        !code_rate(DVBV5_INNER_FEC, p.code_rate)) {
      return false;
    }
    // Relies on the record starting at zero: an absent SYMBOL_RATE and a written 0 both take the
    // derived rate. The modulation must have been read before this step.
    if (p.symbol_rate == 0) p.symbol_rate = j83b_symbol_rate(p.modulation);
    return true;
  }

  // ATSC is tuned as the terrestrial preset tunes it: a 6 MHz terrestrial request, with the
  // 8VSB or 16VSB constellation it names.
  bool atsc(dvb_tune_params &p) {
    // From here on the record no longer says ATSC; only the VSB modulation tells it from an
    // ordinary terrestrial one.
    p.delivery_system = DVB_SYS_DVBT;
    p.bandwidth = DVB_BW_6;
    p.code_rate_hp = p.code_rate_lp = DVB_FEC_AUTO;
    p.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
    p.guard_interval = DVB_GUARD_INTERVAL_AUTO;
    p.hierarchy_information = DVB_HIERARCHY_AUTO;
    if (!named(DVBV5_MODULATION, p.modulation, DVB_VSB_8)) return false;
    // QAM/256, for example, is a known name and passes named, but is refused here.
    if (p.modulation != DVB_VSB_8 && p.modulation != DVB_VSB_16) return refuse("an ATSC MODULATION must be VSB/8 or VSB/16");
    return true;
  }

  bool satellite_keys(dvb_tune_params &p) {
    p.rolloff = DVB_ROLLOFF_AUTO;
    int32_t polarization = 0;
    // The default modulation depends on the system: QPSK for DVBS, PSK/8 for DVBS2. An absent
    // POLARIZATION becomes 0, the horizontal or left-hand value.
    if (!number("SYMBOL_RATE", p.symbol_rate, true) || !code_rate(DVBV5_INNER_FEC, p.code_rate) ||
        !named(DVBV5_MODULATION, p.modulation, p.delivery_system == DVB_SYS_DVBS ? DVB_QPSK : DVB_PSK_8) ||
        !named(DVBV5_POLARIZATION, polarization, 0) || !named(DVBV5_ROLLOFF, p.rolloff, DVB_ROLLOFF_AUTO)) {
      return false;
    }
    p.polarization = static_cast<uint32_t>(polarization);
    // These keys are noted instead of refused, so the transponder is still delivered without them.
    for (const char *unheld : {"PLS_CODE", "PLS_MODE"}) {
      if (value(unheld) != nullptr) ignored_keys_.insert(unheld);
    }
    return stream_id(p, true);
  }

  // STREAM_ID: the PLP of DVB-T2 or the input stream of DVB-S2, both 8 bits; all ones means no
  // filter, which the record writes as stream 0.
  bool stream_id(dvb_tune_params &p, bool applies) {
    uint32_t id = 0;
    if (!number("STREAM_ID", id, false)) return false;
    // The all-ones value leaves before the range check, which would refuse it, and plp_id keeps
    // the 0 of the zeroed record. An absent key ends at 0 as well, through the assignment below.
    if (!applies || id == kNoStreamIdFilter) return true;
    if (id > 255) return refuse("STREAM_ID " + std::to_string(id) + " is beyond 255");
    p.plp_id = static_cast<uint8_t>(id);
    return true;
  }

  const Section &section_;
  std::set<std::string> &ignored_keys_;
};

}  // namespace

// Calls found once for each accepted section, in file order and during the read. The returned
// counts cover sections only; stray lines before the first header are logged but not counted.
TransponderCounts read_dvbv5_text(std::string_view text, TransponderUse use, const TransponderSink &found) {
  TransponderCounts counts;
  // Kept across all sections, so a key repeated in a hundred transponders is reported once at the
  // end.
  std::set<std::string> ignored_keys;
  Section section;
  bool open = false;
  // Closes the section being collected, if there is one. It starts each record from zeroes, which
  // the reader's optional numbers depend on, and clears the section so that no key carries over to
  // the next.
  auto finish = [&] {
    if (!open) return;
    dvb_tune_params params = {};
    if (SectionReader(section, ignored_keys).read(use, params)) {
      counts.read++;
      found(params);
    } else {
      counts.refused++;
    }
    section = Section();
    open = false;
  };
  for_each_text_line(
      text, kTransponderLineLimit,
      [&](int number, std::string_view line) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[') {
          // The previous section must be read before its name and keys are overwritten.
          finish();
          const size_t close = line.rfind(']');
          // The name ends at the last ']', and anything after it is dropped: "[A] x" gives "A",
          // and "[A[1]]" gives "A[1]". Without a ']' the rest of the line is the name, so "[A"
          // also gives "A".
          section.name = std::string(line.substr(1, close == std::string_view::npos || close == 0 ? line.size() - 1 : close - 1));
          section.line = number;
          open = true;
          return;
        }
        if (!open) {
          log_print("dvbv5 line %d is outside any section; skipped", number);
          return;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
          // Keeps only the first bad line, the one the refusal quotes.
          if (section.broken.empty()) section.broken = std::string(line);
          return;
        }
        // Splits at the first '=', so a value may itself contain one. Assignment through []
        // replaces an earlier value of the same key.
        section.keys[std::string(trimmed(line.substr(0, equals)))] = std::string(trimmed(line.substr(equals + 1)));
      },
      [&](int number) {
        log_print("dvbv5 line %d is longer than %zu bytes; its section is skipped", number, kTransponderLineLimit);
        // The line's content is not kept, so a note with its number takes its place and forces the
        // refusal.
        if (open && section.broken.empty()) section.broken = "(line " + std::to_string(number) + ", too long)";
      });
  // No header follows the last section, so it is closed here; without this call it would be lost.
  finish();
  for (const std::string &key : ignored_keys) {
    log_print("dvbv5: %s has no field in the tuning record; ignored", key.c_str());
  }
  return counts;
}

}  // namespace chansweep
