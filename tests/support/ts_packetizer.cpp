// Test packetiser of sections into transport packets (ISO/IEC 13818-1 2.4.3.2, 2.4.3.4, 2.4.4.2).
#include "tests/support/ts_packetizer.hpp"

#include <fstream>
#include <stdexcept>

namespace chansweep::test {

namespace {

// Turns sections into 188-byte packets and appends them to one growing stream. TsBuilder::sections
// checks the options and joins or separates the sections, packetize_run cuts the bytes into
// payloads with pointer fields, and ts_packet lays out each packet. The per-PID counters live in
// the builder, so successive calls on a PID continue its sequence. Faults are applied to the
// finished packet, except for the CRC and counter ones, which come earlier.
constexpr int kHeaderSize = 4;
constexpr int kMaxPayload = TS_PACKET_SIZE - kHeaderSize;
constexpr int kPcrFieldSize = 7;  // flags byte and the 6 PCR bytes
// Of the 184 payload bytes, the length byte and 181 more leave two: the pointer field and one
// section byte. That keeps packetize_run advancing in every packet.
constexpr int kMaxSectionAdaptation = 181;  // leaves room for a pointer field and one section byte

Bytes pcr_bytes(uint64_t pcr) {
  // The 27 MHz value splits into a 33-bit count of 300-tick units and a 9-bit remainder, with six
  // reserved one bits between them. One second, 27000000, gives base 90000 and extension 0, hence
  // bytes 00 00 AF C8 7E 00.
  const uint64_t base = (pcr / 300) & 0x1FFFFFFFFull;
  const unsigned ext = static_cast<unsigned>(pcr % 300);
  return {static_cast<uint8_t>(base >> 25), static_cast<uint8_t>(base >> 17), static_cast<uint8_t>(base >> 9),
          static_cast<uint8_t>(base >> 1), static_cast<uint8_t>((base & 1) << 7 | 0x7E | ext >> 8),
          static_cast<uint8_t>(ext)};
}

}  // namespace

Bytes ts_packet(unsigned pid, unsigned continuity_counter, bool unit_start, const Bytes &payload,
                int adaptation_field_length, std::optional<uint64_t> pcr) {
  if (pcr && adaptation_field_length < kPcrFieldSize) throw std::invalid_argument("a PCR needs an adaptation field of 7 bytes or more");
  // The length byte doesn't count itself: length 0 still takes one byte, and a negative length
  // means no field at all.
  const int adaptation_size = adaptation_field_length < 0 ? 0 : 1 + adaptation_field_length;
  if (adaptation_size + static_cast<int>(payload.size()) > kMaxPayload)
    throw std::invalid_argument("adaptation field and payload exceed the packet");
  const bool has_payload = !payload.empty() || adaptation_field_length < 0;
  // Bit 1 announces an adaptation field and bit 0 a payload, so a packet with both carries 3.
  const unsigned control = (adaptation_field_length >= 0 ? 2 : 0) | (has_payload ? 1 : 0);
  Bytes p = {0x47, static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8 & 0x1F)), static_cast<uint8_t>(pid),
             static_cast<uint8_t>(control << 4 | (continuity_counter & 0x0F))};
  if (adaptation_field_length >= 0) {
    p.push_back(static_cast<uint8_t>(adaptation_field_length));
    // A field of length 0 is the length byte alone, without even a flags byte, which is how a
    // single byte gets stuffed.
    if (adaptation_field_length > 0) {
      p.push_back(pcr ? 0x10 : 0x00);
      if (pcr) append(p, pcr_bytes(*pcr));
      // Fills the field to its declared length: with length 10 and a PCR, 7 bytes are used and 3
      // become stuffing.
      p.resize(kHeaderSize + adaptation_size, 0xFF);
    }
  }
  append(p, payload);
  p.resize(TS_PACKET_SIZE, 0xFF);
  return p;
}

int TsBuilder::sections(unsigned pid, const std::vector<Bytes> &sections, const PacketOptions &options) {
  if (pid > 0x1FFF) throw std::invalid_argument("PID above 0x1FFF");
  if (options.adaptation_field_length > kMaxSectionAdaptation)
    throw std::invalid_argument("an adaptation field longer than 181 bytes leaves no room for sections");
  // Checked before any packet is written, so a refused call leaves the stream and counters as they
  // were. A length of -1 passes because packetize_run then makes a 7-byte field for the first
  // packet.
  if (options.pcr && options.adaptation_field_length >= 0 && options.adaptation_field_length < kPcrFieldSize)
    throw std::invalid_argument("a PCR needs an adaptation field of 7 bytes or more");
  std::vector<Bytes> data;
  // Taken by value, so corrupting the CRC doesn't change the caller's section.
  for (Bytes s : sections) {
    if (s.empty()) throw std::invalid_argument("empty section");
    if (options.corrupt_crcs) corrupt_crc(s);
    data.push_back(std::move(s));
  }
  int index = 0;
  if (options.share_packets) {
    Bytes run;
    std::vector<size_t> starts;
    for (const Bytes &s : data) {
      starts.push_back(run.size());
      append(run, s);
    }
    packetize_run(pid, run, starts, options, index);
  } else {
    // Each section is a run of its own, so its last packet is stuffed to the end; index carries
    // on, which keeps fault positions relative to the whole call.
    for (const Bytes &s : data) packetize_run(pid, s, {0}, options, index);
  }
  return index;
}

void TsBuilder::packetize_run(unsigned pid, const Bytes &data, const std::vector<size_t> &starts,
                              const PacketOptions &options, int &index) {
  size_t pos = 0;
  size_t next = 0;  // index into starts of the first section start not yet placed
  while (pos < data.size()) {
    const bool with_pcr = options.pcr && index == 0;
    int adaptation = options.adaptation_field_length;
    if (with_pcr && adaptation < 0) adaptation = kPcrFieldSize;
    const size_t capacity = static_cast<size_t>(kMaxPayload - (adaptation < 0 ? 0 : 1 + adaptation));
    // The pointer field costs one byte, so only capacity - 1 section bytes fit, and the next start
    // must be among them.
    const bool start_here = next < starts.size() && starts[next] < pos + capacity - 1;
    Bytes payload;
    if (start_here) {
      // The pointer counts the bytes of the previous section that come before the first new one.
      // Further sections in the same packet follow back to back and need no pointer.
      payload.push_back(static_cast<uint8_t>(starts[next] - pos));
      const size_t n = std::min(capacity - 1, data.size() - pos);
      payload.insert(payload.end(), data.begin() + pos, data.begin() + pos + n);
      pos += n;
    } else {
      // A section may not start in a packet without a pointer field; when one would start on
      // the last byte, that byte becomes stuffing and the section starts in the next packet.
      const bool start_on_last = next < starts.size() && starts[next] == pos + capacity - 1;
      const size_t n = start_on_last ? capacity - 1 : std::min(capacity, data.size() - pos);
      payload.insert(payload.end(), data.begin() + pos, data.begin() + pos + n);
      pos += n;
    }
    while (next < starts.size() && starts[next] < pos) ++next;
    payload.resize(capacity, 0xFF);

    unsigned &counter = continuity_[pid];
    // The extra step is stored, so later packets count on from the skipped value and the stream
    // shows one gap, not two.
    if (index == options.continuity_gap_at) counter = (counter + 1) & 0x0F;
    Bytes packet = ts_packet(pid, counter, start_here, payload, adaptation, with_pcr ? options.pcr : std::nullopt);
    counter = (counter + 1) & 0x0F;
    if (index == options.transport_error_at) packet[1] |= 0x80;
    if (index == options.bad_sync_at) packet[0] = 0xB8;
    append(stream_, packet);
    ++index;
  }
}

void TsBuilder::payload_packet(unsigned pid, const Bytes &payload, std::optional<uint64_t> pcr, bool unit_start) {
  const int room = kMaxPayload - static_cast<int>(payload.size());
  int adaptation = -1;
  // The length byte uses one byte of the room: a payload of 100 leaves 84, so the field length is
  // 83. With a PCR the largest payload is 176 bytes.
  if (pcr || room > 0) adaptation = room - 1;
  if (pcr && adaptation < kPcrFieldSize) throw std::invalid_argument("payload leaves no room for a PCR");
  if (room < 0) throw std::invalid_argument("payload longer than 184 bytes");
  unsigned &counter = continuity_[pid];
  append(stream_, ts_packet(pid, counter, unit_start, payload, adaptation, pcr));
  // The counter advances only for packets that carry payload.
  if (!payload.empty()) counter = (counter + 1) & 0x0F;
}

void TsBuilder::null_packets(int count) {
  // Null packets use a fixed counter of 0 and leave continuity_ untouched.
  for (int i = 0; i < count; ++i) append(stream_, ts_packet(kNullPid, 0, false, Bytes(kMaxPayload, 0xFF)));
}

void TsBuilder::garbage(const Bytes &bytes) { append(stream_, bytes); }

void TsBuilder::raw(const Bytes &bytes) { append(stream_, bytes); }

unsigned TsBuilder::next_continuity(unsigned pid) const {
  // find, unlike operator[], adds no entry; a PID not used yet reports 0.
  auto it = continuity_.find(pid);
  return it == continuity_.end() ? 0 : it->second;
}

void TsBuilder::write_file(const std::string &path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(stream_.data()), static_cast<std::streamsize>(stream_.size()));
  // Closing flushes the buffered bytes, so a write that fails only then is still caught by the
  // check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace chansweep::test
