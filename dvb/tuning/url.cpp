// Names of tuning values (Linux DVB frontend API numbering) and the channel URL parser of the
// "dvb://" grammar: name, frequency, form-specific tokens, the three identifiers, ".ts".
#include "dvb/tuning/url.h"
#include "dvb/tuning/url.hpp"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "dvb/tuning/lnb.h"
#include "util/log.h"

namespace chansweep {

// Turns a channel URL into a tuning record and maps tuning values to and from their names.
// dvb_parse_url copies the text and passes a cursor through the readers, each cutting one
// colon-separated token off the copy and advancing the cursor, so the order of the reads is the
// grammar. After the name and frequency, parse_url_tokens picks one form reader, then reads the
// identifiers and the suffix that the forms share. The name tables end with a null name, and their
// entry order matters, both for abbreviations and for finding a name by value.
const dvb_param_list_entry constellation_list[] = {
    {"QPSK", DVB_QPSK},       {"QAM_16", DVB_QAM_16}, {"QAM_32", DVB_QAM_32}, {"QAM_64", DVB_QAM_64},
    {"QAM_256", DVB_QAM_256}, {"QAM_128", DVB_QAM_128}, {"8PSK", DVB_PSK_8},  {"8VSB", DVB_VSB_8},
    {"16VSB", DVB_VSB_16},    {"DQPSK", DVB_DQPSK},   {"QAM_AUTO", DVB_QAM_AUTO}, {"APSK_16", DVB_APSK_16},
    {"APSK_32", DVB_APSK_32}, {nullptr, 0}};

// Both bandwidth tables begin with these eight entries, and abbreviable_entries counts on that: 8
// for bw_list, 11 for cable_bw_list. An entry added here shifts both counts.
#define CHANSWEEP_BW_LIST_ENTRIES                                                                    \
  {"BW_5", DVB_BW_5}, {"BW_6", DVB_BW_6}, {"BW_7", DVB_BW_7}, {"BW_8", DVB_BW_8},                    \
      {"BANDWIDTH_5_MHZ", DVB_BW_5}, {"BANDWIDTH_6_MHZ", DVB_BW_6}, {"BANDWIDTH_7_MHZ", DVB_BW_7}, \
      {"BANDWIDTH_8_MHZ", DVB_BW_8}

// Each width has a short and a long name, the short one first, so a search by value gives "BW_8"
// and not "BANDWIDTH_8_MHZ". The entries after the macro are matched as whole names only.
const dvb_param_list_entry bw_list[] = {CHANSWEEP_BW_LIST_ENTRIES,
                                        {"BW_10", DVB_BW_10},
                                        {"BW_1_712", DVB_BW_1_712},
                                        {"BANDWIDTH_10_MHZ", DVB_BW_10},
                                        {"BANDWIDTH_1_712_MHZ", DVB_BW_1_712},
                                        {nullptr, 0}};

// Unlike bw_list, this table has BW_AUTO and lets abbreviations reach the three entries after the
// macro: "BW_1" selects BW_10 here but nothing in bw_list.
const dvb_param_list_entry cable_bw_list[] = {CHANSWEEP_BW_LIST_ENTRIES,
                                              {"BW_AUTO", DVB_BW_AUTO},
                                              {"BW_10", DVB_BW_10},
                                              {"BW_1_712", DVB_BW_1_712},
                                              {"BANDWIDTH_10_MHZ", DVB_BW_10},
                                              {"BANDWIDTH_1_712_MHZ", DVB_BW_1_712},
                                              {nullptr, 0}};

#undef CHANSWEEP_BW_LIST_ENTRIES

// Order decides what an abbreviation means: "FEC_3" stops at FEC_3_4 because that entry stands
// before FEC_3_5.
const dvb_param_list_entry fec_list[] = {
    {"FEC_1_2", DVB_FEC_1_2}, {"FEC_2_3", DVB_FEC_2_3},   {"FEC_3_4", DVB_FEC_3_4}, {"FEC_4_5", DVB_FEC_4_5},
    {"FEC_5_6", DVB_FEC_5_6}, {"FEC_7_8", DVB_FEC_7_8},   {"FEC_8_9", DVB_FEC_8_9}, {"FEC_3_5", DVB_FEC_3_5},
    {"FEC_9_10", DVB_FEC_9_10}, {"FEC_6_7", DVB_FEC_6_7}, {"FEC_AUTO", DVB_FEC_AUTO}, {"FEC_NONE", DVB_FEC_NONE},
    {nullptr, 0}};

const dvb_param_list_entry inversion_list[] = {{"INVERSION_OFF", DVB_INVERSION_OFF},
                                               {"INVERSION_ON", DVB_INVERSION_ON},
                                               {"INVERSION_AUTO", DVB_INVERSION_AUTO},
                                               {nullptr, 0}};

// Abbreviations see the first three entries only, so new modes belong at the end;
// "TRANSMISSION_MODE_1" is refused instead of selecting 1K.
const dvb_param_list_entry transmissionmode_list[] = {{"TRANSMISSION_MODE_2K", DVB_TRANSMISSION_MODE_2K},
                                                      {"TRANSMISSION_MODE_8K", DVB_TRANSMISSION_MODE_8K},
                                                      {"TRANSMISSION_MODE_AUTO", DVB_TRANSMISSION_MODE_AUTO},
                                                      {"TRANSMISSION_MODE_1K", DVB_TRANSMISSION_MODE_1K},
                                                      {"TRANSMISSION_MODE_4K", DVB_TRANSMISSION_MODE_4K},
                                                      {"TRANSMISSION_MODE_16K", DVB_TRANSMISSION_MODE_16K},
                                                      {"TRANSMISSION_MODE_32K", DVB_TRANSMISSION_MODE_32K},
                                                      {nullptr, 0}};

// The first five entries can be abbreviated: "GUARD_INTERVAL_1_1" gives 1/16, not 1/128.
const dvb_param_list_entry guard_list[] = {{"GUARD_INTERVAL_1_16", DVB_GUARD_INTERVAL_1_16},
                                           {"GUARD_INTERVAL_1_32", DVB_GUARD_INTERVAL_1_32},
                                           {"GUARD_INTERVAL_1_4", DVB_GUARD_INTERVAL_1_4},
                                           {"GUARD_INTERVAL_1_8", DVB_GUARD_INTERVAL_1_8},
                                           {"GUARD_INTERVAL_AUTO", DVB_GUARD_INTERVAL_AUTO},
                                           {"GUARD_INTERVAL_1_128", DVB_GUARD_INTERVAL_1_128},
                                           {"GUARD_INTERVAL_19_128", DVB_GUARD_INTERVAL_19_128},
                                           {"GUARD_INTERVAL_19_256", DVB_GUARD_INTERVAL_19_256},
                                           {nullptr, 0}};

const dvb_param_list_entry hierarchy_list[] = {{"HIERARCHY_1", DVB_HIERARCHY_1},
                                               {"HIERARCHY_2", DVB_HIERARCHY_2},
                                               {"HIERARCHY_4", DVB_HIERARCHY_4},
                                               {"HIERARCHY_NONE", DVB_HIERARCHY_NONE},
                                               {"HIERARCHY_AUTO", DVB_HIERARCHY_AUTO},
                                               {nullptr, 0}};

const dvb_param_list_entry rolloff_list[] = {{"ROLLOFF_20", DVB_ROLLOFF_20},
                                             {"ROLLOFF_25", DVB_ROLLOFF_25},
                                             {"ROLLOFF_35", DVB_ROLLOFF_35},
                                             {"ROLLOFF_AUTO", DVB_ROLLOFF_AUTO},
                                             {nullptr, 0}};

// DVB_LNB_NONE is also what the satellite form stores when the URL has no such item.
const dvb_param_list_entry switch_pos_list[] = {
    {"LNB_1", DVB_LNB_1}, {"LNB_2", DVB_LNB_2}, {"LNB_3", DVB_LNB_3}, {"LNB_4", DVB_LNB_4}, {"NONE", DVB_LNB_NONE},
    {nullptr, 0}};

const dvb_param_list_entry voltage_mode_list[] = {{"VOLTAGE_MODE_POL", DVB_VOLTAGE_MODE_POL},
                                                  {"VOLTAGE_MODE_13V", DVB_VOLTAGE_MODE_13V},
                                                  {"VOLTAGE_MODE_18V", DVB_VOLTAGE_MODE_18V},
                                                  {nullptr, 0}};

const dvb_param_list_entry tone_mode_list[] = {{"TONE_MODE_BAND", DVB_TONE_MODE_BAND},
                                               {"TONE_MODE_ON", DVB_TONE_MODE_ON},
                                               {"TONE_MODE_OFF", DVB_TONE_MODE_OFF},
                                               {nullptr, 0}};

// Two names share 0; the value goes to the driver unchanged.
const dvb_param_list_entry sat_list[] = {{"S09E0", 2304}, {"S13E0", 0}, {"S00E0", 0}, {nullptr, 0}};

// Fraction spellings of the code rates, which str2fec looks up; fec_list holds the URL spellings
// of the same values.
const dvb_param_list_entry param_line_code_rates[] = {
    {"NONE", DVB_FEC_NONE}, {"1/2", DVB_FEC_1_2}, {"2/3", DVB_FEC_2_3}, {"3/4", DVB_FEC_3_4},
    {"4/5", DVB_FEC_4_5},   {"5/6", DVB_FEC_5_6}, {"6/7", DVB_FEC_6_7}, {"7/8", DVB_FEC_7_8},
    {"8/9", DVB_FEC_8_9},   {"AUTO", DVB_FEC_AUTO}, {"3/5", DVB_FEC_3_5}, {"9/10", DVB_FEC_9_10}, {nullptr, 0}};

// Spellings differ from the URL's: "QAM64" and "16APSK" here, "QAM_64" and "APSK_16" in
// constellation_list, so the two tables are not interchangeable.
const dvb_param_list_entry param_line_modulations[] = {
    {"QPSK", DVB_QPSK},         {"QAM16", DVB_QAM_16}, {"QAM32", DVB_QAM_32}, {"QAM64", DVB_QAM_64},
    {"QAM128", DVB_QAM_128},    {"QAM256", DVB_QAM_256}, {"AUTO", DVB_QAM_AUTO}, {"8VSB", DVB_VSB_8},
    {"16VSB", DVB_VSB_16},      {"8PSK", DVB_PSK_8},   {"16APSK", DVB_APSK_16}, {"32APSK", DVB_APSK_32},
    {nullptr, 0}};

const dvb_param_list_entry param_line_bandwidths[] = {
    {"8MHz", DVB_BW_8}, {"7MHz", DVB_BW_7},     {"6MHz", DVB_BW_6},         {"AUTO", DVB_BW_AUTO},
    {"5MHz", DVB_BW_5}, {"10MHz", DVB_BW_10}, {"1.712MHz", DVB_BW_1_712}, {nullptr, 0}};

const dvb_param_list_entry param_line_guard_intervals[] = {{"1/32", DVB_GUARD_INTERVAL_1_32},
                                                           {"1/16", DVB_GUARD_INTERVAL_1_16},
                                                           {"1/8", DVB_GUARD_INTERVAL_1_8},
                                                           {"1/4", DVB_GUARD_INTERVAL_1_4},
                                                           {"AUTO", DVB_GUARD_INTERVAL_AUTO},
                                                           {"1/128", DVB_GUARD_INTERVAL_1_128},
                                                           {"19/128", DVB_GUARD_INTERVAL_19_128},
                                                           {"19/256", DVB_GUARD_INTERVAL_19_256},
                                                           {nullptr, 0}};

const dvb_param_list_entry param_line_hierarchies[] = {{"NONE", DVB_HIERARCHY_NONE},
                                                       {"1", DVB_HIERARCHY_1},
                                                       {"2", DVB_HIERARCHY_2},
                                                       {"4", DVB_HIERARCHY_4},
                                                       {"AUTO", DVB_HIERARCHY_AUTO},
                                                       {nullptr, 0}};

// The lower-case k matters to the exact lookups: str2enum and parse_param find "8k" in this table
// but not "8K".
const dvb_param_list_entry param_line_transmission_modes[] = {{"2k", DVB_TRANSMISSION_MODE_2K},
                                                              {"8k", DVB_TRANSMISSION_MODE_8K},
                                                              {"AUTO", DVB_TRANSMISSION_MODE_AUTO},
                                                              {"1k", DVB_TRANSMISSION_MODE_1K},
                                                              {"4k", DVB_TRANSMISSION_MODE_4K},
                                                              {"16k", DVB_TRANSMISSION_MODE_16K},
                                                              {"32k", DVB_TRANSMISSION_MODE_32K},
                                                              {nullptr, 0}};

namespace {

// Case-sensitive lookup of a whole name, without the abbreviations match_name accepts. A null list
// or text counts as not found, which lets str2enum and parse_param take NULL text.
const dvb_param_list_entry *find_exact(const dvb_param_list_entry *list, const char *text) {
  if (list == nullptr || text == nullptr) return nullptr;
  for (; list->name != nullptr; list++) {
    if (strcmp(list->name, text) == 0) return list;
  }
  return nullptr;
}

// How many leading entries of a list abbreviations may select. Names added to a list later
// (DVB-T2's modes and guard intervals, the APSK constellations, more bandwidths) are read as
// whole names only, so that every abbreviation keeps selecting what it always selected.
size_t abbreviable_entries(const dvb_param_list_entry *list) {
  // The tables are told apart by address, so a copy of one would get the full count below. The
  // numbers must be kept in step with the entry order above: 11 here ends at QAM_AUTO and leaves
  // out the two APSK names.
  if (list == constellation_list) return 11;
  if (list == bw_list) return 8;
  if (list == cable_bw_list) return 11;
  if (list == transmissionmode_list) return 3;
  if (list == guard_list) return 5;
  // Lists not named above can be abbreviated over their whole length.
  size_t count = 0;
  while (list[count].name != nullptr) count++;
  return count;
}

// The entry a URL token names, or NULL. A whole name (case ignored) is that entry. Otherwise the
// token is an abbreviation: walk forward through the list, at each position to the first entry
// from the current one on that carries the token's character there; earlier positions are not
// checked again, so "QPM_64" reads as QAM_64. Without the whole-name test "FEC_3_5" would walk on
// to FEC_4_5, which also carries '5' at the last position.
const dvb_param_list_entry *match_name(const dvb_param_list_entry *list, const char *token) {
  // This pass covers the whole list, including entries that abbreviations cannot reach.
  for (const dvb_param_list_entry *entry = list; entry->name != nullptr; entry++) {
    if (strcasecmp(entry->name, token) == 0) return entry;
  }
  // The walk never moves backwards. For "QAM_2", 'Q' stays on QPSK, 'A' moves to QAM_16, and '2'
  // passes QAM_32 and QAM_64 to stop at QAM_256. An empty token makes no step and so selects the
  // first entry.
  const dvb_param_list_entry *end = list + abbreviable_entries(list);
  const dvb_param_list_entry *entry = list;
  for (size_t position = 0; token[position] != '\0'; position++) {
    // Only the token is upper-cased, so the walk relies on the URL tables being in capitals; the
    // cast to unsigned char keeps toupper defined for bytes above 127.
    char wanted = static_cast<char>(toupper(static_cast<unsigned char>(token[position])));
    while (entry != end && (strlen(entry->name) <= position || entry->name[position] != wanted)) entry++;
    if (entry == end) return nullptr;
  }
  return entry != end ? entry : nullptr;
}

bool starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// An optional item is present only when the raw remaining text begins with its letter.
bool announced(char *const *cursor, char letter) { return **cursor == letter; }

// Reads one mandatory name. The field is written only on success, so a failed read leaves its
// earlier value.
bool read_name(char **cursor, const dvb_param_list_entry *list, int32_t *field, const char *name) {
  int value = 0;
  if (try_parse_param(cursor, list, &value, name) != 0) return false;
  *field = value;
  return true;
}

// The range check runs after the field has been stored and refuses FEC_NONE, although fec_list
// knows that name. A caller that wants FEC_NONE gets it as the default of an absent item.
bool read_code_rate(char **cursor, int32_t *field, const char *name) {
  return read_name(cursor, fec_list, field, name) && fec_is_valid(*field) == 1;
}

// An absent item consumes nothing and stores the default. Once the letter is there the token must
// match: a misspelt item fails the whole URL and does not fall back to the default.
bool read_optional(char **cursor, char letter, const dvb_param_list_entry *list, int32_t *field, int default_value,
                   const char *name) {
  if (!announced(cursor, letter)) {
    *field = default_value;
    return true;
  }
  return read_name(cursor, list, field, name);
}

// As read_optional for the letter 'F', with the range check added. The default is not checked,
// which is how the cable form for annex B can store FEC_NONE.
bool read_optional_code_rate(char **cursor, int32_t *field, int default_value, const char *name) {
  if (!announced(cursor, 'F')) {
    *field = default_value;
    return true;
  }
  return read_code_rate(cursor, field, name);
}

bool read_int(char **cursor, int *out, const char *name) { return try_parse_int(cursor, out, name) == 0; }

// The token is parsed as a signed int first, so the largest value that can be read is 2147483647;
// a negative number wraps in the cast, -1 becoming 4294967295.
bool read_unsigned(char **cursor, uint32_t *field, const char *name) {
  int value = 0;
  if (!read_int(cursor, &value, name)) return false;
  *field = static_cast<uint32_t>(value);
  return true;
}

// Returns false so that a form reader can log and fail in one statement.
bool unsupported_modulation() {
  log_direct("parse url error: unsupported modulation\n");
  return false;
}

// "B": J.83 annex B cable. The optional code rate and inversion after the symbol rate are the
// ones the URL builder writes for this form; without them both stay 0 (FEC_NONE, INVERSION_OFF).
bool parse_j83b(char **cursor, dvb_tune_params *p) {
  // The token is known to be "B" from the caller's test, so it is only consumed.
  get_param_str(cursor);
  p->delivery_system = DVB_SYS_DVBC_ANNEX_B;
  p->bandwidth = DVB_BW_6;
  p->modulation = DVB_QAM_AUTO;
  // The symbol rate belongs to the modulation here: without a 'Q' item no symbol rate is expected,
  // and the field keeps the 0 set by dvb_parse_url.
  if (announced(cursor, 'Q')) {
    if (!read_name(cursor, constellation_list, &p->modulation, "modulation")) return false;
    if (!read_unsigned(cursor, &p->symbol_rate, "symbol_rate")) return false;
    if (p->modulation != DVB_QAM_64 && p->modulation != DVB_QAM_256 && p->modulation != DVB_QAM_AUTO) {
      return unsupported_modulation();
    }
  }
  if (!read_optional_code_rate(cursor, &p->code_rate, DVB_FEC_NONE, "code_rate")) return false;
  return read_optional(cursor, 'I', inversion_list, &p->inversion, DVB_INVERSION_OFF, "inversion");
}

// "C": DVB-C annex A. The bandwidth may also be one of the cable-only names.
bool parse_dvbc(char **cursor, dvb_tune_params *p) {
  get_param_str(cursor);
  p->delivery_system = DVB_SYS_DVBC_ANNEX_A;
  if (!read_name(cursor, cable_bw_list, &p->bandwidth, "bandwidth")) return false;
  if (!read_optional(cursor, 'Q', constellation_list, &p->modulation, DVB_QAM_AUTO, "modulation")) return false;
  // Works on the numeric order of the constants: QAM_16 to QAM_AUTO are consecutive and hold just
  // the QAM values, so QPSK below and the VSB and PSK values above are refused.
  if (p->modulation < DVB_QAM_16 || p->modulation > DVB_QAM_AUTO) return unsupported_modulation();
  // Mandatory even when the modulation was left out, unlike in the annex B form.
  if (!read_unsigned(cursor, &p->symbol_rate, "symbol_rate")) return false;
  if (!read_optional_code_rate(cursor, &p->code_rate, DVB_FEC_AUTO, "code_rate")) return false;
  return read_optional(cursor, 'I', inversion_list, &p->inversion, DVB_INVERSION_AUTO, "inversion");
}

// "T" or "T2" [PLP id], then the bandwidth and the optional terrestrial items.
bool parse_terrestrial(char **cursor, dvb_tune_params *p) {
  // The caller tested only the first letter, so the whole token is compared here; something like
  // "TX" fails. The token cannot be null, because that letter was there.
  const char *system = get_param_str(cursor);
  if (strcmp(system, "T") == 0) {
    p->delivery_system = DVB_SYS_DVBT;
  } else if (strcmp(system, "T2") == 0) {
    p->delivery_system = DVB_SYS_DVBT2;
    // The PLP id is mandatory for T2 and must be consumed before the bandwidth; for plain T the
    // field stays 0.
    int plp = 0;
    if (!read_int(cursor, &plp, "PLP_ID")) return false;
    p->plp_id = static_cast<uint8_t>(plp);
  } else {
    return false;
  }
  if (!read_name(cursor, bw_list, &p->bandwidth, "bandwidth")) return false;
  // The optional items have a fixed order: inversion, two code rates, constellation, mode, guard
  // interval, hierarchy. Each reader looks only at the next token, so an item that comes too late
  // is not picked up by its own reader.
  if (!read_optional(cursor, 'I', inversion_list, &p->inversion, DVB_INVERSION_AUTO, "inversion")) return false;
  // Both code rates begin with 'F', so a single one goes to the high-priority field and the
  // low-priority one becomes FEC_AUTO.
  if (!read_optional_code_rate(cursor, &p->code_rate_hp, DVB_FEC_AUTO, "code_rate_HP")) return false;
  if (!read_optional_code_rate(cursor, &p->code_rate_lp, DVB_FEC_AUTO, "code_rate_LP")) return false;
  if (!read_optional(cursor, 'Q', constellation_list, &p->modulation, DVB_QAM_AUTO, "constellation")) return false;
  if (!read_optional(cursor, 'T', transmissionmode_list, &p->transmission_mode, DVB_TRANSMISSION_MODE_AUTO,
                     "transmission_mode")) {
    return false;
  }
  if (!read_optional(cursor, 'G', guard_list, &p->guard_interval, DVB_GUARD_INTERVAL_AUTO, "guard_interval")) {
    return false;
  }
  return read_optional(cursor, 'H', hierarchy_list, &p->hierarchy_information, DVB_HIERARCHY_AUTO,
                       "hierarchy_information");
}

// Older terrestrial form: every item present, an inversion name (DVB-T) or a PLP id (DVB-T2) first.
bool parse_older_terrestrial(char **cursor, dvb_tune_params *p) {
  // No system token exists in this form; the first letter of the next token decides.
  // "INVERSION_AUTO:BW_8" is DVB-T, while "1:BW_8" is DVB-T2 with PLP 1 and automatic inversion.
  if (announced(cursor, 'I')) {
    p->delivery_system = DVB_SYS_DVBT;
    if (!read_name(cursor, inversion_list, &p->inversion, "inversion")) return false;
  } else {
    p->delivery_system = DVB_SYS_DVBT2;
    p->inversion = DVB_INVERSION_AUTO;
    int plp = 0;
    if (!read_int(cursor, &plp, "PLP_ID")) return false;
    p->plp_id = static_cast<uint8_t>(plp);
  }
  // && evaluates from left to right and stops at the first failure, so this chain is the token
  // order; reordering the operands changes the grammar.
  return read_name(cursor, bw_list, &p->bandwidth, "bandwidth") &&
         read_code_rate(cursor, &p->code_rate_hp, "code_rate_HP") &&
         read_code_rate(cursor, &p->code_rate_lp, "code_rate_LP") &&
         read_name(cursor, constellation_list, &p->modulation, "constellation") &&
         read_name(cursor, transmissionmode_list, &p->transmission_mode, "transmission_mode") &&
         read_name(cursor, guard_list, &p->guard_interval, "guard_interval") &&
         read_name(cursor, hierarchy_list, &p->hierarchy_information, "hierarchy_information");
}

// Satellite: [S|S2] LNB polarisation constellation symbol-rate code-rate, then optional items.
bool parse_satellite(char **cursor, dvb_tune_params *p) {
  // Holds only until the system token or, failing that, the constellation settles the system.
  p->delivery_system = DVB_SYS_UNDEFINED;
  p->inversion = DVB_INVERSION_AUTO;
  bool system_given = false;
  if (announced(cursor, 'S')) {
    const char *system = get_param_str(cursor);
    if (strcmp(system, "S") == 0) {
      p->delivery_system = DVB_SYS_DVBS;
    } else if (strcmp(system, "S2") == 0) {
      p->delivery_system = DVB_SYS_DVBS2;
    } else {
      return false;
    }
    system_given = true;
  }
  const char *lnb = get_param_str(cursor);
  if (lnb == nullptr || lnb_decode(lnb, &p->lnb) != 1) {
    log_direct("dvb_parse_url() bad LNB: %s\n", lnb_decode_error(lnb));
    return false;
  }
  if (!read_unsigned(cursor, &p->polarization, "polarization")) return false;
  if (!read_name(cursor, constellation_list, &p->modulation, "constellation")) return false;
  // Without a system token the constellation implies it: QPSK gives DVB-S, 8PSK and the two APSK
  // kinds give DVB-S2, and anything else is refused. An explicit system is not checked against the
  // constellation, so "S2" with QPSK passes.
  if (!system_given) {
    if (p->modulation == DVB_QPSK) {
      p->delivery_system = DVB_SYS_DVBS;
    } else if (p->modulation == DVB_PSK_8 || p->modulation == DVB_APSK_16 || p->modulation == DVB_APSK_32) {
      p->delivery_system = DVB_SYS_DVBS2;
    } else {
      log_direct("parse url error: mad constellation\n");
      return false;
    }
  }
  // Symbol rate and code rate are mandatory; the five items after them are optional but must keep
  // this order. An absent sat is stored as -1, since 0 is a value of sat_list.
  return read_unsigned(cursor, &p->symbol_rate, "symbol_rate") && read_code_rate(cursor, &p->code_rate, "code_rate") &&
         read_optional(cursor, 'R', rolloff_list, &p->rolloff, DVB_ROLLOFF_AUTO, "rolloff") &&
         read_optional(cursor, 'L', switch_pos_list, &p->switch_pos, DVB_LNB_NONE, "switch_pos") &&
         read_optional(cursor, 'V', voltage_mode_list, &p->voltage_mode, DVB_VOLTAGE_MODE_POL, "voltage_mode") &&
         read_optional(cursor, 'T', tone_mode_list, &p->tone_mode, DVB_TONE_MODE_BAND, "tone_mode") &&
         read_optional(cursor, 'S', sat_list, &p->sat, -1, "sat");
}

bool parse_url_tokens(char **cursor, dvb_tune_params *p) {
  if (get_param_str(cursor) == nullptr) return false;  // the display name, not interpreted
  if (!read_unsigned(cursor, &p->frequency, "frequency")) return false;
  // The tests run from explicit to implied. The "B:", "C:" and 'T' markers win at whatever
  // frequency, and only URLs without them are told apart by the number: 11538000 is read as
  // satellite, 538000000 as the older terrestrial form.
  bool form_read;
  if (starts_with(*cursor, "B:")) {
    form_read = parse_j83b(cursor, p);
  } else if (starts_with(*cursor, "C:")) {
    form_read = parse_dvbc(cursor, p);
  } else if (announced(cursor, 'T')) {
    form_read = parse_terrestrial(cursor, p);
  } else if (p->frequency <= 100000000u) {
    form_read = parse_satellite(cursor, p);
  } else {
    form_read = parse_older_terrestrial(cursor, p);
  }
  if (!form_read) return false;
  // Shared end of all forms. An optional item the form did not take is still next on the cursor
  // and would be read here as a number.
  int id = 0;
  if (!read_int(cursor, &id, "Original Network ID")) return false;
  // The field is 16 bits wide, so only the low 16 bits are kept; the service id below is read
  // straight into its int field.
  p->original_network_id = static_cast<uint16_t>(id);
  if (!read_int(cursor, &id, "Transport Stream ID")) return false;
  p->transport_stream_id = static_cast<uint16_t>(id);
  if (!read_int(cursor, &p->service_id, "Service ID")) return false;
  const char *postfix = get_param_str(cursor);
  if (postfix == nullptr) {
    log_direct("error while parsing postfix (end of file)\n");
    return false;
  }
  // The suffix is compared exactly, so a URL cut short in the middle is refused even if all its
  // tokens so far were good.
  if (strcmp(postfix, ".ts") != 0) {
    log_direct("dvb_parse_url() bad postfix: '%s'\n", postfix);
    return false;
  }
  return true;
}

}  // namespace

// Never fails: unknown or NULL text is logged and gives default_value, so a caller that must
// notice bad text uses parse_param.
int str2enum(const char *text, const dvb_param_list_entry *list, int default_value) {
  const dvb_param_list_entry *entry = find_exact(list, text);
  if (entry != nullptr) return entry->value;
  log_print("str2enum() invalid enum value '%s'", text != nullptr ? text : "");
  return default_value;
}

// "NONE" becomes FEC_AUTO as well, so the result is never FEC_NONE.
int str2fec(const char *text) {
  int value = str2enum(text, param_line_code_rates, DVB_FEC_AUTO);
  return value == DVB_FEC_NONE ? DVB_FEC_AUTO : value;
}

int str2qam(const char *text) { return str2enum(text, param_line_modulations, DVB_QAM_AUTO); }

}  // namespace chansweep

using namespace chansweep;

extern "C" {

// These getters return the static tables themselves: nothing to free, and the end is the entry
// whose name is null. This one gives the table without BW_AUTO.
const dvb_param_list_entry *get_bw_list(void) noexcept { return bw_list; }
const dvb_param_list_entry *get_fec_list(void) noexcept { return fec_list; }
const dvb_param_list_entry *get_modulation_list(void) noexcept { return constellation_list; }
const dvb_param_list_entry *get_transmission_mode_list(void) noexcept { return transmissionmode_list; }
const dvb_param_list_entry *get_guard_interval_list(void) noexcept { return guard_list; }
const dvb_param_list_entry *get_hierarchy_list(void) noexcept { return hierarchy_list; }
const dvb_param_list_entry *get_rolloff_list(void) noexcept { return rolloff_list; }

// The first entry with the value wins, so the table order picks the spelling among synonyms. NULL
// means a null list or an unlisted value.
const char *param_list_get_name_by_value(const dvb_param_list_entry *list, int value) noexcept {
  if (list == nullptr) return nullptr;
  for (; list->name != nullptr; list++) {
    if (list->value == value) return list->name;
  }
  return nullptr;
}

// Exact counterpart of try_parse_param for a single text: 1 on success, 0 with *out untouched
// otherwise.
int parse_param(int *out, const char *text, const dvb_param_list_entry *list) noexcept {
  const dvb_param_list_entry *entry = find_exact(list, text);
  if (entry == nullptr) {
    log_print("ERROR: Unrecognized value \"%s\"", text != nullptr ? text : "");
    return 0;
  }
  *out = entry->value;
  return 1;
}

// Cuts the next token in place by overwriting its colon, so the text must be writable and the
// returned pointer lives as long as that buffer. From "T2:1:BW_8" it returns "T2" and leaves the
// cursor at "1:BW_8". Two colons in a row give an empty token; NULL comes only at the end of the
// text or for a null cursor.
char *get_param_str(char **cursor) noexcept {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return nullptr;
  char *token = *cursor;
  char *separator = strchr(token, ':');
  if (separator != nullptr) {
    *separator = '\0';
    *cursor = separator + 1;
  } else {
    *cursor = token + strlen(token);
  }
  return token;
}

// Returns 0, -1 when no token is left, or -2 for an unknown name. The token is consumed even when
// it does not match, so a caller cannot retry it with another list.
int try_parse_param(char **cursor, const dvb_param_list_entry *list, int *out, const char *name) noexcept {
  const char *token = get_param_str(cursor);
  if (token == nullptr) {
    log_direct("try_parse_param() error while parsing '%s' (end of file)\n", name);
    return -1;
  }
  const dvb_param_list_entry *entry = match_name(list, token);
  if (entry == nullptr) {
    log_direct("try_parse_param() error while parsing '%s' (syntax error)\n", name);
    return -2;
  }
  log_direct("param %s = %d\n", name, entry->value);
  *out = entry->value;
  return 0;
}

int try_parse_int(char **cursor, int *out, const char *name) noexcept {
  const char *token = get_param_str(cursor);
  if (token == nullptr) {
    log_direct("try_parse_int() error while parsing '%s'\n", name);
    return -1;
  }
  // strtol reports overflow through errno but never clears it, so an old ERANGE would otherwise
  // reject a good number.
  errno = 0;
  long value = strtol(token, nullptr, 10);
  // The bounds are needed besides ERANGE where long has 64 bits: 3000000000 fits there but not in
  // an int. Text without digits gives 0, and characters after the number are ignored.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return -4;
  *out = static_cast<int>(value);
  log_direct("param %s = %d\n", name, *out);
  return 0;
}

int fec_is_valid(int value) noexcept {
  // Relies on the frontend API numbering, where FEC_NONE is 0, FEC_1_2 is 1 and FEC_9_10 is 11.
  // FEC_AUTO is 9 and therefore passes.
  if (value >= DVB_FEC_1_2 && value <= DVB_FEC_9_10) return 1;
  log_direct("check_fec(%d) failed.\n", value);
  return 0;
}

// Returns 1 on success and 0 otherwise. After a failure past the prefix test the record may be
// partly filled, so it should be used only when the result is 1.
int dvb_parse_url(const char *text, dvb_tune_params *params) noexcept {
  if (text == nullptr || params == nullptr) return 0;
  log_direct("dvb_parse_url(%s)\n", text);
  const char *rest = text;
  if (starts_with(rest, "dre://")) rest += strlen("dre://");
  if (!starts_with(rest, "dvb://")) return 0;
  rest += strlen("dvb://");
  if (*rest == '/') rest++;
  // Comes after the prefix test, so other kinds of URL leave the record untouched. The form
  // readers count on the zeros for the fields they do not set.
  memset(params, 0, sizeof *params);
  std::string tokens(rest);  // cut in place; the caller's text stays whole
  char *cursor = tokens.data();
  return parse_url_tokens(&cursor, params) ? 1 : 0;
}

}  // extern "C"
