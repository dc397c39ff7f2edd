// The test stream builder: section layouts and texts, and packetised streams checked by a
// reference reader written apart from the packetiser.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/section_builder.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "tests/support/ts_reference_reader.hpp"

namespace {

namespace t = chansweep::test;
namespace ref = chansweep::test::reference;
using t::Bytes;

// Keeps the reader's order and drops PID and CRC state, so one comparison with the vector given to
// the builder checks content, order and number of sections together.
std::vector<Bytes> section_bytes(const ref::Report &r) {
  std::vector<Bytes> out;
  for (const auto &s : r.sections) out.push_back(s.bytes);
  return out;
}

// Uses EXPECT rather than ASSERT, so one run reports each counter that is off. Packet, null packet
// and section counts are left to the caller because they depend on the stream.
void expect_clean(const ref::Report &r) {
  EXPECT_EQ(r.sync_losses, 0);
  EXPECT_EQ(r.continuity_errors, 0);
  EXPECT_EQ(r.transport_errors, 0);
  EXPECT_EQ(r.dropped_partials, 0);
  EXPECT_EQ(r.crc_errors, 0);
  EXPECT_EQ(r.trailing_bytes, 0);
}

// A section of exactly total bytes (a private long-form section with a filler body).
Bytes section_of_size(size_t total, unsigned table_id = 0x80, unsigned fill = 0) {
  // The 12 bytes are 3 up to the length field, 5 of extended header and 4 of CRC. A total below 12
  // would wrap the unsigned subtraction and ask for a huge body, so 12 is the smallest valid
  // argument.
  Bytes body(total - 12);
  // The filler counts up from fill and wraps at 256. Different fill values give sections of equal
  // size but different content, so a swapped or mixed-up section shows in a comparison.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(fill + i);
  Bytes s = t::long_section(table_id, 1, body);
  EXPECT_EQ(s.size(), total);
  return s;
}

// ---------------------------------------------------------------- sections

TEST(SectionBuilder, LongSectionHeaderFieldsAndCrc) {
  const Bytes s = t::long_section(0x42, 0x1234, {0xAA, 0xBB},
                                  {.version = 7, .section_number = 2, .last_section_number = 3, .current_next = false});
  // 3 bytes up to the length field, 5 of extended header, the 2 body bytes and 4 of CRC make 14.
  // An ASSERT is needed because the lines below index into the section.
  ASSERT_EQ(s.size(), 3u + 5 + 2 + 4);
  EXPECT_EQ(s[0], 0x42);
  EXPECT_EQ(s[1], 0xF0);  // syntax 1, reserved_future_use 1, reserved 11, length high 0
  // The length counts what follows byte 2: 5 + 2 + 4 = 11.
  EXPECT_EQ(s[2], 11);
  EXPECT_EQ(s[3], 0x12);
  EXPECT_EQ(s[4], 0x34);
  // Two reserved bits set, version 7 in the five bits above bit 0, and bit 0 clear for
  // current_next false: 0xCE.
  EXPECT_EQ(s[5], 0xC0 | 7 << 1);
  EXPECT_EQ(s[6], 2);
  EXPECT_EQ(s[7], 3);
  // Running the CRC over a section including its own CRC field leaves 0, so the check needs no
  // knowledge of where the CRC sits.
  EXPECT_EQ(ref::crc32_bitwise(s), 0u);
  EXPECT_EQ(t::pat(1, {})[1], 0xB0);  // MPEG PSI: private bit 0
  // The length field may be at most 4093 here. A body of 4084 plus 5 header and 4 CRC bytes gives
  // exactly 4093, and one byte more must be refused.
  EXPECT_THROW(t::long_section(0x50, 1, Bytes(4085)), std::length_error);
  EXPECT_NO_THROW(t::long_section(0x50, 1, Bytes(4084)));
}

TEST(SectionBuilder, EscapeHatchesBreakExactlyWhatTheyName) {
  Bytes s = t::pat(1, {{1, 0x100}});
  // The untouched copy shows below that the damage is confined to the last byte and that fix_crc
  // restores the section exactly.
  const Bytes good = s;
  t::corrupt_crc(s);
  EXPECT_NE(ref::crc32_bitwise(s), 0u);
  EXPECT_TRUE(std::equal(s.begin(), s.end() - 1, good.begin()));
  t::fix_crc(s);
  EXPECT_EQ(s, good);
  // Only the low 12 bits change: 0xB0 keeps its flag and reserved bits and takes the high length
  // digit, giving 0xB3. The length no longer matches the real size, which is the purpose of this
  // helper.
  t::set_section_length(s, 0x3FF);
  EXPECT_EQ(s[1], 0xB3);
  EXPECT_EQ(s[2], 0xFF);
  // with_crc appends a valid CRC to bytes that need not be shaped like a section.
  EXPECT_EQ(ref::crc32_bitwise(t::with_crc({1, 2, 3})), 0u);
}

TEST(SectionBuilder, TimeFieldsAsMjdAndBcd) {
  // 1993-10-13 12:45:00 UTC, the TDT example of EN 300 468.
  EXPECT_EQ(t::tdt(750516300), (Bytes{0x70, 0x70, 0x05, 0xC0, 0x79, 0x12, 0x45, 0x00}));
  // MJD 45218 (0xB0A2), 1982-09-06 12:45:00.
  EXPECT_EQ(t::mjd_utc(400164300), (Bytes{0xB0, 0xA2, 0x12, 0x45, 0x00}));
  // 5400 seconds are 1 h 30 min, written as decimal digits in hex: 01 30 00. With two digits for
  // the hours, 99:59:59 is the largest duration, so 100 hours throws.
  EXPECT_EQ(t::bcd_duration(5400), (Bytes{0x01, 0x30, 0x00}));
  EXPECT_EQ(t::bcd_duration(99 * 3600 + 59 * 60 + 59), (Bytes{0x99, 0x59, 0x59}));
  EXPECT_THROW(t::bcd_duration(100 * 3600), std::invalid_argument);
  const Bytes tot = t::tot(750516300, t::descriptor(0x58, {1, 2}));
  EXPECT_EQ(tot[0], 0x73);
  // The TOT carries a CRC although its section syntax bit is 0, so a reader cannot decide from
  // that bit alone whether there is a CRC to check.
  EXPECT_EQ(tot[1] & 0x80, 0);
  // 3 header bytes, 5 of time, 2 of descriptor loop length, the 4-byte descriptor and 4 of CRC.
  EXPECT_EQ(tot.size(), 3u + 5 + 2 + 4 + 4);
  EXPECT_EQ(ref::crc32_bitwise(tot), 0u);
}

TEST(SectionBuilder, PsiAndSiLayouts) {
  const Bytes p = t::pat(0x0102, {{0, 0x10}, {5, 0x1FF0}});
  // Cutting 8 bytes in front and 4 behind leaves the program loop. The three bits above each
  // 13-bit PID are set, so 0x0010 becomes E0 10 and 0x1FF0 becomes FF F0.
  EXPECT_EQ(Bytes(p.begin() + 8, p.end() - 4), (Bytes{0x00, 0x00, 0xE0, 0x10, 0x00, 0x05, 0xFF, 0xF0}));

  // PCR PID 0x100 is written as E1 00, then the 6 bytes of program descriptors as F0 06. The CA
  // PID 0x1234 likewise gains its three reserved bits and becomes F2 34. The registration
  // descriptor is also 6 bytes, 2 of header and 4 of identifier, hence the second F0 06.
  const Bytes m = t::pmt(5, 0x100, t::ca_descriptor(0x0B00, 0x1234), {{0x1B, 0x100, t::registration_descriptor(0x48455643)}});
  EXPECT_EQ(Bytes(m.begin() + 8, m.begin() + 12), (Bytes{0xE1, 0x00, 0xF0, 0x06}));
  EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 18), (Bytes{0x09, 0x04, 0x0B, 0x00, 0xF2, 0x34}));
  EXPECT_EQ(Bytes(m.begin() + 18, m.begin() + 23), (Bytes{0x1B, 0xE1, 0x00, 0xF0, 0x06}));

  const Bytes s = t::sdt(0x0001, 0x2000,
                         {{.service_id = 0x0102, .descriptors = t::service_descriptor(0x19, t::dvb_text("P"), t::dvb_text("Name")),
                           .eit_schedule = true, .free_ca = true}});
  // After the network id and a reserved byte, 0xFF holds six reserved bits and both EIT flags;
  // present/following is on by default. 0x90 is running status 4 (0x80) with the free_ca bit
  // (0x10), and 0x0A is the length of the 10 descriptor bytes checked next.
  EXPECT_EQ(Bytes(s.begin() + 8, s.begin() + 16), (Bytes{0x20, 0x00, 0xFF, 0x01, 0x02, 0xFF, 0x90, 0x0A}));
  EXPECT_EQ(Bytes(s.begin() + 16, s.end() - 4), (Bytes{0x48, 0x08, 0x19, 0x01, 'P', 0x04, 'N', 'a', 'm', 'e'}));

  // The two loops have separate lengths: 5 bytes of network descriptors, then 12 for the transport
  // loop, made of a 6-byte entry header and a 6-byte LCN descriptor. In FC 05 the top bit marks
  // the channel visible, five bits are reserved and the low ten hold the number 5.
  const Bytes n = t::nit(0x3001, t::network_name_descriptor(t::dvb_text("Net")),
                         {{.transport_stream_id = 1, .original_network_id = 2, .descriptors = t::lcn_descriptor({{0x102, 5}})}});
  EXPECT_EQ(n[0], 0x40);
  EXPECT_EQ(Bytes(n.begin() + 8, n.end() - 4),
            (Bytes{0xF0, 0x05, 0x40, 0x03, 'N', 'e', 't', 0xF0, 0x0C, 0x00, 0x01, 0x00, 0x02, 0xF0, 0x06, 0x83, 0x04,
                   0x01, 0x02, 0xFC, 0x05}));
  EXPECT_EQ(t::bat(0x1234, {}, {})[0], 0x4A);
  // The final false selects the "other" network or stream, which changes the table id from 0x40 to
  // 0x41 here and from 0x42 to 0x46 for the SDT.
  EXPECT_EQ(t::nit(1, {}, {}, {}, false)[0], 0x41);
  EXPECT_EQ(t::sdt(1, 1, {}, {}, false)[0], 0x46);
  EXPECT_EQ(t::cat_section(t::ca_descriptor(1, 2))[0], 0x01);

  const Bytes e = t::eit({.table_id = 0x50, .service_id = 7, .transport_stream_id = 1, .original_network_id = 2},
                         {{.event_id = 0x55, .start = 400164300, .duration = 5400,
                           .descriptors = t::short_event_descriptor("eng", t::dvb_text("A"), {}), .running_status = 4}},
                         {.section_number = 8, .last_section_number = 16});
  // The last two bytes, 0x08 and 0x50, were not given in the header: unset, they come out as the
  // section's own number and its own table id. A caller whose segment or table range goes further
  // has to set them.
  EXPECT_EQ(Bytes(e.begin() + 3, e.begin() + 14), (Bytes{0x00, 0x07, 0xC1, 0x08, 0x10, 0x00, 0x01, 0x00, 0x02, 0x08, 0x50}));
  EXPECT_EQ(Bytes(e.begin() + 14, e.begin() + 26),
            (Bytes{0x00, 0x55, 0xB0, 0xA2, 0x12, 0x45, 0x00, 0x01, 0x30, 0x00, 0x80, 0x08}));
}

TEST(SectionBuilder, DescriptorLayouts) {
  // The satellite example: 11.75725 GHz, 19.2 degrees, byte 8 0x02, 27.5 Msym/s, FEC 3.
  EXPECT_EQ(t::satellite_delivery_descriptor({.frequency_khz = 11757250, .orbital_position = 192, .east = false,
                                              .modulation_type = 2, .symbol_rate = 27500000, .fec_inner = 3}),
            (Bytes{0x43, 0x0B, 0x01, 0x17, 0x57, 0x25, 0x01, 0x92, 0x02, 0x02, 0x75, 0x00, 0x03}));
  // The frequency is in units of 10 Hz, so 800000000 becomes 80000000, or 04 C4 B4 00. In 0x12 the
  // low-priority code rate is 0, guard interval 2 sits in bits 3 and 4, and transmission mode 1 in
  // bits 1 and 2.
  const Bytes ter = t::terrestrial_delivery_descriptor({.frequency_hz = 800000000, .bandwidth = 0, .code_rate_hp = 2,
                                                        .guard_interval = 2, .transmission_mode = 1});
  EXPECT_EQ(ter, (Bytes{0x5A, 0x0B, 0x04, 0xC4, 0xB4, 0x00, 0x1F, 0x82, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The hidden channel differs by its clear top bit: 1023 fills all ten number bits, so with the
  // reserved bits it reads 7F FF.
  EXPECT_EQ(t::lcn_descriptor({{1, 5}, {2, 1023, false}}), (Bytes{0x83, 0x08, 0, 1, 0xFC, 5, 0, 2, 0x7F, 0xFF}));
  // 0x12 packs descriptor number 1 and last number 2 into one byte. The items have their own
  // length, 4 for two one-byte strings with their length bytes, ahead of the text's length.
  EXPECT_EQ(t::extended_event_descriptor(1, 2, "deu", {{t::dvb_text("D"), t::dvb_text("I")}}, t::dvb_text("T")),
            (Bytes{0x4E, 0x0B, 0x12, 'd', 'e', 'u', 0x04, 0x01, 'D', 0x01, 'I', 0x01, 'T'}));
  EXPECT_EQ(t::time_shifted_event_descriptor(0x10, 0x20), (Bytes{0x4F, 4, 0, 0x10, 0, 0x20}));
  // Type 2 takes the upper five bits and the magazine the lower three, where magazine 8 is coded
  // as 0: 2 << 3 = 0x10.
  EXPECT_EQ(t::teletext_descriptor({{"fin", 2, 8, 0x88}}), (Bytes{0x56, 5, 'f', 'i', 'n', 0x10, 0x88}));
  EXPECT_EQ(t::ac3_descriptor(), (Bytes{0x6A, 1, 0x00}));
  // A component type adds its byte and sets flag 0x80. Without it only an empty flags byte is
  // written.
  EXPECT_EQ(t::ac3_descriptor(0x42), (Bytes{0x6A, 2, 0x80, 0x42}));
  EXPECT_EQ(t::service_list_descriptor({{0x0102, 1}}), (Bytes{0x41, 3, 1, 2, 1}));
  EXPECT_EQ(t::bouquet_name_descriptor(t::dvb_text("B")), (Bytes{0x47, 1, 'B'}));
  // A descriptor's length is one byte, so 255 is the largest payload; 256 must throw rather than
  // wrap to 0.
  EXPECT_THROW(t::descriptor(0x80, Bytes(256)), std::length_error);
  EXPECT_THROW(t::short_event_descriptor("en", {}, {}), std::invalid_argument);
}

TEST(SectionBuilder, AtscLayouts) {
  // An entry is 11 bytes plus its descriptors, so the second starts at 22. The version has three
  // set reserved bits above it (E1, E2), the table size takes four bytes, and F0 05 counts the
  // descriptor bytes of the second table.
  const Bytes g = t::mgt({{0x0000, 0x1FFB, 1, 100, {}}, {0x0100, 0x1D00, 2, 200, Bytes{0x80, 3, 1, 2, 3}}});
  EXPECT_EQ(g[0], 0xC7);
  EXPECT_EQ(Bytes(g.begin() + 8, g.begin() + 11), (Bytes{0x00, 0x00, 0x02}));
  EXPECT_EQ(Bytes(g.begin() + 11, g.begin() + 22), (Bytes{0x00, 0x00, 0xFF, 0xFB, 0xE1, 0, 0, 0, 100, 0xF0, 0x00}));
  EXPECT_EQ(Bytes(g.begin() + 22, g.begin() + 33), (Bytes{0x01, 0x00, 0xFD, 0x00, 0xE2, 0, 0, 0, 200, 0xF0, 0x05}));

  // Used again below as the channel's descriptor, where its 14 bytes give the expected length and
  // end position.
  const Bytes name = t::extended_channel_name_descriptor(t::mss_text("Long"));
  EXPECT_EQ(name, (Bytes{0xA0, 12, 1, 'e', 'n', 'g', 1, 0, 0, 4, 'L', 'o', 'n', 'g'}));
  const Bytes v = t::tvct(0x0ABC, {{.short_name = "KABC", .major = 100, .minor = 3, .channel_tsid = 0x0ABC,
                                    .program_number = 3, .hidden = true, .service_type = 0x02, .source_id = 0x44,
                                    .descriptors = name}});
  EXPECT_EQ(v[0], 0xC8);
  EXPECT_EQ(v[3], 0x0A);
  EXPECT_EQ(v[4], 0xBC);
  EXPECT_EQ(v[9], 1);  // num_channels_in_section
  const Bytes ch(v.begin() + 10, v.end() - 4);
  // The short name is a fixed field of seven UTF-16 units, 14 bytes, padded with zeros after
  // "KABC".
  EXPECT_EQ(Bytes(ch.begin(), ch.begin() + 14), (Bytes{0, 'K', 0, 'A', 0, 'B', 0, 'C', 0, 0, 0, 0, 0, 0}));
  // Four reserved bits, then major and minor with ten bits each: 100 << 10 | 3 is 0x19003.
  EXPECT_EQ(Bytes(ch.begin() + 14, ch.begin() + 17), (Bytes{0xF1, 0x90, 0x03}));  // 100.3
  EXPECT_EQ(ch[17], 0x04);
  // Program 3, then the flags: hidden is bit 0x10 of 0x1D, the other set bits there being
  // reserved. 0xC2 is service type 2 under two more reserved bits. Source 0x44 follows, then the
  // 10-bit descriptor length 14 under six reserved bits.
  EXPECT_EQ(Bytes(ch.begin() + 24, ch.begin() + 32), (Bytes{0x00, 0x03, 0x1D, 0xC2, 0x00, 0x44, 0xFC, 14}));
  EXPECT_EQ(Bytes(ch.begin() + 32, ch.begin() + 46), name);
  EXPECT_EQ(Bytes(ch.begin() + 46, ch.end()), (Bytes{0xFC, 0x00}));
  // EIGHTCH has seven characters and just fits, so it is the nine-character name that causes the
  // exception.
  EXPECT_THROW(t::tvct(1, {{.short_name = "EIGHTCH"}, {.short_name = "NINECHARS"}}), std::length_error);

  const Bytes title = t::mss_text("News");
  const Bytes e = t::atsc_eit(0x44, {{.event_id = 0x3001, .start_gps = 1000000000, .length_seconds = 1800, .title = title}});
  EXPECT_EQ(Bytes(e.begin() + 3, e.begin() + 10), (Bytes{0x00, 0x44, 0xC1, 0x00, 0x00, 0x00, 0x01}));
  // Event id 0x3001 under two reserved bits is F0 01. The length is a 20-bit field under two
  // reserved bits and two location bits: 1800 is 0x708, hence C0 07 08. The last byte is the
  // title's size in bytes.
  EXPECT_EQ(Bytes(e.begin() + 10, e.begin() + 20), (Bytes{0xF0, 0x01, 0x3B, 0x9A, 0xCA, 0x00, 0xC0, 0x07, 0x08, 12}));
  EXPECT_EQ(Bytes(e.begin() + 20, e.begin() + 32), title);
  EXPECT_EQ(Bytes(e.begin() + 32, e.end() - 4), (Bytes{0xF0, 0x00}));

  // System time 1000000000 with 15 leap seconds is 2011-09-14 01:46:25 UTC.
  EXPECT_EQ(t::gps_from_unix(1315964785, 15), 1000000000u);
  const Bytes st = t::stt(1000000000, 15);
  ASSERT_GE(st.size(), 16u);
  EXPECT_EQ(Bytes(st.begin() + 8, st.begin() + 16), (Bytes{0x00, 0x3B, 0x9A, 0xCA, 0x00, 15, 0, 0}));
}

TEST(SectionBuilder, MultipleStringStructures) {
  EXPECT_EQ(t::mss_text("AB"), (Bytes{1, 'e', 'n', 'g', 1, 0, 0, 2, 'A', 'B'}));
  // Cyrillic U+0410 U+0430 share the high byte 0x04: one segment of mode 4.
  EXPECT_EQ(t::mss_text("Аа", "rus"), (Bytes{1, 'r', 'u', 's', 1, 0, 4, 2, 0x10, 0x30}));
  // Mixed pages give one segment per run.
  EXPECT_EQ(t::mss_uncompressed("aЖb").size(), 3u);
  // A language without segments is still written, with segment count 0 right after its code.
  EXPECT_EQ(t::multiple_string_structure({{"fra", {{0, 0, t::ascii("Un")}}}, {"eng", {}}}),
            (Bytes{2, 'f', 'r', 'a', 1, 0, 0, 2, 'U', 'n', 'e', 'n', 'g', 0}));
}

TEST(SectionBuilder, TextInEveryCharacterTable) {
  struct Case {
    const char *text;
    t::TextTable table;
    Bytes bytes;
  };
  // ISO 6937 and the bare form write no selector. 8859-5 and up have a one-byte selector, the part
  // number minus 4 (5 gives 0x01, 15 gives 0x0B); 8859-1 and 8859-2 use the three-byte form 10 00
  // NN, which iso8859_long forces for the others. A line break is 0x8A in single-byte tables, E0
  // 8A in UCS-2 and C2 8A in UTF-8. Empty text still gets its selector.
  const Case cases[] = {
      {"Abc", t::TextTable::iso6937(), {'A', 'b', 'c'}},
      {"é", t::TextTable::iso6937(), {0xC2, 0x65}},
      {"Ženy", t::TextTable::iso6937(), {0xCF, 0x5A, 'e', 'n', 'y'}},
      {"ß½", t::TextTable::iso6937(), {0xFB, 0xBD}},
      {"¤", t::TextTable::iso6937(), {0xA8}},
      {"a\nb", t::TextTable::iso6937(), {'a', 0x8A, 'b'}},
      {"A\u0086B\u0087", t::TextTable::iso6937(), {'A', 0x86, 'B', 0x87}},
      {"Ä", t::TextTable::iso8859(1), {0x10, 0x00, 0x01, 0xC4}},
      {"Ж", t::TextTable::iso8859(5), {0x01, 0xB6}},
      {"Ж", t::TextTable::iso8859_long(5), {0x10, 0x00, 0x05, 0xB6}},
      {"Ω", t::TextTable::iso8859(7), {0x03, 0xD9}},
      {"€", t::TextTable::iso8859(15), {0x0B, 0xA4}},
      {"Ą", t::TextTable::iso8859(2), {0x10, 0x00, 0x02, 0xA1}},
      {"ą", t::TextTable::iso8859(13), {0x09, 0xE0}},
      {"Ä\n", t::TextTable::iso8859_bare(1), {0xC4, 0x8A}},
      {"Ж\n", t::TextTable::ucs2(), {0x11, 0x04, 0x16, 0xE0, 0x8A}},
      {"Ж\n", t::TextTable::utf8(), {0x15, 0xD0, 0x96, 0xC2, 0x8A}},
      {"", t::TextTable::utf8(), {0x15}},
  };
  for (const Case &c : cases) EXPECT_EQ(t::dvb_text(c.text, c.table), c.bytes) << c.text;

  EXPECT_THROW(t::dvb_text("Ж"), std::invalid_argument);                          // not in ISO 6937
  EXPECT_THROW(t::dvb_text("€", t::TextTable::iso8859(1)), std::invalid_argument);  // not in Latin-1
  EXPECT_THROW(t::dvb_text("\xC3"), std::invalid_argument);                        // cut UTF-8
  // ISO 8859 has no part 12.
  EXPECT_THROW(t::dvb_text("x", t::TextTable::iso8859(12)), std::invalid_argument);
  // The character lies above U+FFFF and does not fit one 16-bit unit.
  EXPECT_THROW(t::dvb_text("😀", t::TextTable::ucs2()), std::invalid_argument);
}

TEST(SectionBuilder, EveryIso6937DiacriticPairIsAPairOfBytes) {
  // Each composed letter is written as diacritic then base letter, and nothing else is written.
  const struct {
    const char *letters;
    uint8_t diacritic;
  } samples[] = {{"ÀÈÌÒÙàèìòù", 0xC1}, {"ĊĖĠİŻċėġż", 0xC7}, {"ŐŰőű", 0xCD}, {"ČĎĚĽŇŘŠŤŽčďěľňřšťž", 0xCF}};
  for (const auto &s : samples) {
    const Bytes b = t::dvb_text(s.letters);
    // The loop reads b[i + 1], so an odd size has to stop here.
    ASSERT_EQ(b.size() % 2, 0u);
    // A letter written without its diacritic would shift the following pairs, and the check on
    // even positions would then meet a base letter.
    for (size_t i = 0; i < b.size(); i += 2) {
      EXPECT_EQ(b[i], s.diacritic) << s.letters;
      EXPECT_TRUE(b[i + 1] >= 'A' && b[i + 1] <= 'z') << s.letters;
    }
  }
}

// ---------------------------------------------------------------- packets

TEST(Packetizer, SeveralSectionsShareAPacketAndLongOnesSpanPackets) {
  t::TsBuilder ts;
  // Traced: packet 1 holds the pointer field, both 16-byte PATs and 151 bytes of the long section.
  // Packets 2 to 5 have no section start and take 184 bytes each, which makes 887. Packet 6 takes
  // the last 113 and the 20-byte section.
  const std::vector<Bytes> sections = {t::pat(1, {{1, 0x100}}), t::pat(1, {{2, 0x200}}), section_of_size(1000),
                                       section_of_size(20)};
  const int packets = ts.sections(0, sections);
  const ref::Report r = ref::read(ts.bytes());
  expect_clean(r);
  EXPECT_EQ(section_bytes(r), sections);
  EXPECT_EQ(r.packets, packets);
  EXPECT_EQ(packets, 6);  // 16 + 16 + 1000 + 20 bytes and a pointer field per starting packet
  EXPECT_EQ(ts.bytes().size(), static_cast<size_t>(packets) * 188);
  // The first packet carries both PATs and the start of the long section.
  EXPECT_EQ(ts.bytes()[4], 0);  // pointer field
  // The second PAT's table id follows the first PAT directly; the long section's table id 0x80
  // comes 16 bytes later.
  EXPECT_EQ(ts.bytes()[5 + 16], 0x00);
  EXPECT_EQ(ts.bytes()[5 + 32], 0x80);
}

TEST(Packetizer, EverySectionSizeAroundPacketBoundariesReassembles) {
  // Sizes that end a section on, just before and just after a packet boundary, alone and
  // followed by another section (including the start that would fall on a packet's last byte).
  for (int afl : {-1, 0, 9}) {
    // 12 is the smallest section the helper can build. 380 lies beyond what two packets without
    // adaptation field hold (183 + 184 = 367). An adaptation field of length 0 still costs its
    // length byte, and one of length 9 leaves 174 payload bytes, so the boundaries move with afl.
    for (size_t size = 12; size <= 380; ++size) {
      const std::vector<Bytes> sections = {section_of_size(size, 0x80, static_cast<unsigned>(size)), section_of_size(30)};
      t::TsBuilder ts;
      ts.sections(0x123, sections, {.adaptation_field_length = afl});
      const ref::Report r = ref::read(ts.bytes());
      ASSERT_EQ(section_bytes(r), sections) << "size " << size << " afl " << afl;
      // None of these counters can be negative, so a sum of 0 means each is 0.
      ASSERT_EQ(r.dropped_partials + r.continuity_errors + r.crc_errors, 0) << "size " << size;
    }
  }
}

TEST(Packetizer, StuffingFollowsTheLastSectionAndSectionsCanStartInOwnPackets) {
  const Bytes a = t::pat(1, {{1, 0x100}});
  const Bytes b = t::pat(2, {{1, 0x100}});
  t::TsBuilder shared;
  EXPECT_EQ(shared.sections(0, {a, b}), 1);
  // A reference into the builder, which is not added to afterwards. The sections start at byte 5,
  // after the 4-byte header and the pointer field, and stuffing runs from 37 to 187.
  const Bytes &p = shared.bytes();
  for (size_t i = 5 + a.size() + b.size(); i < 188; ++i) ASSERT_EQ(p[i], 0xFF) << i;

  t::TsBuilder own;
  EXPECT_EQ(own.sections(0, {a, b}, {.share_packets = false}), 2);
  for (int k = 0; k < 2; ++k) {
    const uint8_t *pk = own.bytes().data() + 188 * k;
    // Bit 0x40 marks a packet in which a section starts, and the low four bits of byte 3 are the
    // continuity counter, which begins at 0 for a new PID.
    EXPECT_EQ(pk[1] & 0x40, 0x40);
    EXPECT_EQ(pk[4], 0);  // each starts right after its pointer field
    EXPECT_EQ(pk[3] & 0x0F, k);
  }
  EXPECT_EQ(section_bytes(ref::read(own.bytes())), (std::vector<Bytes>{a, b}));
}

TEST(Packetizer, AdaptationFieldsPcrAndNullPackets) {
  t::TsBuilder ts;
  const Bytes big = section_of_size(400);
  // PCR values are in 27 MHz ticks, so this is 3 seconds and 123 ticks. The call fills three
  // packets, but the reader finds one PCR for this PID: it is written once per call.
  ts.sections(0x30, {big}, {.adaptation_field_length = 20, .pcr = 27000000ull * 3 + 123});
  ts.null_packets(2);
  ts.payload_packet(0x31, Bytes(100, 0x55), 90000ull * 300);
  ts.payload_packet(0x31, Bytes(184, 0x66));
  const ref::Report r = ref::read(ts.bytes());
  expect_clean(r);
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].bytes, big);
  EXPECT_EQ(r.null_packets, 2);
  EXPECT_EQ(r.packets_per_pid.at(0x31), 2);
  ASSERT_EQ(r.pcrs.size(), 2u);
  EXPECT_EQ(r.pcrs[0], (std::pair<unsigned, uint64_t>{0x30, 27000000ull * 3 + 123}));
  EXPECT_EQ(r.pcrs[1], (std::pair<unsigned, uint64_t>{0x31, 90000ull * 300}));
  // Every section packet carries the 20-byte adaptation field: 400 bytes need 3 packets of 163.
  EXPECT_EQ(r.packets_per_pid.at(0x30), 3);
  // The value 3 in the upper half of byte 3 says that both an adaptation field and payload are
  // present. The 163 bytes per packet are 184 less the field's 20 bytes and its length byte.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ts.bytes()[188 * k + 3] >> 4, 3);
    EXPECT_EQ(ts.bytes()[188 * k + 4], 20);
  }
  // The payload packets carry their bytes exactly, padded by the adaptation field.
  const uint8_t *filler = ts.bytes().data() + 188 * 5;
  // 4 header bytes, the length byte, 83 bytes of field and 100 of payload make 188. The 184-byte
  // payload in the next packet leaves no room for a field, so its control value is 1.
  EXPECT_EQ(filler[4], 183 - 100);
  EXPECT_EQ(filler[187], 0x55);
  EXPECT_EQ(filler[188 + 3] >> 4, 1);

  // A field of 182 leaves one payload byte, which the pointer field would take. A PCR needs at
  // least 7 bytes of field, so 3 is too short, and for the same reason 180 payload bytes do not
  // fit beside one.
  EXPECT_THROW(ts.sections(1, {big}, {.adaptation_field_length = 182}), std::invalid_argument);
  EXPECT_THROW(ts.sections(1, {big}, {.adaptation_field_length = 3, .pcr = 1}), std::invalid_argument);
  EXPECT_THROW(ts.sections(1, {Bytes{}}), std::invalid_argument);
  EXPECT_THROW(ts.payload_packet(1, Bytes(180), 1), std::invalid_argument);
}

TEST(Packetizer, ContinuityCountersRunPerPidAcrossCallsAndWrap) {
  t::TsBuilder ts;
  // Twenty one-packet sections and twenty two-packet sections alternate, so both counters pass 15
  // at different times: after 20 and 40 packets they stand at 4 and 8. A PID not yet used is at 0.
  for (int i = 0; i < 20; ++i) {
    ts.section(0x40, t::pat(static_cast<unsigned>(i), {}));
    ts.section(0x41, section_of_size(300));
  }
  EXPECT_EQ(ts.next_continuity(0x40), 20u % 16);
  EXPECT_EQ(ts.next_continuity(0x41), 40u % 16);
  EXPECT_EQ(ts.next_continuity(0x42), 0u);
  const ref::Report r = ref::read(ts.bytes());
  expect_clean(r);
  EXPECT_EQ(r.sections.size(), 40u);
}

// Each fault option, on the middle one of three 3-packet sections, breaks exactly that.
TEST(Packetizer, EachFaultProducesExactlyItsFault) {
  const std::vector<Bytes> sections = {section_of_size(500, 0x80, 1), section_of_size(500, 0x80, 2),
                                       section_of_size(500, 0x80, 3)};
  // The options reach only the middle call, and fault positions count packets within that call
  // from 0. The intact sections on both sides show that damage does not spread.
  auto build = [&](const t::PacketOptions &middle) {
    t::TsBuilder ts;
    ts.section(0x50, sections[0]);
    ts.section(0x50, sections[1], middle);
    ts.section(0x50, sections[2]);
    return ref::read(ts.bytes());
  };

  const ref::Report crc = build({.corrupt_crcs = true});
  EXPECT_EQ(crc.crc_errors, 1);
  ASSERT_EQ(crc.sections.size(), 3u);
  // A section with a bad CRC is still delivered, only marked, so the other two keep their places.
  EXPECT_FALSE(crc.sections[1].crc_ok);
  EXPECT_EQ(crc.continuity_errors + crc.transport_errors + crc.sync_losses + crc.dropped_partials, 0);

  // The jump falls on the middle section's second packet, so the reader drops what it had
  // gathered. Later counters go on from the new value, which is why there is one error and not one
  // per following packet.
  const ref::Report gap = build({.continuity_gap_at = 1});
  EXPECT_EQ(gap.continuity_errors, 1);
  EXPECT_EQ(gap.dropped_partials, 1);
  EXPECT_EQ(section_bytes(gap), (std::vector<Bytes>{sections[0], sections[2]}));
  EXPECT_EQ(gap.crc_errors + gap.transport_errors + gap.sync_losses, 0);

  const ref::Report tei = build({.transport_error_at = 2});
  EXPECT_EQ(tei.transport_errors, 1);
  EXPECT_EQ(tei.dropped_partials, 1);
  EXPECT_EQ(section_bytes(tei), (std::vector<Bytes>{sections[0], sections[2]}));
  // The dropped packet also leaves a gap in the counters of what follows.
  EXPECT_EQ(tei.continuity_errors, 1);
  EXPECT_EQ(tei.crc_errors + tei.sync_losses, 0);

  const ref::Report sync = build({.bad_sync_at = 0});
  EXPECT_EQ(sync.sync_losses, 1);
  // The one packet with a bad sync byte is stepped over whole, leaving 8 of 9. Continuity errors
  // are not in the sum below, since the skipped packet's counter is missing from what the reader
  // sees.
  EXPECT_EQ(sync.skipped_bytes, 188u);
  EXPECT_EQ(sync.packets, 8);
  EXPECT_EQ(section_bytes(sync), (std::vector<Bytes>{sections[0], sections[2]}));
  EXPECT_EQ(sync.crc_errors + sync.transport_errors, 0);
}

TEST(Packetizer, GarbageBetweenPacketsLosesSyncOnceAndNothingElse) {
  t::TsBuilder ts;
  ts.section(0, t::pat(1, {{1, 0x100}}));
  // Two of the five bytes are 0x47, the sync value. A reader that accepted the first 0x47 it met
  // would cut false packets; exactly 5 skipped bytes and 3 packets show that it finds the true
  // start.
  ts.garbage({0x00, 0x47, 0x12, 0x47, 0x99});
  ts.section(0, t::pat(2, {{1, 0x100}}));
  ts.section(0, t::pat(3, {{1, 0x100}}));
  const ref::Report r = ref::read(ts.bytes());
  EXPECT_EQ(r.sync_losses, 1);
  EXPECT_EQ(r.skipped_bytes, 5u);
  EXPECT_EQ(r.packets, 3);
  EXPECT_EQ(r.sections.size(), 3u);
  EXPECT_EQ(r.continuity_errors + r.crc_errors + r.dropped_partials, 0);
}

TEST(Packetizer, WritesTheStreamToAFile) {
  t::TsBuilder ts;
  ts.section(0, t::pat(1, {}));
  const std::string path = t::make_temp_dir("ts") + "/out.ts";
  ts.write_file(path);
  const std::string content = t::read_file(path);
  EXPECT_EQ(Bytes(content.begin(), content.end()), ts.bytes());
  // The parent directory does not exist, so the file cannot be opened and the failure must reach
  // the caller as an exception.
  EXPECT_THROW(ts.write_file(t::make_temp_dir("ts2") + "/missing/out.ts"), std::runtime_error);
}

}  // namespace
