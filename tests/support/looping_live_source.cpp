// Test double of a live transport-stream source: a looping stream paced at a fixed bit rate, its
// continuity counters (ISO/IEC 13818-1 2.4.3.3) continued across the loop.
#include "tests/support/looping_live_source.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/mpeg_ts.h"
#include "util/clock.hpp"

namespace chansweep::test {
namespace {

// 188 bytes of 8 bits make 1504 bits per packet.
constexpr int64_t kPacketBits = TS_PACKET_SIZE * 8;
constexpr int64_t kMicrosPerSecond = 1000000;

// The PID is 13 bits: the low five of byte 1, then all of byte 2. Bytes 0x41 0x01 give 0x101.
unsigned pid_of(const uint8_t *packet) { return ((packet[1] & 0x1Fu) << 8) | packet[2]; }
// Continuity counters advance only on packets that carry payload, so this bit decides which
// packets count.
bool has_payload(const uint8_t *packet) { return (packet[3] & 0x10) != 0; }

}  // namespace

LoopingLiveSource::LoopingLiveSource(std::vector<uint8_t> stream, int64_t bits_per_second, int64_t start_us)
    : hook_{{&LoopingLiveSource::read, &LoopingLiveSource::next_due}, this},
      stream_(std::move(stream)),
      bits_per_second_(bits_per_second),
      start_us_(start_us) {
  if (stream_.empty() || stream_.size() % TS_PACKET_SIZE != 0) throw std::invalid_argument("stream of whole packets needed");
  if (bits_per_second_ <= 0) throw std::invalid_argument("bit rate must be positive");
  // Two passes are needed: a packet's step is the total for its PID over the whole stream, known
  // only once the first pass ends.
  std::map<unsigned, unsigned> payload_packets;
  for (size_t at = 0; at < stream_.size(); at += TS_PACKET_SIZE) {
    if (has_payload(&stream_[at])) ++payload_packets[pid_of(&stream_[at])];
  }
  for (size_t at = 0; at < stream_.size(); at += TS_PACKET_SIZE) {
    const uint8_t *p = &stream_[at];
    // The counter has four bits, so the step is kept modulo 16: a PID with 18 payload packets
    // moves on by 2 per loop.
    cc_step_.push_back(has_payload(p) ? static_cast<uint8_t>(payload_packets[pid_of(p)] & 0x0F) : 0);
  }
}

// Both conversions split the dividend into whole divisors and a rest, so that no product leaves
// 64 bits for bit rates up to 6 Gbit/s, on every target (32-bit ones have no 128-bit type).
int64_t LoopingLiveSource::due_us(uint64_t packet) const {
  const uint64_t rate = static_cast<uint64_t>(bits_per_second_);
  const uint64_t scale = kPacketBits * kMicrosPerSecond;
  // At 1504000 bit/s packet 1 gives 0 + 1504000000 / 1504000 = 1000 microseconds after the start.
  const uint64_t offset = packet / rate * scale + packet % rate * scale / rate;
  return start_us_ + static_cast<int64_t>(offset);
}

uint64_t LoopingLiveSource::due_by(int64_t now_us) const {
  if (now_us < start_us_) return 0;
  const uint64_t elapsed = static_cast<uint64_t>(now_us - start_us_);
  const uint64_t rate = static_cast<uint64_t>(bits_per_second_);
  const uint64_t scale = kPacketBits * kMicrosPerSecond;
  // The 1 counts packet 0, due at elapsed time 0. At 1504000 bit/s, 1000 microseconds give 1 + 1 =
  // 2 packets.
  return elapsed / scale * rate + elapsed % scale * rate / scale + 1;
}

int LoopingLiveSource::read(ts_live_source *self, uint8_t *buf, int max) {
  // The cast works because api is the first member of Hook, so both share one address; it must
  // stay first.
  LoopingLiveSource &s = *reinterpret_cast<Hook *>(self)->owner;
  if (s.next_packet_ >= s.end_after_) return -1;
  const uint64_t due = std::min(s.due_by(chansweep::clock::monotonic_us()), s.end_after_);
  // Returns 0 when nothing is due yet or the buffer cannot hold one packet; packets are never
  // split.
  if (due <= s.next_packet_ || max < TS_PACKET_SIZE) return 0;
  const uint64_t count = std::min<uint64_t>(due - s.next_packet_, static_cast<uint64_t>(max / TS_PACKET_SIZE));
  const uint64_t loop = s.stream_packets();
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = (s.next_packet_ + i) % loop;
    const uint64_t round = (s.next_packet_ + i) / loop;
    uint8_t *p = buf + i * TS_PACKET_SIZE;
    memcpy(p, s.stream_.data() + at * TS_PACKET_SIZE, TS_PACKET_SIZE);
    // Only the low four bits change; the flags above them stay. Counter 5 with step 2 in round 3
    // becomes 5 + 6 = 11, and 15 + 6 wraps to 5.
    p[3] = static_cast<uint8_t>((p[3] & 0xF0) | ((p[3] + round * s.cc_step_[at]) & 0x0F));
  }
  s.next_packet_ += count;
  return static_cast<int>(count * TS_PACKET_SIZE);
}

int64_t LoopingLiveSource::next_due(ts_live_source *self) {
  const LoopingLiveSource &s = *reinterpret_cast<Hook *>(self)->owner;
  return s.due_us(s.next_packet_);
}

}  // namespace chansweep::test
