// Test builders of PSI/SI sections with correct CRCs (ISO/IEC 13818-1, ETSI EN 300 468, ATSC A/65),
// their common descriptors, and broadcast text in any EN 300 468 character table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace chansweep::test {

using Bytes = std::vector<uint8_t>;

// Concatenation, so that a body reads as a list of parts: cat(u16(1), descriptor(...)).
Bytes cat(std::initializer_list<Bytes> parts);
// Appends more to out.
void append(Bytes &out, const Bytes &more);
Bytes u8(unsigned v);
Bytes u16(unsigned v);  // big-endian
Bytes u24(unsigned v);
Bytes u32(uint32_t v);
// The bytes of a string as they are (ASCII text, language codes).
Bytes ascii(std::string_view text);

// ---------------------------------------------------------------- sections

// The header fields of a long-form section besides table id and extension.
struct SectionOptions {
  unsigned version = 0;
  unsigned section_number = 0;
  unsigned last_section_number = 0;
  bool current_next = true;
};

// A long-form section (syntax indicator 1): header, body, CRC_32. Byte 1 carries the private or
// reserved bit 1 for table ids from 0x40 up (DVB SI and ATSC) and 0 for MPEG PSI. Throws
// std::length_error when the section would exceed 4096 bytes.
Bytes long_section(unsigned table_id, unsigned extension, const Bytes &body, const SectionOptions &options = {});
// A short-form section (syntax indicator 0): table id, flags and length, body; no CRC.
Bytes short_section(unsigned table_id, const Bytes &body);

// Escape hatches for deliberately broken sections. Sections are plain bytes: tests may also edit
// them directly and then call fix_crc.
// Recomputes the last 4 bytes of a long-form section as its CRC_32.
void fix_crc(Bytes &section);
// Flips the bits of the last CRC byte, so that the CRC check fails.
void corrupt_crc(Bytes &section);
// Writes section_length (12 bits) without touching anything else.
void set_section_length(Bytes &section, unsigned section_length);
// Raw bytes with their MPEG-2 CRC_32 (mpeg_utils_calculate_crc_32) appended.
Bytes with_crc(const Bytes &bytes);

// ---------------------------------------------------------------- text

// An EN 300 468 Annex A character table for encoding text.
struct TextTable {
  enum Kind { kIso6937, kIso8859, kUcs2, kUtf8 };
  Kind kind = kIso6937;
  int part = 1;                // ISO-8859 part
  bool selector = true;        // ISO-8859: write the selector (false: bare bytes, the default table)
  bool long_selector = false;  // ISO-8859: 0x10 0x00 0x0N even where a one-byte selector exists

  static TextTable iso6937() { return {}; }  // no selector byte
  // One-byte selector 0x01-0x0B for parts 5-11 and 13-15, 0x10 0x00 0x0N for parts 1-4.
  static TextTable iso8859(int part) { return {kIso8859, part, true, false}; }
  static TextTable iso8859_long(int part) { return {kIso8859, part, true, true}; }
  static TextTable iso8859_bare(int part) { return {kIso8859, part, false, false}; }
  static TextTable ucs2() { return {kUcs2, 1, true, false}; }  // selector 0x11, 16-bit big-endian
  static TextTable utf8() { return {kUtf8, 1, true, false}; }  // selector 0x15
};

// Encodes UTF-8 text into a DVB string of the table, selector bytes first. A newline becomes the
// line-break control code 0x8A; the C1 characters U+0080-U+009F become the table's control codes
// (U+0086 and U+0087 switch emphasis on and off). ISO 6937 composes accented letters as a
// non-spacing diacritic byte followed by the base letter. Throws std::invalid_argument for text
// that is not UTF-8 or has a character the table cannot hold.
Bytes dvb_text(std::string_view utf8, const TextTable &table = TextTable::iso6937());
// The selector bytes of a table (empty for ISO 6937 and bare ISO-8859).
Bytes text_selector(const TextTable &table);
// UTF-8 to 16-bit big-endian code units (no selector); throws std::invalid_argument beyond U+FFFF.
Bytes utf16be(std::string_view utf8);

// ---------------------------------------------------------------- descriptors

// Any descriptor: tag, length, body. Throws std::length_error past 255 body bytes.
Bytes descriptor(unsigned tag, const Bytes &body);

Bytes network_name_descriptor(const Bytes &name);                                   // 0x40
struct ServiceListEntry {
  unsigned service_id = 0;
  unsigned service_type = 0;
};
Bytes service_list_descriptor(const std::vector<ServiceListEntry> &services);       // 0x41
struct SatelliteDelivery {
  uint32_t frequency_khz = 11757250;     // 8 BCD digits of 10 kHz
  unsigned orbital_position = 192;       // tenths of a degree, 4 BCD digits
  bool east = true;
  unsigned polarization = 0;             // 0 H, 1 V, 2 left, 3 right
  unsigned roll_off = 0;
  bool s2 = false;
  unsigned modulation_type = 1;          // 1 QPSK
  uint32_t symbol_rate = 27500000;       // symbols per second, 7 BCD digits of 100
  unsigned fec_inner = 3;
};
Bytes satellite_delivery_descriptor(const SatelliteDelivery &d);                    // 0x43
struct CableDelivery {
  uint32_t frequency_hz = 346000000;  // 8 BCD digits of 100 Hz
  unsigned modulation = 5;            // 1 16-QAM ... 5 256-QAM
  uint32_t symbol_rate = 6900000;     // 7 BCD digits of 100 symbols per second
  unsigned fec_inner = 0x0F;          // 15: no inner code
};
Bytes cable_delivery_descriptor(const CableDelivery &d);                            // 0x44
Bytes bouquet_name_descriptor(const Bytes &name);                                   // 0x47
Bytes service_descriptor(unsigned service_type, const Bytes &provider, const Bytes &name);  // 0x48
Bytes short_event_descriptor(std::string_view language, const Bytes &name, const Bytes &text);  // 0x4D
struct ExtendedEventItem {
  Bytes description{};
  Bytes item{};
};
Bytes extended_event_descriptor(unsigned number, unsigned last_number, std::string_view language,
                                const std::vector<ExtendedEventItem> &items, const Bytes &text);  // 0x4E
Bytes time_shifted_event_descriptor(unsigned reference_service_id, unsigned reference_event_id);  // 0x4F
struct TeletextPage {
  std::string language = "eng";
  unsigned type = 1;      // 1 initial page, 2 subtitles
  unsigned magazine = 1;  // 1-8 (8 is written as 0)
  unsigned page = 0x00;   // page number, two BCD digits as a byte
};
Bytes teletext_descriptor(const std::vector<TeletextPage> &pages);                  // 0x56
struct TerrestrialDelivery {
  uint32_t frequency_hz = 506000000;  // in units of 10 Hz on the wire
  unsigned bandwidth = 0;             // 0 8 MHz, 1 7 MHz, 2 6 MHz, 3 5 MHz
  unsigned constellation = 2;         // 0 QPSK, 1 16-QAM, 2 64-QAM
  unsigned hierarchy = 0;
  unsigned code_rate_hp = 2;          // 0 1/2 ... 4 7/8
  unsigned code_rate_lp = 0;
  unsigned guard_interval = 0;        // 0 1/32 ... 3 1/4
  unsigned transmission_mode = 1;     // 0 2k, 1 8k, 2 4k
  bool other_frequency = false;
};
Bytes terrestrial_delivery_descriptor(const TerrestrialDelivery &d);                // 0x5A
// component_type when not negative (the component_type_flag is set then).
Bytes ac3_descriptor(int component_type = -1);                                      // 0x6A
struct LcnEntry {
  unsigned service_id = 0;
  unsigned lcn = 0;  // 10 bits
  bool visible = true;
};
Bytes lcn_descriptor(const std::vector<LcnEntry> &entries);                         // 0x83
Bytes ca_descriptor(unsigned ca_system_id, unsigned ca_pid, const Bytes &private_data = {});  // 0x09
Bytes registration_descriptor(uint32_t format_identifier, const Bytes &info = {});  // 0x05

// ATSC multiple string structure (A/65 clause 6.10).
struct MssSegment {
  unsigned compression_type = 0;  // 0 none, 1 title Huffman, 2 description Huffman
  unsigned mode = 0;              // uncompressed: high byte of the 16-bit characters
  Bytes bytes{};
};
struct MssString {
  std::string language = "eng";
  std::vector<MssSegment> segments{};
};
Bytes multiple_string_structure(const std::vector<MssString> &strings);
// Uncompressed segments for UTF-8 text: one per run of characters that share a high byte
// (mode), so Latin-1 text is one mode 0 segment.
std::vector<MssSegment> mss_uncompressed(std::string_view utf8);
// One string in one language of uncompressed segments.
Bytes mss_text(std::string_view utf8, std::string_view language = "eng");
Bytes extended_channel_name_descriptor(const Bytes &multiple_string_structure);     // 0xA0

// ---------------------------------------------------------------- MPEG PSI

struct PatEntry {
  unsigned program_number = 0;  // 0: the network PID
  unsigned pid = 0;
};
Bytes pat(unsigned transport_stream_id, const std::vector<PatEntry> &programs, const SectionOptions &options = {});

struct PmtStream {
  unsigned stream_type = 0;
  unsigned pid = 0;
  Bytes descriptors{};
};
Bytes pmt(unsigned program_number, unsigned pcr_pid, const Bytes &program_descriptors,
          const std::vector<PmtStream> &streams, const SectionOptions &options = {});
Bytes cat_section(const Bytes &descriptors, const SectionOptions &options = {});

// ---------------------------------------------------------------- DVB SI

struct TransportEntry {  // a transport stream loop entry of the NIT and the BAT
  unsigned transport_stream_id = 0;
  unsigned original_network_id = 0;
  Bytes descriptors{};
};
// NIT actual (0x40) or other (0x41).
Bytes nit(unsigned network_id, const Bytes &network_descriptors, const std::vector<TransportEntry> &transports,
          const SectionOptions &options = {}, bool actual = true);
Bytes bat(unsigned bouquet_id, const Bytes &bouquet_descriptors, const std::vector<TransportEntry> &transports,
          const SectionOptions &options = {});

struct SdtService {
  unsigned service_id = 0;
  Bytes descriptors{};
  bool eit_schedule = false;
  bool eit_present_following = true;
  unsigned running_status = 4;  // running
  bool free_ca = false;
};
// SDT actual (0x42) or other (0x46).
Bytes sdt(unsigned transport_stream_id, unsigned original_network_id, const std::vector<SdtService> &services,
          const SectionOptions &options = {}, bool actual = true);

struct EitEvent {
  unsigned event_id = 0;
  int64_t start = 0;       // seconds since 1970 UTC, written as MJD and BCD time
  unsigned duration = 0;   // seconds, written as BCD hours, minutes, seconds
  Bytes descriptors{};
  unsigned running_status = 0;
  bool free_ca = false;
};
struct EitHeader {
  unsigned table_id = 0x4E;  // 0x4E/0x4F present/following, 0x50-0x6F schedule
  unsigned service_id = 0;
  unsigned transport_stream_id = 0;
  unsigned original_network_id = 0;
  int segment_last_section_number = -1;  // -1: the section's own number
  int last_table_id = -1;                // -1: the table id
};
Bytes eit(const EitHeader &header, const std::vector<EitEvent> &events, const SectionOptions &options = {});

// A start time that the stream marks as undefined (all 40 bits set).
inline constexpr int64_t kUndefinedTime = INT64_MIN;
// 5 bytes: 16-bit MJD and BCD hour, minute, second of a time in seconds since 1970 UTC, from
// 1970-01-01 to 2149-06-05 (the MJD field wraps after 2038-04-22), or all ones for kUndefinedTime.
Bytes mjd_utc(int64_t unix_seconds);
// 3 BCD bytes of hours, minutes, seconds (hours up to 99).
Bytes bcd_duration(unsigned seconds);
Bytes tdt(int64_t unix_seconds);
Bytes tot(int64_t unix_seconds, const Bytes &descriptors = {});

// ---------------------------------------------------------------- ATSC PSIP

struct MgtTable {
  unsigned table_type = 0;  // 0x0000 TVCT, 0x0100-0x017F EIT-0..127, 0x0200-0x027F ETT, ...
  unsigned pid = 0;
  unsigned version = 0;
  uint32_t number_bytes = 0;
  Bytes descriptors{};
};
Bytes mgt(const std::vector<MgtTable> &tables, const Bytes &descriptors = {}, const SectionOptions &options = {});

struct VctChannel {
  std::string short_name{};  // up to 7 characters, written as 16-bit big-endian, zero padded
  unsigned major = 0;
  unsigned minor = 0;
  unsigned modulation_mode = 0x04;  // 8VSB
  uint32_t carrier_frequency = 0;
  unsigned channel_tsid = 0;
  unsigned program_number = 0;
  unsigned etm_location = 0;
  bool access_controlled = false;
  bool hidden = false;
  bool hide_guide = false;
  unsigned service_type = 0x02;  // digital television
  unsigned source_id = 0;
  Bytes descriptors{};
};
Bytes tvct(unsigned transport_stream_id, const std::vector<VctChannel> &channels,
           const Bytes &additional_descriptors = {}, const SectionOptions &options = {});

struct AtscEvent {
  unsigned event_id = 0;           // 14 bits
  uint32_t start_gps = 0;          // GPS seconds since 1980-01-06
  uint32_t length_seconds = 0;     // 20 bits
  Bytes title{};                 // a multiple string structure
  Bytes descriptors{};
  unsigned etm_location = 0;
};
Bytes atsc_eit(unsigned source_id, const std::vector<AtscEvent> &events, const SectionOptions &options = {});
// Extended text table of an event (A/65 6.6): ETM_id source_id << 16 | event_id << 2 | 2.
Bytes ett(unsigned source_id, unsigned event_id, const Bytes &text, const SectionOptions &options = {});
Bytes stt(uint32_t system_time_gps, unsigned gps_utc_offset, unsigned daylight_saving = 0,
          const Bytes &descriptors = {});
// GPS seconds for a time in seconds since 1970 UTC with the given leap-second offset.
uint32_t gps_from_unix(int64_t unix_seconds, unsigned gps_utc_offset);

}  // namespace chansweep::test
