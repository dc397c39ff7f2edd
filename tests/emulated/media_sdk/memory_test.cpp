// The media SDK stand-in's memory: simulated DRAM blocks and buffer pools.
#include <gtest/gtest.h>

#include <cstdint>

#include "emulated/media_sdk/memory.hpp"
#include "platform/media_sdk.h"
#include "tests/emulated/media_sdk/demux_harness.hpp"

namespace {

using namespace chansweep::test::media_sdk;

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
  EXPECT_EQ(RUAFree(rua, b), RM_INVALID_PARAMETER);
  EXPECT_EQ(RUAMalloc(rua, 0, 57, 64), b);  // the freed room is used again
  EXPECT_EQ(RUAMalloc(rua, 0, 57, 0), 0u);
  EXPECT_EQ(RUAMalloc(rua, 0, 57, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(RUAMalloc(rua, 1, 57, 64), 0u);
  EXPECT_EQ(RUADestroyInstance(rua), RM_OK);
}

// A buffer is named by its start when it goes back, by any range inside it when data is sent.
TEST(MediaSdkMemory, PoolBuffersAreFoundByTheirStartOrByARangeInsideOne) {
  RUABufferPool pool;
  ASSERT_TRUE(pool.allocate(3, 4096));
  uint8_t *second = pool.buffer(1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.buffer(0)) % 4096, 0u);
  EXPECT_EQ(pool.index_of(second), 1);
  EXPECT_EQ(pool.index_of(second + 1), -1);
  EXPECT_EQ(pool.index_of(pool.buffer(2) + 4096), -1);
  EXPECT_EQ(pool.index_holding(second + 10, 4086), 1);
  EXPECT_EQ(pool.index_holding(second + 10, 4087), -1);  // runs into the third buffer
  EXPECT_EQ(pool.index_holding(pool.buffer(2), 4096), 2);
  EXPECT_EQ(pool.index_holding(pool.buffer(2) + 4096, 1), -1);
}

}  // namespace
