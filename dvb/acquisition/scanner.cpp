// Transponder scanner: couples a Tuner with an SI acquisition for one transponder or for each
// transponder a driver-walked range scan finds; also the generic range walk for drivers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "dvb/acquisition/acquisition.h"
#include "dvb/acquisition/scanner.h"
#include "dvb/acquisition/scanner.hpp"
#include "dvb/si/si_parser.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/tuner_driver.h"
#include "util/clock.hpp"
#include "util/log.h"

namespace {

// The records the driver libraries share are locked: field order and widths as the drivers see
// them (the same checks stand as _Static_asserts in the C view of the headers).
constexpr size_t kWord = sizeof(void *);
// Offset of the first pointer-aligned field after a 4-byte field at the given offset. With 8-byte
// pointers, 20 gives 24 with no padding, while 24 gives 32 because four padding bytes follow the
// field.
constexpr size_t after_word(size_t offset) { return (offset + 4 + kWord - 1) / kWord * kWord; }
static_assert(std::is_standard_layout_v<dvb_signal_info> && offsetof(dvb_signal_info, snr) == 0 &&
              offsetof(dvb_signal_info, strength) == 1 && offsetof(dvb_signal_info, ber) == 4 &&
              sizeof(dvb_signal_info) == 8);
static_assert(std::is_standard_layout_v<Tuner> && offsetof(Tuner, init) == 0 && offsetof(Tuner, tune) == kWord &&
              offsetof(Tuner, scan_range) == 2 * kWord && offsetof(Tuner, get_signal_info) == 3 * kWord &&
              offsetof(Tuner, is_locked) == 4 * kWord && offsetof(Tuner, finalize) == 5 * kWord &&
              offsetof(Tuner, destroy) == 6 * kWord && sizeof(Tuner) == 7 * kWord);
static_assert(std::is_standard_layout_v<dvb_ts_tuner_metadata> && offsetof(dvb_ts_tuner_metadata, default_spi_type) == 0 &&
              offsetof(dvb_ts_tuner_metadata, supports_kind) == kWord &&
              offsetof(dvb_ts_tuner_metadata, is_default_kind) == 2 * kWord &&
              offsetof(dvb_ts_tuner_metadata, unused) == 3 * kWord &&
              offsetof(dvb_ts_tuner_metadata, create) == 4 * kWord && sizeof(dvb_ts_tuner_metadata) == 5 * kWord);
static_assert(std::is_standard_layout_v<dvb_scan_range> && offsetof(dvb_scan_range, params) == 0 &&
              offsetof(dvb_scan_range, end_frequency) == sizeof(dvb_tune_params) &&
              offsetof(dvb_scan_range, callback_data) == after_word(sizeof(dvb_tune_params)) &&
              offsetof(dvb_scan_range, callback) == after_word(sizeof(dvb_tune_params)) + kWord &&
              sizeof(dvb_scan_range) == after_word(sizeof(dvb_tune_params)) + 2 * kWord);

// One set for the whole process, shared by all scanners and read without a lock.
chansweep::ScanProgressHooks progress_hooks = {};

constexpr int kLockTimeoutSeconds = 10;
// Polling every 50 ms for up to 10 s comes to about 200 lock tests at most.
constexpr int64_t kLockPollMicroseconds = 50000;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

namespace chansweep {

const ScanProgressHooks &scan_progress_hooks() { return progress_hooks; }

// Copies the hooks, so the caller's struct may go away afterwards; NULL resets them all to empty.
void set_scan_progress_hooks(const ScanProgressHooks *hooks) { progress_hooks = hooks != nullptr ? *hooks : ScanProgressHooks{}; }

}  // namespace chansweep

extern "C" {

// The zeroed allocation leaves both started flags clear, and running out of memory aborts, so the
// result is never NULL. The tuner is only borrowed.
DvbTsScanner *dvb_ts_scanner_create(Tuner *tuner, int spi_type) noexcept {
  auto *scanner = static_cast<DvbTsScanner *>(calloc(1, sizeof(DvbTsScanner)));
  if (scanner == nullptr) abort();
  scanner->tuner = tuner;
  scanner->spi_type = spi_type;
  scanner->si_acquisition = dvb_ts_si_parser_create();
  return scanner;
}

// Frees the acquisition it created but not the tuner, which stays with the caller.
void dvb_ts_scanner_free(DvbTsScanner *scanner) noexcept {
  if (scanner == nullptr) return;
  dvb_ts_si_parser_free(scanner->si_acquisition);
  free(scanner);
}

Tuner *dvb_ts_scanner_get_tuner(const DvbTsScanner *scanner) noexcept { return scanner->tuner; }

// Returns 0 when sections are being acquired, 2 when tuning failed or no lock came, and 3 for a
// repeated start or a failed acquisition start. The params pointer is kept and handed to the
// acquisition in dvb_ts_scanner_finish, so it must stay valid until then.
int dvb_ts_scanner_start(DvbTsScanner *scanner, uint8_t flag_a, uint8_t flag_b, dvb_tune_params *params) noexcept {
  if (scanner->started) {
    log_print("Internal error: DvbTsScanner::start() called without a prior call to finish()");
    return 3;
  }
  // Set before anything can fail, so even after a failed tune the caller must call
  // dvb_ts_scanner_finish before starting again.
  scanner->started = 1;
  scanner->start_flags[0] = flag_a;
  scanner->start_flags[1] = flag_b;
  scanner->params = params;
  Tuner *tuner = scanner->tuner;
  if (tuner->tune(tuner, params, flag_b) == 0) {
    log_print("dvb_ts_scanner_start(): tuner->tune() failed\n");
    return 2;
  }
  // Measured on the monotonic clock: a wall clock set meanwhile neither cuts the wait short nor
  // stretches it. The lock test comes before the time test, so a lock found in the last poll counts.
  const int64_t tuned_at = chansweep::clock::monotonic_us();
  while (tuner->is_locked(tuner) == 0) {
    if (chansweep::clock::monotonic_us() - tuned_at >= kLockTimeoutSeconds * kMicrosecondsPerSecond) {
      log_print("dvb_ts_scanner_start(): Not locked after %d s\n", kLockTimeoutSeconds);
      return 2;
    }
    chansweep::clock::sleep_us(kLockPollMicroseconds);
  }
  // Set before starting, so that a failed start is still finished (and its demultiplexer closed).
  scanner->si_started = 1;
  if (!dvb_ts_si_parser_start(scanner->si_acquisition, scanner->spi_type)) return 3;
  dvb_ts_si_parser_set_service_id(scanner->si_acquisition, params->service_id);
  return 0;
}

// The acquisition's 0 and 1 pass through, but its error value 2 becomes 3, because 2 here means
// that the tuner has lost the signal. The lock is tested first, so a lost signal is reported
// without taking another acquisition step.
int dvb_ts_scanner_next(DvbTsScanner *scanner) noexcept {
  if (!scanner->started) {
    log_print("Internal error: DvbTsScanner::next() called without a prior call to start()");
    return 3;
  }
  if (scanner->tuner->is_locked(scanner->tuner) == 0) return 2;
  switch (dvb_ts_si_parser_next(scanner->si_acquisition)) {
    case 0:
      return 0;
    case 1:
      return 1;
    default:
      return 3;
  }
}

void dvb_ts_scanner_finish(DvbTsScanner *scanner, dvb_channel **channels_out) noexcept {
  if (!scanner->started) {
    log_print("Internal error: DvbTsScanner::finish() called without a prior call to start()");
    return;
  }
  scanner->started = 0;
  // After a failed tune or a missing lock the acquisition was never started; it is then not
  // finished, and channels_out is left untouched.
  if (scanner->si_started) {
    scanner->si_started = 0;
    dvb_ts_si_parser_finish(scanner->si_acquisition, channels_out, scanner->params);
  }
}

// The caller must have set range->callback_data to a dvb_scan_callback_data. The scanner and
// callback are filled in here, and the driver's scan_range then reports to
// dvb_ts_scanner_callback.
int dvb_ts_scanner_scan_range(DvbTsScanner *scanner, dvb_scan_range *range, int arg) noexcept {
  range->callback = dvb_ts_scanner_callback;
  static_cast<dvb_scan_callback_data *>(range->callback_data)->scanner = scanner;
  if (progress_hooks.range != nullptr) progress_hooks.range(range->params.frequency, range->end_frequency);
  return scanner->tuner->scan_range(scanner->tuner, range, arg);
}

// Runs a complete acquisition before it returns, while the driver waits on the transponder it has
// just found. A NULL found only reports progress.
void dvb_ts_scanner_callback(void *data, int percent, const dvb_tune_params *found) noexcept {
  log_print("Scan: %d%%.", percent);
  if (progress_hooks.range_step != nullptr) progress_hooks.range_step(percent, found);
  if (found == nullptr) return;
  auto *callback_data = static_cast<dvb_scan_callback_data *>(data);
  DvbTsScanner *scanner = callback_data->scanner;
  dvb_transponder_holder *holder = dvb_transponder_holder_create();
  // Copied because the driver may reuse its record: scan_dvb_ts_tuner passes the same request at
  // every step and only changes its frequency.
  holder->params = *found;
  // Appending at the tail keeps the transponders in the order they were found.
  if (callback_data->transponders == nullptr) {
    callback_data->transponders = holder;
  } else {
    dvb_transponder_holder *tail = callback_data->transponders;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = holder;
    holder->prev = tail;
  }
  DvbTsSiParser *acquisition = scanner->si_acquisition;
  scanner->si_started = 1;
  if (!dvb_ts_si_parser_start(acquisition, scanner->spi_type)) {
    log_print("Error: dvb_ts_si_parser_start");
    // A failed start must still be finished. With both arguments NULL no channels or ids are
    // collected, but the transponder stays in the list.
    dvb_ts_si_parser_finish(acquisition, nullptr, nullptr);
    scanner->si_started = 0;
    return;
  }
  Tuner *tuner = scanner->tuner;
  for (;;) {
    // Without this test, a signal lost midway could leave the loop waiting for sections that no
    // longer arrive. Leaving it still leads to the finish below, the same as a normal end or an
    // error.
    if (tuner->is_locked(tuner) == 0) {
      log_print("Error: signal lost");
      break;
    }
    int step = dvb_ts_si_parser_next(acquisition);
    if (step == 1 || step == 2) break;
  }
  // Channels of all transponders are added to one list, while the ids go into the holder's own
  // copy, since the driver's record is const.
  dvb_ts_si_parser_finish(acquisition, &callback_data->channels, &holder->params);
  scanner->si_started = 0;
  scanner->started = 0;
}

int dvb_ts_scanner_set_system_time(DvbTsScanner *scanner) noexcept {
  return dvb_ts_si_parser_set_system_time(scanner->si_acquisition);
}

int dvb_ts_scanner_set_single_service_mode(DvbTsScanner *scanner) noexcept {
  return dvb_ts_si_parser_set_single_service_mode(scanner->si_acquisition);
}

dvb_bouquet *dvb_ts_scanner_get_dvb_bouquets(const DvbTsScanner *scanner) noexcept {
  return dvb_ts_si_parser_get_dvb_bouquets(scanner->si_acquisition);
}

void dvb_ts_scanner_switch_to_recorder_mode(DvbTsScanner *scanner, dvb_recorder_callback callback) noexcept {
  dvb_ts_si_parser_switch_to_recorder_mode(scanner->si_acquisition, callback);
}

int dvb_ts_scanner_got_service_pids(const DvbTsScanner *scanner) noexcept {
  // Unlike the other forwarding calls, this one accepts a scanner without an acquisition and
  // answers 0.
  if (scanner->si_acquisition == nullptr) return 0;
  return dvb_ts_si_parser_got_service_pids(scanner->si_acquisition);
}

dvb_scan_callback_data *dvb_scan_callback_data_create(void) noexcept {
  auto *data = static_cast<dvb_scan_callback_data *>(calloc(1, sizeof(dvb_scan_callback_data)));
  if (data == nullptr) abort();
  return data;
}

// Frees whatever is still on the two lists, so a caller who wants to keep the channels must take
// them off first. The scanner is not freed.
void dvb_scan_callback_data_free(dvb_scan_callback_data *data) noexcept {
  if (data == nullptr) return;
  for (dvb_channel *channel = data->channels; channel != nullptr;) {
    // Read before the free, since the link lies inside the channel being released.
    dvb_channel *next = channel->next;
    dvb_channel_free(channel);
    channel = next;
  }
  for (dvb_transponder_holder *holder = data->transponders; holder != nullptr;) {
    dvb_transponder_holder *next = holder->next;
    dvb_transponder_holder_free(holder);
    holder = next;
  }
  free(data);
}

// Needs range->callback to be set, as dvb_ts_scanner_scan_range does. Returns 0 only for an
// unsupported delivery system or bandwidth, before any tuning; a walk that finds nothing still
// returns 1.
int scan_dvb_ts_tuner(Tuner *tuner, dvb_scan_range *range) noexcept {
  const char *system;
  switch (range->params.delivery_system) {
    case DVB_SYS_DVBC_ANNEX_A:
    case DVB_SYS_DVBC_ANNEX_C:
      system = "dvb-c";
      break;
    case DVB_SYS_DVBC_ANNEX_B:
      system = "j.83b";
      break;
    case DVB_SYS_DVBT:
      system = "dvb-t";
      break;
    case DVB_SYS_ATSC:
      system = "atsc";
      break;
    default:
      log_print("Error: unsupported delivery system");
      return 0;
  }
  // The step equals the channel bandwidth, so the walk moves from one channel to the adjacent one
  // and relies on the start frequency being on the channel grid.
  unsigned step_mhz;
  switch (range->params.bandwidth) {
    case DVB_BW_8:
      step_mhz = 8;
      break;
    case DVB_BW_7:
      step_mhz = 7;
      break;
    case DVB_BW_6:
      step_mhz = 6;
      break;
    case DVB_BW_5:
      step_mhz = 5;
      break;
    case DVB_BW_10:
      step_mhz = 10;
      break;
    default:
      log_print("Error: unsupported bandwidth");
      return 0;
  }
  const uint64_t start = range->params.frequency;
  const uint64_t end = range->end_frequency;
  log_print("scan_dvb_ts_tuner: start %d..%d step %dMHz", static_cast<int>(start / 1000), static_cast<int>(end / 1000),
            static_cast<int>(step_mhz));
  // A working copy: it carries modulation and the other settings to every step, while the caller's
  // range stays unchanged.
  dvb_tune_params request = range->params;
  if (end < start) return 1;
  // 64-bit steps: a range ending near 4.29 GHz must not wrap around and walk forever.
  for (uint64_t f = start; f <= end; f += uint64_t{step_mhz} * 1000000) {
    // Loses nothing, since f never exceeds the 32-bit end frequency.
    request.frequency = static_cast<uint32_t>(f);
    // From 474 to 490 MHz in 8 MHz steps this gives 0, 50 and 100. If the range is not a multiple
    // of the step, the last value stays below 100: up to 486 MHz it is 0 and 66. A range of one
    // frequency would divide by zero and reports 0 instead.
    int percent = end == start ? 0 : static_cast<int>((f - start) * 100 / (end - start));
    if (tuner->tune(tuner, &request, 0) != 0) {
      log_print("TS locked %s channel at %ukHz, bw=%uMHz Q=%d", system, static_cast<unsigned>(f / 1000), step_mhz,
                request.modulation);
      // The tuner is retuned only after the callback returns, so the callback can acquire from
      // this channel in the meantime.
      range->callback(range->callback_data, percent, &request);
    } else {
      range->callback(range->callback_data, percent, nullptr);
    }
  }
  return 1;
}

}  // extern "C"
