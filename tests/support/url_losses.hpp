// What a channel URL keeps of a tuning record: per delivery system, the fields the URL builder
// leaves out or rewrites and the values that make its URL unreadable, as data. dvb/tuning/URL_ROUND_TRIP.md
// holds the same table (a test checks that the two agree).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dvb/tuning/transponder_holder.h"

namespace chansweep::test {

// The fields of dvb_tune_params; the LNB as its table entry (lnb_kind: index 0 to 5 of the table
// of kinds, -1 for an LNB given by numbers) and its three frequencies.
enum class Field {
  service_id,
  frequency,
  symbol_rate,
  inversion,
  rolloff,
  code_rate,
  code_rate_hp,
  code_rate_lp,
  modulation,
  bandwidth,
  hierarchy_information,
  guard_interval,
  transmission_mode,
  polarization,
  delivery_system,
  plp_id,
  switch_pos,
  voltage_mode,
  tone_mode,
  sat,
  original_network_id,
  transport_stream_id,
  lnb_kind,
  lnb_low_lo,
  lnb_high_lo,
  lnb_switch_freq,
};

extern const Field all_fields[26];

const char *field_name(Field field);
int64_t field_value(const dvb_tune_params &params, Field field);
// Setting lnb_kind to an index copies that table entry; -1 clears the name and description.
void set_field(dvb_tune_params &params, Field field, int64_t value);
// One line "name: expected X, got Y" per field that differs; empty when the records agree.
std::string record_diff(const dvb_tune_params &expected, const dvb_tune_params &actual);

// A set of field values; with all_but, every value except those listed.
struct ValueSet {
  std::vector<int64_t> values;
  bool all_but = false;
  bool contains(int64_t value) const;
};

enum class LossKind {
  Fixed,              // the field comes back as `to`, whatever it held
  Mapped,             // a value in `from` comes back as `to`
  Unreadable,         // a value in `from` makes the URL unreadable
  UnreadableOutside,  // a value outside [low, high] makes the URL unreadable
};

struct Condition {
  Field field;
  ValueSet values;
};

struct UrlLoss {
  std::vector<int> systems;  // delivery systems of the record the rule is about
  Field field;
  LossKind kind;
  ValueSet from;
  int64_t to = 0;
  int64_t low = 0;
  int64_t high = 0;
  std::optional<Condition> when;  // the rule holds only when this field of the record is in the set
  const char *why;
};

// Every loss of the URL builder followed by the URL parser.
const std::vector<UrlLoss> &url_losses();

// The record the parser gives back for the URL built from record (the rules applied to the
// record's own values), or nullopt when that URL is unreadable. When fired is given, the count of
// every rule that changed a value or made the URL unreadable goes up (indexed like url_losses()).
std::optional<dvb_tune_params> expected_after_round_trip(const dvb_tune_params &record,
                                                         std::vector<int> *fired = nullptr);

// The rule as the row of the table in dvb/tuning/URL_ROUND_TRIP.md.
std::string loss_table_row(const UrlLoss &loss);

}  // namespace chansweep::test
