// Parameter-line files: one terrestrial or cable transponder per line ("T ...", "T2 ...",
// "C ..."), each scanned in turn; bad lines are logged and skipped.
#include <cstdio>
#include <cstring>

#include "dvb/chansweep.h"
#include "dvb/chansweep_modes.hpp"
#include "dvb/dvb_url.hpp"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace {

// Counts the terminating null, so fgets takes at most 255 characters per read.
constexpr int kLineBufferSize = 256;

// Reads the eight blank-separated fields that follow "T " or "T2 ". The caller has already set the
// delivery system, so one parser serves both. On false, params is left as it was.
bool parse_terrestrial(const char *fields, dvb_tune_params &params) {
  unsigned frequency = 0;
  char bandwidth[5], hp[5], lp[5], modulation[8], mode[5], guard[5], hierarchy[5];
  // Each width is one less than its array, leaving room for the null: %4s fills at most char[5].
  // Fewer than eight conversions reject the line, while text after the eighth field is not looked
  // at.
  if (sscanf(fields, "%u %4s %4s %4s %7s %4s %4s %4s\n", &frequency, bandwidth, hp, lp, modulation, mode, guard,
             hierarchy) != 8) {
    return false;
  }
  params.frequency = frequency;
  params.bandwidth = chansweep::str2enum(bandwidth, chansweep::param_line_bandwidths, DVB_BW_AUTO);
  params.code_rate_hp = chansweep::str2fec(hp);
  params.code_rate_lp = chansweep::str2fec(lp);
  params.modulation = chansweep::str2qam(modulation);
  params.transmission_mode =
      chansweep::str2enum(mode, chansweep::param_line_transmission_modes, DVB_TRANSMISSION_MODE_AUTO);
  params.guard_interval = chansweep::str2enum(guard, chansweep::param_line_guard_intervals, DVB_GUARD_INTERVAL_AUTO);
  params.hierarchy_information =
      chansweep::str2enum(hierarchy, chansweep::param_line_hierarchies, DVB_HIERARCHY_AUTO);
  // A line that names no hierarchy is tuned with automatic detection, so DVB_HIERARCHY_NONE does
  // not reach the tuner from here. The log line below shows the value after this change.
  if (params.hierarchy_information == DVB_HIERARCHY_NONE) params.hierarchy_information = DVB_HIERARCHY_AUTO;
  params.inversion = DVB_INVERSION_AUTO;
  log_print("Parsed DVB-T param line: %u %d %d %d %d %d %d %d", params.frequency, params.bandwidth,
            params.code_rate_hp, params.code_rate_lp, params.modulation, params.transmission_mode,
            params.guard_interval, params.hierarchy_information);
  return true;
}

// Reads frequency, symbol rate, code rate and modulation, in that order; all four must be present
// or params stays untouched.
bool parse_cable(const char *fields, dvb_tune_params &params) {
  unsigned frequency = 0;
  unsigned symbol_rate = 0;
  char code_rate[5], modulation[8];
  if (sscanf(fields, "%u %u %4s %7s\n", &frequency, &symbol_rate, code_rate, modulation) != 4) return false;
  params.frequency = frequency;
  params.symbol_rate = symbol_rate;
  params.code_rate = chansweep::str2fec(code_rate);
  params.modulation = chansweep::str2qam(modulation);
  // The line format has no bandwidth field for cable, so it is fixed here.
  params.bandwidth = DVB_BW_8;
  log_print("Parsed DVB-C param line: %u %u %d %d", params.frequency, params.symbol_rate, params.code_rate,
            params.modulation);
  // Spectral inversion is not in the line either; marker files choose it. The "on" file wins when
  // both exist, and the check is repeated for each cable line.
  if (FS_path_exists(chansweep::root_path("/config/mxl241sf_inversion_on").c_str())) {
    params.inversion = DVB_INVERSION_ON;
    log_print("Using INVERSION_ON");
  } else if (FS_path_exists(chansweep::root_path("/config/mxl241sf_inversion_off").c_str())) {
    params.inversion = DVB_INVERSION_OFF;
    log_print("Using INVERSION_OFF");
  } else {
    params.inversion = DVB_INVERSION_AUTO;
  }
  return true;
}

}  // namespace

extern "C" {

// Returns 1 or another non-zero value from free_scanner on success and 0 on failure, with errdesc
// set. Skipped lines do not change the result; they show only in the log.
int perform_dvb_param_line_file_scan(const char *hw_id, const char *path, string_array *results,
                                     char **errdesc) noexcept {
  log_print("[dvb] perform_dvb_param_line_file_scan(): config_file=%s", path);
  FILE *file = FS_fopen(path, "r");
  if (file == nullptr) {
    log_print("Cannot open \"%s\"", path);
    chansweep::store_errdesc(errdesc, "Failed to open configuration file");
    return 0;
  }
  // Created once and reused for all lines. The file is opened first, so a wrong path fails without
  // touching the driver.
  DvbTsScanner *scanner = create_scanner(hw_id);
  if (scanner == nullptr) {
    fclose(file);
    chansweep::store_errdesc(errdesc, "Failed to initialize driver");
    return 0;
  }
  char line[kLineBufferSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    // Only the first character is tested: a comment or an empty line must start in column one to
    // be passed over without an error in the log.
    if (line[0] == '#' || line[0] == '\n') continue;
    // Zeroed for every line, so that fields a terrestrial line set cannot leak into a cable line
    // after it.
    dvb_tune_params params = {};
    // The blank is part of the prefix: "T2 ..." has '2' where "T " needs a blank, so the two
    // cannot be confused.
    if (strncmp(line, "T ", 2) == 0 || strncmp(line, "T2 ", 3) == 0) {
      bool t2 = line[1] == '2';
      params.delivery_system = t2 ? DVB_SYS_DVBT2 : DVB_SYS_DVBT;
      const char *fields = line + (t2 ? 3 : 2);
      if (!parse_terrestrial(fields, params)) {
        log_print("Unable to parse DVB-T param line: %s", fields);
        log_print("Skipping the uncorrect param line.");
        continue;
      }
    } else if (strncmp(line, "C ", 2) == 0) {
      params.delivery_system = DVB_SYS_DVBC_ANNEX_A;
      if (!parse_cable(line + 2, params)) {
        log_print("Unable to parse DVB-C param line: %s", line + 2);
        log_print("Skipping the uncorrect param line.");
        continue;
      }
    } else {
      log_print("ERROR: DVB param line should begin with Delivery System type: T, T2 or C.");
      log_print("Skipping the uncorrect param line.");
      continue;
    }
    // The same results array is passed each time, so one call of this function covers the whole
    // file.
    scan_transponder(scanner, &params, results);
  }
  // Here 0 means that releasing the driver failed, and it becomes the result of the whole scan.
  int result = free_scanner(scanner);
  if (result == 0) chansweep::store_errdesc(errdesc, "Failed to deinitialize driver");
  fclose(file);
  return result;
}

}  // extern "C"
