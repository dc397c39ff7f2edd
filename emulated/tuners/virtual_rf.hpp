// The emulated radio environment: the transponders on the air, read from "/config/virtual_rf.txt"
// under the root prefix, and which of them a front end finds for a tuning request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvb/tuning/transponder_holder.h"

namespace chansweep::tuners {

// A set of delivery systems (DVB_SYS_*), one bit each.
using SystemSet = uint32_t;
constexpr SystemSet system_bit(int system) { return system >= 0 && system < 32 ? 1u << system : 0u; }

struct Transponder {
  int number = 0;            // N of its keys
  int system = 0;            // DVB_SYS_*
  uint32_t frequency = 0;    // Hz; kHz for satellite
  uint32_t channel_width_hz = 0;  // terrestrial and cable
  uint32_t symbol_rate = 0;  // symbols per second
  int modulation = DVB_QAM_AUTO;  // DVB_QAM_AUTO when not stated
  int polarization = 0;      // satellite: 0 H, 1 V, 2 L, 3 R
  std::string file;          // the stream that plays there, resolved; empty: none
  int64_t lock_us = 0;       // time from tune to lock
  bool never_locks = false;
  int64_t lost_after_us = -1;  // time from lock to lock loss; -1 never
  int64_t bitrate = 0;       // bit/s; 0: from the stream's PCRs
  int snr = 0;
  int strength = 0;
  int ber = 0;
};

struct RadioEnvironment {
  std::vector<Transponder> transponders;
  bool has_dish_lnb = false;  // else the dish has the LNB each request names
  lnb_params dish_lnb = {};
  int tuned_serial = -1;      // number of the transponder playing on an input from the start, or -1
  int tuned_parallel = -1;
  bool satellite_apsk = false;  // the satellite front end's demodulator takes 16APSK and 32APSK
};

// Reads the radio environment; a missing file gives an empty one (logged when report_absence).
// Transponders with faulty keys are logged and left out.
RadioEnvironment load_radio_environment(bool report_absence);

// The transponder a front end able to demodulate the given systems finds for the request, the
// nearest in frequency when several answer; nullptr when none does.
const Transponder *find_transponder(const RadioEnvironment &environment, SystemSet receivable,
                                    const dvb_tune_params &request);

// The transponder with the number, or nullptr.
const Transponder *transponder_by_number(const RadioEnvironment &environment, int number);

// True for DVB-T, DVB-T2 and ATSC.
bool is_terrestrial(int system);

}  // namespace chansweep::tuners
