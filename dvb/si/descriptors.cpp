// The SI parser's common descriptor loop, a 256-entry dispatch table by tag, and the hex dump of
// the SI trace; ETSI EN 300 468 6.1 and 6.2 (logical channel numbers: tag 0x83, private).
#include <array>
#include <cstdio>
#include <cstdlib>

#include "dvb/si/si.hpp"
#include "dvb/text/charset_tools.h"
#include "util/log.h"

using namespace chansweep;

namespace {

// The bytes of a descriptor left to dump after its action.
struct DumpBytes {
  const uint8_t *data;
  int len;
};

// Acts on one whole descriptor of size bytes (tag, length byte, body); returns what to dump.
using DescriptorAction = DumpBytes (*)(dvb_si_parser *parser, const uint8_t *descriptor, int size);

struct DescriptorKind {
  const char *name = nullptr;         // the trace line "D: <name> 0x<tag>", none without a name
  DescriptorAction action = nullptr;  // none: the whole descriptor is only dumped
};

// Names of the EN 300 468 tags 0x40 to 0x7F; 0x5F has none.
constexpr const char *kDvbDescriptorNames[64] = {
    "network_name_descriptor",
    "service_list_descriptor",
    "stuffing_descriptor",
    "satellite_delivery_system_descriptor",
    "cable_delivery_system_descriptor",
    "VBI_data_descriptor",
    "VBI_teletext_descriptor",
    "bouquet_name_descriptor",
    "service_descriptor",
    "country_availability_descriptor",
    "linkage_descriptor",
    "NVOD_reference_descriptor",
    "time_shifted_service_descriptor",
    "short_event_descriptor",
    "extended_event_descriptor",
    "time_shifted_event_descriptor",
    "component_descriptor",
    "mosaic_descriptor",
    "stream_identifier_descriptor",
    "CA_identifier_descriptor",
    "content_descriptor",
    "parental_rating_descriptor",
    "teletext_descriptor",
    "telephone_descriptor",
    "local_time_offset_descriptor",
    "subtitling_descriptor",
    "terrestrial_delivery_system_descriptor",
    "multilingual_network_name_descriptor",
    "multilingual_bouquet_name_descriptor",
    "multilingual_service_name_descriptor",
    "multilingual_component_descriptor",
    nullptr,
    "service_move_descriptor",
    "short_smoothing_buffer_descriptor",
    "frequency_list_descriptor",
    "partial_transport_stream_descriptor (see note 1)",
    "data_broadcast_descriptor",
    "scrambling_descriptor",
    "data_broadcast_id_descriptor",
    "transport_stream_descriptor (see note 2)",
    "DSNG_descriptor (see note 2)",
    "PDC_descriptor",
    "AC-3_descriptor (see annex D)",
    "ancillary_data_descriptor",
    "cell_list_descriptor",
    "cell_frequency_link_descriptor",
    "announcement_support_descriptor",
    "application_signalling_descriptor",
    "adaptation_field_data_descriptor",
    "service_identifier_descriptor (see [15])",
    "service_availability_descriptor",
    "default_authority_descriptor (TS 102 323 [13])",
    "related_content_descriptor (TS 102 323 [13])",
    "TVA_id_descriptor (TS 102 323 [13])",
    "content_identifier_descriptor (TS 102 323 [13])",
    "time_slice_fec_identifier_descriptor (EN 301 192 [4]) (see note 3)",
    "ECM_repetition_rate_descriptor (EN 301 192 [4])",
    "S2_satellite_delivery_system_descriptor",
    "enhanced_AC-3_descriptor (see annex D)",
    "DTS descriptor (see annex G)",
    "AAC descriptor (see annex H)",
    "XAIT location descriptor (see [i.3])",
    "FTA_content_management_descriptor",
    "extension descriptor",
};

DumpBytes whole(const uint8_t *descriptor, int size) { return {descriptor, size}; }

DumpBytes network_name(dvb_si_parser *, const uint8_t *d, int size) {
  HeapText name(decode_dvb_str(d + 2, size - 2));
  log_print("Network name: %s", name.get());
  return whole(d, size);
}

DumpBytes bouquet_name(dvb_si_parser *, const uint8_t *d, int size) {
  HeapText name(decode_dvb_str(d + 2, size - 2));
  log_print("Bouquet name: %s", name.get());
  return whole(d, size);
}

// Byte numbers count from the tag; BCD fields are read unchecked.
DumpBytes satellite_delivery_system(dvb_si_parser *, const uint8_t *d, int size) {
  if (size < 13) return whole(d, size);
  const float position = static_cast<float>(bcd(d[6])) * 10.0f + static_cast<float>(bcd(d[7])) * 0.1f;
  const int frequency = bcd(d[2]) * 10000000 + bcd(d[3]) * 100000 + bcd(d[4]) * 1000 + bcd(d[5]) * 10;
  const int polarisation = (d[8] >> 5) & 0x03;
  const int symbol_rate = bcd(d[9]) * 100000 + bcd(d[10]) * 1000 + bcd(d[11]) * 10 + (d[12] >> 4);
  log_print("DSDS pos=%f fr=%d pol=%d sr=%d fec=%d m=%d", static_cast<double>(position), frequency, polarisation,
            symbol_rate, d[12] & 0x0F, d[8] & 0x1F);
  return whole(d, size);
}

DumpBytes terrestrial_delivery_system(dvb_si_parser *, const uint8_t *d, int size) {
  const int length = size - 2;
  if (length == 11) {
    // The field counts 10 Hz: its largest values are past 32 bits in Hz.
    log_print("   frequency=%llu, fec=%u, bw=%u, gi=%u, tm=%u", static_cast<unsigned long long>(be32(d + 2)) * 10u,
              d[7] & 0x07u, d[6] >> 5, (d[8] >> 3) & 0x03u, (d[8] >> 1) & 0x03u);
  } else if (length >= 4) {
    log_print("   T2 delivery_system plp_id(%u), t2_system_id(%u)", d[2], static_cast<unsigned>(be16(d + 3)));
    if (length >= 5) log_print("   guard_interval(%d) transmission_mode(%d)", d[6] >> 5, (d[6] >> 2) & 0x07);
  }
  return whole(d, size);
}

// Logical channel numbers: entries of service_id and a 10-bit number; the bytes after the last
// whole entry are what is dumped.
DumpBytes logical_channels(dvb_si_parser *parser, const uint8_t *d, int size) {
  SectionReader entries(d + 2, size - 2);
  while (entries.remaining() >= 4) {
    const uint8_t *entry = entries.take(4, "LCN entry");
    const int service_id = be16(entry);
    if (service_id == 0) continue;
    const int number = ((entry[2] & 0x03) << 8) | entry[3];
    dvb_add_cache_entry_if_needed(parser, service_id)->lcn = number;
    log_print("Found LCN %d for sid 0x%x", number, static_cast<unsigned>(service_id));
  }
  return {entries.data(), entries.remaining()};
}

constexpr std::array<DescriptorKind, 256> make_descriptor_table() {
  std::array<DescriptorKind, 256> table{};
  for (int tag = 0x40; tag <= 0x7F; ++tag) table[tag].name = kDvbDescriptorNames[tag - 0x40];
  table[0x40].action = network_name;
  table[0x43].action = satellite_delivery_system;
  table[0x47].action = bouquet_name;
  table[0x5A].action = terrestrial_delivery_system;
  table[0x83] = {"logical channel descriptor", logical_channels};
  return table;
}

constexpr std::array<DescriptorKind, 256> kDescriptorTable = make_descriptor_table();

// One row of the hex dump: offset, 16 hex columns (a gap after the eighth), the bar and the text.
void write_binary_row(const uint8_t *row, int count, int offset) {
  static const char kHex[] = "0123456789abcdef";
  char line[96];
  int n = snprintf(line, sizeof line, "%04x ", static_cast<unsigned>(offset));
  for (int i = 0; i < 16; ++i) {
    if (i == 8) line[n++] = ' ';
    line[n++] = ' ';
    line[n++] = i < count ? kHex[row[i] >> 4] : ' ';
    line[n++] = i < count ? kHex[row[i] & 0x0F] : ' ';
  }
  line[n++] = ' ';
  line[n++] = ' ';
  line[n++] = '|';
  for (int i = 0; i < 16; ++i) {
    const bool shown = i < count && row[i] >= 0x20 && row[i] <= 0x7C;
    line[n++] = i >= count ? ' ' : shown ? static_cast<char>(row[i]) : '.';
  }
  line[n++] = '\n';
  log_direct_write(line, static_cast<size_t>(n));
}

}  // namespace

extern "C" {

void dvb_si_parser_parse_decriptors(dvb_si_parser *parser, const uint8_t *data, int len) noexcept {
  SectionReader loop(data, len);
  while (loop.remaining() >= 2) {
    int size = 0;
    const uint8_t *descriptor = take_descriptor(loop, "descriptors data", &size);
    if (descriptor == nullptr) return;
    const DescriptorKind &kind = kDescriptorTable[descriptor[0]];
    if (kind.name != nullptr) log_print("D: %s 0x%02X", kind.name, descriptor[0]);
    const DumpBytes dump = kind.action != nullptr ? kind.action(parser, descriptor, size) : whole(descriptor, size);
    log_binary(dump.data, dump.len, "descriptor data");
  }
}

void log_binary(const uint8_t *data, int len, const char *label) noexcept {
  log_direct("begin binary len=%d (%s)\n", len, label);
  SectionReader bytes(data, len);
  for (int offset = 0; !bytes.empty(); offset += 16) {
    const int count = bytes.remaining() < 16 ? bytes.remaining() : 16;
    write_binary_row(bytes.take(count, label), count, offset);
  }
  log_direct("end binary (%s)\n", label);
}

}  // extern "C"
