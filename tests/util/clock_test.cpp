// The virtual clock: deterministic wall and monotonic time, sleeping, and clock setting.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace clk = chansweep::clock;

// Moves the virtual clock by hand and checks its wall and monotonic readings, then compares the
// calendar conversions with std::chrono. The clock is state shared by the whole process, so the
// VirtualClock tests begin with use_virtual, which sets the wall second to a fixed start or to its
// argument. A sleep returns after moving both readings forward together. The calendar test needs
// no clock, because it passes its seconds in directly.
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
  // 5000 us come from the sleep and 1 from this reading, which steps the clock before it returns;
  // the peeks in between added nothing.
  EXPECT_EQ(clk::monotonic_us(), a + 5001);
}

TEST(VirtualClock, SleepUntilReachesTheDeadline) {
  clk::use_virtual(1000);
  // The deadline is an absolute monotonic time, not a duration. The wall clock going from 1000 to
  // 1005 shows that use_virtual also restarts the monotonic count.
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

// The calendar conversions against the C++ calendar, before 1970, across 2038 and up to 2149,
// whatever the width of time_t.
TEST(Calendar, CivilDatesAndBrokenDownTimesAgreeWithTheCxxCalendar) {
  namespace chr = std::chrono;
  // 97 leaves remainder 6 when divided by 7, so successive samples step through all the weekdays
  // while drifting across months and leap years, some 2190 years either side of 1970.
  for (int64_t days = -800000; days <= 800000; days += 97) {
    // The last second of a day catches a division that rounds towards zero on negative times:
    // -86401 belongs to day -2, but would land on day -1.
    for (int64_t second_of_day : {int64_t{0}, int64_t{86399}}) {
      const int64_t seconds = days * 86400 + second_of_day;
      const chr::sys_days day{chr::days{days}};
      const chr::year_month_day ymd{day};
      struct tm tm;
      chansweep::clock::utc_tm(seconds, &tm);
      ASSERT_EQ(tm.tm_year + 1900, static_cast<int>(ymd.year())) << seconds;
      ASSERT_EQ(tm.tm_mon + 1, static_cast<int>(static_cast<unsigned>(ymd.month()))) << seconds;
      ASSERT_EQ(tm.tm_mday, static_cast<int>(static_cast<unsigned>(ymd.day()))) << seconds;
      ASSERT_EQ(tm.tm_wday, static_cast<int>(chr::weekday{day}.c_encoding())) << seconds;
      ASSERT_EQ(tm.tm_yday, (day - chr::sys_days{ymd.year() / 1 / 1}).count()) << seconds;
      ASSERT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, second_of_day) << seconds;
      // The way back: the date must give the day number it was made from.
      ASSERT_EQ(chansweep::clock::days_from_civil(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                                  static_cast<unsigned>(ymd.day())),
                days);
    }
  }
  struct tm tm;
  chansweep::clock::utc_tm(2147483648, &tm);  // the first second 32-bit seconds cannot hold
  // tm_year counts from 1900 and tm_mon from 0, so this is 2038-01-19 03:14:08.
  EXPECT_EQ(std::vector<int>({tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}),
            std::vector<int>({138, 0, 19, 3, 14, 8}));
}
