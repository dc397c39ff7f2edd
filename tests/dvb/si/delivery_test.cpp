// Delivery system descriptors of an NIT entry into tuning records: satellite, cable, terrestrial
// and T2, built by the test builders.
#include <gtest/gtest.h>

#include "dvb/si/delivery.hpp"
#include "tests/support/section_builder.hpp"

namespace {

using namespace chansweep::test;
using chansweep::Delivery;
using chansweep::read_delivery;

// A failed parse is reported by EXPECT_TRUE but does not stop the test, so the caller then
// compares a record that may hold only defaults. Look at the first failure before the field
// mismatches after it.
Delivery read(const Bytes &loop) {
  Delivery d;
  EXPECT_TRUE(read_delivery(loop.data(), static_cast<int>(loop.size()), &d));
  return d;
}

TEST(Delivery, SatelliteGivesFrequencyPositionPolarisationSystemAndRates) {
  SatelliteDelivery s;
  s.frequency_khz = 11836000;
  s.orbital_position = 300;
  // The descriptor keeps the position unsigned with a separate east flag, and the record folds
  // both into one signed number. West is negative, so 300 tenths with east false becomes -300,
  // which is 30.0 degrees west.
  s.east = false;
  s.polarization = 0;
  s.s2 = true;
  s.roll_off = 1;
  s.modulation_type = 2;
  s.symbol_rate = 27500000;
  s.fec_inner = 3;
  const Delivery d = read(satellite_delivery_descriptor(s));
  EXPECT_EQ(d.params.frequency, 11836000u);
  EXPECT_TRUE(d.has_position);
  EXPECT_EQ(d.position_tenths_east, -300);
  EXPECT_EQ(d.params.polarization, 0u);
  EXPECT_EQ(d.params.delivery_system, DVB_SYS_DVBS2);
  EXPECT_EQ(d.params.modulation, DVB_PSK_8);
  EXPECT_EQ(d.params.rolloff, DVB_ROLLOFF_25);
  EXPECT_EQ(d.params.symbol_rate, 27500000u);
  EXPECT_EQ(d.params.code_rate, DVB_FEC_3_4);
  // Only the fields assigned here change. roll_off is still 1 from the first half, yet the result
  // must be DVB_ROLLOFF_AUTO, because the roll-off code counts only when s2 is set.
  s.east = true;
  s.polarization = 1;
  s.s2 = false;
  s.modulation_type = 1;
  const Delivery v = read(satellite_delivery_descriptor(s));
  EXPECT_EQ(v.position_tenths_east, 300);
  EXPECT_EQ(v.params.polarization, 1u);
  EXPECT_EQ(v.params.delivery_system, DVB_SYS_DVBS);
  EXPECT_EQ(v.params.modulation, DVB_QPSK);
  EXPECT_EQ(v.params.rolloff, DVB_ROLLOFF_AUTO);
}

TEST(Delivery, CableGivesFrequencyModulationAndSymbolRate) {
  // The symbol rate expected below, 6900000, is not set here and comes from the builder's default,
  // so changing that default breaks this test.
  const Delivery d = read(cable_delivery_descriptor({.frequency_hz = 354000000, .modulation = 3}));
  EXPECT_EQ(d.params.delivery_system, DVB_SYS_DVBC_ANNEX_A);
  EXPECT_EQ(d.params.frequency, 354000000u);
  EXPECT_EQ(d.params.modulation, DVB_QAM_64);
  EXPECT_EQ(d.params.symbol_rate, 6900000u);
  EXPECT_EQ(d.params.code_rate, DVB_FEC_NONE);
  EXPECT_FALSE(d.has_position);
}

TEST(Delivery, TerrestrialGivesEveryMode) {
  // The codes are indexes, not quantities: bandwidth 1 is 7 MHz, constellation 1 is 16-QAM, code
  // rate 1 is 2/3, guard interval 2 is 1/8 and transmission mode 0 is 2K.
  TerrestrialDelivery t;
  t.frequency_hz = 474000000;
  t.bandwidth = 1;
  t.constellation = 1;
  t.code_rate_hp = 1;
  t.guard_interval = 2;
  t.transmission_mode = 0;
  const Delivery d = read(terrestrial_delivery_descriptor(t));
  EXPECT_EQ(d.params.delivery_system, DVB_SYS_DVBT);
  EXPECT_EQ(d.params.frequency, 474000000u);
  EXPECT_EQ(d.params.bandwidth, DVB_BW_7);
  EXPECT_EQ(d.params.modulation, DVB_QAM_16);
  EXPECT_EQ(d.params.code_rate_hp, DVB_FEC_2_3);
  EXPECT_EQ(d.params.code_rate_lp, DVB_FEC_NONE);  // not hierarchical
  EXPECT_EQ(d.params.hierarchy_information, DVB_HIERARCHY_NONE);
  EXPECT_EQ(d.params.guard_interval, DVB_GUARD_INTERVAL_1_8);
  EXPECT_EQ(d.params.transmission_mode, DVB_TRANSMISSION_MODE_2K);
}

TEST(Delivery, AT2DescriptorMakesTheTerrestrialOneDvbT2WithItsPlp) {
  Bytes loop = terrestrial_delivery_descriptor({.frequency_hz = 490000000});
  // The T2 descriptor comes second and carries no frequency here, so the 490 MHz must survive from
  // the terrestrial descriptor while the system and the PLP id (7) are replaced.
  append(loop, descriptor(0x7F, cat({u8(0x04), u8(7), u16(1)})));
  const Delivery d = read(loop);
  EXPECT_EQ(d.params.delivery_system, DVB_SYS_DVBT2);
  EXPECT_EQ(d.params.plp_id, 7);
  EXPECT_EQ(d.params.frequency, 490000000u);
}

TEST(Delivery, LoopsWithoutADeliveryDescriptorOrCutOnesGiveNone) {
  Delivery d;
  const Bytes other = descriptor(0x41, cat({u16(1), u8(1)}));
  EXPECT_FALSE(read_delivery(other.data(), static_cast<int>(other.size()), &d));
  Bytes cut = terrestrial_delivery_descriptor({});
  // The length byte still promises the full body, so the descriptor now runs three bytes past the
  // end of the loop.
  cut.resize(cut.size() - 3);
  EXPECT_FALSE(read_delivery(cut.data(), static_cast<int>(cut.size()), &d));
  EXPECT_FALSE(read_delivery(nullptr, 0, &d));
}

}  // namespace
