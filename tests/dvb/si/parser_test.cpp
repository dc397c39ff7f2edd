// SI parser core: buffer intake, CRC test and dispatch, EIT dispatch, section maps, the completion
// test rule by rule under the virtual clock, and the static instance.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;
namespace clk = chansweep::clock;

namespace {

// Tests the SI parser around its table handlers: how a buffer is cut into sections, checked and
// dispatched, how section maps fill up, and when a scan counts as finished. Most tests feed bytes
// to the fixture's parser and compare the whole list of logged lines, so an unexpected line fails
// as well as an absent one. The completion tests skip the bytes, set parser fields directly and
// move a virtual clock, since the rules depend on the parser's age. The last test uses the
// process-wide static instance, which outlives a test and is therefore cleaned up before and after
// use.
const Bytes kTdt = {0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x45, 0x00};
// A section the parser does not know (NIT of another network): one line, go on.
const Bytes kOtherNit = nit(1, {}, {}, {}, false);
// The whole trace of kOtherNit. Placed after a damaged section, this line proves that the intake
// went on to the next one.
const std::string kOtherNitLine = "dvb_si_parser_next() unexpected table_id 0x41";

// An EIT without events, which comes to 18 bytes with its CRC. The table id and network id vary
// because dispatch depends on the first and the handler records the second.
Bytes eit_section(unsigned table_id, unsigned onid) {
  EitHeader header;
  header.table_id = table_id;
  header.service_id = 0x101;
  header.transport_stream_id = 0x22;
  header.original_network_id = onid;
  return eit(header, {});
}

// Walks one parser through its life: defaults on creation, what cleanup empties, and what free
// reports.
TEST(ParserLife, NewParserStateCleanupAndFree) {
  clk::use_virtual();
  // Moving the clock before creation shows that start_ms is taken from it: 2,500,000 us gives 2500
  // ms, not 0.
  clk::advance_us(2500 * 1000);
  dvb_si_parser *parser = dvb_si_parser_create();
  EXPECT_EQ(parser->start_ms, 2500u);
  EXPECT_EQ(parser->timeout_ms, 11000u);
  EXPECT_EQ(parser->service_id, -1);
  // The OR is zero only if each of the flags is zero, so one comparison covers them all.
  EXPECT_EQ(parser->pat_parsed | parser->is_atsc | parser->dump_pmt | parser->check_dvb_crc | parser->offline, 0);
  EXPECT_EQ(parser->channels, nullptr);
  EXPECT_EQ(parser->bouquets, nullptr);
  dvb_add_cache_entry_if_needed(parser, 1);
  dvb_add_cache_entry_if_needed(parser, 2);
  // The parser owns this array from here on: the test does not free it, and cleanup must leave a
  // null pointer and a count of 0.
  parser->atsc_pids = static_cast<int32_t *>(malloc(2 * sizeof(int32_t)));
  parser->atsc_pid_count = 2;
  parser->crc_error_count = 3;
  dvb_si_parser_cleanup(parser);
  EXPECT_EQ(parser->channels, nullptr);
  EXPECT_EQ(parser->atsc_pids, nullptr);
  EXPECT_EQ(parser->atsc_pid_count, 0);
  // The error count is not reset by cleanup, so free still reports the 3 set above.
  EXPECT_EQ(stderr_lines([&] { dvb_si_parser_free(parser); }), Lines{"crc_error_count = 3"});
  // Freeing null is allowed and logs nothing.
  EXPECT_TRUE(stderr_lines([] { dvb_si_parser_free(nullptr); }).empty());
}

using IntakeTest = SiParserTest;

// A section header takes three bytes, the table id and two with the length, so one or two bytes
// cannot be read as a section. An empty buffer, by contrast, is no error.
TEST_F(IntakeTest, EmptyBufferDoesNothingAndStrayBytesAreReported) {
  EXPECT_TRUE(feed({}).empty());
  EXPECT_EQ(feed({0x00}), Lines{"dvb_si_parser_next() invalid data for si_tab"});
  EXPECT_EQ(feed({0x00, 0xB0}), Lines{"dvb_si_parser_next() invalid data for si_tab"});
}

// The intake works through the buffer section by section, so a short tail is reported last and
// does not undo the PAT before it.
TEST_F(IntakeTest, WholeSectionsAreHandledBeforeTheStrayBytesAfterThem) {
  const Lines lines = feed(cat({kOtherNit, pat(1, {{1, 0x100}}), {0x42, 0xF0}}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), kOtherNitLine);
  EXPECT_TRUE(parser_->pat_parsed);
  EXPECT_EQ(lines.back(), "dvb_si_parser_next() invalid data for si_tab");
}

// Cutting one byte off leaves the length field intact but pointing one byte past the buffer. With
// no end to step to, the intake gives up the rest of the buffer.
TEST_F(IntakeTest, SectionLongerThanTheBufferDropsTheRest) {
  const Bytes cut(kOtherNit.begin(), kOtherNit.end() - 1);
  EXPECT_EQ(feed(cat({kOtherNit, cut})), (Lines{kOtherNitLine, "dvb_si_parser_next() invalid data for sect"}));
}

TEST_F(IntakeTest, BadCrcDropsOnlyThatSection) {
  Bytes corrupt = pat(1, {{1, 0x100}});
  // Byte 9 lies in the PAT's first entry, behind the length field in bytes 1 and 2. The section
  // therefore fails its CRC while its length still leads to the next section.
  corrupt[9] ^= 0x01;
  EXPECT_EQ(feed(cat({corrupt, kOtherNit})), (Lines{"dvb_si_parser_next() END; CRC Error 1", kOtherNitLine}));
  EXPECT_EQ(parser_->crc_error_count, 1);
  EXPECT_FALSE(parser_->pat_parsed);
  // The number in the line is the parser's running total, so it goes on to 2 across feeds.
  EXPECT_EQ(feed(corrupt), Lines{"dvb_si_parser_next() END; CRC Error 2"});
}

// With the top bit of the second byte clear, a section carries no CRC to check. The TDT sets the
// current time from such a section; a BAT id in the same form is passed over without a line, a
// mark or a CRC error.
TEST_F(IntakeTest, SectionsWithoutSyntaxIndicatorSkipTheCrcTestAndOnlyTheTdtIsRead) {
  EXPECT_TRUE(feed(kTdt).empty());
  EXPECT_EQ(_current_time, 750516300);
  EXPECT_TRUE(feed(short_section(0x4A, {0x01, 0x02, 0x03})).empty());
  EXPECT_EQ(parser_->bat_sections.seen[0], 0);
  EXPECT_EQ(parser_->crc_error_count, 0);
}

// Each case states the entire trace, so an empty list means the table is dropped silently.
TEST_F(IntakeTest, TablesThatAreOnlyNamedOrIgnored) {
  const struct {
    unsigned table_id;
    Lines lines;
  } cases[] = {
      {0x01, {"dvb_si_parser_next() unexpected table_id 0x01"}},
      {0x41, {kOtherNitLine}},
      {0xFE, {"dvb_si_parser_next() unexpected table_id 0xfe"}},
      {0xC9, {"dvb_si_parser_parse_cvct()"}},
      {0xCA, {"dvb_si_parser_parse_atsc_rrt()"}},
      {0xCC, {"dvb_si_parser_parse_atsc_ett()"}},
      {0xD3, {"dvb_si_parser_parse_dcct()"}},
      {0xD4, {"dvb_si_parser_parse_dccsct()"}},
      {0x46, {}},
      {0x73, {}},
      {0x50, {}},  // EIT schedule on a live stream
      {0x6F, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(feed(long_section(c.table_id, 1, {0xF0, 0x00})), c.lines) << std::hex << c.table_id;
  }
}

TEST_F(IntakeTest, CopiesOfVerifiedSectionsStayWithinTheirByteBound) {
  // 1,000 different sections of 4 KB, as a flood of new tables would bring: 4 MB that the cache
  // of verified sections must not keep.
  const Bytes filler(4000, 0x5A);
  // Table 0x46 is ignored without a line, and changing the id makes each section differ, so the
  // copies kept after the CRC test are all that can grow. At about 4 KB each, some 260 sections
  // fill the bound of 1 MB, and the loop goes far beyond that.
  for (unsigned i = 0; i < 1000; ++i) {
    const Bytes other_sdt = long_section(0x46, i, filler);
    feed(other_sdt);
    ASSERT_LE(chansweep::si_parser_verified_section_bytes(), size_t{1} << 20) << "after section " << i;
  }
  // A lower bound of 512 KB keeps the test from passing with a cache that stores nothing or
  // empties itself completely on each overflow near the end.
  EXPECT_GT(chansweep::si_parser_verified_section_bytes(), size_t{1} << 19);  // yet it keeps what it may
}

TEST_F(IntakeTest, HandlerThatStopsAbandonsOnlyItsOwnSection) {
  // A malformed PAT (valid CRC) shares its buffer with the sections after it: they are handled.
  const Lines lines = feed(cat({with_crc({0x00, 0xB0, 0x04}), kOtherNit, pat(0x22, {{0x101, 0x100}})}));
  // The malformed PAT has a length of 4, which is its CRC alone, so it passes the intake but has
  // no room for the PAT header. The good PAT ends with 4 bytes left, again the CRC.
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_pat() BEGIN", "dvb_si_parser_parse_pat() END; invalid data for pat",
                          kOtherNitLine, "dvb_si_parser_parse_pat() BEGIN",
                          "parse_pat_table() found {0x101, 0x100}", "parse_pat_table() END; 4 bytes remain"}));
  EXPECT_TRUE(parser_->pat_parsed);
}

TEST_F(IntakeTest, LoopsEndWhereTheirLengthsSayNeverInTheCrc) {
  // Bytes after a loop (stuffing, fields of a later revision) are no entry of it, and the CRC is
  // never read as one.
  const Bytes pat_with_stuffing = long_section(0x00, 0x22, cat({u16(0x101), u16(0xE100), {0xFF, 0xFF}}));
  Lines lines = feed(pat_with_stuffing);
  // Two stuffing bytes plus the CRC leave 6. A PAT entry takes 4 bytes, so a loop that ran to the
  // end of the section would read a false program from them.
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_pat() BEGIN", "parse_pat_table() found {0x101, 0x100}",
                          "parse_pat_table() END; 6 bytes remain"}));
  EXPECT_EQ(parser_->pmt_count, 1);

  // A PMT stream entry without descriptors takes 5 bytes, exactly the stuffing byte plus the CRC,
  // so a loop that missed its end by that much would find one more stream.
  const Bytes pmt_with_stuffing =
      long_section(0x02, 0x101, cat({u16(0xE100), length12({}), {0x1B}, u16(0xE101), length12({}), {0xFF}}));
  lines = feed(pmt_with_stuffing);
  EXPECT_EQ(lines.back(), "dvb_si_parser_parse_pmt() END; a=0, v=101, sid=0x101");
  EXPECT_TRUE(channel(0x101)->pmt_parsed);

  // The entry is well formed but follows a loop whose length covers just the other one. If the
  // length were ignored, channel 0x201 would appear.
  const Bytes outside = cat({u16(0x23), u16(0x33), length12(lcn_descriptor({{0x201, 9}}))});
  const Bytes inside = cat({u16(0x22), u16(0x33), length12(lcn_descriptor({{0x101, 7}}))});
  feed(long_section(0x40, 12, cat({length12({}), length12(inside), outside})));
  EXPECT_TRUE(parser_->nit_parsed);
  EXPECT_EQ(channel(0x101)->lcn, 7);
  EXPECT_EQ(channel(0x201), nullptr);

  // The same trap for the BAT: the second stream's service list is valid but lies behind the
  // declared loop length, so only service 0x101 may enter the bouquet.
  const Bytes listed = cat({u16(0x22), u16(0x33), length12(service_list_descriptor({{0x101, 0x01}}))});
  const Bytes unlisted = cat({u16(0x23), u16(0x33), length12(service_list_descriptor({{0x201, 0x01}}))});
  feed(long_section(0x4A, 0x1234, cat({length12({}), length12(listed), unlisted})));
  ASSERT_NE(bouquets_, nullptr);
  ASSERT_NE(bouquets_->entries, nullptr);
  EXPECT_EQ(bouquets_->entries->service_id, 0x101);
  EXPECT_EQ(bouquets_->entries->next, nullptr);

  restart();
  VctChannel one;
  one.short_name = "ONE";
  one.program_number = 0x101;
  // Additional descriptors of 32 bytes, a channel's size, that would read as program 0x2020
  // with an empty descriptor loop.
  feed(tvct(0x22, {one}, descriptor(0xA0, cat({Bytes(26, 0x20), {0xFC, 0x00, 0x20, 0x20}}))));
  // The descriptor is 2 + 26 + 4 = 32 bytes long, so a loop driven by the remaining length instead
  // of the channel count would add a second channel.
  EXPECT_EQ(channel_count(), 1);
}

using EitDispatchTest = SiParserTest;

// On a live stream the first such section sets eit_found, and later ones are dropped before the
// handler logs BEGIN, so the network id stays at 8916.
TEST_F(EitDispatchTest, LiveStreamRecordsTheFirstActualPresentFollowingSection) {
  EXPECT_EQ(feed(eit_section(0x4E, 8916)),
            (Lines{"dvb_si_parser_parse_eit() BEGIN", "dvb_si_parser_parse_eit() END; table_id = 0x4e onid = 8916"}));
  EXPECT_TRUE(parser_->eit_found);
  EXPECT_EQ(parser_->original_network_id, 8916);
  EXPECT_TRUE(feed(eit_section(0x4E, 1)).empty());
  EXPECT_EQ(parser_->original_network_id, 8916);
}

// Dispatch drops table 0x50 on a live stream without a line, so the handler's own branch for it is
// reached by a direct call. It returns 1 but records neither the network id nor eit_found.
TEST_F(EitDispatchTest, OtherEitOnALiveStreamIsNamedOnlyWhenCalledDirectly) {
  const Bytes section = eit_section(0x50, 8916);
  const Lines lines =
      stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_eit(parser_, section.data(), int(section.size())), 1); });
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_eit() BEGIN", "dvb_si_parser_parse_eit() END; table_id 0x50"}));
  EXPECT_FALSE(parser_->eit_found);
  EXPECT_EQ(parser_->original_network_id, 0);
}

// Offline the handler runs for each EIT id tried here and passes the section on for its events.
TEST_F(EitDispatchTest, OfflineParserTakesEveryEitAndNeverMarksOneFound) {
  parser_->offline = 1;
  for (unsigned table_id : {0x4Eu, 0x50u, 0x6Fu}) {
    char end_line[80];
    // The network id differs per table and is printed in decimal: for 0x4E it is 0x1000 + 0x4E =
    // 4174.
    snprintf(end_line, sizeof end_line, "dvb_si_parser_parse_eit() END; table_id = 0x%02x onid = %d", table_id,
             0x1000 + table_id);
    const Lines lines = feed(eit_section(table_id, 0x1000 + table_id));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "dvb_si_parser_parse_eit() BEGIN");
    EXPECT_EQ(lines.back(), end_line);
    // The whole section, CRC included, reached the EPG extraction.
    EXPECT_NE(lines[lines.size() - 2].find("#EPG dvb_parse_eit(): 18 bytes, CRC 0x"), std::string::npos);
    // Each section overwrites the id here, whereas a live parser keeps the one from its first EIT.
    EXPECT_EQ(parser_->original_network_id, static_cast<int>(0x1000 + table_id));
  }
  EXPECT_FALSE(parser_->eit_found);
}

TEST_F(EitDispatchTest, ShortEitIsAbandoned) {
  // The length 0x0A matches the bytes, 3 + 10 = 13 with the CRC, so the section passes the intake.
  // It is still shorter than the 18 bytes of an EIT without events, and the handler stops.
  EXPECT_EQ(feed(with_crc({0x4E, 0xF0, 0x0A, 0x01, 0x01, 0xC1, 0x00, 0x00, 0x00})),
            (Lines{"dvb_si_parser_parse_eit() BEGIN", "dvb_si_parser_parse_eit() END; invalid data for eit"}));
  EXPECT_FALSE(parser_->eit_found);
}

TEST(SectionMap, MarksNewSectionsAndCompletesTheTable) {
  dvb_si_section_map map{};
  int result = -1;
  // Returns the logged line and leaves the function's own result in the variable outside, so both
  // can be checked after one call.
  const auto mark = [&](int number, int last) {
    return stderr_lines([&] { result = dvb_si_mark_section(&map, number, last); });
  };
  // The first sign tells whether the number was seen before ('X') or is new ('_'), the second
  // whether the table is complete after this mark ('A'), followed by the number and the last
  // number. With last 1, section 0 alone leaves the table open.
  EXPECT_EQ(mark(0, 1), Lines{"{0000-00-00 00:00:00} dvb_si_mark_section() _/_/0/1"});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(mark(1, 1), Lines{"{0000-00-00 00:00:00} dvb_si_mark_section() _/A/1/1"});
  EXPECT_EQ(result, 1);
  // A repeat returns 0, which tells a handler to leave the section alone.
  EXPECT_EQ(mark(1, 1), Lines{"{0000-00-00 00:00:00} dvb_si_mark_section() X/A/1/1"});
  EXPECT_EQ(result, 0);
  // A number above the last one is refused before it touches the map, so seen[3] stays 0.
  EXPECT_EQ(mark(3, 2), Lines{"dvb_si_mark_section() error: current_num > last_section"});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(map.seen[3], 0);
  // Numbers are 8-bit; a map never loses its complete flag, even when a later last number is larger.
  EXPECT_EQ(mark(0x102, 0x103), Lines{"{0000-00-00 00:00:00} dvb_si_mark_section() _/A/2/3"});
}

// The largest table an 8-bit number allows. Counting down to 0 leaves only section 255 open, so
// the map must include its last index, and the order of arrival must not matter.
TEST(SectionMap, AllTwoHundredFiftySixSectionsCompleteATableOfLast255) {
  dvb_si_section_map map{};
  stderr_lines([&] {
    for (int n = 254; n >= 0; --n) EXPECT_EQ(dvb_si_mark_section(&map, n, 255), 1);
  });
  EXPECT_EQ(map.complete, 0);
  stderr_lines([&] { EXPECT_EQ(dvb_si_mark_section(&map, 255, 255), 1); });
  EXPECT_EQ(map.complete, 1);
}

// The completion test under the virtual clock: the parser was made at monotonic time 0.
class CompletionTest : public SiParserTest {
 protected:
  // Sets the least that satisfies the "all tables found" rule for a DVB stream: PAT, SDT and EIT
  // seen, as many PMTs parsed as announced, and one channel. Tests then undo single conditions.
  void all_tables_found() {
    parser_->pat_parsed = 1;
    parser_->sdt_sections.complete = 1;
    parser_->eit_found = 1;
    parser_->pmt_count = 1;
    parser_->parsed_pmt_count = 1;
    dvb_add_cache_entry_if_needed(parser_, 1);
  }
  // dvb_si_parser_finished once the parser is elapsed_ms old; its lines go to *lines.
  int finished_at(int64_t elapsed_ms, Lines *lines = nullptr) {
    // The clock moves by differences, so the target age is turned into the time still to go: 4100
    // ms after a call at 4000 advances by 100 ms. Ages must therefore not fall within one parser's
    // life.
    clk::advance_us(elapsed_ms * 1000 - clk::monotonic_us());
    int result = -1;
    Lines written = stderr_lines([&] { result = dvb_si_parser_finished(parser_); });
    if (lines != nullptr) *lines = written;
    return result;
  }
};

// Three reasons to stop hold at once, and the final line shows that the timeout is the one
// reported.
TEST_F(CompletionTest, TimeoutComesFirstForALiveParser) {
  all_tables_found();
  parser_->skip_transponder = 1;
  parser_->time_set = 1;
  Lines lines;
  EXPECT_EQ(finished_at(11001, &lines), 1);
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_finished() parsed 1 of 1", "Finished (timeout 11000 ms)"}));
}

// The limit must be exceeded: 11000 ms goes on, 11001 ms ends the scan. Offline even ten minutes
// do not, since reading a recording has no deadline.
TEST_F(CompletionTest, NoTimeoutAtElevenSecondsExactlyNorEverWhenOffline) {
  parser_->pat_parsed = 1;
  Lines lines;
  EXPECT_EQ(finished_at(11000, &lines), 0);
  EXPECT_TRUE(lines.empty());
  parser_->offline = 1;
  EXPECT_EQ(finished_at(600000, &lines), 0);
  EXPECT_TRUE(lines.empty());
}

// The skip flag needs neither complete tables nor the three-second wait, so the scan ends at 500
// ms.
TEST_F(CompletionTest, SkipComesBeforeTheClockRule) {
  parser_->skip_transponder = 1;
  parser_->time_set = 1;
  Lines lines;
  EXPECT_EQ(finished_at(500, &lines), 1);
  EXPECT_EQ(lines, Lines{"Finished (skip this transponder) in 500 ms"});
}

// set_time asks for the clock and time_set reports that it was set. With both on, no tables are
// needed and no minimum age applies.
TEST_F(CompletionTest, ClockSetEndsTheScanAtOnce) {
  parser_->set_time = 1;
  parser_->time_set = 1;
  Lines lines;
  EXPECT_EQ(finished_at(700, &lines), 1);
  EXPECT_EQ(lines, Lines{"Finished (system time set) in 700 ms"});
}

// Tables found at 5000 ms would normally end the scan. A parser that is to set the clock goes on
// while time_set is 0, and one that checks CRCs goes on until the timeout.
TEST_F(CompletionTest, ClockSettingAndCrcCheckingScansWaitForTheirOwnEnd) {
  all_tables_found();
  parser_->set_time = 1;
  EXPECT_EQ(finished_at(5000), 0);
  parser_->set_time = 0;
  parser_->check_dvb_crc = 1;
  EXPECT_EQ(finished_at(6000), 0);
  EXPECT_EQ(finished_at(11001), 1);
}

// The marker is looked up when a parser is created: the one made after the file was written has
// the mode on, while the fixture's parser, made earlier, keeps it off.
TEST_F(CompletionTest, CrcCheckingIsSwitchedOnByItsMarkerFile) {
  chansweep::test::write_rooted_file("/config/check_dvb_crc", "");
  dvb_si_parser *checking = dvb_si_parser_create();
  EXPECT_EQ(checking->check_dvb_crc, 1);
  dvb_si_parser_free(checking);
  // Removed so that parsers created by later tests do not start in CRC checking mode.
  std::remove(chansweep::test::rooted("/config/check_dvb_crc").c_str());
  EXPECT_EQ(parser_->check_dvb_crc, 0);
}

// The limit is inclusive: at 2999 ms the scan goes on although nothing is lacking, at 3000 ms it
// ends.
TEST_F(CompletionTest, AllTablesFoundCountOnlyFromThreeSeconds) {
  all_tables_found();
  EXPECT_EQ(finished_at(2999), 0);
  Lines lines;
  EXPECT_EQ(finished_at(3000, &lines), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Finished (all tables found) in 3000 ms");
}

TEST_F(CompletionTest, EachMissingTableHoldsTheScanBack) {
  // Each entry alters the complete state in one respect. A BAT seen in section 0 or 2 must be
  // completed first, while section 5 alone does not hold the scan back. For ATSC a complete TVCT
  // takes the place of the SDT.
  const struct {
    const char *what;
    std::function<void(dvb_si_parser *)> change;
    int expected;
  } cases[] = {
      {"nothing missing", [](dvb_si_parser *) {}, 1},
      {"PAT", [](dvb_si_parser *p) { p->pat_parsed = 0; }, 0},
      {"SDT", [](dvb_si_parser *p) { p->sdt_sections.complete = 0; }, 0},
      {"EIT", [](dvb_si_parser *p) { p->eit_found = 0; }, 0},
      {"a PMT", [](dvb_si_parser *p) { p->pmt_count = 2; }, 0},
      {"channels", [](dvb_si_parser *p) { dvb_si_parser_cleanup(p); }, 0},
      {"BAT section 0 seen", [](dvb_si_parser *p) { p->bat_sections.seen[0] = 1; }, 0},
      {"BAT section 2 seen", [](dvb_si_parser *p) { p->bat_sections.seen[2] = 1; }, 0},
      {"BAT section 5 only", [](dvb_si_parser *p) { p->bat_sections.seen[5] = 1; }, 1},
      {"BAT complete",
       [](dvb_si_parser *p) {
         p->bat_sections.seen[0] = 1;
         p->bat_sections.complete = 1;
       },
       1},
      {"ATSC without TVCT", [](dvb_si_parser *p) { p->is_atsc = 1; }, 0},
      {"ATSC with TVCT",
       [](dvb_si_parser *p) {
         p->is_atsc = 1;
         p->sdt_sections.complete = 0;
         p->vct_sections.complete = 1;
       },
       1},
  };
  for (const auto &c : cases) {
    // Each case needs a new parser on a clock set back to 0. Otherwise finished_at(4000) would
    // have nothing left to advance, and the parser would be too young to finish.
    restart();
    all_tables_found();
    c.change(parser_);
    EXPECT_EQ(finished_at(4000), c.expected) << c.what;
  }
}

// Progress is logged when the SDT is complete and the count differs from the one logged last. With
// 77 or 78 of 80 PMTs the scan cannot finish, so no other line mixes in.
TEST_F(CompletionTest, ParsedCountIsLoggedWhenItChangesOnceTheServiceTableIsComplete) {
  const std::string line77 = "dvb_si_parser_finished() parsed 77 of 80";
  parser_->pat_parsed = 1;
  parser_->pmt_count = 80;
  parser_->parsed_pmt_count = 77;
  Lines lines;
  finished_at(4000, &lines);
  EXPECT_TRUE(lines.empty());  // SDT not complete yet
  parser_->sdt_sections.complete = 1;
  finished_at(4100, &lines);
  EXPECT_EQ(lines, Lines{line77});
  finished_at(4200, &lines);
  EXPECT_TRUE(lines.empty());
  parser_->parsed_pmt_count = 78;
  finished_at(4300, &lines);
  EXPECT_EQ(lines, Lines{"dvb_si_parser_finished() parsed 78 of 80"});

  // Each parser remembers what it logged: the next transponder's parser logs its own count.
  restart();
  parser_->pat_parsed = 1;
  parser_->pmt_count = 80;
  parser_->parsed_pmt_count = 78;
  parser_->sdt_sections.complete = 1;
  // The count 78 is the one the previous parser logged last. Were that memory shared between
  // parsers, this call would stay silent.
  finished_at(4000, &lines);
  EXPECT_EQ(lines, Lines{"dvb_si_parser_finished() parsed 78 of 80"});
}

// The static instance keeps its state between calls, so the test shows what cleanup must forget:
// recorded bouquets and their map, the MGT flag, the ATSC flag and the pid list.
TEST(StaticInstance, CleanupReturnsItToItsFirstStateAndBouquetsAreRecordedAgain) {
  const Bytes bouquet = bat(0x1234, {}, {{1, 2, service_list_descriptor({{0x101, 0x01}})}});
  const std::string entry_line = "dvb_si_parser_parse_bat() si=0x101 st=0x01";
  const auto feed_static = [](const Bytes &b) {
    return stderr_lines([&] { EXPECT_EQ(dvb_si_parser_next_static(b.data(), static_cast<int>(b.size())), 1); });
  };
  // Other tests in the process may have used the instance, so start from a known state.
  dvb_si_parser_cleanup_static();
  EXPECT_TRUE(has_line(feed_static(bouquet), entry_line));
  EXPECT_FALSE(has_line(feed_static(bouquet), entry_line));  // nothing new: the BAT map is complete now
  EXPECT_TRUE(feed_static(bouquet).empty());
  dvb_si_parser_cleanup_static();
  // The service line appears again only if cleanup dropped both the bouquet entry and the complete
  // flag: either one left behind would suppress it.
  EXPECT_TRUE(has_line(feed_static(bouquet), entry_line));

  MgtTable eit0;
  eit0.table_type = 0x0100;
  eit0.pid = 0x1D00;
  // One MGT section turns on both flags and supplies the pid of its EIT table for the caller to
  // read back.
  feed_static(mgt({eit0}));
  EXPECT_EQ(dvb_si_parser_has_mgt_static(), 1);
  EXPECT_EQ(dvb_si_parser_is_atsc_static(), 1);
  int32_t *pids = nullptr;
  int count = 0;
  dvb_si_parser_get_atsc_pids_static(&pids, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(pids[0], 0x1D00);
  dvb_si_parser_cleanup_static();
  EXPECT_EQ(dvb_si_parser_has_mgt_static(), 0);
  EXPECT_EQ(dvb_si_parser_is_atsc_static(), 0);
  // The getter must overwrite both outputs, since pids and count still hold the values of the
  // earlier call.
  dvb_si_parser_get_atsc_pids_static(&pids, &count);
  EXPECT_EQ(pids, nullptr);
  EXPECT_EQ(count, 0);
  dvb_si_parser_set_atsc_static(1);
  EXPECT_EQ(dvb_si_parser_is_atsc_static(), 1);
  // Drops the ATSC mode set by hand so that it does not reach later users of the instance.
  dvb_si_parser_cleanup_static();
}

}  // namespace
