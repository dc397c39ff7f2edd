// Shared pieces of the SI parser tests: a parser under the virtual clock, the log lines a call
// writes, and the few section and descriptor shapes the tests build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dvb/chansweep.h"
#include "dvb/chansweep_si.hpp"
#include "dvb/dvb_si_epg_parser.h"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace chansweep::si_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes u16(int v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes u32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A descriptor: tag, length byte, body.
inline Bytes descriptor(int tag, const Bytes &body) {
  return Bytes{static_cast<uint8_t>(tag), static_cast<uint8_t>(body.size())} + body;
}
// A 12-bit length field with the reserved bits set, then the bytes it counts.
inline Bytes length12(const Bytes &bytes) { return u16(0xF000 | static_cast<int>(bytes.size())) + bytes; }

// A section with the syntax indicator: header with the table id extension, version 0, current,
// the section numbers, then body and a correct CRC_32.
inline Bytes long_section(int table_id, int extension, int section_number, int last_section_number,
                          const Bytes &body) {
  const int section_length = 5 + static_cast<int>(body.size()) + 4;
  Bytes s{static_cast<uint8_t>(table_id), static_cast<uint8_t>(0xB0 | (section_length >> 8)),
          static_cast<uint8_t>(section_length)};
  s = s + u16(extension) + Bytes{0xC1, static_cast<uint8_t>(section_number), static_cast<uint8_t>(last_section_number)} +
      body;
  return s + u32(mpeg_utils_calculate_crc_32(s.data(), static_cast<int>(s.size())));
}

// A section without the syntax indicator (no CRC), such as the TDT.
inline Bytes short_section(int table_id, const Bytes &body) {
  const int section_length = static_cast<int>(body.size());
  return Bytes{static_cast<uint8_t>(table_id), static_cast<uint8_t>(0x70 | (section_length >> 8)),
               static_cast<uint8_t>(section_length)} +
         body;
}

// Sections of a length too small for their table: table id, syntax indicator and a correct CRC
// over the bytes before it.
inline Bytes tiny_section(int table_id, const Bytes &body) {
  const int section_length = static_cast<int>(body.size()) + 4;
  Bytes s{static_cast<uint8_t>(table_id), static_cast<uint8_t>(0xB0 | (section_length >> 8)),
          static_cast<uint8_t>(section_length)};
  s = s + body;
  return s + u32(mpeg_utils_calculate_crc_32(s.data(), static_cast<int>(s.size())));
}

// Table shapes more than one test file needs.
struct Program {
  int number;
  int pid;
};
inline Bytes pat_section(const std::vector<Program> &programs, int section_number = 0) {
  Bytes body;
  for (const Program &p : programs) body = body + u16(p.number) + u16(0xE000 | p.pid);
  return long_section(0x00, 1, section_number, section_number, body);
}

// A BAT of one transport stream whose service_list_descriptor lists (service_id, type) pairs.
struct ListedService {
  int service_id;
  int service_type;
};
inline Bytes bat_section(int bouquet_id, int section_number, int last_section_number, int tsid, int onid,
                         const std::vector<ListedService> &services, const Bytes &bouquet_descriptors = {}) {
  Bytes list;
  for (const ListedService &s : services) list = list + u16(s.service_id) + Bytes{static_cast<uint8_t>(s.service_type)};
  const Bytes ts = u16(tsid) + u16(onid) + length12(descriptor(0x41, list));
  return long_section(0x4A, bouquet_id, section_number, last_section_number,
                      length12(bouquet_descriptors) + length12(ts));
}

// An ATSC MGT listing (table_type, PID, number_bytes) entries without descriptors.
struct MgtTable {
  int type;
  int pid;
  uint32_t size;
  Bytes descriptors = {};
};
inline Bytes mgt_section(const std::vector<MgtTable> &tables) {
  Bytes body = Bytes{0x00} + u16(static_cast<int>(tables.size()));
  for (const MgtTable &t : tables) {
    body = body + u16(t.type) + u16(0xE000 | t.pid) + Bytes{0xE0} + u32(t.size) + length12(t.descriptors);
  }
  return long_section(0xC7, 0, 0, 0, body + length12({}));
}

// The lines of captured standard error; log lines lose their "[pid] [uptime] [time] " prefix,
// direct writes stay as they are.
inline std::vector<std::string> message_lines(const std::string &captured) {
  std::vector<std::string> lines = chansweep::test::lines_of(captured);
  for (std::string &line : lines) {
    if (line.empty() || line[0] != '[') continue;
    size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) {
      at = line.find("] ", at);
      if (at != std::string::npos) at += 2;
    }
    if (at != std::string::npos) line.erase(0, at);
  }
  return lines;
}

// The message lines written to standard error while f runs.
inline std::vector<std::string> stderr_lines(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return message_lines(testing::internal::GetCapturedStderr());
}

inline int count_of(const std::vector<std::string> &lines, const std::string &line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}
inline bool has_line(const std::vector<std::string> &lines, const std::string &line) {
  return count_of(lines, line) > 0;
}
// Lines that start with prefix.
inline std::vector<std::string> lines_starting(const std::vector<std::string> &lines, const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// A live parser with a bouquet list under the virtual clock, started at monotonic time 0.
class SiParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::use_virtual();
    _current_time = 0;
    si_parser_skip_crc_for_fuzzing(false);
    parser_ = dvb_si_parser_create();
    parser_->bouquets = &bouquets_;
  }
  void TearDown() override {
    dvb_si_parser_free(parser_);
    while (bouquets_ != nullptr) {
      dvb_bouquet *next = bouquets_->next;
      dvb_bouquet_free(bouquets_);
      bouquets_ = next;
    }
  }

  // Hands the bytes to the parser as one buffer; returns what it wrote to standard error.
  std::vector<std::string> feed(const Bytes &data) {
    return stderr_lines([&] { EXPECT_EQ(dvb_si_parser_next(parser_, data.data(), static_cast<int>(data.size())), 1); });
  }

  // The parser's channel of service_id, or nullptr (never creates one).
  dvb_channel *channel(int service_id) const {
    for (dvb_channel *c = parser_->channels; c != nullptr; c = c->next) {
      if (c->service_id == service_id) return c;
    }
    return nullptr;
  }
  int channel_count() const {
    int n = 0;
    for (dvb_channel *c = parser_->channels; c != nullptr; c = c->next) ++n;
    return n;
  }

  dvb_si_parser *parser_ = nullptr;
  dvb_bouquet *bouquets_ = nullptr;
};

}  // namespace chansweep::si_test
