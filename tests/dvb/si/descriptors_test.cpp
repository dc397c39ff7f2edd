// The common descriptor loop: tag lines, delivery-system lines, logical channel numbers, and the
// hex dump of the SI trace.
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_env.hpp"
#include "tests/support/si_test_support.hpp"

using namespace chansweep::si_test;

namespace {

class DescriptorLoopTest : public SiParserTest {
 protected:
  // Runs the parser over a bare descriptor loop and returns what it wrote to stderr. parser_ is
  // not reset between calls, so channels made by one call are still there in the next one of the
  // same test.
  Lines loop(const Bytes &descriptors) {
    return stderr_lines(
        [&] { dvb_si_parser_parse_decriptors(parser_, descriptors.data(), static_cast<int>(descriptors.size())); });
  }
};

TEST_F(DescriptorLoopTest, NamedTagsGetALineAndEveryDescriptorADump) {
  // 0x5F is the tag in the middle of the range that has no name line, but it is still dumped. The
  // dump includes the tag and length bytes, so bodies of 3 and 4 bytes give lengths 5 and 6.
  const Lines lines = loop(cat({descriptor(0x48, {0x01, 0x00, 0x00}), descriptor(0x5F, u32(0x28))}));
  EXPECT_EQ(lines_starting(lines, "D: "), Lines{"D: service_descriptor 0x48"});
  EXPECT_EQ(lines_starting(lines, "begin binary "),
            (Lines{"begin binary len=5 (descriptor data)", "begin binary len=6 (descriptor data)"}));
  EXPECT_EQ(count_of(lines, "end binary (descriptor data)"), 2);
}

TEST_F(DescriptorLoopTest, WhichTagsHaveALine) {
  const struct {
    unsigned tag;
    std::string line;
  } names[] = {
      {0x41, "D: service_list_descriptor 0x41"},
      {0x4A, "D: linkage_descriptor 0x4A"},
      {0x5E, "D: multilingual_component_descriptor 0x5E"},
      {0x63, "D: partial_transport_stream_descriptor (see note 1) 0x63"},
      {0x6A, "D: AC-3_descriptor (see annex D) 0x6A"},
      {0x71, "D: service_identifier_descriptor (see [15]) 0x71"},
      {0x77, "D: time_slice_fec_identifier_descriptor (EN 301 192 [4]) (see note 3) 0x77"},
      {0x7B, "D: DTS descriptor (see annex G) 0x7B"},
      {0x7D, "D: XAIT location descriptor (see [i.3]) 0x7D"},
      {0x7F, "D: extension descriptor 0x7F"},
  };
  // An empty body is enough, since the name line depends on the tag alone. The comparison is with
  // the whole text, so the odd notes inside some names are part of the expected output.
  for (const auto &n : names) EXPECT_EQ(lines_starting(loop(descriptor(n.tag, {})), "D: "), Lines{n.line});
  for (unsigned tag = 0; tag <= 0xFF; ++tag) {
    const bool named = (tag >= 0x40 && tag <= 0x7F && tag != 0x5F) || tag == 0x83;
    const Lines lines = loop(descriptor(tag, {}));
    EXPECT_EQ(lines_starting(lines, "D: ").size(), named ? 1u : 0u) << std::hex << tag;
    // An empty descriptor is dumped as its two header bytes. Tag 0x83 is the exception: its
    // handler has already moved past the header, and only what it leaves over is dumped, here
    // nothing.
    EXPECT_EQ(count_of(lines, "begin binary len=" + std::string(tag == 0x83 ? "0" : "2") + " (descriptor data)"), 1)
        << std::hex << tag;
  }
}

TEST_F(DescriptorLoopTest, NetworkAndBouquetNames) {
  const Lines lines = loop(cat({network_name_descriptor(ascii("Net")), bouquet_name_descriptor(ascii("Bq"))}));
  EXPECT_TRUE(has_line(lines, "D: network_name_descriptor 0x40"));
  EXPECT_TRUE(has_line(lines, "Network name: Net"));
  EXPECT_TRUE(has_line(lines, "D: bouquet_name_descriptor 0x47"));
  EXPECT_TRUE(has_line(lines, "Bouquet name: Bq"));
}

TEST_F(DescriptorLoopTest, SatelliteDeliverySystem) {
  // The numbers are BCD digits. 01 17 57 25 is 11.75725 GHz, traced in kHz as 11757250, and 01 92
  // is 19.2 degrees, printed with float rounding. 02 75 00 03 holds seven digits of symbol rate in
  // units of 100 symbols per second, 275000, and then the FEC code 3.
  const Bytes astra = descriptor(0x43, {0x01, 0x17, 0x57, 0x25, 0x01, 0x92, 0x02, 0x02, 0x75, 0x00, 0x03});
  Lines lines = loop(astra);
  EXPECT_EQ(lines[0], "D: satellite_delivery_system_descriptor 0x43");
  EXPECT_EQ(lines[1], "DSDS pos=19.200001 fr=11757250 pol=0 sr=275000 fec=3 m=2");

  SatelliteDelivery vertical;
  vertical.polarization = 1;
  vertical.frequency_khz = 12603000;
  vertical.symbol_rate = 22000000;
  vertical.fec_inner = 5;
  lines = loop(satellite_delivery_descriptor(vertical));
  EXPECT_EQ(lines[1], "DSDS pos=19.200001 fr=12603000 pol=1 sr=220000 fec=5 m=1");

  Bytes short_one = astra;
  // The length byte is lowered together with the body, so the descriptor is intact but one byte
  // too short for its fields. The values line is left out, while the name and a dump of 10 + 2
  // bytes remain.
  short_one.pop_back();
  short_one[1] = 10;
  lines = loop(short_one);
  EXPECT_TRUE(lines_starting(lines, "DSDS").empty());
  EXPECT_TRUE(has_line(lines, "begin binary len=12 (descriptor data)"));
}

TEST_F(DescriptorLoopTest, TerrestrialDeliverySystemByLength) {
  TerrestrialDelivery dvbt;
  dvbt.frequency_hz = 800000000;  // 0x04C4B400 units of 10 Hz
  dvbt.bandwidth = 2;
  dvbt.code_rate_hp = 3;
  dvbt.guard_interval = 2;
  dvbt.transmission_mode = 2;
  // The body length decides how tag 0x5A is read: 11 bytes are the DVB-T form, 4 or more in the
  // short cases are T2, and 3 give no detail line. An all-ones frequency times 10 is 42949672950,
  // which needs more than 32 bits. In the T2 form 0x1234 is system id 4660, and 0xE8 (binary 111
  // 010 00) gives guard interval 7 and transmission mode 2.
  const struct {
    Bytes descriptor;
    Lines lines;
  } cases[] = {
      {terrestrial_delivery_descriptor(dvbt), {"   frequency=800000000, fec=3, bw=2, gi=2, tm=2"}},
      {descriptor(0x5A, cat({u32(0xFFFFFFFF), Bytes(7, 0x00)})), {"   frequency=42949672950, fec=0, bw=0, gi=0, tm=0"}},
      {descriptor(0x5A, {0x07, 0x12, 0x34, 0x00}), {"   T2 delivery_system plp_id(7), t2_system_id(4660)"}},
      {descriptor(0x5A, {0x07, 0x12, 0x34, 0x00, 0xE8, 0x00}),
       {"   T2 delivery_system plp_id(7), t2_system_id(4660)", "   guard_interval(7) transmission_mode(2)"}},
      {descriptor(0x5A, {0x07, 0x12, 0x34}), {}},
  };
  for (const auto &c : cases) {
    const Lines lines = loop(c.descriptor);
    // Detail lines are told from the rest by their three leading spaces; dump rows start with an
    // offset instead.
    EXPECT_EQ(lines_starting(lines, "   "), c.lines);
    EXPECT_EQ(lines[0], "D: terrestrial_delivery_system_descriptor 0x5A");
  }
}

TEST_F(DescriptorLoopTest, LogicalChannelNumbersGoToTheirServices) {
  // Service id 0 is skipped: it gets neither a trace line nor a channel. The other two entries
  // create their channels, as none existed before, and 1023 is the largest number the 10-bit field
  // can hold.
  const Lines lines = loop(lcn_descriptor({{0x0001, 5}, {0x0000, 7}, {0x0002, 1023, false}}));
  EXPECT_EQ(lines, (Lines{"D: logical channel descriptor 0x83", "Found LCN 5 for sid 0x1", "Found LCN 1023 for sid 0x2",
                          "begin binary len=0 (descriptor data)", "end binary (descriptor data)"}));
  EXPECT_EQ(channel(1)->lcn, 5);
  EXPECT_EQ(channel(2)->lcn, 1023);
  EXPECT_EQ(channel(0), nullptr);
  EXPECT_EQ(channel_count(), 2);
  loop(lcn_descriptor({{0x0001, 12}}));
  EXPECT_EQ(channel(1)->lcn, 12);  // a later descriptor wins
}

TEST_F(DescriptorLoopTest, BytesAfterTheLastWholeLcnEntryAreDumped) {
  // The number is the low 10 bits of its two bytes, so 0xFC03 gives 3. One entry takes four bytes,
  // and the remaining 0xAA 0xBB are too few for another.
  const Lines lines = loop(descriptor(0x83, {0x00, 0x09, 0xFC, 0x03, 0xAA, 0xBB}));
  EXPECT_TRUE(has_line(lines, "Found LCN 3 for sid 0x9"));
  EXPECT_TRUE(has_line(lines, "begin binary len=2 (descriptor data)"));
}

TEST_F(DescriptorLoopTest, DescriptorPastTheEndOfTheLoopEndsItAfterTheTrace) {
  // The first descriptor is whole and has no name line. The second claims five body bytes with
  // only one present, so the loop stops there before writing its name.
  const Lines lines = loop(cat({descriptor(0x80, {0x01}), {0x48, 0x05, 0x01}}));
  EXPECT_EQ(lines_starting(lines, "D: ").size(), 0u);
  EXPECT_EQ(lines.back(), missing_field("descriptors data; 1st ch: 0x48"));
  EXPECT_EQ(loop({0x48, 0x05, 0x01}), Lines{missing_field("descriptors data; 1st ch: 0x48")});
  // A lone byte cannot hold a tag and a length, so the loop ends without any message.
  EXPECT_TRUE(loop({0x48}).empty());
}

TEST(LogBinary, RowsOfSixteenWithTheirText) {
  // 0x7D is shown as a dot, whereas 0x7C in the longer case below is shown as itself; together
  // they fix the upper end of the printable range. The padding stands for 5 missing bytes at 3
  // columns each, the gap between the halves, and 8 more bytes (24), so the text column lines up
  // with that of a full row.
  const Bytes three = {0x41, 0x7D, 0x0A};
  Lines lines = stderr_lines([&] { log_binary(three.data(), 3, "x"); });
  EXPECT_EQ(lines, (Lines{"begin binary len=3 (x)",
                          "0000  41 7d 0a" + std::string(15 + 1 + 24, ' ') + "  |A.." + std::string(13, ' '),
                          "end binary (x)"}));

  // Seventeen bytes are one more than a row holds, so the last one, 0x30, gets a second row whose
  // offset is hexadecimal (0010).
  Bytes seventeen;
  for (uint8_t b = 0x20; b <= 0x30; ++b) seventeen.push_back(b);
  seventeen[0] = 0x7C;
  lines = stderr_lines([&] { log_binary(seventeen.data(), 17, "row"); });
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "0000  7c 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  ||!\"#$%&'()*+,-./");
  EXPECT_EQ(lines[2], "0010  30" + std::string(7 * 3 + 1 + 24, ' ') + "  |0" + std::string(15, ' '));

  // With length 0 the frame lines are still written, with no rows between them.
  lines = stderr_lines([&] { log_binary(nullptr, 0, "none"); });
  EXPECT_EQ(lines, (Lines{"begin binary len=0 (none)", "end binary (none)"}));
}

}  // namespace
