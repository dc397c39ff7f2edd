// Scan modes that tune a front end: one transponder from a URL, satellite lists, driver-walked
// frequency ranges and the terrestrial preset; plus the scanner helpers they share.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvb/acquisition/scanner.h"
#include "dvb/acquisition/scanner.hpp"
#include "dvb/config/tuner_config.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/scan/url_output.h"
#include "dvb/si/si_parser.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/tuner_driver.h"
#include "dvb/scan/modes.hpp"
#include "dvb/tuning/url.h"
#include "dvb/tuning/lnb.h"
#include "util/clock.hpp"
#include "util/file_utils.h"
#include "util/file_utils.hpp"
#include "util/log.h"
#include "util/memory.hpp"

namespace {

// The limit is tested only after a step that reports more to do, so a scan can overrun it by the
// length of one step. Reaching it is not a failure: the channels gathered so far are still turned
// into result lines.
constexpr int kTransponderDeadlineSeconds = 24;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
// The highest frequency (kHz) or symbol rate (ksps) whose value in Hz or sps fits the record.
constexpr int kMaxThousands = 4294967;

// The successor is read before the node is freed, because the node's memory is gone afterwards. An
// empty list is fine.
void free_channels(dvb_channel *channel) {
  while (channel != nullptr) {
    dvb_channel *next = channel->next;
    dvb_channel_free(channel);
    channel = next;
  }
}

// Range and preset scans share everything after their first log line and their range record.
int run_range_scan(const char *hw_id, dvb_scan_range &range, bool preset, string_array *results, char **errdesc) {
  // The range walk reaches this object through range.callback_data, and the URLs are built from
  // its channel list. It must therefore outlive both steps, and each way out of the function has
  // to free it.
  dvb_scan_callback_data *data = dvb_scan_callback_data_create();
  DvbTsScanner *scanner = create_scanner(hw_id);
  if (scanner == nullptr) {
    chansweep::store_errdesc(errdesc, "Failed to initialize driver");
    dvb_scan_callback_data_free(data);
    return 0;
  }
  if (preset) log_print("XXX perform_dvb_t_scan_by_preset() for ATSC");
  range.callback_data = data;
  int result = dvb_ts_scanner_scan_range(scanner, &range, 0);
  // A walk that reports 0 adds no lines to results.
  if (result != 0) dvb_scan_build_channel_urls(&data->channels, results);
  // A failed release turns even a successful walk into 0, but lines already appended to results
  // stay there, so a caller can see failure and results together.
  if (free_scanner(scanner) == 0) {
    chansweep::store_errdesc(errdesc, "Failed to deinitialize driver");
    result = 0;
  }
  dvb_scan_callback_data_free(data);
  return result;
}

// The tuning fields both range forms set.
void fill_common_range(dvb_scan_range &range) {
  range.params.code_rate = DVB_FEC_AUTO;
  range.params.code_rate_hp = DVB_FEC_AUTO;
  range.params.code_rate_lp = DVB_FEC_NONE;
  range.params.guard_interval = DVB_GUARD_INTERVAL_AUTO;
  range.params.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
}

// Passing a null pointer to a %s conversion is undefined, so a lookup that yields no name is
// logged as fixed text instead.
const char *name_or_null(const char *name) { return name != nullptr ? name : "(null)"; }

// Creates or truncates "/tmp/signal_info.txt". A fixed name in a shared folder: a link, a FIFO
// or any other non-regular file planted there is never written through (nor waited on), and the
// refusal names the file.
FILE *create_signal_info_file() {
  std::string why;
  const int fd = chansweep::open_fixed_for_writing("/tmp/signal_info.txt", false, why);
  FILE *file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    // When fdopen succeeds the stream owns the descriptor and fclose closes it. When it fails the
    // descriptor still belongs to this function and would leak without this close.
    if (fd >= 0) close(fd);
    log_print("[chansweep] ERROR: Unable to write \"%s\": %s", chansweep::root_path("/tmp/signal_info.txt").c_str(),
              fd >= 0 ? strerror(errno) : why.c_str());
  }
  return file;
}

// Negative values must be refused too: cast to uint32_t they would become huge frequencies. Zero
// passes.
bool within_thousands(int value) { return value >= 0 && value <= kMaxThousands; }

}  // namespace

namespace chansweep {

// The caller's pointer must hold null or text that free() accepts, since the old description is
// released here. The copy is made before that release, so text may even point into the old
// description.
void store_errdesc(char **errdesc, const char *text) {
  if (*errdesc == text) return;
  char *copy = copy_text(text);
  free(*errdesc);
  *errdesc = copy;
}

}  // namespace chansweep

extern "C" {

// Looks up the configuration, finds the driver for its hardware id, then creates and initialises
// the tuner. Null means that one of these steps failed and nothing is left for the caller to
// release; a scanner that is returned must go back through free_scanner.
DvbTsScanner *create_scanner(const char *hw_id) noexcept {
  dvb_ts_tuner_config *config = get_required_tuner_config(hw_id);
  if (config == nullptr) return nullptr;
  const dvb_ts_tuner_metadata *metadata = dvb_ts_tuner_get_metadata_by_hardware_id(config->hardware_id);
  if (metadata == nullptr) return nullptr;
  Tuner *tuner = metadata->create(config);
  if (tuner == nullptr) return nullptr;
  // No scanner holds the tuner yet, so free_scanner cannot clean up. The tuner is finalized and
  // destroyed here, even though its init failed.
  if (tuner->init(tuner) == 0) {
    log_print("Tuner->init() failed");
    if (tuner->finalize(tuner) == 0) log_print("Tuner->finalize() failed");
    tuner->destroy(tuner);
    return nullptr;
  }
  return dvb_ts_scanner_create(tuner, config->spi_type);
}

// The tuner has to be fetched before the scanner that holds it is freed. Everything is released
// even when finalize fails, so the scanner must not be used again whatever the result; 0 only
// reports that failure.
int free_scanner(DvbTsScanner *scanner) noexcept {
  Tuner *tuner = dvb_ts_scanner_get_tuner(scanner);
  int finalized = tuner->finalize(tuner);
  if (finalized == 0) log_print("Tuner->finalize() failed");
  tuner->destroy(tuner);
  dvb_ts_scanner_free(scanner);
  return finalized;
}

int scan_transponder(DvbTsScanner *scanner, dvb_tune_params *params, string_array *results) noexcept {
  log_print("scan_transponder(): Starting to scan frequency %d...", static_cast<int>(params->frequency));
  // The hook is optional and runs before tuning, so transponders that never lock are reported as
  // well.
  if (chansweep::scan_progress_hooks().transponder != nullptr) chansweep::scan_progress_hooks().transponder(params);
  // Only 0 leads on to the scan loop. The other outcomes still call finish, with null because no
  // channel list is wanted, and leave results untouched.
  switch (dvb_ts_scanner_start(scanner, 0, 0, params)) {
    case 0:
      break;
    case 2:
      log_print("scan_transponder(): Signal not locked on start()");
      dvb_ts_scanner_finish(scanner, nullptr);
      return 0;
    case 3:
      log_print("scan_transponder(): Fatal error");
      dvb_ts_scanner_finish(scanner, nullptr);
      return 0;
    default:
      log_print("Internal error: scan_transponder(): dvb_ts_scanner_start() returned unexpected value");
      dvb_ts_scanner_finish(scanner, nullptr);
      return 0;
  }
  // On the monotonic clock: the set-system-time form sets the wall clock in the middle of this
  // loop, which must neither end the scan at once nor stretch it.
  const int64_t deadline = chansweep::clock::monotonic_us() + kTransponderDeadlineSeconds * kMicrosecondsPerSecond;
  for (bool finished = false; !finished;) {
    switch (dvb_ts_scanner_next(scanner)) {
      case 0:
        if (chansweep::clock::monotonic_us() >= deadline) {
          log_print("scan_transponder(): Scanning terminated on timeout (%d s)", kTransponderDeadlineSeconds);
          finished = true;
        }
        break;
      case 1:
        finished = true;
        break;
      case 2:
        log_print("scan_transponder(): Signal not locked on next()");
        dvb_ts_scanner_finish(scanner, nullptr);
        return 0;
      case 3:
        log_print("scan_transponder(): Fatal error");
        dvb_ts_scanner_finish(scanner, nullptr);
        return 0;
      default:
        log_print("Internal error: scan_transponder(): dvb_ts_scanner_next() returned unexpected value");
        dvb_ts_scanner_finish(scanner, nullptr);
        return 0;
    }
  }
  dvb_channel *channels = nullptr;
  dvb_ts_scanner_finish(scanner, &channels);
  log_print("dvb_ts_scanner_finish(): onid=%d, tsid=%d", params->original_network_id, params->transport_stream_id);
  // The list head is passed by address, so the list is freed through the pointer as it stands
  // after this call.
  dvb_scan_build_channel_urls(&channels, results);
  free_channels(channels);
  return 1;
}

int scan_transponders(const char *hw_id, const char *lnb_kind, dvb_transponder_holder *transponders,
                      string_array *results) noexcept {
  if (transponders == nullptr) {
    log_print("List of transponders to scan is empty");
    return 0;
  }
  lnb_params lnb;
  if (lnb_decode(lnb_kind, &lnb) < 0) {
    // At most the first 40 bytes of the argument are shown: it may be of any length.
    const size_t shown = lnb_kind != nullptr ? strnlen(lnb_kind, 41) : 0;
    // Measuring up to 41 bytes tells a full name from a cut one: 40 bytes print whole, while 41 or
    // more print the first 40 and then "...".
    log_print("[chansweep] ERROR: LNB \"%.*s%s\" refused: %s", static_cast<int>(shown > 40 ? 40 : shown),
              lnb_kind != nullptr ? lnb_kind : "", shown > 40 ? "..." : "", lnb_decode_error(lnb_kind));
    return 0;
  }
  // The tuner is opened only after the list and the LNB name have been accepted, so bad arguments
  // never touch the hardware.
  DvbTsScanner *scanner = create_scanner(hw_id);
  if (scanner == nullptr) return 0;
  if (chansweep::scan_progress_hooks().list != nullptr) {
    int count = 0;
    for (const dvb_transponder_holder *holder = transponders; holder != nullptr; holder = holder->next) count++;
    chansweep::scan_progress_hooks().list(count);
  }
  for (dvb_transponder_holder *holder = transponders; holder != nullptr; holder = holder->next) {
    // This overwrites the LNB settings in the caller's own list, and they remain there after the
    // scan.
    holder->params.lnb = lnb;
    // The result is ignored so that one transponder without a signal does not stop the rest. The
    // function's own result depends only on the release of the tuner.
    scan_transponder(scanner, &holder->params, results);
  }
  return free_scanner(scanner) != 0 ? 1 : 0;
}

int perform_url_scan(const char *hw_id, const char *url, string_array *results) noexcept {
  dvb_tune_params params = {};
  if (!dvb_parse_url(url, &params)) return 0;
  DvbTsScanner *scanner = create_scanner(hw_id);
  if (scanner == nullptr) return 0;
  scan_transponder(scanner, &params, results);
  // The marker file switches on the signal report. The report must come before free_scanner, which
  // finalizes and destroys the tuner being asked.
  if (FS_path_exists(chansweep::root_path("/tmp/print_signal_info").c_str())) {
    FILE *file = create_signal_info_file();
    // Failing to create the report fails the whole call, although the channel lines are already in
    // results.
    if (file == nullptr) {
      free_scanner(scanner);
      return 0;
    }
    // Zeroed so that any field the driver leaves unset prints as 0.
    dvb_signal_info info = {};
    Tuner *tuner = dvb_ts_scanner_get_tuner(scanner);
    tuner->get_signal_info(tuner, &info);
    log_print("ber= %d snr= %d strength= %d", info.ber, info.snr, info.strength);
    fprintf(file, "ber= %d snr= %d strength= %d", info.ber, info.snr, info.strength);
    fclose(file);
  }
  return free_scanner(scanner) != 0 ? 1 : 0;
}

int perform_simple_range_scan(const char *hw_id, int start_khz, int end_khz, int bandwidth, int symbol_rate_ksps,
                              int modulation, string_array *results, char **errdesc) noexcept {
  log_print("perform_simple_range_scan(): start_freq=%d, end_freq=%d, bandwidth=%s, symbol_rate=%d, modulation=%s",
            start_khz, end_khz, name_or_null(param_list_get_name_by_value(get_bw_list(), bandwidth)), symbol_rate_ksps,
            name_or_null(param_list_get_name_by_value(get_modulation_list(), modulation)));
  // Refused rather than wrapped into a range the caller never asked for.
  if (!within_thousands(start_khz) || !within_thousands(end_khz) || !within_thousands(symbol_rate_ksps)) {
    log_print("perform_simple_range_scan(): frequencies and symbol rate must lie between 0 and %d", kMaxThousands);
    chansweep::store_errdesc(errdesc, "Invalid range");
    return 0;
  }
  dvb_scan_range range = {};
  // The cast comes before the multiplication because the product can exceed a signed int. The
  // largest accepted value, 4294967, gives 4294967000, which fits; 4294968 would wrap to 704.
  range.params.frequency = static_cast<uint32_t>(start_khz) * 1000u;
  range.params.symbol_rate = static_cast<uint32_t>(symbol_rate_ksps) * 1000u;
  range.params.inversion = DVB_INVERSION_AUTO;
  range.params.modulation = modulation;
  range.params.bandwidth = bandwidth;
  range.params.hierarchy_information = DVB_HIERARCHY_NONE;
  range.params.delivery_system = DVB_SYS_DVBC_ANNEX_A;
  fill_common_range(range);
  range.end_frequency = static_cast<uint32_t>(end_khz) * 1000u;
  return run_range_scan(hw_id, range, false, results, errdesc);
}

int perform_dvb_t_scan_by_preset(const char *hw_id, int preset, string_array *results, char **errdesc) noexcept {
  (void)preset;  // every preset scans the same range
  dvb_scan_range range = {};
  // These bounds are already in Hz (473 MHz up to 850 MHz below), so the thousands check of the
  // other range form is not needed.
  range.params.frequency = 473000000;
  range.params.symbol_rate = 0;
  range.params.inversion = DVB_INVERSION_OFF;
  range.params.modulation = DVB_QAM_AUTO;
  range.params.bandwidth = DVB_BW_6;
  range.params.hierarchy_information = DVB_HIERARCHY_AUTO;
  range.params.delivery_system = DVB_SYS_DVBT;
  fill_common_range(range);
  range.end_frequency = 850000000;
  // The true flag only adds a log line once the scanner exists; the walk itself is the same as for
  // a plain range.
  return run_range_scan(hw_id, range, true, results, errdesc);
}

}  // extern "C"
