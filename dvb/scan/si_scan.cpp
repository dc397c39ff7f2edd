// SI-only scan: one SI acquisition on a recorded transport stream or on an already tuned front
// end, with test lines for its channels and the optional EPG dump; and the tuner lookup by id.
#include <cstring>
#include <sys/stat.h>

#include "dvb/acquisition/acquisition.h"
#include "dvb/config/tuner_config.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/scan/url_output.h"
#include "dvb/si/si_parser.h"
#include "platform/tuner_driver.h"
#include "dvb/epg/epg_cache.h"
#include "util/clock.hpp"
#include "util/log.h"

namespace {

constexpr int64_t kDeadlineMicroseconds = 24000000;
constexpr int64_t kStepPauseMicroseconds = 50000;

bool same_id(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Whether the two paths name one file (through links or other names); a path that does not
// exist yet is no file read.
bool same_file(const char *a, const char *b) {
  struct stat first;
  struct stat second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

extern "C" {

dvb_ts_tuner_config *get_required_tuner_config(const char *hw_id) noexcept {
  int count = dvb_config_get_num_tuner_configs();
  for (int i = 0; i < count; i++) {
    dvb_ts_tuner_config *config = dvb_config_get_tuner_config_by_ndx(i);
    if (same_id(config->hardware_id, hw_id)) return config;
  }
  log_print("[chansweep] FATAL ERROR: tuner config with hardware ID '%s' not found", hw_id != nullptr ? hw_id : "");
  return nullptr;
}

int perform_si_parsing(const char *hw_id, const char *ts_file, uint32_t byte_limit, const char *epg_dump_file,
                       string_array *results) noexcept {
  if (ts_file != nullptr && hw_id != nullptr) {
    log_print("INTERNAL ERROR: perform_si_parsing(): Both ts_filename and hardware_id specified");
    return 0;
  }
  if (ts_file == nullptr && hw_id == nullptr) {
    log_print("INTERNAL ERROR: perform_si_parsing(): None of ts_filename or hardware_id specified");
    return 0;
  }
  if (ts_file != nullptr && epg_dump_file != nullptr && same_file(ts_file, epg_dump_file)) {
    log_print("[chansweep] ERROR: The EPG dump file \"%s\" is the input file; nothing is scanned", epg_dump_file);
    return 0;
  }
  int spi_type = 0;
  if (hw_id != nullptr) {
    dvb_ts_tuner_config *config = get_required_tuner_config(hw_id);
    if (config == nullptr) return 0;
    spi_type = config->spi_type;
  }
  DvbTsSiParser *acquisition = dvb_ts_si_parser_create();
  if (ts_file != nullptr) dvb_ts_si_parser_read_from_file(acquisition, ts_file, byte_limit);
  if (!dvb_ts_si_parser_start(acquisition, spi_type)) {
    dvb_ts_si_parser_finish(acquisition, nullptr, nullptr);
    dvb_ts_si_parser_free(acquisition);
    return 0;
  }
  const bool from_file = ts_file != nullptr;
  // On the monotonic clock: a clock setter or NTP may set the wall clock during the scan, which
  // must neither end it at once nor stretch it.
  const int64_t deadline = chansweep::clock::monotonic_us() + kDeadlineMicroseconds;
  int result = 1;
  while (from_file || chansweep::clock::monotonic_us() < deadline) {
    int step = dvb_ts_si_parser_next(acquisition);
    if (step == 1) break;
    if (step == 2) {
      log_print("next() failed");
      result = 0;
      break;
    }
    // A live demultiplexer needs time to fill; file data is processed as it is sent.
    if (!from_file) chansweep::clock::sleep_us(kStepPauseMicroseconds);
  }
  dvb_channel *channels = nullptr;
  dvb_ts_si_parser_finish(acquisition, &channels, nullptr);
  dvb_scan_build_channel_urls(&channels, results);
  while (channels != nullptr) {
    dvb_channel *next = channels->next;
    dvb_channel_free(channels);
    channels = next;
  }
  dvb_ts_si_parser_free(acquisition);
  if (epg_dump_file != nullptr && epg_cache_dump_all(epg_dump_file) == 0 && result == 1) result = 2;
  return result;
}

}  // extern "C"
