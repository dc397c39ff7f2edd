// The media SDK stand-in's demultiplexer tasks at the SDK level: events, routing, output buffers,
// file backpressure and end of stream, recorder mode, live input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ts_live_source.h"
#include "tests/emulated/media_sdk/demux_harness.hpp"
#include "tests/support/looping_live_source.hpp"
#include "tests/support/test_env.hpp"

namespace {

using namespace chansweep::test::media_sdk;
using chansweep::test::LoopingLiveSource;

// Drives demultiplexer tasks through the Demux harness and compares what each output delivers with
// the stream built for it. A task is opened, its PIDs are routed and the run command is given
// before data counts; the MediaSdkFile fixture starts with routes in place. File input is pushed
// by the test and stalls when the outputs are full. Live input is pulled from a source as the
// virtual clock moves on, so it can lose data, which the counters and drop reports show. Waits
// advance that clock, so the live tests run in steps of waits.
TEST(MediaSdk, CommandDoneIsLatchedUntilReset) {
  clk::use_virtual();
  Demux demux(kFileInput);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  EXPECT_FALSE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  ASSERT_EQ(demux.set_word(demux.task(), 4424, 0), RM_OK);
  EXPECT_TRUE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  // Asked twice on purpose: looking at the event must not clear it, only the reset does.
  EXPECT_TRUE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  const RUAEvent done{demux.task(), RUA_EVENT_COMMAND_DONE};
  ASSERT_EQ(RUAResetEvent(demux.rua(), &done), RM_OK);
  EXPECT_FALSE(demux.signalled(RUA_EVENT_COMMAND_DONE));
  EXPECT_EQ(demux.set_word(demux.task(), 4424, 1), RM_INVALID_PARAMETER);  // neither run nor stop
  // The refused word must leave the task able to take a proper command.
  ASSERT_NO_FATAL_FAILURE(demux.command(2));
}

// Sizes from 3 to 4096 bytes make sections meet the end of a 16384-byte buffer at many different
// points. A section that no longer fits has to go whole into the next buffer, and the order must
// hold across buffers.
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
  // 400 sections of about 2 KB on average make some 800 KB, or around 50 buffers, so the check is
  // about many buffer changes and not a single one.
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
  // The filter is first taken off the output and then disabled. PID 0 has no other route to output
  // 0, so the second PAT must leave the count at 1.
  EXPECT_EQ(demux_.set_word(demux_.task(), 4455, 1), RM_OK);
  EXPECT_EQ(demux_.set_word(demux_.task(), 4453, 0), RM_OK);
  TsBuilder more;
  more.section(0x0000, pat);
  ASSERT_NO_FATAL_FAILURE(demux_.feed(more.bytes()));
  EXPECT_EQ(demux_.got(0).size(), 1u);
}

// Adding a PID that already has an entry adds an output to it. Taking one output away must leave
// the other working, so section 3 reaches output 6 only.
TEST_F(MediaSdkFile, OnePidFeedsEveryOutputOfItsEntry) {
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x100, 1));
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
  // With 100 entries taken, asking for another one must fail with a clear status instead of
  // handing out an entry in use.
  EXPECT_EQ(demux.get_word(demux.task(), 4439, &entry), RM_NO_RESOURCES);
  ASSERT_NO_FATAL_FAILURE(demux.command(0));
  TsBuilder b;
  for (unsigned pid = 0x100; pid < 0x100 + 200; ++pid) b.section(pid, sec(pid, 40));
  ASSERT_NO_FATAL_FAILURE(demux.feed(b.bytes()));
  std::vector<Bytes> expected;
  // PIDs 0x100 to 0x163 are the first hundred. The later ones are in the stream too but must not
  // reach the output.
  for (unsigned pid = 0x100; pid < 0x100 + 100; ++pid) expected.push_back(sec(pid, 40));
  EXPECT_EQ(demux.got(1), expected);
}

TEST(MediaSdkSingleService, UsesTheSecondTaskAndItsFirstOutput) {
  clk::use_virtual();
  Demux demux(kFileInput, true);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  EXPECT_EQ(demux.task(), 0x12Cu);
  // The second task's first output has index 7, because outputs 0 to 6 belong to the first task.
  EXPECT_EQ(demux.output(0), 0x72Du);
  ASSERT_NO_FATAL_FAILURE(demux.command(0));
  const Bytes pat = chansweep::test::pat(1, {{1, 0x100}});
  TsBuilder b;
  b.section(0x0000, pat);
  b.sections(0x0100, {sec(1, 300)});
  // Output 0 now has two feeds, the PAT filter and this PID, and must keep their sections in
  // stream order.
  ASSERT_NO_FATAL_FAILURE(demux.add_pid(0x100, 0));
  ASSERT_NO_FATAL_FAILURE(demux.feed(b.bytes()));
  EXPECT_EQ(demux.got(0), (std::vector<Bytes>{pat, sec(1, 300)}));
  EXPECT_EQ(demux.buffers(0).size(), 1u);  // a 65536-byte buffer holds both
}

// ---------------------------------------------------------------- file input

TEST_F(MediaSdkFile, AWaitWithNothingPendingReturnsAtOnce) {
  const RUAEvent events[2] = {{demux_.task(), RUA_EVENT_SECTION_DATA}, {demux_.task(), RUA_EVENT_FIFO_READY}};
  uint32_t index = 7;
  const int64_t before = clk::monotonic_us();
  EXPECT_EQ(RUAWaitForMultipleEvents(demux_.rua(), events, 2, 10000000, &index), RM_TIMEOUT);
  EXPECT_LT(clk::monotonic_us() - before, 100);
  EXPECT_EQ(index, 7u);
}

TEST_F(MediaSdkFile, FullOutputsRefuseDataUntilDrainedAndNothingIsLost) {
  std::vector<Bytes> sections;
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
    // The offset is not moved on, as the refused chunk has not been taken in; it is counted after
    // the resend below.
    if (status != RM_OK) break;
    offset += n;
  }
  ASSERT_EQ(status, RM_FIFO_FULL);
  EXPECT_LT(offset, stream.size() / 2);
  EXPECT_FALSE(demux_.signalled(RUA_EVENT_FIFO_READY));
  EXPECT_EQ(demux_.resend(), RM_FIFO_FULL);
  // The refused send and the refused resend each count.
  EXPECT_EQ(demux_.counters().refused_sends, 2u);

  // Draining buffers lets the input go on; the FIFO-ready event follows.
  int received = 0;
  while (!demux_.signalled(RUA_EVENT_FIFO_READY)) {
    ASSERT_TRUE(demux_.signalled(RUA_EVENT_SECTION_DATA));
    ASSERT_TRUE(demux_.receive(4));
    ++received;
  }
  // One freed buffer is not enough: the input already waiting in the FIFO uses the new room before
  // there is space for a whole chunk.
  EXPECT_GT(received, 1);
  ASSERT_EQ(demux_.resend(), RM_OK);
  // Accounts for the chunk the resend has just delivered. Without this the rest of the stream
  // would begin with that chunk again, and its sections would not match.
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
  // The two sections and the pointer field take 431 bytes, so three packets. Without the last one,
  // section 1 is whole and section 2 is cut.
  const Bytes stream(b.bytes().begin(), b.bytes().end() - kPacket);  // section 2 stays unfinished
  ASSERT_EQ(demux_.send(stream.data(), static_cast<uint32_t>(stream.size())), RM_OK);
  uint8_t report[64];
  // No report exists before the end is announced, so the ones found below come from the end of the
  // stream.
  EXPECT_EQ(RUAGetProperty(demux_.rua(), demux_.output(3), 4132, report, 64), RM_NOT_FOUND);
  ASSERT_NO_FATAL_FAILURE(demux_.end_of_stream());
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(RUAGetProperty(demux_.rua(), demux_.output(i), 4132, report, 64), RM_OK) << "output " << i;
    uint32_t words[4];
    memcpy(words, report, sizeof words);
    EXPECT_EQ(words[0], 22u);
    EXPECT_EQ(words[2], 30u);
    // Reading a report takes it off the queue, and each output holds exactly one.
    EXPECT_EQ(RUAGetProperty(demux_.rua(), demux_.output(i), 4132, report, 64), RM_NOT_FOUND);
    uint32_t drop[2];
    // Drop reports have a property of their own, and an unfinished section at the end must not
    // appear there.
    EXPECT_EQ(RUAGetProperty(demux_.rua(), demux_.output(i), 4557, drop, 8), RM_NOT_FOUND);
  }
  demux_.drain();
  EXPECT_EQ(demux_.got(3), (std::vector<Bytes>{sec(1, 30)}));
  EXPECT_EQ(demux_.counters().sections_discarded, 1u);
}

TEST_F(MediaSdkFile, RecorderModeDeliversTheRawPacketsOfOutputZero) {
  // The acquisition's switch: stop, outputs off the slots and the PAT filter, output 0 to packets.
  ASSERT_NO_FATAL_FAILURE(demux_.command(2));
  // These are the PID routes the fixture set up. They have to go, or sections would still reach
  // outputs 2 to 5.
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
  // The value is 8 bytes long, with the threshold in its second word.
  memcpy(mode + 4, &threshold, 4);
  ASSERT_EQ(demux_.set(m, 4551, mode, 8), RM_OK);
  ASSERT_EQ(demux_.set_word(m, 4552, 0), RM_OK);
  ASSERT_EQ(demux_.set_word(m, 4547, 0), RM_OK);
  // The pool is made ready again for the new mode before the run command, so that buffers are
  // there when packets arrive.
  ASSERT_EQ(RUAPreparePoolForReceiveData(demux_.pool(0)), RM_OK);
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x100, 0));
  ASSERT_NO_FATAL_FAILURE(demux_.add_pid(0x101, 0));
  ASSERT_NO_FATAL_FAILURE(demux_.command(0));
  demux_.deliver_packets(0);

  TsBuilder b;
  Bytes expected;
  for (int i = 0; i < 300; ++i) {
    const size_t before = b.bytes().size();
    // PIDs 0x100, 0x101 and 0x102 take turns, and only the first two are routed. Packets with i %
    // 3 == 2 must therefore be missing from the output.
    b.payload_packet(0x100 + i % 3, Bytes(184, static_cast<uint8_t>(i)));
    // Copies the bytes the builder has just appended, headers and counters included, since the
    // packets must come out unchanged.
    if (i % 3 != 2) expected.insert(expected.end(), b.bytes().begin() + static_cast<long>(before), b.bytes().end());
    // With the PAT filter off, these packets must not slip in among the recorded ones.
    if (i % 50 == 0) b.section(0x0000, chansweep::test::pat(1, {{1, 0x100}}));
  }
  b.section(0x12, sec(1, 30));
  ASSERT_NO_FATAL_FAILURE(demux_.feed(b.bytes()));
  Bytes delivered;
  for (const Bytes &buffer : demux_.buffers(0)) {
    // A buffer holds whole packets only; none may be split between two buffers.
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
  // PID 0 for the PAT filter and the five PIDs the fixture routes, so the false packets reach the
  // section code.
  const unsigned pids[] = {0x0000, 0x0010, 0x0011, 0x0012, 0x0014, 0x1FFB};
  // The margin of 8 packets keeps a run, at most 6 packets long, inside the data. The random bytes
  // between runs make the demultiplexer lose sync again and again.
  for (size_t at = 0; at + 8 * kPacket < size; at += 1000 + random() % 20000) {
    const size_t run = 1 + random() % 6;
    for (size_t k = 0; k < run; ++k) {
      uint8_t *p = data.data() + at + k * kPacket;
      const unsigned pid = pids[random() % 6];
      p[0] = TS_SYNC_BYTE;
      // Keeps the three random flag bits, among them transport error and unit start, and puts the
      // upper PID bits in the lower five.
      p[1] = static_cast<uint8_t>((p[1] & 0xE0) | (pid >> 8));
      p[2] = static_cast<uint8_t>(pid);
      // A random byte here would often point past the payload. A value from 0 to 7 in half the
      // packets lets many sections begin.
      if (random() % 2) p[4] = static_cast<uint8_t>(random() % 8);  // a short pointer field
    }
  }
  return data;
}

// Noise must neither stop the input nor upset the accounting: the bytes counted match the bytes
// read, and the sections received match the sections delivered. The data comes from a fixed seed
// unless a file is named.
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
        // A count of 0 tells the feeder that the input has ended.
        return status == RM_OK ? count : 0;
      },
      SIZE_MAX));
  EXPECT_EQ(RMCloseFile(file), RM_OK);
  const media_sdk_counters c = demux_.counters();
  EXPECT_EQ(c.bytes_in, size);
  EXPECT_GT(c.packets, 0u);
  EXPECT_GT(c.sync_losses, 0u);
  // File input waits for free buffers, so even a flood of false sections must not be dropped.
  EXPECT_EQ(c.sections_dropped, 0u);
  size_t sections = 0;
  for (int i = 0; i < 7; ++i) sections += demux_.got(i).size();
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
  // 188 bytes * 8 bits * 1000 is 1,504,000 bits per second, so packet numbers can be read as
  // milliseconds.
  static constexpr int64_t kBitRate = TS_PACKET_SIZE * 8 * 1000;

  void SetUp() override {
    clk::use_virtual();
    TsBuilder b;
    b.section(0x0000, pat_);
    b.section(0x0011, sdt_);
    // The PAT takes 1 packet and the SDT 22, as 4001 bytes with the pointer field need 21.7
    // payloads. 77 null packets fill the loop to 100.
    b.null_packets(100 - static_cast<int>(b.bytes().size() / kPacket));
    source_ = std::make_unique<LoopingLiveSource>(b.bytes(), kBitRate, clk::monotonic_us() + 10000);
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, source_->source());
  }
  void TearDown() override {
    // The task is closed before its source is taken away, and the source is unregistered before
    // the fixture destroys it, so the SDK keeps no pointer to a dead object.
    demux_.close();
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, nullptr);
  }

  // Only the SDT needs a PID entry; the PAT reaches output 0 through its filter.
  void start(Demux &demux) {
    ASSERT_NO_FATAL_FAILURE(demux.open());
    ASSERT_NO_FATAL_FAILURE(demux.add_pid(0x11, 3));
    ASSERT_NO_FATAL_FAILURE(demux.command(0));
  }

  // The acquisition's live steps (waits of up to 500 ms) until the clock reaches end_us.
  void run_until(int64_t end_us) {
    for (int64_t now = clk::monotonic_us(); now < end_us; now = clk::monotonic_us()) {
      uint32_t index;
      // The last wait is cut to the time left, so the clock does not run far past end_us. The
      // status is ignored because time-outs are normal here.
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
  // Packets come 1 ms apart, so the wait must wake in the very millisecond in which the section
  // became available.
  EXPECT_LT(now, source_->due_us(2));
  // Bit 0 stands for output 0, the only one with data so far.
  EXPECT_EQ(demux_.data_mask(), 1u);
  ASSERT_TRUE(demux_.receive(0));
  EXPECT_EQ(demux_.got(0), (std::vector<Bytes>{pat_}));

  // The SDT takes packets 1 to 22; a shorter wait ends without it, having slept its time-out.
  const int64_t before = clk::monotonic_us();
  // Packet 22 is due 21 ms after packet 1, so 15 ms cannot be enough.
  EXPECT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 15000, &index), RM_TIMEOUT);
  EXPECT_GE(clk::monotonic_us() - before, 15000);
  ASSERT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_OK);
  // Sync is held by now, so the SDT is delivered with its own last packet and need not wait for
  // packet 23.
  EXPECT_GE(clk::monotonic_us(), source_->due_us(22));
  EXPECT_LT(clk::monotonic_us(), source_->due_us(23));
}

TEST_F(MediaSdkLive, TablesArriveAtTheirBroadcastRate) {
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  const int64_t begin = clk::monotonic_us();
  // Loops start 10, 110 and so on up to 1910 ms after the fixture, and the last SDT is whole by
  // about 1932 ms. The next loop would start at 2010 ms, just outside the run.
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
  // One jump without any SDK call in between makes about 5000 packets due at once.
  clk::advance_us(5000000);  // the program is busy for 5 s
  const int64_t now = clk::monotonic_us();
  uint32_t index;
  ASSERT_EQ(demux_.step(false, 500000, &index), RM_OK);
  const media_sdk_counters c = demux_.counters();
  // Packets due more than 1 s ago are lost: about 4 s of them.
  EXPECT_NEAR(static_cast<double>(c.overrun_packets), 4000.0, 3.0);
  // The lost packets are read from the source as well, and about 1000 from the last second follow
  // them. The bound of 990 leaves a little room.
  EXPECT_GE(source_->packets_read() - read_before, c.overrun_packets + 990);
  ASSERT_FALSE(demux_.drop_reports(0).empty());
  EXPECT_EQ(demux_.drop_reports(0)[0][0], static_cast<uint32_t>(RM_REPORT_INPUT_OVERRUN));
  EXPECT_EQ(demux_.drop_reports(0)[0][1], c.overrun_packets);
  // What remains of the last second still arrives whole.
  run_until(now + 200000);
  // The loss most likely cuts into an SDT, and such a remnant must be discarded, not joined to a
  // later one.
  for (const Bytes &s : demux_.got(3)) EXPECT_EQ(s, sdt_);
}

TEST_F(MediaSdkLive, SectionsWithoutAFreeBufferAreDroppedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  // Nobody receives: output 3's five 16384-byte buffers take four SDTs each.
  const RUAEvent data{demux_.task(), RUA_EVENT_SECTION_DATA};
  for (int i = 0; i < 10; ++i) {
    // Steps of 500 ms with an SDK call after each stay below the one-second limit, so the losses
    // here come from full buffers and not from an input overrun.
    clk::advance_us(500000);
    uint32_t index;
    ASSERT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_OK);
  }
  const media_sdk_counters c = demux_.counters();
  EXPECT_EQ(c.overrun_packets, 0u);
  // About 50 SDTs arrive and 5 * 4 = 20 find room, so some 30 are dropped; 25 leaves a margin.
  EXPECT_GE(c.sections_dropped, 25u);  // 5 s of stream: about 50 SDTs and 50 PATs, 20 SDTs kept
  uint32_t drop[2] = {};
  ASSERT_EQ(RUAGetProperty(demux_.rua(), demux_.output(3), 4557, drop, 8), RM_OK);
  EXPECT_EQ(drop[0], static_cast<uint32_t>(RM_REPORT_SECTIONS_DROPPED));
  EXPECT_EQ(drop[1], c.sections_dropped);
  demux_.drain();
  // The sections that were kept are whole: dropping later ones must not damage what is already in
  // the buffers.
  EXPECT_EQ(demux_.got(3).size(), 20u);
  for (const Bytes &s : demux_.got(3)) EXPECT_EQ(s, sdt_);
}

TEST_F(MediaSdkLive, ALostSourceLeavesTheWaitsToTimeOut) {
  // Packets 0 to 49 hold one PAT, one whole SDT and null packets, so each table can arrive once.
  source_->end_after(50);
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  run_until(clk::monotonic_us() + 1000000);
  EXPECT_EQ(demux_.got(0).size(), 1u);
  EXPECT_EQ(demux_.got(3).size(), 1u);
  const RUAEvent data{demux_.task(), RUA_EVENT_SECTION_DATA};
  uint32_t index;
  const int64_t before = clk::monotonic_us();
  // With the source at its end the wait must still sleep its full time-out. Returning early would
  // make a caller's loop spin without the clock moving on.
  EXPECT_EQ(RUAWaitForMultipleEvents(demux_.rua(), &data, 1, 500000, &index), RM_TIMEOUT);
  EXPECT_GE(clk::monotonic_us() - before, 500000);
  EXPECT_EQ(source_->packets_read(), 50u);
}

TEST_F(MediaSdkLive, StreamBeforeTheRunCommandIsNotSeen) {
  clk::advance_us(250000);  // packets 0 to 240 are due, with PATs in 0, 100 and 200
  ASSERT_NO_FATAL_FAILURE(start(demux_));
  // The clock now stands at 300 ms, which is packet 290. The PATs in packets 0, 100 and 200 were
  // due before the run command and must not be delivered late.
  run_until(clk::monotonic_us() + 50000);
  EXPECT_TRUE(demux_.got(0).empty());
  run_until(clk::monotonic_us() + 20000);  // packet 300
  EXPECT_EQ(demux_.got(0).size(), 1u);
  // Packets that passed before the run command are not a loss, so they are not counted as an
  // overrun.
  EXPECT_EQ(demux_.counters().overrun_packets, 0u);
}

// The provider is a plain function without a context argument, so the source it hands out has to
// be kept at namespace scope.
ts_live_source *provided = nullptr;
ts_live_source *provide(int input) { return input == TS_LIVE_INPUT_PARALLEL ? provided : nullptr; }

TEST_F(MediaSdkLive, AnInputWithoutSourceAsksTheDefaultProvider) {
  // Takes the fixture's source off the serial input, so the same source can be played through the
  // parallel one.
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
  // Replaces the source while the task is running; the next step must already read from the new
  // one.
  media_sdk_set_live_source(TS_LIVE_INPUT_PARALLEL, set_source.source());
  ASSERT_EQ(parallel.step(false, 500000, &index), RM_OK);
  EXPECT_EQ(parallel.got(0).back(), other_pat);
  // Has to come before the end of the test: set_source was declared after the task and would be
  // destroyed before it.
  parallel.close();
  media_sdk_set_live_source(TS_LIVE_INPUT_PARALLEL, nullptr);
  // The provider setting outlives this test. Left in place, it would offer later tests a source
  // that the fixture has destroyed.
  media_sdk_set_default_source_provider(nullptr);
}

}  // namespace
