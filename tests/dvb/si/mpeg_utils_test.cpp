// The MPEG-2 CRC-32 and the section checks of mpeg_utils.
#include "dvb/si/mpeg_utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/section_builder.hpp"
#include "tests/support/ts_packetizer.hpp"
#include "tests/support/ts_reference_reader.hpp"

namespace {

using chansweep::test::Bytes;
namespace t = chansweep::test;

TEST(MpegCrc, MatchesTheStandardCheckValueAndTheBitwiseDefinition) {
  const Bytes check = t::ascii("123456789");
  EXPECT_EQ(mpeg_utils_calculate_crc_32(check.data(), static_cast<int>(check.size())), 0x0376E6E7u);
  EXPECT_EQ(mpeg_utils_calculate_crc_32(nullptr, 0), 0xFFFFFFFFu);
  for (unsigned i = 0; i < 256; ++i) {
    // The register after shifting byte i alone, starting from 0, is the table entry.
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    ASSERT_EQ(mpeg_utils_crc32_table[i], crc) << i;
  }
  Bytes data;
  for (int i = 0; i < 4096; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11 + (i >> 8)));
  // Every length around the eight-byte steps, and whole sections.
  std::vector<int> lengths = {1000, 4093, 4096};
  for (int len = 1; len <= 40; ++len) lengths.push_back(len);
  for (int len : lengths) {
    const Bytes part(data.begin(), data.begin() + len);
    EXPECT_EQ(mpeg_utils_calculate_crc_32(part.data(), len), chansweep::test::reference::crc32_bitwise(part)) << len;
  }
}

TEST(MpegCrc, IsZeroOverAnIntactSectionAndNotAfterAnyByteChanges) {
  Bytes s = t::sdt(1, 2, {{.service_id = 3, .descriptors = t::service_descriptor(1, t::dvb_text("P"), t::dvb_text("N"))}});
  EXPECT_EQ(mpeg_utils_calculate_crc_32(s.data(), static_cast<int>(s.size())), 0u);
  for (size_t i = 0; i < s.size(); ++i) {
    Bytes bad = s;
    bad[i] ^= 0x01;
    EXPECT_NE(mpeg_utils_calculate_crc_32(bad.data(), static_cast<int>(bad.size())), 0u) << i;
  }
}

TEST(MpegSection, LengthIsTheLow12BitsOfBytes1And2) {
  const uint8_t header[] = {0x42, 0xF3, 0x21};
  EXPECT_EQ(mpeg_utils_get_section_length(header), 0x321);
}

TEST(MpegSection, VerifyExtractedSection) {
  const Bytes pat = t::pat(7, {{1, 0x100}});
  const int whole = static_cast<int>(pat.size());
  ASSERT_EQ(whole, mpeg_utils_get_section_length(pat.data()) + 3);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(pat.data(), 0, whole), 1);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(pat.data(), -1, whole), 1);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(pat.data(), 0, whole + 10), 1);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(pat.data(), 0, whole - 1), 0);  // section_length + 2
  EXPECT_EQ(mpeg_utils_verify_extracted_section(pat.data(), 2, whole), 0);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(pat.data(), 0, 2), 0);

  Bytes bad_crc = pat;
  t::corrupt_crc(bad_crc);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(bad_crc.data(), 0, whole), 0);

  Bytes no_syntax = pat;
  no_syntax[1] &= 0x7F;
  t::fix_crc(no_syntax);
  EXPECT_EQ(mpeg_utils_verify_extracted_section(no_syntax.data(), 0, whole), 0);
}

TEST(MpegSection, ASectionWithoutRoomForItsCrcIsRefusedWithoutReadingBeforeIt) {
  // section_length 0 would put the CRC field one byte before the section.
  for (unsigned length : {0u, 1u, 2u, 3u}) {
    Bytes s = {0x00, 0xB0, static_cast<uint8_t>(length), 0, 0, 0};
    EXPECT_EQ(mpeg_utils_verify_extracted_section(s.data(), -1, static_cast<int>(s.size())), 0) << length;
  }
}

// A packet holding a PMT section after the given adaptation field (or none).
Bytes pmt_packet(int adaptation_field_length = -1) {
  const Bytes section = t::pmt(1, 0x101, {}, {{0x02, 0x101, {}}});
  return t::ts_packet(0x100, 0, true, t::cat({t::u8(0), section}), adaptation_field_length);
}

TEST(MpegSection, VerifySectionFindsTheSectionAfterPointerAndAdaptationField) {
  for (int afl : {-1, 0, 1, 20}) {
    const Bytes packet = pmt_packet(afl);
    const uint8_t *section = mpeg_utils_verify_section(packet.data(), 2);
    ASSERT_NE(section, nullptr) << afl;
    EXPECT_EQ(section - packet.data(), afl < 0 ? 5 : 6 + afl);
    EXPECT_EQ(mpeg_utils_verify_pmt(packet.data()), 1);
    EXPECT_EQ(mpeg_utils_verify_section(packet.data(), 0), nullptr);
  }
}

TEST(MpegSection, VerifySectionRefusesPacketsThatHoldNoSectionStart) {
  const Bytes good = pmt_packet();
  struct Case {
    const char *what;
    int byte;
    uint8_t value;
  };
  const Case cases[] = {
      {"sync byte", 0, 0x46},
      {"no payload_unit_start_indicator", 1, 0x01},
      {"adaptation field only", 3, 0x20},
      {"pointer field not 0", 4, 0x01},
      {"section longer than the packet", 7, 0xFF},  // low byte of section_length
  };
  for (const Case &c : cases) {
    Bytes p = good;
    p[c.byte] = c.value;
    EXPECT_EQ(mpeg_utils_verify_section(p.data(), -1), nullptr) << c.what;
    EXPECT_EQ(mpeg_utils_verify_pmt(p.data()), 0) << c.what;
  }
}

TEST(MpegSection, VerifySectionStaysInsideThePacketForAnyAdaptationFieldLength) {
  // Adaptation field lengths that put the pointer field or the section header at or past the
  // end of the packet: no section, and no byte past the 188 is read (the sanitizer build sees
  // that: the packet is a heap block of exactly 188 bytes).
  for (int afl = 160; afl <= 255; ++afl) {
    auto packet = std::make_unique<uint8_t[]>(188);
    std::fill_n(packet.get(), 188, uint8_t{0});
    packet[0] = 0x47;
    packet[1] = 0x40;
    packet[3] = 0x30;
    packet[4] = static_cast<uint8_t>(afl);
    const uint8_t *found = mpeg_utils_verify_section(packet.get(), -1);
    EXPECT_EQ(found, nullptr) << afl;
  }
  // The longest adaptation field that still leaves room: a 4-byte-CRC section of length 4
  // needs 7 bytes, so afl 175 fits (5 + 175 + 1 + 7 = 188).
  const Bytes tiny = t::with_crc({0x00, 0xB0, 0x04});
  Bytes p = t::ts_packet(0, 0, true, t::cat({t::u8(0), tiny}), 175);
  ASSERT_EQ(p.size(), 188u);
  EXPECT_NE(mpeg_utils_verify_section(p.data(), 0), nullptr);
}

TEST(MpegSection, SectionsCompareEqualIgnoringVersionAndCrc) {
  const Bytes sdt_v0 = t::sdt(1, 2, {{.service_id = 3}}, {.version = 0});
  const Bytes sdt_v5 = t::sdt(1, 2, {{.service_id = 3}}, {.version = 5});
  const Bytes other_ts = t::sdt(9, 2, {{.service_id = 3}});
  const Bytes other_service = t::sdt(1, 2, {{.service_id = 4}});
  const Bytes longer = t::sdt(1, 2, {{.service_id = 3}, {.service_id = 4}});
  EXPECT_EQ(mpeg_utils_are_sections_equal(sdt_v0.data(), sdt_v5.data()), 1);
  EXPECT_EQ(mpeg_utils_are_sections_equal(sdt_v0.data(), other_ts.data()), 1);  // extension not compared
  EXPECT_EQ(mpeg_utils_are_sections_equal(sdt_v0.data(), other_service.data()), 0);
  EXPECT_EQ(mpeg_utils_are_sections_equal(sdt_v0.data(), longer.data()), 0);
  Bytes bad_crc = sdt_v0;
  t::corrupt_crc(bad_crc);
  EXPECT_EQ(mpeg_utils_are_sections_equal(sdt_v0.data(), bad_crc.data()), 1);

  const Bytes pmt1 = t::pmt(1, 0x100, {}, {{2, 0x100, {}}});
  const Bytes pmt1_v3 = t::pmt(1, 0x100, {}, {{2, 0x100, {}}}, {.version = 3});
  const Bytes pmt2 = t::pmt(2, 0x100, {}, {{2, 0x100, {}}});
  EXPECT_EQ(mpeg_utils_are_sections_equal(pmt1.data(), pmt1_v3.data()), 1);
  EXPECT_EQ(mpeg_utils_are_sections_equal(pmt1.data(), pmt2.data()), 0);  // program number compared

  // Below section_length 8 only the first bytes count.
  const Bytes short_a = {0x70, 0x70, 0x05, 1, 2, 3, 4, 5};
  const Bytes short_b = {0x70, 0x70, 0x05, 9, 9, 9, 9, 9};
  EXPECT_EQ(mpeg_utils_are_sections_equal(short_a.data(), short_b.data()), 1);
}

}  // namespace
