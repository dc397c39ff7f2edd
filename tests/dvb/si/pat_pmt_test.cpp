// PAT and PMT handlers: programs and PMT PIDs, stream classes, scrambling, the service PID list and
// the PMT dumps.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_env.hpp"
#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;
namespace clk = chansweep::clock;
namespace fs = std::filesystem;

namespace {

// The same PCR PID, 0x1FFF, goes into each PMT made here, the value MPEG-2 reserves for a program
// without a PCR. A section with no program info and one bare stream is 12 + 5 + 4 = 21 bytes long,
// CRC included.
Bytes pmt_section(unsigned program_number, const std::vector<PmtStream> &streams, const Bytes &program_info = {}) {
  return pmt(program_number, 0x1FFF, program_info, streams);
}

// The number is passed as both section number and last section number, so pat_section(programs, 1)
// is section 1 of a table that ends with section 1.
Bytes pat_section(const std::vector<PatEntry> &programs, unsigned section_number = 0) {
  return pat(1, programs, numbered(section_number, section_number));
}

// Four payload bytes after tag and length, 6 in all. It serves as a descriptor that has nothing to
// do with scrambling, and its size matters where InvalidPmtsStopAndAreParsedAgainNextTime
// miscounts it.
Bytes language_descriptor() { return descriptor(0x0A, cat({ascii("eng"), {0}})); }

using PatTest = SiParserTest;

// Program 0 names the network PID rather than a PMT, and PID 0x0F is too low for one. Both entries
// reach the log, but neither adds to pmt_count nor creates a channel; the 4 bytes left at the end
// are the CRC.
TEST_F(PatTest, NetworkPidAndLowPidsAreLoggedButPassedOver) {
  const Lines lines = feed(pat_section({{0, 0x10}, {1, 0x100}, {2, 0x0F}}));
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_pat() BEGIN", "parse_pat_table() found {0x0, 0x10}",
                          "parse_pat_table() found {0x1, 0x100}", "parse_pat_table() found {0x2, 0xf}",
                          "parse_pat_table() END; 4 bytes remain"}));
  EXPECT_TRUE(parser_->pat_parsed);
  EXPECT_EQ(parser_->pmt_count, 1);
  EXPECT_EQ(channel_count(), 1);
  ASSERT_NE(channel(1), nullptr);
  EXPECT_EQ(channel(1)->pmt_pid, 0x100);
}

TEST_F(PatTest, AtMostNinetyProgramsAreRecorded) {
  std::vector<PatEntry> programs;
  for (unsigned i = 1; i <= 91; ++i) programs.push_back({i, 0x100 + i});
  const Lines lines = feed(pat_section(programs));
  EXPECT_EQ(count_of(lines, "dvb_si_parser_parse_pat() END; too many PMTs"), 1);
  // The 91st entry is left unread: it and the CRC remain.
  EXPECT_EQ(lines.back(), "parse_pat_table() END; 8 bytes remain");
  EXPECT_EQ(channel_count(), 90);
  EXPECT_EQ(parser_->pmt_count, 90);
  EXPECT_EQ(channel(91), nullptr);
  // A PAT cut off at the limit still counts as parsed, so the programs past the 90th do not keep
  // the table open.
  EXPECT_TRUE(parser_->pat_parsed);
}

TEST_F(PatTest, OnlyTheFirstPatSectionCounts) {
  feed(pat_section({{1, 0x100}}));
  // The empty log shows that the second section is dropped before the PAT handler prints its BEGIN
  // line.
  EXPECT_TRUE(feed(pat_section({{2, 0x200}}, 1)).empty());
  EXPECT_EQ(channel(2), nullptr);
}

TEST_F(PatTest, ShortPatStopsWithoutMarkingTheTable) {
  const Bytes pat = pat_section({});
  // Seven bytes are one short of the 8-byte PAT header. The handler is called directly with a
  // false length, since the section itself is complete.
  const Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_pat(parser_, pat.data(), 7), 0); });
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_pat() BEGIN", "dvb_si_parser_parse_pat() END; invalid data for pat"}));
  EXPECT_FALSE(parser_->pat_parsed);
}

// Each PAT entry adds to pmt_count, even a repeated one, while a service's PMT is parsed once. The
// count therefore stops at 1 of 2 and only the timeout can end the wait.
TEST_F(PatTest, ProgramListedTwiceIsWaitedForUntilTheTimeout) {
  feed(cat({pat_section({{1, 0x100}, {1, 0x100}}), pmt_section(1, {{0x02, 0x101}})}));
  // With the SDT and EIT conditions marked as met, the missing PMT is all that holds the parser
  // back.
  parser_->sdt_sections.complete = 1;
  parser_->eit_found = 1;
  clk::advance_us(4000 * 1000);
  stderr_lines([&] { EXPECT_EQ(dvb_si_parser_finished(parser_), 0); });
  // The two steps add up to 11001 ms, just past the 11000 ms timeout; at 4000 ms the parser was
  // still waiting.
  clk::advance_us(7001 * 1000);
  Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_finished(parser_), 1); });
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_finished() parsed 1 of 2", "Finished (timeout 11000 ms)"}));
}

using PmtTest = SiParserTest;

TEST_F(PmtTest, FirstVideoAndFirstAudioStreamCount) {
  feed(pat_section({{1, 0x100}}));
  // The second audio stream (0x102) and the second video stream (0x103) are logged but do not
  // replace the first ones. The END line prints both PIDs in hex without a prefix.
  const Lines lines = feed(pmt_section(1, {{0x1B, 0x100}, {0x03, 0x101}, {0x04, 0x102}, {0x02, 0x103}}));
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_pmt() for sid 0x1", "dvb_si_parser_parse_pmt() found {0x100, 0x1b}",
                          "dvb_si_parser_parse_pmt() found {0x101, 0x3}", "dvb_si_parser_parse_pmt() found {0x102, 0x4}",
                          "dvb_si_parser_parse_pmt() found {0x103, 0x2}",
                          "dvb_si_parser_parse_pmt() END; a=101, v=100, sid=0x1"}));
  dvb_channel *c = channel(1);
  EXPECT_EQ(c->video_pid, 0x100);
  EXPECT_EQ(c->audio_pid, 0x101);
  EXPECT_TRUE(c->pmt_parsed);
  EXPECT_FALSE(c->scrambled);
  EXPECT_EQ(parser_->parsed_pmt_count, 1);
  EXPECT_FALSE(parser_->is_atsc);
  EXPECT_TRUE(feed(pmt_section(1, {{0x02, 0x200}})).empty());  // parsed once per service
  EXPECT_EQ(c->video_pid, 0x100);
  EXPECT_EQ(parser_->parsed_pmt_count, 1);
}

TEST_F(PmtTest, StreamClasses) {
  const struct {
    unsigned type;
    int video;
    int audio;
  } cases[] = {
      {0x01, 1, 0}, {0x02, 1, 0}, {0x10, 1, 0}, {0x1B, 1, 0}, {0xEA, 1, 0}, {0x03, 0, 1}, {0x04, 0, 1},
      {0x0F, 0, 1}, {0x11, 0, 1}, {0x81, 0, 1}, {0x00, 0, 0}, {0x06, 0, 0}, {0x24, 0, 0}, {0x86, 0, 0},
  };
  // Each case needs a program number of its own, because a service whose PMT has been parsed
  // ignores any later one.
  int program = 1;
  for (const auto &c : cases) {
    feed(pmt_section(program, {{c.type, 0x100}}));
    EXPECT_EQ(channel(program)->video_pid, c.video ? 0x100 : 0) << std::hex << c.type;
    EXPECT_EQ(channel(program)->audio_pid, c.audio ? 0x100 : 0) << std::hex << c.type;
    ++program;
  }
}

// Descriptors are taken in order and the first telling one decides: teletext or subtitling ahead
// of AC-3 means no audio, AC-3 ahead of teletext means audio. The log gives descriptor tags in
// decimal (0x6A is 106) and registration identifiers as the hex of their four letters ("EAC3" is
// 45414333). In the cut-short case the descriptor holds only "AC"; the "-3" behind it lies outside
// its length and must not complete the name.
TEST_F(PmtTest, PrivateStreamsAreAudioWhenTheirDescriptorsSaySo) {
  const Bytes ac3 = ac3_descriptor();
  const Bytes teletext = teletext_descriptor({TeletextPage{}});
  const struct {
    const char *what;
    unsigned type;
    Bytes descriptors;
    bool audio;
    std::string line;
  } cases[] = {
      {"AC-3 descriptor", 0x06, ac3, true, "descriptor 106"},
      {"teletext first", 0x06, cat({teletext, ac3}), false, ""},
      {"subtitling first", 0x06, cat({descriptor(0x59, {}), ac3}), false, ""},
      {"AC-3 before teletext", 0x06, cat({ac3, teletext}), true, "descriptor 106"},
      {"enhanced AC-3 on 0x87", 0x87, descriptor(0x7A, {0x00}), true, "descriptor 122"},
      {"AAC on 0x89", 0x89, descriptor(0x7C, {0x00}), true, "descriptor 124"},
      {"DTS on 0x8A is not private audio", 0x8A, descriptor(0x7B, {0x00}), false, ""},
      {"registration EAC3", 0x06, descriptor(0x05, ascii("EAC3")), true, "registration_descriptor 45414333"},
      {"registration DTS2", 0x82, descriptor(0x05, ascii("DTS2")), true, "registration_descriptor 44545332"},
      {"registration ABCD", 0x06, descriptor(0x05, ascii("ABCD")), false, ""},
      {"only the first registration", 0x06, cat({descriptor(0x05, ascii("ABCD")), descriptor(0x05, ascii("AC-3"))}),
       false, ""},
      {"registration cut short", 0x06, cat({descriptor(0x05, ascii("AC")), ascii("-3")}), false, ""},
      {"AC-3 descriptor on a section stream", 0x05, ac3, false, ""},
  };
  int program = 1;
  for (const auto &c : cases) {
    const Lines lines = feed(pmt_section(program, {{c.type, 0x120, c.descriptors}}));
    EXPECT_EQ(channel(program)->audio_pid, c.audio ? 0x120 : 0) << c.what;
    // Cases with an empty line check the audio PID alone.
    if (!c.line.empty()) {
      EXPECT_TRUE(has_line(lines, c.line)) << c.what;
    }
    EXPECT_TRUE(channel(program)->pmt_parsed) << c.what;
    ++program;
  }
}

// No PAT comes first, so no PMT PID is known and the ATSC mark has to come from the PMT itself.
TEST_F(PmtTest, LowPidsMarkTheStreamAtsc) {
  feed(pmt_section(1, {{0x02, 0x31}, {0x81, 0x14}}));
  EXPECT_TRUE(parser_->is_atsc);
}

TEST_F(PmtTest, LowPmtPidMarksTheStreamAtsc) {
  // Here the PAT supplies the low PID, 0x11, and the audio stream sits at 0x34 instead of 0x14.
  feed(cat({pat_section({{1, 0x11}}), pmt_section(1, {{0x02, 0x31}, {0x81, 0x34}})}));
  EXPECT_TRUE(parser_->is_atsc);
}

TEST_F(PmtTest, PmtOfAnUnlistedProgramStillFillsAChannel) {
  feed(pat_section({{1, 0x100}}));
  feed(pmt_section(7, {{0x02, 0x701}}));
  ASSERT_NE(channel(7), nullptr);
  EXPECT_EQ(channel(7)->video_pid, 0x701);
  EXPECT_EQ(channel(7)->pmt_pid, 0);
  // parsed_pmt_count also counts programs that the PAT does not list: it is 1 here although the
  // PMT of listed program 1 never came.
  EXPECT_EQ(parser_->parsed_pmt_count, 1);
}

// Service 1 carries the CA descriptor in its program info, service 2 on its second stream. Service
// 3 has a descriptor of another kind there, which must leave both the flag and the system id
// clear.
TEST_F(PmtTest, CaDescriptorAtProgramOrStreamLevelMarksTheServiceScrambled) {
  feed(pmt_section(1, {{0x02, 0x101}}, ca_descriptor(0x0B00, 0x400)));
  feed(pmt_section(2, {{0x02, 0x201}, {0x03, 0x202, ca_descriptor(0x0B00, 0x401)}}));
  feed(pmt_section(3, {{0x02, 0x301}, {0x03, 0x302, language_descriptor()}}));
  EXPECT_TRUE(channel(1)->scrambled);
  EXPECT_TRUE(channel(2)->scrambled);
  EXPECT_FALSE(channel(3)->scrambled);
  EXPECT_EQ(channel(1)->ca_system_id, 0x0B00);
  EXPECT_EQ(channel(2)->ca_system_id, 0x0B00);
  EXPECT_EQ(channel(3)->ca_system_id, 0);
}

TEST_F(PmtTest, TheFirstStreamWithATeletextDescriptorIsTheTeletextPid) {
  const Bytes teletext = teletext_descriptor({{"deu", 1, 1, 0x00}});
  feed(pmt_section(1, {{0x02, 0x101}, {0x06, 0x104, teletext}, {0x06, 0x105, teletext}}));
  feed(pmt_section(2, {{0x02, 0x201}, {0x06, 0x204}}));
  EXPECT_EQ(channel(1)->teletext_pid, 0x104);
  // The teletext streams have private type 0x06, yet neither becomes the audio PID.
  EXPECT_EQ(channel(1)->audio_pid, 0);
  EXPECT_EQ(channel(2)->teletext_pid, 0);
}

TEST_F(PmtTest, InvalidPmtsStopAndAreParsedAgainNextTime) {
  const Bytes pmt = pmt_section(1, {});
  // Eleven bytes are one short of the 12 that precede the program info, so the handler stops
  // before it logs a service id.
  Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_pmt(parser_, pmt.data(), 11), 0); });
  EXPECT_EQ(lines, Lines{"dvb_si_parser_parse_pmt() invalid data for pmt"});

  // The program info claims 7 bytes, but only the 2 descriptor bytes and the 4 of the CRC follow.
  // The service id is read before this check, so a channel exists afterwards with pmt_parsed still
  // clear.
  const Bytes long_program_info = long_section(0x02, 1, cat({u16(0xFFFF), u16(0xF000 | 7), {0x09, 0x04}}));
  lines = feed(long_program_info);
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_pmt() for sid 0x1", "dvb_si_parser_parse_pmt() invalid data for pi"}));
  EXPECT_FALSE(channel(1)->pmt_parsed);

  Bytes cut_stream = pmt_section(1, {{0x02, 0x101}, {0x03, 0x102, language_descriptor()}});
  // Claim 12 bytes of stream descriptors where 6 and the CRC follow.
  cut_stream[12 + 5 + 3] = 0xF0;
  // The second stream starts at 12 + 5 = 17; its type takes one byte and its PID two, which puts
  // the descriptor length at bytes 20 and 21. Twelve exceeds the 6 + 4 bytes that are left.
  cut_stream[12 + 5 + 4] = 12;
  // Without a matching CRC the section would be rejected before it reached the PMT handler.
  fix_crc(cut_stream);
  lines = feed(cut_stream);
  EXPECT_EQ(lines.back(), "dvb_si_parser_parse_pmt() invalid data for pd");
  // Streams read before the fault keep their effect: the video PID is set while the damaged audio
  // stream leaves none.
  EXPECT_EQ(channel(1)->video_pid, 0x101);
  EXPECT_EQ(channel(1)->audio_pid, 0);
  EXPECT_FALSE(channel(1)->pmt_parsed);
  EXPECT_EQ(parser_->parsed_pmt_count, 0);

  // Since pmt_parsed stayed clear, the next valid PMT of the service is read in full and fills in
  // the audio PID.
  feed(pmt_section(1, {{0x02, 0x101}, {0x03, 0x102}}));
  EXPECT_TRUE(channel(1)->pmt_parsed);
  EXPECT_EQ(channel(1)->audio_pid, 0x102);
}

TEST_F(PmtTest, ServiceOfInterestCollectsItsPidsInOrder) {
  // The service has to be chosen before the first section is fed, because its PIDs are collected
  // while the PAT and PMT are parsed.
  parser_->service_id = 0x200;
  feed(pat_section({{0x100, 0x280}, {0x200, 0x300}}));
  feed(pmt_section(0x100, {{0x02, 0x281}}));
  feed(pmt_section(0x200, {{0x02, 0x301}, {0x03, 0x302, ca_descriptor(0x0B00, 0x1FFF)}}, ca_descriptor(0x0B00, 0x400)));
  const std::vector<int> pids(parser_->service_pids, parser_->service_pids + parser_->service_pid_count);
  // The order is the PAT's PID 0, the PMT PID, the program's CA PID, then the streams. The null
  // PID 0x1FFF of the second CA descriptor is left out, as is 0x281 of the other service.
  EXPECT_EQ(pids, (std::vector<int>{0, 0x300, 0x400, 0x301, 0x302}));
  EXPECT_EQ(dvb_si_parser_got_service_pids(parser_), 1);
}

// With the directory /tmp/pmt present, parsers write each service's first PMT there.
class PmtDumpTest : public SiParserTest {
 protected:
  // The directory must exist before the base class sets up the parser. The resulting dump_pmt flag
  // outlasts the directory: DumpFailuresAreLoggedAndTheParseGoesOn removes it and the parser still
  // tries to write.
  void SetUp() override {
    fs::create_directories(dump_dir_);
    SiParserTest::SetUp();
  }
  void TearDown() override {
    SiParserTest::TearDown();
    fs::remove_all(dump_dir_);
  }
  const std::string dump_dir_ = chansweep::test::rooted("/tmp/pmt");
  // File names carry the service id in decimal, log lines in hex: 28006 is 0x6d66. dump_dir_ must
  // stay declared above this member, whose initializer reads it.
  const std::string dump_file_ = dump_dir_ + "/pmt_28006.dat";
  const Bytes pmt_ = pmt_section(28006, {{0x02, 0x101}});
};

TEST_F(PmtDumpTest, FirstPmtOfAServiceIsWrittenOnce) {
  ASSERT_TRUE(parser_->dump_pmt);
  EXPECT_FALSE(has_line(feed(pmt_), "dvb_si_parser_parse_pmt(): PMT for sid 0x6d66 already dumped"));
  EXPECT_EQ(chansweep::test::read_file(dump_file_), std::string(pmt_.begin(), pmt_.end()));
  // The same parser skips the repeated PMT altogether, so "already dumped" can only be seen with a
  // new parser.
  EXPECT_TRUE(feed(pmt_).empty());

  // This second parser belongs to the test, which has to free it. It finds the file of the first
  // one, leaves it alone and still parses the PMT.
  dvb_si_parser *later = dvb_si_parser_create();
  const Lines lines = stderr_lines([&] { dvb_si_parser_next(later, pmt_.data(), int(pmt_.size())); });
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_pmt(): PMT for sid 0x6d66 already dumped"));
  EXPECT_TRUE(later->channels->pmt_parsed);
  dvb_si_parser_free(later);
}

TEST_F(PmtDumpTest, PlantedLinksAreNeverWrittenThrough) {
  const std::string target = chansweep::test::rooted("/config/precious");
  chansweep::test::write_file(target, "keep");
  fs::create_symlink(target, dump_file_);
  // A link whose target does not exist: opening it for plain creation would create the target. The
  // name counts as taken all the same.
  const std::string dangling = chansweep::test::rooted("/config/never_created");
  fs::create_symlink(dangling, dump_dir_ + "/pmt_1.dat");

  Lines lines = feed(cat({pmt_, pmt_section(1, {{0x02, 0x101}})}));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_pmt(): PMT for sid 0x6d66 already dumped"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_pmt(): PMT for sid 0x1 already dumped"));
  EXPECT_EQ(chansweep::test::read_file(target), "keep");
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_TRUE(channel(28006)->pmt_parsed);
  EXPECT_TRUE(channel(1)->pmt_parsed);

  // The folder itself a link to a folder elsewhere: nothing lands there.
  restart();
  const std::string elsewhere = chansweep::test::make_temp_dir("pmt-elsewhere");
  fs::remove_all(dump_dir_);
  // The file name is free inside the linked folder, so the refusal is logged as a failed creation
  // and not as "already dumped".
  fs::create_directory_symlink(elsewhere, dump_dir_);
  lines = feed(pmt_);
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_pmt(): Unable to create PMT dump " + dump_file_));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(channel(28006)->pmt_parsed);
  fs::remove(dump_dir_);
}

TEST_F(PmtDumpTest, DumpFailuresAreLoggedAndTheParseGoesOn) {
  fs::remove_all(dump_dir_);
  chansweep::test::write_file(dump_dir_, "not a directory");
  Lines lines = feed(pmt_);
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_pmt(): Unable to create PMT dump " + dump_file_));
  EXPECT_TRUE(channel(28006)->pmt_parsed);
  // The plain file has to go first, as create_directories fails on a path that exists but is no
  // directory.
  fs::remove(dump_dir_);
  fs::create_directories(dump_dir_);

  // A file size limit below the section makes the one write short. It limits every file, so the
  // log goes to a pipe meanwhile.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges. Four bytes are well
  // below the 21 of the section.
  small.rlim_cur = 4;
  int log_pipe[2];
  ASSERT_EQ(pipe(log_pipe), 0);
  fflush(stderr);
  const int saved_stderr = dup(2);
  dup2(log_pipe[1], 2);
  // By default SIGXFSZ ends the process; when it is ignored, a write past the limit returns an
  // error or a short count instead.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // A service not seen yet is needed, because this parser has already parsed 28006 and would not
  // try to dump it again.
  const Bytes other = pmt_section(2, {{0x02, 0x201}});
  dvb_si_parser_next(parser_, other.data(), int(other.size()));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, SIG_DFL);
  fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  // Descriptor 2 was the other copy of the write end and now points back to the old stderr. With
  // this one closed as well, the read loop below meets end of file instead of blocking.
  close(log_pipe[1]);
  std::string captured;
  char chunk[4096];
  for (ssize_t n; (n = read(log_pipe[0], chunk, sizeof chunk)) > 0;) captured.append(chunk, static_cast<size_t>(n));
  close(log_pipe[0]);
  lines = log_messages(captured);
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_pmt(): Unable to dump PMT to " + dump_dir_ + "/pmt_2.dat"));
  EXPECT_TRUE(channel(2)->pmt_parsed);
}

TEST_F(PmtDumpTest, NameLongerThanTheLimitIsNotCreatedUnderAShorterName) {
  // Copied into a string, since the setenv below may invalidate the pointer that getenv returns.
  const std::string saved_root = getenv("CHANSWEEP_ROOT");
  const std::string long_root = saved_root + "/" + std::string(240, 'r');
  setenv("CHANSWEEP_ROOT", long_root.c_str(), 1);
  const Lines lines = feed(pmt_);
  setenv("CHANSWEEP_ROOT", saved_root.c_str(), 1);
  // Only the start of the message is matched, so the check does not depend on how the overlong
  // path is printed.
  const auto failed = lines_starting(lines, "dvb_si_parser_parse_pmt(): Unable to create PMT dump ");
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_TRUE(channel(28006)->pmt_parsed);
}

}  // namespace
