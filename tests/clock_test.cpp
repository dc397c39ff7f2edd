// The virtual clock: deterministic wall and monotonic time, sleeping, and clock setting.
#include <gtest/gtest.h>

#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace clk = chansweep::clock;

// Checks that virtual time moves only by sleeps, by settings and by 1 us per monotonic reading.
// The clock is shared by the whole process, so each test calls use_virtual first to start from a
// known second.
TEST(VirtualClock, StartsAtTheFixedSecondAndAdvancesOnlyWhenAsked) {
  clk::use_virtual();
  EXPECT_EQ(clk::wall_seconds(), clk::kVirtualWallStart);
  int64_t a = clk::monotonic_us();
  int64_t b = clk::monotonic_us();
  EXPECT_EQ(b - a, 1);  // each reading moves on by 1 us, so busy loops end
  clk::sleep_us(10 * 1000000);
  EXPECT_EQ(clk::wall_seconds(), clk::kVirtualWallStart + 10);
  EXPECT_GE(clk::monotonic_us(), b + 10 * 1000000);
}

TEST(VirtualClock, PeekingDoesNotMoveTime) {
  clk::use_virtual();
  int64_t a = clk::monotonic_us();
  EXPECT_EQ(clk::monotonic_peek_us(), a);
  EXPECT_EQ(clk::monotonic_peek_us(), a);
  clk::sleep_us(5000);
  EXPECT_EQ(clk::monotonic_peek_us(), a + 5000);
  // The sleep adds 5000 and this reading adds 1; the peeks added nothing.
  EXPECT_EQ(clk::monotonic_us(), a + 5001);
}

TEST(VirtualClock, SleepUntilReachesTheDeadline) {
  // The wall clock starts at second 1000, so sleeping to 5 s on the monotonic clock gives 1005.
  clk::use_virtual(1000);
  clk::sleep_until_us(5000000);
  EXPECT_GE(clk::monotonic_us(), 5000000);
  EXPECT_EQ(clk::wall_seconds(), 1005);
  clk::sleep_until_us(1);  // in the past: nothing happens
  EXPECT_EQ(clk::wall_seconds(), 1005);
}

TEST(VirtualClock, SettingTheClockWritesTheFileUnderTheRoot) {
  clk::use_virtual();
  ASSERT_EQ(clk::set_system_time(750516300), 0);
  EXPECT_EQ(clk::wall_seconds(), 750516300);
  EXPECT_EQ(chansweep::test::read_file(chansweep::test::rooted("/tmp/chansweep_system_time")), "750516300\n");
}
