// The media SDK stand-in driven as the demultiplexer code drives it: every call in order with the
// values it passes, shared by the stand-in's tests, with stream helpers for ISO/IEC 13818-1 packets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "platform/media_sdk.h"
#include "platform/mpeg_ts.h"
#include "tests/support/section_builder.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "util/clock.hpp"

namespace chansweep::test::media_sdk {

namespace clk = chansweep::clock;
using chansweep::test::Bytes;
using chansweep::test::PacketOptions;
using chansweep::test::TsBuilder;

// The input values are passed as the first word of property 4427 in open(). kFileInput also
// decides whether a send pool exists and which sizes the task is opened with.
inline constexpr uint32_t kFileInput = 0;
inline constexpr uint32_t kSerialInput = 1;
inline constexpr uint32_t kParallelInput = 2;
inline constexpr uint32_t kChunk = 32768;
inline constexpr size_t kPacket = TS_PACKET_SIZE;

// A section of exactly total bytes whose content tells it apart (id in its first body bytes).
inline Bytes sec(unsigned id, size_t total) {
  // total must be at least 3, because the unsigned subtraction would wrap below that. For sec(300,
  // 10) the body has 7 bytes and starts 44, 1 (300 = 1 * 256 + 44), and the first argument of
  // short_section is 0x40 + 12 = 0x4C. The fill pattern repeats for ids 256 apart, so it takes a
  // body of two bytes or more to tell those apart.
  Bytes body(total - 3);
  for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(id * 31 + k);
  if (!body.empty()) body[0] = static_cast<uint8_t>(id);
  if (body.size() > 1) body[1] = static_cast<uint8_t>(id >> 8);
  return chansweep::test::short_section(0x40 + id % 0x30, body);
}

inline std::vector<Bytes> packets_of(const Bytes &stream) {
  std::vector<Bytes> out;
  // Only whole packets are returned: 400 bytes give two packets of 188, and the last 24 bytes are
  // dropped.
  for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
    out.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + kPacket));
  }
  return out;
}

inline Bytes join(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The packets joined, with extra bytes put in before packet at.
inline Bytes join_with(const std::vector<Bytes> &packets, size_t at, const std::vector<Bytes> &extra) {
  // at may equal packets.size(), which appends the extra bytes at the end, but must not exceed it.
  // The extra parts need not be whole packets, so they can also shift the packet alignment of
  // everything after them.
  Bytes out = join(std::vector<Bytes>(packets.begin(), packets.begin() + static_cast<long>(at)));
  for (const Bytes &e : extra) out.insert(out.end(), e.begin(), e.end());
  const Bytes rest = join(std::vector<Bytes>(packets.begin() + static_cast<long>(at), packets.end()));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The upper four bits, scrambling and adaptation field control, are kept, and the counter wraps at
// 16, so 17 is stored as 1.
inline void set_cc(Bytes &packet, unsigned cc) { packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | (cc & 0x0F)); }
inline unsigned cc_of(const Bytes &packet) { return packet[3] & 0x0F; }

// A packet with an adaptation field and no payload (its counter does not advance).
inline Bytes adaptation_only(unsigned pid, unsigned cc) {
  Bytes p(kPacket, 0xFF);
  p[0] = TS_SYNC_BYTE;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  // 0x20 marks an adaptation field without payload. cc is not masked here, so it must be 0 to 15;
  // 16 would set the payload bit.
  p[3] = static_cast<uint8_t>(0x20 | cc);
  // The adaptation field fills the packet: 188 bytes less the 4-byte header and this length byte
  // leave 183. The flags byte that follows is 0 and the rest stays 0xFF stuffing.
  p[4] = 183;
  p[5] = 0x00;
  return p;
}

// Splits a received buffer into its sections; a buffer must end where a section ends.
inline std::vector<Bytes> split_sections(const uint8_t *data, uint32_t size) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos < size) {
    // The length sits in the second and third bytes, so at least three must remain before it can
    // be read.
    if (size - pos < 3) {
      ADD_FAILURE() << "a buffer ends inside a section header";
      break;
    }
    // The section length has 12 bits and counts the bytes after the 3-byte header: low nibble 1
    // and next byte 0x02 give 0x102 = 258, so the section takes 261 bytes.
    const size_t total = 3 + (((data[pos + 1] & 0x0F) << 8) | data[pos + 2]);
    // Comparing with the bytes left keeps the copy inside the buffer. On a failure the sections
    // already split are still returned.
    if (total > size - pos) {
      ADD_FAILURE() << "a section is split across buffers";
      break;
    }
    out.emplace_back(data + pos, data + pos + total);
    pos += total;
  }
  return out;
}

// The demultiplexer as the acquisition drives it: every call in order with the values it passes.
class Demux {
 public:
  explicit Demux(uint32_t input, bool single_service = false) : input_(input), single_(single_service) {
    // Negative marks a free slot, since 0 counts as a taken SDK entry; zero-initialising the table
    // would make every slot look used.
    std::fill(std::begin(entries_), std::end(entries_), -1);
  }
  // close() returns at once when there is no instance, so a test may close earlier to check the
  // sequence itself.
  ~Demux() { close(); }

  RUA *rua() const { return rua_; }
  uint32_t task() const { return ((single_ ? 1u : 0u) << 8) | RM_CATEGORY_DEMUX_TASK; }
  uint32_t output(int i) const {
    // Outputs are numbered across tasks, so the single-service task 1 starts after those of task
    // 0: with 7 outputs per task its output 0 is number 7. outputs_per_task_ is known only once
    // open() has read the counts.
    return ((((single_ ? outputs_per_task_ : 0) + static_cast<uint32_t>(i)) << 8) & 0xFFFF) | RM_CATEGORY_DEMUX_OUTPUT;
  }
  int output_count() const { return single_ ? 1 : 7; }
  RUABufferPool *pool(int i) const { return pools_[i]; }
  RUABufferPool *send_pool() const { return send_pool_; }
  uint32_t match_entry() const { return match_; }
  std::vector<Bytes> &got(int i) { return got_[i]; }
  std::vector<Bytes> &buffers(int i) { return buffers_[i]; }

  RMstatus set(uint32_t module, uint32_t property, const void *value, uint32_t size) {
    return RUASetProperty(rua_, module, property, value, size, 0);
  }
  RMstatus set_word(uint32_t module, uint32_t property, uint32_t value) { return set(module, property, &value, 4); }
  RMstatus get_word(uint32_t module, uint32_t property, uint32_t *value) {
    return RUAGetProperty(rua_, module, property, value, 4);
  }

  // A failed ASSERT only leaves this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE. The
  // task comes first and the outputs last, because each output is given the task id and the match
  // entry.
  void open() {
    ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_OK);
    const bool file = input_ == kFileInput;
    if (file) {
      ASSERT_EQ(RUAOpenPool(rua_, task(), 10, 15, RUA_POOL_SEND, &send_pool_), RM_OK);
    }
    const uint32_t categories[3] = {23, 44, 45};
    uint32_t counts[3] = {};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(RUAExchangeProperty(rua_, RM_MODULE_ENUMERATOR, 1, &categories[i], 4, &counts[i], 4), RM_OK);
    }
    // counts[1] is the divisor below.
    ASSERT_NE(counts[1], 0u);
    outputs_per_task_ = counts[2] / counts[1];
    // The same a, b and c go into the size query and into the open call, so the memory allocated
    // between them fits what is opened. Change them in one place only.
    const uint32_t a = file ? 0x50000 : 0, b = file ? 16 : 0, c = file ? 128 : 0;
    const uint32_t dram_in[6] = {0, a, b, c, 0, 0};
    // The start values are the opposite of what is expected, so the two checks below also prove
    // that the call wrote both words.
    uint32_t sizes[2] = {1, 0};
    ASSERT_EQ(RUAExchangeProperty(rua_, task(), 4420, dram_in, 24, sizes, 8), RM_OK);
    ASSERT_EQ(sizes[0], 0u);
    ASSERT_NE(sizes[1], 0u);
    task_dram_ = RUAMalloc(rua_, 0, 57, sizes[1]);
    ASSERT_NE(task_dram_, 0u);
    const uint32_t s = single_ ? 1 : 0, f = file ? 3 : s;
    const uint32_t open_words[14] = {0, a, b, s, s, f, c, 0, 0, task_dram_, sizes[1], 0, 0, 0};
    ASSERT_EQ(set(task(), 4421, open_words, 56), RM_OK);
    const uint32_t input[2] = {input_, 4};
    ASSERT_EQ(set(task(), 4427, input, 8), RM_OK);
    const uint32_t rates[2] = {900000, 90000};
    ASSERT_EQ(set(task(), 4474, rates, 8), RM_OK);
    ASSERT_EQ(set_word(task(), 4473, 1), RM_OK);
    ASSERT_EQ(get_word(task(), 4435, &match_), RM_OK);
    uint8_t match_words[44] = {};
    // The match entry goes in as the first four bytes in host byte order, followed by two 0xFF
    // bytes; the other 38 bytes stay zero.
    memcpy(match_words, &match_, 4);
    match_words[4] = match_words[5] = 0xFF;
    ASSERT_EQ(set(task(), 4437, match_words, 44), RM_OK);
    const uint32_t pat[2] = {0, 6};
    ASSERT_EQ(set(task(), 4450, pat, 8), RM_OK);
    ASSERT_EQ(set_word(task(), 4454, 1), RM_OK);
    ASSERT_EQ(set_word(task(), 4452, match_), RM_OK);
    for (int i = 0; i < output_count(); ++i) ASSERT_NO_FATAL_FAILURE(open_output(i));
  }

  void open_output(int i) {
    const uint32_t m = output(i);
    const uint32_t b = single_ ? 0x100000 : 0x4000, n = single_ ? 16 : 4;
    // b and n must match the ones in open_words, as the sizes returned here decide the allocations
    // handed over there.
    const uint32_t in[5] = {match_, b, n, 0, 64};
    uint32_t sizes[2] = {};
    ASSERT_EQ(RUAExchangeProperty(rua_, m, 4540, in, 20, sizes, 8), RM_OK);
    if (sizes[0] != 0) {
      // The address is stored inside the check so that close() can free it. A size of zero
      // allocates nothing and leaves 0, which is then passed on with its zero size.
      ASSERT_NE(cached_[i] = RUAMalloc(rua_, 0, 57, sizes[0]), 0u);
    }
    if (sizes[1] != 0) {
      ASSERT_NE(uncached_[i] = RUAMalloc(rua_, 0, 57, sizes[1]), 0u);
    }
    const uint32_t open_words[11] = {0, b, n, 0, 64, task(), 42, cached_[i], sizes[0], uncached_[i], sizes[1]};
    ASSERT_EQ(set(m, 4541, open_words, 44), RM_OK);
    // The receive pool is opened on the output id with bit 31 set, while property calls and
    // RUAReceiveData use the plain id.
    ASSERT_EQ(RUAOpenPool(rua_, m | 0x80000000u, single_ ? 16 : 5, single_ ? 16 : 14, RUA_POOL_RECEIVE, &pools_[i]),
              RM_OK);
    ASSERT_EQ(set_word(m, 4550, 1), RM_OK);
    const uint8_t mode[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(set(m, 4551, mode, 8), RM_OK);
    ASSERT_EQ(set_word(m, 4547, match_), RM_OK);
    ASSERT_EQ(set_word(m, 4552, 1), RM_OK);
    const uint32_t w[2] = {1, 0};
    ASSERT_EQ(set(m, 4166, w, 8), RM_OK);
  }

  // The acquisition's slot table over the SDK's PID entries.
  void add_pid(unsigned pid, int output) {
    int slot = -1;
    for (int k = 0; k < 100 && slot < 0; ++k) {
      // Slots are filled from the front and never freed, so the first free slot cannot come before
      // one that already holds this PID. A PID therefore never gets two entries.
      if (entries_[k] < 0 || pids_[k] == pid) slot = k;
    }
    // With all 100 slots taken by other PIDs the call does nothing and reports no failure.
    if (slot < 0) return;
    const bool fresh = entries_[slot] < 0;
    if (fresh) {
      uint32_t entry = 0;
      ASSERT_EQ(get_word(task(), 4439, &entry), RM_OK);
      entries_[slot] = static_cast<int32_t>(entry);
      pids_[slot] = pid;
      const uint32_t v[4] = {entry, pid, 1, 6};
      ASSERT_EQ(set(task(), 4442, v, 16), RM_OK);
    }
    const uint32_t entry = static_cast<uint32_t>(entries_[slot]);
    // Outputs are given as a bit, so output 3 is passed as 8. A PID already in the table only
    // gains another output here.
    const uint32_t add[2] = {entry, 1u << output};
    ASSERT_EQ(set(task(), 4446, add, 8), RM_OK);
    // A new entry gets its last settings only after its output was added. The status of property
    // 4512 is not checked, so a refusal there does not fail the test.
    if (fresh) {
      const uint32_t v[2] = {entry, 0};
      set(task(), 4512, v, 8);
      ASSERT_EQ(set_word(task(), 4444, entry), RM_OK);
    }
  }

  void remove_pid(unsigned pid, int output) {
    for (int k = 0; k < 100; ++k) {
      // Only the output's bit is taken away. The entry and its slot stay until close(), so adding
      // the PID again reuses them and skips the first-time setup. An unknown PID is ignored.
      if (entries_[k] >= 0 && pids_[k] == pid) {
        const uint32_t v[2] = {static_cast<uint32_t>(entries_[k]), 1u << output};
        ASSERT_EQ(set(task(), 4447, v, 8), RM_OK);
        return;
      }
    }
  }

  void command(uint32_t command) {
    // The event is reset before the command is issued; otherwise one left from an earlier command
    // could end the wait too soon.
    const RUAEvent done{task(), RUA_EVENT_COMMAND_DONE};
    ASSERT_EQ(RUAResetEvent(rua_, &done), RM_OK);
    ASSERT_EQ(set_word(task(), 4424, command), RM_OK);
    // 99 is no valid index, so the check for 0 shows that the wait really set it.
    uint32_t index = 99;
    ASSERT_EQ(RUAWaitForMultipleEvents(rua_, &done, 1, 1000000, &index), RM_OK);
    EXPECT_EQ(index, 0u);
  }

  // Puts data into a send-pool buffer and sends it; an accepted buffer goes back to the pool, a
  // refused one stays held for resend().
  RMstatus send(const uint8_t *data, uint32_t size) {
    // Only one buffer can be held, so a refused send must get through resend() before the next
    // send().
    EXPECT_EQ(held_, nullptr);
    EXPECT_EQ(RUAGetBuffer(send_pool_, &held_, 10000), RM_OK);
    memcpy(held_, data, size);
    held_size_ = size;
    return resend();
  }
  RMstatus resend() {
    const RMstatus status = RUASendData(rua_, task(), send_pool_, held_, held_size_, nullptr, 0);
    // On a refusal held_ and held_size_ stay as they are, so the next call offers the same bytes
    // again.
    if (status == RM_OK) {
      EXPECT_EQ(RUAReleaseBuffer(send_pool_, held_), RM_OK);
      held_ = nullptr;
    }
    return status;
  }

  void end_of_stream() {
    uint32_t record[16] = {22, 0, 30, 0};
    ASSERT_EQ(set(task(), 4132, record, 64), RM_OK);
  }

  uint32_t data_mask() {
    // Bit i stands for output(i). A failed read returns 0, which drain() would take as dry, but
    // the test has then already failed.
    uint32_t mask = 0;
    EXPECT_EQ(get_word(task(), 4429, &mask), RM_OK);
    return mask;
  }

  bool signalled(uint32_t mask) {
    // A zero timeout makes this a poll. The event is not reset here, unlike in step().
    const RUAEvent event{task(), mask};
    uint32_t index;
    const int64_t before = clk::monotonic_us();
    const RMstatus status = RUAWaitForMultipleEvents(rua_, &event, 1, 0, &index);
    EXPECT_LT(clk::monotonic_us() - before, 100);  // never sleeps on file input
    return status == RM_OK;
  }

  // Receives one buffer of output i as the acquisition does (then drains its status reports),
  // keeps its sections (or its bytes in packet mode) and gives it back.
  bool receive(int i) {
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    const RMstatus status = RUAReceiveData(rua_, output(i), pools_[i], &buffer, &size, nullptr, nullptr);
    uint8_t report[64];
    // The reports are read until the property fails, even when no buffer came, because the early
    // return stands below both loops. These are discarded, while the drop reports are kept for
    // drop_reports().
    while (RUAGetProperty(rua_, output(i), 4132, report, 64) == RM_OK) {
    }
    uint32_t drop[2];
    while (RUAGetProperty(rua_, output(i), 4557, drop, 8) == RM_OK) drop_reports_[i].push_back({drop[0], drop[1]});
    if (status != RM_OK || buffer == nullptr) return false;
    EXPECT_NE(size, 0u);
    // The bytes are copied because the buffer goes back to the pool below.
    buffers_[i].emplace_back(buffer, buffer + size);
    // In packet mode the data appears only in buffers(i); got(i) stays empty.
    if (packet_outputs_ & (1u << i)) {
      EXPECT_EQ(size % kPacket, 0u);
    } else {
      for (Bytes &s : split_sections(buffer, size)) got_[i].push_back(std::move(s));
    }
    EXPECT_EQ(RUAReleaseBuffer(pools_[i], buffer), RM_OK);
    return true;
  }

  // One wait and, after section data, one buffer from every output holding data.
  RMstatus step(bool fifo_busy, uint32_t timeout_us, uint32_t *index) {
    const RUAEvent events[2] = {{task(), RUA_EVENT_SECTION_DATA}, {task(), RUA_EVENT_FIFO_READY}};
    // The FIFO event is waited for only after a refused send. Index 0 is section data and index 1
    // is the FIFO, which feed() relies on.
    const RMstatus status = RUAWaitForMultipleEvents(rua_, events, fifo_busy ? 2 : 1, timeout_us, index);
    if (status == RM_OK && *index == 0) {
      // The mask is read once, so an output with several buffers gives one now and the rest in
      // later steps or in drain().
      const uint32_t mask = data_mask();
      for (int i = 0; i < output_count(); ++i) {
        if (mask & (1u << i)) receive(i);
      }
      RUAResetEvent(rua_, &events[0]);
    }
    return status;
  }

  // The file feeder of the acquisition: chunks of up to 32768 bytes from read (0 at the end),
  // refused sends kept until the FIFO-ready event, then the end of stream and a full drain.
  void feed(const std::function<uint32_t(uint8_t *, uint32_t)> &read, size_t max_steps) {
    // busy is set by a refused send and cleared only by the FIFO event; no resend is tried in
    // between.
    bool busy = false;
    bool at_end = false;
    // A buffer still held from an earlier send() goes out before anything new is read.
    for (size_t steps = 0; !at_end || held_ != nullptr; ++steps) {
      // The limit turns a stalled input into a test failure instead of an endless loop.
      ASSERT_LT(steps, max_steps) << "the feeder does not get through the input";
      if (held_ == nullptr) {
        ASSERT_EQ(RUAGetBuffer(send_pool_, &held_, 10000), RM_OK);
        held_size_ = read(held_, kChunk);
        if (held_size_ == 0) {
          at_end = true;
          ASSERT_EQ(RUAReleaseBuffer(send_pool_, held_), RM_OK);
          held_ = nullptr;
          continue;
        }
      }
      if (!busy && resend() != RM_OK) busy = true;
      uint32_t index = 0;
      // This runs after accepted sends too, so the outputs are emptied while the input is fed.
      if (step(busy, 1000, &index) == RM_OK && index == 1) busy = false;
    }
    ASSERT_NO_FATAL_FAILURE(end_of_stream());
    drain();
  }

  void feed(const Bytes &stream) {
    size_t offset = 0;
    // A stream of 80000 bytes is read as 32768, 32768 and 14464 bytes, then 0 for the end. Its
    // step limit is 80000 / 1000 + 1000 = 1080, which leaves ample room for refused sends and
    // waits.
    feed(
        [&](uint8_t *buffer, uint32_t max) {
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(max, stream.size() - offset));
          memcpy(buffer, stream.data() + offset, n);
          offset += n;
          return n;
        },
        stream.size() / 1000 + 1000);
  }

  // Receives until no output holds data.
  void drain() {
    // Each round takes at most one buffer per output, so the bound must stay well above the number
    // of buffers one output can hold.
    for (int guard = 0; guard < 100000; ++guard) {
      const uint32_t mask = data_mask();
      if (mask == 0) return;
      for (int i = 0; i < output_count(); ++i) {
        if (mask & (1u << i)) receive(i);
      }
    }
    ADD_FAILURE() << "outputs never run dry";
  }

  media_sdk_counters counters() {
    media_sdk_counters c{};
    EXPECT_EQ(media_sdk_get_counters(rua_, task(), &c), RM_OK);
    return c;
  }

  // Output i delivers packets: its buffers are kept whole, not split into sections.
  void deliver_packets(int i) { packet_outputs_ |= 1u << i; }
  const std::vector<std::array<uint32_t, 2>> &drop_reports(int i) const { return drop_reports_[i]; }

  // The acquisition's finish and closing sequence; every call must succeed.
  void close() {
    // rua_ is the only member cleared at the end, which makes a second call harmless. The pools
    // and PID entries keep their old values, so an object serves for one open() and close().
    if (rua_ == nullptr) return;
    // A buffer left from a refused send has to go back before its pool is closed.
    if (held_ != nullptr) {
      EXPECT_EQ(RUAReleaseBuffer(send_pool_, held_), RM_OK);
    }
    if (send_pool_ != nullptr) {
      EXPECT_EQ(RUAClosePool(send_pool_), RM_OK);
    }
    const RUAEvent done{task(), RUA_EVENT_COMMAND_DONE};
    EXPECT_EQ(RUAResetEvent(rua_, &done), RM_OK);
    // The stop is written out with EXPECT rather than through command(), so one failing call does
    // not keep the rest of the teardown from running.
    EXPECT_EQ(set_word(task(), 4424, 2), RM_OK);
    uint32_t index;
    EXPECT_EQ(RUAWaitForMultipleEvents(rua_, &done, 1, 1000000, &index), RM_OK);
    for (int i = 0; i < output_count(); ++i) {
      EXPECT_EQ(set_word(output(i), 4549, 0), RM_OK);
      EXPECT_EQ(set_word(output(i), 4544, 0), RM_OK);
      if (uncached_[i] != 0) {
        EXPECT_EQ(RUAFree(rua_, uncached_[i]), RM_OK);
      }
      if (cached_[i] != 0) {
        EXPECT_EQ(RUAFree(rua_, cached_[i]), RM_OK);
      }
      if (pools_[i] != nullptr) {
        EXPECT_EQ(RUAClosePool(pools_[i]), RM_OK);
      }
    }
    // The match entry is given up after the outputs, which were all set to use it.
    EXPECT_EQ(set_word(task(), 4436, 0), RM_OK);
    for (int k = 0; k < 100; ++k) {
      if (entries_[k] < 0) continue;
      EXPECT_EQ(set_word(task(), 4445, static_cast<uint32_t>(entries_[k])), RM_OK);
      EXPECT_EQ(set_word(task(), 4441, static_cast<uint32_t>(entries_[k])), RM_OK);
    }
    EXPECT_EQ(set_word(task(), 4453, 0), RM_OK);
    EXPECT_EQ(set_word(task(), 4422, 0), RM_OK);
    // The task memory was handed to the SDK in open(), so it is freed only after the last property
    // call on the task.
    EXPECT_EQ(RUAFree(rua_, task_dram_), RM_OK);
    EXPECT_EQ(RUADestroyInstance(rua_), RM_OK);
    rua_ = nullptr;
  }

 private:
  uint32_t input_;
  bool single_;
  RUA *rua_ = nullptr;
  RUABufferPool *send_pool_ = nullptr;
  // Non-null from RUAGetBuffer until the SDK accepts the data or the buffer is released.
  uint8_t *held_ = nullptr;
  uint32_t held_size_ = 0;
  uint32_t outputs_per_task_ = 0;
  uint32_t task_dram_ = 0;
  uint32_t match_ = 0;
  // Seven is the larger of the two output counts; a single-service object uses only index 0.
  RUABufferPool *pools_[7] = {};
  uint32_t cached_[7] = {};
  uint32_t uncached_[7] = {};
  int32_t entries_[100];
  // Meaningful only where entries_ at the same index is not negative.
  unsigned pids_[100] = {};
  std::vector<Bytes> got_[7];
  std::vector<Bytes> buffers_[7];
  uint32_t packet_outputs_ = 0;
  std::vector<std::array<uint32_t, 2>> drop_reports_[7];
};

// An opened file-input demultiplexer with the acquisition's filters and a running task.
class MediaSdkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual clock is chosen before open(), so the instance is created and all waits run
    // under it.
    clk::use_virtual();
    ASSERT_NO_FATAL_FAILURE(demux_.open());
    // 0x10 and 0x1FFB share output 2, so two entries carry the same output bit. Outputs 0, 1 and 6
    // start without a PID and are free for a test to use.
    for (auto [pid, output] : {std::pair{0x10u, 2}, {0x1FFBu, 2}, {0x11u, 3}, {0x12u, 4}, {0x14u, 5}}) {
      ASSERT_NO_FATAL_FAILURE(demux_.add_pid(pid, output));
    }
    // The task is started only after the filters are in place; close() issues command 2 as the
    // counterpart.
    ASSERT_NO_FATAL_FAILURE(demux_.command(0));
  }
  // No TearDown is needed: the fixture is destroyed after each test, and the destructor runs the
  // closing sequence with its checks.
  Demux demux_{kFileInput};
};

}  // namespace chansweep::test::media_sdk
