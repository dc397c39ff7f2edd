// The tuning record as Linux DVB API 5 front-end properties (linux/dvb/frontend.h): per delivery
// system the properties its front ends read, the LNB set-up of satellite requests with the
// DiSEqC 1.0 committed switch (Eutelsat DiSEqC bus, command 0x38 "write N0"), and DTV_STAT.
#include "drivers/linuxdvb/tune_request.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "dvb/tuning/lnb.h"

namespace chansweep::linuxdvb {
namespace {

// Turns one tuning record into the ordered DTV property list for a front end, and turns the front
// end's figures back into the program's own terms. make_tune_request settles the delivery system
// and modulation, checks the system against what the front end receives, plans the LNB for
// satellites and then appends the properties. The Value tables translate between record numbers
// and kernel numbers; a value missing from its table ends the request with a reason in why. The
// functions keep no state between calls and touch no device.
struct Value {
  int record;
  // The number sent to the kernel: an enum constant in most tables, a width in hertz in
  // kBandwidths.
  uint32_t uapi;
};

// Also the list of systems that can be requested: a record naming any other fails in lookup, even
// when the front end's own list is empty and so not checked.
constexpr Value kSystems[] = {
    {DVB_SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_A}, {DVB_SYS_DVBC_ANNEX_B, SYS_DVBC_ANNEX_B},
    {DVB_SYS_DVBT, SYS_DVBT},                 {DVB_SYS_DVBS, SYS_DVBS},
    {DVB_SYS_DVBS2, SYS_DVBS2},               {DVB_SYS_ATSC, SYS_ATSC},
    {DVB_SYS_DVBT2, SYS_DVBT2},               {DVB_SYS_DVBC_ANNEX_C, SYS_DVBC_ANNEX_C},
};

// Read in both directions: lookup goes from record to kernel, record_modulation goes back. Both
// take the first match, so a value listed twice on either side would hide its later entry.
constexpr Value kModulations[] = {
    {DVB_QPSK, QPSK},       {DVB_QAM_16, QAM_16},   {DVB_QAM_32, QAM_32},   {DVB_QAM_64, QAM_64},
    {DVB_QAM_128, QAM_128}, {DVB_QAM_256, QAM_256}, {DVB_QAM_AUTO, QAM_AUTO}, {DVB_VSB_8, VSB_8},
    {DVB_VSB_16, VSB_16},   {DVB_PSK_8, PSK_8},     {DVB_APSK_16, APSK_16}, {DVB_APSK_32, APSK_32},
    {DVB_DQPSK, DQPSK},
};

// Shared by the terrestrial high- and low-priority rates and by the inner code of cable and
// satellite requests.
constexpr Value kCodeRates[] = {
    {DVB_FEC_NONE, FEC_NONE}, {DVB_FEC_1_2, FEC_1_2}, {DVB_FEC_2_3, FEC_2_3},   {DVB_FEC_3_4, FEC_3_4},
    {DVB_FEC_4_5, FEC_4_5},   {DVB_FEC_5_6, FEC_5_6}, {DVB_FEC_6_7, FEC_6_7},   {DVB_FEC_7_8, FEC_7_8},
    {DVB_FEC_8_9, FEC_8_9},   {DVB_FEC_AUTO, FEC_AUTO}, {DVB_FEC_3_5, FEC_3_5}, {DVB_FEC_9_10, FEC_9_10},
};

// DTV_BANDWIDTH_HZ takes the channel width itself; 0 leaves it to the front end.
constexpr Value kBandwidths[] = {
    {DVB_BW_8, 8000000}, {DVB_BW_7, 7000000},   {DVB_BW_6, 6000000},       {DVB_BW_AUTO, 0},
    {DVB_BW_5, 5000000}, {DVB_BW_10, 10000000}, {DVB_BW_1_712, 1712000},
};

constexpr Value kInversions[] = {
    {DVB_INVERSION_OFF, INVERSION_OFF}, {DVB_INVERSION_ON, INVERSION_ON}, {DVB_INVERSION_AUTO, INVERSION_AUTO}};

constexpr Value kTransmissionModes[] = {
    {DVB_TRANSMISSION_MODE_2K, TRANSMISSION_MODE_2K},   {DVB_TRANSMISSION_MODE_8K, TRANSMISSION_MODE_8K},
    {DVB_TRANSMISSION_MODE_AUTO, TRANSMISSION_MODE_AUTO}, {DVB_TRANSMISSION_MODE_4K, TRANSMISSION_MODE_4K},
    {DVB_TRANSMISSION_MODE_1K, TRANSMISSION_MODE_1K},   {DVB_TRANSMISSION_MODE_16K, TRANSMISSION_MODE_16K},
    {DVB_TRANSMISSION_MODE_32K, TRANSMISSION_MODE_32K},
};

constexpr Value kGuardIntervals[] = {
    {DVB_GUARD_INTERVAL_1_32, GUARD_INTERVAL_1_32},     {DVB_GUARD_INTERVAL_1_16, GUARD_INTERVAL_1_16},
    {DVB_GUARD_INTERVAL_1_8, GUARD_INTERVAL_1_8},       {DVB_GUARD_INTERVAL_1_4, GUARD_INTERVAL_1_4},
    {DVB_GUARD_INTERVAL_AUTO, GUARD_INTERVAL_AUTO},     {DVB_GUARD_INTERVAL_1_128, GUARD_INTERVAL_1_128},
    {DVB_GUARD_INTERVAL_19_128, GUARD_INTERVAL_19_128}, {DVB_GUARD_INTERVAL_19_256, GUARD_INTERVAL_19_256},
};

constexpr Value kHierarchies[] = {
    {DVB_HIERARCHY_NONE, HIERARCHY_NONE}, {DVB_HIERARCHY_1, HIERARCHY_1},       {DVB_HIERARCHY_2, HIERARCHY_2},
    {DVB_HIERARCHY_4, HIERARCHY_4},       {DVB_HIERARCHY_AUTO, HIERARCHY_AUTO},
};

constexpr Value kRolloffs[] = {
    {DVB_ROLLOFF_35, ROLLOFF_35}, {DVB_ROLLOFF_20, ROLLOFF_20}, {DVB_ROLLOFF_25, ROLLOFF_25},
    {DVB_ROLLOFF_AUTO, ROLLOFF_AUTO}};

// Keyed by the kernel's number and wider than kSystems, so that an error text can also name
// systems a front end reports but no record can request.
struct SystemName {
  uint32_t system;
  const char *name;
};

constexpr SystemName kSystemNames[] = {
    {SYS_UNDEFINED, "UNDEFINED"}, {SYS_DVBC_ANNEX_A, "DVBC_ANNEX_A"}, {SYS_DVBC_ANNEX_B, "DVBC_ANNEX_B"},
    {SYS_DVBT, "DVBT"},           {SYS_DSS, "DSS"},                   {SYS_DVBS, "DVBS"},
    {SYS_DVBS2, "DVBS2"},         {SYS_DVBH, "DVBH"},                 {SYS_ISDBT, "ISDBT"},
    {SYS_ISDBS, "ISDBS"},         {SYS_ISDBC, "ISDBC"},               {SYS_ATSC, "ATSC"},
    {SYS_ATSCMH, "ATSCMH"},       {SYS_DTMB, "DTMB"},                 {SYS_CMMB, "CMMB"},
    {SYS_DAB, "DAB"},             {SYS_DVBT2, "DVBT2"},               {SYS_TURBO, "TURBO"},
    {SYS_DVBC_ANNEX_C, "DVBC_ANNEX_C"},
};

// DiSEqC 1.0: framing "command from the master, no reply, first transmission", address "any LNB,
// switcher or SMATV", command "write to port group 0 (committed switches)".
constexpr uint8_t kDiseqcFraming = 0xE0;
constexpr uint8_t kDiseqcAddress = 0x10;
constexpr uint8_t kDiseqcWriteN0 = 0x38;

// Writes *out on a match only. On a miss *out keeps its old content and why names the field and
// the number, so callers may leave their outputs uninitialised as long as they stop at false.
template <size_t N>
bool lookup(const Value (&table)[N], int record, const char *what, uint32_t *out, std::string *why) {
  for (const Value &v : table) {
    if (v.record == record) {
      *out = v.uapi;
      return true;
    }
  }
  *why = std::string(what) + " " + std::to_string(record) + " has no Linux DVB value";
  return false;
}

using Properties = std::vector<dtv_property>;

void add(Properties &properties, uint32_t cmd, uint32_t data) {
  // The braces zero the reserved words and the unused part of the union, so no stray stack bytes
  // reach the kernel.
  dtv_property p{};
  p.cmd = cmd;
  p.u.data = data;
  properties.push_back(p);
}

// False for an empty list, which is why make_tune_request tests for emptiness before it refuses a
// system.
bool receives_system(const SystemList &receives, uint32_t system) {
  return std::find(receives.begin(), receives.end(), system) != receives.end();
}

bool is_vsb(int modulation) { return modulation == DVB_VSB_8 || modulation == DVB_VSB_16; }

// The delivery system to tune, with ATSC recognised in its terrestrial representation.
bool choose_system(const dvb_tune_params &p, const SystemList &receives, uint32_t *system, int *modulation,
                   std::string *why) {
  *modulation = p.modulation;
  if (p.delivery_system == DVB_SYS_DVBT && p.bandwidth == DVB_BW_6) {
    // An empty list makes this false, so a 6 MHz record of automatic modulation then stays DVB-T.
    // With a list of ATSC alone the same record becomes ATSC with 8VSB; with both ATSC and DVB-T
    // it stays DVB-T.
    const bool atsc_only = receives_system(receives, SYS_ATSC) && !receives_system(receives, SYS_DVBT);
    if (is_vsb(p.modulation) || (p.modulation == DVB_QAM_AUTO && atsc_only)) {
      *system = SYS_ATSC;
      // Replaces the automatic modulation only; an explicit 16VSB is kept.
      if (!is_vsb(p.modulation)) *modulation = DVB_VSB_8;
      return true;
    }
  }
  // A record that names ATSC itself gets the same default, while an explicit modulation passes
  // through unchanged.
  if (p.delivery_system == DVB_SYS_ATSC && p.modulation == DVB_QAM_AUTO) *modulation = DVB_VSB_8;
  return lookup(kSystems, p.delivery_system, "delivery system", system, why);
}

bool add_terrestrial(const dvb_tune_params &p, Properties &props, std::string *why) {
  uint32_t bandwidth, code_rate_hp, code_rate_lp, transmission_mode, guard_interval, hierarchy;
  // All six lookups come before the first add, so a bad value leaves props without a partial
  // terrestrial set. The chain stops at the first failure, and why names that field.
  if (!lookup(kBandwidths, p.bandwidth, "bandwidth", &bandwidth, why) ||
      !lookup(kCodeRates, p.code_rate_hp, "high-priority code rate", &code_rate_hp, why) ||
      !lookup(kCodeRates, p.code_rate_lp, "low-priority code rate", &code_rate_lp, why) ||
      !lookup(kTransmissionModes, p.transmission_mode, "transmission mode", &transmission_mode, why) ||
      !lookup(kGuardIntervals, p.guard_interval, "guard interval", &guard_interval, why) ||
      !lookup(kHierarchies, p.hierarchy_information, "hierarchy", &hierarchy, why)) {
    return false;
  }
  add(props, DTV_BANDWIDTH_HZ, bandwidth);
  add(props, DTV_CODE_RATE_HP, code_rate_hp);
  add(props, DTV_CODE_RATE_LP, code_rate_lp);
  add(props, DTV_TRANSMISSION_MODE, transmission_mode);
  add(props, DTV_GUARD_INTERVAL, guard_interval);
  add(props, DTV_HIERARCHY, hierarchy);
  return true;
}

bool add_symbol_rate_and_code_rate(const dvb_tune_params &p, Properties &props, std::string *why) {
  // The kernel refuses a rate below the front end's minimum, so an automatic rate cannot be sent.
  if (p.symbol_rate == 0) {
    *why = "the symbol rate is automatic (0), which the Linux DVB API cannot tune; give one (6900 ksps is common on cable)";
    return false;
  }
  uint32_t code_rate;
  if (!lookup(kCodeRates, p.code_rate, "code rate", &code_rate, why)) return false;
  add(props, DTV_SYMBOL_RATE, p.symbol_rate);
  add(props, DTV_INNER_FEC, code_rate);
  return true;
}

bool plan_lnb(const dvb_tune_params &p, LnbControl *lnb, std::string *why) {
  // The range check also protects the data byte below: an input of 1 to 4, less one, fits the two
  // bits it is shifted into.
  if (p.switch_pos < DVB_LNB_NONE || p.switch_pos > DVB_LNB_4) {
    *why = "switch position " + std::to_string(p.switch_pos) + " is not a DiSEqC 1.0 input";
    return false;
  }
  lnb->high_band = lnb_high_band(&p) != 0;
  const bool high_voltage = lnb_high_voltage(&p) != 0;
  lnb->voltage = high_voltage ? SEC_VOLTAGE_18 : SEC_VOLTAGE_13;
  lnb->tone = lnb->high_band ? SEC_TONE_ON : SEC_TONE_OFF;
  const uint32_t oscillator = lnb_oscillator(&p.lnb, lnb->high_band);
  // The values are unsigned, so the smaller is taken from the larger. With the oscillator above
  // the signal, 3800000 kHz against 5150000 kHz gives 1350000 kHz instead of wrapping round.
  lnb->intermediate_khz = p.frequency > oscillator ? p.frequency - oscillator : oscillator - p.frequency;
  lnb->switch_port = p.switch_pos;
  // Example: input 3, high voltage and high band give 0xF0 | 2 << 2 | 2 | 1 = 0xFB, so the message
  // is E0 10 38 FB.
  if (lnb->switch_port != DVB_LNB_NONE) {
    // Data bits: option and position select the input, then polarisation (1 horizontal) and
    // band (1 high); the upper nibble marks all four as being set.
    const uint8_t data = static_cast<uint8_t>(0xF0 | ((lnb->switch_port - 1) << 2) | (high_voltage ? 2 : 0) |
                                              (lnb->high_band ? 1 : 0));
    lnb->switch_command = dvb_diseqc_master_cmd{{kDiseqcFraming, kDiseqcAddress, kDiseqcWriteN0, data, 0, 0}, 4};
  }
  return true;
}

// Limits before narrowing: 200 becomes 127, where a bare cast would give -56.
int8_t clamp_int8(int64_t value) { return static_cast<int8_t>(std::clamp<int64_t>(value, INT8_MIN, INT8_MAX)); }

// A 0.001 dB value in whole dB, rounded to the nearest.
int64_t whole_db(int64_t milli) { return (milli + (milli < 0 ? -500 : 500)) / 1000; }

// Uses the first entry only. A decibel value of -45600 becomes -46, and a relative value of 32768
// becomes 50 percent; any other scale gives 0.
int8_t db_or_percent(const dtv_fe_stats &stats) {
  if (stats.len == 0) return 0;
  const dtv_stats s = stats.stat[0];  // a copy: the record is packed
  if (s.scale == FE_SCALE_DECIBEL) return clamp_int8(whole_db(s.svalue));
  // The cap at 65535 comes before the multiplication, which keeps the product small and the result
  // at 100 or less.
  if (s.scale == FE_SCALE_RELATIVE) return clamp_int8(static_cast<int64_t>(std::min<uint64_t>(s.uvalue, 65535) * 100 / 65535));
  return 0;
}

}  // namespace

// Clears *out first, so a reused object carries no old properties. After a false return *out may
// be partly filled and must not be sent.
bool make_tune_request(const dvb_tune_params &p, const SystemList &receives, TuneRequest *out, std::string *why) {
  *out = TuneRequest{};
  int modulation_value;
  uint32_t system, modulation, inversion;
  if (!choose_system(p, receives, &system, &modulation_value, why) ||
      !lookup(kModulations, modulation_value, "modulation", &modulation, why) ||
      !lookup(kInversions, p.inversion, "inversion", &inversion, why)) {
    return false;
  }
  if (!receives.empty() && !receives_system(receives, system)) {
    *why = "the front end does not receive " + system_name(system) + " (it receives " + system_names(receives) + ")";
    return false;
  }
  out->system = system;
  out->modulation = modulation;
  out->satellite = system == SYS_DVBS || system == SYS_DVBS2;
  // Has to run before the frequency is added, because a satellite front end is tuned to the
  // intermediate frequency worked out here.
  if (out->satellite && !plan_lnb(p, &out->lnb, why)) return false;
  Properties &props = out->properties;
  add(props, DTV_DELIVERY_SYSTEM, system);
  // The kernel takes satellite frequencies in kHz and the others in Hz; a frequency that is not
  // satellite goes out as the record holds it.
  add(props, DTV_FREQUENCY, out->satellite ? out->lnb.intermediate_khz : p.frequency);
  add(props, DTV_MODULATION, modulation);
  add(props, DTV_INVERSION, inversion);
  switch (system) {
    case SYS_DVBT:
      if (!add_terrestrial(p, props, why)) return false;
      break;
    case SYS_DVBT2:
      if (!add_terrestrial(p, props, why)) return false;
      add(props, DTV_STREAM_ID, p.plp_id);
      break;
    case SYS_DVBC_ANNEX_A:
    case SYS_DVBC_ANNEX_C:
    case SYS_DVBS:
      if (!add_symbol_rate_and_code_rate(p, props, why)) return false;
      break;
    case SYS_DVBS2: {
      uint32_t rolloff;
      if (!add_symbol_rate_and_code_rate(p, props, why) || !lookup(kRolloffs, p.rolloff, "roll-off", &rolloff, why)) {
        return false;
      }
      add(props, DTV_ROLLOFF, rolloff);
      // Pilot detection is left to the front end; the record is not consulted for it.
      add(props, DTV_PILOT, PILOT_AUTO);
      break;
    }
    default:  // J.83B and ATSC: the modulation fixes the symbol rate and the code
      break;
  }
  // The kernel handles the properties in list order and starts tuning at this one, so a property
  // added after it would miss the tune.
  add(props, DTV_TUNE, 0);
  return true;
}

int record_modulation(uint32_t modulation) {
  for (const Value &v : kModulations) {
    if (v.uapi == modulation) return v.record;
  }
  return -1;
}

std::string system_name(uint32_t system) {
  for (const SystemName &s : kSystemNames) {
    if (s.system == system) return s.name;
  }
  // An unknown system still yields readable text, so error messages need no special case.
  return std::to_string(system);
}

std::string system_names(const SystemList &systems) {
  std::string names;
  for (uint32_t system : systems) {
    if (!names.empty()) names += ' ';
    names += system_name(system);
  }
  return names;
}

void signal_figures(const dtv_fe_stats &strength, const dtv_fe_stats &cnr, const dtv_fe_stats &bit_errors,
                    dvb_signal_info *out) {
  out->strength = db_or_percent(strength);
  out->snr = db_or_percent(cnr);
  out->ber = 0;
  // Only an absolute count is accepted; other scales leave ber at 0. The cap below stops a large
  // 64-bit count from turning negative in the 32-bit field.
  if (bit_errors.len != 0 && bit_errors.stat[0].scale == FE_SCALE_COUNTER) {
    out->ber = static_cast<int32_t>(std::min<uint64_t>(bit_errors.stat[0].uvalue, INT32_MAX));
  }
}

}  // namespace chansweep::linuxdvb
