// The checks the transponder-file fuzz targets make of every transponder a reader yields: the
// values of the record's vocabularies, and a delivery system of the form that asked.
#pragma once

#include <cstdlib>

#include "platform/tune_params.h"

namespace chansweep::fuzz {

// Aborts on the first field of a transponder that its form does not allow. Each form's check runs
// check_common first, then tests the fields of its own delivery systems. The range tests include
// both ends and rest on the numeric order of the enumerators, so renumbering them changes what
// passes.
inline bool within(int value, int low, int high) { return value >= low && value <= high; }

inline void check_common(const dvb_tune_params &p) {
  if (!within(p.modulation, DVB_QPSK, DVB_DQPSK) || !within(p.inversion, DVB_INVERSION_OFF, DVB_INVERSION_AUTO)) abort();
  if (!within(p.code_rate, DVB_FEC_NONE, DVB_FEC_9_10) || p.service_id != 0) abort();
}

inline void check_terrestrial_and_cable(const dvb_tune_params &p) {
  check_common(p);
  switch (p.delivery_system) {
    case DVB_SYS_DVBT:
    case DVB_SYS_DVBT2:
      if (!within(p.bandwidth, DVB_BW_8, DVB_BW_1_712)) abort();
      if (!within(p.code_rate_hp, DVB_FEC_1_2, DVB_FEC_9_10) || !within(p.code_rate_lp, DVB_FEC_1_2, DVB_FEC_9_10)) abort();
      if (!within(p.transmission_mode, DVB_TRANSMISSION_MODE_2K, DVB_TRANSMISSION_MODE_32K)) abort();
      if (!within(p.guard_interval, DVB_GUARD_INTERVAL_1_32, DVB_GUARD_INTERVAL_19_256)) abort();
      if (!within(p.hierarchy_information, DVB_HIERARCHY_NONE, DVB_HIERARCHY_AUTO)) abort();
      break;
    case DVB_SYS_DVBC_ANNEX_A:
    case DVB_SYS_DVBC_ANNEX_B:
    case DVB_SYS_DVBC_ANNEX_C:
      // The two widths are compared singly, since a range would also admit any value numbered
      // between them.
      if (p.bandwidth != DVB_BW_8 && p.bandwidth != DVB_BW_6) abort();
      break;
    // A satellite system lands here too, so a record of the wrong form aborts even when its common
    // fields are in range.
    default:
      abort();
  }
}

inline void check_satellite(const dvb_tune_params &p) {
  check_common(p);
  if (p.delivery_system != DVB_SYS_DVBS && p.delivery_system != DVB_SYS_DVBS2) abort();
  if (p.polarization > 1 || !within(p.rolloff, DVB_ROLLOFF_35, DVB_ROLLOFF_AUTO)) abort();
}


}  // namespace chansweep::fuzz
