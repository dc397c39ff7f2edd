// The media SDK stand-in's C entry points: status texts, handle and buffer checks, file reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/media_sdk.h"
#include "tests/emulated/media_sdk/demux_harness.hpp"
#include "tests/support/test_env.hpp"

namespace {

using namespace chansweep::test::media_sdk;

// Calls the SDK's C functions directly and checks the status of each outcome: status numbers
// turned into text, sends, releases and pool openings that must be refused, and file reads down to
// the end-of-file status. The refusal test needs a demultiplexer that is already open and running,
// so it takes one from the harness and works on that object's own pools. The file tests use the
// open, read and close calls alone and share no state with it.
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

TEST(MediaSdk, CallsRefuseBuffersAndPoolsTheyDoNotOwn) {
  clk::use_virtual();
  Demux demux(kFileInput);
  ASSERT_NO_FATAL_FAILURE(demux.open());
  ASSERT_NO_FATAL_FAILURE(demux.command(0));
  RUA *rua = demux.rua();
  RUABufferPool *send = demux.send_pool();
  uint8_t *held = nullptr;
  uint8_t *returned = nullptr;
  ASSERT_EQ(RUAGetBuffer(send, &held, 0), RM_OK);
  ASSERT_EQ(RUAGetBuffer(send, &returned, 0), RM_OK);
  // This buffer goes back at once but its pointer is kept, so the later checks can send from and
  // release a buffer that the pool owns again.
  ASSERT_EQ(RUAReleaseBuffer(send, returned), RM_OK);
  const Bytes null_packet = chansweep::test::ts_packet(TS_NULL_PID, 0, false, Bytes(184, 0xFF));
  memcpy(held + 1000, null_packet.data(), kPacket);

  // Data is sent from inside one held buffer of the task's own send pool.
  EXPECT_EQ(RUASendData(rua, demux.task(), send, held + 1000, kPacket, nullptr, 0), RM_OK);
  // The start lies inside the held buffer but the end does not: 100 bytes before the chunk's end,
  // a 188-byte packet would run 88 bytes past it.
  EXPECT_EQ(RUASendData(rua, demux.task(), send, held + kChunk - 100, kPacket, nullptr, 0), RM_INVALID_PARAMETER);
  EXPECT_EQ(RUASendData(rua, demux.task(), send, returned, kPacket, nullptr, 0), RM_INVALID_PARAMETER);
  EXPECT_EQ(RUASendData(rua, demux.output(1), send, held, kPacket, nullptr, 0), RM_INVALID_PARAMETER);
  RUA *other = nullptr;
  RUABufferPool *foreign = nullptr;
  ASSERT_EQ(RUACreateInstance(&other, 0), RM_OK);
  // The module number is the same as in the first instance and the buffer is properly held, so the
  // refusal below can come only from the pool belonging to another instance.
  ASSERT_EQ(RUAOpenPool(other, demux.task(), 1, 15, RUA_POOL_SEND, &foreign), RM_OK);
  uint8_t *foreign_buffer = nullptr;
  ASSERT_EQ(RUAGetBuffer(foreign, &foreign_buffer, 0), RM_OK);
  EXPECT_EQ(RUASendData(rua, demux.task(), foreign, foreign_buffer, kPacket, nullptr, 0), RM_INVALID_PARAMETER);
  // The second instance is destroyed with its pool still open and a buffer still taken from it,
  // and that must succeed.
  EXPECT_EQ(RUADestroyInstance(other), RM_OK);

  // Buffers go back once, by their start; receive pools hand out nothing to send from.
  EXPECT_EQ(RUAReleaseBuffer(send, returned), RM_INVALID_PARAMETER);
  EXPECT_EQ(RUAReleaseBuffer(send, held + 1), RM_INVALID_PARAMETER);
  uint8_t *buffer = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(RUAGetBuffer(demux.pool(1), &buffer, 0), RM_INVALID_PARAMETER);
  // Pool 2 was opened for output 2, so output 1 may not receive through it.
  EXPECT_EQ(RUAReceiveData(rua, demux.output(1), demux.pool(2), &buffer, &size, nullptr, nullptr), RM_INVALID_PARAMETER);
  // The release still succeeds here, which shows that the refused sends and the refused release
  // above left the buffer held.
  EXPECT_EQ(RUAReleaseBuffer(send, held), RM_OK);

  // Pools: 1 to 256 buffers of 2^8 (send) or 2^12 (receive) to 2^22 bytes; one per output.
  struct PoolCase {
    uint32_t module, count, log2, direction;
    RMstatus status;
  };
  // A receive pool is opened with the top bit set in the module number. Among the cases, output 1
  // without the bit is an invalid parameter, while the same request with it gets as far as the
  // check for a pool that already exists.
  const uint32_t output = demux.output(1) | 0x80000000u;
  for (const PoolCase &c : {PoolCase{demux.task(), 0, 15, RUA_POOL_SEND, RM_INVALID_PARAMETER},
                            {demux.task(), 257, 15, RUA_POOL_SEND, RM_INVALID_PARAMETER},
                            {demux.task(), 1, 7, RUA_POOL_SEND, RM_INVALID_PARAMETER},
                            {demux.task(), 1, 23, RUA_POOL_SEND, RM_INVALID_PARAMETER},
                            {demux.task(), 1, 15, 56, RM_INVALID_PARAMETER},
                            {output, 1, 11, RUA_POOL_RECEIVE, RM_INVALID_PARAMETER},
                            {demux.output(1), 5, 14, RUA_POOL_RECEIVE, RM_INVALID_PARAMETER},
                            {output, 5, 14, RUA_POOL_RECEIVE, RM_INVALID_STATE}}) {
    RUABufferPool *pool = nullptr;
    EXPECT_EQ(RUAOpenPool(rua, c.module, c.count, c.log2, c.direction, &pool), c.status)
        << c.module << ": " << c.count << " x 2^" << c.log2 << ", direction " << c.direction;
    // A refused opening must leave the caller's pointer as it was.
    EXPECT_EQ(pool, nullptr);
  }
}

TEST(MediaSdk, FilesReadInChunksUntilEndOfFile) {
  const std::string path = chansweep::test::make_temp_dir("files") + "/f.ts";
  std::string content(70000, 'x');
  // The differing last byte shows where the short final read ends: 70000 - 2 * 32768 = 4464 bytes,
  // so it must land at index 4463 of the buffer.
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
  // The read that reports the end of the file also sets the count to zero, so the 4464 of the read
  // before does not remain in it.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(counts, (std::vector<uint32_t>{kChunk, kChunk, 70000 - 2 * kChunk}));
  EXPECT_EQ(buffer[70000 - 2 * kChunk - 1], 'y');
  EXPECT_EQ(RMCloseFile(file), RM_OK);
}

// Reads of any size, smaller or larger than the stand-in's read-ahead, give the file in order.
TEST(MediaSdk, FileReadsOfAnySizeGiveTheBytesInOrder) {
  const std::string path = chansweep::test::make_temp_dir("files") + "/g.ts";
  std::string content((1 << 20) + 123, '\0');
  std::mt19937 random(5);
  for (char &c : content) c = static_cast<char>(random());
  chansweep::test::write_file(path, content);
  RMFile *file = RMOpenFile(path.c_str(), RM_FILE_OPEN_READ);
  ASSERT_NE(file, nullptr);
  // One round of these sizes asks for 969820 of the 1048699 bytes, so the list starts again. In
  // the second round the 600000-byte request finds 45923 bytes left, and the 4096-byte request
  // after it meets the end of the file.
  const uint32_t sizes[] = {1, 187, kChunk, 600000, 4096, 300000, kChunk};
  std::string got;
  std::vector<uint8_t> buffer(600000);
  uint32_t count = 0;
  RMstatus status = RM_OK;
  for (size_t i = 0; status == RM_OK; ++i) {
    const uint32_t size = sizes[i % std::size(sizes)];
    status = RMReadFile(file, buffer.data(), size, &count);
    if (status == RM_OK) {
      // A read may be short only where the file ends; anywhere else it must fill the whole
      // request.
      EXPECT_EQ(count, std::min<size_t>(size, content.size() - got.size()));
      got.append(buffer.begin(), buffer.begin() + count);
    }
  }
  EXPECT_EQ(status, RM_END_OF_FILE);
  EXPECT_EQ(got, content);
  EXPECT_EQ(RMCloseFile(file), RM_OK);
}

}  // namespace
