// Fuzz target for transponder files in the legacy line format and the dvbv5 format (by content),
// read for both forms that take them: every transponder they yield must hold the values of the
// record's vocabularies and belong to the form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dvb/tuning/transponder_files.hpp"
#include "platform/tune_params.h"

namespace {

bool within(int value, int low, int high) { return value >= low && value <= high; }

void check_common(const dvb_tune_params &p) {
  if (!within(p.modulation, DVB_QPSK, DVB_DQPSK) || !within(p.inversion, DVB_INVERSION_OFF, DVB_INVERSION_AUTO)) abort();
  if (!within(p.code_rate, DVB_FEC_NONE, DVB_FEC_9_10) || p.service_id != 0) abort();
}

void check_terrestrial_and_cable(const dvb_tune_params &p) {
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
      if (p.bandwidth != DVB_BW_8 && p.bandwidth != DVB_BW_6) abort();
      break;
    default:
      abort();
  }
}

void check_satellite(const dvb_tune_params &p) {
  check_common(p);
  if (p.delivery_system != DVB_SYS_DVBS && p.delivery_system != DVB_SYS_DVBS2) abort();
  if (p.polarization > 1 || !within(p.rolloff, DVB_ROLLOFF_35, DVB_ROLLOFF_AUTO)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Every line is logged; the log would swamp the fuzzer's. The inversion marker files are looked
  // up under a root that does not exist, never in the machine's /config.
  stderr = fopen("/dev/null", "w");
  setenv("CHANSWEEP_ROOT", "/nonexistent/param_line_fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  chansweep::read_transponder_text(text, chansweep::TransponderUse::kTerrestrialAndCable,
                                   [](dvb_tune_params &p) { check_terrestrial_and_cable(p); });
  chansweep::read_transponder_text(text, chansweep::TransponderUse::kSatellite,
                                   [](dvb_tune_params &p) { check_satellite(p); });
  return 0;
}
