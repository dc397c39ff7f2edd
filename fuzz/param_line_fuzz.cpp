// Fuzz target for transponder files in the legacy line format and the dvbv5 format (by content),
// read for both forms that take them: every transponder they yield must hold the values of the
// record's vocabularies and belong to the form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dvb/tuning/transponder_files.hpp"
#include "transponder_checks.hpp"
#include "platform/tune_params.h"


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
                                   [](dvb_tune_params &p) { chansweep::fuzz::check_terrestrial_and_cable(p); });
  chansweep::read_transponder_text(text, chansweep::TransponderUse::kSatellite,
                                   [](dvb_tune_params &p) { chansweep::fuzz::check_satellite(p); });
  return 0;
}
