// The SI-only scan's own rules: exactly one of file and hardware id, results only appended to,
// the EPG dump only when asked, a tuned input's 24 s limit unmoved by setting the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dvb/scan/scan_modes.h"
#include "dvb/si/si_parser.h"
#include "dvb/acquisition/acquisition.hpp"
#include "dvb/epg/epg_cache.h"
#include "platform/ts_live_source.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "util/basic_string_array.h"
#include "util/clock.hpp"

namespace {

using chansweep::test::has_line;
using chansweep::test::log_messages;

namespace t = chansweep::test;
using Lines = std::vector<std::string>;

// Owns the C array for the length of a scope. A copy of this struct would free the same array
// twice, so it is used in place and only lines() hands out copies.
struct Results {
  string_array *array = string_array_create_empty();
  ~Results() { string_array_free(array); }
  Lines lines() const {
    Lines out;
    for (int i = 0; i < array->size; ++i) out.push_back(array->items[i]);
    return out;
  }
};

// Returns only the log; a scan's return value leaves through a variable that the lambda captures
// by reference.
Lines logged(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return t::log_messages(testing::internal::GetCapturedStderr());
}


// The EPG cache outlives a single test, so it is emptied before each one; programmes left by
// another test would otherwise show up in a dump.
class SiScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    epg_cache_initialize();
    t::reset_epg_cache();
  }
};

TEST_F(SiScanTest, ExactlyOneOfFileAndHardwareIdIsGiven) {
  Results results;
  // Neither start value is a result the scan is expected to give, so the zeros below must come
  // from the calls.
  int both = -1;
  int neither = -1;
  const Lines log = logged([&] {
    // The file need not exist, because the call is refused for its arguments alone.
    both = perform_si_parsing("mxl241sf", "f.ts", 0, nullptr, results.array);
    neither = perform_si_parsing(nullptr, nullptr, 0, nullptr, results.array);
  });
  EXPECT_EQ(both, 0);
  EXPECT_EQ(neither, 0);
  EXPECT_TRUE(has_line(log, "INTERNAL ERROR: perform_si_parsing(): Both ts_filename and hardware_id specified"));
  EXPECT_TRUE(has_line(log, "INTERNAL ERROR: perform_si_parsing(): None of ts_filename or hardware_id specified"));
  EXPECT_TRUE(results.lines().empty());
}

TEST_F(SiScanTest, AFileScanAppendsItsTestLinesAndDumpsTheEpgOnlyWhenAsked) {
  t::TsBuilder b;
  // The tables are sent three times with null packets between the rounds, so the parser meets
  // repeats. They agree on their ids: transport stream 1 and service 7 throughout, with network 2
  // in the SDT and EIT.
  for (int r = 0; r < 3; ++r) {
    b.section(0x0000, t::pat(1, {{7, 0x100}}));
    b.section(0x0100, t::pmt(7, 0x101, {}, {{0x02, 0x101}}));
    b.section(0x0011, t::sdt(1, 2, {{7, t::service_descriptor(1, t::dvb_text("P"), t::dvb_text("Seven"))}}));
    t::EitHeader h{0x50, 7, 1, 2};
    b.section(0x0012, t::eit(h, {{1, chansweep::clock::kVirtualWallStart, 3600,
                                  t::short_event_descriptor("eng", t::dvb_text("News"), t::dvb_text("Today"))}}));
    b.null_packets(200);
  }
  const std::string dir = t::make_temp_dir("si_scan");
  const std::string file = dir + "/in.ts";
  b.write_file(file);
  Results results;
  // A line from before the scan shows that results are appended and the array is not cleared.
  string_array_add(results.array, "earlier line");
  int ok = -1;
  // With a null dump path nothing may be written; the check below looks for the very path that the
  // second scan is then given.
  logged([&] { ok = perform_si_parsing(nullptr, file.c_str(), 0, nullptr, results.array); });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(results.lines(), (Lines{"earlier line", "test: '7' 'P' 'Seven'"}));
  EXPECT_FALSE(t::file_exists(dir + "/epg.txt"));
  const std::string dump = dir + "/epg.txt";
  logged([&] { ok = perform_si_parsing(nullptr, file.c_str(), 0, dump.c_str(), results.array); });
  EXPECT_EQ(ok, 1);
  // "Channel 2-1-7" is network, transport stream and service id, and 3600 seconds are written as
  // 60:00. The event was sent three times in each of two scans but is listed once. A line break
  // follows "description:", so "Today" is a line of its own.
  EXPECT_EQ(t::lines_of(t::read_file(dump)),
            (Lines{"Channel 2-1-7: 1 programs",
                   "Program #1; event_id: 1, version: 0, start: 2026-01-01 00:00, length: 60:00, name: 'News', "
                   "description:",
                   "Today"}));
}

// A tuned input that never carries a packet and sets the wall clock by `jump` seconds once 2 s of
// the scan have passed, as a clock setter or NTP would.
struct ClockSettingSource {
  // Must stay the first member: read() gets a pointer to this field and casts it back to the whole
  // struct, which is valid only while both share an address.
  ts_live_source api{read, next_due};
  int64_t jump = 0;
  bool set = false;

  static int read(ts_live_source *self, uint8_t *, int) {
    auto *s = reinterpret_cast<ClockSettingSource *>(self);
    // The time is monotonic, in microseconds, so the jump of the wall clock cannot affect this
    // test. The flag keeps it to one jump; without it each later read would move the clock by
    // another day.
    if (!s->set && chansweep::clock::monotonic_peek_us() >= 2000000) {
      chansweep::clock::set_system_time(chansweep::clock::wall_seconds() + s->jump);
      s->set = true;
    }
    // Zero bytes: the input stays silent for the whole scan.
    return 0;
  }
  // Counted from the present moment, so the next read is due 10 ms ahead at every call.
  static int64_t next_due(ts_live_source *) { return chansweep::clock::monotonic_peek_us() + 10000; }
};

// An SI parser still collecting when the scan's own limit comes.
void keep_collecting(dvb_si_parser *parser) { parser->timeout_ms = 600000; }

TEST_F(SiScanTest, ATunedInputEndsOnItsOwnTimeEvenWhenTheClockIsSet) {
  // The serial input named here is the one the source is attached to below; the two have to match
  // for the scan to read from it.
  t::write_rooted_file("/fconfig/dvb_hardware_config.txt", "hardware_id.0 = mxl241sf\nspi_type.0 = serial\n");
  struct Case {
    const char *name;
    int64_t jump;
    bool parser_keeps_collecting;
    int64_t ends_at_us;  // the scan ends within the 0.55 s step after this
  };
  // A jump of 86400 s is one day. If the limits were measured on the wall clock, a forward jump
  // would end the scan at about 2 s and a backward one would stretch it by a day. Each direction
  // is tried against both limits.
  const Case cases[] = {
      {"clock set forward, the parser's time-out", 86400, false, 11000000},
      {"clock set backward, the parser's time-out", -86400, false, 11000000},
      {"clock set forward, the 24 s limit", 86400, true, 24000000},
      {"clock set backward, the 24 s limit", -86400, true, 24000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the virtual time afresh for each case, so the monotonic clock read after the scan is
    // the elapsed time itself.
    chansweep::clock::use_virtual();
    ClockSettingSource source;
    source.jump = c.jump;
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, &source.api);
    // The hook raises the parser's own time-out to 600 s, far beyond 24 s, so that only the scan's
    // limit can end it. With no hook the parser gives up at 11 s.
    chansweep::set_acquisition_parser_hook(c.parser_keeps_collecting ? keep_collecting : nullptr);
    Results results;
    int ok = -1;
    const Lines log = logged([&] { ok = perform_si_parsing("mxl241sf", nullptr, 0, nullptr, results.array); });
    const int64_t elapsed = chansweep::clock::monotonic_peek_us();
    // Hook and live source are global. Both are removed before the next case, and the source
    // before the local object it points to goes out of scope.
    chansweep::set_acquisition_parser_hook(nullptr);
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, nullptr);
    // Without this, a scan in which the clock was never set would pass the time checks and prove
    // nothing.
    EXPECT_TRUE(source.set);
    // Finding no channel on a silent input is still a completed scan.
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(results.lines().empty());
    EXPECT_GE(elapsed, c.ends_at_us);
    // For the 11 s limit the scan must end from 11000000 up to, but not including, 11550000
    // microseconds.
    EXPECT_LT(elapsed, c.ends_at_us + 550000);
    // Tells which limit ended the scan: the parser logs its time-out only when it was left at
    // 11000 ms.
    EXPECT_EQ(has_line(log, "Finished (timeout 11000 ms)"), !c.parser_keeps_collecting);
  }
}

}  // namespace
