// NIT, SDT and BAT handlers: logical channel numbers, service names and types, the skip rule,
// bouquets and their shared section map.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;

namespace {

// Feeds hand-built NIT, SDT and BAT sections to the SI parser and checks both the lines it logs
// and the state it leaves behind: channels, bouquets, section maps and flags. Small builders wrap
// the support library's own, each test passes the bytes through feed, which returns the logged
// lines, and then looks at channel(), bouquets_ or parser_. One parser's section maps carry over
// from feed to feed, so the order of feeds inside a test matters, and restart() is called where a
// case needs a parser without history. Ids are written in hex here but many log lines print
// decimal: 0x33 appears as 51 and 0x22 as 34.
Bytes lcn(unsigned service_id, unsigned number) { return lcn_descriptor({{service_id, number}}); }

// The stream id comes before the network id, as in the section itself, whereas the log line prints
// onid first. The two section numbers decide how the parser marks its section map, so tests choose
// them to make a section new, repeated or the last one.
Bytes sdt_section(unsigned tsid, unsigned onid, unsigned section_number, unsigned last_section_number,
                  const std::vector<SdtService> &services) {
  return sdt(tsid, onid, services, numbered(section_number, last_section_number));
}

// The defaults suit tests that care only about descriptors. The running status is the number
// logged after the bracketed short name, so the default shows up there as 4.
SdtService service(unsigned service_id, const Bytes &descriptors, unsigned running_status = 4, bool free_ca = false) {
  SdtService s;
  s.service_id = service_id;
  s.descriptors = descriptors;
  s.running_status = running_status;
  s.free_ca = free_ca;
  return s;
}

// Puts the whole service list under a single transport stream, 0x22 on network 0x33. Tests that
// need several descriptors or a broken loop call bat or long_section directly.
Bytes bat_section(unsigned bouquet_id, const std::vector<ServiceListEntry> &services,
                  const Bytes &bouquet_descriptors = {}) {
  return bat(bouquet_id, bouquet_descriptors, {{0x22, 0x33, service_list_descriptor(services)}});
}

using NitTest = SiParserTest;

// The trace is compared piece by piece because descriptors add lines of their own between BEGIN
// and END.
TEST_F(NitTest, EveryNitSectionIsParsedAndItsLogicalChannelNumbersApplied) {
  const Bytes network = nit(12, network_name_descriptor(ascii("Net")), {{0x22, 0x33, lcn(0x101, 7)}, {0x23, 0x33, lcn(0x201, 9)}});
  // The same bytes go in twice and must give the full trace both times: unlike the SDT, a repeated
  // NIT section is parsed again.
  for (int round = 0; round < 2; ++round) {
    const Lines lines = feed(network);
    EXPECT_EQ(lines.front(), "dvb_si_parser_parse_nit() BEGIN");
    EXPECT_TRUE(has_line(lines, "begin binary len=" + std::to_string(network.size()) + " (NIT)"));
    EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_nit() ni(12)"));
    EXPECT_TRUE(has_line(lines, "Network name: Net"));
    EXPECT_TRUE(has_line(lines, "dvb_parse_nit_table() oni(51) tsi(34)"));
    EXPECT_TRUE(has_line(lines, "dvb_parse_nit_table() oni(51) tsi(35)"));
    EXPECT_EQ(lines.back(), "dvb_si_parser_parse_nit() END");
  }
  EXPECT_TRUE(parser_->nit_parsed);
  EXPECT_EQ(channel(0x101)->lcn, 7);
  EXPECT_EQ(channel(0x201)->lcn, 9);  // by service id alone, whichever stream the entry names
}

// Each malformed length must end the handler with a line that names the part it could not read:
// nit for the header, nd for the network descriptors, mid for the loop length and tsd for the
// descriptors of one stream.
TEST_F(NitTest, InvalidNitsStopWithTheirLine) {
  const Bytes ok = nit(1, {}, {});
  // Calling the handler directly gets past the length and CRC tests of the intake, which would not
  // let nine bytes of a longer section through. The return value 0 reports the stop.
  Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_nit(parser_, ok.data(), 9), 0); });
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_nit() BEGIN", "dvb_si_parser_parse_nit() END; invalid data for nit"}));

  // The lengths sit just past their limits. With two body bytes and four CRC bytes after the
  // field, 7 overruns the section and 5 fits only by borrowing three CRC bytes, so both fail. A
  // length of 2 is valid but uses up the body, leaving no loop length. The loop claims 7 bytes
  // where its one entry has 6.
  const struct {
    const char *what;
    Bytes body;
    std::string last;
  } cases[] = {
      {"network descriptors too long", cat({u16(0xF000 | 7), {0x40, 0x01}}),
       "dvb_si_parser_parse_nit() END; invalid data for nd"},
      {"network descriptors into the CRC", cat({u16(0xF000 | 5), {0x5F, 0x00}}),
       "dvb_si_parser_parse_nit() END; invalid data for nd"},
      {"no loop length", cat({u16(0xF000 | 2), {0x5F, 0x00}}), "dvb_si_parser_parse_nit() END; invalid data for mid"},
      {"loop length past the section", cat({length12({}), u16(0xF000 | 7), u16(0x22), u16(0x33), length12({})}),
       "dvb_si_parser_parse_nit() END; invalid data for mid"},
      {"transport descriptors too long",
       cat({length12({}),
            length12(cat({u16(0x22), u16(0x33), length12(lcn(0x101, 7)), u16(0x23), u16(0x33), u16(0xF000 | 40)}))}),
       "dvb_si_parser_parse_nit() END; invalid data for tsd"},
  };
  for (const auto &c : cases) {
    // long_section adds the header and a CRC that matches, so the bad length reaches the NIT
    // handler instead of being dropped as a CRC error.
    lines = feed(long_section(0x40, 1, c.body));
    EXPECT_EQ(lines.back(), c.last) << c.what;
  }
  // The flag is set only by a NIT read to its end, so none of the stopped ones may count as
  // parsed.
  EXPECT_FALSE(parser_->nit_parsed);
  EXPECT_EQ(channel(0x101)->lcn, 7);  // entries before the bad one stay applied
}

using SdtTest = SiParserTest;

// One playable service (type 0x01) and one data service (type 0x0C) go in together, so the test
// covers the stored fields as well as the rule that a single playable service keeps the
// transponder.
TEST_F(SdtTest, ServicesBecomeNamedChannels) {
  parser_->is_atsc = 0;
  const Lines lines = feed(sdt_section(0x22, 0x33, 0, 0,
                                       {service(0x101, service_descriptor(0x01, ascii("Prov"), ascii("One")), 4, true),
                                        service(0x102, service_descriptor(0x0C, {}, ascii("Data")), 1)}));
  EXPECT_EQ(lines.front(), "dvb_si_parser_parse_sdt() BEGIN");
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_sdt(onid: 51, tsid: 34, section 0/0)"));
  EXPECT_TRUE(has_line(lines, "{0000-00-00 00:00:00} dvb_si_mark_section() _/A/0/0"));
  EXPECT_TRUE(has_line(lines, "D: service_descriptor 0x48"));
  // Read as service id 257 = 0x101, provider, name, short name, running status and service type in
  // braces. The type is decimal, so 0x0C prints as {12} on the next line.
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_sdt()    257 (Prov) One [<NULL>] 4 {1}"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_sdt()    258 () Data [<NULL>] 1 {12}"));
  EXPECT_EQ(lines.back(), "dvb_si_parser_parse_sdt() END");
  EXPECT_EQ(parser_->original_network_id, 0x33);
  EXPECT_EQ(parser_->transport_stream_id, 0x22);
  const dvb_channel *one = channel(0x101);
  EXPECT_STREQ(one->service_name, "One");
  EXPECT_STREQ(one->provider_name, "Prov");
  EXPECT_EQ(one->short_name, nullptr);
  EXPECT_EQ(one->service_type, 0x01);
  EXPECT_TRUE(one->free_ca_mode);
  EXPECT_TRUE(one->listed);
  EXPECT_EQ(channel(0x102)->service_type, 0x0C);
  EXPECT_FALSE(parser_->skip_transponder);
}

// The section map recognises the second copy by its section number, and the handler returns right
// after the mark, without the per-service lines or an END line.
TEST_F(SdtTest, RepeatedSectionIsLoggedButNotParsedAgain) {
  const Bytes section = sdt_section(0x22, 0x33, 0, 0, {service(0x101, service_descriptor(0x01, {}, ascii("One")))});
  feed(section);
  // Wiping the name makes a second parse visible: had the services been read again, "One" would be
  // back. It is released with free() and set to null so that the channel keeps no dangling
  // pointer.
  free(channel(0x101)->service_name);
  channel(0x101)->service_name = nullptr;
  EXPECT_EQ(feed(section), (Lines{"dvb_si_parser_parse_sdt() BEGIN", "dvb_si_parser_parse_sdt(onid: 51, tsid: 34, section 0/0)",
                              "{0000-00-00 00:00:00} dvb_si_mark_section() X/A/0/0"}));
  EXPECT_EQ(channel(0x101)->service_name, nullptr);
}

// A network id that is already set wins over the one in the section, so 0x99 survives 0x33 and
// 0x34, while the stream id is overwritten each time and ends as 0x23. Numbering the sections 0/1
// and 1/1 makes both new to the map, so both are parsed.
TEST_F(SdtTest, NetworkIdIsTakenOnceButTheStreamIdFollowsEverySection) {
  parser_->original_network_id = 0x99;
  feed(cat({sdt_section(0x22, 0x33, 0, 1, {}), sdt_section(0x23, 0x34, 1, 1, {})}));
  EXPECT_EQ(parser_->original_network_id, 0x99);
  EXPECT_EQ(parser_->transport_stream_id, 0x23);
}

// The same two data services are fed under different section numbers to separate the conditions:
// the section must be new to the map, and its last section number must be 0.
TEST_F(SdtTest, SingleSectionWithoutPlayableServiceSkipsTheTransponder) {
  const std::vector<SdtService> data_only = {service(0x101, service_descriptor(0x0C, {}, ascii("A"))),
                                             service(0x102, service_descriptor(0x0C, {}, ascii("B")))};
  feed(sdt_section(0x22, 0x33, 0, 1, data_only));
  EXPECT_FALSE(parser_->skip_transponder);
  feed(sdt_section(0x22, 0x33, 1, 1, data_only));
  EXPECT_FALSE(parser_->skip_transponder);  // only a table of last section 0 decides
  feed(sdt_section(0x22, 0x33, 0, 0, data_only));
  EXPECT_FALSE(parser_->skip_transponder);  // a repeated section is not parsed
  // Clears the section map. Without it section 0 would still count as seen and the 0/0 section
  // would again be ignored.
  restart();
  feed(sdt_section(0x22, 0x33, 0, 0, data_only));
  EXPECT_TRUE(parser_->skip_transponder);
}

// An SDT entry replaces what was known before: stale names are cleared and the type becomes 0 when
// no service descriptor supplies them. Type 0 is not playable, so the transponder is skipped as
// well.
TEST_F(SdtTest, ServiceWithoutServiceDescriptorIsListedWithoutTypeOrNames) {
  dvb_channel *known = dvb_add_cache_entry_if_needed(parser_, 0x101);
  // Heap copies, because the parser owns its channels' names and they are released with free().
  known->service_name = strdup("old");
  known->provider_name = strdup("old");
  const Lines lines = feed(sdt_section(0x22, 0x33, 0, 0, {service(0x101, descriptor(0x5F, u32(0x28)))}));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_sdt()    257 (<NULL>) <NULL> [<NULL>] 4 {0}"));
  EXPECT_EQ(known->service_type, 0);
  EXPECT_EQ(known->service_name, nullptr);
  EXPECT_EQ(known->provider_name, nullptr);
  EXPECT_TRUE(known->listed);
  EXPECT_TRUE(parser_->skip_transponder);
}

// Codes 0x86 and 0x87 switch emphasis on and off in DVB text. The service name keeps all
// characters without the marks, and the short name collects those between them: "Pl", "ai", "n"
// gives "Plain" and "ai". Without marks the short name stays null.
TEST_F(SdtTest, EmphasizedCharactersGiveTheShortName) {
  feed(sdt_section(0x22, 0x33, 0, 0,
                   {service(0x101, service_descriptor(0x01, {}, dvb_text("\u0086Full\u0087"))),
                    service(0x102, service_descriptor(0x01, {}, dvb_text("Pl\u0086ai\u0087n"))),
                    service(0x103, service_descriptor(0x01, {}, ascii("Plain")))}));
  EXPECT_STREQ(channel(0x101)->service_name, "Full");
  EXPECT_STREQ(channel(0x101)->short_name, "Full");
  EXPECT_STREQ(channel(0x102)->service_name, "Plain");
  EXPECT_STREQ(channel(0x102)->short_name, "ai");
  EXPECT_STREQ(channel(0x103)->service_name, "Plain");
  EXPECT_EQ(channel(0x103)->short_name, nullptr);
}

// A length that overruns the section ends the SDT handler, but services completed before it
// remain.
TEST_F(SdtTest, MissingFieldStopsAfterTheServicesBeforeIt) {
  // In 0x8000 | 60 the top three bits give running status 4 and the low twelve a descriptor length
  // of 60, with only two descriptor bytes present. The line reports the first of them, 0x48.
  const Bytes body = cat({u16(0x33), {0xFF}, u16(0x101), {0xFC}, length12(service_descriptor(0x01, {}, ascii("One"))),
                          u16(0x102), {0xFC}, u16(0x8000 | 60), {0x48, 0x01}});
  Lines lines = feed(long_section(0x42, 0x22, body));
  EXPECT_EQ(lines.back(), missing_field("SDT programm descriptors; 1st ch: 0x48"));
  EXPECT_STREQ(channel(0x101)->service_name, "One");
  // The length is tested before the channel is added, so a service that cannot be read leaves no
  // half-filled entry.
  EXPECT_EQ(channel(0x102), nullptr);
  EXPECT_TRUE(parser_->sdt_sections.seen[0]);  // the mark stays

  restart();
  // Here the service's descriptor loop is sound at three bytes, but the descriptor inside claims
  // five data bytes and has one. That also stops the handler before the channel exists.
  lines = feed(sdt_section(0x22, 0x33, 0, 0, {service(0x101, {0x5F, 0x05, 0x01})}));
  // rfind with position 0 tests for a prefix, so whatever follows the first byte in the line does
  // not matter.
  EXPECT_EQ(lines.back().rfind(missing_field("SDT descriptor; 1st ch: 0x5F"), 0), 0u) << lines.back();
  EXPECT_EQ(channel(0x101), nullptr);
}

// A fault inside a service descriptor is milder than one in the loops around it: that descriptor
// is given up, but the service is still listed and the parse goes on to END.
TEST_F(SdtTest, ServiceDescriptorWithFieldsPastItsLengthSaysNothingAndTheServicesGoOn) {
  // Each body ends one field earlier or later: no type, a provider name of 9 with one byte (0x50
  // is 'P'), nothing after the provider, and a name of 5 with one byte (0x4E is 'N').
  const struct {
    Bytes body;
    std::string field;
  } cases[] = {
      {{}, "SDT service descriptor: len is 0"},
      {{0x01, 0x09, 'P'}, "SDT provider name; 1st ch: 0x50"},
      {{0x01, 0x01, 'P'}, "SDT service name length: len is 0"},
      {{0x01, 0x00, 0x05, 'N'}, "SDT service name; 1st ch: 0x4E"},
  };
  for (const auto &c : cases) {
    restart();
    const Bytes broken = cat({descriptor(0x48, c.body), service_descriptor(0x19, {}, ascii("Late"))});
    const Lines lines = feed(sdt_section(0x22, 0x33, 0, 0, {service(0x101, descriptor(0x48, c.body)),
                                                            service(0x102, service_descriptor(0x01, {}, ascii("Two"))),
                                                            service(0x103, broken)}));
    // Services 0x101 and 0x103 both hold the broken descriptor, hence two lines.
    EXPECT_EQ(count_of(lines, missing_field(c.field)), 2) << c.field;
    EXPECT_EQ(lines.back(), "dvb_si_parser_parse_sdt() END") << c.field;
    ASSERT_NE(channel(0x101), nullptr) << c.field;
    EXPECT_EQ(channel(0x101)->service_name, nullptr) << c.field;
    EXPECT_STREQ(channel(0x102)->service_name, "Two") << c.field;
    EXPECT_STREQ(channel(0x103)->service_name, "Late") << c.field;  // a later descriptor still counts
    EXPECT_EQ(channel(0x103)->service_type, 0x19) << c.field;
  }
}

using BatTest = SiParserTest;

// Of the three listed types, 0x01 and 0x19 enter the bouquet and 0x03 is left out.
TEST_F(BatTest, PlayableServicesOfTheListEnterTheBouquet) {
  const Bytes section =
      bat_section(0x1234, {{0x101, 0x01}, {0x102, 0x03}, {0x103, 0x19}}, bouquet_name_descriptor(ascii("Sky")));
  const Lines lines = feed(section);
  EXPECT_EQ(lines.front(), "dvb_si_parser_parse_bat() BEGIN");
  EXPECT_TRUE(has_line(lines, "begin binary len=" + std::to_string(section.size()) + " (BAT)"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() bouquet_id = 0x1234"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() bouquet_name: Sky"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() oni = 51 tsi = 34"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() si=0x101 st=0x01"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() si=0x103 st=0x19"));
  EXPECT_EQ(lines.back(), "dvb_si_parser_parse_bat() END");
  ASSERT_NE(bouquets_, nullptr);
  EXPECT_EQ(bouquets_->bouquet_id, 0x1234);
  EXPECT_STREQ(bouquets_->name, "Sky");
  const dvb_bouquet_entry *e = bouquets_->entries;
  ASSERT_NE(e, nullptr);
  // New entries go to the head of the list, so it reads in reverse of the section: 0x103 first,
  // then 0x101.
  EXPECT_EQ(e->service_id, 0x103);
  EXPECT_EQ(e->service_type, 0x19);
  EXPECT_EQ(e->original_network_id, 0x33);
  EXPECT_EQ(e->transport_stream_id, 0x22);
  ASSERT_NE(e->next, nullptr);
  EXPECT_EQ(e->next->service_id, 0x101);
  EXPECT_EQ(e->next->next, nullptr);
  EXPECT_FALSE(parser_->bat_sections.complete);  // something was new
}

TEST_F(BatTest, OtherTransportDescriptorsAreDumped) {
  const Lines lines =
      feed(bat(0x1234, {}, {{0x22, 0x33, cat({descriptor(0x5F, u32(0x28)), service_list_descriptor({{0x101, 0x01}})})}}));
  // The dump covers the descriptor's tag and length bytes too: 2 + 4 data bytes = 6.
  EXPECT_TRUE(has_line(lines, "begin binary len=6 (BAT descr)"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() si=0x101 st=0x01"));
}

// A BAT pass completes the map only when it adds nothing new. The first feed records the service,
// the second finds it known and sets complete, and from then on BAT sections are ignored without a
// line.
TEST_F(BatTest, RepeatedSectionAddsNothingAndLeavesTheMapComplete) {
  const Bytes section = bat_section(0x1234, {{0x101, 0x01}});
  feed(section);
  const Lines again = feed(section);
  EXPECT_FALSE(has_line(again, "dvb_si_parser_parse_bat() si=0x101 st=0x01"));
  EXPECT_TRUE(parser_->bat_sections.complete);
  EXPECT_TRUE(feed(section).empty());
  EXPECT_EQ(bouquets_->entries->next, nullptr);
}

// Completion belongs to the parser, not to a bouquet id. As long as each section brings something
// new, as A then B do, the map stays open; one repeat of A closes it for B too.
TEST_F(BatTest, BouquetsShareOneSectionMap) {
  const Bytes a = bat_section(0xA, {{0x101, 0x01}});
  const Bytes b = bat_section(0xB, {{0x201, 0x01}});
  feed(cat({a, b}));
  ASSERT_NE(bouquets_, nullptr);
  EXPECT_EQ(bouquets_->bouquet_id, 0xB);
  ASSERT_NE(bouquets_->next, nullptr);
  EXPECT_EQ(bouquets_->next->bouquet_id, 0xA);

  restart();
  feed(cat({a, a, b}));
  ASSERT_NE(bouquets_, nullptr);
  EXPECT_EQ(bouquets_->bouquet_id, 0xA);
  EXPECT_EQ(bouquets_->next, nullptr);  // the map was complete before B came
}

// The bouquet is added before the later fields are read, so it exists even when the handler stops.
// Since something was added, the map stays open and a following good section can still fill in the
// services.
TEST_F(BatTest, MissingFieldStopsAndAStoppedSectionThatAddedABouquetIsReadAgain) {
  // The bodies fail progressively deeper: 40 bytes of bouquet descriptors that are not there, a
  // name descriptor of 9 with one byte, no loop length, a loop of 40 with 6 bytes, a stream's
  // descriptor length of 40, and a descriptor of 6 with one byte.
  const struct {
    Bytes body;
    std::string field;
  } cases[] = {
      {u16(0xF000 | 40), "BAT descriptors"},
      {cat({length12({0x47, 0x09, 'S'}), length12({})}), "BAT name descriptor"},
      {length12({}), "BAT middle"},
      {cat({length12({}), u16(0xF000 | 40), u16(0x22), u16(0x33), length12({})}), "BAT TS loop"},
      {cat({length12({}), length12(cat({u16(0x22), u16(0x33), u16(0xF000 | 40)}))}), "BAT TS descriptors"},
      {cat({length12({}), length12(cat({u16(0x22), u16(0x33), length12({0x41, 0x06, 0x01})}))}), "BAT TS descriptor"},
  };
  for (const auto &c : cases) {
    restart();
    const Lines lines = feed(long_section(0x4A, 0x1234, c.body));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(missing_field(c.field), 0), 0u) << lines.back();
    ASSERT_NE(bouquets_, nullptr) << c.field;
    EXPECT_FALSE(parser_->bat_sections.complete) << c.field;
    // A good section for the same bouquet must be read in full, which a completed map would have
    // prevented.
    feed(bat_section(0x1234, {{0x101, 0x01}}));
    ASSERT_NE(bouquets_->entries, nullptr) << c.field;
    EXPECT_EQ(bouquets_->entries->service_id, 0x101) << c.field;
  }
}

// The parser holds a pointer to the caller's list. With none there is nowhere to record bouquets,
// so the section is dropped before it is logged or marked in the map.
TEST_F(BatTest, ParserWithoutABouquetListLeavesTheBatAlone) {
  parser_->bouquets = nullptr;
  EXPECT_TRUE(feed(bat_section(0x1234, {{0x101, 0x01}})).empty());
  EXPECT_EQ(parser_->bat_sections.seen[0], 0);
}

}  // namespace
