// Scan modes before any tuning: arguments they refuse, tuners they cannot find, and the error
// descriptions they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dvb/scan/scan_modes.h"
#include "dvb/tuning/transponder_holder.h"
#include "dvb/scan/modes.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/epg_test_support.hpp"
#include "util/basic_string_array.h"

namespace {




using chansweep::test::has_line;

using chansweep::test::log_messages;
using Lines = std::vector<std::string>;

// Marks how far a call came: the line is present when the arguments were accepted and the tuner
// was looked up, and absent when the call was refused before that.
const char kNotFound[] = "[chansweep] FATAL ERROR: tuner config with hardware ID 'nosuchtuner' not found";

// The result starts at -1, which differs from the 0 the tests expect, so a 0 must come from the
// mode itself.
struct Outcome {
  int result = -1;
  Lines log;
};

// Runs one mode with stderr captured, so each Outcome holds the log of that call alone. Captures
// cannot be nested, so a mode passed in must not start its own.
Outcome run(const std::function<int()> &mode) {
  Outcome r;
  testing::internal::CaptureStderr();
  r.result = mode();
  r.log = log_messages(testing::internal::GetCapturedStderr());
  return r;
}


class ScanModes : public ::testing::Test {
 protected:
  // Tests may leave a description behind in errdesc_ or leave it null; free accepts both.
  void TearDown() override {
    free(errdesc_);
    string_array_free(results_);
  }
  string_array *results_ = string_array_create_empty();
  char *errdesc_ = nullptr;
};

// The three calls each clear one more check, in the order the scan makes them: the list, the LNB
// kind, then the tuner.
TEST_F(ScanModes, SatelliteListsAreCheckedBeforeTheDriverStarts) {
  Outcome r = run([&] { return scan_transponders("nosuchtuner", "UNIVERSAL", nullptr, results_); });
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(has_line(r.log, "List of transponders to scan is empty"));
  EXPECT_FALSE(has_line(r.log, kNotFound));

  // A holder with no tuning values filled in is enough, since none of these calls gets as far as
  // tuning.
  dvb_transponder_holder *list = dvb_transponder_holder_create();
  r = run([&] { return scan_transponders("nosuchtuner", "NO-SUCH-LNB", list, results_); });
  EXPECT_EQ(r.result, 0);
  EXPECT_FALSE(has_line(r.log, kNotFound)) << "an unknown LNB kind fails before the tuner is looked up";

  r = run([&] { return scan_transponders("nosuchtuner", "UNIVERSAL", list, results_); });
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(has_line(r.log, kNotFound));
  // The list served two scans and still belongs to the test, which frees it once.
  dvb_transponder_holder_free(list);
}

TEST_F(ScanModes, AUrlScanNeedsAReadableUrlAndAKnownTuner) {
  Outcome r = run([&] { return perform_url_scan("nosuchtuner", "dvb://nonsense", results_); });
  EXPECT_EQ(r.result, 0);
  EXPECT_FALSE(has_line(r.log, kNotFound));

  r = run([&] {
    // A readable terrestrial URL. The 8192 is no transmission mode: the last three numbers are the
    // network, transport stream and service ids, in the order the URL writer puts them.
    return perform_url_scan("nosuchtuner", "dvb:///News:474000000:T:BW_8:QAM_64:8192:1025:257:.ts", results_);
  });
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(has_line(r.log, kNotFound));
  EXPECT_EQ(results_->size, 0);
}

TEST_F(ScanModes, RangeAndPresetScansWithoutADriverStoreFailedToInitialize) {
  Outcome r = run([&] {
    // Frequencies are in kHz; start and end are equal, which makes a range of the single frequency
    // 474 MHz.
    return perform_simple_range_scan("nosuchtuner", 474000, 474000, DVB_BW_8, 0, DVB_QAM_AUTO, results_, &errdesc_);
  });
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(has_line(r.log,
                  "perform_simple_range_scan(): start_freq=474000, end_freq=474000, bandwidth=BW_8, "
                  "symbol_rate=0, modulation=QAM_AUTO"));
  EXPECT_TRUE(has_line(r.log, kNotFound));
  EXPECT_STREQ(errdesc_, "Failed to initialize driver");

  // The old description is replaced by a fresh copy.
  char *before = errdesc_;
  // Passes the description left by the first scan, so this call has an old text to replace.
  r = run([&] { return perform_dvb_t_scan_by_preset("nosuchtuner", 2, results_, &errdesc_); });
  EXPECT_EQ(r.result, 0);
  EXPECT_STREQ(errdesc_, "Failed to initialize driver");
  // Compares addresses only, as the old text may be gone by now. It holds because the new copy is
  // made while the old one still exists; freeing first could hand the same address back.
  EXPECT_NE(errdesc_, before);
  EXPECT_FALSE(has_line(r.log, "XXX perform_dvb_t_scan_by_preset() for ATSC")) << "logged once the driver runs";
  EXPECT_EQ(results_->size, 0);
}

TEST_F(ScanModes, ARangeBeyondThirtyTwoBitsOfHertzIsRefusedNotWrapped) {
  struct Case {
    int start_khz, end_khz, symbol_rate_ksps;
  };
  // One value is out of range in each case. The limit comes from 32 bits of Hz: 4294967 kHz is
  // 4294967000 Hz and fits below 4294967296, while 4294968 kHz is 704 Hz past it and would wrap to
  // 704 Hz. Symbol rates have the same limit.
  for (const Case &c :
       {Case{-1, 474000, 0}, Case{474000, 4294968, 0}, Case{474000, 482000, -6900}, Case{474000, 482000, 4294968}}) {
    SCOPED_TRACE(std::to_string(c.start_khz) + " " + std::to_string(c.end_khz) + " " +
                 std::to_string(c.symbol_rate_ksps));
    // Cleared in each round, so that "Invalid range" cannot be left over from the case before.
    free(errdesc_);
    errdesc_ = nullptr;
    Outcome r = run([&] {
      return perform_simple_range_scan("nosuchtuner", c.start_khz, c.end_khz, DVB_BW_8, c.symbol_rate_ksps, DVB_QAM_64,
                                       results_, &errdesc_);
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(has_line(r.log, "perform_simple_range_scan(): frequencies and symbol rate must lie between 0 and 4294967"));
    // The range is refused before the tuner is looked up.
    EXPECT_FALSE(has_line(r.log, kNotFound));
    EXPECT_STREQ(errdesc_, "Invalid range");
  }
}

TEST(ErrorDescription, IsReplacedByACopyUnlessItIsThatVeryText) {
  char *errdesc = nullptr;
  chansweep::store_errdesc(&errdesc, "Failed to initialize driver");
  ASSERT_STREQ(errdesc, "Failed to initialize driver");
  // A second pointer to the stored text, not a second owner.
  char *same = errdesc;
  // Storing the text in its own slot must leave it alone: freeing the old text first would destroy
  // the source of the copy.
  chansweep::store_errdesc(&errdesc, same);
  EXPECT_EQ(errdesc, same);
  chansweep::store_errdesc(&errdesc, "Failed to deinitialize driver");
  EXPECT_STREQ(errdesc, "Failed to deinitialize driver");
  // The caller owns whatever was stored last; the earlier text was given up when it was replaced.
  free(errdesc);
}

}  // namespace
