// Fuzz target for parameter-line files: the input is the whole file, read line by line as the
// parameter-line scan reads it; every transponder it yields must hold the line vocabularies' values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/tune_params.h"
#include "dvb/scan/modes.hpp"

namespace {

bool within(int value, int low, int high) { return value >= low && value <= high; }

void check(const dvb_tune_params &p) {
  const bool terrestrial = p.delivery_system == DVB_SYS_DVBT || p.delivery_system == DVB_SYS_DVBT2;
  const bool cable = p.delivery_system == DVB_SYS_DVBC_ANNEX_A;
  if (!terrestrial && !cable) abort();
  if (!within(p.modulation, DVB_QPSK, DVB_VSB_16)) abort();
  if (terrestrial) {
    if (!within(p.bandwidth, DVB_BW_8, DVB_BW_AUTO) || p.inversion != DVB_INVERSION_AUTO) abort();
    if (!within(p.code_rate_hp, DVB_FEC_1_2, DVB_FEC_AUTO) || !within(p.code_rate_lp, DVB_FEC_1_2, DVB_FEC_AUTO))
      abort();
    if (!within(p.transmission_mode, DVB_TRANSMISSION_MODE_2K, DVB_TRANSMISSION_MODE_AUTO)) abort();
    if (!within(p.guard_interval, DVB_GUARD_INTERVAL_1_32, DVB_GUARD_INTERVAL_AUTO)) abort();
    if (!within(p.hierarchy_information, DVB_HIERARCHY_1, DVB_HIERARCHY_AUTO) || p.symbol_rate != 0) abort();
  } else {
    if (p.bandwidth != DVB_BW_8 || !within(p.inversion, DVB_INVERSION_OFF, DVB_INVERSION_AUTO)) abort();
    if (!within(p.code_rate, DVB_FEC_1_2, DVB_FEC_AUTO)) abort();
  }
  if (p.plp_id != 0 || p.service_id != 0) abort();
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
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (file == nullptr) return 0;
  chansweep::read_param_lines(file, check);
  fclose(file);
  return 0;
}
