// End-to-end runs of chansweep's tuned forms under the virtual clock: the sample radio environment
// (samples/virtual_rf.txt, streams made by tsgen from samples/rf_*.tsd) in a fresh root, one run
// per form, checked by standard output, exit status, the log lines that matter and URL round trips.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dvb/tuning/transponder_holder.h"
#include "dvb/tuning/url.h"
#include "dvb/tuning/lnb.h"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/tune_records.hpp"
#include "tests/support/url_losses.hpp"

namespace {

using namespace chansweep::test;
using Lines = std::vector<std::string>;

// Hardware ids from the sample configuration that SetUp() installs. They are the first argument of
// the tuned forms and come back in the virtual tuner's log lines, so they must match that file.
const char kTerrestrial[] = "cxd2834_and_cxd2831";
const char kCable[] = "mxl241sf";
const char kSatellite[] = "ds3000_and_ts2022";
const char kAtsc[] = "mn88436_and_mxl603";

// Transponders of the sample environment and the identifiers of their streams.
struct Multiplex {
  // Also the base name of the .ts file that streams() makes, which is the name the radio
  // environment looks for.
  const char *stream;  // samples/<stream>.tsd
  // The ids the .tsd file gives its stream. They are repeated here by hand, so a change in a
  // sample has to be made here too. URLs print them in decimal: 0x2110 and 0x0411 become
  // 8464:1041.
  unsigned onid, tsid;
};
const Multiplex kDvbt474 = {"rf_dvbt_474", 0x2110, 0x0411};
const Multiplex kDvbt2490 = {"rf_dvbt2_490", 0x2110, 0x0412};
const Multiplex kDvbc346 = {"rf_dvbc_346", 0x2120, 0x0421};
const Multiplex kDvbc354 = {"rf_dvbc_354", 0x2120, 0x0422};
const Multiplex kDvbc362 = {"rf_dvbc_362", 0x2120, 0x0423};
// This stream and the two ATSC ones have no original network id, and their URLs carry 0 in its
// place, as in "0:1073:1" for 0x0431.
const Multiplex kJ83b609 = {"rf_j83b_609", 0, 0x0431};
const Multiplex kDvbs11727 = {"rf_dvbs_11727", 0x2130, 0x0441};
const Multiplex kDvbs211836 = {"rf_dvbs2_11836", 0x2130, 0x0442};
const Multiplex kAtsc479 = {"rf_atsc_479", 0, 0x0451};
const Multiplex kAtsc503 = {"rf_atsc_503", 0, 0x0452};

// Added to the sample environment: a transponder that loses its lock one second after gaining it.
const char kLosingLock[] =
    "system.11 = dvbt\nfrequency.11 = 530000000\nfile.11 = rf_dvbt_474.ts\nlock_lost_after_ms.11 = 1000\n";

// For lines whose number of occurrences matters; has_line() only tells whether a line is there.
int count(const Lines &lines, const std::string &line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

dvb_tune_params parsed(const std::string &url) {
  // Starts from zeros, so a member that the parser does not set has the same value in each record
  // and cannot cause a chance difference.
  dvb_tune_params params{};
  EXPECT_TRUE(dvb_parse_url(url.c_str(), &params)) << url;
  return params;
}

// The record a channel's URL is made from: its transponder's record with the stream's ids.
dvb_tune_params channel_record(dvb_tune_params transponder, const Multiplex &m, unsigned service_id) {
  // The URLs given to the program end in placeholder ids such as 1:2:3. These three assignments
  // replace them with the ids the scan is expected to read from the stream; the tuning members
  // stay as they are.
  transponder.original_network_id = static_cast<uint16_t>(m.onid);
  transponder.transport_stream_id = static_cast<uint16_t>(m.tsid);
  transponder.service_id = service_id;
  return transponder;
}

// Every printed URL parses back into the record it was made from, but for the builder's losses.
void expect_round_trips(const Lines &urls, const std::vector<dvb_tune_params> &records) {
  // Records are matched to URLs by position, so callers list them in printed order. A difference
  // in number ends the check here, before an index could run past the shorter list.
  ASSERT_EQ(urls.size(), records.size());
  for (size_t i = 0; i < urls.size(); i++) {
    // The expected side is the record after the builder's known losses and not the record itself,
    // since a URL does not carry all members.
    const std::optional<dvb_tune_params> expected = expected_after_round_trip(records[i]);
    ASSERT_TRUE(expected.has_value()) << urls[i];
    // record_diff() gives text, and an empty text means equal, so a failure shows which members
    // differ.
    EXPECT_EQ(record_diff(*expected, parsed(urls[i])), "") << urls[i];
  }
}

// Sets up the hardware configuration and the radio environment for each test, but no streams. A
// test first calls streams() for the multiplexes it wants to receive; environment() can be called
// again to change what is on the air.
class TunedScan : public ::testing::Test {
 protected:
  void SetUp() override {
    write_rooted_file("/fconfig/dvb_hardware_config.txt", read_file(source_dir() + "/samples/dvb_hardware_config.txt"));
    environment("");
  }

  // The sample environment with extra keys.
  void environment(const std::string &extra) {
    // Writes the whole file anew, so a second call drops the extra keys of the first. A test that
    // needs both sets has to pass them together.
    write_rooted_file("/config/virtual_rf.txt", read_file(source_dir() + "/samples/virtual_rf.txt") + extra);
  }
  // The streams of these multiplexes, made by tsgen into the root's /config.
  void streams(const std::vector<Multiplex> &multiplexes) {
    for (const Multiplex &m : multiplexes) {
      const RunResult made = run_program(build_dir() + "/tsgen", {source_dir() + "/samples/" + m.stream + ".tsd",
                                                                  rooted("/config/" + std::string(m.stream) + ".ts")});
      // A fatal failure leaves only this helper. The test body runs on, and its scan then lacks
      // the stream.
      ASSERT_EQ(made.status, 0) << made.err;
    }
  }

  struct Scan {
    int status;
    Lines out;
    Lines log;
  };
  // Each call is a process of its own, so only the files in the root carry anything from one scan
  // of a test to the next.
  Scan scan(const std::vector<std::string> &args) {
    const RunResult r = run_chansweep(args, {"CHANSWEEP_CLOCK=virtual"});
    return {r.status, lines_of(r.out), log_messages(r.err)};
  }
};

// ---------------------------------------------------------------- channel URL

TEST_F(TunedScan, AUrlScanOnEachKindOfFrontEndPrintsItsTransponderChannels) {
  // One case for each delivery system: T, T2, C, B and S. The ids and the name in the given URL
  // are placeholders; the scan has to replace them with what it reads from the stream.
  streams({kDvbt474, kDvbt2490, kDvbc346, kJ83b609, kDvbs11727});
  struct Case {
    const char *hw_id;
    const char *url;
    Multiplex multiplex;
    // The T and T2 URLs name no modulation, so the parsed record cannot hold the value that is
    // printed. 3 stands for the QAM_64 and 5 for the QAM_256 of the expected lines.
    int modulation;  // as the front end resolves QAM_AUTO, else -1
    // In the order of the expected lines, which are sorted by text. For the cable case 0x0212
    // therefore comes first: "Nachrichten 24" sorts before "Stadtkanal".
    std::vector<unsigned> service_ids;
    Lines expected;
  };
  const Case cases[] = {
      {kTerrestrial,
       "dvb:///x:474000000:T:BW_8:1:2:3:.ts",
       kDvbt474,
       3,
       {0x0111, 0x0112},
       {"dvb:///Erste Welle (Sample TV):474000000:T:BW_8:QAM_64:8464:1041:273:.ts",
        "dvb:///Zweite Welle (Sample TV):474000000:T:BW_8:QAM_64:8464:1041:274:.ts"}},
      {kTerrestrial,
       "dvb:///x:490000000:T2:0:BW_8:1:2:3:.ts",
       kDvbt2490,
       5,
       {0x0121, 0x0122},
       {"dvb:///Dritte HD (Sample TV, T2):490000000:T2:0:BW_8:QAM_256:8464:1042:289:.ts",
        "dvb:///Vierte HD (Sample TV, T2):490000000:T2:0:BW_8:QAM_256:8464:1042:290:.ts"}},
      {kCable,
       "dvb:///x:346000000:C:BW_8:QAM_256:6900000:1:2:3:.ts",
       kDvbc346,
       -1,
       {0x0212, 0x0211},
       {"dvb:///Nachrichten 24 (Sample Cable):346000000:C:BW_8:QAM_256:6900000:8480:1057:530:.ts",
        "dvb:///Stadtkanal (Sample Cable):346000000:C:BW_8:QAM_256:6900000:8480:1057:529:.ts"}},
      {kCable,
       "dvb:///x:609000000:B:QAM_256:5360537:1:2:3:.ts",
       kJ83b609,
       -1,
       {1, 2},
       {"dvb:///Cable One:609000000:B:QAM_256:5360537:INVERSION_OFF:0:1073:1:.ts",
        "dvb:///Cable Two:609000000:B:QAM_256:5360537:INVERSION_OFF:0:1073:2:.ts"}},
      {kSatellite,
       "dvb:///x:11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:1:2:3:.ts",
       kDvbs11727,
       -1,
       {0x0411, 0x0412},
       {"dvb:///Orbit Eins (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1041:.ts",
        "dvb:///Orbit Radio (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1042:.ts"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    const Scan s = scan({c.hw_id, c.url});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, c.expected);
    EXPECT_TRUE(has_line(s.log, std::string("[chansweep] Scanning URL: ") + c.url));
    // The expected record is built from the given URL and not from the output, so the round trip
    // also shows that tuning kept the frequency, symbol rate and the other settings.
    dvb_tune_params transponder = parsed(c.url);
    if (c.modulation >= 0) transponder.modulation = c.modulation;
    std::vector<dvb_tune_params> records;
    for (unsigned sid : c.service_ids) records.push_back(channel_record(transponder, c.multiplex, sid));
    expect_round_trips(s.out, records);
  }
}

// No signal on a transponder is a result and not an error: the run ends with 0 and prints nothing.
TEST_F(TunedScan, ATransponderThatNeverLocksIsGivenUpAfterTenSecondsAndTheScanSucceeds) {
  const Scan s = scan({kTerrestrial, "dvb:///x:522000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "dvb_ts_scanner_start(): Not locked after 10 s"));
  EXPECT_TRUE(has_line(s.log, "scan_transponder(): Signal not locked on start()"));
}

TEST_F(TunedScan, ALockLostBeforeTheTablesAreCompleteYieldsNoChannels) {
  // Adds transponder 11, which sends the same stream as the one at 474 MHz but holds its lock for
  // only 1000 ms.
  environment(kLosingLock);
  streams({kDvbt474});
  const Scan s = scan({kTerrestrial, "dvb:///x:530000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] cxd2834_and_cxd2831: lock lost on transponder 11"));
  EXPECT_TRUE(has_line(s.log, "scan_transponder(): Signal not locked on next()"));
  // With a steady lock this stream gives two channels. Channels gathered before the loss must not
  // be reported as a finished scan.
  EXPECT_FALSE(has_line(s.log, "Scanning finished. Found 2 channels."));
}

TEST_F(TunedScan, TheSignalFiguresAreWrittenWhenAskedFor) {
  streams({kDvbt474});
  // The file is empty: its presence alone turns the figures on.
  write_rooted_file("/tmp/print_signal_info", "");
  Scan s = scan({kTerrestrial, "dvb:///x:474000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out.size(), 2u);
  // The same text goes to the file and to the log. The file holds nothing else, not even a line
  // end.
  EXPECT_EQ(read_file(rooted("/tmp/signal_info.txt")), "ber= 12 snr= 32 strength= 75");
  EXPECT_TRUE(has_line(s.log, "ber= 12 snr= 32 strength= 75"));

  // Without lock the figures are zeros, and the scan still succeeds.
  s = scan({kTerrestrial, "dvb:///x:522000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 0);
  // The exact comparison also shows that the second run replaced the earlier figures and did not
  // append to them.
  EXPECT_EQ(read_file(rooted("/tmp/signal_info.txt")), "ber= 0 snr= 0 strength= 0");
}

// The name is fixed and lies in a shared kind of folder, so whatever is already there is checked
// before writing. A refusal fails the run with 1 and keeps the channel list back.
TEST_F(TunedScan, ASignalInfoPathPlantedAsALinkOrFifoIsNeverWrittenThrough) {
  streams({kDvbt474});
  write_rooted_file("/tmp/print_signal_info", "");
  // Lies in a folder of its own outside the root, so its unchanged content shows that the link was
  // not followed.
  const std::string victim = make_temp_dir("victim") + "/precious";
  write_file(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), rooted("/tmp/signal_info.txt").c_str()), 0);
  Scan s = scan({kTerrestrial, "dvb:///x:474000000:T:BW_8:1:2:3:.ts"});
  // The start that both refusals share; only the reason after the colon differs.
  const std::string refused = "[chansweep] ERROR: Unable to write \"" + rooted("/tmp/signal_info.txt") + "\": ";
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out.empty());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(has_line(s.log, refused + "is a link"));

  // The link has to go first, because mkfifo() fails on a name that exists.
  ASSERT_EQ(unlink(rooted("/tmp/signal_info.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(rooted("/tmp/signal_info.txt").c_str(), 0600), 0);
  s = scan({kTerrestrial, "dvb:///x:474000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 1) << "a FIFO without a reader neither blocks the scan nor is written";
  EXPECT_TRUE(has_line(s.log, refused + "is not a regular file"));
}

// When the cache file is there, its lines are printed in place of the channels found. They come
// out unchanged: these are cable URLs, although the scan is a satellite one.
TEST_F(TunedScan, TheCacheFileReplacesTheOutputOnce) {
  streams({kDvbs11727, kDvbs211836});
  write_rooted_file("/config/dvb_c_scanning_cache.m3u",
                    "dvb:///Cached One:1:C:BW_8:QAM_64:6900000:1:2:3:.ts\n"
                    "dvb:///Cached Two:1:C:BW_8:QAM_64:6900000:1:2:4:.ts\n");
  // The list has transponders with channels at 11727 and 11836, so a cache printed once per
  // transponder would show up as four lines.
  const Scan s = scan({kSatellite, "UNIVERSAL", source_dir() + "/samples/satellites.xml"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"dvb:///Cached One:1:C:BW_8:QAM_64:6900000:1:2:3:.ts",
                          "dvb:///Cached Two:1:C:BW_8:QAM_64:6900000:1:2:4:.ts"}))
      << "two transponders with channels, the cache lines once";
  EXPECT_TRUE(has_line(s.log, "Scanning finished (2). Activating cache."));
}

// ---------------------------------------------------------------- satellite lists

TEST_F(TunedScan, ASatelliteListWhoseSecondTransponderFailsGivesTheFirstAndTheThird) {
  // A transponder that cannot be tuned costs only its own channels. The output follows the list
  // and is sorted only within a transponder: sorted as a whole, "Orbit HD" would come before
  // "Orbit Radio".
  streams({kDvbs11727, kDvbs211836});
  const Scan s = scan({kSatellite, "UNIVERSAL", source_dir() + "/samples/satellites.xml"});
  EXPECT_EQ(s.status, 0);
  const Lines expected = {
      "dvb:///Orbit Eins (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1041:.ts",
      "dvb:///Orbit Radio (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1042:.ts",
      "dvb:///Orbit HD (Sample Sat):11836000:S2:UNIVERSAL:0:8PSK:27500000:FEC_3_4:8496:1090:1057:.ts"};
  EXPECT_EQ(s.out, expected);
  // 11778 is the frequency of the second transponder, the one without a stream here.
  EXPECT_TRUE(has_line(s.log, "scan_transponder(): Starting to scan frequency 11778000..."));
  EXPECT_TRUE(has_line(s.log, "dvb_ts_scanner_start(): tuner->tune() failed"));
  // Exactly one, so the first and the third transponder both had their lock.
  EXPECT_EQ(count(s.log, "scan_transponder(): Signal not locked on start()"), 1);

  // The records: the list's first and third transponders with the universal LNB.
  dvb_transponder_holder *list = parse_dvb_transponder_xml_file((source_dir() + "/samples/satellites.xml").c_str());
  // The three checks make sure that list->next->next can be read below.
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  ASSERT_NE(list->next->next, nullptr);
  // Copies, so that the records outlive the list, which is freed before they are compared.
  dvb_tune_params first = list->params;
  dvb_tune_params third = list->next->next->params;
  // The list file says nothing about the LNB; it comes from the command line. It is decoded once
  // and shared by both records.
  ASSERT_EQ(lnb_decode("UNIVERSAL", &first.lnb), 1);
  third.lnb = first.lnb;
  while (list != nullptr) {
    // Freeing is done one holder at a time, so the link to the next has to be read before its
    // holder goes.
    dvb_transponder_holder *next = list->next;
    dvb_transponder_holder_free(list);
    list = next;
  }
  expect_round_trips(s.out, {channel_record(first, kDvbs11727, 0x0411), channel_record(first, kDvbs11727, 0x0412),
                             channel_record(third, kDvbs211836, 0x0421)});
}

// The third argument may be the XML itself instead of a file name. This element uses words such as
// "V", "3/4" and "QPSK", where the APSK test's list uses number codes, and both lead to the same
// URLs.
TEST_F(TunedScan, ASingleTransponderElementScansLikeAListOfOne) {
  streams({kDvbs11727});
  const Scan s = scan({kSatellite, "UNIVERSAL",
                       "<transponder frequency=\"11727000\" symbol_rate=\"27500000\" polarization=\"V\" "
                       "fec_inner=\"3/4\" system=\"S\" modulation=\"QPSK\"/>"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out,
            (Lines{"dvb:///Orbit Eins (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1041:.ts",
                   "dvb:///Orbit Radio (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1042:.ts"}));
  // Neither the LNB name nor the element is usable, and a run with nothing to scan ends with 1.
  const Scan bad = scan({kSatellite, "NO-SUCH-LNB", "<transponder/>"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has_line(bad.log, "List of transponders to scan is empty"));
}

// Today's satellite lists carry 16APSK and 32APSK (modulation codes 4 and 5) on DVB-S2
// transponders: a front end that cannot demodulate them skips them with one line and scans the
// rest; one that can finds their services. A broken element is skipped with its line.
TEST_F(TunedScan, ASatelliteListWithApskTranspondersScansWhatTheFrontEndDemodulates) {
  streams({kDvbs11727, kDvbs211836});
  // Turns the stream of 11836 into a second one for the APSK transponder, with its own name and
  // stream id, so that the two can be told apart in the output. 0x0443 is the 1091 of the expected
  // URL; the service id stays 1057.
  std::string description = read_file(source_dir() + "/samples/rf_dvbs2_11836.tsd");
  // Both searched texts must be in the sample: with a failed find(), replace() would throw. The
  // lengths 8 and 26 are those of the texts searched for.
  description.replace(description.find("Orbit HD"), 8, "Orbit 4K");
  description.replace(description.find("transport_stream_id 0x0442"), 26, "transport_stream_id 0x0443");
  const std::string dir = make_temp_dir("apsk");
  write_file(dir + "/apsk.tsd", description);
  // The result goes to the root under the name that file.11 below refers to, because streams()
  // only handles the shipped samples.
  const RunResult made = run_program(build_dir() + "/tsgen", {dir + "/apsk.tsd", rooted("/config/apsk.ts")});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string apsk_transponder =
      "system.11 = dvbs2\nfrequency.11 = 12090000\nsymbol_rate.11 = 30000000\npolarization.11 = V\n"
      "modulation.11 = APSK_16\nfile.11 = apsk.ts\n";
  const std::string list = dir + "/satellites.xml";
  // The codes can be read off the expected URLs: system 0 is S and 1 is S2, polarization 1 prints
  // as 1, fec_inner 3 is FEC_3_4 and 4 is FEC_5_6, modulation 1 is QPSK and 2 is 8PSK. The element
  // with frequency "abc" is on the sixth line of the file, the number the log has to name.
  write_file(list,
             "<satellites>\n<sat name=\"Sample 19.2E\" position=\"192\">\n"
             "<transponder frequency=\"11727000\" symbol_rate=\"27500000\" polarization=\"1\" fec_inner=\"3\" "
             "system=\"0\" modulation=\"1\"/>\n"
             "<transponder frequency=\"12090000\" symbol_rate=\"30000000\" polarization=\"1\" fec_inner=\"4\" "
             "system=\"1\" modulation=\"4\"/>\n"
             "<transponder frequency=\"12149000\" symbol_rate=\"27500000\" polarization=\"1\" fec_inner=\"3\" "
             "system=\"1\" modulation=\"5\"/>\n"
             "<transponder frequency=\"abc\" symbol_rate=\"27500000\" polarization=\"0\" fec_inner=\"3\" "
             "system=\"1\" modulation=\"2\"/>\n"
             "<transponder frequency=\"11836000\" symbol_rate=\"27500000\" polarization=\"0\" fec_inner=\"3\" "
             "system=\"1\" modulation=\"2\"/>\n"
             "</sat>\n</satellites>\n");
  const Lines rest = {
      "dvb:///Orbit Eins (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1041:.ts",
      "dvb:///Orbit Radio (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1042:.ts",
      "dvb:///Orbit HD (Sample Sat):11836000:S2:UNIVERSAL:0:8PSK:27500000:FEC_3_4:8496:1090:1057:.ts"};

  // First run: the environment does not say that the front end can do APSK, so both such
  // transponders are passed over and the one after the broken element is still scanned.
  environment(apsk_transponder);
  Scan s = scan({kSatellite, "UNIVERSAL", list});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, rest);
  EXPECT_TRUE(has_line(s.log, "[dvb] Line 6: transponder skipped"));
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] ds3000_and_ts2022: cannot demodulate 16APSK at 12090000 kHz; transponder skipped"));
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] ds3000_and_ts2022: cannot demodulate 32APSK at 12149000 kHz; transponder skipped"));

  // The transponder keys are given again, since environment() starts from the sample file each
  // time.
  environment(apsk_transponder + "satellite_apsk = 1\n");
  s = scan({kSatellite, "UNIVERSAL", list});
  EXPECT_EQ(s.status, 0);
  Lines with_apsk = rest;
  // Position 2 is after the two channels of 11727 and before the one of 11836, because the output
  // keeps the order of the list.
  with_apsk.insert(with_apsk.begin() + 2,
                   "dvb:///Orbit 4K (Sample Sat):12090000:S2:UNIVERSAL:1:APSK_16:30000000:FEC_5_6:8496:1091:1057:.ts");
  EXPECT_EQ(s.out, with_apsk);
  // The 32APSK transponder is now tried as well. It has no stream in this environment, so it adds
  // no line.
  EXPECT_TRUE(has_line(s.log, "scan_transponder(): Starting to scan frequency 12149000..."));
  // Reads the printed URL back to make sure that the APSK modulation and the S2 system survive the
  // text form.
  const dvb_tune_params apsk = parsed(with_apsk[2]);
  EXPECT_EQ(apsk.modulation, DVB_APSK_16);
  EXPECT_EQ(apsk.delivery_system, DVB_SYS_DVBS2);
}

// A dvbv5 satellite file and a legacy one are satellite lists too, read by their content.
TEST_F(TunedScan, DvbV5AndLegacySatelliteFilesScanLikeTheXmlList) {
  streams({kDvbs11727, kDvbs211836});
  const std::string dir = make_temp_dir("satfiles");
  // Neither file gives a modulation for the 11727 transponder, and its URLs are still expected to
  // say QPSK. The 11836 one names 8PSK in both.
  write_file(dir + "/astra.conf",
             "# dvbv5\n[11727 V]\n\tDELIVERY_SYSTEM = DVBS\n\tFREQUENCY = 11727000\n\tPOLARIZATION = VERTICAL\n"
             "\tSYMBOL_RATE = 27500000\n\tINNER_FEC = 3/4\n\n[11836 H]\n\tDELIVERY_SYSTEM = DVBS2\n"
             "\tFREQUENCY = 11836000\n\tPOLARIZATION = HORIZONTAL\n\tSYMBOL_RATE = 27500000\n\tINNER_FEC = 3/4\n"
             "\tMODULATION = PSK/8\n");
  write_file(dir + "/astra.lines", "S 11727000 V 27500000 3/4\nS2 11836000 H 27500000 3/4 AUTO 8PSK\n");
  const Lines expected = {
      "dvb:///Orbit Eins (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1041:.ts",
      "dvb:///Orbit Radio (Sample Sat):11727000:S:UNIVERSAL:1:QPSK:27500000:FEC_3_4:8496:1089:1042:.ts",
      "dvb:///Orbit HD (Sample Sat):11836000:S2:UNIVERSAL:0:8PSK:27500000:FEC_3_4:8496:1090:1057:.ts"};
  // Both files describe the same two transponders, so one expected list serves them both. The path
  // is given without any hint of its format.
  for (const char *file : {"astra.conf", "astra.lines"}) {
    SCOPED_TRACE(file);
    const Scan s = scan({kSatellite, "UNIVERSAL", dir + "/" + file});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, expected);
  }
}

// ---------------------------------------------------------------- ranges and the preset

TEST_F(TunedScan, ARangeScanFindsThreeCableTranspondersAndPrintsTheirChannelsSorted) {
  // From 346 to 362 MHz in steps of 8 there are three frequencies, 346, 354 and 362, and each has
  // a stream here. Unlike a satellite list, a range gives one list sorted across all its
  // transponders, so the frequencies are mixed in the output.
  streams({kDvbc346, kDvbc354, kDvbc362});
  // The command line takes kHz, while the URLs carry Hz: 346000 becomes 346000000.
  const Scan s = scan({kCable, "--range", "346000", "362000", "BW_8"});
  EXPECT_EQ(s.status, 0);
  const Lines expected = {"dvb:///Film Klassik (Sample Cable):354000000:C:BW_8:QAM_256:6900000:8480:1058:545:.ts",
                          "dvb:///Kinderkanal (Sample Cable):362000000:C:BW_8:QAM_64:6900000:8480:1059:562:.ts",
                          "dvb:///Musikwelt (Sample Cable):362000000:C:BW_8:QAM_64:6900000:8480:1059:561:.ts",
                          "dvb:///Nachrichten 24 (Sample Cable):346000000:C:BW_8:QAM_256:6900000:8480:1057:530:.ts",
                          "dvb:///Sport Live (Sample Cable):354000000:C:BW_8:QAM_256:6900000:8480:1058:546:.ts",
                          "dvb:///Stadtkanal (Sample Cable):346000000:C:BW_8:QAM_256:6900000:8480:1057:529:.ts"};
  EXPECT_EQ(s.out, expected);
  EXPECT_TRUE(has_line(s.log,
                  "perform_simple_range_scan(): start_freq=346000, end_freq=362000, bandwidth=BW_8, "
                  "symbol_rate=0, modulation=QAM_AUTO"));
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] mxl241sf: scan_range 346000..362000 kHz, step 8 MHz"));
  // The progress is the distance covered within the range: at 354 MHz it is 8 of 16 MHz, which is
  // 50%.
  for (const char *line : {"Scan: 0%.", "Scan: 50%.", "Scan: 100%."}) EXPECT_TRUE(has_line(s.log, line)) << line;
  EXPECT_TRUE(has_line(s.log, "Scanning finished. Found 6 channels."));

  // The range's record at each found frequency, its automatic modulation and symbol rate
  // resolved by the tune.
  dvb_tune_params range{};
  // No symbol rate was given, and the log above shows it as 0; this is the value the printed URLs
  // carry.
  range.symbol_rate = 6900000;
  range.inversion = DVB_INVERSION_AUTO;
  range.code_rate = DVB_FEC_AUTO;
  range.code_rate_hp = DVB_FEC_AUTO;
  range.code_rate_lp = DVB_FEC_NONE;
  range.bandwidth = DVB_BW_8;
  range.hierarchy_information = DVB_HIERARCHY_NONE;
  range.guard_interval = DVB_GUARD_INTERVAL_AUTO;
  range.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
  range.delivery_system = DVB_SYS_DVBC_ANNEX_A;
  // Works on a copy of the range's record, so that one channel's frequency and modulation do not
  // reach the next.
  auto at = [&](uint32_t frequency, int modulation, const Multiplex &m, unsigned sid) {
    dvb_tune_params p = range;
    p.frequency = frequency;
    p.modulation = modulation;
    return channel_record(p, m, sid);
  };
  // In the order of the sorted output and not of the frequencies, since expect_round_trips() pairs
  // by position.
  expect_round_trips(s.out, {at(354000000, DVB_QAM_256, kDvbc354, 545), at(362000000, DVB_QAM_64, kDvbc362, 562),
                             at(362000000, DVB_QAM_64, kDvbc362, 561), at(346000000, DVB_QAM_256, kDvbc346, 530),
                             at(354000000, DVB_QAM_256, kDvbc354, 546), at(346000000, DVB_QAM_256, kDvbc346, 529)});
}

// With equal ends the range covers a distance of zero but is still scanned at its one frequency,
// and the progress is logged as 0%.
TEST_F(TunedScan, ARangeOfOneFrequencyWithSymbolRateAndModulation) {
  streams({kDvbc346});
  // The symbol rate is given in thousands: 6900 is 6900000 in the URL.
  Scan s = scan({kCable, "--range", "346000", "346000", "BW_8", "6900", "QAM_256"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"dvb:///Nachrichten 24 (Sample Cable):346000000:C:BW_8:QAM_256:6900000:8480:1057:530:.ts",
                          "dvb:///Stadtkanal (Sample Cable):346000000:C:BW_8:QAM_256:6900000:8480:1057:529:.ts"}));
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] mxl241sf: scan_range 346000..346000 kHz, step 8 MHz"));
  EXPECT_TRUE(has_line(s.log, "Scan: 0%."));

  // Without a bandwidth argument the step is still 8 MHz. Nothing is received by the cable front
  // end at 474 MHz, which is an empty result with status 0.
  s = scan({kCable, "--range", "474000", "474000"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] mxl241sf: scan_range 474000..474000 kHz, step 8 MHz"));
  EXPECT_TRUE(has_line(s.log, "Scanning finished. No channels have been found."));
}

// The upper end is 5000000 kHz, or 5 GHz. The range is refused as a whole with status 1 and is not
// cut down to what the tuner can reach.
TEST_F(TunedScan, AnOutOfBoundsRangeIsRefused) {
  const Scan s = scan({kCable, "--range", "346000", "5000000"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "[chansweep] ERROR: Invalid range"));
}

TEST_F(TunedScan, ThePresetOnTheAtscFrontEndFindsTheAtscTransponders) {
  streams({kAtsc479, kAtsc503});
  // In text order "Sample Nine Weather" comes before "Sample Nine", because the blank after "Nine"
  // sorts before the colon that ends the shorter name.
  const Lines expected = {
      "dvb:///Sample Nine Weather:503000000:T:BW_6:0:1106:2:.ts", "dvb:///Sample Nine:503000000:T:BW_6:0:1106:1:.ts",
      "dvb:///Sample Seven Weather:479000000:T:BW_6:0:1105:2:.ts", "dvb:///Sample Seven:479000000:T:BW_6:0:1105:1:.ts"};
  // The preset number may be left out. With this front end the runs with and without it log preset
  // 0 and give the same list.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{kAtsc, "-preset"}, std::vector<std::string>{kAtsc, "-preset", "2"}}) {
    SCOPED_TRACE(args.size());
    const Scan s = scan(args);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, expected);
    EXPECT_TRUE(has_line(s.log, "[chansweep] Scanning with preset 0"));
    EXPECT_TRUE(has_line(s.log, "XXX perform_dvb_t_scan_by_preset() for ATSC"));
    // Both streams lie on the grid of this range: 473 + 6 is 479, and 473 + 5 * 6 is 503.
    EXPECT_TRUE(has_line(s.log, "[virtual_tuner] mn88436_and_mxl603: scan_range 473000..850000 kHz, step 6 MHz"));
  }
  // The preset's DVB-T record in 6 MHz channels at each found frequency.
  dvb_tune_params preset{};
  // The ATSC channels are printed as T URLs with BW_6, so the record to compare with is a DVB-T
  // one.
  preset.delivery_system = DVB_SYS_DVBT;
  preset.bandwidth = DVB_BW_6;
  preset.modulation = DVB_QAM_AUTO;
  preset.inversion = DVB_INVERSION_OFF;
  preset.code_rate = DVB_FEC_AUTO;
  preset.code_rate_hp = DVB_FEC_AUTO;
  preset.code_rate_lp = DVB_FEC_NONE;
  preset.hierarchy_information = DVB_HIERARCHY_AUTO;
  preset.guard_interval = DVB_GUARD_INTERVAL_AUTO;
  preset.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
  auto at = [&](uint32_t frequency, const Multiplex &m, unsigned sid) {
    dvb_tune_params p = preset;
    p.frequency = frequency;
    return channel_record(p, m, sid);
  };
  // Uses the expected list, since the scans are local to the loop above, where each output was
  // found equal to it.
  expect_round_trips(expected, {at(503000000, kAtsc503, 2), at(503000000, kAtsc503, 1), at(479000000, kAtsc479, 2),
                                at(479000000, kAtsc479, 1)});
}

// ---------------------------------------------------------------- parameter-line files

TEST_F(TunedScan, AParameterLineFileScansItsGoodLinesInOrder) {
  streams({kDvbt474, kDvbt2490, kDvbc346});
  // The presence of this empty file makes the cable line scan with inversion on, which shows as
  // INVERSION_ON in its URLs.
  write_rooted_file("/config/mxl241sf_inversion_on", "");
  const std::string file = make_temp_dir("lines") + "/de-Berlin";
  // Good and bad lines are mixed so that each bad one has a good one after it. The 482 MHz line
  // lacks its last two fields, "t" is not a known prefix, and 240 blanks make the T2 line very
  // long. The line starting with "#C" is a comment, so 354 MHz must not appear. The last line is
  // valid but has no signal.
  write_file(file,
             "# de-Berlin\n"
             "T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n"
             "T 482000000 8MHz 2/3 NONE QAM64 8k\n"
             "t 490000000 8MHz 3/4 NONE QAM256 8k 1/16 NONE\n"
             "\n"
             "T2 490000000 8MHz 3/4 NONE QAM256 8k 1/16 NONE" +
                 std::string(240, ' ') +
                 "\n"
                 "#C 354000000 6900000 AUTO QAM256\n"
                 "C 346000000 6900000 AUTO QAM_256\n"
                 "T 522000000 8MHz AUTO AUTO AUTO AUTO AUTO AUTO\n");
  const Scan s = scan({kTerrestrial, file});
  EXPECT_EQ(s.status, 0);
  // Channels come in the order of the lines and are sorted only within each one: the T2 channels
  // follow those of 474 MHz, and the cable ones come last.
  const Lines expected = {
      "dvb:///Erste Welle (Sample TV):474000000:T:BW_8:FEC_2_3:FEC_AUTO:QAM_64:TRANSMISSION_MODE_8K:"
      "GUARD_INTERVAL_1_8:8464:1041:273:.ts",
      "dvb:///Zweite Welle (Sample TV):474000000:T:BW_8:FEC_2_3:FEC_AUTO:QAM_64:TRANSMISSION_MODE_8K:"
      "GUARD_INTERVAL_1_8:8464:1041:274:.ts",
      "dvb:///Dritte HD (Sample TV, T2):490000000:T2:0:BW_8:FEC_3_4:FEC_AUTO:QAM_256:TRANSMISSION_MODE_8K:"
      "GUARD_INTERVAL_1_16:8464:1042:289:.ts",
      "dvb:///Vierte HD (Sample TV, T2):490000000:T2:0:BW_8:FEC_3_4:FEC_AUTO:QAM_256:TRANSMISSION_MODE_8K:"
      "GUARD_INTERVAL_1_16:8464:1042:290:.ts",
      "dvb:///Nachrichten 24 (Sample Cable):346000000:C:BW_8:QAM_256:6900000:INVERSION_ON:8480:1057:530:.ts",
      "dvb:///Stadtkanal (Sample Cable):346000000:C:BW_8:QAM_256:6900000:INVERSION_ON:8480:1057:529:.ts"};
  EXPECT_EQ(s.out, expected);
  EXPECT_TRUE(has_line(s.log, "[chansweep] Scanning with DVB param line file: " + file));
  EXPECT_TRUE(has_line(s.log, "Unable to parse DVB-T param line: 482000000 8MHz 2/3 NONE QAM64 8k"));
  // This format writes the value as QAM256, so the name with the underscore is rejected. The line
  // is still used: its modulation stays automatic, and the tune settles on QAM_256.
  EXPECT_TRUE(has_line(s.log, "str2enum() invalid enum value 'QAM_256'"));
  EXPECT_TRUE(has_line(s.log, "Using INVERSION_ON"));
  // The seven-field line and the lower-case prefix; the padded line is read whole.
  EXPECT_EQ(count(s.log, "Skipping the uncorrect param line."), 2);
  // The line after the cable one is reached and tried once, and its missing signal does not change
  // the status.
  EXPECT_EQ(count(s.log, "scan_transponder(): Starting to scan frequency 522000000..."), 1);
  EXPECT_TRUE(has_line(s.log, "scan_transponder(): Signal not locked on start()"));

  // Each channel's record: its line's fields; the cable line's QAM_AUTO resolved by the tune.
  const dvb_tune_params t = terrestrial_record(DVB_SYS_DVBT, 474000000, DVB_BW_8, DVB_FEC_2_3, DVB_FEC_AUTO, DVB_QAM_64,
                                               DVB_TRANSMISSION_MODE_8K, DVB_GUARD_INTERVAL_1_8, DVB_HIERARCHY_AUTO);
  // The line says NONE for the second code rate and for the hierarchy, and the record holds AUTO
  // for both; the URLs show the former as FEC_AUTO.
  const dvb_tune_params t2 =
      terrestrial_record(DVB_SYS_DVBT2, 490000000, DVB_BW_8, DVB_FEC_3_4, DVB_FEC_AUTO, DVB_QAM_256,
                         DVB_TRANSMISSION_MODE_8K, DVB_GUARD_INTERVAL_1_16, DVB_HIERARCHY_AUTO);
  // The inversion does not come from the line but from the flag file written at the start of the
  // test.
  const dvb_tune_params c = cable_record(346000000, 6900000, DVB_FEC_AUTO, DVB_QAM_256, DVB_INVERSION_ON);
  expect_round_trips(
      s.out, {channel_record(t, kDvbt474, 273), channel_record(t, kDvbt474, 274), channel_record(t2, kDvbt2490, 289),
              channel_record(t2, kDvbt2490, 290), channel_record(c, kDvbc346, 530), channel_record(c, kDvbc346, 529)});
}

// An argument that is not recognised as another form is taken for a file name, so a mistyped URL
// ends here with status 1.
TEST_F(TunedScan, AParameterLineFileThatCannotBeOpenedFails) {
  const Scan s = scan({kTerrestrial, "dre://not-a-file"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "Cannot open \"dre://not-a-file\""));
  EXPECT_TRUE(has_line(s.log, "[chansweep] ERROR: Failed to open configuration file"));
}

// The PLP id after a DVB-T2 line's hierarchy is the one its URLs carry; a dvbv5 file and its
// legacy twin scan the same transponders into the same URLs.
TEST_F(TunedScan, ADvbv5FileAndItsLegacyTwinGiveTheSameUrlsPlpsIncluded) {
  streams({kDvbt474, kDvbt2490, kDvbc346});
  const std::string dir = make_temp_dir("twins");
  // The 5 at the end of the T2 line is the PLP id. The cable line names NONE as its code rate,
  // like INNER_FEC in the other file.
  write_file(dir + "/legacy",
             "T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n"
             "T2 490000000 8MHz 3/4 NONE QAM256 8k 1/16 NONE 5\n"
             "C 346000000 6900000 NONE QAM256\n");
  // The same three transponders as sections, with the PLP given as STREAM_ID. Names in brackets
  // such as CH21 do not reach the output.
  write_file(dir + "/dvbv5",
             "[CH21]\n\tDELIVERY_SYSTEM = DVBT\n\tFREQUENCY = 474000000\n\tBANDWIDTH_HZ = 8000000\n"
             "\tCODE_RATE_HP = 2/3\n\tCODE_RATE_LP = NONE\n\tMODULATION = QAM/64\n\tTRANSMISSION_MODE = 8K\n"
             "\tGUARD_INTERVAL = 1/8\n\tHIERARCHY = NONE\n\tINVERSION = AUTO\n\n"
             "[CH23]\n\tDELIVERY_SYSTEM = DVBT2\n\tFREQUENCY = 490000000\n\tBANDWIDTH_HZ = 8000000\n"
             "\tCODE_RATE_HP = 3/4\n\tCODE_RATE_LP = NONE\n\tMODULATION = QAM/256\n\tTRANSMISSION_MODE = 8K\n"
             "\tGUARD_INTERVAL = 1/16\n\tHIERARCHY = NONE\n\tSTREAM_ID = 5\n\tINVERSION = AUTO\n\n"
             "[Cable]\n\tDELIVERY_SYSTEM = DVBC/ANNEX_A\n\tFREQUENCY = 346000000\n\tSYMBOL_RATE = 6900000\n"
             "\tINNER_FEC = NONE\n\tMODULATION = QAM/256\n\tINVERSION = AUTO\n");
  const Scan legacy = scan({kTerrestrial, dir + "/legacy"});
  const Scan dvbv5 = scan({kTerrestrial, dir + "/dvbv5"});
  EXPECT_EQ(legacy.status, 0);
  EXPECT_EQ(dvbv5.status, 0);
  // Two channels from each of the three transponders. The number is fixed first, since two empty
  // lists would also be equal.
  ASSERT_EQ(legacy.out.size(), 6u);
  EXPECT_EQ(dvbv5.out, legacy.out);
  // The PLP id has its place right after T2, where a line without one gives 0.
  EXPECT_EQ(lines_starting(legacy.out, "dvb:///Dritte HD (Sample TV, T2):490000000:T2:5:BW_8:").size(), 1u);
  // The last number of the logged line is the PLP id as it was read.
  EXPECT_TRUE(has_line(legacy.log, "Parsed DVB-T param line: 490000000 0 3 9 5 1 1 4 5"));
  for (const std::string &url : legacy.out) {
    if (url.find(":490000000:") != std::string::npos) {
      // Checked on the parsed record too, so that the id is known to survive being read back.
      EXPECT_EQ(parsed(url).plp_id, 5) << url;
    }
  }
}

// The file can be opened but names no transponder. This is an error with status 1, unlike a scan
// of real transponders that finds no channel.
TEST_F(TunedScan, AFileOfWhichNothingCouldBeReadExitsWithOne) {
  const std::string file = make_temp_dir("unreadable") + "/de-Nowhere";
  write_file(file, "<?xml version=\"1.0\"?>\n<satellites/>\n");
  const Scan s = scan({kTerrestrial, file});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "[chansweep] ERROR: No line or section of \"" + file + "\" names a transponder"));
}

// ---------------------------------------------------------------- set system time

TEST_F(TunedScan, SetSystemTimeSetsTheClockFromTheTimeTableOfTheFirstTuner) {
  // This form takes no hardware id; the log line below shows that it used the terrestrial front
  // end, the first one configured.
  streams({kDvbt474});
  const Scan s = scan({"-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.empty()) << "the URLs of this form are not printed";
  // Under test the time goes to this file in the root as seconds since 1970, so the machine's own
  // clock is left alone.
  EXPECT_EQ(read_file(rooted("/tmp/chansweep_system_time")), "1772366400\n");  // 2026-03-01 12:00:00 UTC
  EXPECT_TRUE(has_line(s.log, "[virtual_tuner] cxd2834_and_cxd2831: locked on transponder 0"));
}

// Something planted at the clock file's fixed name is neither written through nor waited on:
// the failure is logged and the run ends.
TEST_F(TunedScan, SetSystemTimeNeverWritesThroughWhatIsPlantedAtItsFile) {
  streams({kDvbt474});
  const std::string outside = make_temp_dir("outside") + "/victim";
  write_file(outside, "keep\n");
  const std::string clock_file = rooted("/tmp/chansweep_system_time");
  const struct {
    const char *what;
    // The plant functions return nothing, as the fatal assertions inside them require.
    std::function<void()> plant;
    std::string problem;
  } cases[] = {
      {"link", [&] { ASSERT_EQ(symlink(outside.c_str(), clock_file.c_str()), 0); }, "is a link"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(clock_file.c_str(), 0600), 0); }, "is not a regular file"},
  };
  for (const auto &c : cases) {
    // Clears what the case before left, or symlink() and mkfifo() would fail on the existing name.
    // In the first round there may be nothing to remove, so the result is not checked.
    unlink(clock_file.c_str());
    c.plant();
    const Scan s = scan({"-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"});
    // A clock that could not be set is only logged, and the status stays 0. The signal figures are
    // stricter: there a refused file fails the run.
    EXPECT_EQ(s.status, 0) << c.what;
    // The message gives the path as the program knows it, without the test's root in front.
    EXPECT_TRUE(has_line(s.log, "Unable to set the system time to 1772366400: \"/tmp/chansweep_system_time\" " +
                                    c.problem))
        << c.what;
    EXPECT_EQ(read_file(outside), "keep\n") << c.what;
  }
  unlink(clock_file.c_str());
}

// A transponder whose TDT says 2040, on a virtual clock started in 2040: the seconds written and
// the log's own time are past 2038 on every target.
TEST_F(TunedScan, SetSystemTimeTakesATimeAfter2038) {
  std::string description = read_file(source_dir() + "/samples/rf_dvbt_474.tsd");
  const std::string sample_time = "time 2026-03-01 12:00:00";
  // Checked before the replacement, which would throw if the sample no longer held this time.
  ASSERT_NE(description.find(sample_time), std::string::npos);
  description.replace(description.find(sample_time), sample_time.size(), "time 2040-06-01 12:00:00");
  const std::string dir = make_temp_dir("tsd");
  write_file(dir + "/rf_dvbt_474.tsd", description);
  // Written under the stream's usual name, so the sample environment sends it at 474 MHz without a
  // change.
  const RunResult made = run_program(build_dir() + "/tsgen", {dir + "/rf_dvbt_474.tsd", rooted("/config/rf_dvbt_474.ts")});
  ASSERT_EQ(made.status, 0) << made.err;
  // Calls the program directly, because scan() always uses the plain virtual clock and keeps only
  // the messages of the log. Both 2208988800 and the expected 2222164800 are above 2147483647, the
  // largest signed 32-bit value; they lie 152 and a half days apart.
  const RunResult r = run_chansweep({"-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"},
                                    {"CHANSWEEP_CLOCK=virtual:2208988800"});  // 2040-01-01 00:00:00 UTC
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(rooted("/tmp/chansweep_system_time")), "2222164800\n");  // 2040-06-01 12:00:00 UTC
  // Searched in the raw log, since the time is in the line headers. The seconds are left out, as
  // the clock may have moved on a little by then.
  EXPECT_NE(r.err.find("] [2040-01-01 00:00:"), std::string::npos) << "the log header's UTC time";
}

// Without a lock there is no time to read. The run still ends with 0, and the missing file shows
// that no time was set from anything else.
TEST_F(TunedScan, SetSystemTimeWithoutLockStillExitsWithZero) {
  const Scan s = scan({"-setsystime", "dvb:///x:522000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "scan_transponder(): Signal not locked on start()"));
  EXPECT_FALSE(file_exists(rooted("/tmp/chansweep_system_time")));
}

// Unlike a missing signal, these three are refused with status 1: a URL that does not parse, one
// argument too many, and a configuration without tuners.
TEST_F(TunedScan, SetSystemTimeRefusesBadArgumentsAndAMissingTuner) {
  Scan s = scan({"-setsystime", "dvb:///nonsense"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(has_line(s.log, "[chansweep] Error: Bad url"));
  s = scan({"-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts", "extra"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(has_line(s.log, "[chansweep] Error: Wrong args count"));
  // Removed only now, so that the first two refusals are known to come from the arguments and not
  // from a missing tuner.
  ASSERT_EQ(unlink(rooted("/fconfig/dvb_hardware_config.txt").c_str()), 0);
  s = scan({"-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(has_line(s.log, "[chansweep] Error: No tuners found"));
  EXPECT_FALSE(file_exists(rooted("/tmp/chansweep_system_time")));
}

// ---------------------------------------------------------------- already tuned, missing tuners

TEST_F(TunedScan, ALoneHardwareIdReadsWhatIsTunedOnItsInput) {
  // Each front end reads the stream it can receive, without being given a frequency: the cable one
  // gets 346 MHz and the terrestrial one 474 MHz.
  streams({kDvbc346, kDvbt474});
  Scan s = scan({kCable});
  EXPECT_EQ(s.status, 0);
  // With no transponder known there is nothing to build a URL from, so the lines have the form of
  // a file scan. They are sorted by that text, which puts 529 first, while the URLs put
  // "Nachrichten 24" first.
  EXPECT_EQ(s.out, (Lines{"test: '529' 'Sample Cable' 'Stadtkanal'", "test: '530' 'Sample Cable' 'Nachrichten 24'"}));
  EXPECT_TRUE(has_line(s.log, "[chansweep] Scanning assuming the tuner/demod chipset is already tuned."));
  s = scan({kTerrestrial});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"test: '273' 'Sample TV' 'Erste Welle'", "test: '274' 'Sample TV' 'Zweite Welle'"}));
}

// The id is looked up before anything is tuned, so no streams are made here, and each form fails
// with the same line.
TEST_F(TunedScan, AnUnknownHardwareIdFailsEveryTunedForm) {
  const char kFatal[] = "[chansweep] FATAL ERROR: tuner config with hardware ID 'cxd2820' not found";
  struct Case {
    std::vector<std::string> args;
    const char *error;  // the entry point's line, or nullptr
  };
  // The list file, range and preset forms add an error line of their own after the common one; the
  // first three forms do not.
  const Case cases[] = {
      {{"cxd2820"}, nullptr},
      {{"cxd2820", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"}, nullptr},
      {{"cxd2820", "UNIVERSAL", source_dir() + "/samples/satellites.xml"}, nullptr},
      {{"cxd2820", source_dir() + "/samples/de-Berlin"}, "[chansweep] ERROR: Failed to initialize driver"},
      {{"cxd2820", "--range", "346000", "362000"}, "[chansweep] ERROR: Failed to initialize driver"},
      {{"cxd2820", "-preset"}, "[chansweep] ERROR: Failed to initialize driver"},
  };
  for (const Case &c : cases) {
    // The lone id has no second argument, so the trace falls back to the id.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    const Scan s = scan(c.args);
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(s.out.empty());
    EXPECT_TRUE(has_line(s.log, kFatal));
    if (c.error != nullptr) {
      EXPECT_TRUE(has_line(s.log, c.error));
    }
  }
}

TEST_F(TunedScan, WithoutConfiguredTunersEveryTunedFormFails) {
  // Takes away the file that SetUp() wrote, so an id that is otherwise valid is no longer found.
  ASSERT_EQ(unlink(rooted("/fconfig/dvb_hardware_config.txt").c_str()), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{kTerrestrial, "dvb:///x:474000000:T:BW_8:1:2:3:.ts"},
        std::vector<std::string>{kCable, "--range", "346000", "362000"}, std::vector<std::string>{kCable}}) {
    SCOPED_TRACE(args.size());
    const Scan s = scan(args);
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(s.out.empty());
    EXPECT_TRUE(has_line(s.log, "[dvb_config] no tuners configured"));
    EXPECT_TRUE(has_line(s.log, "[chansweep] FATAL ERROR: tuner config with hardware ID '" + args[0] + "' not found"));
  }
}

// ---------------------------------------------------------------- the README's sample commands

// The commands the README shows, against the sample root the build makes (copied, so that what
// the program writes under tmp/ stays in this test's root).
TEST(SampleRadio, TheReadmeCommandsScanTheBuiltSampleRoot) {
  const std::string root = make_temp_dir("sample_root");
  // This test does not use the fixture, so it makes the folders of its root itself.
  for (const char *dir : {"/config", "/fconfig", "/tmp"}) ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0);
  const std::string built = build_dir() + "/samples/rootfs";
  // The two text files are copied, while the streams below are only linked, as the scans just read
  // them.
  write_file(root + "/fconfig/dvb_hardware_config.txt", read_file(built + "/fconfig/dvb_hardware_config.txt"));
  write_file(root + "/config/virtual_rf.txt", read_file(built + "/config/virtual_rf.txt"));
  for (const char *stream : {"rf_dvbt_474", "rf_dvbt2_490", "rf_dvbc_346", "rf_dvbc_354", "rf_dvbc_362", "rf_j83b_609",
                             "rf_dvbs_11727", "rf_dvbs2_11836", "rf_atsc_479", "rf_atsc_503"}) {
    ASSERT_EQ(symlink((built + "/config/" + stream + ".ts").c_str(), (root + "/config/" + stream + ".ts").c_str()), 0);
  }
  const std::string samples = source_dir() + "/samples";
  struct Case {
    std::vector<std::string> args;
    // Only the number of printed lines is checked for each command; the tests above compare the
    // contents.
    size_t lines;
  };
  // The counts follow from the samples: two channels per terrestrial transponder, 2 + 1 for the
  // satellite list whose middle transponder has no signal, 3 * 2 for the range and 2 * 2 for the
  // preset. The last command prints nothing and writes the clock file, which is read after the
  // loop.
  const Case cases[] = {
      {{"cxd2834_and_cxd2831", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"}, 2},
      {{"cxd2834_and_cxd2831", "dvb:///x:490000000:T2:0:BW_8:1:2:3:.ts"}, 2},
      {{"mxl241sf", "dvb:///x:346000000:C:BW_8:QAM_256:6900000:1:2:3:.ts"}, 2},
      {{"mxl241sf", "dvb:///x:609000000:B:QAM_256:5360537:1:2:3:.ts"}, 2},
      {{"ds3000_and_ts2022", "UNIVERSAL", samples + "/satellites.xml"}, 3},
      {{"ds3000_and_ts2022", "UNIVERSAL",
        "<transponder frequency=\"11727000\" symbol_rate=\"27500000\" polarization=\"V\" fec_inner=\"3/4\" "
        "system=\"S\" modulation=\"QPSK\"/>"},
       2},
      {{"mxl241sf", "--range", "346000", "362000", "BW_8"}, 6},
      {{"mn88436_and_mxl603", "-preset"}, 4},
      {{"cxd2834_and_cxd2831", samples + "/de-Berlin"}, 8},
      {{"mxl241sf"}, 2},
      {{"-setsystime", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    // Points the program at the copied root, so the built one is not written to.
    const RunResult r = run_chansweep(c.args, {"CHANSWEEP_ROOT=" + root, "CHANSWEEP_CLOCK=virtual"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_of(r.out).size(), c.lines);
  }
  EXPECT_EQ(read_file(root + "/tmp/chansweep_system_time"), "1772366400\n");
}

}  // namespace
