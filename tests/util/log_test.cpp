// Log lines "[pid] [uptime] [UTC time] message" on standard error, one write per line.
#include "util/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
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

// Captures standard error around calls to the log functions and takes the lines apart with this
// pattern, so that process id, uptime, time and message can be checked separately. Timestamps
// follow the clock module, and most tests set the virtual clock to make them predictable. Uptime
// comes from the system and can only be bracketed by readings before and after. The lock functions
// and the sink are settings of the whole process, so the tests that install them remove them
// again.
const std::regex kLine(R"(\[(\d+)\] \[(\d+)\] \[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})\] (.*))");

struct Line {
  int pid;
  long uptime;
  std::string time;
  std::string message;
};

// A line that does not match marks the test as failed but does not stop it; the caller then gets
// zeros and empty strings. A dot in the pattern matches no line end, so the text must be passed
// without one.
Line parse_line(const std::string &text) {
  std::smatch match;
  EXPECT_TRUE(std::regex_match(text, match, kLine)) << text;
  if (match.empty()) return {};
  return {std::stoi(match[1]), std::stol(match[2]), match[3], match[4]};
}

// Logs a single message and returns only its timestamp, or an empty string if nothing was
// captured.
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
  // 89 us must appear as .000089, padded to six digits.
  clk::advance_us(89);
  struct sysinfo before, after;
  // The uptime may tick over while the line is written, so it is checked against a range and not
  // one value.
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

TEST(Log, UnderTheRealClockLinesCarryTheRealTimeAndUptime) {
  clk::use_real();
  struct sysinfo before, after;
  sysinfo(&before);
  const int64_t start = clk::wall_seconds();
  testing::internal::CaptureStderr();
  log_print("one");
  log_print("two");
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  sysinfo(&after);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string &text : lines) {
    Line line = parse_line(text);
    EXPECT_GE(line.uptime, before.uptime);
    // One second of slack, as the two sources of uptime need not change second at the same
    // instant.
    EXPECT_LE(line.uptime, after.uptime + 1);
    struct tm tm = {};
    ASSERT_NE(strptime(line.time.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
    // timegm reads the fields as UTC, where mktime would apply the local zone. The format stops at
    // %S, so the microseconds are left out and whole seconds are compared.
    EXPECT_GE(timegm(&tm), start);
    EXPECT_LE(timegm(&tm), clk::wall_seconds());
  }
  // Later tests should not run on real time.
  clk::use_virtual();
}

// A message logged through log_print, and the same formatted by snprintf.
template <typename... Args>
void expect_message_as_printf(const char *format, Args... args) {
  // snprintf cuts longer text, so this helper suits only messages below 512 bytes.
  char expected[512];
  snprintf(expected, sizeof expected, format, args...);
  testing::internal::CaptureStderr();
  log_print(format, args...);
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u) << format;
  EXPECT_EQ(parse_line(lines[0]).message, expected) << format;
}

TEST(Log, MessagesAreFormattedAsPrintfFormatsThem) {
  clk::use_virtual();
  int dummy = 0;
  expect_message_as_printf("plain text, no conversion");
  // INT_MIN has no positive counterpart in an int, so a formatter that simply negates it would
  // overflow.
  expect_message_as_printf("%d %d %d %i", 0, -1, INT_MIN, INT_MAX);
  // With zero padding the sign comes first: -42 in %05d gives -0042. A width never cuts, so 12345
  // stays whole in %2d.
  expect_message_as_printf("[%5d] [%-5d] [%05d] [%2d] [%05d]", -42, -42, -42, 12345, 7);
  expect_message_as_printf("%u %x %X %08X %02x %04x %03x", UINT_MAX, 0u, 0xABCu, 0xABCu, 5u, 0x1FFBu, 0x12u);
  expect_message_as_printf("%ld %lu %08lX %08lx %lld %llu", LONG_MIN, ULONG_MAX, 0x1000A800ul, 0xFFul, LLONG_MIN,
                           ULLONG_MAX);
  // The short forms keep only the low bits: 300 becomes 44, 200 becomes -56, 70000 becomes 4464
  // and 40000 becomes -25536.
  expect_message_as_printf("%hhu %hhd %hu %hd %zu %zd", 300, 200, 70000, 40000, SIZE_MAX, static_cast<ssize_t>(-3));
  // A precision cuts the text and a width pads it: %.2s gives ab, and %-6s puts three spaces after
  // abc.
  expect_message_as_printf("[%s] [%.2s] [%-6s] [%6s] [%.0s] [%s]", "abc", "abc", "abc", "abc", "abc", "");
  expect_message_as_printf("[%c] [%3c] [%-3c] 100%% done", 'x', 'y', 'z');
  // Mixes int, pointer and long long arguments; reading one with the wrong size could spoil those
  // after it.
  expect_message_as_printf("%d %s %lld %s %x", 7, "after an int", -5ll, "after a long long", 0x1Fu);
  // What the fast path leaves to the C library.
  expect_message_as_printf("%p %p", static_cast<void *>(&dummy), static_cast<void *>(nullptr));
  expect_message_as_printf("%s|%.3f|%e", static_cast<const char *>(nullptr), 1.5, 2.0);
  // A star takes its width from the arguments, so 4, 9 prints 9 in four columns and 3, "a" prints
  // a in three.
  expect_message_as_printf("%+d % d %#x %.3d %*d %-*s|", 5, 5, 255u, 7, 4, 9, 3, "a");
  expect_message_as_printf("%5% %ls", L"wide");
}

TEST(Log, TimesAreUtcWhateverTheTimeZoneAndFollowEverySecond) {
  // In this notation the sign is reversed: -5:30 means five and a half hours east of UTC. If local
  // time slipped in, the first line would read 05:29:59 on the next day.
  setenv("TZ", "XST-5:30", 1);
  tzset();
  clk::use_virtual(86399);
  EXPECT_EQ(time_of_one_line(), "1970-01-01 23:59:59.000000");
  clk::advance_us(999999);
  EXPECT_EQ(time_of_one_line(), "1970-01-01 23:59:59.999999");
  // The last microsecond carries into second, minute, hour and day at once, so a time text kept
  // from the previous line would show.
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
  // Set directly before log_perror, which turns errno into text; another call in between could
  // change it.
  errno = ENOENT;
  log_perror("open");
  log_print("%s", "");
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  // Three calls give four lines, because the message of log_perror ends in a line end and the log
  // adds its own.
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
  // With the functions removed, the next line must leave both counters at 2, one pair for each of
  // the two lines before.
  log_set_lock_functions(nullptr, nullptr);
  log_print("three");
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(unlocks, 2);
}

TEST(Log, AForkedChildKeepsTheProcessIdOfTheFirstLine) {
  clk::use_virtual();
  testing::internal::CaptureStderr();
  // The process id is remembered from the first line logged, so one must be written before the
  // fork; this holds when the test runs alone too.
  log_print("parent");
  testing::internal::GetCapturedStderr();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard error of the child now leads into the pipe, where the parent can read the line.
    dup2(fds[1], 2);
    log_print("child");
    // Ends the child at once, so that it does not go on to run the remaining tests or exit
    // handlers.
    _exit(0);
  }
  // While the parent holds this end open, its read loop would never see the end of the pipe.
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
    // t is captured by value, since the loop changes it while the threads run.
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
    // The letter follows from the thread number, 2 giving c, so a line mixing the output of two
    // threads or missing a part fails.
    EXPECT_EQ(match[2].str(), std::string(100, 'a' + std::stoi(match[1])));
  }
}

// The sink takes log lines whole and direct writes as they are, and nothing reaches standard
// error meanwhile; without a sink, direct writes are standard error's bytes.
TEST(Log, ASinkTakesLogLinesAndDirectWritesInTheirOrder) {
  clk::use_virtual();
  std::string taken;
  // A lambda without captures converts to a plain function pointer; the string to fill travels
  // through the context argument.
  log_sink_function keep = [](void *context, const char *text, size_t length) {
    static_cast<std::string *>(context)->append(text, length);
  };
  // Capturing starts before the sink is set, so a line that slipped past it would appear in the
  // final comparison.
  testing::internal::CaptureStderr();
  log_set_sink(keep, &taken);
  log_print("first %d", 1);
  log_direct("direct %s\n", "two");
  log_direct_write("raw\n", 4);
  // Direct writes get no prefix and no line end, and this length must arrive uncut.
  log_direct("%s", std::string(2000, 'x').c_str());
  // The sink points to a local string and has to be removed before that string goes away.
  log_set_sink(nullptr, nullptr);
  log_direct("after %d\n", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after 3\n");
  std::vector<std::string> lines = lines_of(taken);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(parse_line(lines[0]).message, "first 1");
  EXPECT_EQ(lines[1], "direct two");
  EXPECT_EQ(lines[2], "raw");
  EXPECT_EQ(lines[3], std::string(2000, 'x'));
}
