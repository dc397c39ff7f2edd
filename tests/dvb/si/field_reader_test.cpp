// Section field reader, BCD and MJD conversion, stream-time stamp and stamped trace lines.
#include "dvb/si/field_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "dvb/si/section_reader.hpp"
#include "tests/support/test_env.hpp"
#include "util/clock.hpp"

using chansweep::SectionReader;
using chansweep::test::lines_of;

namespace {

// The message part of every log line written while running f.
template <typename F>
std::vector<std::string> traced(F f) {
  // gtest allows one stderr capture at a time, so f must not start another, directly or through a
  // nested traced call.
  testing::internal::CaptureStderr();
  f();
  std::vector<std::string> messages;
  // The third bracket is a timestamp of exactly 26 characters, such as a date, a time and six
  // decimals. A line that does not fit fails the test but is kept whole, so the later comparison
  // shows it too.
  const std::regex line(R"(\[\d+\] \[\d+\] \[[-0-9: .]{26}\] (.*))");
  for (const std::string &text : lines_of(testing::internal::GetCapturedStderr())) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match, line)) << text;
    messages.push_back(match.empty() ? text : match[1].str());
  }
  return messages;
}

// _current_time is a global that the stamp of each trace line is made from, with 0 meaning that no
// time is known yet. It is cleared before and after each test so that a time set in one cannot
// show up in another.
class StreamTime : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    _current_time = 0;
  }
  void TearDown() override { _current_time = 0; }
};

using FieldReader = StreamTime;

}  // namespace

TEST_F(FieldReader, HandsOutFieldsAndTracesTheOnesThatAreMissing) {
  const uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
  const uint8_t *cursor = bytes;
  int remaining = 3;
  std::vector<std::string> lines = traced([&] {
    // A request larger than the rest must leave both the cursor and the count as they were. The
    // message quotes the byte at the cursor, or says "len is 0" when nothing is left to quote.
    EXPECT_EQ(dvb_get_seg(&cursor, &remaining, 4, "descriptor_length"), nullptr);
    EXPECT_EQ(cursor, bytes);
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(dvb_get_seg(&cursor, &remaining, 3, "all"), bytes);
    EXPECT_EQ(cursor, bytes + 3);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(dvb_get_seg(&cursor, &remaining, 1, "event_id"), nullptr);
    EXPECT_EQ(cursor, bytes + 3);
    EXPECT_EQ(remaining, 0);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for descriptor_length; 1st ch: 0xAB",
                       "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for event_id: len is 0",
                   }));
}

TEST_F(FieldReader, ExactAndEmptyRequestsSucceedAndNegativeOnesNeverMoveBack) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  // Starting two bytes in gives a request of -2 somewhere to go back to: if it were honoured, the
  // cursor would return to the start of the array. The refused call quotes 0x03, the byte at the
  // unmoved cursor.
  const uint8_t *cursor = bytes + 2;
  int remaining = 3;
  std::vector<std::string> lines = traced([&] {
    EXPECT_EQ(dvb_get_seg(&cursor, &remaining, 0, "nothing"), bytes + 2);
    EXPECT_EQ(dvb_get_seg(&cursor, &remaining, -2, "negative"), nullptr);
    EXPECT_EQ(cursor, bytes + 2);
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(dvb_get_seg(&cursor, &remaining, 2, "pair"), bytes + 2);
    EXPECT_EQ(remaining, 1);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for negative; 1st ch: 0x03"}));
}

TEST_F(FieldReader, SectionReaderBoundsChildrenToTheirLength) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  SectionReader reader(bytes, sizeof bytes);
  std::vector<std::string> lines = traced([&] {
    const uint8_t *head = reader.take(2, "head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(chansweep::be16(head), 0x1234);
    // len12 drops the top four bits, which in a section share the two bytes with other flags:
    // 0x1234 becomes 0x234.
    EXPECT_EQ(chansweep::len12(head), 0x234);
    SectionReader child;
    // The parent moves past the child's bytes at once, 7 - 2 - 3 = 2, so reading too far in the
    // child cannot disturb the parent.
    ASSERT_TRUE(reader.sub(3, "loop", child));
    EXPECT_EQ(reader.remaining(), 2);
    EXPECT_EQ(child.remaining(), 3);
    EXPECT_EQ(chansweep::be24(child.take(3, "three")), 0x56789Au);
    EXPECT_TRUE(child.empty());
    EXPECT_EQ(child.take(1, "past the child"), nullptr);
    SectionReader too_long;
    // Like take, a refused sub consumes nothing, so the two bytes 0xBC 0xDE are still there for
    // peek.
    EXPECT_FALSE(reader.sub(3, "loop2", too_long));
    EXPECT_EQ(reader.remaining(), 2);
    EXPECT_EQ(reader.peek(1), 0xDE);
    // skip differs from take and sub: when too little is left it fails but still uses up the rest,
    // and it writes no trace line, as the list below shows.
    EXPECT_FALSE(reader.skip(5));
    EXPECT_TRUE(reader.empty());
    EXPECT_TRUE(reader.skip(0));
    EXPECT_FALSE(reader.skip(-1));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for past the child: len is 0",
                       "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for loop2; 1st ch: 0xBC",
                   }));
  // A negative length is treated as empty.
  EXPECT_EQ(SectionReader(bytes, -4).remaining(), 0);
  const uint8_t word[] = {0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(chansweep::be32(word), 0xDEADBEEFu);
}

TEST(Bcd, ReadsNibblesWithoutAnyCheck) {
  EXPECT_EQ(chansweep::bcd(0x59), 59);
  // The result is high nibble times 10 plus low nibble, even when a nibble is no decimal digit:
  // 0x5A is 50 + 10 = 60 and 0xFF is 150 + 15 = 165.
  EXPECT_EQ(chansweep::bcd(0x5A), 60);
  EXPECT_EQ(chansweep::bcd(0x00), 0);
  EXPECT_EQ(chansweep::bcd(0x23), 23);
  EXPECT_EQ(chansweep::bcd(0xFF), 165);
}

TEST(ParseMjd, AnnexCExampleAndTheRestOfTheCalendar) {
  struct tm tm = {};
  tm.tm_hour = 13;
  // MJD 45218 is 1982-09-06; struct tm counts months from 0 and years from 1900, hence 8 and 82.
  // tm_isdst of -1 leaves the daylight saving question to mktime, and the weekday and day of the
  // year are not worked out.
  parseMJD(45218, &tm);
  EXPECT_EQ(tm.tm_mday, 6);
  EXPECT_EQ(tm.tm_mon, 8);
  EXPECT_EQ(tm.tm_year, 82);
  EXPECT_EQ(tm.tm_isdst, -1);
  EXPECT_EQ(tm.tm_wday, 0);
  EXPECT_EQ(tm.tm_yday, 0);
  EXPECT_EQ(tm.tm_hour, 13);  // the time of day is the caller's

  // Every day from 1900 to the last date a wrapped 16-bit field gives (MJD 65535 + 40587,
  // 2149-06-05) agrees with the C++ calendar (MJD 40587 is 1970-01-01), on every target.
  namespace chr = std::chrono;
  // The first day, MJD 15079, is 1900-03-01. ASSERT stops at the first wrong day instead of
  // reporting thousands.
  for (int mjd = 15079; mjd <= 65535 + 40587; mjd++) {
    const chr::year_month_day expected{chr::sys_days{chr::days{mjd - 40587}}};
    struct tm got = {};
    parseMJD(mjd, &got);
    ASSERT_EQ(got.tm_mday, static_cast<int>(static_cast<unsigned>(expected.day()))) << mjd;
    ASSERT_EQ(got.tm_mon, static_cast<int>(static_cast<unsigned>(expected.month())) - 1) << mjd;
    ASSERT_EQ(got.tm_year, static_cast<int>(expected.year()) - 1900) << mjd;
  }
}

TEST_F(StreamTime, StampShowsTheStreamTimeOrZerosBeforeAnyTimeTable) {
  // The text is not formatted here, so "%d" comes through untouched and the result can serve as a
  // format string. The caller owns the returned buffer and must free it.
  char *unset = dvb_add_stamp("text %d");
  EXPECT_STREQ(unset, "{0000-00-00 00:00:00} text %d");
  free(unset);
  // These are Unix seconds, shown in UTC as 2012-03-04 05:06:07.
  _current_time = 1330837567;
  char *set = dvb_add_stamp("event");
  EXPECT_STREQ(set, "{2012-03-04 05:06:07} event");
  free(set);
  // The long text checks that the buffer grows with its input and nothing is cut off.
  std::string long_text(500, 'q');
  char *long_stamp = dvb_add_stamp(long_text.c_str());
  EXPECT_EQ(std::string(long_stamp), "{2012-03-04 05:06:07} " + long_text);
  free(long_stamp);
}

TEST_F(StreamTime, TraceLinesCarryTheStampInFrontOfTheFormattedMessage) {
  std::vector<std::string> lines = traced([] {
    // The stamp is taken at each call, so the same run gives zeros before the time is set and the
    // date after it.
    dvb_log("#EPG event %d '%s'", 12, "News");
    _current_time = 1330837567;
    dvb_log("#EPG 100%% done");
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"{0000-00-00 00:00:00} #EPG event 12 'News'",
                                             "{2012-03-04 05:06:07} #EPG 100% done"}));
}
