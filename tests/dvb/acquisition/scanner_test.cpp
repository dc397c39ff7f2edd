// Transponder scanner against a scripted Tuner: lock waits, lock loss, the range callback, the
// generic range walk, and scan_transponder's results and URLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dvb/acquisition/scanner.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/si/si_parser.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/tuner_driver.h"
#include "dvb/tuning/url.h"
#include "platform/ts_live_source.h"
#include "tests/support/test_env.hpp"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/looping_live_source.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "tests/support/url_losses.hpp"
#include "util/basic_string_array.h"
#include "util/clock.hpp"

namespace {




using chansweep::test::has_line;
using chansweep::test::log_messages;

namespace clk = chansweep::clock;
using namespace chansweep::test;
using Lines = std::vector<std::string>;

// One packet per millisecond makes 1,504,000 bit/s, so a table sent once in the 100 packets of
// multiplex() comes round again after 100 ms of stream time.
constexpr int64_t kPacketsPerSecond = 1000;
constexpr int64_t kBitRate = 188 * 8 * kPacketsPerSecond;

struct Service {
  unsigned id;
  std::string name;
};

// A DVB multiplex of 100 packets (a tenth of a second at kBitRate): PAT, one PMT per service
// (video and audio), SDT and, with eit, the present event of every service, so that the SI
// parser finds all its tables; without eit it ends only by its time-out.
Bytes multiplex(unsigned tsid, unsigned onid, const std::vector<Service> &services, bool eit = true) {
  TsBuilder b;
  std::vector<PatEntry> programs;
  std::vector<SdtService> sdt_services;
  // PMT PIDs lie 0x10 apart, which leaves room for a service's elementary streams directly behind
  // its PMT: the first service has its PMT on 0x100, video on 0x101 and audio on 0x102, and the
  // second starts at 0x110. The loop below must compute the same PIDs, or the PAT would point at
  // PIDs without a PMT.
  for (size_t i = 0; i < services.size(); i++) programs.push_back({services[i].id, 0x100 + 0x10 * unsigned(i)});
  b.section(0x0000, pat(tsid, programs));
  for (size_t i = 0; i < services.size(); i++) {
    const unsigned pmt_pid = 0x100 + 0x10 * unsigned(i);
    b.section(pmt_pid, pmt(services[i].id, pmt_pid + 1, {}, {{0x02, pmt_pid + 1}, {0x04, pmt_pid + 2}}));
    SdtService s;
    s.service_id = services[i].id;
    // The provider "Prov" and the service name given here come back in the URL text that the
    // scan_transponder test expects, "One (Prov)".
    s.descriptors = service_descriptor(1, dvb_text("Prov"), dvb_text(services[i].name));
    sdt_services.push_back(s);
  }
  b.section(0x0011, sdt(tsid, onid, sdt_services));
  if (eit) {
    for (const Service &s : services) {
      EitHeader header;
      header.service_id = s.id;
      header.transport_stream_id = tsid;
      header.original_network_id = onid;
      // The qualified name is needed because the bool parameter eit hides the function of the same
      // name.
      b.section(0x0012, chansweep::test::eit(header, {{1, clk::kVirtualWallStart, 3600, {}, 4}}));
    }
  }
  // Null packets fill the stream up to 100 packets, so its repeat period does not depend on the
  // number of services. The sections before it must therefore take fewer than 100 packets.
  b.null_packets(100 - static_cast<int>(b.bytes().size() / TS_PACKET_SIZE));
  return b.bytes();
}

// A front end whose answers a test scripts: which frequencies carry which stream, when the lock
// comes and goes. Tuning plays that stream on the serial input from the moment of tuning.
class ScriptedTuner {
 public:
  // The operations are listed in the order in which Tuner declares its members. The `this` stored
  // behind them lets the static functions find their object again.
  ScriptedTuner()
      : view_{{op_init, op_tune, op_scan_range, op_get_signal_info, op_is_locked, op_finalize, op_destroy}, this} {}
  // Takes the source out of the SDK before source_ is destroyed, since members are destroyed only
  // after the destructor's body has run.
  ~ScriptedTuner() { media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, nullptr); }

  Tuner *tuner() { return &view_.ops; }

  std::map<uint32_t, Bytes> streams;  // frequency -> what plays there (empty: nothing)
  bool tune_refused = false;
  int lock_on_poll = 1;     // is_locked answers 1 from this poll after a tune on; 0 never
  int lost_after = 0;       // ... and 0 again after this many locked polls; 0 never
  int set_modulation = -1;  // the modulation tune writes into the request, when not negative
  // Must be set before a range scan, because op_scan_range calls it without a test; RangeTest sets
  // it to scripted_walk.
  int (*scan_range)(ScriptedTuner &self, dvb_scan_range *range) = nullptr;

  // The frequency of each tune request in call order, refused and unanswered ones included,
  // because op_tune records it before it decides anything.
  std::vector<uint32_t> tuned;
  // Lock polls since the last tune; op_tune sets it back to 0, so lock_on_poll and lost_after
  // count anew for each transponder.
  int polls = 0;

 private:
  // ops has to stay the first member: the scanner holds only a Tuner pointer, and of() turns that
  // address back into the View around it.
  struct View {
    Tuner ops;
    ScriptedTuner *self;
  };
  static ScriptedTuner &of(Tuner *t) { return *reinterpret_cast<View *>(t)->self; }

  static int op_init(Tuner *) { return 1; }
  // Returns 0 for a refused tune and for a frequency missing from streams, otherwise 1. In either
  // case the stream of the previous frequency has stopped by then.
  static int op_tune(Tuner *t, dvb_tune_params *params, uint8_t) {
    ScriptedTuner &s = of(t);
    s.tuned.push_back(params->frequency);
    s.polls = 0;
    // The source is detached first and destroyed after that, so that the SDK does not hold a
    // pointer to a destroyed source in between.
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, nullptr);
    s.source_.reset();
    if (s.tune_refused) return 0;
    auto stream = s.streams.find(params->frequency);
    if (stream == s.streams.end()) return 0;
    // Writes into the caller's record, as a front end does that reports what it detected; the walk
    // tests check that this value reaches the callback.
    if (s.set_modulation >= 0) params->modulation = s.set_modulation;
    if (stream->second.empty()) return 1;  // answers, but plays nothing
    // The stream begins at the present time of the test clock, so it plays from its first packet
    // after each tune.
    s.source_ = std::make_unique<LoopingLiveSource>(stream->second, kBitRate, clk::monotonic_us());
    media_sdk_set_live_source(TS_LIVE_INPUT_SERIAL, s.source_->source());
    return 1;
  }
  static int op_scan_range(Tuner *t, dvb_scan_range *range, int) { return of(t).scan_range(of(t), range); }
  static int op_get_signal_info(Tuner *, dvb_signal_info *) { return 1; }
  static int op_is_locked(Tuner *t) {
    ScriptedTuner &s = of(t);
    s.polls++;
    if (s.lock_on_poll == 0 || s.polls < s.lock_on_poll) return 0;
    // With lock_on_poll 1 and lost_after 5, polls 1 to 5 report a lock and poll 6 reports its
    // loss. With lost_after 0 the lock stays.
    return s.lost_after == 0 || s.polls < s.lock_on_poll + s.lost_after ? 1 : 0;
  }
  static int op_finalize(Tuner *) { return 1; }
  static int op_destroy(Tuner *) { return 1; }

  View view_;
  std::unique_ptr<LoopingLiveSource> source_;
};

// Runs f and returns what it logged to stderr as separate messages. GoogleTest allows one stderr
// capture at a time, so f must not start another, and calls of this function must not be nested.
Lines messages_of(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return log_messages(testing::internal::GetCapturedStderr());
}

void free_channels(dvb_channel *c) {
  while (c != nullptr) {
    // The link is read before the free, since the node that holds it is gone afterwards.
    dvb_channel *next = c->next;
    dvb_channel_free(c);
    c = next;
  }
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual clock comes first because op_tune stamps its stream with this clock. It also
    // lets the time-out tests pass through ten seconds without waiting for them.
    clk::use_virtual();
    // The default transponder of the scanner tests. In decimal its ids are 1025 (transport
    // stream), 8192 (original network) and 257 and 258 (services), which is how the URLs and log
    // lines show them.
    fe_.streams[474000000] = multiplex(0x0401, 0x2000, {{0x0101, "One"}, {0x0102, "Two"}});
    scanner_ = dvb_ts_scanner_create(fe_.tuner(), 0);
  }
  // TearDown runs before the fixture's members are destroyed, so the scanner is freed while the
  // tuner it was created with still exists.
  void TearDown() override { dvb_ts_scanner_free(scanner_); }

  // Steps until the scan ends; returns the last result of next().
  int run_to_end() {
    int result = 0;
    // A result of 0 asks for another step. The limit of 10000 steps turns a scan that does not end
    // into a returned 0, which fails the test's check instead of hanging it.
    for (int steps = 0; steps < 10000 && result == 0; steps++) result = dvb_ts_scanner_next(scanner_);
    return result;
  }

  ScriptedTuner fe_;
  DvbTsScanner *scanner_ = nullptr;
  dvb_tune_params params_{};
};

// Follows one scan through start, next and finish. The scanner keeps a pointer to params_ instead
// of a copy, so finish() can write the ids it found into the caller's record, and the channels
// point to that same record. It must therefore outlive both the scan and the channel list.
TEST_F(ScannerTest, ALockOnTheFirstPollStartsTheAcquisitionWithoutSleeping) {
  params_.frequency = 474000000;
  params_.delivery_system = DVB_SYS_DVBT;
  params_.service_id = 0x0102;
  const int64_t before = clk::monotonic_us();
  ASSERT_EQ(dvb_ts_scanner_start(scanner_, 0, 0, &params_), 0);
  EXPECT_EQ(fe_.polls, 1);
  EXPECT_LT(clk::monotonic_us() - before, 50000) << "no 50 ms pause before a lock found at once";
  EXPECT_EQ(scanner_->params, &params_);
  EXPECT_TRUE(scanner_->started && scanner_->si_started);
  EXPECT_EQ(scanner_->si_acquisition->si_parser->service_id, 0x0102);

  EXPECT_EQ(run_to_end(), 1);
  dvb_channel *channels = nullptr;
  dvb_ts_scanner_finish(scanner_, &channels);
  EXPECT_FALSE(scanner_->started || scanner_->si_started);
  EXPECT_EQ(params_.transport_stream_id, 0x0401);
  EXPECT_EQ(params_.original_network_id, 0x2000);
  std::vector<std::string> names;
  for (dvb_channel *c = channels; c != nullptr; c = c->next) {
    names.push_back(c->service_name);
    EXPECT_EQ(c->transponder, &params_);
  }
  // The order of channels within one transponder is left open here, so the names are sorted before
  // they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
  free_channels(channels);
}

// The first poll comes without a pause and the others 50 ms apart, so ten seconds hold 200 polls,
// or 201 if one falls exactly on the limit. A missing lock is result 2, and the SI parser has not
// been started by then.
TEST_F(ScannerTest, ATunerThatNeverLocksGivesUpAfterTenSecondsOfPolling) {
  params_.frequency = 474000000;
  fe_.lock_on_poll = 0;
  int result = -1;
  const Lines log = messages_of([&] { result = dvb_ts_scanner_start(scanner_, 0, 0, &params_); });
  EXPECT_EQ(result, 2);
  EXPECT_GE(fe_.polls, 200);
  EXPECT_LE(fe_.polls, 201);
  EXPECT_TRUE(has_line(log, "dvb_ts_scanner_start(): Not locked after 10 s"));
  EXPECT_FALSE(scanner_->si_started);
  // The caller still finishes; the scanner is then ready for the next transponder.
  dvb_ts_scanner_finish(scanner_, nullptr);
  fe_.lock_on_poll = 1;
  EXPECT_EQ(dvb_ts_scanner_start(scanner_, 0, 0, &params_), 0);
  dvb_ts_scanner_finish(scanner_, nullptr);
}

// The 200th poll comes after 199 pauses of 50 ms, at 9.95 s, which is just inside the limit of ten
// seconds.
TEST_F(ScannerTest, ALockInTheLastPollBeforeTheTimeLimitCounts) {
  params_.frequency = 474000000;
  fe_.lock_on_poll = 200;
  EXPECT_EQ(dvb_ts_scanner_start(scanner_, 0, 0, &params_), 0);
  dvb_ts_scanner_finish(scanner_, nullptr);
}

// A refused tune gives the same result 2 as a missing lock, but at once: the poll count stays at
// 0.
TEST_F(ScannerTest, ARefusedTuneIsNoLockAndNeverPolls) {
  params_.frequency = 474000000;
  fe_.tune_refused = true;
  int result = -1;
  const Lines log = messages_of([&] { result = dvb_ts_scanner_start(scanner_, 0, 7, &params_); });
  EXPECT_EQ(result, 2);
  EXPECT_EQ(fe_.polls, 0);
  // The third argument of start() is kept at index 1 even though the tune failed.
  EXPECT_EQ(scanner_->start_flags[1], 7);
  EXPECT_TRUE(has_line(log, "dvb_ts_scanner_start(): tuner->tune() failed"));
  dvb_ts_scanner_finish(scanner_, nullptr);
}

// start() uses up poll 1, and each step polls once before it does its work. With lost_after 5,
// steps 1 to 4 see polls 2 to 5 locked, and step 5 sees poll 6 without a lock.
TEST_F(ScannerTest, ALockLostMidScanEndsTheStepsWithTwo) {
  params_.frequency = 474000000;
  fe_.lost_after = 5;
  ASSERT_EQ(dvb_ts_scanner_start(scanner_, 0, 0, &params_), 0);
  int steps = 0;
  int result = 0;
  while (result == 0 && steps < 100) {
    result = dvb_ts_scanner_next(scanner_);
    steps++;
  }
  EXPECT_EQ(result, 2);
  EXPECT_EQ(steps, 5) << "four steps in lock; the fifth tests the lock first and finds it lost";
  dvb_ts_scanner_finish(scanner_, nullptr);
  EXPECT_FALSE(scanner_->started || scanner_->si_started);
}

// start() and finish() must come in pairs with the steps in between. Result 3 marks a call out of
// this order, which sets it apart from 2 for a missing lock.
TEST_F(ScannerTest, CallsOutOfOrderAreReportedAsInternalErrors) {
  Lines log = messages_of([&] { dvb_ts_scanner_finish(scanner_, nullptr); });
  EXPECT_TRUE(has_line(log, "Internal error: DvbTsScanner::finish() called without a prior call to start()"));
  int result = -1;
  log = messages_of([&] { result = dvb_ts_scanner_next(scanner_); });
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(has_line(log, "Internal error: DvbTsScanner::next() called without a prior call to start()"));
  // The refused step returns before it reaches the tuner.
  EXPECT_EQ(fe_.polls, 0);

  params_.frequency = 474000000;
  ASSERT_EQ(dvb_ts_scanner_start(scanner_, 0, 0, &params_), 0);
  log = messages_of([&] { result = dvb_ts_scanner_start(scanner_, 0, 0, &params_); });
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(has_line(log, "Internal error: DvbTsScanner::start() called without a prior call to finish()"));
  // The second start() is refused before it tunes, so the running scan keeps its stream and one
  // finish() is enough to end it.
  EXPECT_EQ(fe_.tuned.size(), 1u);
  dvb_ts_scanner_finish(scanner_, nullptr);
}

// ---------------------------------------------------------------- range scans

// The driver's walk as a test scripts it: every frequency of the list tuned in turn, a callback
// with the found record where a stream answers and a progress report elsewhere.
std::vector<uint32_t> walk;
int scripted_walk(ScriptedTuner &fe, dvb_scan_range *range) {
  for (size_t i = 0; i < walk.size(); i++) {
    // A fresh copy for each frequency, so what one tune writes into the request reaches neither
    // range->params nor the next request.
    dvb_tune_params request = range->params;
    request.frequency = walk[i];
    // Progress runs from 0 to 100 over the list: four frequencies give 0, 33, 66 and 100. A list
    // of one reports 0, as the formula would divide by zero there.
    const int percent = walk.size() > 1 ? static_cast<int>(i * 100 / (walk.size() - 1)) : 0;
    const bool found = fe.tuner()->tune(fe.tuner(), &request, 0) != 0;
    // The callback runs while the found stream is still playing, so it can acquire the tables from
    // it. The request dies with this pass of the loop, so whatever the callback wants to keep it
    // has to copy.
    range->callback(range->callback_data, percent, found ? &request : nullptr);
  }
  return 1;
}

class RangeTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    fe_.streams[482000000] = multiplex(0x0402, 0x2000, {{0x0201, "Three"}});
    fe_.streams[498000000] = multiplex(0x0403, 0x2001, {{0x0301, "Four"}, {0x0302, "Five"}});
    fe_.scan_range = scripted_walk;
    // No stream is scripted for 490 MHz, so that entry yields a progress report and no
    // transponder.
    walk = {474000000, 482000000, 490000000, 498000000};
    range_.params.frequency = 474000000;
    range_.params.delivery_system = DVB_SYS_DVBT;
    range_.end_frequency = 498000000;
    range_.callback_data = data_;
  }
  void TearDown() override {
    // data_ goes first because a range scan leaves a pointer to the scanner in it; in this order
    // that pointer stays valid until data_ is gone.
    dvb_scan_callback_data_free(data_);
    ScannerTest::TearDown();
  }

  dvb_scan_range range_{};
  dvb_scan_callback_data *data_ = dvb_scan_callback_data_create();
};

TEST_F(RangeTest, ThreeFoundTranspondersLeaveThreeHoldersAndTheirChannelsInTheOrderFound) {
  int result = 0;
  const Lines log = messages_of([&] { result = dvb_ts_scanner_scan_range(scanner_, &range_, 0); });
  EXPECT_EQ(result, 1);
  // The fixture sets neither the callback nor data_->scanner: scan_range() fills in both before
  // the driver's walk begins.
  EXPECT_EQ(range_.callback, dvb_ts_scanner_callback);
  EXPECT_EQ(data_->scanner, scanner_);
  EXPECT_FALSE(scanner_->started || scanner_->si_started);
  for (const char *line : {"Scan: 0%.", "Scan: 33%.", "Scan: 66%.", "Scan: 100%."}) EXPECT_TRUE(has_line(log, line)) << line;

  std::vector<uint32_t> frequencies;
  std::vector<unsigned> tsids;
  for (dvb_transponder_holder *h = data_->transponders; h != nullptr; h = h->next) {
    frequencies.push_back(h->params.frequency);
    tsids.push_back(h->params.transport_stream_id);
    EXPECT_EQ(h->params.delivery_system, DVB_SYS_DVBT) << "the whole found record is copied";
    // Checks the back links as well, as the list of holders is linked both ways.
    if (h->next != nullptr) {
      EXPECT_EQ(h->next->prev, h);
    }
  }
  EXPECT_EQ(frequencies, (std::vector<uint32_t>{474000000, 482000000, 498000000}));
  EXPECT_EQ(tsids, (std::vector<unsigned>{0x0401, 0x0402, 0x0403}));

  // Transponder by transponder in the order found (within one, in the acquisition's order).
  std::vector<uint32_t> channel_frequencies;
  std::vector<std::string> channels;
  for (dvb_channel *c = data_->channels; c != nullptr; c = c->next) {
    channel_frequencies.push_back(c->transponder->frequency);
    channels.push_back(std::string(c->service_name) + "@" + std::to_string(c->transponder->frequency));
    // A channel has to point to the record inside a holder of data_, because the request that
    // scripted_walk passed to the callback no longer exists.
    bool points_into_a_holder = false;
    for (dvb_transponder_holder *h = data_->transponders; h != nullptr; h = h->next) {
      points_into_a_holder |= c->transponder == &h->params;
    }
    EXPECT_TRUE(points_into_a_holder) << c->service_name;
  }
  EXPECT_EQ(channel_frequencies, (std::vector<uint32_t>{474000000, 474000000, 482000000, 498000000, 498000000}));
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(channels, (std::vector<std::string>{"Five@498000000", "Four@498000000", "One@474000000", "Three@482000000",
                                                "Two@474000000"}));
}

TEST_F(RangeTest, ALockLostInsideTheCallbackKeepsWhatTheAcquisitionCollected) {
  // No EIT: the tables never count as complete, so only the lost lock ends the acquisition.
  fe_.streams[474000000] = multiplex(0x0401, 0x2000, {{0x0101, "One"}, {0x0102, "Two"}}, false);
  walk = {474000000};
  // Forty locked polls are enough for the PAT, PMTs and SDT to arrive, so both channels are known
  // when the lock goes. Unlike scan_transponder(), which drops its results in that case, the
  // callback keeps them.
  fe_.lost_after = 40;
  const Lines log = messages_of([&] { dvb_ts_scanner_scan_range(scanner_, &range_, 0); });
  EXPECT_TRUE(has_line(log, "Error: signal lost"));
  int count = 0;
  for (dvb_channel *c = data_->channels; c != nullptr; c = c->next) count++;
  EXPECT_EQ(count, 2);
  ASSERT_NE(data_->transponders, nullptr);
  EXPECT_EQ(data_->transponders->params.transport_stream_id, 0x0401);
}

TEST_F(RangeTest, AProgressReportAddsNothing) {
  // Called directly with a null record, which is how a driver reports progress where it found
  // nothing.
  Lines log = messages_of([&] { dvb_ts_scanner_callback(data_, 42, nullptr); });
  EXPECT_TRUE(has_line(log, "Scan: 42%."));
  EXPECT_EQ(data_->transponders, nullptr);
  EXPECT_EQ(data_->channels, nullptr);
}

// ---------------------------------------------------------------- the generic range walk

struct Visit {
  int percent;
  std::optional<uint32_t> found;
  bool operator==(const Visit &) const = default;
};
// Filled by record_visit, which ignores its data pointer and so needs namespace variables. SetUp
// clears the list, and a test that walks more than once clears it in between.
std::vector<Visit> visits;
// Written only when a transponder was found, so it says something only after such a visit.
int found_modulation;
// Copies the values out of the record instead of keeping the pointer, as the record is only known
// to be valid during the call.
void record_visit(void *, int percent, const dvb_tune_params *found) {
  visits.push_back({percent, found != nullptr ? std::optional<uint32_t>(found->frequency) : std::nullopt});
  if (found != nullptr) found_modulation = found->modulation;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    visits.clear();
    range_.params.delivery_system = DVB_SYS_DVBT;
    range_.params.bandwidth = DVB_BW_8;
    range_.callback = record_visit;
  }
  // Sets the range, runs the walk and hands out its log on request. Inside this class the name
  // hides the frequency list of the same name that scripted_walk uses.
  int walk(uint32_t start, uint32_t end, Lines *log = nullptr) {
    range_.params.frequency = start;
    range_.end_frequency = end;
    int result = -1;
    const Lines lines = messages_of([&] { result = scan_dvb_ts_tuner(fe_.tuner(), &range_); });
    if (log != nullptr) *log = lines;
    return result;
  }
  ScriptedTuner fe_;
  dvb_scan_range range_{};
};

// The end frequency belongs to the range: steps of 8 MHz give 474, 482 and 490 MHz at 0, 50 and
// 100 percent. The empty stream at 482 MHz makes the tune succeed without playing anything, which
// is all this walk needs.
TEST_F(WalkTest, StepsThroughTheRangeWithProgressAndCallsBackWhereATuneSucceeds) {
  fe_.streams[482000000] = {};
  fe_.set_modulation = DVB_QAM_64;
  Lines log;
  EXPECT_EQ(walk(474000000, 490000000, &log), 1);
  EXPECT_EQ(fe_.tuned, (std::vector<uint32_t>{474000000, 482000000, 490000000}));
  EXPECT_EQ(visits, (std::vector<Visit>{{0, {}}, {50, 482000000}, {100, {}}}));
  EXPECT_EQ(found_modulation, DVB_QAM_64) << "the record as the tune left it";
  EXPECT_TRUE(has_line(log, "scan_dvb_ts_tuner: start 474000..490000 step 8MHz"));
  // The number after Q= follows the modulation that the tune wrote into the record: 3 for
  // DVB_QAM_64 here, and 0 in the table test below, where the field stays zero.
  EXPECT_TRUE(has_line(log, "TS locked dvb-t channel at 482000kHz, bw=8MHz Q=3"));
  EXPECT_EQ(range_.params.frequency, 474000000u) << "the walk tunes a copy";
}

// A range of width zero must not lead to a division by zero in the percentage. A start above the
// end is no error: the walk returns 1 without tuning.
TEST_F(WalkTest, EqualStartAndEndTuneOnceAtZeroPercentAndAnEmptyRangeNotAtAll) {
  EXPECT_EQ(walk(474000000, 474000000), 1);
  EXPECT_EQ(visits, (std::vector<Visit>{{0, {}}}));
  visits.clear();
  fe_.tuned.clear();
  EXPECT_EQ(walk(474000000, 473999999), 1);
  EXPECT_TRUE(fe_.tuned.empty());
  EXPECT_TRUE(visits.empty());
}

TEST_F(WalkTest, ARangeEndingAtTheTopOfThirtyTwoBitsEnds) {
  range_.params.bandwidth = DVB_BW_10;
  EXPECT_EQ(walk(4270000000u, UINT32_MAX), 1);
  EXPECT_EQ(fe_.tuned, (std::vector<uint32_t>{4270000000u, 4280000000u, 4290000000u}));
  EXPECT_EQ(visits.back().percent, 80);
}

TEST_F(WalkTest, DeliverySystemsAndBandwidthsChooseNameAndStep) {
  struct Case {
    int system;
    int bandwidth;
    const char *line;  // the "TS locked" line for a transponder at 474 MHz, or the error
    uint32_t second;   // the second frequency tuned, 0 when nothing is tuned
  };
  // The bandwidth is a code and not a number of MHz: DVB_BW_6 gives a step of 6 MHz, while the
  // plain value 6 is refused. A refused system or bandwidth returns 0 before the first tune.
  const Case cases[] = {
      {DVB_SYS_DVBC_ANNEX_A, DVB_BW_8, "TS locked dvb-c channel at 474000kHz, bw=8MHz Q=0", 482000000},
      {DVB_SYS_DVBC_ANNEX_C, DVB_BW_7, "TS locked dvb-c channel at 474000kHz, bw=7MHz Q=0", 481000000},
      {DVB_SYS_DVBC_ANNEX_B, DVB_BW_6, "TS locked j.83b channel at 474000kHz, bw=6MHz Q=0", 480000000},
      {DVB_SYS_DVBT, DVB_BW_5, "TS locked dvb-t channel at 474000kHz, bw=5MHz Q=0", 479000000},
      {DVB_SYS_ATSC, DVB_BW_10, "TS locked atsc channel at 474000kHz, bw=10MHz Q=0", 484000000},
      {DVB_SYS_DVBT2, DVB_BW_8, "Error: unsupported delivery system", 0},
      {DVB_SYS_DVBS, DVB_BW_8, "Error: unsupported delivery system", 0},
      {DVB_SYS_DVBT, DVB_BW_AUTO, "Error: unsupported bandwidth", 0},
      {DVB_SYS_DVBT, 6, "Error: unsupported bandwidth", 0},
  };
  fe_.streams[474000000] = {};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    fe_.tuned.clear();
    visits.clear();
    range_.params.delivery_system = c.system;
    range_.params.bandwidth = c.bandwidth;
    Lines log;
    // The end at 485 MHz leaves room for a second frequency even with the widest step, 474 + 10 =
    // 484 MHz.
    const int result = walk(474000000, 485000000, &log);
    EXPECT_TRUE(has_line(log, c.line));
    if (c.second == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(fe_.tuned.empty());
    } else {
      EXPECT_EQ(result, 1);
      ASSERT_GE(fe_.tuned.size(), 2u);
      EXPECT_EQ(fe_.tuned[1], c.second);
    }
  }
}

// ---------------------------------------------------------------- scan_transponder

class ScanTransponderTest : public ScannerTest {
 protected:
  int scan(Lines *log) {
    int result = -1;
    *log = messages_of([&] { result = scan_transponder(scanner_, &params_, results_.get()); });
    return result;
  }
  // Copies the C strings, so the returned list stays valid whatever happens to results_ later.
  std::vector<std::string> results() const { return {results_->items, results_->items + results_->size}; }
  // One array serves all scans of a test, so URLs left by an earlier scan would show up in the
  // later checks.
  std::unique_ptr<string_array, decltype(&string_array_free)> results_{string_array_create_empty(), string_array_free};
};

TEST_F(ScanTransponderTest, ATransponderScannedToItsEndGivesUrlsThatParseBackIntoItsRecord) {
  params_.frequency = 474000000;
  params_.delivery_system = DVB_SYS_DVBT;
  params_.bandwidth = DVB_BW_8;
  params_.code_rate_hp = DVB_FEC_2_3;
  params_.code_rate_lp = DVB_FEC_AUTO;
  params_.modulation = DVB_QAM_64;
  params_.transmission_mode = DVB_TRANSMISSION_MODE_8K;
  params_.guard_interval = DVB_GUARD_INTERVAL_1_8;
  // Hierarchy and inversion have no field in the URL expected below, so a reader of the URL cannot
  // get them from it.
  params_.hierarchy_information = DVB_HIERARCHY_AUTO;
  params_.inversion = DVB_INVERSION_AUTO;
  Lines log;
  EXPECT_EQ(scan(&log), 1);
  EXPECT_TRUE(has_line(log, "scan_transponder(): Starting to scan frequency 474000000..."));
  EXPECT_TRUE(has_line(log, "dvb_ts_scanner_finish(): onid=8192, tsid=1025"));
  // The scan ended because its tables were complete, as the stream carries an EIT, and not because
  // its time ran out.
  EXPECT_FALSE(has_line(log, "scan_transponder(): Scanning terminated on timeout (24 s)"));
  const std::vector<std::string> urls = results();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0],
            "dvb:///One (Prov):474000000:T:BW_8:FEC_2_3:FEC_AUTO:QAM_64:TRANSMISSION_MODE_8K:"
            "GUARD_INTERVAL_1_8:8192:1025:257:.ts");
  const unsigned service_ids[] = {0x0101, 0x0102};
  for (size_t i = 0; i < urls.size(); i++) {
    // params_ already holds the network and transport stream ids that finish() wrote, so the
    // service id is all that has to be added for each URL.
    dvb_tune_params record = params_;
    record.service_id = service_ids[i];
    // The parsed URL is compared with what the round trip is expected to preserve, not with the
    // full record.
    const std::optional<dvb_tune_params> expected = expected_after_round_trip(record);
    ASSERT_TRUE(expected.has_value());
    dvb_tune_params parsed{};
    ASSERT_TRUE(dvb_parse_url(urls[i].c_str(), &parsed)) << urls[i];
    EXPECT_EQ(record_diff(*expected, parsed), "") << urls[i];
  }
}

TEST_F(ScanTransponderTest, NoLockAndLostLockGiveZeroAndNoUrls) {
  params_.frequency = 474000000;
  params_.delivery_system = DVB_SYS_DVBT;
  fe_.lock_on_poll = 0;
  Lines log;
  EXPECT_EQ(scan(&log), 0);
  EXPECT_TRUE(has_line(log, "scan_transponder(): Signal not locked on start()"));

  // Lost after the tables were in, but before the parser's minimum time: nothing is kept.
  fe_.lock_on_poll = 1;
  fe_.lost_after = 40;
  EXPECT_EQ(scan(&log), 0);
  EXPECT_TRUE(has_line(log, "scan_transponder(): Signal not locked on next()"));
  EXPECT_TRUE(results().empty());
  // Holds after the failed scans too, so scan_transponder() has called finish() on these paths and
  // the scanner accepts another start().
  EXPECT_FALSE(scanner_->started || scanner_->si_started);

  // The scanner serves the next transponder.
  fe_.lost_after = 0;
  EXPECT_EQ(scan(&log), 1);
  EXPECT_EQ(results().size(), 2u);
}

}  // namespace
