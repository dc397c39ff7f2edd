// The parameter-line file mode: every terrestrial, cable and ATSC transponder of a regional file
// (the legacy line format or dvbv5, by content) scanned in turn; refused lines are logged and
// skipped, and a file of which nothing could be read fails.
#include <string>

#include "dvb/acquisition/scanner.h"
#include "dvb/scan/modes.hpp"
#include "dvb/scan/scan_modes.h"
#include "dvb/tuning/transponder_files.hpp"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace chansweep {

void apply_cable_inversion_markers(dvb_tune_params &params) {
  if (params.delivery_system != DVB_SYS_DVBC_ANNEX_A && params.delivery_system != DVB_SYS_DVBC_ANNEX_C) return;
  if (params.inversion != DVB_INVERSION_AUTO) return;
  if (FS_path_exists(root_path("/config/mxl241sf_inversion_on").c_str())) {
    params.inversion = DVB_INVERSION_ON;
    log_print("Using INVERSION_ON");
  } else if (FS_path_exists(root_path("/config/mxl241sf_inversion_off").c_str())) {
    params.inversion = DVB_INVERSION_OFF;
    log_print("Using INVERSION_OFF");
  }
}

}  // namespace chansweep

extern "C" {

int perform_dvb_param_line_file_scan(const char *hw_id, const char *path, string_array *results,
                                     char **errdesc) noexcept {
  log_print("[dvb] perform_dvb_param_line_file_scan(): config_file=%s", path);
  std::string text;
  std::string why;
  if (!chansweep::read_named_file(path, chansweep::kTransponderFileLimit, text, why)) {
    log_print("Cannot open \"%s\"", path);
    log_print("%s: %s", path, why.c_str());
    chansweep::store_errdesc(errdesc, "Failed to open configuration file");
    return 0;
  }
  DvbTsScanner *scanner = create_scanner(hw_id);
  if (scanner == nullptr) {
    chansweep::store_errdesc(errdesc, "Failed to initialize driver");
    return 0;
  }
  const chansweep::TransponderCounts counts = chansweep::read_transponder_text(
      text, chansweep::TransponderUse::kTerrestrialAndCable, [&](dvb_tune_params &params) {
        chansweep::apply_cable_inversion_markers(params);
        scan_transponder(scanner, &params, results);
      });
  int result = free_scanner(scanner);
  if (result == 0) chansweep::store_errdesc(errdesc, "Failed to deinitialize driver");
  // Lines were there, and not one named a transponder: a misspelt or foreign file, not a
  // region without transponders.
  if (counts.read == 0 && counts.refused > 0) {
    const std::string message = "No line or section of \"" + std::string(path) + "\" names a transponder";
    log_print("%s", message.c_str());
    chansweep::store_errdesc(errdesc, message.c_str());
    return 0;
  }
  return result;
}

}  // extern "C"
