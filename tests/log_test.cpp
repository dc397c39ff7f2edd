// Log lines "[pid] [uptime] [UTC time] message" on standard error, one write per line.
#include "util/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

namespace clk = chansweep::clock;
using chansweep::test::lines_of;

namespace {

// parse_line reads the four groups by position: process id, uptime in whole seconds, time with
// exactly six fraction digits, and message. The dot matches no line end, so a line must come
// without its newline; the message may be empty, but the space before it may not be missing.
const std::regex kLine(R"(\[(\d+)\] \[(\d+)\] \[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})\] (.*))");

struct Line {
  int pid;
  long uptime;
  std::string time;
  std::string message;
};

// A mismatch is recorded without ending the test, so the empty match has to be caught before
// std::stoi, which throws on an empty string. The caller then gets process id 0, uptime 0 and
// empty texts.
Line parse_line(const std::string &text) {
  std::smatch match;
  EXPECT_TRUE(std::regex_match(text, match, kLine)) << text;
  if (match.empty()) return {};
  return {std::stoi(match[1]), std::stol(match[2]), match[3], match[4]};
}

// Does its own capture of standard error, and GoogleTest allows one at a time, so it can't be
// called while a test is capturing.
std::string time_of_one_line() {
  testing::internal::CaptureStderr();
  log_print("x");
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? "" : parse_line(lines[0]).time;
}

}  // namespace

TEST(Log, LineCarriesPidUptimeSinceBootAndTheClocksUtcTimeWithMicroseconds) {
  clk::use_virtual(1330837567);  // 2012-03-04 05:06:07 UTC
  clk::advance_us(89);
  struct sysinfo before, after;
  // The uptime is the real one even under the virtual clock. A second may pass while the line is
  // written, hence a lower and an upper bound instead of one value.
  sysinfo(&before);
  testing::internal::CaptureStderr();
  log_print("next() failed %d", 7);
  std::string err = testing::internal::GetCapturedStderr();
  sysinfo(&after);
  ASSERT_EQ(err.back(), '\n');
  Line line = parse_line(err.substr(0, err.size() - 1));
  EXPECT_EQ(line.pid, getpid());
  EXPECT_GE(line.uptime, before.uptime);
  EXPECT_LE(line.uptime, after.uptime);
  EXPECT_EQ(line.time, "2012-03-04 05:06:07.000089");
  EXPECT_EQ(line.message, "next() failed 7");
}

TEST(Log, TimesAreUtcWhateverTheTimeZoneAndFollowEverySecond) {
  // In POSIX notation the minus means east of UTC, so this zone is 5:30 ahead. Local time would
  // show second 86399 as 05:29:59 on January 2 instead of 23:59:59 on January 1.
  setenv("TZ", "XST-5:30", 1);
  tzset();
  clk::use_virtual(86399);
  EXPECT_EQ(time_of_one_line(), "1970-01-01 23:59:59.000000");
  // Stays within the same second; the one microsecond added next carries over into the new day.
  clk::advance_us(999999);
  EXPECT_EQ(time_of_one_line(), "1970-01-01 23:59:59.999999");
  clk::advance_us(1);
  EXPECT_EQ(time_of_one_line(), "1970-01-02 00:00:00.000000");
  clk::use_virtual(951782400);  // a leap day
  EXPECT_EQ(time_of_one_line(), "2000-02-29 00:00:00.000000");
  unsetenv("TZ");
  tzset();
}

TEST(Log, LongMessagesAreWrittenWholeAndTrailingNewlinesKept) {
  clk::use_virtual();
  std::string long_text(3000, 'L');
  testing::internal::CaptureStderr();
  log_print("%s|end", long_text.c_str());
  // log_perror takes its text from errno, so nothing may run between the two that could change it.
  errno = ENOENT;
  log_perror("open");
  log_print("%s", "");
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(parse_line(lines[0]).message, long_text + "|end");
  EXPECT_EQ(parse_line(lines[1]).message, "open: No such file or directory");
  EXPECT_EQ(lines[2], "");  // the message's own line end leaves an empty line
  EXPECT_EQ(parse_line(lines[3]).message, "");
}

TEST(Log, ArgumentsAreLoggedOnePerLine) {
  clk::use_virtual();
  char arg0[] = "chansweep", arg1[] = "-ts", arg2[] = "a file.ts";
  char *argv[] = {arg0, arg1, arg2, nullptr};
  testing::internal::CaptureStderr();
  log_print_args(3, argv);
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parse_line(lines[0]).message, "argv[0] = 'chansweep'");
  EXPECT_EQ(parse_line(lines[1]).message, "argv[1] = '-ts'");
  EXPECT_EQ(parse_line(lines[2]).message, "argv[2] = 'a file.ts'");
}

namespace {
int locks = 0;
int unlocks = 0;
void count_lock() { locks++; }
void count_unlock() { unlocks++; }
}  // namespace

TEST(Log, HooksWrapEveryLine) {
  clk::use_virtual();
  log_set_lock_functions(count_lock, count_unlock);
  testing::internal::CaptureStderr();
  log_print("one");
  log_print("two");
  testing::internal::GetCapturedStderr();
  // Null pointers remove the hooks, so the third line leaves both counts at 2.
  log_set_lock_functions(nullptr, nullptr);
  log_print("three");
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(unlocks, 2);
}

TEST(Log, AForkedChildKeepsTheProcessIdOfTheFirstLine) {
  clk::use_virtual();
  testing::internal::CaptureStderr();
  // The process id is taken with the first line, so one must be written before the fork for the
  // child to inherit the parent's id.
  log_print("parent");
  testing::internal::GetCapturedStderr();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], 2);
    log_print("child");
    // Leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent.
    _exit(0);
  }
  // read reports the end only when every write end is closed, so keeping this one open would block
  // the loop below forever.
  close(fds[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 1u);
  Line line = parse_line(lines[0]);
  EXPECT_EQ(line.pid, getpid());
  EXPECT_NE(line.pid, child);
  EXPECT_EQ(line.message, "child");
}

TEST(Log, LinesFromSeveralThreadsStayWhole) {
  clk::use_virtual();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) log_print("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
    });
  }
  for (std::thread &thread : threads) thread.join();
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 600u);
  const std::regex message(R"(thread (\d) line \d+ (a+|b+|c+))");
  for (const std::string &text : lines) {
    Line line = parse_line(text);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line.message, match, message)) << text;
    // Thread 2 must show exactly 100 times 'c'; a mixed or shortened line fails here or at the
    // pattern.
    EXPECT_EQ(match[2].str(), std::string(100, 'a' + std::stoi(match[1])));
  }
}
