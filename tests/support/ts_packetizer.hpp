// Test packetiser: sections into 188-byte transport packets per PID (ISO/IEC 13818-1 2.4.3), with
// continuity counters, pointer fields, adaptation fields, PCRs, stuffing, null packets and
// deliberate faults.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mpeg_ts.h"
#include "tests/support/section_builder.hpp"

namespace chansweep::test {

constexpr unsigned kNullPid = 0x1FFF;

// How one call packetises its sections. Packet indices count the packets of that call from 0.
struct PacketOptions {
  // A section may start in the packet where the previous one ended (several sections in one
  // packet); false starts every section in a packet of its own.
  bool share_packets = true;
  // An adaptation field of this adaptation_field_length (0-181) in every packet; -1 none.
  int adaptation_field_length = -1;
  // A PCR (27 MHz units) in the adaptation field of the first packet.
  std::optional<uint64_t> pcr{};
  // Faults.
  bool corrupt_crcs = false;    // every section's last CRC byte is flipped
  int continuity_gap_at = -1;   // this packet's counter skips one value
  int transport_error_at = -1;  // this packet has transport_error_indicator set
  int bad_sync_at = -1;         // this packet's sync byte is 0xB8 instead of 0x47
};

// Builds a transport stream packet by packet; continuity counters run on per PID across calls.
class TsBuilder {
 public:
  // Packetises the sections back to back on pid: a pointer field in each packet where a
  // section starts, 0xFF stuffing after the last one. Returns the number of packets written.
  // Throws std::invalid_argument for impossible options or an empty section.
  int sections(unsigned pid, const std::vector<Bytes> &sections, const PacketOptions &options = {});
  int section(unsigned pid, const Bytes &section, const PacketOptions &options = {}) {
    return sections(pid, {section}, options);
  }
  // One packet carrying payload exactly (at most 184 bytes, fewer with a PCR); the room left is
  // filled by adaptation-field stuffing. Video-like filler and PCR carriers.
  void payload_packet(unsigned pid, const Bytes &payload, std::optional<uint64_t> pcr = {},
                      bool unit_start = false);
  // Null packets (PID 0x1FFF, payload 0xFF).
  void null_packets(int count);
  // Bytes that are not packets, for lost sync.
  void garbage(const Bytes &bytes);
  // Anything as it is (a hand-made packet).
  void raw(const Bytes &bytes);

  // The counter the next payload packet of pid will carry.
  unsigned next_continuity(unsigned pid) const;
  const Bytes &bytes() const { return stream_; }
  // Writes the stream to a file; throws std::runtime_error when it cannot.
  void write_file(const std::string &path) const;

 private:
  void packetize_run(unsigned pid, const Bytes &data, const std::vector<size_t> &starts, const PacketOptions &options,
                     int &index);

  Bytes stream_;
  std::map<unsigned, unsigned> continuity_;
};

// One transport packet: header (sync 0x47, flags, PID, counter), an adaptation field when
// adaptation_field_length is not negative (with the PCR when given, then 0xFF stuffing), the
// payload, then 0xFF up to 188 bytes. Throws std::invalid_argument when it does not fit.
Bytes ts_packet(unsigned pid, unsigned continuity_counter, bool unit_start, const Bytes &payload,
                int adaptation_field_length = -1, std::optional<uint64_t> pcr = {});

}  // namespace chansweep::test
