// Emulated tuner drivers: which transponders a request finds, lock timing, lost lock, signal
// figures, the range walk, the stream fed while locked and the streams tuned from the start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dvb/config/tuner_config.h"
#include "platform/tuner_driver.h"
#include "dvb/tuning/lnb.h"
#include "emulated/tuners/ts_playout.hpp"
#include "emulated/tuners/virtual_tuner.hpp"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "util/clock.hpp"

namespace clk = chansweep::clock;
using chansweep::test::Bytes;
using chansweep::test::log_messages;
using chansweep::test::rooted;
using chansweep::test::TsBuilder;
using chansweep::test::write_rooted_file;
using chansweep::tuners::TsPlayout;
using testing::Contains;
using testing::ElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Lines = std::vector<std::string>;
// Held as an int so that it compares and multiplies with the int byte counts returned by read
// without sign conversions.
constexpr int kPacket = TS_PACKET_SIZE;
// Clock calls take microseconds, so 200 * kMs is 200 ms. The 64-bit type matters for the one-hour
// steps: 3600 * 1000 * kMs is 3.6e9, which does not fit in a 32-bit int.
constexpr int64_t kMs = 1000;

// TestTuner dereferences the result straight away, so id must name a chip pair that the metadata
// lookup knows.
const dvb_ts_tuner_metadata *metadata_of(const std::string &id) {
  return dvb_ts_tuner_get_metadata_by_hardware_id(id.c_str());
}

// A Tuner of the named chip pair, created and destroyed as the program does.
class TestTuner {
 public:
  // The config is built first because create takes a pointer to it, and it stays owned by this
  // object. The init result is checked with EXPECT because a constructor cannot use gtest's ASSERT
  // macros, which return from the function.
  explicit TestTuner(const std::string &id, int spi_type = 0)
      : config_(dvb_ts_tuner_config_create(id.c_str(), spi_type, -1, -1, -1, -1, -1, "")) {
    tuner_ = metadata_of(id)->create(config_);
    EXPECT_NE(tuner_->init(tuner_), 0);
  }
  // Teardown mirrors construction: finalize undoes init, destroy undoes create, and the config
  // that was handed to create goes last. Its two strings are separate allocations and have to be
  // freed before the struct that points to them.
  ~TestTuner() {
    tuner_->finalize(tuner_);
    tuner_->destroy(tuner_);
    free(config_->hardware_id);
    free(config_->supported_dvb_kinds);
    free(config_);
  }
  // Lets a test reach driver entries that have no wrapper here. The driver is a C-style table of
  // function pointers, so the tuner must still be passed as the first argument, as in
  // tuner->get_signal_info(tuner.get(), &info).
  Tuner *operator->() const { return tuner_; }
  Tuner *get() const { return tuner_; }
  // Takes a pointer because the driver writes back into the request: an automatic modulation is
  // replaced by the one found. A caller that reuses p for a second tune therefore sends the
  // resolved value.
  int tune(dvb_tune_params *p) const { return tuner_->tune(tuner_, p, 0); }
  // More than a query: the driver notices a lock or a loss when it is polled, and logs it then.
  // Tests move the clock first and call this before they look at the log or at feeds.
  bool locked() const { return tuner_->is_locked(tuner_) != 0; }

 private:
  dvb_ts_tuner_config *config_;
  Tuner *tuner_;
};

// Builds a terrestrial or cable request, with the frequency in Hz. Fields not set here are zero,
// and the automatic modulation leaves the driver free to fill in what it finds.
dvb_tune_params request(int system, uint32_t frequency, int bandwidth = DVB_BW_8) {
  dvb_tune_params p{};
  p.delivery_system = system;
  p.frequency = frequency;
  p.bandwidth = bandwidth;
  p.modulation = DVB_QAM_AUTO;
  return p;
}

// Builds a satellite request, with the frequency in kHz and not Hz. Polarization is 0 for
// horizontal, 1 vertical, 2 circular left and 3 circular right. The symbol rate of 27.5 million
// sets the capture range in the match table: half of it is 13.75 MHz.
dvb_tune_params satellite(int system, uint32_t frequency_khz, int polarization, const char *lnb = "UNIVERSAL") {
  dvb_tune_params p{};
  p.delivery_system = system;
  p.frequency = frequency_khz;
  p.polarization = static_cast<uint32_t>(polarization);
  p.symbol_rate = 27500000;
  p.modulation = DVB_QPSK;
  // EXPECT and not ASSERT, because this function returns a value and ASSERT needs a void one.
  EXPECT_EQ(lnb_decode(lnb, &p.lnb), 1);
  return p;
}

// The number of the transponder the tune found (from its log line), or -1.
int found_by(const TestTuner &tuner, dvb_tune_params p) {
  // The request came in by value, so what the driver writes back does not reach the caller's copy.
  // The capture covers the tune alone, which keeps the messages logged while the tuner was built
  // out of the search below.
  CaptureStderr();
  const int ok = tuner.tune(&p);
  for (const std::string &m : log_messages(GetCapturedStderr())) {
    int n;
    // The %*s skips the front end's name together with its colon. sscanf returns 1 as soon as the
    // number is read; a line such as "locked on transponder 1" fails earlier, at the literal word
    // after the name. If the log names a transponder but the tune returned 0, the result is -2,
    // which no case expects.
    if (sscanf(m.c_str(), "[virtual_tuner] %*s transponder %d answers", &n) == 1) return ok != 0 ? n : -2;
  }
  // A tune that succeeds without a matching log line gives -3, again a value no case expects, so a
  // disagreement between log and return value fails the test instead of passing as "nothing
  // found".
  return ok != 0 ? -3 : -1;
}

// What a fake consumer of the live inputs saw.
struct Feed {
  int input;
  // Null marks the end of the feed on that input. The pointer is borrowed from the driver and is
  // not freed here.
  TsPlayout *playout;
};
// At namespace scope because record_feed is a plain function with no context argument. SetUp
// empties it, so the feed counts in each fixture test start from zero.
std::vector<Feed> feeds;
void record_feed(int input, TsPlayout *playout) { feeds.push_back({input, playout}); }

// Fixture that puts the clock under the test's control and records feed starts and stops. Tuners
// are locals of the test bodies, so they are destroyed, and their last stop event is recorded,
// before TearDown removes the sink.
class VirtualTunerTest : public testing::Test {
 protected:
  void SetUp() override {
    clk::use_virtual();
    feeds.clear();
    chansweep::tuners::set_live_feed_sink(record_feed);
  }
  void TearDown() override { chansweep::tuners::set_live_feed_sink(nullptr); }
};

// A stream of n packets on PID 0x100, each with a PCR that advances by one packet time at the
// bit rate, so that the stream plays at exactly that rate; the one payload byte, the packet's
// last, numbers the packet.
Bytes paced_stream(int n, uint64_t bitrate) {
  TsBuilder ts;
  for (int i = 0; i < n; i++) {
    // A packet is 188 * 8 = 1504 bits and a PCR ticks at 27 MHz, so at 1504000 bit/s the step is
    // 27000 ticks, or 1 ms. The cast comes first because 1504 * 27000000 alone exceeds 32 bits,
    // and dividing last keeps rounding from adding up over the packets. The payload number would
    // wrap at 256 packets.
    ts.payload_packet(0x100, {static_cast<uint8_t>(i)}, static_cast<uint64_t>(i) * 1504 * 27000000 / bitrate);
  }
  return ts.bytes();
}

// The packet numbers of a read.
std::vector<int> packet_numbers(const uint8_t *data, int bytes) {
  std::vector<int> out;
  // Reads the last byte of each whole packet, where paced_stream puts the number. A trailing
  // partial packet is skipped, and a byte count of 0 or -1 from read gives an empty list.
  for (int at = 0; at + kPacket <= bytes; at += kPacket) out.push_back(data[at + kPacket - 1]);
  return out;
}

// Shared radio environment. The index after each key is the transponder number that found_by
// reports. Terrestrial and cable frequencies are in Hz, satellite ones in kHz. Transponders 0 and
// 7 are neighbouring 8 MHz channels with the ATSC channel 4 between them, so the table can test
// both the nearest match and the separation of systems.
const char kEnvironment[] =
    "system.0 = dvbt\nfrequency.0 = 474000000\nmodulation.0 = QAM_64\n"
    "system.1 = dvbt2\nfrequency.1 = 490000000\n"
    "system.2 = dvbc\nfrequency.2 = 306000000\nmodulation.2 = QAM_256\n"
    "system.3 = j83b\nfrequency.3 = 333000000\nmodulation.3 = QAM_64\n"
    "system.4 = atsc\nfrequency.4 = 479000000\nmodulation.4 = 8VSB\n"
    "system.5 = dvbs\nfrequency.5 = 11727000\npolarization.5 = V\n"
    "system.6 = dvbs2\nfrequency.6 = 12188000\npolarization.6 = H\nmodulation.6 = 8PSK\n"
    "system.7 = dvbt\nfrequency.7 = 482000000\n"
    "system.8 = dvbc_annex_c\nfrequency.8 = 450000000\n";

// One row of the match table. The request is stored by value and the reason is printed when the
// row fails, since all rows share one EXPECT.
struct MatchCase {
  const char *front_end;
  dvb_tune_params request;
  int expected;  // transponder number, -1 none
  const char *why;
};

TEST_F(VirtualTunerTest, RequestsFindWhatTheChipPairReceives) {
  write_rooted_file("/config/virtual_rf.txt", kEnvironment);
  // These two lambdas change a copy of the request, so a row can override the tone or the voltage
  // that would otherwise follow from the frequency and the polarization.
  auto with_tone = [](dvb_tune_params p, int tone) {
    p.tone_mode = tone;
    return p;
  };
  auto with_voltage = [](dvb_tune_params p, int voltage) {
    p.voltage_mode = voltage;
    return p;
  };
  // Worked distances: 478 MHz is 4 MHz from both 474 and 482, and the first listed wins; 479 is 5
  // MHz from one and 3 from the other, so 7 wins; 469999999 Hz is 4000001 Hz from 474 MHz, just
  // over half of 8 MHz. For satellite, 11740 is 13 MHz from 11727 and inside 13.75, while 11742 is
  // 15 MHz away. With the tone off, 12188 MHz minus the 9750 MHz oscillator gives 2438 MHz, too
  // high for the tuner.
  const std::vector<MatchCase> cases = {
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 474000000), 0, "on the channel"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 477000000), 0, "within half a channel"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 478000000), 0, "half a channel off both: the first listed"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 479000000), 7, "the nearest of two"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 469999999), -1, "beyond half a channel"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 490000000), 1, "a DVB-T request finds DVB-T2"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT2, 474000000), 0, "a DVB-T2 request finds DVB-T"},
      {"cxd2817_and_cxd2831", request(DVB_SYS_DVBT, 490000000), -1, "no DVB-T2 demodulator"},
      {"cxd2828_and_cxd2831", request(DVB_SYS_DVBT, 490000000), 1, "DVB-T2 demodulator"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBC_ANNEX_A, 306000000), 2, "DVB-C"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBC_ANNEX_A, 450000000), 8, "DVB-C finds annex C"},
      {"cxd2828_and_cxd2831", request(DVB_SYS_DVBC_ANNEX_A, 306000000), -1, "no cable demodulator"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBC_ANNEX_A, 333000000), -1, "no annex B demodulator"},
      {"mxl241sf", request(DVB_SYS_DVBC_ANNEX_A, 333000000), 3, "a cable request finds annex B"},
      {"mxl241sf", request(DVB_SYS_DVBC_ANNEX_B, 333000000), 3, "J.83B"},
      {"mxl241sf", request(DVB_SYS_DVBC_ANNEX_B, 306000000), -1, "a J.83B request finds only annex B"},
      {"mxl241sf", request(DVB_SYS_DVBT, 474000000), -1, "no terrestrial demodulator"},
      {"mn88436_and_mxl603", request(DVB_SYS_DVBC_ANNEX_A, 333000000), 3, "annex B on the ATSC front end"},
      {"mn88436_and_mxl603", request(DVB_SYS_DVBT, 479000000, DVB_BW_6), 4, "the terrestrial preset finds ATSC"},
      {"mn88436_and_mxl603", request(DVB_SYS_DVBT, 482000000, DVB_BW_6), 4, "ATSC within 3 MHz"},
      {"mn88436_and_mxl603", request(DVB_SYS_DVBT, 482000001, DVB_BW_6), -1, "ATSC channels are 6 MHz"},
      {"mn88436_and_mxl603", request(DVB_SYS_DVBT, 479000000, DVB_BW_8), -1, "only 6 MHz channels are ATSC"},
      {"mn88436_and_mxl603", request(DVB_SYS_ATSC, 479000000), 4, "ATSC"},
      {"cxd2834_and_cxd2831", request(DVB_SYS_DVBT, 479000000, DVB_BW_6), 7, "ATSC only on ATSC front ends"},
      {"ds3000_and_ts2022", satellite(DVB_SYS_DVBS, 11727000, 1), 5, "vertical"},
      {"ds3000_and_ts2022", satellite(DVB_SYS_DVBS, 11740000, 3), 5, "half the symbol rate; circular right is 13 V"},
      {"ds3000_and_ts2022", satellite(DVB_SYS_DVBS, 11742000, 1), -1, "beyond half the symbol rate"},
      {"ds3000_and_ts2022", satellite(DVB_SYS_DVBS, 11727000, 0), -1, "wrong polarisation"},
      {"ds3000_and_ts2022", with_voltage(satellite(DVB_SYS_DVBS, 11727000, 0), DVB_VOLTAGE_MODE_13V), 5,
       "13 V selects vertical"},
      {"ds3000_and_ts2022", satellite(DVB_SYS_DVBS, 12188000, 0), 6, "high band, a DVB-S request finds DVB-S2"},
      {"ds3000_and_ts2022", satellite(DVB_SYS_DVBS2, 12188000, 2), 6, "circular left is 18 V"},
      {"ds3000_and_ts2022", with_tone(satellite(DVB_SYS_DVBS2, 12188000, 0), DVB_TONE_MODE_OFF), -1,
       "low band puts it outside the tuner's IF range"},
      {"cxd2834_and_cxd2831", satellite(DVB_SYS_DVBS, 11727000, 1), -1, "no satellite demodulator"},
  };
  for (const MatchCase &c : cases) {
    // A new tuner for each row, so that no lock or earlier tune carries over into the next match.
    TestTuner tuner(c.front_end);
    EXPECT_EQ(found_by(tuner, c.request), c.expected) << c.front_end << ": " << c.why;
  }
}

TEST_F(VirtualTunerTest, TheDishsOwnLnbDecidesWhereTranspondersAppear) {
  // A transponder is matched by the intermediate frequency it appears at. The C-band oscillator at
  // 5150 MHz lies above the signal, so 3900 MHz comes out at 5150 - 3900 = 1250 MHz.
  write_rooted_file("/config/virtual_rf.txt",
                    "lnb = C-BAND\n"
                    "system.0 = dvbs\nfrequency.0 = 3900000\npolarization.0 = H\n");
  TestTuner tuner("ds3000_and_ts2022");
  EXPECT_EQ(found_by(tuner, satellite(DVB_SYS_DVBS, 3900000, 0, "C-BAND")), 0);
  // The same LNB given as a plain oscillator frequency in kHz must behave like the named preset.
  EXPECT_EQ(found_by(tuner, satellite(DVB_SYS_DVBS, 3900000, 0, "5150000")), 0);
  // A universal LNB configured for a C-band dish looks at another intermediate frequency.
  EXPECT_EQ(found_by(tuner, satellite(DVB_SYS_DVBS, 11727000, 0)), -1);
  // 11000 MHz through the universal low band is the IF where the C-band transponder appears.
  EXPECT_EQ(found_by(tuner, satellite(DVB_SYS_DVBS, 9750000 + (5150000 - 3900000), 0)), 0);
}

// The driver fills in the modulation only when the request left it automatic and the value found
// belongs to the requested family. The delivery system stays as requested in either case.
TEST_F(VirtualTunerTest, TuneResolvesAnAutomaticModulationWithinTheFamily) {
  write_rooted_file("/config/virtual_rf.txt", kEnvironment);
  TestTuner cable("mxl241sf");
  dvb_tune_params p = request(DVB_SYS_DVBC_ANNEX_A, 333000000);
  ASSERT_EQ(cable.tune(&p), 1);
  EXPECT_EQ(p.modulation, DVB_QAM_64);
  // The transponder is annex B, yet the request keeps annex A: the caller gets back the system it
  // asked for.
  EXPECT_EQ(p.delivery_system, DVB_SYS_DVBC_ANNEX_A);
  p = request(DVB_SYS_DVBC_ANNEX_A, 306000000);
  p.modulation = DVB_QAM_16;
  ASSERT_EQ(cable.tune(&p), 1);
  // An explicit modulation is left alone even though the transponder is QAM_256, and the mismatch
  // does not stop the tune.
  EXPECT_EQ(p.modulation, DVB_QAM_16);

  TestTuner atsc("mn88436_and_mxl603");
  p = request(DVB_SYS_DVBT, 479000000, DVB_BW_6);
  ASSERT_EQ(atsc.tune(&p), 1);
  EXPECT_EQ(p.modulation, DVB_QAM_AUTO);  // 8VSB is no DVB-T constellation
}

TEST_F(VirtualTunerTest, WithoutARadioEnvironmentNothingAnswers) {
  // The capture starts before the tuner is built because the environment may be read at that
  // point. The check below uses Contains, so other messages from the failed tune do no harm.
  CaptureStderr();
  TestTuner tuner("cxd2834_and_cxd2831");
  dvb_tune_params p = request(DVB_SYS_DVBT, 474000000);
  EXPECT_EQ(tuner.tune(&p), 0);
  EXPECT_FALSE(tuner.locked());
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              Contains("[virtual_rf] no radio environment in " + rooted("/config/virtual_rf.txt")));
}

TEST_F(VirtualTunerTest, FaultyTranspondersAreLeftOut) {
  // Each entry from 0 to 7 has one fault, and only 8 is sound. Number 9 is absent, which ends the
  // list: the well-formed 10 is neither counted nor reported. tuned.parallel names the surviving 8
  // and so draws no message, while tuned.serial names the missing 9.
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbx\nfrequency.0 = 474000000\n"
                    "system.1 = dvbt\n"
                    "system.2 = dvbt\nfrequency.2 = 474MHz\n"
                    "system.3 = dvbt\nfrequency.3 = 474000000\nmodulation.3 = QAM_65\n"
                    "system.4 = dvbt\nfrequency.4 = 474000000\nlock_ms.4 = -5\n"
                    "system.5 = dvbs\nfrequency.5 = 11727000\npolarization.5 = X\n"
                    "system.6 = dvbt\nfrequency.6 = 474000000\nbandwidth.6 = wide\n"
                    "system.7 = dvbt\nfrequency.7 = 474000000\nnever_locks.7 = yes\n"
                    "system.8 = dvbt\nfrequency.8 = 474000000\n"
                    "system.10 = dvbt\nfrequency.10 = 474000000\n"
                    "lnb = SIDEWAYS\ntuned.serial = 9\ntuned.parallel = 8\n");
  CaptureStderr();
  TestTuner tuner("cxd2834_and_cxd2831");
  // ElementsAre fixes both the order and the absence of further lines: transponders by number,
  // then the LNB, then the tuned inputs, then the count. No tune has been made yet, so building
  // the tuner is enough to load the environment.
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[virtual_rf] transponder 0: system 'dvbx' is not known; ignored",
                          "[virtual_rf] transponder 1: no frequency; ignored",
                          "[virtual_rf] transponder 2: frequency '474MHz' is not valid; ignored",
                          "[virtual_rf] transponder 3: modulation 'QAM_65' is not valid; ignored",
                          "[virtual_rf] transponder 4: lock_ms '-5' is not valid; ignored",
                          "[virtual_rf] transponder 5: polarization 'X' is not valid; ignored",
                          "[virtual_rf] transponder 6: bandwidth 'wide' is not valid; ignored",
                          "[virtual_rf] transponder 7: never_locks 'yes' is not valid; ignored",
                          "[virtual_rf] lnb 'SIDEWAYS' is not valid; ignored",
                          "[virtual_rf] tuned.serial '9' names no transponder; ignored",
                          "[virtual_rf] 1 transponders in " + rooted("/config/virtual_rf.txt")));
  // The survivor keeps its number from the file; it is not renumbered to 0 after the faulty ones
  // are dropped.
  EXPECT_EQ(found_by(tuner, request(DVB_SYS_DVBT, 474000000)), 8);
}

TEST_F(VirtualTunerTest, LockComesAfterTheTimeToLock) {
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbt\nfrequency.0 = 474000000\nlock_ms.0 = 500\n"
                    "system.1 = dvbt\nfrequency.1 = 490000000\n"
                    "system.2 = dvbt\nfrequency.2 = 506000000\nlock_ms.2 = 0\n");
  TestTuner tuner("cxd2828_and_cxd2831");
  dvb_tune_params p = request(DVB_SYS_DVBT, 474000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  EXPECT_FALSE(tuner.locked());
  // Reading the virtual clock also moves it on by a microsecond, so the checks stop a whole
  // millisecond short of the limit. That leaves room for the readings made by tune and locked.
  clk::advance_us(499 * kMs);
  EXPECT_FALSE(tuner.locked());
  clk::advance_us(1 * kMs);
  EXPECT_TRUE(tuner.locked());
  // One hour later the lock still holds, because no lock_lost_after_ms is set for this
  // transponder.
  clk::advance_us(3600 * 1000 * kMs);
  EXPECT_TRUE(tuner.locked());

  // The default time to lock is 200 ms; a new tune starts the wait again.
  p = request(DVB_SYS_DVBT, 490000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  EXPECT_FALSE(tuner.locked());
  clk::advance_us(199 * kMs);
  EXPECT_FALSE(tuner.locked());
  clk::advance_us(1 * kMs);
  EXPECT_TRUE(tuner.locked());

  p = request(DVB_SYS_DVBT, 506000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  // With lock_ms 0 the first poll after the tune already finds the lock, without any step of the
  // clock.
  EXPECT_TRUE(tuner.locked());

  // A tune that finds nothing leaves the front end unlocked.
  p = request(DVB_SYS_DVBT, 600000000);
  EXPECT_EQ(tuner.tune(&p), 0);
  // The previous tune was locked, so this also shows that a failed tune drops the old lock instead
  // of keeping it.
  EXPECT_FALSE(tuner.locked());
}

TEST_F(VirtualTunerTest, NeverLockingAndLockLosingTransponders) {
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbc\nfrequency.0 = 306000000\nnever_locks.0 = 1\n"
                    "system.1 = dvbc\nfrequency.1 = 314000000\nlock_ms.1 = 100\nlock_lost_after_ms.1 = 1000\n");
  TestTuner tuner("mxl241sf");
  dvb_tune_params p = request(DVB_SYS_DVBC_ANNEX_A, 306000000);
  ASSERT_EQ(tuner.tune(&p), 1);  // the carrier answers
  clk::advance_us(3600 * 1000 * kMs);
  EXPECT_FALSE(tuner.locked());

  p = request(DVB_SYS_DVBC_ANNEX_A, 314000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  clk::advance_us(100 * kMs);
  // Starting the capture after the tune leaves out the "answers" line. The clock has already
  // passed the lock time here, so the lock message comes from the poll that follows. Each change
  // is logged once, although the state is polled four times.
  CaptureStderr();
  EXPECT_TRUE(tuner.locked());
  // The loss time counts from the lock and not from the tune. This check falls 100 + 999 = 1099 ms
  // after the tune and must still be locked; a limit counted from the tune would have ended at
  // 1000 ms.
  clk::advance_us(999 * kMs);
  EXPECT_TRUE(tuner.locked());
  clk::advance_us(1 * kMs);
  EXPECT_FALSE(tuner.locked());
  clk::advance_us(3600 * 1000 * kMs);
  EXPECT_FALSE(tuner.locked());
  EXPECT_THAT(log_messages(GetCapturedStderr()), ElementsAre("[virtual_tuner] mxl241sf: locked on transponder 1",
                                                             "[virtual_tuner] mxl241sf: lock lost on transponder 1"));
  // Tuning again locks again, and loses lock again.
  ASSERT_EQ(tuner.tune(&p), 1);
  clk::advance_us(100 * kMs);
  EXPECT_TRUE(tuner.locked());
  clk::advance_us(1000 * kMs);
  EXPECT_FALSE(tuner.locked());
}

TEST_F(VirtualTunerTest, SignalFiguresWhileLocked) {
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbt\nfrequency.0 = 474000000\nsnr.0 = 21\nstrength.0 = -40\nber.0 = 1234\n"
                    "system.1 = dvbt\nfrequency.1 = 490000000\n");
  TestTuner tuner("cxd2834_and_cxd2831");
  dvb_signal_info info;
  auto figures = [&] {
    // Fills the struct with a non-zero pattern first, so a field the driver leaves unset shows up
    // as garbage and cannot pass for a reported 0.
    memset(&info, 0x55, sizeof info);
    tuner->get_signal_info(tuner.get(), &info);
    return std::vector<int>{info.snr, info.strength, info.ber};
  };
  EXPECT_EQ(figures(), (std::vector<int>{0, 0, 0}));
  dvb_tune_params p = request(DVB_SYS_DVBT, 474000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  EXPECT_EQ(figures(), (std::vector<int>{0, 0, 0}));
  // There is no locked() call between this step and the figures, so get_signal_info has to work
  // out the lock from the clock by itself.
  clk::advance_us(200 * kMs);
  EXPECT_EQ(figures(), (std::vector<int>{21, -40, 1234}));
  p = request(DVB_SYS_DVBT, 490000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  clk::advance_us(200 * kMs);
  // The figures of a transponder that sets none: snr 30, strength 80 and ber 0.
  EXPECT_EQ(figures(), (std::vector<int>{30, 80, 0}));
}

TEST_F(VirtualTunerTest, TerrestrialTunesLogTheAntennaPower) {
  write_rooted_file("/config/virtual_rf.txt", kEnvironment);
  // The switch is a global of the program, so it is put back at the end. The checks between are
  // EXPECTs, which do not leave the function early and skip the restore.
  const int saved = dvbt_enable_antenna_power;
  auto antenna_lines = [](const TestTuner &tuner, dvb_tune_params p) {
    CaptureStderr();
    tuner.tune(&p);
    Lines out;
    for (const std::string &m : log_messages(GetCapturedStderr())) {
      if (m.find("dvbt_enable_antenna_power") != std::string::npos) out.push_back(m);
    }
    return out;
  };
  TestTuner terrestrial("cxd2834_and_cxd2831");
  dvbt_enable_antenna_power = 0;
  // Nothing answers at 600 MHz, yet the line appears: the antenna power is logged for the request,
  // whether or not a transponder is found.
  EXPECT_THAT(antenna_lines(terrestrial, request(DVB_SYS_DVBT, 600000000)),
              ElementsAre("[virtual_tuner] cxd2834_and_cxd2831: dvbt_enable_antenna_power=0"));
  dvbt_enable_antenna_power = 1;
  EXPECT_THAT(antenna_lines(terrestrial, request(DVB_SYS_DVBT2, 474000000)),
              ElementsAre("[virtual_tuner] cxd2834_and_cxd2831: dvbt_enable_antenna_power=1"));
  // The same front end logs nothing for a cable request, so the delivery system decides as well as
  // the chip pair. The cable-only mxl241sf below is silent even for a DVB-T request.
  EXPECT_THAT(antenna_lines(terrestrial, request(DVB_SYS_DVBC_ANNEX_A, 306000000)), ElementsAre());
  TestTuner atsc("mn88436_and_mxl603");
  EXPECT_THAT(antenna_lines(atsc, request(DVB_SYS_DVBT, 479000000, DVB_BW_6)),
              ElementsAre("[virtual_tuner] mn88436_and_mxl603: dvbt_enable_antenna_power=1"));
  TestTuner cable("mxl241sf");
  EXPECT_THAT(antenna_lines(cable, request(DVB_SYS_DVBT, 474000000)), ElementsAre());
  dvbt_enable_antenna_power = saved;
}

// What the range callback saw: percent and the found frequency and delivery system (0 for a
// progress report).
struct Report {
  int percent;
  uint32_t frequency;
  int system;
  int modulation;
  // ElementsAre needs equality, and the defaulted form covers all four fields. A progress report
  // is equal to another when the percentages agree, as its other fields are 0.
  bool operator==(const Report &) const = default;
};
// gtest uses this to print reports in failure messages; without it they would be shown as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Report &r) {
  return out << "{" << r.percent << "% " << r.frequency << " sys " << r.system << " q " << r.modulation << "}";
}

// Collects what one range walk reports, and is passed to the C callback as its data pointer.
// locked_in_callback gets an entry for found transponders only, so it can be shorter than reports.
struct Walk {
  std::vector<Report> reports;
  Tuner *tuner = nullptr;
  std::vector<bool> locked_in_callback;
};

void on_report(void *data, int percent, const dvb_tune_params *found) {
  auto *walk = static_cast<Walk *>(data);
  walk->reports.push_back(found != nullptr ? Report{percent, found->frequency, found->delivery_system, found->modulation}
                                           : Report{percent, 0, 0, 0});
  // The lock is sampled inside the callback because the walk retunes for the next step as soon as
  // this returns; asking afterwards would tell about another frequency.
  if (found != nullptr) walk->locked_in_callback.push_back(walk->tuner->is_locked(walk->tuner) != 0);
}

// Runs one walk from params.frequency up to end. w must outlive the call and needs its tuner set
// before scan_range starts, since on_report uses it during the walk. The result is 1 for a
// completed walk, found or not, and 0 for a refused request.
int walk(const TestTuner &tuner, dvb_tune_params params, uint32_t end, Walk *w) {
  dvb_scan_range range{};
  range.params = params;
  range.end_frequency = end;
  range.callback_data = w;
  range.callback = on_report;
  w->tuner = tuner.get();
  return tuner->scan_range(tuner.get(), &range, 0);
}

TEST_F(VirtualTunerTest, TheRangeWalkReportsLockedTranspondersOnly) {
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbt\nfrequency.0 = 474000000\nmodulation.0 = QAM_64\n"
                    "system.1 = dvbt\nfrequency.1 = 482000000\nnever_locks.1 = 1\n"
                    "system.2 = dvbt\nfrequency.2 = 490000000\nlock_ms.2 = 3001\n"
                    "system.3 = dvbt2\nfrequency.3 = 498166000\nlock_ms.3 = 2900\n"
                    "system.4 = dvbt\nfrequency.4 = 510000000\n"
                    "system.5 = dvbc\nfrequency.5 = 522000000\n");
  TestTuner tuner("cxd2834_and_cxd2831");
  Walk w;
  // Steps are one bandwidth wide, so 474 to 530 MHz takes eight of them, with one report each. The
  // percentage is the distance covered, rounded down: 8 of 56 MHz is 14, 24 of 56 is 42. A found
  // report carries the transponder's own frequency, 498166000 and not the 498000000 tuned, but the
  // requested delivery system.
  ASSERT_EQ(walk(tuner, request(DVB_SYS_DVBT, 474000000), 530000000, &w), 1);
  // 474 locks; 482 never does; 490 locks after the walk's 3 s wait; 498 finds the offset DVB-T2 transponder;
  // 506 and 514 both reach 510 (reported once); 522 is cable.
  EXPECT_THAT(w.reports, ElementsAre(Report{0, 474000000, DVB_SYS_DVBT, DVB_QAM_64}, Report{14, 0, 0, 0},
                                     Report{28, 0, 0, 0}, Report{42, 498166000, DVB_SYS_DVBT, DVB_QAM_AUTO},
                                     Report{57, 510000000, DVB_SYS_DVBT, DVB_QAM_AUTO}, Report{71, 0, 0, 0},
                                     Report{85, 0, 0, 0}, Report{100, 0, 0, 0}));
  EXPECT_THAT(w.locked_in_callback, ElementsAre(true, true, true));
}

TEST_F(VirtualTunerTest, TheTerrestrialPresetOnTheAtscFrontEndFindsAtscChannels) {
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = atsc\nfrequency.0 = 479000000\n"
                    "system.1 = atsc\nfrequency.1 = 845000000\n"
                    "system.2 = dvbt\nfrequency.2 = 491000000\n");
  TestTuner tuner("mn88436_and_mxl603");
  Walk w;
  dvb_tune_params preset = request(DVB_SYS_DVBT, 473000000, DVB_BW_6);
  ASSERT_EQ(walk(tuner, preset, 850000000, &w), 1);
  // Keeps the found reports only; progress reports have frequency 0.
  std::vector<Report> found;
  std::copy_if(w.reports.begin(), w.reports.end(), std::back_inserter(found), [](const Report &r) { return r.frequency != 0; });
  // The range is 377 MHz, so 6 MHz in is 1 percent and 372 MHz in is 98. The walk ends there
  // without a 100 report, because the next step, 851 MHz, is past the end. The DVB-T transponder
  // at 491 MHz lies exactly on a step and is still not reported.
  EXPECT_THAT(found, ElementsAre(Report{1, 479000000, DVB_SYS_DVBT, DVB_QAM_AUTO},
                                 Report{98, 845000000, DVB_SYS_DVBT, DVB_QAM_AUTO}));
  EXPECT_EQ(w.reports.size(), 63u);  // 473 to 845 MHz in 6 MHz steps
}

TEST_F(VirtualTunerTest, RangeWalkEdges) {
  write_rooted_file("/config/virtual_rf.txt", "system.0 = dvbc\nfrequency.0 = 474000000\nmodulation.0 = QAM_256\n");
  TestTuner tuner("cxd2817_and_cxd2831");
  Walk one;
  // With start equal to end the range has no width to divide by. The one step is still made and
  // counts as 0 percent.
  EXPECT_EQ(walk(tuner, request(DVB_SYS_DVBC_ANNEX_A, 474000000), 474000000, &one), 1);
  EXPECT_THAT(one.reports, ElementsAre(Report{0, 474000000, DVB_SYS_DVBC_ANNEX_A, DVB_QAM_256}));

  Walk backwards;
  // A start above the end is an empty walk and not an error: it returns 1 and calls nothing back.
  EXPECT_EQ(walk(tuner, request(DVB_SYS_DVBC_ANNEX_A, 482000000), 474000000, &backwards), 1);
  EXPECT_THAT(backwards.reports, ElementsAre());

  Walk near_top;  // the step past the end does not wrap round
  // 4290000000 + 8000000 is 4298000000, past the 32-bit limit. Wrapped it would be 3032704, below
  // the end, and the walk would go on from there; a single report shows that it stops.
  EXPECT_EQ(walk(tuner, request(DVB_SYS_DVBC_ANNEX_A, 4290000000u), 4294967295u, &near_top), 1);
  EXPECT_EQ(near_top.reports.size(), 1u);

  // Both requests are refused with 0 before any callback. The step is taken from the bandwidth, so
  // an automatic one gives the walk no step. The log shows the raw values of the constants.
  CaptureStderr();
  Walk satellite_walk, auto_bandwidth;
  EXPECT_EQ(walk(tuner, request(DVB_SYS_DVBS, 474000000), 490000000, &satellite_walk), 0);
  EXPECT_EQ(walk(tuner, request(DVB_SYS_DVBC_ANNEX_A, 474000000, DVB_BW_AUTO), 490000000, &auto_bandwidth), 0);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[virtual_tuner] cxd2817_and_cxd2831: scan_range: unsupported delivery system 5",
                          "[virtual_tuner] cxd2817_and_cxd2831: scan_range: unsupported bandwidth 3"));
  EXPECT_TRUE(satellite_walk.reports.empty());
  EXPECT_TRUE(auto_bandwidth.reports.empty());
}

TEST_F(VirtualTunerTest, ALockedFrontEndFeedsItsInputAtTheStreamsRate) {
  // 1504000 bit/s: one packet per millisecond.
  write_rooted_file("/config/streams/mux.ts", std::string(reinterpret_cast<const char *>(paced_stream(10, 1504000).data()),
                                                          10 * kPacket));
  // The relative file name is resolved against the directory of the environment file, here
  // /config.
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbt\nfrequency.0 = 474000000\nfile.0 = streams/mux.ts\nlock_lost_after_ms.0 = 1000\n"
                    "system.1 = dvbt\nfrequency.1 = 490000000\n");
  // Held by pointer so that the tuner can be destroyed in the middle of the test and its last feed
  // event checked. The second argument, 1, routes the stream to the parallel input; the default 0
  // used elsewhere gives the serial one.
  auto tuner = std::make_unique<TestTuner>("cxd2828_and_cxd2831", 1);
  dvb_tune_params p = request(DVB_SYS_DVBT, 474000000);
  ASSERT_EQ(tuner->tune(&p), 1);
  // A tune that answers feeds nothing yet; the feed starts with the lock.
  EXPECT_TRUE(feeds.empty());
  clk::advance_us(200 * kMs);
  ASSERT_TRUE(tuner->locked());
  ASSERT_EQ(feeds.size(), 1u);
  EXPECT_EQ(feeds[0].input, chansweep::tuners::kInputParallel);
  TsPlayout *playout = feeds[0].playout;
  ASSERT_NE(playout, nullptr);
  EXPECT_EQ(playout->bitrate(), 1504000);

  uint8_t buf[64 * kPacket];
  // The first packet is due at the lock; then one a millisecond, the file in a loop.
  EXPECT_EQ(packet_numbers(buf, playout->read(buf, sizeof buf)), (std::vector<int>{0}));
  EXPECT_EQ(playout->read(buf, sizeof buf), 0);
  // Twelve more packets fall due. Numbers 1 to 9 finish the ten-packet file, then 0, 1 and 2 come
  // from its second pass.
  clk::advance_us(12 * kMs);
  EXPECT_EQ(packet_numbers(buf, playout->read(buf, sizeof buf)),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
  clk::advance_us(3 * kMs);
  // The buffer has room for two packets and 100 bytes. read hands out whole packets only, and the
  // third one due is kept for the next call.
  EXPECT_EQ(packet_numbers(buf, playout->read(buf, 2 * kPacket + 100)), (std::vector<int>{3, 4}));
  EXPECT_EQ(packet_numbers(buf, playout->read(buf, sizeof buf)), (std::vector<int>{5}));

  // Lock loss ends the feed.
  clk::advance_us(1000 * kMs);
  // This poll comes more than 1000 ms after the lock, so it finds the loss, and the feed must have
  // been ended by the time it returns.
  EXPECT_FALSE(tuner->locked());
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[1].input, chansweep::tuners::kInputParallel);
  EXPECT_EQ(feeds[1].playout, nullptr);

  // A transponder without a stream locks without feeding; destroying a locked front end stops
  // its feed.
  p = request(DVB_SYS_DVBT, 490000000);
  ASSERT_EQ(tuner->tune(&p), 1);
  clk::advance_us(200 * kMs);
  EXPECT_TRUE(tuner->locked());
  // Still two events: a lock without a stream sends neither a start nor a stop.
  EXPECT_EQ(feeds.size(), 2u);
  p = request(DVB_SYS_DVBT, 474000000);
  ASSERT_EQ(tuner->tune(&p), 1);
  clk::advance_us(200 * kMs);
  EXPECT_TRUE(tuner->locked());
  ASSERT_EQ(feeds.size(), 3u);
  EXPECT_EQ(feeds[2].input, chansweep::tuners::kInputParallel);
  // Runs finalize and destroy while the front end is locked and feeding.
  tuner.reset();
  ASSERT_EQ(feeds.size(), 4u);
  EXPECT_EQ(feeds[3].playout, nullptr);
}

TEST_F(VirtualTunerTest, ANewTuneEndsTheFeedOfTheLastLock) {
  write_rooted_file("/config/a.ts", std::string(reinterpret_cast<const char *>(paced_stream(4, 1504000).data()), 4 * kPacket));
  write_rooted_file("/config/virtual_rf.txt",
                    "system.0 = dvbc\nfrequency.0 = 306000000\nfile.0 = " + rooted("/config/a.ts") + "\n");
  TestTuner tuner("mxl241sf");
  dvb_tune_params p = request(DVB_SYS_DVBC_ANNEX_A, 306000000);
  ASSERT_EQ(tuner.tune(&p), 1);
  clk::advance_us(200 * kMs);
  ASSERT_TRUE(tuner.locked());
  ASSERT_EQ(tuner.tune(&p), 1);
  // The clock has not moved since the second tune, so the stop comes from the tune itself and does
  // not wait for the next lock or poll.
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[0].input, chansweep::tuners::kInputSerial);
  EXPECT_NE(feeds[0].playout, nullptr);
  EXPECT_EQ(feeds[1].playout, nullptr);
}

TEST(TsPlayout, BitRateFromTheFirstPcrPid) {
  // The PCR step at this rate is 1504 * 27000000 / 3008000 = 13500 ticks, an exact number, so the
  // measured rate can be compared exactly.
  EXPECT_EQ(chansweep::tuners::bitrate_from_pcrs(paced_stream(50, 3008000).data(), 50 * kPacket), 3008000);
  TsBuilder ts;
  ts.payload_packet(0x200, {1}, 27000000);  // first PCR PID
  ts.null_packets(9);
  ts.payload_packet(0x300, {2}, 0);  // another PID's PCRs are not used
  ts.payload_packet(0x200, {3}, 27000000 + 27000000 / 100);  // 11 packets in 10 ms
  ts.null_packets(3);
  // The two PCRs of PID 0x200 are 11 packets and 270000 ticks apart, which gives 11 * 1504 bits in
  // a hundredth of a second, 1654400 bit/s. Packets on other PIDs count towards the distance, but
  // the three after the last PCR do not.
  EXPECT_EQ(chansweep::tuners::bitrate_from_pcrs(ts.bytes().data(), ts.bytes().size()), 11 * 1504 * 100);
  TsBuilder one;
  one.payload_packet(0x200, {1}, 1000);
  one.null_packets(5);
  // A single PCR spans no interval, so the result is 0, meaning that no rate is known.
  EXPECT_EQ(chansweep::tuners::bitrate_from_pcrs(one.bytes().data(), one.bytes().size()), 0);
}

TEST(TsPlayout, PacingEndAndWholePackets) {
  // These tests do not use the fixture, so they select the virtual clock themselves.
  clk::use_virtual();
  // A stream without PCRs plays at the bitrate key; a trailing partial packet is not played.
  TsBuilder ts;
  ts.null_packets(3);
  // The partial packet is filled with the sync byte value, so it looks like the start of a packet
  // and only its length rules it out.
  ts.raw(Bytes(100, 0x47));
  const std::string path = rooted("/tmp/plain.ts");
  ts.write_file(path);
  const int64_t start = clk::monotonic_us() + 10 * kMs;
  // The rate of 1504000 bit/s makes one packet due per millisecond. Playing starts 10 ms from now
  // and ends 5 ms after that, so packets fall due at 0, 1, 2, 3 and 4 ms after the start.
  auto playout = TsPlayout::open(path, 188 * 8 * 1000, start, start + 5 * kMs);
  ASSERT_NE(playout, nullptr);
  uint8_t buf[16 * kPacket];
  // Before the start read returns 0, meaning nothing is due yet. The value -1 is kept for a source
  // that has ended.
  EXPECT_EQ(playout->read(buf, sizeof buf), 0);
  EXPECT_EQ(playout->next_due_us(), start);
  clk::sleep_until_us(start + 2 * kMs + 500);
  EXPECT_EQ(playout->read(buf, sizeof buf), 3 * kPacket);
  EXPECT_EQ(playout->next_due_us(), start + 3 * kMs);
  // Far past the end, so the packet count is limited by the end time and not by the clock: those
  // at 3 and 4 ms are left, and one at exactly 5 ms is no longer played.
  clk::sleep_until_us(start + 60 * kMs);
  // Packets due before the end still arrive (the fourth is the first again), then the source ends.
  EXPECT_EQ(playout->read(buf, sizeof buf), 2 * kPacket);
  // Byte 3 is 0x10 in a payload-only packet with counter 0; from the partial packet it would be
  // 0x47.
  EXPECT_EQ(buf[3], 0x10);  // a null packet, not the partial one
  EXPECT_EQ(playout->read(buf, sizeof buf), -1);
  EXPECT_EQ(playout->packets_read(), 5u);

  // Without a bitrate key or PCRs the fallback rate applies.
  auto fallback = TsPlayout::open(path, 0, start, INT64_MAX);
  ASSERT_NE(fallback, nullptr);
  // A bitrate argument of 0 stands for the missing key, and INT64_MAX for a stream without an end.
  EXPECT_EQ(fallback->bitrate(), chansweep::tuners::kFallbackBitrate);
}

TEST(TsPlayout, ContinuityCountersCarryOnAcrossTheLoopPoint) {
  clk::use_virtual();
  // Three payload packets on one PID and a single one on another: looping the file must not
  // show a counter jump (partial section dropped) nor repeat a counter (taken as a duplicate).
  TsBuilder ts;
  for (int i = 0; i < 3; i++) ts.payload_packet(0x100, {uint8_t(i)});
  ts.payload_packet(0x000, {9});
  const std::string path = rooted("/tmp/loop.ts");
  ts.write_file(path);
  const int64_t start = clk::monotonic_us();
  auto playout = TsPlayout::open(path, 188 * 8 * 1000, start, INT64_MAX);
  ASSERT_NE(playout, nullptr);
  // Makes more than 12 packets due, so the size of the buffer limits the read to exactly three
  // passes of the four-packet file.
  clk::sleep_until_us(start + 20 * kMs);
  uint8_t buf[12 * kPacket];
  ASSERT_EQ(playout->read(buf, sizeof buf), 12 * kPacket);
  std::vector<int> video, pat;
  for (int i = 0; i < 12; i++) {
    const uint8_t *p = buf + i * kPacket;
    // The PID is 13 bits: the low five of byte 1 and all of byte 2.
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    (pid == 0 ? pat : video).push_back(p[3] & 0x0F);
  }
  // Copied unchanged, the counters would run 0, 1, 2, 0, 1, 2 here and 0, 0, 0 on PID 0. They are
  // therefore rewritten on each pass and tracked per PID.
  EXPECT_EQ(video, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(pat, (std::vector<int>{0, 1, 2}));

  // A PID that opens the file with an adaptation-only packet (a PCR carrier): that packet repeats
  // the counter of the payload packet before it (13818-1 2.4.3.3) and does not advance it, so the
  // payload counters still run on by one across the loop point.
  Bytes adaptation_only(kPacket, 0xFF);
  adaptation_only[0] = 0x47;
  adaptation_only[1] = 0x01;
  adaptation_only[2] = 0x00;
  adaptation_only[3] = 0x20 | 0x0F;  // no payload, counter of the payload packet before
  // The length byte and the 183 bytes it announces fill the 184 bytes after the header. No flag is
  // set in the next byte, and the rest is 0xFF stuffing.
  adaptation_only[4] = 183;
  adaptation_only[5] = 0x00;
  TsBuilder carrier;
  carrier.raw(adaptation_only);
  for (int i = 0; i < 2; i++) carrier.payload_packet(0x100, {uint8_t(i)});
  const std::string carrier_path = rooted("/tmp/carrier.ts");
  carrier.write_file(carrier_path);
  // The start is already 20 ms in the past, so all nine packets, three passes of this file, are
  // due without moving the clock.
  auto carried = TsPlayout::open(carrier_path, 188 * 8 * 1000, start, INT64_MAX);
  ASSERT_NE(carried, nullptr);
  uint8_t loops[9 * kPacket];
  ASSERT_EQ(carried->read(loops, sizeof loops), 9 * kPacket);
  std::vector<int> with_payload, without_payload;
  for (int i = 0; i < 9; i++) {
    const uint8_t *p = loops + i * kPacket;
    ((p[3] & 0x10) != 0 ? with_payload : without_payload).push_back(p[3] & 0x0F);
  }
  EXPECT_EQ(with_payload, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // 15 is the counter before the first payload packet's 0. In the second pass the packet follows
  // payload counter 1 and in the third it follows 3, so it takes those values and the payload goes
  // on with 2 and 4.
  EXPECT_EQ(without_payload, (std::vector<int>{15, 1, 3}));
}

TEST(TsPlayout, FilesWithoutAPacketAreNotPlayed) {
  // One byte short of a packet. 'G' is 0x47, the sync byte, so the length alone is what makes the
  // file unplayable.
  chansweep::test::write_file(rooted("/tmp/short.ts"), std::string(187, 'G'));
  CaptureStderr();
  EXPECT_EQ(TsPlayout::open(rooted("/tmp/short.ts"), 1000000, 0, INT64_MAX), nullptr);
  EXPECT_EQ(TsPlayout::open(rooted("/tmp/missing.ts"), 1000000, 0, INT64_MAX), nullptr);
  EXPECT_EQ(TsPlayout::open(rooted("/tmp"), 1000000, 0, INT64_MAX), nullptr);
  EXPECT_THAT(log_messages(GetCapturedStderr()),
              ElementsAre("[ts_playout] " + rooted("/tmp/short.ts") + " holds no whole transport packet",
                          "[ts_playout] cannot open " + rooted("/tmp/missing.ts") + ": No such file or directory",
                          "[ts_playout] cannot open " + rooted("/tmp") + ": not a regular file"));
}

TEST_F(VirtualTunerTest, StreamsTunedFromTheStartServeTheInputsWithoutATuner) {
  write_rooted_file("/config/s.ts", std::string(reinterpret_cast<const char *>(paced_stream(4, 1504000).data()), 4 * kPacket));
  write_rooted_file("/config/virtual_rf.txt",
                    "system.3 = dvbt\n"
                    "system.0 = dvbt\nfrequency.0 = 474000000\nfile.0 = s.ts\nlock_lost_after_ms.0 = 10\n"
                    "system.1 = dvbt\nfrequency.1 = 490000000\nfile.1 = s.ts\nnever_locks.1 = 1\n"
                    "tuned.serial = 0\ntuned.parallel = 1\n");
  // No tuner is created in this test: the first request for an input opens the stream that
  // tuned.serial names. Asking again returns the same playout, so its position is kept.
  TsPlayout *serial = chansweep::tuners::default_feed(chansweep::tuners::kInputSerial);
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(chansweep::tuners::default_feed(chansweep::tuners::kInputSerial), serial);
  // tuned.parallel names transponder 1, which has a file but never locks, so the input gets no
  // feed. Input 0 on the next line is not one of the two inputs.
  EXPECT_EQ(chansweep::tuners::default_feed(chansweep::tuners::kInputParallel), nullptr);
  EXPECT_EQ(chansweep::tuners::default_feed(0), nullptr);
  uint8_t buf[32 * kPacket];
  EXPECT_EQ(packet_numbers(buf, serial->read(buf, sizeof buf)), (std::vector<int>{0}));
  clk::advance_us(20 * kMs);
  // Ten packets fall due before the loss, at 0 to 9 ms. The first was read above, which leaves
  // nine.
  EXPECT_EQ(serial->read(buf, sizeof buf), 9 * kPacket);  // due within the 10 ms before the loss
  EXPECT_EQ(serial->read(buf, sizeof buf), -1);
  // A feed that has ended is still returned and is not reopened; readers learn of the end from the
  // -1.
  EXPECT_EQ(chansweep::tuners::default_feed(chansweep::tuners::kInputSerial), serial);

  // Drops the feeds kept so far, so that the next request looks at the rewritten environment,
  // which has no tuned keys.
  chansweep::tuners::reset_default_feeds();
  write_rooted_file("/config/virtual_rf.txt", "system.0 = dvbt\nfrequency.0 = 474000000\n");
  EXPECT_EQ(chansweep::tuners::default_feed(chansweep::tuners::kInputSerial), nullptr);
  EXPECT_EQ(chansweep::tuners::default_source(chansweep::tuners::kInputSerial), nullptr);
}

TEST_F(VirtualTunerTest, TheMediaSdkReadsTheProvidedStreamThroughItsLiveSourceView) {
  write_rooted_file("/config/s.ts", std::string(reinterpret_cast<const char *>(paced_stream(4, 1504000).data()), 4 * kPacket));
  write_rooted_file("/config/virtual_rf.txt", "system.0 = dvbt\nfrequency.0 = 474000000\nfile.0 = s.ts\ntuned.parallel = 0\n");
  ts_live_source *source = chansweep::tuners::default_source(chansweep::tuners::kInputParallel);
  ASSERT_NE(source, nullptr);
  // The source is a view of the same playout, so reading through either one uses up the same
  // packets.
  EXPECT_EQ(source, chansweep::tuners::default_feed(chansweep::tuners::kInputParallel)->source());
  EXPECT_EQ(chansweep::tuners::default_source(chansweep::tuners::kInputSerial), nullptr);
  uint8_t buf[8 * kPacket];
  // Like the tuner, the source is a struct of C function pointers and has to be passed to its own
  // calls.
  EXPECT_EQ(packet_numbers(buf, source->read(source, buf, sizeof buf)), (std::vector<int>{0}));
  const int64_t next = source->next_due_us(source);
  EXPECT_GT(next, clk::monotonic_us());
  // Sleeping until exactly the due time must release that packet and no more; the one after it is
  // due a millisecond later.
  clk::sleep_until_us(next);
  EXPECT_EQ(packet_numbers(buf, source->read(source, buf, sizeof buf)), (std::vector<int>{1}));
}

}  // namespace
