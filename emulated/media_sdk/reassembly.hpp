// Transport packets to PSI sections: packet sync over a byte stream (ISO/IEC 13818-1 clause
// 2.4.3.2) and section reassembly from the payloads of one PID (clauses 2.4.3.3 and 2.4.4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "platform/mpeg_ts.h"

namespace chansweep::media_sdk {

inline constexpr size_t kSectionHeaderSize = 3;
inline constexpr size_t kMaxSectionSize = kSectionHeaderSize + 4093;
inline constexpr unsigned kPidCount = TS_NULL_PID + 1;
// The slot of a PID that nobody routes.
inline constexpr uint8_t kNoSlot = 0xFF;

// Takes the complete sections of a reassembler.
class SectionSink {
 public:
  virtual void section(const uint8_t *data, size_t length) = 0;

 protected:
  ~SectionSink() = default;
};

// The sections of one PID, from its packets in stream order. A partial section is given up
// (counted in sections_discarded) at a continuity gap, a discontinuity, a scrambled packet, a
// malformed header or pointer field, and where the next section starts; a repeated packet is
// taken once.
class SectionAssembler {
 public:
  // No partial section and no continuity count, as for a PID seen for the first time.
  void reset();
  // Gives up the partial section, if any.
  void discard(media_sdk_counters &counters);
  // A break in the stream: the partial section and the continuity count are lost.
  void restart(media_sdk_counters &counters);
  // Takes one packet of the PID (sync byte checked, no transport error).
  void packet(const uint8_t *p, SectionSink &sink, media_sdk_counters &counters);

 private:
  // Adds section bytes; returns the bytes used (all of them when the header turns out
  // malformed). A completed section goes to the sink and the assembler is idle again.
  size_t append(const uint8_t *data, size_t n, SectionSink &sink, media_sdk_counters &counters);

  int8_t cc_ = -1;  // last continuity_counter, -1 before the first payload
  bool active_ = false;
  uint16_t have_ = 0;
  uint16_t need_ = 0;         // whole section size, 0 while the 3 header bytes are incomplete
  uint8_t last_length_ = 0;   // the payload of the last payload packet, to recognise a duplicate
  uint8_t last_[TS_PACKET_SIZE - 4];
  uint8_t buf_[kMaxSectionSize];
};

// Takes the packets a framer finds.
class PacketSink {
 public:
  // A packet whose PID has a slot; false when it cannot be taken now (the stream stalls there).
  virtual bool packet(const uint8_t *p) = 0;

 protected:
  ~PacketSink() = default;
};

// Finds the packets of a byte stream. Sync is a 0x47 byte followed by another one a packet
// further on (or the end of the stream); a packet that does not start with 0x47 loses it, and
// it is looked for again from the next byte. Packets with the transport_error_indicator are
// dropped.
class Framer {
 public:
  // Out of sync, as at the start of a stream.
  void reset() { synced_ = false; }

  // Processes whole packets of data, handing those whose PID has a slot in slot_of (kNoSlot:
  // none) to the sink; returns the bytes consumed. It stops early where the sink refuses a
  // packet, or, unless at_end, before a partial packet or a sync candidate not yet confirmed.
  size_t consume(const uint8_t *data, size_t length, bool at_end, const uint8_t *slot_of, PacketSink &sink,
                 media_sdk_counters &counters);

 private:
  bool synced_ = false;
};

}  // namespace chansweep::media_sdk
