// The Linux DVB driver: a Tuner over any front end of the Linux DVB API version 5
// (linux/dvb/frontend.h), tuned with DTV properties, locked by FE_READ_STATUS, measured by
// DTV_STAT, and feeding its DVR device into the media SDK's live input while locked.
#include "drivers/linuxdvb/linux_dvb.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/frontend.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "drivers/linuxdvb/device.hpp"
#include "drivers/linuxdvb/dvr_feed.hpp"
#include "drivers/linuxdvb/tune_request.hpp"
#include "platform/linux_dvb.h"
#include "platform/tuner_driver.h"
#include "util/clock.hpp"
#include "util/file_utils.hpp"
#include "util/log.h"

namespace chansweep::linuxdvb {
namespace {

// Puts the Tuner operation table on top of one DVB front end, its demux and its DVR device. The
// op_ functions recover the FrontEnd from the Tuner pointer and forward to it. init must succeed
// before tune, because it opens the front end and reads the delivery systems a request is built
// from. tune returns without waiting for lock; polling the lock is what later starts or stops the
// feed. A second table on the same object has a tune that blocks until lock or timeout, and the
// range walk runs on that one.
constexpr int kSerial = 0;
constexpr int kParallel = 1;

// For example, adapter 0, "dvr" and 1 give /dev/dvb/adapter0/dvr1.
std::string device_name(int adapter, const char *kind, int number) {
  return "/dev/dvb/adapter" + std::to_string(adapter) + "/" + kind + std::to_string(number);
}

class FrontEnd {
 public:
  // A null config means adapter 0, frontend 0 and the serial input; an spi_type other than
  // kParallel also selects serial. label_ is built from adapter_ and number_, so those two must
  // stay declared before it.
  explicit FrontEnd(const dvb_ts_tuner_config *config)
      : adapter_(config != nullptr ? config->linux_dvb_adapter : 0),
        number_(config != nullptr ? config->linux_dvb_frontend : 0),
        input_(config != nullptr && config->spi_type == kParallel ? TS_LIVE_INPUT_PARALLEL : TS_LIVE_INPUT_SERIAL),
        label_("adapter" + std::to_string(adapter_) + "/frontend" + std::to_string(number_)) {
    // Both handles point back at this object, which therefore must not be copied or moved.
    handle_.self = this;
    walk_handle_.self = this;
  }
  // Detaches the live source before the members, and the feed with them, are destroyed.
  ~FrontEnd() { stop_feed(); }
  FrontEnd(const FrontEnd &) = delete;
  FrontEnd &operator=(const FrontEnd &) = delete;

  // Works for the pointers of both tables, since each is the first member of a Handle.
  static FrontEnd *of(Tuner *tuner) { return reinterpret_cast<Handle *>(tuner)->self; }
  Tuner *tuner() { return &handle_.ops; }

  int init() {
    const std::string path = root_path(device_name(adapter_, "frontend", number_));
    // The descriptor stays local until all checks have passed, so a failed init closes it and
    // leaves fd_ as it was.
    DeviceFd fd(device_calls().open_device(path.c_str(), O_RDWR));
    if (fd.get() < 0) {
      log_print("[linux_dvb] cannot open %s: %s", path.c_str(), strerror(errno));
      return 0;
    }
    dvb_frontend_info info{};
    if (!succeeded(control(fd.get(), FE_GET_INFO, &info), "FE_GET_INFO")) return 0;
    // Forces a terminator, because the name is printed as a C string below.
    info.name[sizeof info.name - 1] = '\0';
    dtv_property props[2] = {};
    props[0].cmd = DTV_API_VERSION;
    props[1].cmd = DTV_ENUM_DELSYS;
    dtv_properties request = {2, props};
    if (!succeeded(control(fd.get(), FE_GET_PROPERTY, &request), "FE_GET_PROPERTY")) return 0;
    receives_.clear();
    // Bounds the reported length by the array's size, so the loop cannot read past the data.
    const uint32_t count = std::min<uint32_t>(props[1].u.buffer.len, sizeof props[1].u.buffer.data);
    for (uint32_t i = 0; i < count; i++) receives_.push_back(props[1].u.buffer.data[i]);
    // Both devices are opened only to prove they exist and are closed again at once. A missing one
    // thus fails init instead of surfacing at the first lock, when the feed opens them for real.
    if (!device_present(demux_path(), O_RDWR) || !device_present(dvr_path(), O_RDONLY | O_NONBLOCK)) return 0;
    fd_.reset(fd.release());
    // The version has its major number in the high byte and its minor in the low one: 0x050B
    // prints as 5.11.
    log_print("[linux_dvb] %s: %s, DVB API %u.%u, delivery systems: %s", label_.c_str(), info.name,
              props[0].u.data >> 8, props[0].u.data & 0xFF, system_names(receives_).c_str());
    return 1;
  }

  // Starts tuning to the record; 1 when the front end took the request. params is not changed.
  int tune(const dvb_tune_params *params) {
    // The old feed and lock state go first, so a tune that fails at a later step leaves the front
    // end reported as unlocked, with no stale stream on the live input.
    stop_feed();
    tuned_ = false;
    lock_seen_ = false;
    if (fd_.get() < 0) {
      log_print("[linux_dvb] %s: cannot tune: the front end is not open", label_.c_str());
      return 0;
    }
    std::string why;
    if (!make_tune_request(*params, receives_, &request_, &why)) {
      log_print("[linux_dvb] %s: cannot tune: %s", label_.c_str(), why.c_str());
      return 0;
    }
    // Reads request_, so it has to follow make_tune_request.
    log_tune(*params);
    // Resets the property cache the kernel keeps for the front end, so that values of an earlier
    // tune do not leak into this one.
    dtv_property clear{};
    clear.cmd = DTV_CLEAR;
    dtv_properties clear_request = {1, &clear};
    if (!succeeded(control(fd_.get(), FE_SET_PROPERTY, &clear_request), "FE_SET_PROPERTY (DTV_CLEAR)")) return 0;
    // The LNB must already deliver the right band and polarisation when the front end begins its
    // search.
    if (request_.satellite && !set_up_lnb(request_.lnb)) return 0;
    dtv_properties tune_request = {static_cast<uint32_t>(request_.properties.size()), request_.properties.data()};
    if (!succeeded(control(fd_.get(), FE_SET_PROPERTY, &tune_request), "FE_SET_PROPERTY")) return 0;
    // Set only once the kernel has accepted the request; until then poll_lock reports no lock
    // without asking the device.
    tuned_ = true;
    return 1;
  }

  // Polling has side effects: the feed starts and stops inside it. A caller has to keep polling
  // for the feed to follow the lock.
  bool locked() {
    fe_status_t status;
    return poll_lock(&status);
  }

  void signal_info(dvb_signal_info *info) {
    *info = dvb_signal_info{};
    // A closed front end or a failed request leaves the figures zeroed, and op_get_signal_info
    // returns 1 in these cases too.
    if (fd_.get() < 0) return;
    dtv_property props[3] = {};
    props[0].cmd = DTV_STAT_SIGNAL_STRENGTH;
    props[1].cmd = DTV_STAT_CNR;
    props[2].cmd = DTV_STAT_POST_ERROR_BIT_COUNT;
    dtv_properties request = {3, props};
    if (!succeeded(control(fd_.get(), FE_GET_PROPERTY, &request), "FE_GET_PROPERTY (DTV_STAT)")) return;
    signal_figures(props[0].u.st, props[1].u.st, props[2].u.st, info);
  }

  // The program's generic range walk, on the view of this front end whose tune waits for lock.
  int scan_range(dvb_scan_range *range) {
    // Kept for walk_tune, which takes just the frequency from the record it is given and
    // everything else from here.
    walk_common_ = range->params;
    return scan_dvb_ts_tuner(&walk_handle_.ops, range);
  }

  // A step of the range walk: the range's request at the step's frequency; 1 once it locked,
  // with an automatic modulation replaced by the one the front end found.
  int walk_tune(dvb_tune_params *params) {
    // Works on a copy, so the caller's record changes only when the step has locked.
    dvb_tune_params attempt = walk_common_;
    attempt.frequency = params->frequency;
    if (tune(&attempt) == 0 || !wait_for_walk_lock(attempt.frequency)) return 0;
    report_found(&attempt);
    *params = attempt;
    return 1;
  }

  // Afterwards tune fails until init has opened the front end again.
  void stop() {
    stop_feed();
    tuned_ = false;
    lock_seen_ = false;
    fd_.reset();
  }

  Tuner *walk_view() { return &walk_handle_.ops; }

 private:
  struct Handle {
    Tuner ops;
    FrontEnd *self;
  };
  static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, ops) == 0);

  std::string demux_path() const { return root_path(device_name(adapter_, "demux", number_)); }
  std::string dvr_path() const { return root_path(device_name(adapter_, "dvr", number_)); }

  // Reads errno, so it must directly follow the call whose result it is given.
  bool succeeded(int result, const char *call) const {
    if (result >= 0) return true;
    log_print("[linux_dvb] %s: %s failed: %s", label_.c_str(), call, strerror(errno));
    return false;
  }

  bool device_present(const std::string &path, int flags) const {
    DeviceFd fd(device_calls().open_device(path.c_str(), flags));
    if (fd.get() >= 0) return true;
    log_print("[linux_dvb] %s: cannot open %s: %s", label_.c_str(), path.c_str(), strerror(errno));
    return false;
  }

  // The record's frequency is in kHz for satellite systems and in Hz for the others, hence the two
  // messages.
  void log_tune(const dvb_tune_params &params) const {
    const std::string system = system_name(request_.system);
    if (!request_.satellite) {
      log_print("[linux_dvb] %s: tuning %s at %u Hz", label_.c_str(), system.c_str(), params.frequency);
      return;
    }
    const LnbControl &lnb = request_.lnb;
    std::string port;
    if (lnb.switch_port != 0) port = ", DiSEqC input " + std::to_string(lnb.switch_port);
    log_print("[linux_dvb] %s: tuning %s at %u kHz: %s band, IF %u kHz, %s, tone %s%s", label_.c_str(),
              system.c_str(), params.frequency, lnb.high_band ? "high" : "low", lnb.intermediate_khz,
              lnb.voltage == SEC_VOLTAGE_18 ? "18 V" : "13 V", lnb.tone == SEC_TONE_ON ? "on" : "off", port.c_str());
  }

  // Voltage for the polarisation, the switch command with the tone off around it, the tone for
  // the band.
  bool set_up_lnb(const LnbControl &lnb) {
    const int fd = fd_.get();
    // DiSEqC commands are sent as bursts of the same 22 kHz tone that selects the band, so a
    // continuous tone has to be off first. Port 0 means no switch command, and this step and the
    // pauses are skipped.
    if (lnb.switch_port != 0 &&
        !succeeded(device_calls().control(fd, FE_SET_TONE, SEC_TONE_OFF), "FE_SET_TONE")) {
      return false;
    }
    if (!succeeded(device_calls().control(fd, FE_SET_VOLTAGE, lnb.voltage), "FE_SET_VOLTAGE")) return false;
    if (lnb.switch_port != 0) {
      clock::sleep_us(kDiseqcQuietUs);
      dvb_diseqc_master_cmd command = lnb.switch_command;
      if (!succeeded(control(fd, FE_DISEQC_SEND_MASTER_CMD, &command), "FE_DISEQC_SEND_MASTER_CMD")) return false;
      clock::sleep_us(kDiseqcQuietUs);
    }
    // Runs last, with or without a switch, because the tone must stay steady from here on for the
    // LNB to hold its band.
    return succeeded(device_calls().control(fd, FE_SET_TONE, lnb.tone), "FE_SET_TONE");
  }

  // FE_READ_STATUS; starts the feed when lock comes and stops it when lock goes.
  bool poll_lock(fe_status_t *status) {
    *status = static_cast<fe_status_t>(0);
    // The status was zeroed above, so callers can read it even when no tune is in force.
    if (!tuned_) return false;
    if (!succeeded(control(fd_.get(), FE_READ_STATUS, status), "FE_READ_STATUS")) return false;
    const bool lock = (*status & FE_HAS_LOCK) != 0;
    // Only a change of lock acts, so repeated polls neither restart the feed nor log again. With
    // lock_seen_ set first, a feed that fails to start is not tried again on each poll.
    if (lock && !lock_seen_) {
      lock_seen_ = true;
      log_print("[linux_dvb] %s: locked (status 0x%02x)", label_.c_str(), static_cast<unsigned>(*status));
      start_feed();
    } else if (!lock && lock_seen_) {
      lock_seen_ = false;
      log_print("[linux_dvb] %s: lock lost (status 0x%02x)", label_.c_str(), static_cast<unsigned>(*status));
      stop_feed();
    }
    return lock;
  }

  bool wait_for_walk_lock(uint32_t frequency) {
    const int64_t start = clock::monotonic_us();
    bool signal = false;
    for (;;) {
      fe_status_t status;
      if (poll_lock(&status)) return true;
      // Without an accepted tune no lock can come, so the wait ends at once.
      if (!tuned_) return false;
      // Stays true once any poll has shown signal or carrier, even if a later one does not.
      signal = signal || (status & (FE_HAS_SIGNAL | FE_HAS_CARRIER)) != 0;
      const int64_t waited = clock::monotonic_us() - start;
      // Both limits count from the same start. kWalkSignalWaitUs applies while nothing has been
      // seen, kWalkLockWaitUs once there was a signal.
      if (waited >= (signal ? kWalkLockWaitUs : kWalkSignalWaitUs)) {
        log_print("[linux_dvb] %s: %s at %u (status 0x%02x)", label_.c_str(), signal ? "no lock" : "no signal",
                  frequency, static_cast<unsigned>(status));
        return false;
      }
      clock::sleep_us(kWalkPollUs);
    }
  }

  // An automatic modulation of a range request becomes the one the front end reports after lock,
  // so that the channel URLs name it. An ATSC request keeps its automatic modulation: its record
  // is the terrestrial preset's, whose URLs carry no VSB constellation.
  void report_found(dvb_tune_params *found) {
    if (found->modulation != DVB_QAM_AUTO || request_.system == SYS_ATSC) return;
    dtv_property prop{};
    prop.cmd = DTV_MODULATION;
    dtv_properties request = {1, &prop};
    if (!succeeded(control(fd_.get(), FE_GET_PROPERTY, &request), "FE_GET_PROPERTY (DTV_MODULATION)")) return;
    const int modulation = record_modulation(prop.u.data);
    // A negative result leaves the automatic modulation in the record.
    if (modulation >= 0) found->modulation = modulation;
  }

  void start_feed() {
    feed_ = DvrFeed::start(demux_path(), dvr_path(), label_);
    // A failed start leaves the lock reported as it is, only without a stream.
    if (feed_ == nullptr) return;
    log_print("[linux_dvb] %s: feeding dvr%d into the %s input", label_.c_str(), number_,
              input_ == TS_LIVE_INPUT_PARALLEL ? "parallel" : "serial");
    device_calls().set_live_source(input_, feed_->source());
  }

  // The live input must drop its pointer before the feed that owns the source is destroyed.
  // Without a feed this does nothing, so any path may call it.
  void stop_feed() {
    if (feed_ == nullptr) return;
    device_calls().set_live_source(input_, nullptr);
    feed_.reset();
  }

  Handle handle_{};
  Handle walk_handle_{};
  int adapter_;
  int number_;
  int input_;
  std::string label_;
  DeviceFd fd_;
  SystemList receives_;
  // The last request built. It outlives tune because report_found still needs its delivery system
  // after lock.
  TuneRequest request_;
  bool tuned_ = false;
  bool lock_seen_ = false;
  dvb_tune_params walk_common_{};
  std::unique_ptr<DvrFeed> feed_;
};

int op_init(Tuner *tuner) noexcept { return FrontEnd::of(tuner)->init(); }
// The third argument is ignored.
int op_tune(Tuner *tuner, dvb_tune_params *params, uint8_t) noexcept { return FrontEnd::of(tuner)->tune(params); }
int op_walk_tune(Tuner *tuner, dvb_tune_params *params, uint8_t) noexcept {
  return FrontEnd::of(tuner)->walk_tune(params);
}
int op_scan_range(Tuner *tuner, dvb_scan_range *range, int) noexcept { return FrontEnd::of(tuner)->scan_range(range); }
int op_get_signal_info(Tuner *tuner, dvb_signal_info *info) noexcept {
  FrontEnd::of(tuner)->signal_info(info);
  return 1;
}
int op_is_locked(Tuner *tuner) noexcept { return FrontEnd::of(tuner)->locked() ? 1 : 0; }
int op_finalize(Tuner *tuner) noexcept {
  FrontEnd::of(tuner)->stop();
  return 1;
}
// The Tuner lies inside the deleted object, so the pointer is invalid after this call.
int op_destroy(Tuner *tuner) noexcept {
  delete FrontEnd::of(tuner);
  return 1;
}

// Relies on the kind numbers running without foreign values from DVB_KIND_DVBT to DVB_KIND_J83B,
// both included.
int supports_kind(int kind) noexcept { return kind >= DVB_KIND_DVBT && kind <= DVB_KIND_J83B; }

// Opens no device; that is left to init. The caller gets a pointer into the new object and gives
// it back through op_destroy.
Tuner *create(const dvb_ts_tuner_config *config) noexcept {
  auto *front_end = new (std::nothrow) FrontEnd(config);
  if (front_end == nullptr) return nullptr;
  *front_end->tuner() = {op_init, op_tune, op_scan_range, op_get_signal_info, op_is_locked, op_finalize, op_destroy};
  *front_end->walk_view() = {op_init,        op_walk_tune, op_scan_range, op_get_signal_info,
                             op_is_locked, op_finalize,  op_destroy};
  return front_end->tuner();
}

// Which kinds a front end receives is the kernel's answer at init; every kind is offered.
constexpr dvb_ts_tuner_metadata kMetadata = {kSerial, supports_kind, supports_kind, nullptr, create};

}  // namespace
}  // namespace chansweep::linuxdvb

// The table is a constant with static lifetime, so callers must not free it.
extern "C" const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_linux_dvb(void) noexcept {
  return &chansweep::linuxdvb::kMetadata;
}
