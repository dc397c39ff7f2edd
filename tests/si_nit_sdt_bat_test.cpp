// NIT, SDT and BAT handlers: logical channel numbers, service names and types, the skip rule,
// bouquets and their shared section map.
#include <cstring>
#include <string>
#include <vector>

#include "tests/si_test_support.hpp"

using namespace chansweep::si_test;
using Lines = std::vector<std::string>;

namespace {

// One entry of the NIT's stream loop. The descriptors are already encoded but carry no total
// length; nit_body adds it.
struct TransportStream {
  int tsid;
  int onid;
  Bytes descriptors;
};

// Builds the loop first because its length is written in front of it.
Bytes nit_body(const Bytes &network_descriptors, const std::vector<TransportStream> &streams) {
  Bytes loop;
  for (const TransportStream &ts : streams) loop = loop + u16(ts.tsid) + u16(ts.onid) + length12(ts.descriptors);
  return length12(network_descriptors) + length12(loop);
}

Bytes nit_section(int network_id, const Bytes &network_descriptors, const std::vector<TransportStream> &streams) {
  return long_section(0x40, network_id, 0, 0, nit_body(network_descriptors, streams));
}

// Each entry is the service id and a 16-bit word with the number in the low ten bits and the upper
// six set: 7 becomes 0xFC07. Numbers above 1023 don't fit.
Bytes lcn_descriptor(const std::vector<std::pair<int, int>> &numbers) {
  Bytes body;
  for (const auto &[sid, number] : numbers) body = body + u16(sid) + u16(0xFC00 | number);
  return descriptor(0x83, body);
}

// The defaults let a test name just the id and descriptors. Both status values are shifted into
// place unmasked by sdt_section, so running_status must stay within 0 to 7 and free_ca within 0 to
// 1.
struct Service {
  int service_id;
  Bytes descriptors;
  int running_status = 4;
  int free_ca = 0;
};

// The word before the descriptors packs three bits of running status, one bit of free_ca and
// twelve bits of length: status 4, free_ca 1 and 12 descriptor bytes give 0x900C.
Bytes sdt_section(int tsid, int onid, int section_number, int last_section_number,
                  const std::vector<Service> &services) {
  Bytes body = u16(onid) + Bytes{0xFF};
  for (const Service &s : services) {
    body = body + u16(s.service_id) + Bytes{0xFC} +
           u16((s.running_status << 13) | (s.free_ca << 12) | static_cast<int>(s.descriptors.size())) + s.descriptors;
  }
  return long_section(0x42, tsid, section_number, last_section_number, body);
}

// Provider and name each follow their own one-byte length, so an empty provider still takes a zero
// byte.
Bytes service_descriptor(int type, const Bytes &provider, const Bytes &name) {
  return descriptor(0x48, Bytes{static_cast<uint8_t>(type), static_cast<uint8_t>(provider.size())} + provider +
                              Bytes{static_cast<uint8_t>(name.size())} + name);
}

using NitTest = SiParserTest;

TEST_F(NitTest, EveryNitSectionIsParsedAndItsLogicalChannelNumbersApplied) {
  const Bytes nit = nit_section(12, descriptor(0x40, text("Net")),
                                {{0x22, 0x33, lcn_descriptor({{0x101, 7}})}, {0x23, 0x33, lcn_descriptor({{0x201, 9}})}});
  // The same bytes are fed twice and must give the full set of lines both times: unlike an SDT
  // section, a repeated NIT is parsed again. The log prints ids in decimal, so 0x33 and 0x22
  // appear as 51 and 34.
  for (int round = 0; round < 2; ++round) {
    const Lines lines = feed(nit);
    EXPECT_EQ(lines.front(), "dvb_si_parser_parse_nit() BEGIN");
    EXPECT_TRUE(has_line(lines, "begin binary len=" + std::to_string(nit.size()) + " (NIT)"));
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

TEST_F(NitTest, InvalidNitsStopWithTheirLine) {
  const Bytes ok = nit_section(1, {}, {});
  // Only the first nine bytes are offered, which ends the handler before it logs the network id.
  Lines lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_nit(parser_, ok.data(), 9), 0); });
  EXPECT_EQ(lines, (Lines{"dvb_si_parser_parse_nit() BEGIN", "dvb_si_parser_parse_nit() END; invalid data for nit"}));

  // The four CRC bytes count as available data. The first body claims 7 bytes where 2 + 4 = 6
  // remain. The second claims 5 of 6, leaving one byte where the loop length needs two. The third
  // has a good stream first, then one that claims 40 bytes of descriptors it doesn't have.
  const struct {
    const char *what;
    Bytes body;
    std::string last;
  } cases[] = {
      {"network descriptors too long", u16(0xF000 | 7) + Bytes{0x40, 0x01}, "dvb_si_parser_parse_nit() END; invalid data for nd"},
      {"no loop length", u16(0xF000 | 5) + Bytes{0x5F, 0x00}, "dvb_si_parser_parse_nit() END; invalid data for mid"},
      {"transport descriptors too long",
       length12({}) + length12(u16(0x22) + u16(0x33) + length12(lcn_descriptor({{0x101, 7}}))) + u16(0x23) + u16(0x33) +
           u16(0xF000 | 40),
       "dvb_si_parser_parse_nit() END; invalid data for tsd"},
  };
  for (const auto &c : cases) {
    // A valid NIT follows the bad one in the same feed. That its line is missing shows that the
    // data after a stopped section is dropped too.
    lines = feed(long_section(0x40, 1, 0, 0, c.body) + nit_section(2, {}, {}));
    EXPECT_EQ(lines.back(), c.last) << c.what;
    EXPECT_FALSE(has_line(lines, "dvb_si_parser_parse_nit() ni(2)")) << c.what;
  }
  EXPECT_FALSE(parser_->nit_parsed);
  EXPECT_EQ(channel(0x101)->lcn, 7);  // entries before the bad one stay applied
}

using SdtTest = SiParserTest;

TEST_F(SdtTest, ServicesBecomeNamedChannels) {
  parser_->is_atsc = 0;
  const Lines lines = feed(sdt_section(0x22, 0x33, 0, 0,
                                       {{0x101, service_descriptor(0x01, text("Prov"), text("One")), 4, 1},
                                        {0x102, service_descriptor(0x0C, {}, text("Data")), 1, 0}}));
  EXPECT_EQ(lines.front(), "dvb_si_parser_parse_sdt() BEGIN");
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_sdt(onid: 51, tsid: 34, section 0/0)"));
  // The underscore means the section was new; a repeated one is logged with an X in that place.
  EXPECT_TRUE(has_line(lines, "{0000-00-00 00:00:00} dvb_si_mark_section() _/A/0/0"));
  EXPECT_TRUE(has_line(lines, "D: service_descriptor 0x48"));
  // The fields are service id in decimal, provider, name, short name, running status and, in
  // braces, the service type.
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
  // One playable service is enough to keep the transponder, even with a data service beside it.
  EXPECT_FALSE(parser_->skip_transponder);
}

TEST_F(SdtTest, RepeatedSectionIsLoggedButNotParsedAgain) {
  const Bytes sdt = sdt_section(0x22, 0x33, 0, 0, {{0x101, service_descriptor(0x01, {}, text("One"))}});
  feed(sdt);
  // Clearing the name by hand makes a second parse visible, since it would set the name again. The
  // pointer must be nulled as well, or it would refer to freed memory.
  free(channel(0x101)->service_name);
  channel(0x101)->service_name = nullptr;
  EXPECT_EQ(feed(sdt), (Lines{"dvb_si_parser_parse_sdt() BEGIN", "dvb_si_parser_parse_sdt(onid: 51, tsid: 34, section 0/0)",
                              "{0000-00-00 00:00:00} dvb_si_mark_section() X/A/0/0"}));
  EXPECT_EQ(channel(0x101)->service_name, nullptr);
}

TEST_F(SdtTest, NetworkIdIsTakenOnceButTheStreamIdFollowsEverySection) {
  parser_->original_network_id = 0x99;
  // The sections have different numbers so that neither counts as a repeat. The preset network id
  // 0x99 survives both 0x33 and 0x34, while the stream id ends as that of the last section.
  feed(sdt_section(0x22, 0x33, 0, 1, {}) + sdt_section(0x23, 0x34, 1, 1, {}));
  EXPECT_EQ(parser_->original_network_id, 0x99);
  EXPECT_EQ(parser_->transport_stream_id, 0x23);
}

TEST_F(SdtTest, SingleSectionWithoutPlayableServiceSkipsTheTransponder) {
  const std::vector<Service> data_only = {{0x101, service_descriptor(0x0C, {}, text("A"))},
                                          {0x102, service_descriptor(0x0C, {}, text("B"))}};
  feed(sdt_section(0x22, 0x33, 0, 1, data_only));
  EXPECT_FALSE(parser_->skip_transponder);
  feed(sdt_section(0x22, 0x33, 1, 1, data_only));
  EXPECT_FALSE(parser_->skip_transponder);  // only a table of last section 0 decides
  feed(sdt_section(0x22, 0x33, 0, 0, data_only));
  EXPECT_FALSE(parser_->skip_transponder);  // a repeated section is not parsed
  // Section 0 is already marked from the first feed, whatever its last section number was. Only a
  // fresh parser reads the same bytes again, and then the rule applies.
  TearDown();
  SetUp();
  feed(sdt_section(0x22, 0x33, 0, 0, data_only));
  EXPECT_TRUE(parser_->skip_transponder);
}

TEST_F(SdtTest, ServiceWithoutServiceDescriptorIsListedWithoutTypeOrNames) {
  dvb_channel *known = dvb_add_cache_entry_if_needed(parser_, 0x101);
  // The old names are on the heap because the parser's side releases names with free. They must be
  // gone afterwards: the SDT replaces what a channel had, even with nothing.
  known->service_name = strdup("old");
  known->provider_name = strdup("old");
  // The only descriptor is of another kind, so the type stays 0. That isn't a playable type, and
  // as this is the table's single section, the transponder is skipped.
  const Lines lines = feed(sdt_section(0x22, 0x33, 0, 0, {{0x101, descriptor(0x5F, u32(0x28))}}));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_sdt()    257 (<NULL>) <NULL> [<NULL>] 4 {0}"));
  EXPECT_EQ(known->service_type, 0);
  EXPECT_EQ(known->service_name, nullptr);
  EXPECT_EQ(known->provider_name, nullptr);
  EXPECT_TRUE(known->listed);
  EXPECT_TRUE(parser_->skip_transponder);
}

TEST_F(SdtTest, EmphasizedCharactersGiveTheShortName) {
  // 0x86 and 0x87 are the DVB control codes that switch emphasis on and off. They are dropped from
  // the full name, and the text between them becomes the short name; here that is the whole name.
  feed(sdt_section(0x22, 0x33, 0, 0,
                   {{0x101, service_descriptor(0x01, {}, Bytes{0x86} + text("Full") + Bytes{0x87})},
                    {0x102, service_descriptor(0x01, {}, text("Plain"))}}));
  EXPECT_STREQ(channel(0x101)->service_name, "Full");
  EXPECT_STREQ(channel(0x101)->short_name, "Full");
  EXPECT_STREQ(channel(0x102)->service_name, "Plain");
  EXPECT_EQ(channel(0x102)->short_name, nullptr);
}

TEST_F(SdtTest, MissingFieldStopsAfterTheServicesBeforeIt) {
  // The first service is complete. The second has running status 4 and claims 60 descriptor bytes,
  // but just two and the CRC follow, so no channel is made for it. The PAT after the section goes
  // unread.
  Bytes body = u16(0x33) + Bytes{0xFF} + u16(0x101) + Bytes{0xFC} + length12(service_descriptor(0x01, {}, text("One"))) +
               u16(0x102) + Bytes{0xFC} + u16(0x8000 | 60) + Bytes{0x48, 0x01};
  Lines lines = feed(long_section(0x42, 0x22, 0, 0, body) + pat_section({{1, 0x100}}));
  EXPECT_EQ(lines.back(), "{0000-00-00 00:00:00} #EPG ERROR: Not enough data for SDT programm descriptors; 1st ch: 0x48");
  EXPECT_STREQ(channel(0x101)->service_name, "One");
  EXPECT_EQ(channel(0x102), nullptr);
  EXPECT_FALSE(parser_->pat_parsed);
  EXPECT_TRUE(parser_->sdt_sections.seen[0]);  // the mark stays

  // Every piece claims five bytes of descriptor body and holds fewer. The first four break off at
  // successive fields of the service descriptor, the last in a descriptor of another kind.
  const struct {
    Bytes descriptors;
    std::string field;
  } pieces[] = {
      {Bytes{0x48, 0x05, 0x01}, "SDT service descriptor"},
      {Bytes{0x48, 0x05, 0x01, 0x09, 'P'}, "SDT provider name"},
      {Bytes{0x48, 0x05, 0x01, 0x01, 'P'}, "SDT service name length"},
      {Bytes{0x48, 0x05, 0x01, 0x00, 0x05, 'N'}, "SDT service name"},
      {Bytes{0x5F, 0x05, 0x01}, "SDT descriptor"},
  };
  for (const auto &p : pieces) {
    // Each piece needs a new parser, because section 0 stays marked after an error and would be
    // passed over as a repeat.
    TearDown();
    SetUp();
    lines = feed(sdt_section(0x22, 0x33, 0, 0, {{0x101, p.descriptors}}));
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix, so the end of the message is left open.
    EXPECT_EQ(lines.back().rfind("{0000-00-00 00:00:00} #EPG ERROR: Not enough data for " + p.field, 0), 0u)
        << lines.back();
    // A channel is made only after its descriptors were read in full, so a broken one leaves none
    // behind.
    EXPECT_EQ(channel(0x101), nullptr);
  }
}

using BatTest = SiParserTest;

TEST_F(BatTest, PlayableServicesOfTheListEnterTheBouquet) {
  // Of the three types, 0x03 isn't playable and is left out of the bouquet.
  const Bytes bat = bat_section(0x1234, 0, 0, 0x22, 0x33, {{0x101, 0x01}, {0x102, 0x03}, {0x103, 0x19}},
                                descriptor(0x47, text("Sky")));
  const Lines lines = feed(bat);
  EXPECT_EQ(lines.front(), "dvb_si_parser_parse_bat() BEGIN");
  EXPECT_TRUE(has_line(lines, "begin binary len=" + std::to_string(bat.size()) + " (BAT)"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() bouquet_id = 0x1234"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() bouquet_name: Sky"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() oni = 51 tsi = 34"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() si=0x101 st=0x01"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() si=0x103 st=0x19"));
  EXPECT_EQ(lines.back(), "dvb_si_parser_parse_bat() END");
  ASSERT_NE(bouquets_, nullptr);
  EXPECT_EQ(bouquets_->bouquet_id, 0x1234);
  EXPECT_STREQ(bouquets_->name, "Sky");
  // New entries go to the front, so the list runs against the order in the section: 0x103 before
  // 0x101.
  const dvb_bouquet_entry *e = bouquets_->entries;
  ASSERT_NE(e, nullptr);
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
  // The dump covers the whole unknown descriptor: tag, length and four bytes of content make the 6
  // expected below. The service list after it must still be read.
  Bytes ts = u16(0x22) + u16(0x33) + length12(descriptor(0x5F, u32(0x28)) + descriptor(0x41, u16(0x101) + Bytes{0x01}));
  const Lines lines = feed(long_section(0x4A, 0x1234, 0, 0, length12({}) + length12(ts)));
  EXPECT_TRUE(has_line(lines, "begin binary len=6 (BAT descr)"));
  EXPECT_TRUE(has_line(lines, "dvb_si_parser_parse_bat() si=0x101 st=0x01"));
}

TEST_F(BatTest, RepeatedSectionAddsNothingAndLeavesTheMapComplete) {
  const Bytes bat = bat_section(0x1234, 0, 0, 0x22, 0x33, {{0x101, 0x01}});
  feed(bat);
  // The second pass finds nothing new and so completes the map. From then on a BAT is passed over
  // without any log line, as the third feed shows.
  const Lines again = feed(bat);
  EXPECT_FALSE(has_line(again, "dvb_si_parser_parse_bat() si=0x101 st=0x01"));
  EXPECT_TRUE(parser_->bat_sections.complete);
  EXPECT_TRUE(feed(bat).empty());
  EXPECT_EQ(bouquets_->entries->next, nullptr);
}

TEST_F(BatTest, BouquetsShareOneSectionMap) {
  const Bytes a = bat_section(0xA, 0, 0, 0x22, 0x33, {{0x101, 0x01}});
  const Bytes b = bat_section(0xB, 0, 0, 0x22, 0x33, {{0x201, 0x01}});
  // A added something, so the map is still open when B arrives with the same section number, and B
  // is read. New bouquets also go to the front of the list.
  feed(a + b);
  ASSERT_NE(bouquets_, nullptr);
  EXPECT_EQ(bouquets_->bouquet_id, 0xB);
  ASSERT_NE(bouquets_->next, nullptr);
  EXPECT_EQ(bouquets_->next->bouquet_id, 0xA);

  TearDown();
  SetUp();
  // The second A adds nothing and completes the map for all bouquets, so B is never looked at.
  feed(a + a + b);
  ASSERT_NE(bouquets_, nullptr);
  EXPECT_EQ(bouquets_->bouquet_id, 0xA);
  EXPECT_EQ(bouquets_->next, nullptr);  // the map was complete before B came
}

TEST_F(BatTest, MissingFieldStopsAndAStoppedSectionThatAddedABouquetIsReadAgain) {
  // With the CRC counted in, the loop lengths can only be missing when the handler is given less
  // than the whole section (cut > 0: that many bytes fewer).
  const struct {
    Bytes body;
    // Taking off 4 bytes removes exactly the CRC. What is left ends after the empty bouquet
    // descriptors, with nothing where the second length should be.
    int cut;
    std::string field;
  } cases[] = {
      {u16(0xF000 | 40), 0, "BAT descriptors"},
      {length12(Bytes{0x47, 0x09, 'S'}) + length12({}), 0, "BAT name descriptor"},
      {length12({}), 4, "BAT middle"},
      {length12({}) + length12({}) + u16(0x22) + u16(0x33) + u16(0xF000 | 40), 0, "BAT TS descriptors"},
      {length12({}) + length12({}) + u16(0x22) + u16(0x33) + length12({0x41, 0x06, 0x01}), 0, "BAT TS descriptor"},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    const Bytes bat = long_section(0x4A, 0x1234, 0, 0, c.body);
    Lines lines;
    if (c.cut > 0) {
      // Calls the handler directly to pass a length shorter than the section; 0 is its result for
      // a stopped section.
      lines = stderr_lines([&] { EXPECT_EQ(dvb_si_parser_parse_bat(parser_, bat.data(), int(bat.size()) - c.cut), 0); });
    } else {
      lines = feed(bat + pat_section({{1, 0x100}}));
      EXPECT_FALSE(parser_->pat_parsed) << c.field;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("{0000-00-00 00:00:00} #EPG ERROR: Not enough data for " + c.field, 0), 0u)
        << lines.back();
    // The bouquet is created before its descriptors are read, so it exists even when the very
    // first length is wrong.
    ASSERT_NE(bouquets_, nullptr) << c.field;
    EXPECT_FALSE(parser_->bat_sections.complete) << c.field;
    // Has the same section number as the broken one. It is read because adding the bouquet kept
    // the map open, and its service lands in the bouquet that already exists.
    feed(bat_section(0x1234, 0, 0, 0x22, 0x33, {{0x101, 0x01}}));
    ASSERT_NE(bouquets_->entries, nullptr) << c.field;
    EXPECT_EQ(bouquets_->entries->service_id, 0x101) << c.field;
  }
}

TEST_F(BatTest, ParserWithoutABouquetListLeavesTheBatAlone) {
  // Without a list the section is neither logged nor marked as seen.
  parser_->bouquets = nullptr;
  EXPECT_TRUE(feed(bat_section(0x1234, 0, 0, 0x22, 0x33, {{0x101, 0x01}})).empty());
  EXPECT_EQ(parser_->bat_sections.seen[0], 0);
}

}  // namespace
