// MPEG-2 section helpers: CRC-32 (ISO/IEC 13818-1 Annex A) and section checks (clauses 2.4.3, 2.4.4).
#include "dvb/si/mpeg_utils.h"

#include "dvb/si/section_reader.hpp"
#include "platform/mpeg_ts.h"

namespace {

// Computes the MPEG-2 CRC-32 and uses it to accept or reject sections, held either in a buffer of
// their own or at the start of one transport packet. The checks nest: the PMT check asks the
// packet check for table id 2, which locates the section behind the packet header and passes it to
// the extracted-section check, where the cheap header tests come before the CRC. Two constant
// tables serve the CRC, one for steps of eight bytes and one for the bytes left over, so both must
// describe the same polynomial. No state is kept between calls, and a returned section pointer
// points into the caller's packet.
constexpr int kSectionHeaderSize = 3;
constexpr int kCrcSize = 4;

// The CRC of byte b followed by k zero bytes, for k = 0 to 7: table k advances a byte k places
// further in one lookup.
struct CrcSlices {
  uint32_t table[8][256];
};

constexpr CrcSlices make_crc_slices() {
  CrcSlices s{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b << 24;
    // For b = 1 the register starts as 0x01000000, seven shifts bring it to 0x80000000, and the
    // eighth pushes the top bit out and leaves 0x04C11DB7, the same value as entry 1 of
    // mpeg_utils_crc32_table.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    s.table[0][b] = crc;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t previous = s.table[k - 1][b];
      // One more zero byte is one bytewise CRC step, so table k needs table k - 1 and a finished
      // table 0. For b = 1, table 1 holds 0xC11DB700 ^ table[0][0x04] = 0xC11DB700 ^ 0x130476DC =
      // 0xD219C1DC.
      s.table[k][b] = (previous << 8) ^ s.table[0][previous >> 24];
    }
  }
  return s;
}

constexpr CrcSlices crc_slices = make_crc_slices();

}  // namespace

extern "C" {

const uint32_t mpeg_utils_crc32_table[256] = {
    0x00000000, 0x04C11DB7, 0x09823B6E, 0x0D4326D9, 0x130476DC, 0x17C56B6B,
    0x1A864DB2, 0x1E475005, 0x2608EDB8, 0x22C9F00F, 0x2F8AD6D6, 0x2B4BCB61,
    0x350C9B64, 0x31CD86D3, 0x3C8EA00A, 0x384FBDBD, 0x4C11DB70, 0x48D0C6C7,
    0x4593E01E, 0x4152FDA9, 0x5F15ADAC, 0x5BD4B01B, 0x569796C2, 0x52568B75,
    0x6A1936C8, 0x6ED82B7F, 0x639B0DA6, 0x675A1011, 0x791D4014, 0x7DDC5DA3,
    0x709F7B7A, 0x745E66CD, 0x9823B6E0, 0x9CE2AB57, 0x91A18D8E, 0x95609039,
    0x8B27C03C, 0x8FE6DD8B, 0x82A5FB52, 0x8664E6E5, 0xBE2B5B58, 0xBAEA46EF,
    0xB7A96036, 0xB3687D81, 0xAD2F2D84, 0xA9EE3033, 0xA4AD16EA, 0xA06C0B5D,
    0xD4326D90, 0xD0F37027, 0xDDB056FE, 0xD9714B49, 0xC7361B4C, 0xC3F706FB,
    0xCEB42022, 0xCA753D95, 0xF23A8028, 0xF6FB9D9F, 0xFBB8BB46, 0xFF79A6F1,
    0xE13EF6F4, 0xE5FFEB43, 0xE8BCCD9A, 0xEC7DD02D, 0x34867077, 0x30476DC0,
    0x3D044B19, 0x39C556AE, 0x278206AB, 0x23431B1C, 0x2E003DC5, 0x2AC12072,
    0x128E9DCF, 0x164F8078, 0x1B0CA6A1, 0x1FCDBB16, 0x018AEB13, 0x054BF6A4,
    0x0808D07D, 0x0CC9CDCA, 0x7897AB07, 0x7C56B6B0, 0x71159069, 0x75D48DDE,
    0x6B93DDDB, 0x6F52C06C, 0x6211E6B5, 0x66D0FB02, 0x5E9F46BF, 0x5A5E5B08,
    0x571D7DD1, 0x53DC6066, 0x4D9B3063, 0x495A2DD4, 0x44190B0D, 0x40D816BA,
    0xACA5C697, 0xA864DB20, 0xA527FDF9, 0xA1E6E04E, 0xBFA1B04B, 0xBB60ADFC,
    0xB6238B25, 0xB2E29692, 0x8AAD2B2F, 0x8E6C3698, 0x832F1041, 0x87EE0DF6,
    0x99A95DF3, 0x9D684044, 0x902B669D, 0x94EA7B2A, 0xE0B41DE7, 0xE4750050,
    0xE9362689, 0xEDF73B3E, 0xF3B06B3B, 0xF771768C, 0xFA325055, 0xFEF34DE2,
    0xC6BCF05F, 0xC27DEDE8, 0xCF3ECB31, 0xCBFFD686, 0xD5B88683, 0xD1799B34,
    0xDC3ABDED, 0xD8FBA05A, 0x690CE0EE, 0x6DCDFD59, 0x608EDB80, 0x644FC637,
    0x7A089632, 0x7EC98B85, 0x738AAD5C, 0x774BB0EB, 0x4F040D56, 0x4BC510E1,
    0x46863638, 0x42472B8F, 0x5C007B8A, 0x58C1663D, 0x558240E4, 0x51435D53,
    0x251D3B9E, 0x21DC2629, 0x2C9F00F0, 0x285E1D47, 0x36194D42, 0x32D850F5,
    0x3F9B762C, 0x3B5A6B9B, 0x0315D626, 0x07D4CB91, 0x0A97ED48, 0x0E56F0FF,
    0x1011A0FA, 0x14D0BD4D, 0x19939B94, 0x1D528623, 0xF12F560E, 0xF5EE4BB9,
    0xF8AD6D60, 0xFC6C70D7, 0xE22B20D2, 0xE6EA3D65, 0xEBA91BBC, 0xEF68060B,
    0xD727BBB6, 0xD3E6A601, 0xDEA580D8, 0xDA649D6F, 0xC423CD6A, 0xC0E2D0DD,
    0xCDA1F604, 0xC960EBB3, 0xBD3E8D7E, 0xB9FF90C9, 0xB4BCB610, 0xB07DABA7,
    0xAE3AFBA2, 0xAAFBE615, 0xA7B8C0CC, 0xA379DD7B, 0x9B3660C6, 0x9FF77D71,
    0x92B45BA8, 0x9675461F, 0x8832161A, 0x8CF30BAD, 0x81B02D74, 0x857130C3,
    0x5D8A9099, 0x594B8D2E, 0x5408ABF7, 0x50C9B640, 0x4E8EE645, 0x4A4FFBF2,
    0x470CDD2B, 0x43CDC09C, 0x7B827D21, 0x7F436096, 0x7200464F, 0x76C15BF8,
    0x68860BFD, 0x6C47164A, 0x61043093, 0x65C52D24, 0x119B4BE9, 0x155A565E,
    0x18197087, 0x1CD86D30, 0x029F3D35, 0x065E2082, 0x0B1D065B, 0x0FDC1BEC,
    0x3793A651, 0x3352BBE6, 0x3E119D3F, 0x3AD08088, 0x2497D08D, 0x2056CD3A,
    0x2D15EBE3, 0x29D4F654, 0xC5A92679, 0xC1683BCE, 0xCC2B1D17, 0xC8EA00A0,
    0xD6AD50A5, 0xD26C4D12, 0xDF2F6BCB, 0xDBEE767C, 0xE3A1CBC1, 0xE760D676,
    0xEA23F0AF, 0xEEE2ED18, 0xF0A5BD1D, 0xF464A0AA, 0xF9278673, 0xFDE69BC4,
    0x89B8FD09, 0x8D79E0BE, 0x803AC667, 0x84FBDBD0, 0x9ABC8BD5, 0x9E7D9662,
    0x933EB0BB, 0x97FFAD0C, 0xAFB010B1, 0xAB710D06, 0xA6322BDF, 0xA2F33668,
    0xBCB4666D, 0xB8757BDA, 0xB5365D03, 0xB1F740B4,
};

uint32_t mpeg_utils_calculate_crc_32(const uint8_t *data, int len) noexcept {
  // Eight bytes per step (slicing-by-8): every section of a recording is checked.
  const auto &t = crc_slices.table;
  uint32_t crc = 0xFFFFFFFFu;
  int i = 0;
  for (; len - i >= 8; i += 8) {
    const uint8_t *d = data + i;
    // The 32-bit register lines up with the first four bytes and is folded into them; the other
    // four are looked up as they are.
    const uint32_t a = crc ^ ((uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3]);
    // A byte's table number is the count of bytes that follow it in the step: d[0] has seven
    // behind it and uses table 7, d[7] has none and uses table 0. The CRC is linear, so the eight
    // parts combine by XOR.
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][d[4]] ^ t[2][d[5]] ^
          t[1][d[6]] ^ t[0][d[7]];
  }
  // At most seven bytes are left here: 1021 bytes take 127 steps of eight, then five single ones.
  for (; i < len; ++i) crc = mpeg_utils_crc32_table[(crc >> 24) ^ data[i]] ^ (crc << 8);
  return crc;
}

int mpeg_utils_get_section_length(const uint8_t *section) noexcept { return chansweep::len12(section + 1); }

int mpeg_utils_verify_extracted_section(const uint8_t *section, int table_id, int available) noexcept {
  if (available < kSectionHeaderSize) return 0;
  const int section_length = mpeg_utils_get_section_length(section);
  // A section too short to hold its own CRC_32 field is no long-form section.
  if (section_length < kCrcSize || section_length + kSectionHeaderSize > available) return 0;
  if (table_id != -1 && section[0] != table_id) return 0;
  if ((section[1] & 0x80) == 0) return 0;
  // With a section_length of 13 the section has 16 bytes and its CRC_32 starts at offset 12, so
  // the CRC runs over bytes 0 to 11. The length test above keeps this offset from falling below 3.
  const int crc_offset = section_length + kSectionHeaderSize - kCrcSize;
  return chansweep::be32(section + crc_offset) == mpeg_utils_calculate_crc_32(section, crc_offset) ? 1 : 0;
}

const uint8_t *mpeg_utils_verify_section(const uint8_t *packet, int table_id) noexcept {
  if (packet[0] != TS_SYNC_BYTE || (packet[1] & 0x40) == 0) return nullptr;
  const int adaptation_field_control = (packet[3] >> 4) & 0x03;
  if (adaptation_field_control == 2) return nullptr;
  // Value 3 puts an adaptation field before the payload: four header bytes, its length byte and
  // packet[4] more. A length of 7 gives offset 12 and leaves 188 - 1 - 12 = 175 bytes for the
  // section.
  const int payload_offset = adaptation_field_control == 3 ? 5 + packet[4] : 4;
  // The pointer field and a section header must lie inside the packet; a longer adaptation
  // field leaves no section to look at.
  const int available = TS_PACKET_SIZE - 1 - payload_offset;
  // Must come before the pointer field is read: an adaptation field length of 255 would give
  // offset 260, outside the packet.
  if (available < kSectionHeaderSize) return nullptr;
  if (packet[payload_offset] != 0) return nullptr;
  const uint8_t *section = packet + payload_offset + 1;
  return mpeg_utils_verify_extracted_section(section, table_id, available) ? section : nullptr;
}

int mpeg_utils_verify_pmt(const uint8_t *packet) noexcept { return mpeg_utils_verify_section(packet, 2) != nullptr; }

int mpeg_utils_are_sections_equal(const uint8_t *a, const uint8_t *b) noexcept {
  // These bytes include section_length, so past this loop one length holds for both sections.
  for (int i = 0; i < kSectionHeaderSize; ++i)
    if (a[i] != b[i]) return 0;
  const int section_length = mpeg_utils_get_section_length(a);
  // The program number of a PMT, where the section holds it.
  if (a[0] == 0x02 && section_length >= 2 && (a[3] != b[3] || a[4] != b[4])) return 0;
  if (section_length < 8) return 1;
  // The CRC_32 starts at offset section_length - 1 and the comparison at offset 6. A
  // section_length of 13 thus compares six bytes, 6 to 11; below 8 there is nothing to compare.
  const int compared = section_length - 7;
  for (int i = 0; i < compared; ++i)
    if (a[6 + i] != b[6 + i]) return 0;
  return 1;
}

}  // extern "C"
