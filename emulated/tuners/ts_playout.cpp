// Looping playout of a transport-stream file at its bit rate, measured from its PCRs
// (ISO/IEC 13818-1 clauses 2.4.3.4 and 2.4.3.5).
#include "emulated/tuners/ts_playout.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "util/clock.hpp"
#include "util/file_utils.h"
#include "util/log.h"
#include "platform/mpeg_ts.h"

namespace chansweep::tuners {
namespace {

// Turns a file into an endless live source that hands out packets as the clock makes them due.
// open checks the file and fixes the bit rate, given or measured; from then on due_count converts
// time to packets and due_us converts packets to time, both counted from the start across all
// loops. read delivers the difference between what is due and what was delivered, while
// read_packets rewinds at the end of the file and restamp_continuity hides the seam.
constexpr size_t kPcrScanBytes = 16u << 20;
constexpr int64_t kBitsPerPacket = TS_PACKET_SIZE * 8;
constexpr int64_t kUsPerSecond = 1000000;
constexpr uint64_t kPcrHz = 27000000;

// The PCR of a packet, when its adaptation field carries one. All offsets lie within the packet.
bool packet_pcr(const uint8_t *packet, unsigned *pid, uint64_t *pcr) {
  if (packet[0] != TS_SYNC_BYTE) return false;
  const unsigned adaptation_control = (packet[3] >> 4) & 3;
  // Values 2 and 3 are the ones with an adaptation field: alone, or followed by payload.
  if (adaptation_control != 2 && adaptation_control != 3) return false;
  // Seven bytes are the flags and the six PCR bytes; a shorter field cannot hold a PCR, even if
  // the flag bit is set.
  if (packet[4] < 7 || (packet[5] & 0x10) == 0) return false;
  const uint8_t *p = packet + 6;
  const uint64_t base = (uint64_t{p[0]} << 25) | (uint64_t{p[1]} << 17) | (uint64_t{p[2]} << 9) |
                        (uint64_t{p[3]} << 1) | (p[4] >> 7);
  // The base has 33 bits at 90 kHz and the extension 9 bits, with six reserved bits between them
  // skipped. A base of 90000 gives 27000000 ticks, one second.
  const uint64_t extension = ((p[4] & 1u) << 8) | p[5];
  *pid = ((packet[1] & 0x1Fu) << 8) | packet[2];
  *pcr = base * 300 + extension;
  return true;
}

}  // namespace

int64_t bitrate_from_pcrs(const uint8_t *data, size_t size) {
  const size_t packets = size / TS_PACKET_SIZE;
  bool have_first = false;
  unsigned pcr_pid = 0;
  uint64_t first_pcr = 0, last_pcr = 0;
  size_t first_at = 0, last_at = 0;
  for (size_t i = 0; i < packets; i++) {
    unsigned pid;
    uint64_t pcr;
    if (!packet_pcr(data + i * TS_PACKET_SIZE, &pid, &pcr)) continue;
    if (!have_first) {
      have_first = true;
      // The first PID with a PCR is the only one measured, as other programs may run on unrelated
      // clocks.
      pcr_pid = pid;
      first_pcr = pcr;
      first_at = i;
    } else if (pid == pcr_pid && pcr > first_pcr) {
      // The latest PCR above the first one wins. Values at or below it, as after a wrap, are
      // passed over, which keeps the tick difference positive.
      last_pcr = pcr;
      last_at = i;
    }
  }
  // Fewer than two usable PCRs give 0, which also avoids a division by zero below.
  if (last_at <= first_at) return 0;
  // PCRs 1000 packets and 2700000 ticks apart mean 1504000 bits in 0.1 s, so 15040000 bit/s.
  const uint64_t bits = static_cast<uint64_t>(last_at - first_at) * kBitsPerPacket;
  const uint64_t ticks = last_pcr - first_pcr;
  // bits * 27e6 stays within 64 bits for any scanned span (under 2^27 bits).
  const uint64_t rate = bits * kPcrHz / ticks;
  return rate > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(rate);
}

std::unique_ptr<TsPlayout> TsPlayout::open(const std::string &path, int64_t bitrate, int64_t start_us, int64_t end_us) {
  FILE *file = FS_fopen(path.c_str(), "rb");
  struct stat info;
  if (file == nullptr || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    log_print("[ts_playout] cannot open %s: %s", path.c_str(), file == nullptr ? strerror(errno) : "not a regular file");
    if (file != nullptr) fclose(file);
    return nullptr;
  }
  // A partial packet at the end is never played: 1000 bytes count as 5 packets.
  const uint64_t file_packets = static_cast<uint64_t>(info.st_size) / TS_PACKET_SIZE;
  if (file_packets == 0) {
    log_print("[ts_playout] %s holds no whole transport packet", path.c_str());
    fclose(file);
    return nullptr;
  }
  if (bitrate <= 0) {
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file_packets * TS_PACKET_SIZE, kPcrScanBytes)));
    const size_t got = fread(head.data(), 1, head.size(), file);
    bitrate = bitrate_from_pcrs(head.data(), got);
    if (bitrate <= 0) {
      // The rate must be positive from here on, since due_us divides by it.
      bitrate = kFallbackBitrate;
      log_print("[ts_playout] %s: no PCRs to pace by; playing at %lld bit/s", path.c_str(),
                static_cast<long long>(bitrate));
    }
    // The scan moved the file position, but playout counts from packet 0.
    rewind(file);
  }
  // The object takes over the file and closes it in its destructor; the failing paths above close
  // it themselves.
  return std::unique_ptr<TsPlayout>(new TsPlayout(file, file_packets, bitrate, start_us, end_us));
}

TsPlayout::TsPlayout(FILE *file, uint64_t file_packets, int64_t bitrate, int64_t start_us, int64_t end_us)
    : handle_{{read_source, next_due_source}, this},
      file_(file),
      file_packets_(file_packets),
      bitrate_(bitrate),
      start_us_(start_us),
      end_us_(end_us) {
  // -1 marks a PID on which no payload packet has been seen.
  first_cc_.fill(-1);
  last_cc_.fill(-1);
}

int TsPlayout::read_source(ts_live_source *self, uint8_t *buf, int max) {
  // The callbacks get only the source pointer. Casting it back to the Handle is valid because
  // source is its first member.
  static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, source) == 0);
  return reinterpret_cast<Handle *>(self)->owner->read(buf, max);
}

int64_t TsPlayout::next_due_source(ts_live_source *self) {
  return reinterpret_cast<Handle *>(self)->owner->next_due_us();
}

TsPlayout::~TsPlayout() { fclose(file_); }

// Split into whole seconds and the rest so that no product leaves 64 bits.
int64_t TsPlayout::due_us(uint64_t k) const {
  const uint64_t bits = k * kBitsPerPacket;
  const uint64_t b = static_cast<uint64_t>(bitrate_);
  const uint64_t whole = bits / b;
  const uint64_t rest = bits % b;
  // Rounding up ensures that due_count at the returned time already includes packet k. At 1504000
  // bit/s, packet 1500 is due 1500000 us after the start, and due_count then gives 1501.
  const uint64_t us = whole * kUsPerSecond + (rest * kUsPerSecond + b - 1) / b;
  return us > static_cast<uint64_t>(INT64_MAX - start_us_) ? INT64_MAX : start_us_ + static_cast<int64_t>(us);
}

uint64_t TsPlayout::due_count(int64_t t) const {
  if (t < start_us_) return 0;
  const uint64_t elapsed = static_cast<uint64_t>(t - start_us_);
  const uint64_t b = static_cast<uint64_t>(bitrate_);
  const uint64_t bits = (elapsed / kUsPerSecond) * b + (elapsed % kUsPerSecond) * b / kUsPerSecond;
  // The extra one is packet 0, which is due at the start time itself.
  return bits / kBitsPerPacket + 1;
}

bool TsPlayout::read_packets(uint8_t *buf, uint64_t count) {
  for (uint64_t i = 0; i < count; i++) {
    // The rewind waits until another packet is needed. Since open refuses files without a whole
    // packet, there is one to read.
    if (position_ == file_packets_) {
      rewind(file_);
      position_ = 0;
      looped_ = true;
      for (size_t pid = 0; pid < first_cc_.size(); pid++) {
        if (first_cc_[pid] >= 0 && last_cc_[pid] >= 0) {
          // Makes the first packet of the new pass follow the last one sent. With first 3 and last
          // 9 the offset is 7, so 3 becomes 10. last_cc_ holds stamped values, so later passes
          // chain on correctly.
          cc_offset_[pid] = static_cast<uint8_t>((last_cc_[pid] + 1 - first_cc_[pid]) & 0x0F);
        }
      }
    }
    uint8_t *packet = buf + i * TS_PACKET_SIZE;
    if (fread(packet, 1, TS_PACKET_SIZE, file_) != TS_PACKET_SIZE) return false;
    position_++;
    restamp_continuity(packet);
  }
  return true;
}

void TsPlayout::restamp_continuity(uint8_t *packet) {
  if (packet[0] != TS_SYNC_BYTE) return;
  const unsigned pid = ((packet[1] & 0x1Fu) << 8) | packet[2];
  // The continuity counter of null packets is undefined, so they pass unchanged.
  if (pid == TS_NULL_PID) return;
  const uint8_t cc = packet[3] & 0x0F;
  // Only payload packets advance the counter; an adaptation-only packet repeats the one before.
  const bool payload = (packet[3] & 0x10) != 0;
  // Only the first pass records the file's own starting value, before any offset applies.
  if (!looped_ && payload && first_cc_[pid] < 0) first_cc_[pid] = static_cast<int8_t>(cc);
  const uint8_t stamped = (cc + cc_offset_[pid]) & 0x0F;
  packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | stamped);
  if (payload) last_cc_[pid] = static_cast<int8_t>(stamped);
}

int TsPlayout::read(uint8_t *buf, int max) {
  const int64_t now = clock::monotonic_us();
  // Packets due before the end still arrive; the source ends after them.
  const uint64_t due = due_count(now < end_us_ ? now : end_us_ - 1);
  // Only whole packets are delivered: a buffer of 1316 bytes takes 7, and the rest stay due for
  // later calls.
  const uint64_t room = max > 0 ? static_cast<uint64_t>(max / TS_PACKET_SIZE) : 0;
  const uint64_t count = std::min(due > delivered_ ? due - delivered_ : 0, room);
  // -1 comes only once the end time is reached and every packet due before it has been delivered;
  // otherwise 0 means nothing to hand over now.
  if (count == 0) return now >= end_us_ && due <= delivered_ ? -1 : 0;
  if (!read_packets(buf, count)) {
    log_print("[ts_playout] stream file became unreadable");
    end_us_ = now;
    return -1;
  }
  // Runs on across loops, unlike position_, which restarts with the file.
  delivered_ += count;
  return static_cast<int>(count * TS_PACKET_SIZE);
}

// delivered_ is also the zero-based number of the next packet. The cap at end_us_ lets a waiting
// caller return in time to learn of the end.
int64_t TsPlayout::next_due_us() const { return std::min(due_us(delivered_), end_us_); }

}  // namespace chansweep::tuners
