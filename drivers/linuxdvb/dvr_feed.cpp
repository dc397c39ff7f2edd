// The DVR device of a Linux DVB adapter as a live transport-stream source: a demux filter of
// every PID into the TS tap (linux/dvb/dmx.h), read without blocking in whole 188-byte packets.
#include "drivers/linuxdvb/dvr_feed.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <type_traits>

#include "drivers/linuxdvb/device.hpp"
#include "util/clock.hpp"
#include "util/log.h"

namespace chansweep::linuxdvb {

// Opens the DVR and demux devices, starts a filter that copies the front end's stream into the DVR
// buffer, and hands out its packets through a table of function pointers. Each descriptor sits in
// a DeviceFd until the new object takes both, so an early return closes whatever was opened. A
// reader asks for the next due time and then reads. Between reads the object keeps an unfinished
// packet in carry_ and the time the device last ran dry in drained_at_us_.
std::unique_ptr<DvrFeed> DvrFeed::start(const std::string &demux_path, const std::string &dvr_path,
                                        const std::string &label) {
  // The DVR device first: its buffer takes the tap's packets from the moment the filter starts.
  DeviceFd dvr(device_calls().open_device(dvr_path.c_str(), O_RDONLY | O_NONBLOCK));
  if (dvr.get() < 0) {
    log_print("[linux_dvb] %s: cannot open %s: %s", label.c_str(), dvr_path.c_str(), strerror(errno));
    return nullptr;
  }
  // The size travels as the argument itself, not behind a pointer: 32 * 1024 * 188 = 6160384
  // bytes.
  if (device_calls().control(dvr.get(), DMX_SET_BUFFER_SIZE, kDvrBufferBytes) < 0) {
    log_print("[linux_dvb] %s: DMX_SET_BUFFER_SIZE on %s failed: %s", label.c_str(), dvr_path.c_str(),
              strerror(errno));
    return nullptr;
  }
  DeviceFd demux(device_calls().open_device(demux_path.c_str(), O_RDWR));
  if (demux.get() < 0) {
    log_print("[linux_dvb] %s: cannot open %s: %s", label.c_str(), demux_path.c_str(), strerror(errno));
    return nullptr;
  }
  dmx_pes_filter_params filter{};
  filter.pid = kAllPids;
  filter.input = DMX_IN_FRONTEND;
  filter.output = DMX_OUT_TS_TAP;
  filter.pes_type = DMX_PES_OTHER;
  // Starts the filter within the set call, so no separate DMX_START follows.
  filter.flags = DMX_IMMEDIATE_START;
  if (control(demux.get(), DMX_SET_PES_FILTER, &filter) < 0) {
    log_print("[linux_dvb] %s: DMX_SET_PES_FILTER on %s failed: %s", label.c_str(), demux_path.c_str(),
              strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<DvrFeed>(new DvrFeed(demux.release(), dvr.release(), label));
}

// The initial drained_at_us_ lies far in the past, so the feed is due at once until a read finds
// the device dry.
DvrFeed::DvrFeed(int demux_fd, int dvr_fd, std::string label)
    : handle_{{read_source, next_due_source}, this},
      dvr_(dvr_fd),
      demux_(demux_fd),
      label_(std::move(label)),
      drained_at_us_(INT64_MIN / 2) {}

DvrFeed::~DvrFeed() {
  if (device_calls().control(demux_.get(), DMX_STOP, 0) < 0) {
    log_print("[linux_dvb] %s: DMX_STOP failed: %s", label_.c_str(), strerror(errno));
  }
}

int DvrFeed::read_source(ts_live_source *self, uint8_t *buf, int max) {
  // The casts from source pointer to Handle hold only while source is the first member of a
  // standard-layout struct.
  static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, source) == 0);
  return reinterpret_cast<Handle *>(self)->owner->read(buf, max);
}

int64_t DvrFeed::next_due_source(ts_live_source *self) {
  return reinterpret_cast<Handle *>(self)->owner->next_due_us();
}

// With max 1000 and 100 bytes carried, room is 940 and wanted 840. If 500 bytes arrive, total is
// 600, 564 are returned as three packets and 36 are carried.
int DvrFeed::read(uint8_t *buf, int max) {
  if (failed_) return -1;
  if (max < static_cast<int>(TS_PACKET_SIZE)) return 0;
  const size_t room = static_cast<size_t>(max) / TS_PACKET_SIZE * TS_PACKET_SIZE;
  // carry_size_ stays unchanged until a read succeeds, so an EAGAIN return loses none of these
  // bytes.
  memcpy(buf, carry_, carry_size_);
  const size_t wanted = room - carry_size_;
  const ssize_t got = device_calls().read_device(dvr_.get(), buf + carry_size_, wanted);
  if (got < 0) {
    if (errno == EAGAIN || errno == EINTR) {
      drained_at_us_ = clock::monotonic_us();
      return 0;
    }
    if (errno == EOVERFLOW) {
      // The kernel emptied the buffer: what follows starts at a packet boundary again.
      log_print("[linux_dvb] %s: the DVR buffer overflowed, stream lost: %s", label_.c_str(), strerror(errno));
      carry_size_ = 0;
      return 0;
    }
    log_print("[linux_dvb] %s: reading the DVR device failed: %s", label_.c_str(), strerror(errno));
    failed_ = true;
    return -1;
  }
  if (static_cast<size_t>(got) < wanted) drained_at_us_ = clock::monotonic_us();
  const size_t total = carry_size_ + static_cast<size_t>(got);
  const size_t whole = total / TS_PACKET_SIZE * TS_PACKET_SIZE;
  carry_size_ = total - whole;
  memcpy(carry_, buf + whole, carry_size_);
  return static_cast<int>(whole);
}

int64_t DvrFeed::next_due_us() const {
  // A failed feed never becomes due again.
  if (failed_) return INT64_MAX;
  return std::max(clock::monotonic_us(), drained_at_us_ + kDvrPollUs);
}

}  // namespace chansweep::linuxdvb
