// The losses of a tuning record through its channel URL (builder, then parser), as data.
#include "tests/support/url_losses.hpp"

#include <algorithm>
#include <sstream>

#include "dvb/tuning/lnb.h"

namespace chansweep::test {

// Models as data what happens to a tuning record that is turned into a channel URL and parsed
// again. make_losses() lists the rules through small factory helpers, url_losses() builds that
// list once, and expected_after_round_trip() applies it to a record. Rules reach record members
// through field_value() and set_field(), which carry every field as int64_t, so one rule type
// serves them all. Rules test the original record and write to a copy, so one rule's result does
// not trigger another. A rule's position in the list is also its index in the fired counters.
const Field all_fields[26] = {
    Field::service_id,          Field::frequency,          Field::symbol_rate,    Field::inversion,
    Field::rolloff,             Field::code_rate,          Field::code_rate_hp,   Field::code_rate_lp,
    Field::modulation,          Field::bandwidth,          Field::hierarchy_information,
    Field::guard_interval,      Field::transmission_mode,  Field::polarization,   Field::delivery_system,
    Field::plp_id,              Field::switch_pos,         Field::voltage_mode,   Field::tone_mode,
    Field::sat,                 Field::original_network_id, Field::transport_stream_id, Field::lnb_kind,
    Field::lnb_low_lo,          Field::lnb_high_lo,        Field::lnb_switch_freq,
};

// The switch has no default label, so a compiler with switch warnings on can point out an
// enumerator added to Field but not named here. The names also appear in record_diff() and
// loss_table_row(), so changing one changes the table text.
const char *field_name(Field field) {
  switch (field) {
    case Field::service_id: return "service_id";
    case Field::frequency: return "frequency";
    case Field::symbol_rate: return "symbol_rate";
    case Field::inversion: return "inversion";
    case Field::rolloff: return "rolloff";
    case Field::code_rate: return "code_rate";
    case Field::code_rate_hp: return "code_rate_hp";
    case Field::code_rate_lp: return "code_rate_lp";
    case Field::modulation: return "modulation";
    case Field::bandwidth: return "bandwidth";
    case Field::hierarchy_information: return "hierarchy_information";
    case Field::guard_interval: return "guard_interval";
    case Field::transmission_mode: return "transmission_mode";
    case Field::polarization: return "polarization";
    case Field::delivery_system: return "delivery_system";
    case Field::plp_id: return "plp_id";
    case Field::switch_pos: return "switch_pos";
    case Field::voltage_mode: return "voltage_mode";
    case Field::tone_mode: return "tone_mode";
    case Field::sat: return "sat";
    case Field::original_network_id: return "original_network_id";
    case Field::transport_stream_id: return "transport_stream_id";
    case Field::lnb_kind: return "lnb (kind)";
    case Field::lnb_low_lo: return "lnb.low_lo";
    case Field::lnb_high_lo: return "lnb.high_lo";
    case Field::lnb_switch_freq: return "lnb.switch_freq";
  }
  // Reached only by a Field value that is none of the enumerators, such as one cast from an
  // integer.
  return "?";
}

namespace {

// Finds the table entry by comparing the name and description pointers, not their text, so an LNB
// whose strings are equal but stored elsewhere is not matched. The walk ends at the first index
// for which lnb_get_by_ndx() gives null. The frequencies play no part, so an entry with altered
// frequencies still has its kind.
int64_t lnb_kind_of(const lnb_params &lnb) {
  for (int i = 0; lnb_get_by_ndx(i) != nullptr; i++) {
    if (lnb.name == lnb_get_by_ndx(i)->name && lnb.description == lnb_get_by_ndx(i)->description) return i;
  }
  return lnb.name == nullptr && lnb.description == nullptr ? -1 : -2;  // -2: not from the table
}

}  // namespace

// int64_t holds both the signed and the unsigned 32-bit members without change, so an unsigned
// 4294967295 stays distinct from a signed -1 when values are compared or checked against a range.
int64_t field_value(const dvb_tune_params &p, Field field) {
  switch (field) {
    case Field::service_id: return p.service_id;
    case Field::frequency: return p.frequency;
    case Field::symbol_rate: return p.symbol_rate;
    case Field::inversion: return p.inversion;
    case Field::rolloff: return p.rolloff;
    case Field::code_rate: return p.code_rate;
    case Field::code_rate_hp: return p.code_rate_hp;
    case Field::code_rate_lp: return p.code_rate_lp;
    case Field::modulation: return p.modulation;
    case Field::bandwidth: return p.bandwidth;
    case Field::hierarchy_information: return p.hierarchy_information;
    case Field::guard_interval: return p.guard_interval;
    case Field::transmission_mode: return p.transmission_mode;
    case Field::polarization: return p.polarization;
    case Field::delivery_system: return p.delivery_system;
    case Field::plp_id: return p.plp_id;
    case Field::switch_pos: return p.switch_pos;
    case Field::voltage_mode: return p.voltage_mode;
    case Field::tone_mode: return p.tone_mode;
    case Field::sat: return p.sat;
    case Field::original_network_id: return p.original_network_id;
    case Field::transport_stream_id: return p.transport_stream_id;
    case Field::lnb_kind: return lnb_kind_of(p.lnb);
    case Field::lnb_low_lo: return p.lnb.low_lo;
    case Field::lnb_high_lo: return p.lnb.high_lo;
    case Field::lnb_switch_freq: return p.lnb.switch_freq;
  }
  return 0;
}

// The inverse of field_value() for values that fit the member. The casts narrow without a check:
// 256 stored in the 8-bit plp_id becomes 0.
void set_field(dvb_tune_params &p, Field field, int64_t v) {
  switch (field) {
    case Field::service_id: p.service_id = static_cast<int32_t>(v); break;
    case Field::frequency: p.frequency = static_cast<uint32_t>(v); break;
    case Field::symbol_rate: p.symbol_rate = static_cast<uint32_t>(v); break;
    case Field::inversion: p.inversion = static_cast<int32_t>(v); break;
    case Field::rolloff: p.rolloff = static_cast<int32_t>(v); break;
    case Field::code_rate: p.code_rate = static_cast<int32_t>(v); break;
    case Field::code_rate_hp: p.code_rate_hp = static_cast<int32_t>(v); break;
    case Field::code_rate_lp: p.code_rate_lp = static_cast<int32_t>(v); break;
    case Field::modulation: p.modulation = static_cast<int32_t>(v); break;
    case Field::bandwidth: p.bandwidth = static_cast<int32_t>(v); break;
    case Field::hierarchy_information: p.hierarchy_information = static_cast<int32_t>(v); break;
    case Field::guard_interval: p.guard_interval = static_cast<int32_t>(v); break;
    case Field::transmission_mode: p.transmission_mode = static_cast<int32_t>(v); break;
    case Field::polarization: p.polarization = static_cast<uint32_t>(v); break;
    case Field::delivery_system: p.delivery_system = static_cast<int32_t>(v); break;
    case Field::plp_id: p.plp_id = static_cast<uint8_t>(v); break;
    case Field::switch_pos: p.switch_pos = static_cast<int32_t>(v); break;
    case Field::voltage_mode: p.voltage_mode = static_cast<int32_t>(v); break;
    case Field::tone_mode: p.tone_mode = static_cast<int32_t>(v); break;
    case Field::sat: p.sat = static_cast<int32_t>(v); break;
    case Field::original_network_id: p.original_network_id = static_cast<uint16_t>(v); break;
    case Field::transport_stream_id: p.transport_stream_id = static_cast<uint16_t>(v); break;
    case Field::lnb_kind:
      // The index must exist in the table, because the returned pointer is dereferenced directly.
      // The copy replaces the whole LNB including its three frequencies, so set lnb_kind before
      // any frequency that should differ from the table's.
      if (v >= 0) {
        p.lnb = *lnb_get_by_ndx(static_cast<int>(v));
      } else {
        // Every negative value lands here, including the -2 that lnb_kind_of() gives for an
        // unknown LNB, and reads back as -1. The three frequencies keep their values.
        p.lnb.name = nullptr;
        p.lnb.description = nullptr;
      }
      break;
    case Field::lnb_low_lo: p.lnb.low_lo = static_cast<uint32_t>(v); break;
    case Field::lnb_high_lo: p.lnb.high_lo = static_cast<uint32_t>(v); break;
    case Field::lnb_switch_freq: p.lnb.switch_freq = static_cast<uint32_t>(v); break;
  }
}

std::string record_diff(const dvb_tune_params &expected, const dvb_tune_params &actual) {
  std::ostringstream out;
  // Goes through all_fields, so a field missing from that array would go unnoticed here. Lines
  // come out in array order.
  for (Field f : all_fields) {
    if (field_value(expected, f) != field_value(actual, f)) {
      out << field_name(f) << ": expected " << field_value(expected, f) << ", got " << field_value(actual, f) << "\n";
    }
  }
  return out.str();
}

bool ValueSet::contains(int64_t value) const {
  bool listed = std::find(values.begin(), values.end(), value) != values.end();
  // With all_but set, the test is inverted. For {QPSK} with all_but, QPSK gives true != true, so
  // it is outside, and 8PSK gives false != true, so it is inside. An empty set without all_but
  // contains nothing.
  return listed != all_but;
}

namespace {

// Upper limit for numbers that are written unsigned but read as signed: 2147483647 still passes,
// 2147483648 does not.
constexpr int64_t kInt32Max = 2147483647;

// The union of kTerrestrialAndCable and kSatelliteBranch. A delivery system missing here matches
// no rule, and expected_after_round_trip() would then return its record unchanged, so a new system
// has to be added to this list and to the list of its branch.
const std::vector<int> kAll{0, 1, 2, 3, 5, 6, 11, 16, 18};
const std::vector<int> kTerrestrial{3, 16};
const std::vector<int> kDvbT{3};
const std::vector<int> kCable{1, 2};
const std::vector<int> kDvbC{1};
const std::vector<int> kJ83b{2};
const std::vector<int> kTerrestrialAndCable{1, 2, 3, 16};
// Every value but 1, 2, 3 and 16 takes the satellite branch of the builder.
const std::vector<int> kSatelliteBranch{0, 5, 6, 11, 18};
const std::vector<int> kCableAndSatelliteBranch{0, 1, 2, 5, 6, 11, 18};
// A subset of kSatelliteBranch: for these systems the URL names no system, so the parser derives
// one from the modulation. The other two, 5 and 6, have no delivery_system rule and are expected
// to come back as they were.
const std::vector<int> kNoSystemToken{0, 11, 18};

// These helpers fill UrlLoss by position, so reordering its members means changing all four. The
// why pointer is stored, not the text, so it must outlive the rule; string literals do.
UrlLoss fixed(std::vector<int> systems, Field field, int64_t to, const char *why) {
  return UrlLoss{std::move(systems), field, LossKind::Fixed, {}, to, 0, 0, std::nullopt, why};
}

// A value in from that already equals to may be listed: it is not counted as a loss.
UrlLoss mapped(std::vector<int> systems, Field field, ValueSet from, int64_t to, const char *why) {
  return UrlLoss{std::move(systems), field, LossKind::Mapped, std::move(from), to, 0, 0, std::nullopt, why};
}

// The to value of 0 is a placeholder, since an unreadable URL gives no record to write it to.
UrlLoss unreadable(std::vector<int> systems, Field field, ValueSet from, const char *why) {
  return UrlLoss{std::move(systems), field, LossKind::Unreadable, std::move(from), 0, 0, 0, std::nullopt, why};
}

// Both bounds are inclusive, so low and high themselves are readable.
UrlLoss unreadable_outside(std::vector<int> systems, Field field, int64_t low, int64_t high, const char *why) {
  return UrlLoss{std::move(systems), field, LossKind::UnreadableOutside, {}, 0, low, high, std::nullopt, why};
}

// Adds a condition to a finished rule. It is tested on the record being written, not on the values
// other rules have already put into the expected one.
UrlLoss when(UrlLoss loss, Field field, ValueSet values) {
  loss.when = Condition{field, std::move(values)};
  return loss;
}

// Order matters in two ways: it fixes each rule's index in fired, and where two rules set the same
// field the later one wins. A field with no rule for a system is expected to survive the trip
// unchanged.
std::vector<UrlLoss> make_losses() {
  const char *kNotWritten = "not written; stays 0";
  const char *kPrintedUnsigned = "written unsigned, read back as a signed 32-bit integer";
  const char *kNoLnb = "no LNB is written";
  std::vector<UrlLoss> l;
  // Numbers of every form.
  l.push_back(unreadable_outside(kAll, Field::service_id, 0, kInt32Max, kPrintedUnsigned));
  l.push_back(unreadable_outside(kTerrestrialAndCable, Field::frequency, 0, kInt32Max, kPrintedUnsigned));
  // The satellite limit is tighter than the signed 32-bit one: 100000000 is still readable,
  // 100000001 is not.
  l.push_back(unreadable_outside(kSatelliteBranch, Field::frequency, 0, 100000000,
                                 "above 100000000 the parser takes the older terrestrial form"));
  // Terrestrial systems are left out because their symbol rate is not written at all; a rule below
  // makes it 0 instead of making the URL unreadable.
  l.push_back(unreadable_outside(kCableAndSatelliteBranch, Field::symbol_rate, 0, kInt32Max, kPrintedUnsigned));
  l.push_back(unreadable_outside(kSatelliteBranch, Field::polarization, 0, kInt32Max, kPrintedUnsigned));

  // DVB-T and DVB-T2.
  l.push_back(fixed(kTerrestrial, Field::symbol_rate, 0, kNotWritten));
  l.push_back(fixed(kTerrestrial, Field::inversion, DVB_INVERSION_AUTO,
                    "not written; the terrestrial form's default is INVERSION_AUTO"));
  l.push_back(fixed(kTerrestrial, Field::rolloff, 0, kNotWritten));
  l.push_back(fixed(kTerrestrial, Field::code_rate, 0, kNotWritten));
  l.push_back(mapped(kTerrestrial, Field::code_rate_hp, {{DVB_FEC_NONE}}, DVB_FEC_AUTO,
                     "FEC_NONE is written as FEC_AUTO, which precedes it in fec_list"));
  l.push_back(mapped(kTerrestrial, Field::code_rate_lp, {{DVB_FEC_NONE}}, DVB_FEC_AUTO,
                     "FEC_NONE is written as FEC_AUTO, which precedes it in fec_list"));
  // Overlaps the LP rule above without conflict, as both give FEC_AUTO. The condition looks at the
  // original HP rate: with HP FEC_NONE and LP 3/4, HP comes back as FEC_AUTO but LP keeps 3/4,
  // because the rates were written.
  l.push_back(when(fixed(kTerrestrial, Field::code_rate_lp, DVB_FEC_AUTO,
                         "the code rates are written only when the HP code rate is not FEC_AUTO"),
                   Field::code_rate_hp, {{DVB_FEC_AUTO}}));
  l.push_back(unreadable(kTerrestrial, Field::modulation, {{DVB_VSB_8, DVB_VSB_16, DVB_PSK_8, DVB_DQPSK}},
                         "8VSB, 16VSB, 8PSK and DQPSK do not begin with Q: read as the original network id, "
                         "the identifiers shift"));
  // This is why the APSK values are missing from the unreadable modulation lists: they reach the
  // URL as QAM_AUTO, which the terrestrial and both cable forms accept.
  l.push_back(mapped(kTerrestrialAndCable, Field::modulation, {{DVB_APSK_16, DVB_APSK_32}}, DVB_QAM_AUTO,
                     "written as QAM_AUTO, the default, which precedes the APSK names in constellation_list"));
  l.push_back(mapped(kTerrestrial, Field::bandwidth, {{DVB_BW_AUTO}}, DVB_BW_8,
                     "not in bw_list: written with the default BW_8"));
  l.push_back(mapped(kTerrestrial, Field::hierarchy_information, {{DVB_HIERARCHY_NONE}}, DVB_HIERARCHY_AUTO,
                     "HIERARCHY_NONE is not written; the default is HIERARCHY_AUTO"));
  l.push_back(fixed(kTerrestrial, Field::polarization, 0, kNotWritten));
  // Limited to system 3. The other terrestrial system, 16, has no rule for this field, so its
  // plp_id is expected to come back unchanged.
  l.push_back(fixed(kDvbT, Field::plp_id, 0, kNotWritten));
  l.push_back(fixed(kTerrestrial, Field::switch_pos, 0, kNotWritten));
  l.push_back(fixed(kTerrestrial, Field::voltage_mode, 0, kNotWritten));
  l.push_back(fixed(kTerrestrial, Field::tone_mode, 0, kNotWritten));
  l.push_back(fixed(kTerrestrial, Field::sat, 0, "not written; only the satellite form sets -1"));

  // DVB-C and J.83B.
  l.push_back(fixed(kCable, Field::rolloff, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::code_rate_hp, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::code_rate_lp, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::hierarchy_information, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::guard_interval, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::transmission_mode, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::polarization, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::plp_id, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::switch_pos, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::voltage_mode, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::tone_mode, 0, kNotWritten));
  l.push_back(fixed(kCable, Field::sat, 0, "not written; only the satellite form sets -1"));
  l.push_back(mapped(kDvbC, Field::code_rate, {{DVB_FEC_NONE}}, DVB_FEC_AUTO,
                     "FEC_NONE is not written; the DVB-C default is FEC_AUTO"));
  l.push_back(unreadable(kDvbC, Field::modulation, {{DVB_QPSK}}, "QPSK is read but refused (unsupported modulation)"));
  l.push_back(unreadable(kDvbC, Field::modulation, {{DVB_VSB_8, DVB_VSB_16, DVB_PSK_8, DVB_DQPSK}},
                         "8VSB, 16VSB, 8PSK and DQPSK do not begin with Q: read as the symbol rate, the later "
                         "tokens shift"));
  // Only J.83B needs a bandwidth rule among the cable systems; a DVB-C record is expected to keep
  // its bandwidth.
  l.push_back(fixed(kJ83b, Field::bandwidth, DVB_BW_6, "not written; the J.83B form sets BW_6"));
  l.push_back(unreadable(kJ83b, Field::modulation, {{DVB_QPSK, DVB_QAM_16, DVB_QAM_32, DVB_QAM_128}},
                         "read but refused: J.83B takes QAM_64, QAM_256 and QAM_AUTO only"));
  l.push_back(unreadable(kJ83b, Field::modulation, {{DVB_VSB_8, DVB_VSB_16, DVB_PSK_8, DVB_DQPSK}},
                         "8VSB, 16VSB, 8PSK and DQPSK do not begin with Q: the symbol rate is not read, the later "
                         "tokens shift"));
  // The reverse of the DVB-C rule, because the two forms have opposite defaults: here FEC_NONE
  // survives and FEC_AUTO is lost, there FEC_AUTO survives and FEC_NONE is lost.
  l.push_back(mapped(kJ83b, Field::code_rate, {{DVB_FEC_AUTO}}, DVB_FEC_NONE,
                     "FEC_AUTO is not written; the J.83B default is FEC_NONE"));
  l.push_back(mapped(kJ83b, Field::inversion, {{DVB_INVERSION_AUTO}}, DVB_INVERSION_OFF,
                     "INVERSION_AUTO is not written; the J.83B default is INVERSION_OFF"));

  // Terrestrial and cable carry no LNB.
  l.push_back(fixed(kTerrestrialAndCable, Field::lnb_kind, -1, kNoLnb));
  // Setting lnb_kind to -1 clears just the name and description, so each frequency needs its own
  // rule to become 0.
  l.push_back(fixed(kTerrestrialAndCable, Field::lnb_low_lo, 0, kNoLnb));
  l.push_back(fixed(kTerrestrialAndCable, Field::lnb_high_lo, 0, kNoLnb));
  l.push_back(fixed(kTerrestrialAndCable, Field::lnb_switch_freq, 0, kNoLnb));

  // The satellite branch.
  l.push_back(fixed(kSatelliteBranch, Field::inversion, DVB_INVERSION_AUTO,
                    "not written; the satellite form sets INVERSION_AUTO"));
  l.push_back(mapped(kSatelliteBranch, Field::code_rate, {{DVB_FEC_NONE}}, DVB_FEC_AUTO,
                     "FEC_NONE is written as FEC_AUTO, which precedes it in fec_list"));
  l.push_back(fixed(kSatelliteBranch, Field::code_rate_hp, 0, kNotWritten));
  l.push_back(fixed(kSatelliteBranch, Field::code_rate_lp, 0, kNotWritten));
  // The set is inverted, so it also contains 8PSK itself. That value comes back unchanged and is
  // not counted, because a mapped rule applies only when the value differs from its target.
  l.push_back(mapped(kSatelliteBranch, Field::modulation, {{DVB_QPSK, DVB_APSK_16, DVB_APSK_32}, true}, DVB_PSK_8,
                     "every modulation but QPSK and the APSK ones is written as 8PSK"));
  l.push_back(fixed(kSatelliteBranch, Field::bandwidth, 0, kNotWritten));
  l.push_back(fixed(kSatelliteBranch, Field::hierarchy_information, 0, kNotWritten));
  l.push_back(fixed(kSatelliteBranch, Field::guard_interval, 0, kNotWritten));
  l.push_back(fixed(kSatelliteBranch, Field::transmission_mode, 0, kNotWritten));
  l.push_back(fixed(kSatelliteBranch, Field::plp_id, 0, kNotWritten));
  l.push_back(fixed(kSatelliteBranch, Field::switch_pos, DVB_LNB_NONE, "not written; the default is NONE"));
  l.push_back(fixed(kSatelliteBranch, Field::voltage_mode, DVB_VOLTAGE_MODE_POL,
                    "not written; the default is VOLTAGE_MODE_POL"));
  l.push_back(fixed(kSatelliteBranch, Field::tone_mode, DVB_TONE_MODE_BAND, "not written; the default is TONE_MODE_BAND"));
  l.push_back(fixed(kSatelliteBranch, Field::sat, -1, "not written; the satellite form's default is -1"));
  // The condition confines this to an LNB given by numbers. A record with a cleared LNB and all
  // frequencies 0 therefore has no readable satellite URL.
  l.push_back(when(unreadable(kSatelliteBranch, Field::lnb_low_lo, {{0}}, "the LNB decoder refuses a frequency of 0"),
                   Field::lnb_kind, {{-1}}));
  // This rule and the next split all modulations between them, so exactly one holds for a system
  // without a token. A QAM_64 record falls under the next: it is written as 8PSK and comes back as
  // DVB-S2.
  l.push_back(when(fixed(kNoSystemToken, Field::delivery_system, DVB_SYS_DVBS,
                         "no system token is written: QPSK makes the record DVB-S"),
                   Field::modulation, {{DVB_QPSK}}));
  l.push_back(when(fixed(kNoSystemToken, Field::delivery_system, DVB_SYS_DVBS2,
                         "no system token is written: 8PSK, APSK_16 and APSK_32 make the record DVB-S2"),
                   Field::modulation, {{DVB_QPSK}, true}));
  // Index 2 is the table entry STANDARD. Systems 5 and 6 are left out because the trouble arises
  // only where no system token is written.
  l.push_back(unreadable(kNoSystemToken, Field::lnb_kind, {{2}},
                         "STANDARD begins with S: without a system token it is read as one, and refused"));
  return l;
}

// Puts the separator before every value but the first, so {1, 2} gives "1, 2" and an empty list
// gives an empty string.
std::string join(const std::vector<int64_t> &values) {
  std::string out;
  for (size_t i = 0; i < values.size(); i++) out += (i > 0 ? ", " : "") + std::to_string(values[i]);
  return out;
}

std::string describe(const ValueSet &set) { return (set.all_but ? "all but " : "") + join(set.values); }

}  // namespace

// The list is built on the first call and shared afterwards, so references to it stay valid and
// indexes stay stable. Building it copies the system lists above, so the first call must come
// after this file's own constants are initialised, not from another file's static initialiser.
const std::vector<UrlLoss> &url_losses() {
  static const std::vector<UrlLoss> losses = make_losses();
  return losses;
}

// Applies each rule whose system list and condition match the record. Reading happens on record
// and writing on expected, which keeps the outcome free of chains: a value produced by one mapping
// is not mapped again by the next.
std::optional<dvb_tune_params> expected_after_round_trip(const dvb_tune_params &record, std::vector<int> *fired) {
  const std::vector<UrlLoss> &losses = url_losses();
  // Existing counts are kept and new slots start at 0, so one vector can be passed for many
  // records to total how often each rule fired.
  if (fired != nullptr) fired->resize(losses.size());
  dvb_tune_params expected = record;
  bool readable = true;
  for (size_t i = 0; i < losses.size(); i++) {
    const UrlLoss &loss = losses[i];
    if (std::find(loss.systems.begin(), loss.systems.end(), record.delivery_system) == loss.systems.end()) continue;
    if (loss.when && !loss.when->values.contains(field_value(record, loss.when->field))) continue;
    int64_t value = field_value(record, loss.field);
    bool applies = false;
    switch (loss.kind) {
      case LossKind::Fixed:
        // The target is stored in any case, but the rule counts as fired only if the record held
        // something else. A field that already had the default is no evidence that the rule works.
        applies = value != loss.to;
        set_field(expected, loss.field, loss.to);
        break;
      case LossKind::Mapped:
        // Excluding a value equal to the target keeps inverted sets, which may contain the target,
        // from counting an unchanged field.
        applies = loss.from.contains(value) && value != loss.to;
        if (applies) set_field(expected, loss.field, loss.to);
        break;
      case LossKind::Unreadable:
        applies = loss.from.contains(value);
        break;
      case LossKind::UnreadableOutside:
        applies = value < loss.low || value > loss.high;
        break;
    }
    // The loop goes on after an unreadable value, so that the remaining rules are still counted
    // for this record.
    if (applies && (loss.kind == LossKind::Unreadable || loss.kind == LossKind::UnreadableOutside)) readable = false;
    if (applies && fired != nullptr) (*fired)[i]++;
  }
  if (!readable) return std::nullopt;
  return expected;
}

// Produces four columns: systems, field, change and reason. Values appear as numbers, not constant
// names. The satellite rule for sat, for example, has the systems "0, 5, 6, 11, 18" and the change
// "always read back as -1". Any change of wording here has to be made in the document's table too.
std::string loss_table_row(const UrlLoss &loss) {
  // Copied to 64-bit values because join() takes the same vector type that ValueSet uses.
  std::vector<int64_t> systems(loss.systems.begin(), loss.systems.end());
  std::string change;
  switch (loss.kind) {
    case LossKind::Fixed:
      change = "always read back as " + std::to_string(loss.to);
      break;
    case LossKind::Mapped:
      change = describe(loss.from) + " read back as " + std::to_string(loss.to);
      break;
    case LossKind::Unreadable:
      change = describe(loss.from) + ": unreadable";
      break;
    case LossKind::UnreadableOutside:
      change = "outside " + std::to_string(loss.low) + " to " + std::to_string(loss.high) + ": unreadable";
      break;
  }
  // The condition is appended to the change column, and an inverted set reads "is all but"
  // followed by its values.
  if (loss.when) change += std::string(", when ") + field_name(loss.when->field) + " is " + describe(loss.when->values);
  return "| " + join(systems) + " | " + field_name(loss.field) + " | " + change + " | " + loss.why + " |";
}

}  // namespace chansweep::test
