// End-to-end runs of the built `chansweep -ts` on streams from the stream builder and tsgen: the
// test lines on standard output, the exit status and the log lines that matter.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/epg_test_support.hpp"
#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"

namespace {

using chansweep::test::has_line;

// The last name of a path.
std::string fs_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }
using chansweep::test::log_messages;

namespace t = chansweep::test;
using t::Bytes;
using Lines = std::vector<std::string>;

// The dump test's description repeats these two values as text, and its expected lines show them
// in decimal: network 0x2000 is 8192 and stream 0x0401 is 1025, as in "Channel 8192-1025-257".
constexpr unsigned kTsid = 0x0401;
constexpr unsigned kOnid = 0x2000;

// What one run left behind. The status starts at -1 so that a value nobody filled in cannot be
// taken for success; log holds the messages drawn from standard error, kept apart from the result
// lines in out.
struct Scan {
  int status = -1;
  Lines out;
  Lines log;
};

// Runs the program under the virtual clock and splits its two outputs, so that a test can compare
// the result lines exactly while looking up single lines in the log.
Scan scan(const std::vector<std::string> &args) {
  const t::RunResult r = t::run_chansweep(args, {"CHANSWEEP_CLOCK=virtual"});
  return {r.status, t::lines_of(r.out), t::log_messages(r.err)};
}


// Hands the path back so that the call can stand directly inside an argument list. The string is
// built from a pair of iterators, which keeps the zero bytes of the packets.
std::string write_stream(const std::string &dir, const std::string &name, const Bytes &bytes) {
  const std::string path = dir + "/" + name;
  t::write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// tsgen's stream of a description, written next to it.
std::string tsgen(const std::string &dir, const std::string &name, const std::string &description) {
  t::write_file(dir + "/" + name + ".tsd", description);
  const t::RunResult r = t::run_program(t::build_dir() + "/tsgen", {dir + "/" + name + ".tsd", dir + "/" + name + ".ts"});
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
  // failure the path is still returned, and the scan that follows will fail as well.
  EXPECT_EQ(r.status, 0) << r.err;
  return dir + "/" + name + ".ts";
}

// One programme as multiplex() sends it. Each service is in the PAT; the other members decide
// whether its PMT and its SDT entry follow, which is how the incomplete services are made.
struct Service {
  unsigned id;
  unsigned pmt_pid;
  std::vector<t::PmtStream> streams;
  // When false the PAT still names pmt_pid but no section appears there. When true, streams must
  // not be empty, since multiplex() reads its first element.
  bool send_pmt;
  int sdt_type;  // -1: not in the SDT
  std::string name;
  std::string provider;
};

// PAT, PMTs and a one-section SDT, three times, with null packets between the repetitions.
Bytes multiplex(const std::vector<Service> &services) {
  std::vector<t::PatEntry> programs;
  std::vector<t::SdtService> sdt;
  for (const Service &s : services) {
    programs.push_back({s.id, s.pmt_pid});
    // A service with a negative type stays in the PAT and is left out of the SDT, so the scan gets
    // no name or provider for it.
    if (s.sdt_type >= 0) {
      sdt.push_back({s.id, t::service_descriptor(s.sdt_type, t::dvb_text(s.provider), t::dvb_text(s.name))});
    }
  }
  t::TsBuilder b;
  // A scan learns the PMT PIDs from the PAT, so a later round gives it the PMTs again once their
  // filters are open.
  for (int r = 0; r < 3; ++r) {
    b.section(0x0000, t::pat(kTsid, programs));
    for (const Service &s : services) {
      if (s.send_pmt) b.section(s.pmt_pid, t::pmt(s.id, s.streams[0].pid, {}, s.streams));
    }
    b.section(0x0011, t::sdt(kTsid, kOnid, sdt));
    // 200 packets of 188 bytes are 37600 bytes, more than one read chunk of 32768, so two rounds
    // never lie within a single chunk.
    b.null_packets(200);
  }
  return b.bytes();
}

// Four of the seven are expected in the list. 0x103 has no PMT, 0x104 has service type 0x0C and
// 0x105 carries only stream type 0x05, so these three are dropped. 0x106 has no SDT entry and
// 0x107 has an empty name, so both are listed under fallback names; the rest have all they need.
const std::vector<Service> kServices = {
    {999, 0x100, {{0x02, 0x101}, {0x04, 0x102}}, true, 1, "Nine", "Prov"},
    {1000, 0x200, {{0x1B, 0x201}}, true, 0x19, "Thousand HD", "Prov"},
    {0x103, 0x300, {{0x02, 0x301}}, false, 1, "No PMT", "Prov"},
    {0x104, 0x400, {{0x02, 0x401}}, true, 0x0C, "Data", "Prov"},
    {0x105, 0x500, {{0x05, 0x501}}, true, 1, "No AV", "Prov"},
    {0x106, 0x600, {{0x03, 0x601}}, true, -1, "", ""},
    {0x107, 0x700, {{0x02, 0x701}}, true, 1, "", "Prov"},
};

// The order is that of the text and not of the numbers: '1000' comes before '262' because '1'
// sorts before '2'. 0x106 is 262 and gets both a made-up provider and a made-up name, while 0x107
// is 263 and keeps its real provider.
TEST(TsScan, PrintsThePlayableServicesSortedByTextWithFallbackNames) {
  const std::string dir = t::make_temp_dir("e2e");
  const std::string file = write_stream(dir, "mux.ts", multiplex(kServices));
  // The number after the file is a byte limit, and 0 means the whole file.
  const Scan s = scan({"-ts", file, "0"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"test: '1000' 'Prov' 'Thousand HD'", "test: '262' 'P_unknown' 'service_262'",
                          "test: '263' 'Prov' 'service_263'", "test: '999' 'Prov' 'Nine'"}));
  EXPECT_TRUE(has_line(s.log, "Scanning finished. Found 4 channels."));
  EXPECT_TRUE(has_line(s.log, "Sending EOS"));
}

// Event starts in the description are offsets from a base that the expected dump shows to be
// 2026-01-01 00:00: +3600 becomes 01:00 of that day and +86400 becomes 00:00 of the next.
TEST(TsScan, ReadsATsgenStreamAndDumpsItsEitSchedules) {
  const std::string dir = t::make_temp_dir("e2e");
  const std::string file = tsgen(dir, "epg", R"(transport_stream_id 0x0401
original_network_id 0x2000
bitrate 500000
duration 12
service 0x0101
  type 1
  name "One"
  provider "Prov"
  pmt_pid 0x0100
  stream 0x02 0x0101
  event 1
    start +0
    duration 01:00:00
    short eng "News" "The news"
  event 2
    start +3600
    duration 00:30:00
    short eng "Film" "A film"
service 0x0102
  type 1
  name "Two"
  provider "Prov"
  pmt_pid 0x0200
  stream 0x02 0x0201
  event 7
    start +86400
    duration 02:00:00
    short deu "Morgen" "Tomorrow"
)");
  const std::string dump = dir + "/epg.txt";
  // The optional fourth argument names the file for the EPG dump; the service list still goes to
  // standard output.
  const Scan s = scan({"-ts", file, "0", dump});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"test: '257' 'Prov' 'One'", "test: '258' 'Prov' 'Two'"}));
  EXPECT_TRUE(has_line(s.log, "[epg_cache] saved to '" + dump + "'"));
  // The whole dump is compared, so its layout is fixed here. Channels are keyed by network, stream
  // and service id in decimal, lengths are minutes and seconds (02:00:00 gives 120:00), and the
  // description stands on a line of its own.
  EXPECT_EQ(t::lines_of(t::read_file(dump)),
            (Lines{"Channel 8192-1025-257: 2 programs",
                   "Program #1; event_id: 1, version: 0, start: 2026-01-01 00:00, length: 60:00, name: 'News', "
                   "description:",
                   "The news",
                   "Program #2; event_id: 2, version: 0, start: 2026-01-01 01:00, length: 30:00, name: 'Film', "
                   "description:",
                   "A film",
                   "Channel 8192-1025-258: 1 programs",
                   "Program #1; event_id: 7, version: 0, start: 2026-01-02 00:00, length: 120:00, name: 'Morgen', "
                   "description:",
                   "Tomorrow"}));
}

// The listed name comes from long_name alone: service 4 has only the short name "KABC2" and is
// printed as 'service_4'. The provider is printed as '{null}' for both services.
TEST(TsScan, AnAtscMasterGuideTableMovesTheFiltersToItsTables) {
  const std::string dir = t::make_temp_dir("e2e");
  const std::string file = tsgen(dir, "atsc", R"(system atsc
transport_stream_id 0x0777
atsc_eit_pid 0x1D40
stt
bitrate 1000000
duration 3
service 3
  type 2
  channel 7.1
  short_name "KABC"
  long_name "KABC Seven"
  pmt_pid 0x0030
  stream 0x02 0x0031
  stream 0x81 0x0034
  event 1
    start +0
    duration 01:00:00
    title "Evening News"
service 4
  type 2
  channel 7.2
  short_name "KABC2"
  pmt_pid 0x0040
  stream 0x02 0x0041
  stream 0x81 0x0044
)");
  const Scan s = scan({"-ts", file, "0"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"test: '3' '{null}' 'KABC Seven'", "test: '4' '{null}' 'service_4'"}));
  // 0x1D40 is the PID the description chose for its event table, so this line shows that the scan
  // followed the stream to it.
  EXPECT_TRUE(has_line(s.log, "dvb_add_pid_filter() pid = 0x1d40"));
  // Only the start of the line is compared, because what follows the title is not fixed by this
  // test. 0x3/0x1 are the service and event numbers from the description.
  EXPECT_TRUE(std::any_of(s.log.begin(), s.log.end(),
                          [](const std::string &l) { return l.rfind("dvb_si_parser_parse_atsc_eit() 0x3/0x1 eng: Evening News", 0) == 0; }));
}

// A file holding a PAT, the PMTs and a single-section SDT once, within one chunk: the PMTs pass
// before the PAT opens their filters, so the file is read once more up to that point.
TEST(TsScan, AFileOfOnePassOfItsTablesListsItsServices) {
  const std::string dir = t::make_temp_dir("e2e");
  t::TsBuilder b;
  b.section(0x0000, t::pat(kTsid, {{0x101, 0x100}, {0x102, 0x200}}));
  b.section(0x0100, t::pmt(0x101, 0x101, {}, {{0x02, 0x101}}));
  b.section(0x0200, t::pmt(0x102, 0x201, {}, {{0x1B, 0x201}}));
  b.section(0x0011, t::sdt(kTsid, kOnid,
                           {{0x101, t::service_descriptor(1, t::dvb_text("P"), t::dvb_text("One"))},
                            {0x102, t::service_descriptor(0x19, t::dvb_text("P"), t::dvb_text("Two HD"))}}));
  // The log line expected below names 752 bytes, which is 4 * 188. A section that grew beyond one
  // packet would change that figure, so the size is checked before the run.
  ASSERT_EQ(b.bytes().size(), 4u * 188) << "four packets";
  const Scan s = scan({"-ts", write_stream(dir, "short.ts", b.bytes()), "0"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"test: '257' 'P' 'One'", "test: '258' 'P' 'Two HD'"}));
  // The second pass must not announce the end of the stream again.
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Sending EOS"), 1);
  EXPECT_TRUE(has_line(s.log, "DvbTsSiParser::next(): reading the file again up to 752 bytes: filters opened after "
                              "sections had passed"));
}

// A cut recording whose only PMT is in its first packet.
TEST(TsScan, ARecordingWhoseOnlyPmtIsItsFirstPacketListsItsService) {
  const std::string dir = t::make_temp_dir("e2e");
  t::TsBuilder b;
  b.section(0x0100, t::pmt(0x101, 0x101, {}, {{0x02, 0x101}}));
  // Each round is one PAT packet and 20 null packets, with an SDT in every fortieth round. The PMT
  // sent before the loop is never repeated, so reading on to the end cannot find it; only going
  // back to the start can.
  for (int i = 0; i < 400; i++) {
    b.section(0x0000, t::pat(kTsid, {{0x101, 0x100}}));
    if (i % 40 == 0) {
      b.section(0x0011, t::sdt(kTsid, kOnid, {{0x101, t::service_descriptor(1, t::dvb_text("P"), t::dvb_text("Cut"))}}));
    }
    b.null_packets(20);
  }
  // The file must be much longer than one chunk, or a second pass over the first 32768 bytes could
  // not be told from a second pass over everything.
  ASSERT_GT(b.bytes().size(), 3u * 32768);
  const Scan s = scan({"-ts", write_stream(dir, "cut.ts", b.bytes()), "0"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, (Lines{"test: '257' 'P' 'Cut'"}));
  // The PAT is the second packet, so the PMT filter opens within the first chunk and the second
  // pass can stop at its end. One such line means the scan goes back only once.
  EXPECT_EQ(t::lines_starting(s.log, "DvbTsSiParser::next(): reading the file again up to 32768 bytes").size(), 1u);
}

// The limit is checked between chunks of 32768 bytes. With 100000 asked for, three chunks give
// 98304, which is too few, so a fourth is read and the scan stops at 131072.
TEST(TsScan, AByteLimitReadsWholeChunksUntilItIsReached) {
  const std::string dir = t::make_temp_dir("e2e");
  // Two services, but the second one's PMT only comes after the first 131072 bytes.
  std::vector<Service> services = {kServices[0], {0x110, 0x800, {{0x02, 0x801}}, false, 1, "Late", "Prov"}};
  // This first part names service 0x110 in its PAT and SDT but holds no PMT for it, because
  // send_pmt is still false.
  Bytes stream = multiplex(services);
  t::TsBuilder padding;
  // Fills the first part up to just under 140000 bytes, past the 131072 where the limited scan
  // stops. Rounding down loses less than one packet. The subtraction is unsigned, so the first
  // part must be shorter than 140000 bytes.
  padding.null_packets(static_cast<int>((140000 - stream.size()) / 188));
  t::append(stream, padding.bytes());
  services[1].send_pmt = true;
  t::append(stream, multiplex(services));
  const std::string file = write_stream(dir, "long.ts", stream);

  // "Late" is named in the part that is read, but without its PMT it is not listed.
  const Scan limited = scan({"-ts", file, "100000"});
  EXPECT_EQ(limited.status, 0);
  EXPECT_EQ(limited.out, Lines{"test: '999' 'Prov' 'Nine'"});
  EXPECT_TRUE(has_line(limited.log, "[chansweep] Scanning 100000 bytes of the TS file: " + file));
  EXPECT_TRUE(has_line(limited.log, "DvbTsSiParser::next(): File Read Limit reached, 131072 bytes read"));

  // With no limit the second part is read too, and 0x110 appears as 272, before '999' in text
  // order.
  const Scan whole = scan({"-ts", file, "0"});
  EXPECT_EQ(whole.out, (Lines{"test: '272' 'Prov' 'Late'", "test: '999' 'Prov' 'Nine'"}));
}

// Finding nothing is a valid result: the status is 0 and the log says so, unlike the file errors
// tested below.
TEST(TsScan, AFileWithoutPsiEndsAtItsEndWithNothingFound) {
  const std::string dir = t::make_temp_dir("e2e");
  t::TsBuilder b;
  b.null_packets(1000);
  // 184 bytes fill a packet behind its 4-byte header, so these are full packets on a PID that no
  // table announces.
  for (int i = 0; i < 500; ++i) b.payload_packet(0x0101, Bytes(184, 0x55));
  const Scan s = scan({"-ts", write_stream(dir, "nopsi.ts", b.bytes()), "0"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "Sending EOS"));
  EXPECT_TRUE(has_line(s.log, "Scanning finished. No channels have been found."));
}

// The folder is new and empty, so the file cannot exist. The status of 1 tells this case from a
// readable file without services.
TEST(TsScan, AnUnreadableFileFailsWithNothingPrinted) {
  const std::string missing = t::make_temp_dir("e2e") + "/missing.ts";
  const Scan s = scan({"-ts", missing, "0"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "dvb_ts_si_parser: RMOpenFile(" + missing + ") failed."));
}

TEST(TsScan, AReadErrorFailsTheScanAfterWhatWasFound) {
  // A directory opens for reading, but reading it fails.
  const std::string dir = t::make_temp_dir("e2e") + "/not-a-file.ts";
  // Writing a file below the path is what makes it a directory; the file itself plays no part.
  t::write_file(dir + "/x", "");
  const Scan s = scan({"-ts", dir, "0"});
  EXPECT_EQ(s.status, 1);
  EXPECT_TRUE(s.out.empty());
  EXPECT_TRUE(has_line(s.log, "Internal error: RMReadFile failed RM_ERROR"));
  EXPECT_TRUE(has_line(s.log, "next() failed"));
  // The closing line is logged after a read error as well, so only the status tells a failed scan
  // from an empty one.
  EXPECT_TRUE(has_line(s.log, "Scanning finished. No channels have been found."));
}

// Output that cannot be delivered never passes for a finished scan.
TEST(TsScan, ResultsThatCannotBeWrittenOrAnEpgThatCannotBeDumpedFailTheRun) {
  const std::string dir = t::make_temp_dir("e2e");
  const std::string file = write_stream(dir, "mux.ts", multiplex(kServices));
  const Lines listed = {"test: '1000' 'Prov' 'Thousand HD'", "test: '262' 'P_unknown' 'service_262'",
                        "test: '263' 'Prov' 'service_263'", "test: '999' 'Prov' 'Nine'"};

  // The list still goes out when only the dump failed.
  const Scan missing_folder = scan({"-ts", file, "0", dir + "/no-such-folder/epg.txt"});
  EXPECT_EQ(missing_folder.status, 1);
  EXPECT_EQ(missing_folder.out, listed);
  EXPECT_TRUE(has_line(missing_folder.log, "[chansweep] ERROR: The EPG could not be dumped"));

  // The recording is not replaced by its own dump, whatever name reaches it.
  const std::string before = t::read_file(file);
  ASSERT_EQ(symlink(file.c_str(), (dir + "/other-name.ts").c_str()), 0);
  // Three spellings of the same file: its own path, a symbolic link, and a path that leaves the
  // folder and enters it again. Comparing path texts would catch only the first. The empty output
  // shows that the run is refused before it scans.
  for (const std::string &dump : {file, dir + "/other-name.ts", dir + "/../" + fs_name(dir) + "/mux.ts"}) {
    const Scan same = scan({"-ts", file, "0", dump});
    EXPECT_EQ(same.status, 1) << dump;
    EXPECT_TRUE(same.out.empty()) << dump;
    EXPECT_TRUE(has_line(same.log, "[chansweep] ERROR: The EPG dump file \"" + dump +
                                       "\" is the input file; nothing is scanned"))
        << dump;
  }
  EXPECT_EQ(t::read_file(file), before);

  // Standard output that refuses the lines (here a pipe nobody reads; a full device alike).
  t::RunOptions closed;
  // These options replace the ones scan() passes, so the virtual clock has to be asked for again.
  closed.env = {"CHANSWEEP_CLOCK=virtual"};
  closed.stdout_to_closed_pipe = true;
  const t::RunResult unwritten = t::run_chansweep_with({"-ts", file, "0"}, closed);
  // An ordinary exit with 1 and a logged "Broken pipe" also show that SIGPIPE did not end the
  // process before it could report the failure.
  EXPECT_EQ(unwritten.status, 1);
  EXPECT_TRUE(has_line(log_messages(unwritten.err),
                       "[chansweep] ERROR: Unable to write the results to standard output: Broken pipe"));
}

// A run ended by a signal keeps its log: here one that waits for ever on a pipe without data.
TEST(TsScan, TheLogSurvivesTheSignalThatEndsARun) {
  const std::string fifo = t::make_temp_dir("e2e") + "/never.ts";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One pass for each signal, on the same FIFO; the reader and the writer of the first pass are
  // gone before the second starts.
  for (int signal_number : {SIGTERM, SIGINT}) {
    t::RunOptions options;
    // CHANSWEEP_TEST_STOPPED: a memory checker around the run counts nothing it still holds.
    options.env = {"CHANSWEEP_CLOCK=virtual", "CHANSWEEP_TEST_STOPPED=1"};
    options.while_running = [&](pid_t pid) {
      const int writer = open(fifo.c_str(), O_WRONLY);  // returns once the scan has opened its input
      // Gives the scan time to get from opening the FIFO to waiting for data. The writer stays
      // open until after the kill, since closing it earlier would give the scan an end of file and
      // let it finish by itself.
      usleep(200 * 1000);
      kill(pid, signal_number);
      if (writer >= 0) close(writer);
    };
    const t::RunResult r = t::run_chansweep_with({"-ts", fifo, "0"}, options);
    // The shell's convention for a run ended by a signal: 143 for SIGTERM (15) and 130 for SIGINT
    // (2).
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_TRUE(has_line(log_messages(r.err), "[chansweep] Scanning all bytes of the TS file: " + fifo)) << r.err;
  }
}

}  // namespace
