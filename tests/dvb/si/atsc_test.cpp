// ATSC tables: the MGT's table PIDs, TVCT channels and the skip rule, and the ATSC EIT trace.
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;

namespace {

// Feeds hand-built ATSC sections to a dvb_si_parser and checks both the trace lines it prints and
// the state it keeps. Small helpers fill in table entries, channels and events; the tests wrap
// these into whole sections and either feed them or call one parse function with a chosen length.
// Parser state lasts from one feed to the next within a test, which is how the tests on repeated
// tables work, so restart() has to come before a case that needs a fresh parser. Cut input is
// expected to end with a missing-field line and to keep what was read before the cut.
MgtTable table(unsigned type, unsigned pid, uint32_t size, const Bytes &descriptors = {}) {
  MgtTable t;
  t.table_type = type;
  t.pid = pid;
  t.number_bytes = size;
  t.descriptors = descriptors;
  return t;
}

// The source ID is derived from the program number so that tests can predict it: program 3 gives
// 0x13. The short name and the 100.3 channel number are the same for each channel built here, so
// tests tell channels apart by program number.
VctChannel vct_channel(unsigned program_number, unsigned service_type, const Bytes &descriptors = {}) {
  VctChannel c;
  c.short_name = "KXYZ";
  c.major = 100;
  c.minor = 3;
  c.program_number = program_number;
  c.service_type = service_type;
  c.source_id = 0x10 + program_number;
  c.descriptors = descriptors;
  return c;
}

// The defaults of 0 and 0 describe a table that is complete after one section. The transport
// stream ID 0x1234 appears in the trace in decimal, as 4660.
Bytes tvct_section(const std::vector<VctChannel> &channels, unsigned section_number = 0,
                   unsigned last_section_number = 0) {
  return tvct(0x1234, channels, {}, numbered(section_number, last_section_number));
}

AtscEvent event(unsigned event_id, const std::string &title) {
  AtscEvent e;
  e.event_id = event_id;
  e.title = mss_text(title);
  return e;
}

// Copies only the first atsc_pid_count entries, so that the list can be compared as a whole, order
// and length included.
std::vector<int> atsc_pids(const dvb_si_parser *parser) {
  return std::vector<int>(parser->atsc_pids, parser->atsc_pids + parser->atsc_pid_count);
}

using MgtTest = SiParserTest;

TEST_F(MgtTest, ListsEveryTablePidButTheBasePid) {
  const Lines lines = feed(mgt({table(0x0000, 0x1FFB, 100), table(0x0100, 0x1D00, 2000), table(0x0200, 0x1E00, 300)}));
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_mgt() BEGIN", "ATSC MGT 0x0000 with PID 0x1ffb size=100",
                          "ATSC MGT 0x0100 with PID 0x1d00 size=2000", "ATSC MGT 0x0200 with PID 0x1e00 size=300",
                          "dvb_si_parser_parse_mgt() END"}));
  // The entry with PID 0x1FFB is traced like the other two but is not stored, so three log lines
  // go with two PIDs.
  EXPECT_EQ(atsc_pids(parser_), (std::vector<int>{0x1D00, 0x1E00}));
  EXPECT_TRUE(parser_->has_mgt);
  EXPECT_TRUE(parser_->is_atsc);
}

TEST_F(MgtTest, TableTypeDescriptorsAreSteppedOver) {
  // The first entry carries a five-byte descriptor (tag, length 3, three bytes). If those bytes
  // were not skipped, the second entry would be read from the wrong offset and 0x1D01 would not
  // come out.
  feed(mgt({table(0x0100, 0x1D00, 1, {0x80, 0x03, 0x01, 0x02, 0x03}), table(0x0101, 0x1D01, 2)}));
  EXPECT_EQ(atsc_pids(parser_), (std::vector<int>{0x1D00, 0x1D01}));
}

TEST_F(MgtTest, OnlyTheFirstMgtCounts) {
  feed(mgt({table(0x0100, 0x1D00, 1)}));
  SectionOptions next_version;
  next_version.version = 1;
  // Even a higher version number does not reopen the table: the second MGT prints nothing and
  // 0x1C00 is not added.
  EXPECT_TRUE(feed(mgt({table(0x0100, 0x1C00, 1)}, {}, next_version)).empty());
  EXPECT_EQ(atsc_pids(parser_), std::vector<int>{0x1D00});
}

TEST_F(MgtTest, CutEntryStopsWithThePidsReadSoFar) {
  // One whole entry of 11 bytes. The PID field 0xFD00 is 0x1D00 with the three reserved bits above
  // it set, and those bits must be masked off.
  const Bytes entry = cat({u16(0x0100), u16(0xFD00), {0xE0}, u32(7), length12({})});
  // The table count claims 65535 entries but only one is there, so the loop has to stop on the
  // bytes left and not on the count.
  Lines lines = feed(long_section(0xC7, 0, cat({{0x00}, u16(0xFFFF), entry})));
  EXPECT_EQ(lines.back(), missing_field("ATSC MGT: len is 0"));  // never the CRC as an entry
  EXPECT_TRUE(parser_->has_mgt);
  EXPECT_EQ(atsc_pids(parser_), std::vector<int>{0x1D00});

  restart();
  // The descriptor length is the low 12 bits, here 30, and no descriptor bytes follow it.
  const Bytes long_descriptors = cat({u16(0x0100), u16(0xFD00), {0xE0}, u32(7), u16(0xF000 | 30)});
  lines = feed(long_section(0xC7, 0, cat({{0x00}, u16(2), entry, long_descriptors})));
  EXPECT_EQ(lines.back(), missing_field("ATSC MGT: len is 0"));
  EXPECT_EQ(atsc_pids(parser_), std::vector<int>{0x1D00});

  restart();
  const Bytes header_only = mgt({});
  // Calls the parse function directly because the length is the point: 10 bytes end one short of
  // the 11 that come before the first entry. The ATSC flag is set even so, while has_mgt stays
  // clear.
  lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_mgt(parser_, header_only.data(), 10), 0); });
  EXPECT_EQ(lines.back(), missing_field("ATSC MGT; 1st ch: 0xC7"));
  EXPECT_FALSE(parser_->has_mgt);
  EXPECT_TRUE(parser_->is_atsc);
}

using TvctTest = SiParserTest;

TEST_F(TvctTest, ChannelsTakeTypeSourceAndVirtualChannelButNotTheirShortNames) {
  const Lines lines = feed(tvct_section({vct_channel(3, 0x02)}));
  EXPECT_EQ(lines.front(), "dvb_si_parser_parse_tvct() BEGIN");
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_tvct(tsid: 4660, section 0/0)"));
  // The <NULL> stands where the service name goes, since this channel has no extended name. The
  // last value is the source ID, 0x10 + 3.
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_tvct() pn:0x3 (KXYZ) <NULL> {2} lcn=100.3 soi=0x13"));
  EXPECT_EQ(lines.back(), "dvb_si_parser_parse_tvct() END");
  EXPECT_TRUE(parser_->is_atsc);
  EXPECT_EQ(parser_->transport_stream_id, 0x1234);
  const dvb_channel *c = channel(3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->service_type, 0x02);
  EXPECT_EQ(c->source_id, 0x13);
  EXPECT_EQ(c->major_channel_number, 100);
  EXPECT_EQ(c->minor_channel_number, 3);
  EXPECT_TRUE(c->listed);
  // The short name KXYZ shows up in the trace only. Likewise lcn stays 0 although the trace prints
  // lcn=100.3, because the two parts are kept in the major and minor fields.
  EXPECT_EQ(c->service_name, nullptr);
  EXPECT_EQ(c->lcn, 0);
  EXPECT_FALSE(parser_->skip_transponder);
  EXPECT_TRUE(feed(tvct_section({vct_channel(4, 0x02)})).empty());  // the table is complete
}

TEST_F(TvctTest, ExtendedChannelNameBecomesTheServiceName) {
  // Three descriptors of different kinds, to show that each is dumped under its own label and that
  // only the extended name changes the channel.
  const Bytes descriptors = cat({extended_channel_name_descriptor(mss_text("Channel Three")),
                                 descriptor(0xA1, {0xE0, 0x31, 0x00}), descriptor(0x52, {0x01})});
  const Lines lines = feed(tvct_section({vct_channel(3, 0x02, descriptors)}));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_tvct() pn:0x3 (KXYZ) Channel Three {2} lcn=100.3 soi=0x13"));
  // The dumped length includes the tag and length bytes, hence the + 2. By the same sum the 3-byte
  // location body gives 5 and the 1-byte unknown body gives 3.
  EXPECT_TRUE(has_line(lines, "begin binary len=" + std::to_string(descriptors[1] + 2) + " (service name)"));
  EXPECT_TRUE(has_line(lines, "begin binary len=5 (service location)"));
  EXPECT_TRUE(has_line(lines, "begin binary len=3 (unknown descriptor)"));
  EXPECT_EQ(count_of(lines, "end binary (descriptor data)"), 3);
  EXPECT_STREQ(channel(3)->service_name, "Channel Three");
}

TEST_F(TvctTest, TransponderWithoutPlayableChannelIsSkippedOnceTheTableIsComplete) {
  // Neither 0x01 nor 0x04 counts as playable in a TVCT, so nothing on this transponder is worth
  // keeping.
  const Lines lines = feed(tvct_section({vct_channel(1, 0x01), vct_channel(2, 0x04)}));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_tvct() skip service_type=0x1"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_tvct() skip service_type=0x4"));
  EXPECT_TRUE(parser_->skip_transponder);

  // In a two-section table the section that completes it decides.
  restart();
  feed(cat({tvct_section({vct_channel(1, 0x01)}, 0, 1), tvct_section({vct_channel(2, 0x02)}, 1, 1)}));
  EXPECT_FALSE(parser_->skip_transponder);
  restart();
  // The playable 0x02 in section 0 does not carry over: section 1 completes the table with only
  // 0x01 in it, and the flag is set.
  feed(tvct_section({vct_channel(1, 0x02)}, 0, 1));
  feed(tvct_section({vct_channel(2, 0x01)}, 1, 1));
  EXPECT_TRUE(parser_->skip_transponder);
}

TEST_F(TvctTest, MissingPiecesStopAfterTheChannelsBeforeThem) {
  const Bytes header_only = tvct_section({});
  // Nine bytes leave out the last byte of the 10-byte header, so the parser stops before it can
  // read a channel count.
  Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_tvct(parser_, header_only.data(), 9), 0); });
  EXPECT_EQ(lines.back(), missing_field("ATSC TVCT; 1st ch: 0xC8"));

  // Three ways to break channel 2. A claim of 60 bytes runs past the section; a descriptor claims
  // 9 body bytes where 1 is left; a lone tag has no length byte after it.
  const struct {
    Bytes descriptors;
    unsigned claimed;
    std::string field;
  } cases[] = {
      {{}, 60, "ATSC TVCT prg descriptors; 1st ch: "},
      {{0xA1, 0x09, 0x00}, 3, "ATSC TVCT prg descriptor; 1st ch: 0xA1"},
      {{0xA1}, 1, "ATSC TVCT prg descriptor; 1st ch: 0xA1"},
  };
  for (const auto &c : cases) {
    restart();
    Bytes section = tvct_section({vct_channel(1, 0x02), vct_channel(2, 0x02, c.descriptors)});
    // Channel 2 starts after the 10-byte header and channel 1's 32 bytes; its length is at 30-31.
    section[10 + 32 + 30] = static_cast<uint8_t>(0xFC | (c.claimed >> 8));
    // The length has 10 bits, the upper two in the byte before this one under six reserved bits.
    // Overwriting it after the section is built lets the claim differ from the bytes really
    // present.
    section[10 + 32 + 31] = static_cast<uint8_t>(c.claimed);
    // The patch changed bytes that the CRC covers, so it has to be computed again before the
    // section is fed.
    fix_crc(section);
    lines = feed(section);
    // rfind with position 0 is a prefix test; it leaves open whatever the trace prints after the
    // expected text.
    EXPECT_EQ(lines.back().rfind(missing_field(c.field), 0), 0u) << lines.back();
    EXPECT_NE(channel(1), nullptr);
    // Channel 2 gets no record at all when its descriptors are broken, not a half-filled one.
    EXPECT_EQ(channel(2), nullptr);
  }
}

using AtscEitTest = SiParserTest;

TEST_F(AtscEitTest, LiveStreamLogsTheEventsOfTheFirstSectionOnly) {
  const Lines lines = feed(atsc_eit(0x10, {event(1, "News"), event(2, "Sport")}));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_atsc_eit()"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_atsc_eit() 0x10/0x1 eng: News"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_atsc_eit() 0x10/0x2 eng: Sport"));
  // Three dumps for each of the two events.
  EXPECT_EQ(count_of(lines, "end binary (XXX DEBUG ATSC EIT Event)"), 6);
  EXPECT_TRUE(parser_->eit_found);
  // Once eit_found is set, a section for another source, 0x11, prints nothing.
  EXPECT_TRUE(feed(atsc_eit(0x11, {event(3, "Film")})).empty());
}

TEST_F(AtscEitTest, OfflineParserLogsEverySection) {
  parser_->offline = 1;
  feed(atsc_eit(0x10, {event(1, "News")}));
  // 0x3FFF has all 14 bits of the event ID set, so a mask that is too narrow would show in the
  // trace. The line appears although an earlier section was already logged, and eit_found stays
  // clear throughout.
  EXPECT_TRUE(has_line(feed(atsc_eit(0x11, {event(0x3FFF, "Film")})), "dvb_si_parser_parse_atsc_eit() 0x11/0x3fff eng: Film"));
  EXPECT_FALSE(parser_->eit_found);
}

TEST_F(AtscEitTest, TitlePastTheSectionStopsAfterTheEventHeader) {
  // One event: ID 1 under two reserved bits, a zero start time, a three-byte duration field and a
  // title length of 200, which makes the 10-byte header. Only the three bytes of "abc" follow.
  const Bytes body = cat({{0x00, 0x01}, u16(0xC001), u32(0), u24(0xC00000), {200}, ascii("abc")});
  const Lines lines = feed(long_section(0xCB, 0x10, body));
  EXPECT_TRUE(has_line(lines, "begin binary len=10 (XXX DEBUG ATSC EIT Event)"));
  EXPECT_TRUE(has_line(lines, "begin binary len=3 (XXX DEBUG ATSC EIT Event)"));  // the CRC is not a title
  // The byte quoted is 0x61, the 'a' where the title would have started.
  EXPECT_EQ(lines.back(), missing_field("ATSC EIT Event TT; 1st ch: 0x61"));
}

TEST_F(AtscEitTest, OtherMissingPiecesStop) {
  const Bytes header_only = atsc_eit(0x10, {});
  Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_atsc_eit(parser_, header_only.data(), 9), 0); });
  EXPECT_EQ(lines.back(), missing_field("ATSC EIT; 1st ch: 0xCB"));
  EXPECT_FALSE(parser_->eit_found);

  // Nine bytes, the event header without its title length, so each case below can append its own.
  const Bytes event_head = cat({u16(0xC001), u32(0), u24(0xC00000)});
  // The two-byte title is whole, but the section data ends before the descriptor length that has
  // to follow it.
  const Bytes no_middle = long_section(0xCB, 0x10, cat({{0x00, 0x01}, event_head, {0x02}, ascii("ab")}));
  lines = stderr_lines([&] {
    EXPECT_EQ(dvb_si_parser_parse_atsc_eit(parser_, no_middle.data(), static_cast<int>(no_middle.size())), 0);
  });
  EXPECT_EQ(lines.back().rfind(missing_field("ATSC EIT Event mid"), 0), 0u) << lines.back();

  restart();
  // An empty title followed by a descriptor length of 50 with no descriptors behind it, so the
  // stop comes one step later than in the case above.
  const Bytes long_descriptors = long_section(0xCB, 0x10, cat({{0x00, 0x01}, event_head, {0x00}, u16(0xF000 | 50)}));
  lines = stderr_lines([&] {
    EXPECT_EQ(dvb_si_parser_parse_atsc_eit(parser_, long_descriptors.data(), static_cast<int>(long_descriptors.size())),
              0);
  });
  EXPECT_EQ(lines.back().rfind(missing_field("ATSC EIT Event descrs"), 0), 0u) << lines.back();
}

}  // namespace
