// Delivery system descriptors of an NIT transport stream entry read into a tuning record: ETSI
// EN 300 468 6.2.13.2 (satellite), 6.2.13.1 (cable), 6.2.13.4 (terrestrial) and 6.4.6.3 (T2).
#pragma once

#include <cstdint>

#include "platform/tune_params.h"

namespace chansweep {

struct Delivery {
  dvb_tune_params params{};       // zero-filled but for the fields the descriptors give
  bool has_position = false;     // satellite: the orbital position is known
  int position_tenths_east = 0;  // tenths of a degree, west negative
};

// The tuning that a descriptor loop of an NIT transport stream entry gives: its satellite, cable
// or terrestrial delivery system descriptor, a T2 delivery system descriptor making the latter
// DVB-T2 with its PLP (or giving the frequency itself). False when the loop holds none of them.
bool read_delivery(const uint8_t *descriptors, int length, Delivery *out);

}  // namespace chansweep
