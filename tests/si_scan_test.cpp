// The SI-only scan's own rules: exactly one of file and hardware id, results only appended to,
// the EPG dump only when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dvb/chansweep.h"
#include "dvb/epg_cache.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "util/basic_string_array.h"
#include "util/clock.hpp"

namespace {

namespace t = chansweep::test;
using Lines = std::vector<std::string>;

// Owns the result array for one test. The destructor frees it on every way out of the test body,
// so a Results must not be copied: both copies would free the same array. lines() copies the
// strings out, so the returned list stays usable after the array is gone.
struct Results {
  string_array *array = string_array_create_empty();
  ~Results() { string_array_free(array); }
  Lines lines() const {
    Lines out;
    for (int i = 0; i < array->size; ++i) out.push_back(array->items[i]);
    return out;
  }
};

Lines logged(const std::function<void()> &f) {
  // Google Test allows one stderr capture at a time, so f must not start another one, for instance
  // by calling logged() itself.
  testing::internal::CaptureStderr();
  f();
  return t::log_messages(testing::internal::GetCapturedStderr());
}

bool has_line(const Lines &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SiScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chansweep::clock::use_virtual();
    // The EPG cache is process-wide, so programs left by an earlier test would show up in this
    // one's dump unless it is emptied here.
    epg_cache_initialize();
    t::reset_epg_cache();
  }
};

TEST_F(SiScanTest, ExactlyOneOfFileAndHardwareIdIsGiven) {
  Results results;
  // Starting at -1, which differs from both 0 and 1, shows that the value checked later really
  // came from the call.
  int both = -1;
  int neither = -1;
  const Lines log = logged([&] {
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
  for (int r = 0; r < 3; ++r) {
    b.section(0x0000, t::pat(1, {{7, 0x100}}));
    b.section(0x0100, t::pmt(7, 0x101, {}, {{0x02, 0x101}}));
    b.section(0x0011, t::sdt(1, 2, {{7, t::service_descriptor(1, t::dvb_text("P"), t::dvb_text("Seven"))}}));
    // Table 0x50 for service 7 in transport stream 1 of network 2, the same ids as in the SDT
    // above; the dump prints them in the order 2-1-7.
    t::EitHeader h{0x50, 7, 1, 2};
    b.section(0x0012, t::eit(h, {{1, chansweep::clock::kVirtualWallStart, 3600,
                                  t::short_event_descriptor("eng", t::dvb_text("News"), t::dvb_text("Today"))}}));
    b.null_packets(200);
  }
  const std::string dir = t::make_temp_dir("si_scan");
  const std::string file = dir + "/in.ts";
  b.write_file(file);
  Results results;
  // A line present before the scan shows that results are added behind it and the array is not
  // cleared.
  string_array_add(results.array, "earlier line");
  int ok = -1;
  logged([&] { ok = perform_si_parsing(nullptr, file.c_str(), 0, nullptr, results.array); });
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(results.lines(), (Lines{"earlier line", "test: '7' 'P' 'Seven'"}));
  EXPECT_FALSE(t::file_exists(dir + "/epg.txt"));
  const std::string dump = dir + "/epg.txt";
  logged([&] { ok = perform_si_parsing(nullptr, file.c_str(), 0, dump.c_str(), results.array); });
  EXPECT_EQ(ok, 1);
  // One program is expected although its EIT was sent three times and the file scanned twice. The
  // 3600 seconds appear as 60:00.
  EXPECT_EQ(t::lines_of(t::read_file(dump)),
            (Lines{"Channel 2-1-7: 1 programs",
                   "Program #1; event_id: 1, version: 0, start: 2026-01-01 00:00, length: 60:00, name: 'News', "
                   "description:",
                   "Today"}));
}

}  // namespace
