// A transport-stream file played in a loop, paced at the stream's bit rate: what a locked front end
// feeds into its transport-stream input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <array>
#include <memory>
#include <string>

#include "platform/ts_live_source.h"
#include "platform/mpeg_ts.h"

namespace chansweep::tuners {

// Bit rate of a stream whose file states none and carries no usable PCRs.
inline constexpr int64_t kFallbackBitrate = 4000000;

// Bit rate from the PCRs (ISO/IEC 13818-1 clause 2.4.2.2) of the first PID that carries them:
// the bytes between its first and last PCR over the time between them; 0 without two increasing
// PCRs. data holds whole packets from the stream's start.
int64_t bitrate_from_pcrs(const uint8_t *data, size_t size);

class TsPlayout {
 public:
  // Plays the whole packets of the file (looping) from start_us, the monotonic time at which its
  // first packet falls due, until end_us (INT64_MAX: no end); bitrate 0 takes it from the PCRs
  // of the file's first 16 MiB, else kFallbackBitrate. nullptr (logged) when the file cannot be
  // opened or holds no whole packet.
  static std::unique_ptr<TsPlayout> open(const std::string &path, int64_t bitrate, int64_t start_us, int64_t end_us);
  ~TsPlayout();
  TsPlayout(const TsPlayout &) = delete;
  TsPlayout &operator=(const TsPlayout &) = delete;

  // The live-source view of this playout for the media SDK stand-in; valid as long as the playout.
  ts_live_source *source() { return &handle_.source; }
  // The stream due by now, at most max bytes (whole packets); 0 when none is due; -1 once the
  // end has passed and everything due before it has been read.
  int read(uint8_t *buf, int max);
  // When the next packet falls due (the end, if that comes first).
  int64_t next_due_us() const;
  int64_t bitrate() const { return bitrate_; }
  uint64_t packets_read() const { return delivered_; }

 private:
  TsPlayout(FILE *file, uint64_t file_packets, int64_t bitrate, int64_t start_us, int64_t end_us);
  // Monotonic time at which packet k falls due.
  int64_t due_us(uint64_t k) const;
  // Packets due at time t.
  uint64_t due_count(int64_t t) const;
  bool read_packets(uint8_t *buf, uint64_t count);
  void restamp_continuity(uint8_t *packet);
  static int read_source(ts_live_source *self, uint8_t *buf, int max);
  static int64_t next_due_source(ts_live_source *self);

  struct Handle {
    ts_live_source source;
    TsPlayout *owner;
  };
  Handle handle_;

  FILE *file_;
  uint64_t file_packets_;
  uint64_t position_ = 0;  // packet index within the file
  bool looped_ = false;
  // Continuity counters carry on across the loop point, as a broadcaster's multiplexer keeps
  // them running: per PID the first and the last counter delivered with payload,
  // and the offset added from the current loop on.
  std::array<int8_t, 8192> first_cc_;
  std::array<int8_t, 8192> last_cc_;
  std::array<uint8_t, 8192> cc_offset_{};
  uint64_t delivered_ = 0;
  int64_t bitrate_;
  int64_t start_us_;
  int64_t end_us_;
};

}  // namespace chansweep::tuners
