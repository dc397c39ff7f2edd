// A reference reader of transport streams for the stream builder's tests, written apart from the
// packetiser (ISO/IEC 13818-1 2.4.3 packets, 2.4.4 section reassembly, Annex A CRC bit by bit).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace chansweep::test::reference {

struct Section {
  unsigned pid = 0;
  std::vector<uint8_t> bytes;
  bool has_crc = false;  // syntax indicator set, or a TOT
  bool crc_ok = false;
};

struct Report {
  std::vector<Section> sections;
  int packets = 0;             // packets read (with sync)
  int null_packets = 0;
  int sync_losses = 0;         // places where the next packet did not start with 0x47
  size_t skipped_bytes = 0;    // bytes passed over to find sync again
  int continuity_errors = 0;
  int transport_errors = 0;    // packets dropped for transport_error_indicator
  int dropped_partials = 0;    // partial sections discarded
  int crc_errors = 0;
  std::map<unsigned, int> packets_per_pid;
  std::vector<std::pair<unsigned, uint64_t>> pcrs;  // PID and PCR (27 MHz)
  int trailing_bytes = 0;      // bytes after the last whole packet
};

inline uint32_t crc32_bitwise(const std::vector<uint8_t> &bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      const uint32_t top = (crc >> 31) ^ ((byte >> (7 - bit)) & 1u);
      crc = (crc << 1) ^ (top ? 0x04C11DB7u : 0u);
    }
  }
  return crc;
}

namespace detail {

struct PidState {
  bool seen = false;
  unsigned last_counter = 0;
  bool assembling = false;
  std::vector<uint8_t> partial;
};

inline size_t section_size(const std::vector<uint8_t> &b) {
  return b.size() < 3 ? SIZE_MAX : 3 + (static_cast<size_t>(b[1] & 0x0F) << 8 | b[2]);
}

inline void emit(Report &report, unsigned pid, std::vector<uint8_t> bytes) {
  Section s;
  s.pid = pid;
  s.has_crc = (bytes[1] & 0x80) != 0 || bytes[0] == 0x73;
  s.crc_ok = !s.has_crc || crc32_bitwise(bytes) == 0;
  if (!s.crc_ok) ++report.crc_errors;
  s.bytes = std::move(bytes);
  report.sections.push_back(std::move(s));
}

// Starts sections at data[from..]: whole ones are emitted, a cut one is kept as partial.
inline void start_sections(Report &report, unsigned pid, PidState &st, const uint8_t *data, size_t len) {
  size_t i = 0;
  while (i < len && data[i] != 0xFF) {
    std::vector<uint8_t> rest(data + i, data + len);
    const size_t size = section_size(rest);
    if (size <= rest.size()) {
      rest.resize(size);
      emit(report, pid, std::move(rest));
      i += size;
    } else {
      st.partial = std::move(rest);
      st.assembling = true;
      return;
    }
  }
}

// Adds bytes to a partial section; true when it completed (surplus bytes are stuffing).
inline bool continue_section(Report &report, unsigned pid, PidState &st, const uint8_t *data, size_t len) {
  st.partial.insert(st.partial.end(), data, data + len);
  const size_t size = section_size(st.partial);
  if (size > st.partial.size()) return false;
  st.partial.resize(size);
  emit(report, pid, std::move(st.partial));
  st.partial.clear();
  st.assembling = false;
  return true;
}

inline void drop_partial(Report &report, PidState &st) {
  if (st.assembling) ++report.dropped_partials;
  st.assembling = false;
  st.partial.clear();
}

}  // namespace detail

inline Report read(const std::vector<uint8_t> &ts) {
  Report report;
  std::map<unsigned, detail::PidState> pids;
  size_t pos = 0;
  constexpr size_t kSize = 188;
  while (pos + kSize <= ts.size()) {
    if (ts[pos] != 0x47) {
      ++report.sync_losses;
      size_t p = pos + 1;
      // Sync is found again at a 0x47 followed by another one a packet later (or the end).
      while (p + kSize <= ts.size() && !(ts[p] == 0x47 && (p + kSize >= ts.size() || ts[p + kSize] == 0x47))) ++p;
      report.skipped_bytes += p - pos;
      pos = p;
      continue;
    }
    const uint8_t *pkt = ts.data() + pos;
    pos += kSize;
    ++report.packets;
    const unsigned pid = (pkt[1] & 0x1Fu) << 8 | pkt[2];
    ++report.packets_per_pid[pid];
    if (pid == 0x1FFF) {
      ++report.null_packets;
      continue;
    }
    detail::PidState &st = pids[pid];
    if (pkt[1] & 0x80) {
      ++report.transport_errors;
      detail::drop_partial(report, st);
      continue;
    }
    const bool unit_start = (pkt[1] & 0x40) != 0;
    const unsigned control = (pkt[3] >> 4) & 3;
    const unsigned counter = pkt[3] & 0x0F;
    size_t offset = 4;
    if (control & 2) {
      const size_t afl = pkt[4];
      if (afl > 183) continue;  // malformed
      if (afl > 0 && (pkt[5] & 0x10) && afl >= 7) {
        const uint64_t base = uint64_t{pkt[6]} << 25 | uint64_t{pkt[7]} << 17 | uint64_t{pkt[8]} << 9 |
                              uint64_t{pkt[9]} << 1 | pkt[10] >> 7;
        const uint64_t ext = (uint64_t{pkt[10]} & 1) << 8 | pkt[11];
        report.pcrs.emplace_back(pid, base * 300 + ext);
      }
      offset = 5 + afl;
    }
    if (!(control & 1)) continue;  // no payload: the counter does not move
    if (st.seen && counter != ((st.last_counter + 1) & 0x0F)) {
      ++report.continuity_errors;
      detail::drop_partial(report, st);
    }
    st.seen = true;
    st.last_counter = counter;
    const uint8_t *payload = pkt + offset;
    const size_t len = kSize - offset;
    if (unit_start) {
      if (len == 0) continue;
      const size_t pointer = payload[0];
      if (pointer + 1 > len) {
        detail::drop_partial(report, st);
        continue;
      }
      if (st.assembling && !detail::continue_section(report, pid, st, payload + 1, pointer))
        detail::drop_partial(report, st);
      detail::start_sections(report, pid, st, payload + 1 + pointer, len - 1 - pointer);
    } else if (st.assembling) {
      detail::continue_section(report, pid, st, payload, len);
    }
  }
  report.trailing_bytes = static_cast<int>(ts.size() - pos);
  for (auto &[pid, st] : pids) detail::drop_partial(report, st);
  return report;
}

}  // namespace chansweep::test::reference
