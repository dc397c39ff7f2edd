// Delivery system descriptors of an NIT transport stream entry read into a tuning record: ETSI
// EN 300 468 6.2.13.2 (satellite), 6.2.13.1 (cable), 6.2.13.4 (terrestrial) and 6.4.6.3 (T2).
#include "dvb/si/delivery.hpp"

#include "dvb/si/section_reader.hpp"

namespace chansweep {
namespace {

// Fills one tuning record from the descriptor loop of a transport stream entry. read_delivery
// walks the loop, and the first satellite, cable or terrestrial descriptor decides the record. A
// T2 extension is only remembered during the walk and applied at its end, because it may refine a
// terrestrial descriptor that stands after it. The readers do no length checks on the 13 bytes
// they may use, so the caller tests the size first.
constexpr int kSatelliteTag = 0x43;
constexpr int kCableTag = 0x44;
constexpr int kTerrestrialTag = 0x5A;
constexpr int kExtensionTag = 0x7F;
constexpr int kT2Extension = 0x04;

// A number of BCD digits, two a byte from the first, the last one in the high nibble when odd.
uint32_t bcd_number(const uint8_t *bytes, int digits) {
  // Bytes 01 17 25 00 with 8 digits give 1172500. With 7 digits the low nibble of the fourth byte
  // is left out, as the symbol rates need, since the code rate is stored there. Nibbles above 9
  // are not rejected.
  uint32_t value = 0;
  for (int i = 0; i < digits; i++) {
    const uint8_t byte = bytes[i / 2];
    value = value * 10 + ((i % 2 == 0) ? byte >> 4 : byte & 0x0F);
  }
  return value;
}

// FEC_inner of the satellite and cable descriptors.
int32_t inner_code_rate(int fec) {
  static const int32_t kRates[] = {DVB_FEC_AUTO, DVB_FEC_1_2, DVB_FEC_2_3, DVB_FEC_3_4, DVB_FEC_5_6, DVB_FEC_7_8,
                                   DVB_FEC_8_9,  DVB_FEC_3_5, DVB_FEC_4_5, DVB_FEC_9_10};
  // 15 means no inner code and is tested before the table; 10 to 14 lie beyond the table and
  // become AUTO.
  if (fec == 0x0F) return DVB_FEC_NONE;
  return fec < static_cast<int>(sizeof kRates / sizeof kRates[0]) ? kRates[fec] : DVB_FEC_AUTO;
}

// The terrestrial descriptor's code rates: 1/2, 2/3, 3/4, 5/6, 7/8.
int32_t terrestrial_code_rate(int rate) {
  static const int32_t kRates[] = {DVB_FEC_1_2, DVB_FEC_2_3, DVB_FEC_3_4, DVB_FEC_5_6, DVB_FEC_7_8};
  return rate < 5 ? kRates[rate] : DVB_FEC_AUTO;
}

void read_satellite(const uint8_t *d, Delivery *out) {
  dvb_tune_params &p = out->params;
  p.frequency = bcd_number(d + 2, 8) * 10;  // units of 10 kHz
  out->has_position = true;
  const int position = static_cast<int>(bcd_number(d + 6, 4));
  // The position is in tenths of a degree: 01 92 gives 192, for 19.2 degrees. West is negative.
  out->position_tenths_east = (d[8] & 0x80) != 0 ? position : -position;
  const int polarization = (d[8] >> 5) & 0x03;
  p.polarization = (polarization == 1 || polarization == 3) ? 1 : 0;  // vertical and right-hand
  // Byte 8 packs several fields. 0xA6 reads as east, polarization 1, roll-off 0.35, DVB-S2 and
  // 8PSK.
  const bool s2 = (d[8] & 0x04) != 0;
  p.delivery_system = s2 ? DVB_SYS_DVBS2 : DVB_SYS_DVBS;
  static const int32_t kRolloffs[] = {DVB_ROLLOFF_35, DVB_ROLLOFF_25, DVB_ROLLOFF_20, DVB_ROLLOFF_AUTO};
  // The roll-off bits have a meaning in DVB-S2 only, so plain DVB-S gets AUTO whatever they hold.
  p.rolloff = s2 ? kRolloffs[(d[8] >> 3) & 0x03] : DVB_ROLLOFF_AUTO;
  static const int32_t kModulations[] = {DVB_QPSK, DVB_QPSK, DVB_PSK_8, DVB_QAM_16};
  // Modulation 0 leaves the choice open: it is taken as 8PSK for DVB-S2 and as QPSK for DVB-S.
  p.modulation = (d[8] & 0x03) == 0 && s2 ? DVB_PSK_8 : kModulations[d[8] & 0x03];
  // Digits 0275000 give 27,500,000 symbols per second.
  p.symbol_rate = bcd_number(d + 9, 7) * 100;  // units of 100 symbols per second
  p.code_rate = inner_code_rate(d[12] & 0x0F);
  p.inversion = DVB_INVERSION_AUTO;
}

void read_cable(const uint8_t *d, Delivery *out) {
  dvb_tune_params &p = out->params;
  // The result is in Hz, while the satellite reader gives kHz: digits 03460000 become 346,000,000.
  p.frequency = bcd_number(d + 2, 8) * 100;  // units of 100 Hz
  // The descriptor names neither annex nor bandwidth, so both are fixed here.
  p.delivery_system = DVB_SYS_DVBC_ANNEX_A;
  p.bandwidth = DVB_BW_8;
  static const int32_t kModulations[] = {DVB_QAM_AUTO, DVB_QAM_16, DVB_QAM_32, DVB_QAM_64, DVB_QAM_128, DVB_QAM_256};
  // The bound keeps reserved values out of the table; they become AUTO, as 0 does.
  p.modulation = d[8] < 6 ? kModulations[d[8]] : DVB_QAM_AUTO;
  p.symbol_rate = bcd_number(d + 9, 7) * 100;
  p.code_rate = inner_code_rate(d[12] & 0x0F);
  p.inversion = DVB_INVERSION_AUTO;
}

void read_terrestrial(const uint8_t *d, Delivery *out) {
  dvb_tune_params &p = out->params;
  p.frequency = be32(d + 2) * 10;  // units of 10 Hz
  p.delivery_system = DVB_SYS_DVBT;
  static const int32_t kBandwidths[] = {DVB_BW_8, DVB_BW_7, DVB_BW_6, DVB_BW_5};
  const int bandwidth = d[6] >> 5;
  p.bandwidth = bandwidth < 4 ? kBandwidths[bandwidth] : DVB_BW_AUTO;
  static const int32_t kConstellations[] = {DVB_QPSK, DVB_QAM_16, DVB_QAM_64, DVB_QAM_AUTO};
  p.modulation = kConstellations[d[7] >> 6];
  static const int32_t kHierarchies[] = {DVB_HIERARCHY_NONE, DVB_HIERARCHY_1, DVB_HIERARCHY_2, DVB_HIERARCHY_4};
  // The top bit of the three-bit field is dropped, so values 1 and 5 both give DVB_HIERARCHY_1.
  p.hierarchy_information = kHierarchies[(d[7] >> 3) & 0x03];
  p.code_rate_hp = terrestrial_code_rate(d[7] & 0x07);
  // The low-priority stream's rate means something in a hierarchical transmission only.
  p.code_rate_lp = p.hierarchy_information == DVB_HIERARCHY_NONE ? DVB_FEC_NONE : terrestrial_code_rate(d[8] >> 5);
  static const int32_t kGuards[] = {DVB_GUARD_INTERVAL_1_32, DVB_GUARD_INTERVAL_1_16, DVB_GUARD_INTERVAL_1_8,
                                    DVB_GUARD_INTERVAL_1_4};
  p.guard_interval = kGuards[(d[8] >> 3) & 0x03];
  static const int32_t kModes[] = {DVB_TRANSMISSION_MODE_2K, DVB_TRANSMISSION_MODE_8K, DVB_TRANSMISSION_MODE_4K,
                                   DVB_TRANSMISSION_MODE_AUTO};
  p.transmission_mode = kModes[(d[8] >> 1) & 0x03];
  p.inversion = DVB_INVERSION_AUTO;
}

// The T2 descriptor's own modes, and the centre frequency of its first cell (without TFS).
void read_t2(const uint8_t *d, int size, Delivery *out, bool has_terrestrial) {
  dvb_tune_params &p = out->params;
  p.delivery_system = DVB_SYS_DVBT2;
  p.plp_id = d[3];
  // The short form ends before the mode bytes. Bandwidth, guard interval and mode then stay as a
  // terrestrial descriptor or the reset left them.
  if (size < 8) return;
  static const int32_t kBandwidths[] = {DVB_BW_8, DVB_BW_7, DVB_BW_6, DVB_BW_5, DVB_BW_10, DVB_BW_1_712};
  const int bandwidth = (d[6] >> 2) & 0x0F;
  static const int32_t kGuards[] = {DVB_GUARD_INTERVAL_1_32,  DVB_GUARD_INTERVAL_1_16,  DVB_GUARD_INTERVAL_1_8,
                                    DVB_GUARD_INTERVAL_1_4,   DVB_GUARD_INTERVAL_1_128, DVB_GUARD_INTERVAL_19_128,
                                    DVB_GUARD_INTERVAL_19_256};
  const int guard = d[7] >> 5;
  static const int32_t kModes[] = {DVB_TRANSMISSION_MODE_2K, DVB_TRANSMISSION_MODE_8K,  DVB_TRANSMISSION_MODE_4K,
                                   DVB_TRANSMISSION_MODE_1K, DVB_TRANSMISSION_MODE_16K, DVB_TRANSMISSION_MODE_32K};
  const int mode = (d[7] >> 2) & 0x07;
  // Values beyond a table become AUTO, which also replaces what a terrestrial descriptor had set.
  p.bandwidth = bandwidth < 6 ? kBandwidths[bandwidth] : DVB_BW_AUTO;
  p.guard_interval = guard < 7 ? kGuards[guard] : DVB_GUARD_INTERVAL_AUTO;
  p.transmission_mode = mode < 6 ? kModes[mode] : DVB_TRANSMISSION_MODE_AUTO;
  const bool tfs = (d[7] & 0x01) != 0;
  // A terrestrial descriptor's frequency takes precedence. With TFS a length byte stands at offset
  // 10 instead of the frequency, and below 14 bytes the four frequency bytes are not all there. A
  // stored 47,400,000 gives 474,000,000 Hz.
  if (!has_terrestrial && !tfs && size >= 14) {
    p.frequency = be32(d + 10) * 10;
    p.inversion = DVB_INVERSION_AUTO;
    // The T2 descriptor carries none of these, so they are left to the tuner. After a terrestrial
    // descriptor its own values remain.
    p.code_rate_hp = p.code_rate_lp = DVB_FEC_AUTO;
    p.modulation = DVB_QAM_AUTO;
    p.hierarchy_information = DVB_HIERARCHY_AUTO;
  }
}

}  // namespace

bool read_delivery(const uint8_t *descriptors, int length, Delivery *out) {
  *out = Delivery{};
  // Points into the caller's descriptors, so it is used only within this call.
  const uint8_t *t2 = nullptr;
  int t2_size = 0;
  bool found = false;
  bool terrestrial = false;
  SectionReader loop(descriptors, length);
  // A descriptor that is cut short ends the walk, and whatever was read before it still counts.
  while (loop.remaining() >= 2 && loop.peek(1) + 2 <= loop.remaining()) {
    const int size = loop.peek(1) + 2;
    const uint8_t *d = loop.take(size, "delivery descriptor");
    // Once one system is found, later ones are skipped; only after a terrestrial descriptor are
    // extensions still looked at.
    if (found && !(d[0] == kExtensionTag && terrestrial)) continue;
    // Byte 12 is the last one read, hence at least 13 bytes.
    if (d[0] == kSatelliteTag && size >= 13) {
      read_satellite(d, out);
      found = true;
    } else if (d[0] == kCableTag && size >= 13) {
      read_cable(d, out);
      found = true;
    } else if (d[0] == kTerrestrialTag && size >= 13) {
      read_terrestrial(d, out);
      found = terrestrial = true;
    }
    // Six bytes cover the extension tag and the PLP id. Only the first T2 descriptor is kept.
    if (d[0] == kExtensionTag && size >= 6 && d[2] == kT2Extension && t2 == nullptr) {
      t2 = d;
      t2_size = size;
    }
  }
  // A T2 descriptor seen before a satellite or cable one is dropped here, since that system has
  // already filled the record.
  if (t2 != nullptr && (terrestrial || !found)) {
    read_t2(t2, t2_size, out, terrestrial);
    // T2 alone is usable only if it brought a frequency. On false the record may still hold the T2
    // system and PLP id, so callers must go by the result.
    return terrestrial || out->params.frequency != 0;
  }
  return found;
}

}  // namespace chansweep
