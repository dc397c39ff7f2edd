// Media SDK stand-in at the SDK level, driven with the calls and values of the demultiplexer
// code: section reassembly (ISO/IEC 13818-1 2.4.4), routing, file backpressure, live input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "emulated/media_sdk/media_sdk_counters.h"
#include "platform/media_sdk.h"
#include "platform/ts_live_source.h"
#include "tests/support/looping_live_source.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "util/clock.hpp"

namespace {

namespace clk = chansweep::clock;
using chansweep::test::Bytes;
using chansweep::test::LoopingLiveSource;
using chansweep::test::PacketOptions;
using chansweep::test::TsBuilder;

// Builds transport streams packet by packet, runs them through the SDK and compares what the
// outputs deliver with what went in. A Demux object holds the SDK handles: open() comes first,
// then PID entries and the run command. File tests then push chunks with send() or feed(), while
// live tests let a packet source play against the virtual clock and wait for it. Both collect
// results through receive(), which keeps them per output for the comparison. close() gives
// everything back, at the latest from the destructor.
constexpr uint32_t kFileInput = 0;
constexpr uint32_t kSerialInput = 1;
constexpr uint32_t kParallelInput = 2;
constexpr uint32_t kChunk = 32768;
constexpr size_t kPacket = 188;

// A section of exactly total bytes whose content tells it apart (id in its first body bytes).
Bytes sec(unsigned id, size_t total) {
  // The three header bytes count towards total, so total must be at least 3; smaller values would
  // wrap around. sec(4, 3) is a bare header, told apart by its table id alone.
  Bytes body(total - 3);
  for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(id * 31 + k);
  if (!body.empty()) body[0] = static_cast<uint8_t>(id);
  if (body.size() > 1) body[1] = static_cast<uint8_t>(id >> 8);
  // Table ids stay within 0x40 to 0x6F and repeat after 48 ids, which is why the id is also in the
  // body: id 300 gives table id 0x4C and the body bytes 0x2C, 0x01.
  return chansweep::test::short_section(0x40 + id % 0x30, body);
}

// Cuts at multiples of 188 without looking for sync bytes, so the input must start on a packet; a
// shorter tail is left out.
std::vector<Bytes> packets_of(const Bytes &stream) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
    out.emplace_back(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + kPacket));
  }
  return out;
}

Bytes join(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The packets joined, with extra bytes put in before packet at.
Bytes join_with(const std::vector<Bytes> &packets, size_t at, const std::vector<Bytes> &extra) {
  // The position counts packets, not bytes, and must not exceed the number of packets; a position
  // equal to it appends the extra bytes.
  Bytes out = join(std::vector<Bytes>(packets.begin(), packets.begin() + static_cast<long>(at)));
  for (const Bytes &e : extra) out.insert(out.end(), e.begin(), e.end());
  const Bytes rest = join(std::vector<Bytes>(packets.begin() + static_cast<long>(at), packets.end()));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The upper four bits, scrambling and adaptation control, are kept. The counter wraps modulo 16,
// so callers may pass cc_of() + 1 without a check.
void set_cc(Bytes &packet, unsigned cc) { packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | (cc & 0x0F)); }
unsigned cc_of(const Bytes &packet) { return packet[3] & 0x0F; }

// A packet with an adaptation field and no payload (its counter does not advance).
Bytes adaptation_only(unsigned pid, unsigned cc) {
  Bytes p(kPacket, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  // The value 0x20 announces an adaptation field without payload. The counter is put in unmasked,
  // so it must already be below 16, as cc_of() gives it.
  p[3] = static_cast<uint8_t>(0x20 | cc);
  // The length byte counts what follows it: 4 header bytes, this byte and 183 more make 188. The
  // 0xFF fill then serves as stuffing behind the flags byte.
  p[4] = 183;
  p[5] = 0x00;
  return p;
}

// Splits a received buffer into its sections; a buffer must end where a section ends.
std::vector<Bytes> split_sections(const uint8_t *data, uint32_t size) {
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos < size) {
    // Without three bytes the length field below would be read past the buffer. The failure is
    // recorded without ending the test, and the sections found so far are returned.
    if (size - pos < 3) {
      ADD_FAILURE() << "a buffer ends inside a section header";
      break;
    }
    // The 12-bit section length counts the bytes after itself, so the three header bytes are
    // added: a length of 17 makes a section of 20 bytes.
    const size_t total = 3 + (((data[pos + 1] & 0x0F) << 8) | data[pos + 2]);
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
  // An entry of -1 marks a free slot. Zero cannot do that, because the SDK hands out the entry
  // numbers and add_pid() accepts zero as one.
  explicit Demux(uint32_t input, bool single_service = false) : input_(input), single_(single_service) {
    std::fill(std::begin(entries_), std::end(entries_), -1);
  }
  ~Demux() { close(); }

  RUA *rua() const { return rua_; }
  // The low byte is the module category and the next one the index, so the single-service
  // demultiplexer works on task 1, 0x12C, and the usual one on task 0, 0x2C.
  uint32_t task() const { return ((single_ ? 1u : 0u) << 8) | RM_CATEGORY_DEMUX_TASK; }
  uint32_t output(int i) const {
    // The outputs of both tasks share one numbering, so the second task's start after the first
    // task's seven: (7 << 8) | 0x2D = 0x72D. In single-service mode the result is right only after
    // open() has read outputs_per_task_.
    return ((((single_ ? outputs_per_task_ : 0) + static_cast<uint32_t>(i)) << 8) & 0xFFFF) | RM_CATEGORY_DEMUX_OUTPUT;
  }
  int output_count() const { return single_ ? 1 : 7; }
  RUABufferPool *pool(int i) const { return pools_[i]; }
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

  // The ASSERT macros return from this function alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. Later calls use what earlier ones return: the counts
  // give the output numbers, the size query the DRAM block, and the match entry goes into the
  // filter and the outputs.
  void open() {
    ASSERT_EQ(RUACreateInstance(&rua_, 0), RM_OK);
    const bool file = input_ == kFileInput;
    if (file) {
      // Ten buffers of 2^15 bytes hold one kChunk each, which is the most that send() and feed()
      // put into one. Live input opens no send pool, and close() allows for the null pointer.
      ASSERT_EQ(RUAOpenPool(rua_, task(), 10, 15, RUA_POOL_SEND, &send_pool_), RM_OK);
    }
    const uint32_t categories[3] = {23, 44, 45};
    uint32_t counts[3] = {};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(RUAExchangeProperty(rua_, RM_MODULE_ENUMERATOR, 1, &categories[i], 4, &counts[i], 4), RM_OK);
    }
    // The division below needs at least one task. With 2 tasks and 14 outputs it gives 7 outputs
    // per task.
    ASSERT_NE(counts[1], 0u);
    outputs_per_task_ = counts[2] / counts[1];
    const uint32_t a = file ? 0x50000 : 0, b = file ? 16 : 0, c = file ? 128 : 0;
    const uint32_t dram_in[6] = {0, a, b, c, 0, 0};
    // The start values are the opposite of what is expected, so the two checks after the call fail
    // if the SDK leaves either word unwritten.
    uint32_t sizes[2] = {1, 0};
    ASSERT_EQ(RUAExchangeProperty(rua_, task(), 4420, dram_in, 24, sizes, 8), RM_OK);
    ASSERT_EQ(sizes[0], 0u);
    ASSERT_NE(sizes[1], 0u);
    task_dram_ = RUAMalloc(rua_, 0, 57, sizes[1]);
    ASSERT_NE(task_dram_, 0u);
    const uint32_t s = single_ ? 1 : 0, f = file ? 3 : s;
    // The words a, b and c must match those of the size query above, since the DRAM block was
    // sized for them.
    const uint32_t open_words[14] = {0, a, b, s, s, f, c, 0, 0, task_dram_, sizes[1], 0, 0, 0};
    ASSERT_EQ(set(task(), 4421, open_words, 56), RM_OK);
    const uint32_t input[2] = {input_, 4};
    ASSERT_EQ(set(task(), 4427, input, 8), RM_OK);
    const uint32_t rates[2] = {900000, 90000};
    ASSERT_EQ(set(task(), 4474, rates, 8), RM_OK);
    ASSERT_EQ(set_word(task(), 4473, 1), RM_OK);
    // The SDK chooses the match entry. The 44-byte filter record, property 4452 and every output
    // opened below refer to this number.
    ASSERT_EQ(get_word(task(), 4435, &match_), RM_OK);
    uint8_t match_words[44] = {};
    memcpy(match_words, &match_, 4);
    match_words[4] = match_words[5] = 0xFF;
    ASSERT_EQ(set(task(), 4437, match_words, 44), RM_OK);
    const uint32_t pat[2] = {0, 6};
    ASSERT_EQ(set(task(), 4450, pat, 8), RM_OK);
    ASSERT_EQ(set_word(task(), 4454, 1), RM_OK);
    ASSERT_EQ(set_word(task(), 4452, match_), RM_OK);
    // Outputs come last because open_output() passes on both the match entry and the task that now
    // exist.
    for (int i = 0; i < output_count(); ++i) ASSERT_NO_FATAL_FAILURE(open_output(i));
  }

  // Asks the SDK how much memory output i needs, allocates it, opens the output with it and gives
  // it its receive pool. Must run after the task is open and match_ is set.
  void open_output(int i) {
    const uint32_t m = output(i);
    // These two values go into both the size query and the open call, and they have to agree
    // there.
    const uint32_t b = single_ ? 0x100000 : 0x4000, n = single_ ? 16 : 4;
    const uint32_t in[5] = {match_, b, n, 0, 64};
    uint32_t sizes[2] = {};
    ASSERT_EQ(RUAExchangeProperty(rua_, m, 4540, in, 20, sizes, 8), RM_OK);
    // A size of zero means that no block is needed. The address then stays 0, which the open call
    // receives and close() takes as nothing to free.
    if (sizes[0] != 0) {
      ASSERT_NE(cached_[i] = RUAMalloc(rua_, 0, 57, sizes[0]), 0u);
    }
    if (sizes[1] != 0) {
      ASSERT_NE(uncached_[i] = RUAMalloc(rua_, 0, 57, sizes[1]), 0u);
    }
    const uint32_t open_words[11] = {0, b, n, 0, 64, task(), 42, cached_[i], sizes[0], uncached_[i], sizes[1]};
    ASSERT_EQ(set(m, 4541, open_words, 44), RM_OK);
    // The top bit has to be set for a receive pool; the call refuses the plain output number. The
    // usual outputs get 5 buffers of 16384 bytes, the single-service output 16 of 65536 bytes.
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
    // Slots fill from the front and are not freed while the object is open, so a known PID is met
    // before the first free slot. Adding a PID twice therefore reuses its entry and just adds an
    // output.
    for (int k = 0; k < 100 && slot < 0; ++k) {
      if (entries_[k] < 0 || pids_[k] == pid) slot = k;
    }
    // With 100 PIDs in the table a new one is ignored without a failure. The test with 200 PIDs
    // depends on this.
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
    // Outputs are given as a bit mask: output 4 is 0x10. A second call for the same PID with
    // another output adds its bit to the entry.
    const uint32_t add[2] = {entry, 1u << output};
    ASSERT_EQ(set(task(), 4446, add, 8), RM_OK);
    if (fresh) {
      const uint32_t v[2] = {entry, 0};
      set(task(), 4512, v, 8);
      // A new entry is enabled last, after it has its PID and its first output.
      ASSERT_EQ(set_word(task(), 4444, entry), RM_OK);
    }
  }

  // Clears the output's bit but keeps the slot and the SDK entry, so the PID can be routed again
  // by add_pid(). An unknown PID is passed over without a failure.
  void remove_pid(unsigned pid, int output) {
    for (int k = 0; k < 100; ++k) {
      if (entries_[k] >= 0 && pids_[k] == pid) {
        const uint32_t v[2] = {static_cast<uint32_t>(entries_[k]), 1u << output};
        ASSERT_EQ(set(task(), 4447, v, 8), RM_OK);
        return;
      }
    }
  }

  void command(uint32_t command) {
    const RUAEvent done{task(), RUA_EVENT_COMMAND_DONE};
    // The done event stays set until it is reset. Without this reset, the wait below could be
    // satisfied by the command before.
    ASSERT_EQ(RUAResetEvent(rua_, &done), RM_OK);
    ASSERT_EQ(set_word(task(), 4424, command), RM_OK);
    // The value 99 is no valid index for a single event, so the check at the end proves that the
    // wait wrote it.
    uint32_t index = 99;
    ASSERT_EQ(RUAWaitForMultipleEvents(rua_, &done, 1, 1000000, &index), RM_OK);
    EXPECT_EQ(index, 0u);
  }

  // Puts data into a send-pool buffer and sends it; an accepted buffer goes back to the pool, a
  // refused one stays held for resend().
  RMstatus send(const uint8_t *data, uint32_t size) {
    // Taking a new buffer would overwrite the pointer to a refused one, which could then neither
    // be sent again nor released.
    EXPECT_EQ(held_, nullptr);
    EXPECT_EQ(RUAGetBuffer(send_pool_, &held_, 10000), RM_OK);
    memcpy(held_, data, size);
    held_size_ = size;
    return resend();
  }
  RMstatus resend() {
    // A retry sends the same buffer again, with the same size and without copying the data. The
    // buffer goes back to the pool only after the SDK has accepted it.
    const RMstatus status = RUASendData(rua_, task(), send_pool_, held_, held_size_, nullptr, 0);
    if (status == RM_OK) {
      EXPECT_EQ(RUAReleaseBuffer(send_pool_, held_), RM_OK);
      held_ = nullptr;
    }
    return status;
  }

  void end_of_stream() {
    // The words 22 and 30 come back at the same places in the status report that each output then
    // queues.
    uint32_t record[16] = {22, 0, 30, 0};
    ASSERT_EQ(set(task(), 4132, record, 64), RM_OK);
  }

  uint32_t data_mask() {
    uint32_t mask = 0;
    EXPECT_EQ(get_word(task(), 4429, &mask), RM_OK);
    return mask;
  }

  // Polls with a zero time-out and does not reset the event, so asking does not change the answer.
  // The 100 microseconds are measured on the program's clock, which the tests make virtual.
  bool signalled(uint32_t mask) {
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
    // The reports are read until none is left, even when no buffer came; their content is not
    // kept.
    while (RUAGetProperty(rua_, output(i), 4132, report, 64) == RM_OK) {
    }
    uint32_t drop[2];
    while (RUAGetProperty(rua_, output(i), 4557, drop, 8) == RM_OK) drop_reports_[i].push_back({drop[0], drop[1]});
    // False means that no buffer was taken. There is then nothing to release, and loops that need
    // progress can assert on the result.
    if (status != RM_OK || buffer == nullptr) return false;
    EXPECT_NE(size, 0u);
    // The bytes are copied before the release below, after which the buffer belongs to the pool
    // again.
    buffers_[i].emplace_back(buffer, buffer + size);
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
    // The order of the events fixes the index: 0 is section data, 1 is room in the FIFO. The
    // second event is watched only while a send is being held back.
    const RMstatus status = RUAWaitForMultipleEvents(rua_, events, fifo_busy ? 2 : 1, timeout_us, index);
    if (status == RM_OK && *index == 0) {
      const uint32_t mask = data_mask();
      for (int i = 0; i < output_count(); ++i) {
        // An output gives at most one buffer per step, so data may be left behind; feed() finishes
        // with drain() for that reason.
        if (mask & (1u << i)) receive(i);
      }
      RUAResetEvent(rua_, &events[0]);
    }
    return status;
  }

  // The file feeder of the acquisition: chunks of up to 32768 bytes from read (0 at the end),
  // refused sends kept until the FIFO-ready event, then the end of stream and a full drain.
  void feed(const std::function<uint32_t(uint8_t *, uint32_t)> &read, size_t max_steps) {
    bool busy = false;
    bool at_end = false;
    for (size_t steps = 0; !at_end || held_ != nullptr; ++steps) {
      // The limit turns a demultiplexer that makes no progress into a failed test instead of an
      // endless loop.
      ASSERT_LT(steps, max_steps) << "the feeder does not get through the input";
      if (held_ == nullptr) {
        ASSERT_EQ(RUAGetBuffer(send_pool_, &held_, 10000), RM_OK);
        // The reader fills the pool buffer directly, so feed() keeps held_ and held_size_ itself
        // and goes on with resend() instead of send().
        held_size_ = read(held_, kChunk);
        if (held_size_ == 0) {
          at_end = true;
          ASSERT_EQ(RUAReleaseBuffer(send_pool_, held_), RM_OK);
          held_ = nullptr;
          continue;
        }
      }
      // While busy is set, the refused buffer is not tried again; only the FIFO-ready event, index
      // 1 below, clears it. The step still runs, because receiving from the outputs is what makes
      // room.
      if (!busy && resend() != RM_OK) busy = true;
      uint32_t index = 0;
      if (step(busy, 1000, &index) == RM_OK && index == 1) busy = false;
    }
    ASSERT_NO_FATAL_FAILURE(end_of_stream());
    drain();
  }

  void feed(const Bytes &stream) {
    size_t offset = 0;
    feed(
        [&](uint8_t *buffer, uint32_t max) {
          // At the end of the stream n becomes 0, which the feeder takes as the end of the input.
          const uint32_t n = static_cast<uint32_t>(std::min<size_t>(max, stream.size() - offset));
          memcpy(buffer, stream.data() + offset, n);
          offset += n;
          return n;
        },
        stream.size() / 1000 + 1000);
  }

  // Receives until no output holds data.
  void drain() {
    // The bound is far above what the tests queue, so it is reached only if the mask keeps showing
    // data that receive() cannot take.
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
    // A second call does nothing, because the handle is cleared at the end. Tests may therefore
    // close early and leave the rest to the destructor.
    if (rua_ == nullptr) return;
    if (held_ != nullptr) {
      // A refused buffer may still be held when a test ends, and it must go back before its pool
      // is closed.
      EXPECT_EQ(RUAReleaseBuffer(send_pool_, held_), RM_OK);
    }
    if (send_pool_ != nullptr) {
      EXPECT_EQ(RUAClosePool(send_pool_), RM_OK);
    }
    const RUAEvent done{task(), RUA_EVENT_COMMAND_DONE};
    EXPECT_EQ(RUAResetEvent(rua_, &done), RM_OK);
    // The task is stopped and the stop confirmed before the outputs and their memory are taken
    // away. The EXPECT checks let the remaining steps run even when one fails.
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
    EXPECT_EQ(set_word(task(), 4436, 0), RM_OK);
    for (int k = 0; k < 100; ++k) {
      if (entries_[k] < 0) continue;
      EXPECT_EQ(set_word(task(), 4445, static_cast<uint32_t>(entries_[k])), RM_OK);
      // The PID entries go after the outputs and before the task that owns them. Both numbers are
      // set for each slot in use, including PIDs whose outputs remove_pid() has cleared.
      EXPECT_EQ(set_word(task(), 4441, static_cast<uint32_t>(entries_[k])), RM_OK);
    }
    EXPECT_EQ(set_word(task(), 4453, 0), RM_OK);
    EXPECT_EQ(set_word(task(), 4422, 0), RM_OK);
    // The block was given to the task in open(), so it is freed only after the task has been
    // closed.
    EXPECT_EQ(RUAFree(rua_, task_dram_), RM_OK);
    EXPECT_EQ(RUADestroyInstance(rua_), RM_OK);
    rua_ = nullptr;
  }

 private:
  uint32_t input_;
  bool single_;
  RUA *rua_ = nullptr;
  RUABufferPool *send_pool_ = nullptr;
  uint8_t *held_ = nullptr;
  uint32_t held_size_ = 0;
  uint32_t outputs_per_task_ = 0;
  uint32_t task_dram_ = 0;
  uint32_t match_ = 0;
  RUABufferPool *pools_[7] = {};
  uint32_t cached_[7] = {};
  uint32_t uncached_[7] = {};
  // Holds the SDK's entry number per slot, with the PID at the same index in pids_. A PID there
  // means something only where the entry is not negative.
  int32_t entries_[100];
  unsigned pids_[100] = {};
  std::vector<Bytes> got_[7];
  std::vector<Bytes> buffers_[7];
  // Bit i makes receive() check output i for whole packets and skip the splitting into sections.
  // It is local to the test and does not switch the SDK's output.
  uint32_t packet_outputs_ = 0;
  std::vector<std::array<uint32_t, 2>> drop_reports_[7];
};

// An opened file-input demultiplexer with the acquisition's filters and a running task.
class MediaSdkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::use_virtual();
    ASSERT_NO_FATAL_FAILURE(demux_.open());
    // Two PIDs share output 2 and the others have one output to themselves. Outputs 1 and 6 stay
    // free for tests that add their own PIDs, and output 0 gets the PAT through the filter set in
    // open().
    for (auto [pid, output] : {std::pair{0x10u, 2}, {0x1FFBu, 2}, {0x11u, 3}, {0x12u, 4}, {0x14u, 5}}) {
      ASSERT_NO_FATAL_FAILURE(demux_.add_pid(pid, output));
    }
    ASSERT_NO_FATAL_FAILURE(demux_.command(0));
  }
  Demux demux_{kFileInput};
};

// ---------------------------------------------------------------- the SDK surface

TEST(MediaSdk, AnswersTheNumbersTheDemultiplexerCodeRelies) {
  RUA *rua = nullptr;
  ASSERT_EQ(RUACreateInstance(&rua, 0), RM_OK);
  // Two tasks and 14 outputs lead to the seven outputs per task that Demux computes and its arrays
  // of seven are sized for.
  for (auto [category, count] : {std::pair{23u, 1u}, {44u, 2u}, {45u, 14u}}) {
    uint32_t out = 0;
    EXPECT_EQ(RUAExchangeProperty(rua, 1, 1, &category, 4, &out, 4), RM_OK);
    EXPECT_EQ(out, count) << "category " << category;
  }
  uint32_t sizes[2] = {1, 0};
  const uint32_t tuner[6] = {};
  EXPECT_EQ(RUAExchangeProperty(rua, 0x2C, 4420, tuner, 24, sizes, 8), RM_OK);
  EXPECT_EQ(sizes[0], 0u);
  EXPECT_NE(sizes[1], 0u);
  const uint32_t output_in[5] = {0, 0x4000, 4, 0, 64};
  // 0x62D is output 6, the last of the first task. The sizes can be asked for before the task or
  // the output has been opened.
  EXPECT_EQ(RUAExchangeProperty(rua, 0x62D, 4540, output_in, 20, sizes, 8), RM_OK);
  EXPECT_NE(sizes[0], 0u);
  EXPECT_NE(sizes[1], 0u);

  // Numbers without meaning: set succeeds, read and exchange fail; unknown modules fail.
  const uint32_t value = 1;
  EXPECT_EQ(RUASetProperty(rua, 0x2C, 4474, &value, 4, 0), RM_OK);
  EXPECT_EQ(RUASetProperty(rua, 0x62D, 4166, &value, 4, 0), RM_OK);
  uint32_t out = 0;
  EXPECT_EQ(RUAGetProperty(rua, 0x2C, 4474, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUAGetProperty(rua, 0x62D, 4166, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUAExchangeProperty(rua, 0x2C, 4421, &value, 4, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUAExchangeProperty(rua, 1, 2, &value, 4, &out, 4), RM_NOT_SUPPORTED);
  EXPECT_EQ(RUASetProperty(rua, 0x22C, 4474, &value, 4, 0), RM_INVALID_PARAMETER);  // a third task
  EXPECT_EQ(RUASetProperty(rua, 0xE2D, 4474, &value, 4, 0), RM_INVALID_PARAMETER);  // a 15th output
  // A known number with the wrong size, and one on a task not yet opened.
  EXPECT_EQ(RUASetProperty(rua, 0x2C, 4421, &value, 4, 0), RM_INVALID_PARAMETER);
  EXPECT_EQ(RUAGetProperty(rua, 0x2C, 4439, &out, 4), RM_INVALID_STATE);
  EXPECT_EQ(RUADestroyInstance(rua), RM_OK);
}

TEST(MediaSdk, StatusTexts) {
  for (auto [status, text] : {std::pair<RMstatus, const char *>{RM_OK, "RM_OK"}, {RM_PENDING, "RM_PENDING"}, {RM_END_OF_FILE, "RM_END_OF_FILE"},
                              {RM_INVALID_PARAMETER, "RM_INVALID_PARAMETER"}, {RM_OUT_OF_MEMORY, "RM_OUT_OF_MEMORY"},
                              {RM_FIFO_FULL, "RM_FIFO_FULL"}, {1234, "RM_UNKNOWN_STATUS"}}) {
    EXPECT_STREQ(RMstatusToString(status), text);
  }
  EXPECT_EQ(RM_OK, 6);
  EXPECT_EQ(RM_PENDING, 7);
  EXPECT_EQ(RM_INVALID_PARAMETER, 9);
  EXPECT_EQ(RM_OUT_OF_MEMORY, 40);
  EXPECT_EQ(RM_END_OF_FILE, 49);
}

TEST(MediaSdk, DramBlocksAre32BitAddressesThatDoNotOverlap) {
  RUA *rua = nullptr;
  ASSERT_EQ(RUACreateInstance(&rua, 0), RM_OK);
  const uint32_t a = RUAMalloc(rua, 0, 57, 0x58800);
  const uint32_t b = RUAMalloc(rua, 0, 57, 100);
  const uint32_t c = RUAMalloc(rua, 0, 57, 0x4000);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(c, 0u);
  EXPECT_GE(b, a + 0x58800u);
  EXPECT_GE(c, b + 100u);
  EXPECT_EQ(RUAFree(rua, b), RM_OK);
  // Freeing a block twice is refused.
  EXPECT_EQ(RUAFree(rua, b), RM_INVALID_PARAMETER);
  // The request for 64 bytes fits into the gap of 100 that block b left between a and c, so it
  // gets b's old address.
  EXPECT_EQ(RUAMalloc(rua, 0, 57, 64), b);  // the freed room is used again
  EXPECT_EQ(RUAMalloc(rua, 0, 57, 0), 0u);
  EXPECT_EQ(RUAMalloc(rua, 0, 57, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(RUAMalloc(rua, 1, 57, 64), 0u);
  EXPECT_EQ(RUADestroyInstance(rua), RM_OK);
}

TEST(MediaSdk, FilesReadInChunksUntilEndOfFile) {
  const std::string path = chansweep::test::make_temp_dir("files") + "/f.ts";
  std::string content(70000, 'x');
  content[69999] = 'y';
  chansweep::test::write_file(path, content);
  EXPECT_EQ(RMOpenFile((path + ".missing").c_str(), RM_FILE_OPEN_READ), nullptr);
  RMFile *file = RMOpenFile(path.c_str(), RM_FILE_OPEN_READ);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> buffer(kChunk);
  uint32_t count = 0;
  std::vector<uint32_t> counts;
  RMstatus status;
  while ((status = RMReadFile(file, buffer.data(), kChunk, &count)) == RM_OK) counts.push_back(count);
  EXPECT_EQ(status, RM_END_OF_FILE);
  EXPECT_EQ(count, 0u);
  // Two full chunks make 65536 bytes and leave 4464 for the third read. The end of the file is
  // reported by a read of its own, not together with these last bytes.
  EXPECT_EQ(counts, (std::vector<uint32_t>{kChunk, kChunk, 70000 - 2 * kChunk}));
  EXPECT_EQ(buffer[70000 - 2 * kChunk - 1], 'y');
  EXPECT_EQ(RMCloseFile(file), RM_OK);
}

TEST(MediaSdk, CommandDoneIsLatchedUntilReset) {
  clk::use_virtual();
  Demux demux(kFileInput);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  EXPECT_FALSE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  // Sets the property directly, since command() would reset the event first and wait for it, and
  // so hide the latching.
  ASSERT_EQ(demux.set_word(demux.task(), 4424, 0), RM_OK);
  EXPECT_TRUE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  // Asked a second time to show that a satisfied wait does not use up the event.
  EXPECT_TRUE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  const RUAEvent done{demux.task(), RUA_EVENT_COMMAND_DONE};
  ASSERT_EQ(RUAResetEvent(demux.rua(), &done), RM_OK);
  EXPECT_FALSE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  EXPECT_EQ(demux.set_word(demux.task(), 4424, 1), RM_INVALID_PARAMETER);  // neither run nor stop
  ASSERT_NO_FATAL_FAILURE(demux.command(2));
}

// ---------------------------------------------------------------- section reassembly

struct ReassemblyCase {
  const char *name;
  Bytes stream;
  // These sections must arrive on output 4 in this order, with nothing besides them.
  std::vector<Bytes> expected;
};

constexpr unsigned kPid = 0x12;  // routed to output 4

std::vector<ReassemblyCase> reassembly_cases() {
  std::vector<ReassemblyCase> cases;
  auto add = [&](const char *name, const std::function<void(TsBuilder &)> &build, std::vector<Bytes> expected) {
    TsBuilder b;
    build(b);
    cases.push_back({name, b.bytes(), std::move(expected)});
  };
  // The 183-byte section is the longest that fits into one packet: the payload has 184 bytes and
  // the pointer field takes one.
  add("one section per packet",
      [](TsBuilder &b) { b.sections(kPid, {sec(1, 20), sec(2, 30), sec(3, 183)}, {.share_packets = false}); },
      {sec(1, 20), sec(2, 30), sec(3, 183)});
  // The five sections add up to 138 bytes, which fit behind one pointer field; the 3-byte one has
  // a header and no body.
  add("several sections per packet",
      [](TsBuilder &b) { b.sections(kPid, {sec(1, 25), sec(2, 25), sec(3, 25), sec(4, 3), sec(5, 60)}); },
      {sec(1, 25), sec(2, 25), sec(3, 25), sec(4, 3), sec(5, 60)});
  add("sections across packets, the next one starting behind the pointer field",
      [](TsBuilder &b) { b.sections(kPid, {sec(1, 1000), sec(2, 500), sec(3, 7)}); },
      {sec(1, 1000), sec(2, 500), sec(3, 7)});
  add("the largest section", [](TsBuilder &b) { b.sections(kPid, {sec(1, 4096), sec(2, 10)}); },
      {sec(1, 4096), sec(2, 10)});
  // After the pointer field and 182 bytes, 1 of the 184 payload bytes is left for the next header;
  // after 181 bytes, 2 are left. The length field is then incomplete when the packet ends.
  add("a section header split after one and after two bytes",
      [](TsBuilder &b) {
        b.sections(kPid, {sec(1, 182), sec(2, 300)});
        b.sections(kPid, {sec(3, 181), sec(4, 300)});
      },
      {sec(1, 182), sec(2, 300), sec(3, 181), sec(4, 300)});
  // The largest length is 4093, which makes 4096 bytes in total. Here only the length field claims
  // more, and the section that starts in the following packet must not be swallowed by it.
  add("a section_length past 4093 is given up",
      [](TsBuilder &b) {
        Bytes too_long = sec(1, 100);
        chansweep::test::set_section_length(too_long, 4094);
        Bytes longest = sec(3, 100);
        chansweep::test::set_section_length(longest, 4095);
        b.sections(kPid, {too_long, sec(2, 40), longest, sec(4, 40)}, {.share_packets = false});
      },
      {sec(2, 40), sec(4, 40)});
  add("stuffing ends the sections of a packet",
      [](TsBuilder &b) {
        // A table id of 0xFF means that the rest of the packet is stuffing. Section 2 behind it is
        // therefore not looked for, and section 3 arrives because its packet has a start of its
        // own.
        Bytes payload = chansweep::test::cat({{0x00}, sec(1, 20), {0xFF}, sec(2, 20)});
        b.raw(chansweep::test::ts_packet(kPid, 0, true, payload));
        b.raw(chansweep::test::ts_packet(kPid, 1, true, chansweep::test::cat({{0x00}, sec(3, 20)})));
      },
      {sec(1, 20), sec(3, 20)});
  add("adaptation fields, adaptation-only packets and other PIDs between the packets of a section",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 50)}, {.adaptation_field_length = 20});
        std::vector<Bytes> p = packets_of(part.bytes());
        // The adaptation-only packet repeats the counter of the packet before it, as a packet
        // without payload must. The packet on PID 0x13 has no entry, so its section may appear on
        // no output.
        b.raw(join_with(p, 1,
                        {adaptation_only(kPid, cc_of(p[0])),
                         chansweep::test::ts_packet(0x13, 0, true, chansweep::test::cat({{0x00}, sec(9, 30)})),
                         chansweep::test::ts_packet(chansweep::test::kNullPid, 0, false, Bytes(184, 0xFF))}));
      },
      {sec(1, 400), sec(2, 50)});
  // A 400-byte section and its pointer field take three packets, so packet 4 is the middle one of
  // section 2. Section 3 starts cleanly in packet 6.
  add("a continuity gap drops the partial section",
      [](TsBuilder &b) {
        b.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false, .continuity_gap_at = 4});
      },
      {sec(1, 400), sec(3, 400)});
  add("a transport-error packet is dropped, and the section it belonged to",
      [](TsBuilder &b) {
        b.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false, .transport_error_at = 4});
      },
      {sec(1, 400), sec(3, 400)});
  // The copy of packet 1 is identical in counter and content. Taking it twice would put 184 bytes
  // too many into section 1.
  add("a repeated packet is taken once",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)});
        std::vector<Bytes> p = packets_of(part.bytes());
        b.raw(join_with(p, 1, {p[1]}));
      },
      {sec(1, 400), sec(2, 30)});
  // Only packets 0, 1 and 3 are sent. The last one has packet 1's counter but other content, so it
  // ends section 1 and must still be read as the start of section 2.
  add("a packet that repeats only the counter is a discontinuity, not a duplicate",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        set_cc(p[3], cc_of(p[1]));  // section 2 after section 1's packet 1, with its counter
        b.raw(join({p[0], p[1], p[3]}));
      },
      {sec(2, 30)});
  add("a section start abandons the unfinished one",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 30)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        // The counter is made to continue, so no gap is seen and the new section start alone has
        // to discard the unfinished section 1.
        set_cc(p[3], cc_of(p[1]) + 1);
        b.raw(join({p[0], p[1], p[3]}));  // without the last packet of section 1, and no gap
      },
      {sec(2, 30)});
  add("a pointer field past the payload",
      [](TsBuilder &b) {
        // The pointer says 200, but only 183 bytes can follow it in a packet. The whole packet
        // yields nothing, and the next one is read as usual.
        b.raw(chansweep::test::ts_packet(kPid, 0, true, chansweep::test::cat({{200}, sec(1, 20)})));
        b.raw(chansweep::test::ts_packet(kPid, 1, true, chansweep::test::cat({{0x00}, sec(2, 20)})));
      },
      {sec(2, 20)});
  add("scrambled packets carry no sections",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 20), sec(2, 20)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        // Sets the upper scrambling bit of the first packet, which holds section 1; the counter in
        // the low bits stays as it was.
        p[0][3] |= 0x80;
        b.raw(join(p));
      },
      {sec(2, 20)});
  add("garbage between packets: sync is found again on 0x47",
      [](TsBuilder &b) {
        TsBuilder part;
        part.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false});
        std::vector<Bytes> p = packets_of(part.bytes());
        Bytes garbage(250, 0x5A);
        for (size_t at : {1, 4}) garbage[at] = 0x47;  // candidates the next packet start disproves
        // The garbage goes into the middle of section 2, which is lost although its three packets
        // are all in the stream. The false sync bytes at 1 and 4 fail because bytes 189 and 192
        // are still garbage.
        b.raw(join_with(p, 4, {garbage}));
      },
      {sec(1, 400), sec(3, 400)});
  add("a stray 0x47 does not take sync: the next one a packet further on must confirm it",
      [](TsBuilder &b) {
        TsBuilder part;
        part.null_packets(1);  // sync is taken here and held through section 1
        part.sections(kPid, {sec(1, 100), sec(2, 100), sec(3, 100)}, {.share_packets = false});
        const std::vector<Bytes> p = packets_of(part.bytes());
        // The ten bytes stand between two sections and include what looks like a null packet's
        // header. Taking it as one would use up its 8 bytes here and the first 180 of the next
        // packet, and section 2 would be lost with them.
        b.raw(join_with(p, 2, {{0x00, 0x00, 0x47, 0x1F, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x00}}));
      },
      {sec(1, 100), sec(2, 100), sec(3, 100)});
  add("a packet without its sync byte",
      [](TsBuilder &b) {
        b.sections(kPid, {sec(1, 400), sec(2, 400), sec(3, 400)}, {.share_packets = false, .bad_sync_at = 4});
      },
      {sec(1, 400), sec(3, 400)});
  return cases;
}

TEST(MediaSdkReassembly, DeliversExactlyTheWholeSections) {
  clk::use_virtual();
  for (const ReassemblyCase &c : reassembly_cases()) {
    SCOPED_TRACE(c.name);
    // A new demultiplexer for each case keeps sync, counters and half-built sections of one stream
    // out of the next.
    Demux demux(kFileInput);
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(kPid, 4));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
    ASSERT_NO_FATAL_FAILURE(demux.feed(c.stream));
    EXPECT_EQ(demux.got(4), c.expected);
    for (int i = 0; i < 7; ++i) {
      if (i != 4) {
        EXPECT_TRUE(demux.got(i).empty()) << "output " << i;
      }
    }
  }
}

TEST(MediaSdkReassembly, ChunkBoundariesAnywhereGiveTheSameSections) {
  clk::use_virtual();
  // Sections of all sizes, with lost sync, a continuity gap and a transport error among them.
  TsBuilder b;
  std::mt19937 random(3);
  std::vector<Bytes> sections;
  for (unsigned id = 0; id < 300; ++id) {
    sections.push_back(sec(id, std::uniform_int_distribution<size_t>(3, 2000)(random)));
    // The sections go out in five groups of 60, each with one gap, one damaged packet and four
    // bytes of garbage at its end, so the faults are spread over the stream.
    if (id % 60 == 59) {
      b.sections(kPid, sections, {.continuity_gap_at = 2, .transport_error_at = 5});
      b.garbage({0x47, 0x01, 0x02, 0x47});
      sections.clear();
    }
  }
  std::vector<Bytes> whole;
  {
    Demux demux(kFileInput);
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(kPid, 4));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
    ASSERT_NO_FATAL_FAILURE(demux.feed(b.bytes()));
    // The run in full chunks is the reference. The smaller chunks are compared with it, so this
    // test need not say which sections the faults cost.
    whole = demux.got(4);
  }
  EXPECT_GT(whole.size(), 250u);
  // The limits lie around the packet size: 187, 188 and 189 make the cuts drift through the
  // packets, and 377 is one byte more than two packets.
  for (size_t max_chunk : {1, 2, 187, 188, 189, 377, 1000, 5000}) {
    SCOPED_TRACE(max_chunk);
    Demux demux(kFileInput);
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(kPid, 4));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
    const Bytes &stream = b.bytes();
    for (size_t offset = 0; offset < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - offset,
                                        std::uniform_int_distribution<size_t>(1, max_chunk)(random));
      RMstatus status = demux.send(stream.data() + offset, static_cast<uint32_t>(n));
      while (status != RM_OK) {
        // A full FIFO is the one refusal accepted here. Receiving a buffer makes room, and the
        // same data is sent again only after the FIFO-ready event, so no byte is lost or sent
        // twice.
        ASSERT_EQ(status, RM_FIFO_FULL);
        ASSERT_TRUE(demux.receive(4));
        if (demux.signalled(RUA_EVENT_FIFO_READY)) status = demux.resend();
      }
      offset += n;
      // Output 4 is read now and then: it fills up and the input stalls in between.
      if (random() % 8 == 0 && demux.signalled(RUA_EVENT_SECTION_DATA)) {
        ASSERT_TRUE(demux.receive(4));
      }
    }
    ASSERT_NO_FATAL_FAILURE(demux.end_of_stream());
    demux.drain();
    EXPECT_EQ(demux.got(4), whole);
  }
}

TEST_F(MediaSdkFile, CountsWhatItDropped) {
  TsBuilder b;
  b.sections(0x12, {sec(1, 400), sec(2, 400)}, {.share_packets = false, .continuity_gap_at = 1});
  // The damaged packet is the one in which section 3 starts, so the section is never begun and
  // does not appear among the discarded ones below.
  b.sections(0x12, {sec(3, 400)}, {.share_packets = false, .transport_error_at = 0});
  b.garbage(Bytes(100, 0x00));
  b.sections(0x12, {sec(4, 400)}, {.share_packets = false});
  Bytes stream = b.bytes();
  // Removing 50 bytes leaves 138 of the last packet, too few to be read as one. Section 4 is then
  // still unfinished at the end of the stream.
  stream.resize(stream.size() - 50);  // the end of the stream cuts section 4
  ASSERT_NO_FATAL_FAILURE(demux_.feed(stream));
  EXPECT_EQ(demux_.got(4), (std::vector<Bytes>{sec(2, 400)}));
  const media_sdk_counters c = demux_.counters();
  EXPECT_EQ(c.bytes_in, stream.size());
  EXPECT_EQ(c.transport_errors, 1u);
  EXPECT_EQ(c.continuity_errors, 2u);  // the gap, and the packet after the dropped one
  EXPECT_EQ(c.sync_losses, 1u);
  EXPECT_EQ(c.bytes_skipped, 100u + 138u);  // the garbage and the cut last packet
  EXPECT_EQ(c.sections_delivered, 1u);
  EXPECT_EQ(c.sections_discarded, 2u);  // section 1 at the gap, section 4 at the end
  EXPECT_EQ(c.sections_dropped, 0u);
}

TEST_F(MediaSdkFile, BuffersHoldWholeSectionsBackToBackInStreamOrder) {
  std::mt19937 random(7);
  std::vector<Bytes> sections;
  for (unsigned id = 0; id < 400; ++id) {
    sections.push_back(sec(id, std::uniform_int_distribution<size_t>(3, 4096)(random)));
  }
  TsBuilder b;
  b.sections(0x11, sections);
  ASSERT_NO_FATAL_FAILURE(demux_.feed(b.bytes()));
  EXPECT_EQ(demux_.got(3), sections);
  // Makes sure that many buffers were filled. That no section crosses from one into the next is
  // checked by split_sections() on every receive.
  EXPECT_GT(demux_.buffers(3).size(), 10u);
  for (const Bytes &buffer : demux_.buffers(3)) EXPECT_LE(buffer.size(), 16384u);
}

// ---------------------------------------------------------------- routing

TEST_F(MediaSdkFile, PatFilterFeedsOutputZeroUntilTakenOffAndDisabled) {
  const Bytes pat = chansweep::test::pat(1, {{1, 0x100}});
  TsBuilder b;
  b.section(0x0000, pat);
  ASSERT_NO_FATAL_FAILURE(demux_.feed(b.bytes()));
  EXPECT_EQ(demux_.got(0), (std::vector<Bytes>{pat}));
  EXPECT_EQ(demux_.set_word(demux_.task(), 4455, 1), RM_OK);
  EXPECT_EQ(demux_.set_word(demux_.task(), 4453, 0), RM_OK);
  TsBuilder more;
  more.section(0x0000, pat);
  // Feeding works again after the end of stream sent by the first feed(), without a new run
  // command. The results add up over both runs, so the count of 1 below means that the second PAT
  // did not arrive.
  ASSERT_NO_FATAL_FAILURE(demux_.feed(more.bytes()));
  EXPECT_EQ(demux_.got(0).size(), 1u);
}

TEST_F(MediaSdkFile, OnePidFeedsEveryOutputOfItsEntry) {
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x100, 1));
  // This finds the slot of the first call, so a single PID entry feeds outputs 1 and 6.
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x100, 6));
  TsBuilder b;
  b.sections(0x100, {sec(1, 300), sec(2, 20)});
  ASSERT_NO_FATAL_FAILURE(demux_.feed(b.bytes()));
  EXPECT_EQ(demux_.got(1), (std::vector<Bytes>{sec(1, 300), sec(2, 20)}));
  EXPECT_EQ(demux_.got(6), demux_.got(1));
  ASSERT_NO_FATAL_FAILURE(demux_.remove_pid(0x100, 1));
  TsBuilder more;
  more.sections(0x100, {sec(3, 20)});
  ASSERT_NO_FATAL_FAILURE(demux_.feed(more.bytes()));
  // Output 1 still has just the two sections from before its removal, while output 6 keeps
  // receiving through the same entry.
  EXPECT_EQ(demux_.got(1).size(), 2u);
  EXPECT_EQ(demux_.got(6).back(), sec(3, 20));
}

TEST(MediaSdkRouting, AStreamWithTwoHundredPidsRoutesTheFirstHundred) {
  clk::use_virtual();
  Demux demux(kFileInput);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  // The acquisition's slot table stops at 100 PIDs, and so do the SDK's PID entries.
  for (unsigned pid = 0x100; pid < 0x100 + 200; ++pid) ASSERT_NO_FATAL_FAILURE(demux.add_pid(pid, 1));
  uint32_t entry = 0;
  // Asks the SDK itself for entry 101, since add_pid() stops at its own table and would not reach
  // the SDK's limit.
  EXPECT_EQ(demux.get_word(demux.task(), 4439, &entry), RM_NO_RESOURCES);
  ASSERT_NO_FATAL_FAILURE(demux.command(0));
  TsBuilder b;
  for (unsigned pid = 0x100; pid < 0x100 + 200; ++pid) b.section(pid, sec(pid, 40));
  ASSERT_NO_FATAL_FAILURE(demux.feed(b.bytes()));
  std::vector<Bytes> expected;
  // PIDs 0x100 to 0x163 took the entries. The later hundred are in the stream as well, and their
  // sections must not turn up.
  for (unsigned pid = 0x100; pid < 0x100 + 100; ++pid) expected.push_back(sec(pid, 40));
  EXPECT_EQ(demux.got(1), expected);
}

TEST(MediaSdkSingleService, UsesTheSecondTaskAndItsFirstOutput) {
  clk::use_virtual();
  Demux demux(kFileInput, true);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  EXPECT_EQ(demux.task(), 0x12Cu);
  EXPECT_EQ(demux.output(0), 0x72Du);
  ASSERT_NO_FATAL_FAILURE(demux.command(0));
  const Bytes pat = chansweep::test::pat(1, {{1, 0x100}});
  TsBuilder b;
  b.section(0x0000, pat);
  b.sections(0x0100, {sec(1, 300)});
  // The entry is added while the task is already running and takes effect for the data sent after
  // it.
  ASSERT_NO_FATAL_FAILURE(demux.add_pid(0x100, 0));
  ASSERT_NO_FATAL_FAILURE(demux.feed(b.bytes()));
  EXPECT_EQ(demux.got(0), (std::vector<Bytes>{pat, sec(1, 300)}));
  EXPECT_EQ(demux.buffers(0).size(), 1u);  // a 65536-byte buffer holds both
}

// ---------------------------------------------------------------- file input

TEST_F(MediaSdkFile, AWaitWithNothingPendingReturnsAtOnce) {
  const RUAEvent events[2] = {{demux_.task(), RUA_EVENT_SECTION_DATA}, {demux_.task(), RUA_EVENT_FIFO_READY}};
  // A time-out must leave the index alone; 7 could not come from a wait on two events.
  uint32_t index = 7;
  const int64_t before = clk::monotonic_us();
  EXPECT_EQ(RUAWaitForMultipleEvents(demux_.rua(), events, 2, 10000000, &index), RM_TIMEOUT);
  EXPECT_LT(clk::monotonic_us() - before, 100);
  EXPECT_EQ(index, 7u);
}

TEST_F(MediaSdkFile, FullOutputsRefuseDataUntilDrainedAndNothingIsLost) {
  std::vector<Bytes> sections;
  // The sections come to 900000 bytes. A 16384-byte buffer takes ten of them, so the five buffers
  // of output 4 hold 50 and the input has to stall.
  for (unsigned id = 0; id < 600; ++id) sections.push_back(sec(id, 1500));
  TsBuilder b;
  b.sections(0x12, sections);
  const Bytes &stream = b.bytes();

  // Never drained: output 4 fills up, then the input FIFO, then sends are refused.
  size_t offset = 0;
  RMstatus status = RM_OK;
  while (offset < stream.size()) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, stream.size() - offset));
    status = demux_.send(stream.data() + offset, n);
    if (status != RM_OK) break;
    offset += n;
  }
  ASSERT_EQ(status, RM_FIFO_FULL);
  EXPECT_LT(offset, stream.size() / 2);
  EXPECT_FALSE(demux_.signalled(RUA_EVENT_FIFO_READY));
  EXPECT_EQ(demux_.resend(), RM_FIFO_FULL);
  // Both the failed send() and the retry are counted. The refused chunk is still held, and offset
  // has not moved past it.
  EXPECT_EQ(demux_.counters().refused_sends, 2u);

  // Draining buffers lets the input go on; the FIFO-ready event follows.
  int received = 0;
  while (!demux_.signalled(RUA_EVENT_FIFO_READY)) {
    ASSERT_TRUE(demux_.signalled(RUA_EVENT_SECTION_DATA));
    ASSERT_TRUE(demux_.receive(4));
    ++received;
  }
  // One emptied buffer is not enough: output 4 first takes up waiting input again before the FIFO
  // has room for another chunk.
  EXPECT_GT(received, 1);
  ASSERT_EQ(demux_.resend(), RM_OK);
  // The refused chunk is accepted only now, so the offset moves here; otherwise feed() below would
  // send it a second time.
  offset += std::min<size_t>(kChunk, stream.size() - offset);
  EXPECT_FALSE(demux_.signalled(RUA_EVENT_FIFO_READY));

  ASSERT_NO_FATAL_FAILURE(demux_.feed(Bytes(stream.begin() + static_cast<long>(offset), stream.end())));
  EXPECT_EQ(demux_.got(4), sections);
  EXPECT_GT(demux_.counters().refused_sends, 2u);  // the feeder met full outputs too
  EXPECT_EQ(demux_.counters().sections_dropped, 0u);
}

TEST_F(MediaSdkFile, EndOfStreamQueuesAStatusReportOnEveryOutput) {
  TsBuilder b;
  b.sections(0x11, {sec(1, 30), sec(2, 400)});
  // The two sections take 431 bytes with the pointer field, so three packets. Without the last
  // one, section 2 has begun but cannot end.
  const Bytes stream(b.bytes().begin(), b.bytes().end() - kPacket);  // section 2 stays unfinished
  ASSERT_EQ(demux_.send(stream.data(), static_cast<uint32_t>(stream.size())), RM_OK);
  uint8_t report[64];
  EXPECT_EQ(RUAGetProperty(demux_.rua(), demux_.output(3), 4132, report, 64), RM_NOT_FOUND);
  ASSERT_NO_FATAL_FAILURE(demux_.end_of_stream());
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(RUAGetProperty(demux_.rua(), demux_.output(i), 4132, report, 64), RM_OK) << "output " << i;
    uint32_t words[4];
    memcpy(words, report, sizeof words);
    EXPECT_EQ(words[0], 22u);
    EXPECT_EQ(words[2], 30u);
    // There is exactly one report per output, and reading removes it.
    EXPECT_EQ(RUAGetProperty(demux_.rua(), demux_.output(i), 4132, report, 64), RM_NOT_FOUND);
    uint32_t drop[2];
    EXPECT_EQ(RUAGetProperty(demux_.rua(), demux_.output(i), 4557, drop, 8), RM_NOT_FOUND);
  }
  demux_.drain();
  EXPECT_EQ(demux_.got(3), (std::vector<Bytes>{sec(1, 30)}));
  EXPECT_EQ(demux_.counters().sections_discarded, 1u);
}

TEST_F(MediaSdkFile, RecorderModeDeliversTheRawPacketsOfOutputZero) {
  // The acquisition's switch: stop, outputs off the slots and the PAT filter, output 0 to packets.
  ASSERT_NO_FATAL_FAILURE(demux_.command(2));
  // Undoes the routing made in SetUp(). The five slots stay taken, so the two PIDs added below get
  // new entries.
  for (auto [pid, output] : {std::pair{0x10u, 2}, {0x1FFBu, 2}, {0x11u, 3}, {0x12u, 4}, {0x14u, 5}}) {
    ASSERT_NO_FATAL_FAILURE(demux_.remove_pid(pid, output));
  }
  const uint32_t m = demux_.output(0);
  ASSERT_EQ(demux_.set_word(demux_.task(), 4455, 1), RM_OK);
  ASSERT_EQ(demux_.set_word(demux_.task(), 4453, 0), RM_OK);
  ASSERT_EQ(demux_.set_word(m, 4549, 0), RM_OK);
  const uint32_t off[2] = {0, 0};
  ASSERT_EQ(demux_.set(m, 4166, off, 8), RM_OK);
  uint8_t mode[8] = {0, 0, 0, 0};
  const uint32_t threshold = 0x20000;
  memcpy(mode + 4, &threshold, 4);
  ASSERT_EQ(demux_.set(m, 4551, mode, 8), RM_OK);
  ASSERT_EQ(demux_.set_word(m, 4552, 0), RM_OK);
  ASSERT_EQ(demux_.set_word(m, 4547, 0), RM_OK);
  ASSERT_EQ(RUAPreparePoolForReceiveData(demux_.pool(0)), RM_OK);
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x100, 0));
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x101, 0));
  ASSERT_NO_FATAL_FAILURE(demux_.command(0));
  // Tells the test's own receive() to keep output 0's bytes whole. It must come before the first
  // buffer arrives, or raw packets would be split as sections.
  demux_.deliver_packets(0);

  TsBuilder b;
  Bytes expected;
  for (int i = 0; i < 300; ++i) {
    const size_t before = b.bytes().size();
    // The packets go to PIDs 0x100, 0x101 and 0x102 in turn. The last has no entry, so every third
    // packet must be missing from output 0 and is left out of the expected bytes.
    b.payload_packet(0x100 + i % 3, Bytes(184, static_cast<uint8_t>(i)));
    if (i % 3 != 2) expected.insert(expected.end(), b.bytes().begin() + static_cast<long>(before), b.bytes().end());
    // The PAT is added after the expected bytes are copied, since with its filter switched off it
    // must not get in between the recorded packets.
    if (i % 50 == 0) b.section(0x0000, chansweep::test::pat(1, {{1, 0x100}}));
  }
  b.section(0x12, sec(1, 30));
  ASSERT_NO_FATAL_FAILURE(demux_.feed(b.bytes()));
  Bytes delivered;
  for (const Bytes &buffer : demux_.buffers(0)) {
    EXPECT_EQ(buffer.size() % kPacket, 0u);
    delivered.insert(delivered.end(), buffer.begin(), buffer.end());
  }
  EXPECT_EQ(delivered, expected);
  for (int i = 1; i < 7; ++i) EXPECT_TRUE(demux_.got(i).empty()) << "output " << i;
}

// Random bytes with scattered 0x47 bytes and runs of packet-like headers on routed PIDs.
Bytes random_stream(size_t size, uint64_t seed) {
  Bytes data(size);
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t r = random();
    memcpy(data.data() + i, &r, 8);
  }
  const unsigned pids[] = {0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x1FFB};
  // A run has at most six packets, so keeping eight packets clear of the end keeps the writes
  // inside the data.
  for (size_t at = 0; at + 8 * kPacket < size; at += 1000 + random() % 20000) {
    const size_t run = 1 + random() % 6;
    for (size_t k = 0; k < run; ++k) {
      uint8_t *p = data.data() + at + k * kPacket;
      const unsigned pid = pids[random() % 6];
      p[0] = 0x47;
      // The upper three bits stay random, so transport errors and section starts occur by chance;
      // the lower five take the top of the PID.
      p[1] = static_cast<uint8_t>((p[1] & 0xE0) | (pid >> 8));
      p[2] = static_cast<uint8_t>(pid);
      // About half of the headers are followed by a value from 0 to 7, which leaves room for a
      // section start when the byte is read as a pointer field.
      if (random() % 2) p[4] = static_cast<uint8_t>(random() % 8);  // a short pointer field
    }
  }
  return data;
}

TEST_F(MediaSdkFile, RandomBytesAreReadToTheirEnd) {
  // CHANSWEEP_DEMUX_RANDOM_FILE names a larger file for bench/demux_random.sh.
  const char *given = getenv("CHANSWEEP_DEMUX_RANDOM_FILE");
  std::string path;
  if (given != nullptr && *given != '\0') {
    path = given;
  } else {
    path = chansweep::test::make_temp_dir("random") + "/random.ts";
    const Bytes data = random_stream(32u << 20, 1);
    chansweep::test::write_file(path, std::string(data.begin(), data.end()));
  }
  RMFile *file = RMOpenFile(path.c_str(), RM_FILE_OPEN_READ);
  ASSERT_NE(file, nullptr);
  uint64_t size = 0;
  ASSERT_NO_FATAL_FAILURE(demux_.feed(
      [&](uint8_t *buffer, uint32_t max) {
        uint32_t count = 0;
        const RMstatus status = RMReadFile(file, buffer, max, &count);
        EXPECT_TRUE(status == RM_OK || status == RM_END_OF_FILE) << RMstatusToString(status);
        size += count;
        return status == RM_OK ? count : 0;
      },
      SIZE_MAX));
  EXPECT_EQ(RMCloseFile(file), RM_OK);
  const media_sdk_counters c = demux_.counters();
  EXPECT_EQ(c.bytes_in, size);
  EXPECT_GT(c.packets, 0u);
  EXPECT_GT(c.sync_losses, 0u);
  EXPECT_EQ(c.sections_dropped, 0u);
  size_t sections = 0;
  for (int i = 0; i < 7; ++i) sections += demux_.got(i).size();
  // Compares the sections actually collected with the SDK's own count, so none may be lost or
  // counted twice on the way out.
  EXPECT_EQ(sections, c.sections_delivered);
  printf("%llu bytes, %llu packets in sync, %llu sync losses, %zu sections\n",
         static_cast<unsigned long long>(size), static_cast<unsigned long long>(c.packets),
         static_cast<unsigned long long>(c.sync_losses), sections);
}

// ---------------------------------------------------------------- live input

// A 100-packet loop at 1000 packets per second: a PAT in packet 0, a 4000-byte section on PID
// 0x11 in packets 1 to 22, null packets after; it plays from 10 ms after the fixture starts.
class MediaSdkLive : public ::testing::Test {
 protected:
  // One packet of 188 bytes takes exactly 1 ms at this rate, so packet numbers can be read as
  // milliseconds after the start.
  static constexpr int64_t kBitRate = 188 * 8 * 1000;

  void SetUp() override {
    clk::use_virtual();
    TsBuilder b;
    b.section(0x0000, pat_);
    b.section(0x0011, sdt_);
    // The PAT takes one packet and the 4000-byte section 22, so 77 null packets fill the loop up
    // to 100.
    b.null_packets(100 - static_cast<int>(b.bytes().size() / kPacket));
    source_ = std::make_unique<LoopingLiveSource>(b.bytes(), kBitRate, clk::monotonic_us() + 10000);
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, source_->source());
  }
  void TearDown() override {
    // The demultiplexer must be closed while the source still exists and is still set; the later
    // call from its destructor then does nothing.
    demux_.close();
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, nullptr);
  }

  void start(Demux &demux) {
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(0x11, 3));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
  }

  // The acquisition's live steps (waits of up to 500 ms) until the clock reaches end_us.
  void run_until(int64_t end_us) {
    // The virtual clock moves on through the waits themselves. The last one is cut to the time
    // that remains, so the loop does not sleep past end_us.
    for (int64_t now = clk::monotonic_us(); now < end_us; now = clk::monotonic_us()) {
      uint32_t index;
      demux_.step(false, static_cast<uint32_t>(std::min<int64_t>(500000, end_us - now)), &index);
    }
  }

  const Bytes pat_ = chansweep::test::pat(1, {{1, 0x100}});
  const Bytes sdt_ = sec(1, 4000);
  std::unique_ptr<LoopingLiveSource> source_;
  Demux demux_{kSerialInput};
};

TEST_F(MediaSdkLive, AWaitSleepsUntilTheSectionHasArrived) {
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  const RUAEvent data{demux_.task(), RUA_EVENT_SECTION_DATA};
  uint32_t index = 9;
  ASSERT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_OK);
  EXPECT_EQ(index, 0u);
  // Packet 0 holds the PAT; the sync byte of packet 1 confirms the demultiplexer's sync.
  const int64_t now = clk::monotonic_us();
  EXPECT_GE(now, source_->due_us(1));
  EXPECT_LT(now, source_->due_us(2));
  // Only bit 0 is set: the PAT is there, and the section for output 3 is still arriving.
  EXPECT_EQ(demux_.data_mask(), 1u);
  ASSERT_TRUE(demux_.receive(0));
  EXPECT_EQ(demux_.got(0), (std::vector<Bytes>{pat_}));

  // The SDT takes packets 1 to 22; a shorter wait ends without it, having slept its time-out.
  const int64_t before = clk::monotonic_us();
  EXPECT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 15000, &index), RM_TIMEOUT);
  EXPECT_GE(clk::monotonic_us() - before, 15000);
  ASSERT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_OK);
  EXPECT_GE(clk::monotonic_us(), source_->due_us(22));
  EXPECT_LT(clk::monotonic_us(), source_->due_us(23));
}

TEST_F(MediaSdkLive, TablesArriveAtTheirBroadcastRate) {
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  const int64_t begin = clk::monotonic_us();
  run_until(begin + 2000000);
  // 2 s of a 100 ms loop that started 10 ms after the fixture: 20 PATs and 20 SDTs.
  EXPECT_EQ(demux_.got(0).size(), 20u);
  EXPECT_EQ(demux_.got(3).size(), 20u);
  for (const Bytes &s : demux_.got(3)) EXPECT_EQ(s, sdt_);
  EXPECT_EQ(demux_.counters().sections_dropped, 0u);
  EXPECT_EQ(demux_.counters().overrun_packets, 0u);
}

TEST_F(MediaSdkLive, FallingMoreThanASecondBehindDropsTheExcess) {
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  run_until(clk::monotonic_us() + 300000);
  const uint64_t read_before = source_->packets_read();
  // The clock jumps without a wait in between, so the SDK finds about 5000 packets due at its next
  // call.
  clk::advance_us(5000000);  // the program is busy for 5 s
  const int64_t now = clk::monotonic_us();
  uint32_t index;
  ASSERT_EQ(demux_.step(false, 500000, &index), RM_OK);
  const media_sdk_counters c = demux_.counters();
  // Packets due more than 1 s ago are lost: about 4 s of them.
  EXPECT_NEAR(static_cast<double>(c.overrun_packets), 4000.0, 3.0);
  // The lost packets were read from the source and then thrown away. On top of them, the packets
  // of the last second must have been read.
  EXPECT_GE(source_->packets_read() - read_before, c.overrun_packets + 990);
  ASSERT_FALSE(demux_.drop_reports(0).empty());
  EXPECT_EQ(demux_.drop_reports(0)[0][0], static_cast<uint32_t>(RM_REPORT_INPUT_OVERRUN));
  EXPECT_EQ(demux_.drop_reports(0)[0][1], c.overrun_packets);
  // What remains of the last second still arrives whole.
  run_until(now + 200000);
  for (const Bytes &s : demux_.got(3)) EXPECT_EQ(s, sdt_);
}

TEST_F(MediaSdkLive, SectionsWithoutAFreeBufferAreDroppedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  // Nobody receives: output 3's five 16384-byte buffers take four SDTs each.
  const RUAEvent data{demux_.task(), RUA_EVENT_SECTION_DATA};
  for (int i = 0; i < 10; ++i) {
    // Half a second stays below the one-second limit for falling behind, so what is lost here is
    // lost for want of buffers and not as an overrun.
    clk::advance_us(500000);
    uint32_t index;
    ASSERT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_OK);
  }
  const media_sdk_counters c = demux_.counters();
  EXPECT_EQ(c.overrun_packets, 0u);
  EXPECT_GE(c.sections_dropped, 25u);  // 5 s of stream: about 50 SDTs and 50 PATs, 20 SDTs kept
  uint32_t drop[2] = {};
  ASSERT_EQ(RUAGetProperty(demux_.rua(), demux_.output(3), 4557, drop, 8), RM_OK);
  EXPECT_EQ(drop[0], static_cast<uint32_t>(RM_REPORT_SECTIONS_DROPPED));
  // Output 3 reports the whole count, so no section was dropped elsewhere; the small PATs still
  // fit into the buffers of output 0.
  EXPECT_EQ(drop[1], c.sections_dropped);
  demux_.drain();
  EXPECT_EQ(demux_.got(3).size(), 20u);
  for (const Bytes &s : demux_.got(3)) EXPECT_EQ(s, sdt_);
}

TEST_F(MediaSdkLive, ALostSourceLeavesTheWaitsToTimeOut) {
  // Fifty packets cover the PAT and the section on PID 0x11 once, and the source ends within the
  // null packets after them.
  source_->end_after(50);
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  run_until(clk::monotonic_us() + 1000000);
  EXPECT_EQ(demux_.got(0).size(), 1u);
  EXPECT_EQ(demux_.got(3).size(), 1u);
  const RUAEvent data{demux_.task(), RUA_EVENT_SECTION_DATA};
  uint32_t index;
  const int64_t before = clk::monotonic_us();
  EXPECT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_TIMEOUT);
  EXPECT_GE(clk::monotonic_us() - before, 500000);
  EXPECT_EQ(source_->packets_read(), 50u);
}

TEST_F(MediaSdkLive, StreamBeforeTheRunCommandIsNotSeen) {
  clk::advance_us(250000);  // packets 0 to 240 are due, with PATs in 0, 100 and 200
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  // This ends 300 ms after the fixture, at packet 290, so a PAT received by now could only be one
  // of the three from before the start.
  run_until(clk::monotonic_us() + 50000);
  EXPECT_TRUE(demux_.got(0).empty());
  run_until(clk::monotonic_us() + 20000);  // packet 300
  EXPECT_EQ(demux_.got(0).size(), 1u);
  // Packets passed over before the run command do not count as lost.
  EXPECT_EQ(demux_.counters().overrun_packets, 0u);
}

// The provider is a plain function without a context argument, so the test hands it the source
// through this variable.
ts_live_source *provided = nullptr;
ts_live_source *provide(int input) { return input == TS_LIVE_INPUT_PARALLEL ? provided : nullptr; }

TEST_F(MediaSdkLive, AnInputWithoutSourceAsksTheDefaultProvider) {
  // Takes the fixture's source off the serial input, so that the parallel demultiplexer can reach
  // it only through the provider.
  media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, nullptr);
  provided = source_->source();
  media_sdk_set_default_source_provider(provide);
  Demux parallel(kParallelInput);
  ASSERT_NO_FATAL_FAILURE(start(parallel));
  uint32_t index;
  ASSERT_EQ(parallel.step(false, 500000, &index), RM_OK);
  EXPECT_EQ(parallel.got(0), (std::vector<Bytes>{pat_}));

  // A source set for the input takes the provider's place.
  TsBuilder other;
  const Bytes other_pat = chansweep::test::pat(2, {{1, 0x100}});
  other.section(0x0000, other_pat);
  LoopingLiveSource set_source(other.bytes(), kBitRate, clk::monotonic_us());
  // The source is replaced while the task is running, and the next step already has to read from
  // the new one.
  media_sdk_set_live_source(TS_LIVE_INPUT_PARALLEL, set_source.source());
  ASSERT_EQ(parallel.step(false, 500000, &index), RM_OK);
  EXPECT_EQ(parallel.got(0).back(), other_pat);
  // Closed by hand because set_source is destroyed before parallel at the end of the test; the
  // destructor would otherwise close a running task whose source is gone.
  parallel.close();
  media_sdk_set_live_source(TS_LIVE_INPUT_PARALLEL, nullptr);
  // Both settings outlive the test, while the sources behind them do not, so they are cleared
  // before it returns.
  media_sdk_set_default_source_provider(nullptr);
}

}  // namespace
