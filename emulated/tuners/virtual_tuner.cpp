// Emulated tuner drivers: the six driver entry points, their metadata, and front ends that tune
// against the emulated radio environment and feed the stream of a locked transponder.
#include "emulated/tuners/virtual_tuner.hpp"

#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "platform/tuner_driver.h"
#include "emulated/tuners/virtual_rf.hpp"
#include "util/clock.hpp"
#include "util/log.h"

namespace chansweep::tuners {
namespace {

// Presents emulated chip pairs through driver metadata records whose create function builds a
// FrontEnd on the heap and hands out the Tuner embedded in it; the op_ functions turn that pointer
// back into the object. Tuning only chooses a transponder and computes when lock comes and goes.
// The change of state happens in locked(), so a caller has to poll it, directly or through the
// signal query, for the stream to start or stop. Range scans repeat tune and poll for each channel
// step. Apart from the front ends, default_feed opens streams that play on an input without
// tuning, with its shared state behind a mutex.
constexpr int kSerial = 0;
constexpr int kParallel = 1;

// The kind must be valid before the shift, since shifting by a negative or too large amount is
// undefined; has_kind checks it first.
constexpr unsigned kind_bit(int kind) { return 1u << kind; }

// One chip pair: the kinds it can receive, the kinds it is used for by default, and the delivery
// systems its demodulator locks to.
struct ChipPair {
  unsigned kinds;
  unsigned default_kinds;
  SystemSet systems;
};

constexpr SystemSet kCable = system_bit(DVB_SYS_DVBC_ANNEX_A) | system_bit(DVB_SYS_DVBC_ANNEX_C);
constexpr SystemSet kT = system_bit(DVB_SYS_DVBT);
constexpr SystemSet kT2 = system_bit(DVB_SYS_DVBT2);

// J.83B can be received but is not a default kind, so the two kind queries give different answers
// for it.
constexpr ChipPair kMxl241sf = {kind_bit(DVB_KIND_DVBC) | kind_bit(DVB_KIND_J83B), kind_bit(DVB_KIND_DVBC),
                                kCable | system_bit(DVB_SYS_DVBC_ANNEX_B)};
constexpr ChipPair kCxd2834 = {kind_bit(DVB_KIND_DVBT) | kind_bit(DVB_KIND_DVBC),
                               kind_bit(DVB_KIND_DVBT) | kind_bit(DVB_KIND_DVBC), kT | kT2 | kCable};
// Unlike kCxd2834 this pair lacks DVB-T2 among its systems, so a DVB-T request on it passes over
// DVB-T2 transponders.
constexpr ChipPair kCxd2817 = {kind_bit(DVB_KIND_DVBT) | kind_bit(DVB_KIND_DVBC),
                               kind_bit(DVB_KIND_DVBT) | kind_bit(DVB_KIND_DVBC), kT | kCable};
constexpr ChipPair kCxd2828 = {kind_bit(DVB_KIND_DVBT), kind_bit(DVB_KIND_DVBT), kT | kT2};
constexpr ChipPair kDs3000 = {kind_bit(DVB_KIND_DVBS), kind_bit(DVB_KIND_DVBS),
                              system_bit(DVB_SYS_DVBS) | system_bit(DVB_SYS_DVBS2)};
constexpr ChipPair kMn88436 = {kind_bit(DVB_KIND_ATSC) | kind_bit(DVB_KIND_J83B),
                               kind_bit(DVB_KIND_ATSC) | kind_bit(DVB_KIND_J83B),
                               system_bit(DVB_SYS_ATSC) | system_bit(DVB_SYS_DVBC_ANNEX_B)};

bool has_kind(unsigned set, int kind) { return kind >= 0 && kind <= DVB_KIND_J83B && (set & kind_bit(kind)) != 0; }

// The live inputs of the media SDK stand-in. One front end feeds an input at a time.
void media_sdk_live_input(int input, TsPlayout *playout) {
  // A null playout takes the source off the input.
  media_sdk_set_live_source(input, playout != nullptr ? playout->source() : nullptr);
}

// Never null: it starts with the default, and set_live_feed_sink puts the default back in place of
// a null sink. The feed code can therefore call it unchecked.
LiveFeedSink live_feed_sink = media_sdk_live_input;

// Same family of delivery systems, so that a modulation found on one is a valid value of the other.
int family(int system) {
  switch (system) {
    case DVB_SYS_DVBT:
    case DVB_SYS_DVBT2:
      return 1;
    case DVB_SYS_DVBC_ANNEX_A:
    case DVB_SYS_DVBC_ANNEX_B:
    case DVB_SYS_DVBC_ANNEX_C:
      return 2;
    case DVB_SYS_ATSC:
      return 3;
    default:
      // Satellite systems land here too. The modulation step in tune() refuses family 0, so two
      // systems without a family do not count as related.
      return 0;
  }
}

// Channel raster of the range walk per bandwidth, in MHz; 0 for none.
int step_mhz(int bandwidth) {
  switch (bandwidth) {
    case DVB_BW_8:
      return 8;
    case DVB_BW_7:
      return 7;
    case DVB_BW_6:
      return 6;
    case DVB_BW_5:
      return 5;
    case DVB_BW_10:
      return 10;
    default:
      return 0;
  }
}

// DVB-T2 and satellite cannot be asked for in a range walk. A DVB-T walk still finds DVB-T2
// transponders on chips that lock to them, because the matching answers a DVB-T request with both.
bool walkable_system(int system) {
  switch (system) {
    case DVB_SYS_DVBC_ANNEX_A:
    case DVB_SYS_DVBC_ANNEX_C:
    case DVB_SYS_DVBC_ANNEX_B:
    case DVB_SYS_DVBT:
    case DVB_SYS_ATSC:
      return true;
    default:
      return false;
  }
}

// Holds one front end's state between driver calls. tuned_ points into environment_, which
// therefore must not change after construction, and handle_.self points back at the object, which
// is why copying is disabled. playout_ is set only between the poll that first sees the lock and
// the loss, stop or retune that ends it.
class FrontEnd {
 public:
  // A null config is accepted and gives an empty id and the serial input; any interface type other
  // than kParallel also means serial.
  FrontEnd(const ChipPair &chips, const dvb_ts_tuner_config *config)
      : chips_(chips),
        id_(config != nullptr && config->hardware_id != nullptr ? config->hardware_id : ""),
        input_(config != nullptr && config->spi_type == kParallel ? kInputParallel : kInputSerial),
        environment_(load_radio_environment(true)) {
    handle_.self = this;
  }
  // The input must be released before the playout member is destroyed, since the sink still holds
  // a pointer into it.
  ~FrontEnd() { stop_feed(); }
  FrontEnd(const FrontEnd &) = delete;
  FrontEnd &operator=(const FrontEnd &) = delete;

  Tuner *tuner() { return &handle_.ops; }
  // Valid only for pointers handed out by create_front_end, as it relies on the Tuner being the
  // first member of a Handle.
  static FrontEnd *of(Tuner *tuner) { return reinterpret_cast<Handle *>(tuner)->self; }

  // Returns 1 when a transponder answers, which does not yet mean lock. On success it may
  // overwrite an automatic modulation or symbol rate in params with the transponder's own.
  int tune(dvb_tune_params *params) {
    // Comes before anything that can fail, so after an unsuccessful tune nothing from the previous
    // transponder plays on and locked() gives false.
    stop_feed();
    tuned_ = nullptr;
    if (is_terrestrial(params->delivery_system) &&
        (has_kind(chips_.kinds, DVB_KIND_DVBT) || has_kind(chips_.kinds, DVB_KIND_ATSC))) {
      log_print("[virtual_tuner] %s: dvbt_enable_antenna_power=%d", id_.c_str(), dvbt_enable_antenna_power);
    }
    // A DS3000 demodulates QPSK and 8PSK: an APSK transponder is out of its reach, asked for or
    // found.
    if (!apsk_within_reach(params->modulation, params->frequency)) return 0;
    const Transponder *t = find_transponder(environment_, chips_.systems, *params);
    // Only the nearest transponder is considered: if it uses APSK beyond reach, no other candidate
    // is tried.
    if (t != nullptr && !apsk_within_reach(t->modulation, params->frequency)) return 0;
    if (t == nullptr) {
      log_print("[virtual_tuner] %s: no signal at %u", id_.c_str(), params->frequency);
      return 0;
    }
    tuned_ = t;
    // Both times are absolute, and the loss counts from the lock, not from the tune. Tuned at
    // 5000000 with a lock time of 200000 and a loss after 1000000, the lock lasts from 5200000 to
    // 6200000. INT64_MAX stands for a lock that is not lost.
    lock_at_ = clock::monotonic_us() + t->lock_us;
    lost_at_ = t->lost_after_us < 0 ? INT64_MAX : lock_at_ + t->lost_after_us;
    // Without the reset, the first poll after a retune would take the new lock as already seen and
    // not start its stream.
    lock_seen_ = false;
    loss_seen_ = false;
    // The family test matters when a 6 MHz DVB-T request is answered by an ATSC transponder:
    // families 1 and 3 differ, so the modulation stays automatic rather than taking a value that
    // does not fit the requested system.
    if (params->modulation == DVB_QAM_AUTO && t->modulation != DVB_QAM_AUTO &&
        family(params->delivery_system) == family(t->system) && family(t->system) != 0) {
      params->modulation = t->modulation;
    }
    // An automatic symbol rate is resolved too, as a cable demodulator's blind scan reports it,
    // so that the channel URLs of a range scan carry a rate the transponder can be tuned with.
    if (params->symbol_rate == 0 && t->symbol_rate != 0 && family(params->delivery_system) == 2 &&
        family(t->system) == 2) {
      params->symbol_rate = t->symbol_rate;
    }
    log_print("[virtual_tuner] %s: transponder %d answers at %u", id_.c_str(), t->number, params->frequency);
    return 1;
  }

  // More than a query: the first call after lock_at_ starts the stream and the first after
  // lost_at_ ends it.
  bool locked() {
    if (tuned_ == nullptr || tuned_->never_locks) return false;
    const int64_t now = clock::monotonic_us();
    if (now < lock_at_) return false;
    // Tested before the lock branch, so if the first poll comes only after the loss, the stream is
    // not started at all. loss_seen_ keeps later polls from logging the loss again.
    if (now >= lost_at_) {
      if (!loss_seen_) {
        loss_seen_ = true;
        log_print("[virtual_tuner] %s: lock lost on transponder %d", id_.c_str(), tuned_->number);
        stop_feed();
      }
      return false;
    }
    if (!lock_seen_) {
      // Set whether or not the stream opens, so a file that fails to open is not tried again until
      // the next tune.
      lock_seen_ = true;
      log_print("[virtual_tuner] %s: locked on transponder %d", id_.c_str(), tuned_->number);
      start_feed();
    }
    return true;
  }

  void signal_info(dvb_signal_info *info) {
    // Asked once and kept, because the lock could end between two calls and the three values would
    // no longer match. It also guards tuned_, which may be null without lock.
    const bool lock = locked();
    info->snr = static_cast<int8_t>(lock ? tuned_->snr : 0);
    info->strength = static_cast<int8_t>(lock ? tuned_->strength : 0);
    info->ber = lock ? tuned_->ber : 0;
  }

  // Walks the range in channel steps; where a transponder answers it waits for lock and reports
  // the request at the transponder's frequency. A transponder reached again from the next step
  // is reported only once.
  int scan_range(dvb_scan_range *range) {
    // The range's parameters are only read; each step tunes with its own copy, since tune() writes
    // resolved values into it and these must not leak into the next step.
    const dvb_tune_params &common = range->params;
    if (!walkable_system(common.delivery_system)) {
      log_print("[virtual_tuner] %s: scan_range: unsupported delivery system %d", id_.c_str(), common.delivery_system);
      return 0;
    }
    const int step = step_mhz(common.bandwidth);
    if (step == 0) {
      log_print("[virtual_tuner] %s: scan_range: unsupported bandwidth %d", id_.c_str(), common.bandwidth);
      return 0;
    }
    // Frequencies are in Hz and widened to 64 bits: near the top of the 32-bit range the step past
    // the end would wrap around and the loop would not finish.
    const uint64_t start = common.frequency;
    const uint64_t end = range->end_frequency;
    log_print("[virtual_tuner] %s: scan_range %u..%u kHz, step %d MHz", id_.c_str(), common.frequency / 1000,
              range->end_frequency / 1000, step);
    const Transponder *last_found = nullptr;
    // An end below the start means no steps and no callbacks, yet the result is still 1. After the
    // loop the front end stays as the last step left it.
    for (uint64_t f = start; f <= end; f += static_cast<uint64_t>(step) * 1000000) {
      dvb_tune_params request = common;
      request.frequency = static_cast<uint32_t>(f);
      // From 474000000 to 490000000 in 8 MHz steps this gives 0, 50 and 100. A range of a single
      // frequency would divide by zero and reports 0.
      const int percent = end == start ? 0 : static_cast<int>((f - start) * 100 / (end - start));
      // The order counts: waiting makes sense only once a transponder has answered, and tuned_ is
      // then set. An 8 MHz transponder at 478 MHz is exactly 4 MHz from both 474 and 482 and so
      // answers twice; the comparison with last_found drops the second hit.
      const bool found = tune(&request) != 0 && wait_for_lock() && tuned_ != last_found;
      if (found) {
        last_found = tuned_;
        request.frequency = tuned_->frequency;
        log_print("[virtual_tuner] %s: scan_range: transponder %d locked at %u", id_.c_str(), tuned_->number,
                  request.frequency);
      }
      // Called on every step, so that progress moves on empty channels too. The request is local
      // to the step, and its pointer is valid only during the callback.
      if (range->callback != nullptr) range->callback(range->callback_data, percent, found ? &request : nullptr);
    }
    return 1;
  }

  void stop() {
    // The object stays usable: a later tune() starts afresh, and until then locked() gives false.
    stop_feed();
    tuned_ = nullptr;
  }

 private:
  struct Handle {
    Tuner ops;
    FrontEnd *self;
  };
  static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, ops) == 0);

  bool wait_for_lock() {
    // The lock is polled before the deadline is checked, so there is at least one attempt. A
    // transponder that never locks costs the full wait, and one whose lock time is longer than the
    // wait counts as not found.
    const int64_t deadline = clock::monotonic_us() + kScanLockWaitUs;
    for (;;) {
      if (locked()) return true;
      if (clock::monotonic_us() >= deadline) return false;
      clock::sleep_us(kScanLockPollUs);
    }
  }

  void start_feed() {
    if (tuned_->file.empty()) return;
    // The playout is timed from the lock itself, not from the poll that noticed it, and ends with
    // the loss. If it cannot be opened, the front end remains locked without a feed.
    playout_ = TsPlayout::open(tuned_->file, tuned_->bitrate, lock_at_, lost_at_);
    if (playout_ != nullptr) live_feed_sink(input_, playout_.get());
  }

  void stop_feed() {
    // A front end that feeds nothing leaves the input alone, so it does not cut off a stream that
    // someone else plays there.
    if (playout_ == nullptr) return;
    // The source lives inside the playout, so it has to leave the input before the playout is
    // destroyed.
    live_feed_sink(input_, nullptr);
    playout_.reset();
  }

  // The operations are still empty after construction; create_front_end fills them in before
  // anyone sees the Tuner.
  Handle handle_{};
  // Only a satellite front end, and only with the radio environment's satellite_apsk.
  bool demodulates_apsk() const { return (chips_.systems & system_bit(DVB_SYS_DVBS2)) != 0 && environment_.satellite_apsk; }

  // Used both for the modulation asked for and for that of the transponder found. Anything other
  // than the two APSK values passes, including automatic.
  bool apsk_within_reach(int modulation, uint32_t frequency) const {
    if ((modulation != DVB_APSK_16 && modulation != DVB_APSK_32) || demodulates_apsk()) return true;
    log_print("[virtual_tuner] %s: cannot demodulate %s at %u kHz; transponder skipped", id_.c_str(),
              modulation == DVB_APSK_16 ? "16APSK" : "32APSK", frequency);
    return false;
  }

  // Kept as a reference, so the chip pair must outlive the front end; the namespace-level
  // constants do.
  const ChipPair &chips_;
  std::string id_;
  int input_;
  RadioEnvironment environment_;
  const Transponder *tuned_ = nullptr;
  int64_t lock_at_ = 0;
  int64_t lost_at_ = 0;
  bool lock_seen_ = false;
  bool loss_seen_ = false;
  std::unique_ptr<TsPlayout> playout_;

  friend Tuner *create_front_end(const ChipPair &chips, const dvb_ts_tuner_config *config) noexcept;
};

int op_init(Tuner *) noexcept { return 1; }
int op_tune(Tuner *tuner, dvb_tune_params *params, uint8_t) noexcept { return FrontEnd::of(tuner)->tune(params); }
int op_scan_range(Tuner *tuner, dvb_scan_range *range, int) noexcept { return FrontEnd::of(tuner)->scan_range(range); }
int op_get_signal_info(Tuner *tuner, dvb_signal_info *info) noexcept {
  FrontEnd::of(tuner)->signal_info(info);
  return 1;
}
int op_is_locked(Tuner *tuner) noexcept { return FrontEnd::of(tuner)->locked() ? 1 : 0; }
// Ends reception but keeps the object; only op_destroy frees it, after which the Tuner pointer
// must not be used.
int op_finalize(Tuner *tuner) noexcept {
  FrontEnd::of(tuner)->stop();
  return 1;
}
int op_destroy(Tuner *tuner) noexcept {
  delete FrontEnd::of(tuner);
  return 1;
}

Tuner *create_front_end(const ChipPair &chips, const dvb_ts_tuner_config *config) noexcept {
  // The function is noexcept, so a failed allocation is reported as a null pointer instead of an
  // exception.
  auto *front_end = new (std::nothrow) FrontEnd(chips, config);
  if (front_end == nullptr) return nullptr;
  // The initialisers are positional and must follow the order of the members of Tuner.
  front_end->handle_.ops = {op_init, op_tune, op_scan_range, op_get_signal_info, op_is_locked, op_finalize, op_destroy};
  return front_end->tuner();
}

// One metadata record per chip pair; the operations take no object, so each pair gets its own.
template <const ChipPair &chips>
struct Driver {
  static int supports_kind(int kind) noexcept { return has_kind(chips.kinds, kind); }
  static int is_default_kind(int kind) noexcept { return has_kind(chips.default_kinds, kind); }
  static Tuner *create(const dvb_ts_tuner_config *config) noexcept { return create_front_end(chips, config); }
};

// Passing the chip pair as a template argument gives plain function pointers that already know
// their pair, so the records can be compile-time constants.
template <const ChipPair &chips>
constexpr dvb_ts_tuner_metadata metadata_of(int default_spi_type) {
  return {default_spi_type, Driver<chips>::supports_kind, Driver<chips>::is_default_kind, nullptr,
          Driver<chips>::create};
}

// The argument is only the interface the record names as default; the input a front end really
// feeds comes from the config given to create.
constexpr dvb_ts_tuner_metadata kMxl241sfMetadata = metadata_of<kMxl241sf>(kSerial);
constexpr dvb_ts_tuner_metadata kCxd2834Metadata = metadata_of<kCxd2834>(kParallel);
constexpr dvb_ts_tuner_metadata kCxd2817Metadata = metadata_of<kCxd2817>(kParallel);
constexpr dvb_ts_tuner_metadata kCxd2828Metadata = metadata_of<kCxd2828>(kParallel);
constexpr dvb_ts_tuner_metadata kDs3000Metadata = metadata_of<kDs3000>(kParallel);
constexpr dvb_ts_tuner_metadata kMn88436Metadata = metadata_of<kMn88436>(kSerial);

// The streams playing on the inputs from the start.
struct DefaultFeeds {
  // Guards all the other members; default_feed and reset_default_feeds hold it throughout.
  std::mutex mutex;
  bool loaded = false;
  RadioEnvironment environment;
  // Indexed by input. Records that the input has been decided, even when nothing plays there.
  bool served[3] = {};
  std::unique_ptr<TsPlayout> feeds[3];
};

DefaultFeeds &default_feeds() {
  // Constructed at first use, so it does not depend on the order in which static objects are
  // initialised.
  static DefaultFeeds feeds;
  return feeds;
}

}  // namespace

// A null sink restores the media SDK input.
void set_live_feed_sink(LiveFeedSink sink) { live_feed_sink = sink != nullptr ? sink : media_sdk_live_input; }

TsPlayout *default_feed(int input) {
  if (input != kInputSerial && input != kInputParallel) return nullptr;
  DefaultFeeds &d = default_feeds();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.served[input]) return d.feeds[input].get();
  // Set before the lookup, so an input without a stream, or one whose file does not open, gives
  // nullptr from then on without another attempt until reset_default_feeds.
  d.served[input] = true;
  if (!d.loaded) {
    d.environment = load_radio_environment(false);
    d.loaded = true;
  }
  const int number = input == kInputSerial ? d.environment.tuned_serial : d.environment.tuned_parallel;
  const Transponder *t = transponder_by_number(d.environment, number);
  if (t == nullptr || t->never_locks || t->file.empty()) return nullptr;
  // There is no tuning here, so the lock time is ignored: the stream starts now, and the time to
  // loss counts from now as well.
  const int64_t now = clock::monotonic_us();
  d.feeds[input] = TsPlayout::open(t->file, t->bitrate, now, t->lost_after_us < 0 ? INT64_MAX : now + t->lost_after_us);
  // The playout stays owned by the shared state; the pointer is good until reset_default_feeds.
  return d.feeds[input].get();
}

ts_live_source *default_source(int input) noexcept {
  TsPlayout *playout = default_feed(input);
  return playout != nullptr ? playout->source() : nullptr;
}

// Makes the next default_feed call read the configuration again and restart its stream from the
// beginning. Playouts and sources handed out earlier are destroyed here, so nothing may still be
// reading from them.
void reset_default_feeds() {
  DefaultFeeds &d = default_feeds();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.loaded = false;
  d.environment = RadioEnvironment();
  for (int i = 0; i < 3; i++) {
    d.served[i] = false;
    d.feeds[i].reset();
  }
}

namespace {
// Installed with the drivers, before any scan asks an input for data.
[[maybe_unused]] const bool default_source_installed = (media_sdk_set_default_source_provider(default_source), true);
}  // namespace

}  // namespace chansweep::tuners

using namespace chansweep::tuners;

extern "C" {

// The records are constants with static lifetime: callers may keep the pointers and must not free
// them.
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mxl241sf(void) noexcept { return &kMxl241sfMetadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831(void) noexcept { return &kCxd2834Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831(void) noexcept { return &kCxd2817Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2828_and_cxd2831(void) noexcept { return &kCxd2828Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_ds3000_and_ts2022(void) noexcept { return &kDs3000Metadata; }
const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mn88436_and_mxl603(void) noexcept { return &kMn88436Metadata; }

}  // extern "C"
