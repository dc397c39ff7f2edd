// The whole transport stream of a locked Linux DVB front end, tapped from its demux into the DVR
// device (linux/dvb/dmx.h: DMX_OUT_TS_TAP of PID 0x2000) and offered to the media SDK's software
// demultiplexer as a live source (platform/ts_live_source.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/linuxdvb/device.hpp"
#include "platform/mpeg_ts.h"
#include "platform/ts_live_source.h"

namespace chansweep::linuxdvb {

// The DVR device's buffer: about 1.5 s of a 4 MB/s multiplex, so that the program's slowest steps
// between two reads lose nothing.
inline constexpr unsigned long kDvrBufferBytes = 32ul * 1024 * TS_PACKET_SIZE;
// After a read found the DVR device drained, the next one is due this much later.
inline constexpr int64_t kDvrPollUs = 10000;
// The PID of a demux filter that passes every packet.
inline constexpr uint16_t kAllPids = 0x2000;

class DvrFeed {
 public:
  // Opens the DVR device (non-blocking) and the demux, sizes the DVR buffer and starts a filter of
  // every PID into it. nullptr when a step fails (logged with the system's reason); label names
  // the front end in the log.
  static std::unique_ptr<DvrFeed> start(const std::string &demux_path, const std::string &dvr_path,
                                        const std::string &label);
  // Stops the filter; both devices close.
  ~DvrFeed();
  DvrFeed(const DvrFeed &) = delete;
  DvrFeed &operator=(const DvrFeed &) = delete;

  // The live-source view, valid as long as the feed.
  ts_live_source *source() { return &handle_.source; }
  // Whole packets read so far, at most max bytes; 0 when none has come; -1 after a read error.
  // A packet split across two reads is completed by the second.
  int read(uint8_t *buf, int max);
  // Now, or kDvrPollUs after the last read that found the device drained.
  int64_t next_due_us() const;

 private:
  DvrFeed(int demux_fd, int dvr_fd, std::string label);
  static int read_source(ts_live_source *self, uint8_t *buf, int max);
  static int64_t next_due_source(ts_live_source *self);

  struct Handle {
    ts_live_source source;
    DvrFeed *owner;
  };
  Handle handle_;
  // Declared in this order so that the demux closes first and ends the tap before its buffer goes.
  DeviceFd dvr_;
  DeviceFd demux_;
  std::string label_;
  uint8_t carry_[TS_PACKET_SIZE];
  size_t carry_size_ = 0;
  int64_t drained_at_us_;
  bool failed_ = false;
};

}  // namespace chansweep::linuxdvb
