// Parameter-line files: one terrestrial or cable transponder per line ("T ...", "T2 ...",
// "C ..."), each scanned in turn; bad lines are logged and skipped.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dvb/acquisition/scanner.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/scan/modes.hpp"
#include "dvb/tuning/url.hpp"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace {

constexpr int kLineBufferSize = 256;

// The fields after a line's prefix, converted as scanf's "%u" and "%Ns" convert them: blanks
// skipped, then a decimal number, or a word of at most N characters (a longer word is split).
class Fields {
 public:
  explicit Fields(const char *text) : rest_(text) {}

  // Unlike "%u", a negative number or one beyond 32 bits is refused instead of wrapped into
  // another frequency.
  bool number(uint32_t &out) {
    skip_blanks();
    if (!rest_.empty() && rest_.front() == '+') {
      rest_.remove_prefix(1);
    } else if (!rest_.empty() && rest_.front() == '-') {
      return false;
    }
    uint64_t value = 0;
    size_t digits = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(rest_[digits] - '0');
      if (value > UINT32_MAX) return false;
      digits++;
    }
    if (digits == 0) return false;
    rest_.remove_prefix(digits);
    out = static_cast<uint32_t>(value);
    return true;
  }

  template <size_t N>
  bool word(char (&out)[N]) {
    skip_blanks();
    size_t length = 0;
    while (length < N - 1 && length < rest_.size() && !is_blank(rest_[length])) length++;
    if (length == 0) return false;
    memcpy(out, rest_.data(), length);
    out[length] = '\0';
    rest_.remove_prefix(length);
    return true;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  void skip_blanks() {
    while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
  }

  std::string_view rest_;
};

// "%u %4s %4s %4s %7s %4s %4s %4s": frequency, bandwidth, code rates HP and LP, modulation,
// transmission mode, guard interval, hierarchy.
bool parse_terrestrial(const char *text, dvb_tune_params &params) {
  Fields fields(text);
  uint32_t frequency = 0;
  char bandwidth[5], hp[5], lp[5], modulation[8], mode[5], guard[5], hierarchy[5];
  if (!fields.number(frequency) || !fields.word(bandwidth) || !fields.word(hp) || !fields.word(lp) ||
      !fields.word(modulation) || !fields.word(mode) || !fields.word(guard) || !fields.word(hierarchy)) {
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
  params.hierarchy_information = chansweep::str2enum(hierarchy, chansweep::param_line_hierarchies, DVB_HIERARCHY_AUTO);
  if (params.hierarchy_information == DVB_HIERARCHY_NONE) params.hierarchy_information = DVB_HIERARCHY_AUTO;
  params.inversion = DVB_INVERSION_AUTO;
  log_print("Parsed DVB-T param line: %u %d %d %d %d %d %d %d", params.frequency, params.bandwidth, params.code_rate_hp,
            params.code_rate_lp, params.modulation, params.transmission_mode, params.guard_interval,
            params.hierarchy_information);
  return true;
}

// "%u %u %4s %7s": frequency, symbol rate, code rate, modulation; the inversion from the marker
// files, tested for every line.
bool parse_cable(const char *text, dvb_tune_params &params) {
  Fields fields(text);
  uint32_t frequency = 0;
  uint32_t symbol_rate = 0;
  char code_rate[5], modulation[8];
  if (!fields.number(frequency) || !fields.number(symbol_rate) || !fields.word(code_rate) || !fields.word(modulation)) {
    return false;
  }
  params.frequency = frequency;
  params.symbol_rate = symbol_rate;
  params.code_rate = chansweep::str2fec(code_rate);
  params.modulation = chansweep::str2qam(modulation);
  params.bandwidth = DVB_BW_8;
  log_print("Parsed DVB-C param line: %u %u %d %d", params.frequency, params.symbol_rate, params.code_rate,
            params.modulation);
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

// One piece of the file (a line, or up to 255 bytes of a longer one) into params.
bool parse_line(const char *line, dvb_tune_params &params) {
  if (strncmp(line, "T ", 2) == 0 || strncmp(line, "T2 ", 3) == 0) {
    const bool t2 = line[1] == '2';
    params.delivery_system = t2 ? DVB_SYS_DVBT2 : DVB_SYS_DVBT;
    const char *fields = line + (t2 ? 3 : 2);
    if (parse_terrestrial(fields, params)) return true;
    log_print("Unable to parse DVB-T param line: %s", fields);
  } else if (strncmp(line, "C ", 2) == 0) {
    params.delivery_system = DVB_SYS_DVBC_ANNEX_A;
    if (parse_cable(line + 2, params)) return true;
    log_print("Unable to parse DVB-C param line: %s", line + 2);
  } else {
    log_print("ERROR: DVB param line should begin with Delivery System type: T, T2 or C.");
  }
  log_print("Skipping the uncorrect param line.");
  return false;
}

}  // namespace

namespace chansweep {

void read_param_lines(FILE *file, const std::function<void(dvb_tune_params &)> &scan) {
  char line[kLineBufferSize];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    dvb_tune_params params = {};
    if (parse_line(line, params)) scan(params);
  }
}

}  // namespace chansweep

extern "C" {

int perform_dvb_param_line_file_scan(const char *hw_id, const char *path, string_array *results,
                                     char **errdesc) noexcept {
  log_print("[dvb] perform_dvb_param_line_file_scan(): config_file=%s", path);
  FILE *file = FS_fopen(path, "r");
  // A directory opens but yields no line; it must not pass for a region without transponders.
  struct stat info;
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    file = nullptr;
  }
  if (file == nullptr) {
    log_print("Cannot open \"%s\"", path);
    chansweep::store_errdesc(errdesc, "Failed to open configuration file");
    return 0;
  }
  DvbTsScanner *scanner = create_scanner(hw_id);
  if (scanner == nullptr) {
    fclose(file);
    chansweep::store_errdesc(errdesc, "Failed to initialize driver");
    return 0;
  }
  chansweep::read_param_lines(file, [&](dvb_tune_params &params) { scan_transponder(scanner, &params, results); });
  int result = free_scanner(scanner);
  if (result == 0) chansweep::store_errdesc(errdesc, "Failed to deinitialize driver");
  fclose(file);
  return result;
}

}  // extern "C"
