// Packet sync and PSI section reassembly, ISO/IEC 13818-1 clauses 2.4.3.2, 2.4.3.3 (continuity
// and adaptation fields) and 2.4.4 (pointer_field, sections, stuffing).
#include "emulated/media_sdk/reassembly.hpp"

#include <algorithm>
#include <cstring>

namespace chansweep::media_sdk {
namespace {

constexpr uint8_t kStuffingByte = 0xFF;

size_t section_total(const uint8_t *header) { return kSectionHeaderSize + (((header[1] & 0x0F) << 8) | header[2]); }

}  // namespace

void SectionAssembler::reset() {
  cc_ = -1;
  active_ = false;
  have_ = need_ = 0;
}

void SectionAssembler::discard(media_sdk_counters &counters) {
  if (active_) ++counters.sections_discarded;
  active_ = false;
  have_ = need_ = 0;
}

void SectionAssembler::restart(media_sdk_counters &counters) {
  discard(counters);
  cc_ = -1;
}

size_t SectionAssembler::append(const uint8_t *data, size_t n, SectionSink &sink, media_sdk_counters &counters) {
  size_t used = 0;
  if (need_ == 0) {
    if (have_ == 0 && n >= kSectionHeaderSize) {
      // A section wholly within the data goes out without a copy.
      const size_t total = section_total(data);
      if (total > kMaxSectionSize) {
        discard(counters);
        return n;
      }
      if (total <= n) {
        sink.section(data, total);
        active_ = false;
        return total;
      }
    }
    used = std::min(kSectionHeaderSize - have_, n);
    memcpy(buf_ + have_, data, used);
    have_ = static_cast<uint16_t>(have_ + used);
    if (have_ < kSectionHeaderSize) return used;
    const size_t total = section_total(buf_);
    if (total > kMaxSectionSize) {
      discard(counters);
      return n;
    }
    need_ = static_cast<uint16_t>(total);
  }
  const size_t take = std::min<size_t>(need_ - have_, n - used);
  memcpy(buf_ + have_, data + used, take);
  have_ = static_cast<uint16_t>(have_ + take);
  used += take;
  if (have_ == need_) {
    sink.section(buf_, need_);
    active_ = false;
    have_ = need_ = 0;
  }
  return used;
}

void SectionAssembler::packet(const uint8_t *p, SectionSink &sink, media_sdk_counters &counters) {
  const uint8_t flags = p[3];
  const unsigned adaptation_control = (flags >> 4) & 0x3;
  if ((adaptation_control & 0x1) == 0) return;  // no payload: the counter does not advance
  size_t start = 4;
  bool discontinuity = false;
  if (adaptation_control == 0x3) {
    const size_t af_length = p[4];
    if (af_length > TS_PACKET_SIZE - 6) {  // no room left for the payload it announces
      restart(counters);
      return;
    }
    discontinuity = af_length > 0 && (p[5] & 0x80) != 0;
    start = 5 + af_length;
  }
  const int8_t cc = static_cast<int8_t>(flags & 0x0F);
  const uint8_t *payload = p + start;
  const size_t n = TS_PACKET_SIZE - start;
  if (discontinuity) {
    discard(counters);
  } else if (cc_ >= 0 && cc != ((cc_ + 1) & 0x0F)) {
    // A duplicate repeats the previous packet with its counter (2.4.3.3); a packet that only
    // repeats the counter is a discontinuity like any other.
    if (cc == cc_ && n == last_length_ && memcmp(payload, last_, n) == 0) return;
    ++counters.continuity_errors;
    discard(counters);
  }
  cc_ = cc;
  last_length_ = static_cast<uint8_t>(n);
  memcpy(last_, payload, n);
  if (flags & 0xC0) {  // scrambled: the payload carries no readable sections
    discard(counters);
    return;
  }
  if ((p[1] & 0x40) == 0) {
    // Without payload_unit_start_indicator no section starts here; bytes after the end of the
    // continued section are stuffing.
    if (active_) append(payload, n, sink, counters);
    return;
  }
  const size_t pointer = payload[0];
  if (pointer >= n) {
    discard(counters);
    return;
  }
  if (active_) {
    append(payload + 1, pointer, sink, counters);
    discard(counters);  // still incomplete where the next section starts
  }
  size_t pos = 1 + pointer;
  while (pos < n && payload[pos] != kStuffingByte) {
    active_ = true;
    have_ = need_ = 0;
    pos += append(payload + pos, n - pos, sink, counters);
    if (active_) break;  // continues in a later packet
  }
}

size_t Framer::consume(const uint8_t *data, size_t length, bool at_end, const uint8_t *slot_of, PacketSink &sink,
                       media_sdk_counters &counters) {
  size_t pos = 0;
  while (pos < length) {
    if (!synced_) {
      const void *hit = memchr(data + pos, TS_SYNC_BYTE, length - pos);
      if (hit == nullptr) {
        counters.bytes_skipped += length - pos;
        return length;
      }
      const size_t at = static_cast<size_t>(static_cast<const uint8_t *>(hit) - data);
      counters.bytes_skipped += at - pos;
      pos = at;
      if (length - at > TS_PACKET_SIZE) {
        if (data[at + TS_PACKET_SIZE] != TS_SYNC_BYTE) {
          ++counters.bytes_skipped;
          ++pos;
          continue;
        }
      } else if (!at_end) {
        return pos;
      }
      synced_ = true;
    }
    // Most packets are in sync, free of errors and of PIDs nobody routes: a tight loop passes
    // over them and counts them at once.
    if (length - pos >= TS_PACKET_SIZE) {
      const uint8_t *const first = data + pos;
      const uint8_t *const last = data + length - TS_PACKET_SIZE;
      const uint8_t *p = first;
      while (p <= last && p[0] == TS_SYNC_BYTE && (p[1] & 0x80) == 0 &&
             slot_of[((p[1] & 0x1Fu) << 8) | p[2]] == kNoSlot) {
        p += TS_PACKET_SIZE;
      }
      counters.packets += static_cast<size_t>(p - first) / TS_PACKET_SIZE;
      pos = static_cast<size_t>(p - data);
    }
    if (length - pos < TS_PACKET_SIZE) {
      if (!at_end) return pos;
      counters.bytes_skipped += length - pos;
      return length;
    }
    const uint8_t *p = data + pos;
    if (p[0] != TS_SYNC_BYTE) {
      // The packets lost meanwhile show as continuity gaps of their own PIDs, which give up
      // their partial sections then; a PID whose counters run on keeps its section.
      synced_ = false;
      ++counters.sync_losses;
      continue;
    }
    if (p[1] & 0x80) {
      ++counters.transport_errors;
    } else if (slot_of[((p[1] & 0x1Fu) << 8) | p[2]] != kNoSlot && !sink.packet(p)) {
      return pos;
    }
    ++counters.packets;
    pos += TS_PACKET_SIZE;
  }
  return pos;
}

}  // namespace chansweep::media_sdk
