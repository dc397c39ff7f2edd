// Test double of a live transport-stream source: a stream played in a loop, each packet due at
// its place at a fixed bit rate on chansweep's clock (virtual in tests). Continuity counters run
// on across the loop point, as from a transmitter, so a receiver sees one unbroken stream.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mpeg_ts.h"
#include "platform/ts_live_source.h"

namespace chansweep::test {

class LoopingLiveSource {
 public:
  // stream: whole 188-byte packets (at least one); packet 0 falls due at start_us, packet k
  // k * 1504 / bits_per_second seconds later. Throws std::invalid_argument for an empty or
  // partial stream or a bit rate that is not positive.
  LoopingLiveSource(std::vector<uint8_t> stream, int64_t bits_per_second, int64_t start_us);
  LoopingLiveSource(const LoopingLiveSource &) = delete;
  LoopingLiveSource &operator=(const LoopingLiveSource &) = delete;

  // The C view handed to media_sdk_set_live_source; valid while this object lives.
  ts_live_source *source() { return &hook_.api; }
  // After this many packets have been read, read returns -1 (lock lost).
  void end_after(uint64_t packets) { end_after_ = packets; }

  // Packets read so far (delivered or skipped by the reader).
  uint64_t packets_read() const { return next_packet_; }
  uint64_t stream_packets() const { return stream_.size() / TS_PACKET_SIZE; }
  // Monotonic time at which packet k (counted over all loops) falls due.
  int64_t due_us(uint64_t packet) const;

 private:
  static int read(ts_live_source *self, uint8_t *buf, int max);
  static int64_t next_due(ts_live_source *self);
  // Packets due by the monotonic time now_us.
  uint64_t due_by(int64_t now_us) const;

  struct Hook {
    ts_live_source api;
    LoopingLiveSource *owner;
  } hook_;
  std::vector<uint8_t> stream_;
  // Per packet of the stream: how far its counter moves on per loop (its PID's payload packets).
  std::vector<uint8_t> cc_step_;
  int64_t bits_per_second_;
  int64_t start_us_;
  uint64_t next_packet_ = 0;
  uint64_t end_after_ = UINT64_MAX;
};

}  // namespace chansweep::test
