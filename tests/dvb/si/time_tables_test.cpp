// Time tables: the TDT sets the stream time and, in the clock-setting mode, the clock (virtual
// here); the STT sets the stream time whatever the local time zone; the TOT changes nothing.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;
namespace clk = chansweep::clock;

namespace {

// MJD 0xC079, 12:45:00: 1993-10-13 12:45:00 UTC.
const Bytes kTdt = {0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x45, 0x00};
// MJD 0xC079 is 49273, and 1970-01-01 is 40587, which leaves 8686 days: 8686 * 86400 + 45900
// seconds for 12:45.
constexpr int32_t kTdtTime = 750516300;

const std::string kSystemTimeFile = "/tmp/chansweep_system_time";

using TdtTest = SiParserTest;

TEST_F(TdtTest, TdtFieldsAreUtcDateAndBcdTime) {
  struct tm tm;
  dvb_si_parser_parse_tdt_tm(kTdt.data(), static_cast<int>(kTdt.size()), &tm);
  // struct tm counts years from 1900 and months from 0, so October 1993 reads as 93 and 9.
  EXPECT_EQ(tm.tm_year, 93);
  EXPECT_EQ(tm.tm_mon, 9);
  EXPECT_EQ(tm.tm_mday, 13);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 45);
  EXPECT_EQ(tm.tm_sec, 0);
  EXPECT_EQ(dvb_si_parser_parse_tdt(kTdt.data(), static_cast<int>(kTdt.size())), kTdtTime);
  EXPECT_EQ(_current_time, kTdtTime);
}

TEST_F(TdtTest, WithoutClockSettingTheTdtMovesOnlyTheStreamTime) {
  EXPECT_TRUE(feed(kTdt).empty());
  EXPECT_EQ(_current_time, kTdtTime);
  EXPECT_EQ(clk::wall_seconds(), clk::kVirtualWallStart);
  // The file is written only in clock-setting mode;
  // InClockSettingModeTheFirstTdtSetsTheClockAndEndsTheScan removes its own copy so that this
  // check holds in either order.
  EXPECT_FALSE(file_exists(rooted(kSystemTimeFile)));
  EXPECT_FALSE(parser_->time_set);
  stderr_lines([&] { EXPECT_EQ(dvb_si_parser_finished(parser_), 0); });
}

TEST_F(TdtTest, InClockSettingModeTheFirstTdtSetsTheClockAndEndsTheScan) {
  parser_->set_time = 1;
  // This advance is the 1200 ms in the final message: elapsed time is unaffected by the jump of
  // the wall clock to the TDT's time.
  clk::advance_us(1200 * 1000);
  feed(kTdt);
  EXPECT_TRUE(parser_->time_set);
  EXPECT_EQ(clk::wall_seconds(), kTdtTime);
  EXPECT_EQ(read_file(rooted(kSystemTimeFile)), std::to_string(kTdtTime) + "\n");
  const Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_finished(parser_), 1); });
  EXPECT_EQ(lines, Lines{"Finished (system time set) in 1200 ms"});
  std::remove(rooted(kSystemTimeFile).c_str());
}

TEST_F(TdtTest, TdtWithTheSyntaxIndicatorPassesTheCrcTestFirst) {
  // 0xF0 in the second byte sets the syntax indicator, and the length grows from 5 to 9 for the
  // CRC.
  const Bytes long_form = with_crc({0x70, 0xF0, 0x09, 0xC0, 0x79, 0x12, 0x45, 0x00});
  feed(long_form);
  EXPECT_EQ(_current_time, kTdtTime);
  // Cleared so that a corrupt section that was accepted after all would show up as kTdtTime.
  _current_time = 0;
  Bytes corrupt = long_form;
  corrupt_crc(corrupt);
  EXPECT_EQ(feed(corrupt), Lines{"dvb_si_parser_next() END; CRC Error 1"});
  EXPECT_EQ(_current_time, 0);
}

TEST_F(TdtTest, ShortTdtChangesNothing) {
  parser_->set_time = 1;
  // Length 3 leaves room for the date and the hour only. Clock setting is on, so a partial time
  // would reach the clock as well.
  EXPECT_EQ(feed({0x70, 0x70, 0x03, 0xC0, 0x79, 0x12}), Lines{missing_field("TDT; 1st ch: 0x70")});
  EXPECT_EQ(_current_time, 0);
  EXPECT_FALSE(parser_->time_set);
}

TEST_F(TdtTest, TotChangesNothing) {
  EXPECT_TRUE(feed(tot(kTdtTime)).empty());
  EXPECT_EQ(_current_time, 0);
}

using SttTest = SiParserTest;

TEST_F(SttTest, SttSetsTheStreamTimeFromGpsSeconds) {
  parser_->set_time = 1;
  const Lines lines = feed(stt(1000000000, 15));
  // 1000000000 GPS seconds plus the epoch's 315964800, less the 15 leap seconds of the offset,
  // give 1315964785.
  EXPECT_EQ(_current_time, 1315964785);
  EXPECT_EQ(lines, Lines{"{2011-09-14 01:46:25} dvb_si_parser_parse_atsc_stt()"});
  EXPECT_FALSE(parser_->time_set);  // the STT never sets the clock
  EXPECT_EQ(clk::wall_seconds(), clk::kVirtualWallStart);
}

TEST_F(SttTest, ShortSttChangesNothing) {
  const Bytes section = stt(1000000000, 15);
  // The section is complete, but the handler is told of 15 bytes only. The direct call keeps the
  // CRC test out of the way.
  const Lines lines = stderr_lines([&] { dvb_si_parser_parse_atsc_stt(section.data(), 15); });
  EXPECT_EQ(lines, Lines{missing_field("ATSC STT; 1st ch: 0xCD")});
  EXPECT_EQ(_current_time, 0);
}

TEST(GpsEpoch, IsTheSameInEveryTimeZone) {
  const char *saved = getenv("TZ");
  // The value is copied before setenv can overwrite it, while the pointer still tells an unset TZ
  // from an empty one for the restore below.
  const std::string saved_tz = saved != nullptr ? saved : "";
  // UTC, zones west and east with their own daylight saving, one in summer time in January, and
  // a half-hour zone.
  for (const char *zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3", "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    setenv("TZ", zone, 1);
    tzset();
    // 1980-01-06 00:00:00 UTC is 3657 days after 1970-01-01, and 3657 * 86400 = 315964800.
    EXPECT_EQ(chansweep::gps_epoch_unix_time(), 315964800) << zone;
  }
  if (saved != nullptr) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library must reread TZ here too, or later tests would run in the last zone of the loop.
  tzset();
}

}  // namespace
