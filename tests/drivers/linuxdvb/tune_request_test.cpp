// The tuning record as Linux DVB front-end properties: per delivery system the properties and
// their values as linux/dvb/frontend.h numbers them, ATSC in its terrestrial form, the LNB set-up
// of satellite requests, what is refused and why, and the DTV_STAT figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/dvb/frontend.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "drivers/linuxdvb/tune_request.hpp"
#include "tests/support/tune_records.hpp"

using chansweep::linuxdvb::make_tune_request;
using chansweep::linuxdvb::record_modulation;
using chansweep::linuxdvb::signal_figures;
using chansweep::linuxdvb::SystemList;
using chansweep::linuxdvb::system_names;
using chansweep::linuxdvb::TuneRequest;
using chansweep::test::cable_record;
using chansweep::test::satellite_record;
using chansweep::test::terrestrial_record;
using testing::ElementsAreArray;

namespace {

using Properties = std::vector<std::pair<uint32_t, uint32_t>>;

// The default for what the front end receives. It holds both SYS_DVBT and SYS_ATSC and every
// system these records ask for, so a refusal under it comes from a value in the record and not
// from the front end. Tests where the choice of system depends on the front end pass a shorter
// list of their own.
const SystemList kEverySystem = {SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_B, SYS_DVBC_ANNEX_C,
                                 SYS_ATSC, SYS_DVBS,  SYS_DVBS2};

// Flattens the kernel structures into pairs that gmock can compare and print, in the order they
// would be sent. It reads only u.data, so it suits properties that carry a single 32-bit number;
// one with a buffer payload would need its own comparison.
Properties properties_of(const TuneRequest &request) {
  Properties out;
  for (const dtv_property &p : request.properties) out.emplace_back(p.cmd, p.u.data);
  return out;
}

// Uses EXPECT_TRUE because a gtest ASSERT can only stand in a function returning void. After an
// unexpected refusal the test is marked as failed with the reason, but the caller still gets the
// request in whatever state make_tune_request left it.
TuneRequest request_for(const dvb_tune_params &params, const SystemList &receives = kEverySystem) {
  TuneRequest request;
  std::string why;
  EXPECT_TRUE(make_tune_request(params, receives, &request, &why)) << why;
  return request;
}

// The counterpart of request_for: the record must be refused, and the reason is handed back for
// the caller to compare word for word.
std::string refusal(const dvb_tune_params &params, const SystemList &receives = kEverySystem) {
  TuneRequest request;
  std::string why;
  EXPECT_FALSE(make_tune_request(params, receives, &request, &why));
  return why;
}

dvb_tune_params dvb_t2(uint8_t plp) {
  dvb_tune_params p = terrestrial_record(DVB_SYS_DVBT2, 490000000, DVB_BW_8, DVB_FEC_3_4, DVB_FEC_NONE, DVB_QAM_256,
                                         DVB_TRANSMISSION_MODE_32K, DVB_GUARD_INTERVAL_19_256, DVB_HIERARCHY_NONE);
  // terrestrial_record is not given a PLP, so it is set afterwards. It must come out as
  // DTV_STREAM_ID, which the plain DVB-T case does not send.
  p.plp_id = plp;
  return p;
}

// Starts from a cable record and turns it into annex B. The record carries a symbol rate of
// 5360537, yet the expected request has neither DTV_SYMBOL_RATE nor DTV_INNER_FEC. Inversion is
// explicitly off here, where the other records expect INVERSION_AUTO, so this record also shows
// that the field is passed on.
dvb_tune_params j83b(int modulation) {
  dvb_tune_params p = cable_record(609000000, 5360537, DVB_FEC_NONE, modulation, DVB_INVERSION_OFF);
  p.delivery_system = DVB_SYS_DVBC_ANNEX_B;
  p.bandwidth = DVB_BW_6;
  return p;
}

// The record says DVB-T with 6 MHz, and the modulation argument settles what becomes of it. With
// VSB it turns into an ATSC request; with QAM_AUTO it stays DVB-T if the front end receives DVB-T
// and becomes 8VSB ATSC if it receives only ATSC of the two.
dvb_tune_params atsc_record(int modulation) {
  return terrestrial_record(DVB_SYS_DVBT, 479000000, DVB_BW_6, DVB_FEC_AUTO, DVB_FEC_AUTO, modulation,
                            DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO, DVB_HIERARCHY_AUTO);
}

// One record, the systems the front end receives and the full property list expected from them.
// The list must begin with DTV_DELIVERY_SYSTEM, because the test also takes the expected
// request.system from its first pair.
struct SystemCase {
  const char *name;
  dvb_tune_params params;
  SystemList receives;
  Properties properties;
};

// Compares whole sequences, not single values, since order matters to the kernel: DTV_TUNE starts
// the tuning with the properties set so far, so it has to come last and anything after it would
// miss that tune.
TEST(LinuxDvbTuneRequest, EachDeliverySystemSendsItsProperties) {
  dvb_tune_params annex_c = cable_record(346000000, 5274000, DVB_FEC_AUTO, DVB_QAM_256);
  annex_c.delivery_system = DVB_SYS_DVBC_ANNEX_C;
  // Unlike the other uses of atsc_record, this one gets ATSC as its delivery system below.
  // Automatic modulation then becomes VSB_8 even though kEverySystem also receives DVB-T.
  dvb_tune_params atsc = atsc_record(DVB_QAM_AUTO);
  atsc.delivery_system = DVB_SYS_ATSC;
  // Terrestrial and cable frequencies are in Hz, but the satellite ones are the intermediate
  // frequency in kHz: 11362000 less the low oscillator at 9750000 gives 1612000, and 12000000 less
  // the high one at 10600000 gives 1400000.
  const SystemCase cases[] = {
      {"DVB-T",
       terrestrial_record(DVB_SYS_DVBT, 474000000, DVB_BW_8, DVB_FEC_2_3, DVB_FEC_NONE, DVB_QAM_64,
                          DVB_TRANSMISSION_MODE_8K, DVB_GUARD_INTERVAL_1_8, DVB_HIERARCHY_NONE),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBT}, {DTV_FREQUENCY, 474000000}, {DTV_MODULATION, QAM_64},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_BANDWIDTH_HZ, 8000000}, {DTV_CODE_RATE_HP, FEC_2_3},
        {DTV_CODE_RATE_LP, FEC_NONE}, {DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_8K},
        {DTV_GUARD_INTERVAL, GUARD_INTERVAL_1_8}, {DTV_HIERARCHY, HIERARCHY_NONE}, {DTV_TUNE, 0}}},
      {"DVB-T2 with its PLP",
       dvb_t2(3),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBT2}, {DTV_FREQUENCY, 490000000}, {DTV_MODULATION, QAM_256},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_BANDWIDTH_HZ, 8000000}, {DTV_CODE_RATE_HP, FEC_3_4},
        {DTV_CODE_RATE_LP, FEC_NONE}, {DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_32K},
        {DTV_GUARD_INTERVAL, GUARD_INTERVAL_19_256}, {DTV_HIERARCHY, HIERARCHY_NONE}, {DTV_STREAM_ID, 3},
        {DTV_TUNE, 0}}},
      {"DVB-C annex A",
       cable_record(346000000, 6900000, DVB_FEC_AUTO, DVB_QAM_256),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_A}, {DTV_FREQUENCY, 346000000}, {DTV_MODULATION, QAM_256},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_SYMBOL_RATE, 6900000}, {DTV_INNER_FEC, FEC_AUTO}, {DTV_TUNE, 0}}},
      {"DVB-C annex C",
       annex_c,
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_C}, {DTV_FREQUENCY, 346000000}, {DTV_MODULATION, QAM_256},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_SYMBOL_RATE, 5274000}, {DTV_INNER_FEC, FEC_AUTO}, {DTV_TUNE, 0}}},
      {"J.83B: the modulation fixes the symbol rate",
       j83b(DVB_QAM_256),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_B}, {DTV_FREQUENCY, 609000000}, {DTV_MODULATION, QAM_256},
        {DTV_INVERSION, INVERSION_OFF}, {DTV_TUNE, 0}}},
      {"ATSC: a 6 MHz DVB-T record of 8VSB",
       atsc_record(DVB_VSB_8),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_ATSC}, {DTV_FREQUENCY, 479000000}, {DTV_MODULATION, VSB_8},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC: a 6 MHz DVB-T record of 16VSB",
       atsc_record(DVB_VSB_16),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_ATSC}, {DTV_FREQUENCY, 479000000}, {DTV_MODULATION, VSB_16},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC: the terrestrial preset's request on a front end of ATSC alone",
       atsc_record(DVB_QAM_AUTO),
       {SYS_ATSC, SYS_DVBC_ANNEX_B},
       {{DTV_DELIVERY_SYSTEM, SYS_ATSC}, {DTV_FREQUENCY, 479000000}, {DTV_MODULATION, VSB_8},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC: the preset's request stays DVB-T where the front end receives DVB-T",
       atsc_record(DVB_QAM_AUTO),
       {SYS_DVBT, SYS_ATSC},
       {{DTV_DELIVERY_SYSTEM, SYS_DVBT}, {DTV_FREQUENCY, 479000000}, {DTV_MODULATION, QAM_AUTO},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_BANDWIDTH_HZ, 6000000}, {DTV_CODE_RATE_HP, FEC_AUTO},
        {DTV_CODE_RATE_LP, FEC_AUTO}, {DTV_TRANSMISSION_MODE, TRANSMISSION_MODE_AUTO},
        {DTV_GUARD_INTERVAL, GUARD_INTERVAL_AUTO}, {DTV_HIERARCHY, HIERARCHY_AUTO}, {DTV_TUNE, 0}}},
      {"ATSC record of automatic modulation",
       atsc,
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_ATSC}, {DTV_FREQUENCY, 479000000}, {DTV_MODULATION, VSB_8},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_TUNE, 0}}},
      {"DVB-S: the intermediate frequency in kHz",
       satellite_record(DVB_SYS_DVBS, 11362000, 1, "UNIVERSAL", DVB_QPSK),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBS}, {DTV_FREQUENCY, 1612000}, {DTV_MODULATION, QPSK},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_SYMBOL_RATE, 27500000}, {DTV_INNER_FEC, FEC_3_4}, {DTV_TUNE, 0}}},
      {"DVB-S2 with roll-off and pilot",
       satellite_record(DVB_SYS_DVBS2, 12000000, 0, "UNIVERSAL", DVB_PSK_8),
       kEverySystem,
       {{DTV_DELIVERY_SYSTEM, SYS_DVBS2}, {DTV_FREQUENCY, 1400000}, {DTV_MODULATION, PSK_8},
        {DTV_INVERSION, INVERSION_AUTO}, {DTV_SYMBOL_RATE, 27500000}, {DTV_INNER_FEC, FEC_3_4},
        {DTV_ROLLOFF, ROLLOFF_35}, {DTV_PILOT, PILOT_AUTO}, {DTV_TUNE, 0}}},
  };
  for (const SystemCase &c : cases) {
    const TuneRequest request = request_for(c.params, c.receives);
    EXPECT_EQ(request.system, c.properties.front().second) << c.name;
    // ElementsAreArray checks order and length as well as values, so a property too many fails
    // just as a missing one does. That is how the ATSC and annex B cases show that no bandwidth,
    // code rate or symbol rate is sent.
    EXPECT_THAT(properties_of(request), ElementsAreArray(c.properties)) << c.name;
    // The flag must be set for the two satellite systems and clear for the rest, as the LNB set-up
    // in the request goes with it.
    EXPECT_EQ(request.satellite, request.system == SYS_DVBS || request.system == SYS_DVBS2) << c.name;
  }
}

// Each value of the record's enumerations against the UAPI value of the same name.
template <typename Field>
void expect_values(const char *what, const std::vector<std::pair<int, uint32_t>> &values, uint32_t cmd,
                   dvb_tune_params base, Field field) {
  for (const auto &[record, uapi] : values) {
    // A fresh copy of the base for each value, so that only the one field under test differs and
    // nothing is carried over from the previous round.
    dvb_tune_params p = base;
    p.*field = record;
    // A value that no table here expects. If the request lacks the property altogether, sent keeps
    // it and the comparison fails; starting from 0 would let a missing property pass for entries
    // whose UAPI value is 0.
    uint32_t sent = UINT32_MAX;
    for (const auto &[c, data] : properties_of(request_for(p))) {
      if (c == cmd) sent = data;
    }
    EXPECT_EQ(sent, uapi) << what << " " << record;
  }
}

// Each field is tried on a base record whose system sends the matching property: the terrestrial
// one for bandwidth, guard interval, hierarchy and the two code rates by priority, the cable one
// for DTV_INNER_FEC and the annexes, and the DVB-S2 one for roll-off. On a base that does not send
// it, expect_values would find nothing.
TEST(LinuxDvbTuneRequest, EveryRecordValueIsTheUapiValueOfItsName) {
  const dvb_tune_params t = terrestrial_record(DVB_SYS_DVBT, 474000000, DVB_BW_8, DVB_FEC_AUTO, DVB_FEC_AUTO,
                                               DVB_QAM_AUTO, DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO,
                                               DVB_HIERARCHY_AUTO);
  const dvb_tune_params c = cable_record(346000000, 6900000, DVB_FEC_AUTO, DVB_QAM_AUTO);
  const dvb_tune_params s2 = satellite_record(DVB_SYS_DVBS2, 11362000, 1, "UNIVERSAL", DVB_PSK_8);
  expect_values("modulation",
                {{DVB_QPSK, QPSK}, {DVB_QAM_16, QAM_16}, {DVB_QAM_32, QAM_32}, {DVB_QAM_64, QAM_64},
                 {DVB_QAM_128, QAM_128}, {DVB_QAM_256, QAM_256}, {DVB_QAM_AUTO, QAM_AUTO}, {DVB_VSB_8, VSB_8},
                 {DVB_VSB_16, VSB_16}, {DVB_PSK_8, PSK_8}, {DVB_APSK_16, APSK_16}, {DVB_APSK_32, APSK_32},
                 {DVB_DQPSK, DQPSK}},
                DTV_MODULATION, c, &dvb_tune_params::modulation);
  // One table for three fields: the inner code rate of cable and the high-priority and
  // low-priority rates of DVB-T must all translate alike.
  const std::vector<std::pair<int, uint32_t>> code_rates = {
      {DVB_FEC_NONE, FEC_NONE}, {DVB_FEC_1_2, FEC_1_2}, {DVB_FEC_2_3, FEC_2_3},   {DVB_FEC_3_4, FEC_3_4},
      {DVB_FEC_4_5, FEC_4_5},   {DVB_FEC_5_6, FEC_5_6}, {DVB_FEC_6_7, FEC_6_7},   {DVB_FEC_7_8, FEC_7_8},
      {DVB_FEC_8_9, FEC_8_9},   {DVB_FEC_AUTO, FEC_AUTO}, {DVB_FEC_3_5, FEC_3_5}, {DVB_FEC_9_10, FEC_9_10}};
  expect_values("code rate", code_rates, DTV_INNER_FEC, c, &dvb_tune_params::code_rate);
  expect_values("high-priority code rate", code_rates, DTV_CODE_RATE_HP, t, &dvb_tune_params::code_rate_hp);
  expect_values("low-priority code rate", code_rates, DTV_CODE_RATE_LP, t, &dvb_tune_params::code_rate_lp);
  // Here the result is a width in Hz instead of an enumeration value, with 0 for automatic. The 6
  // MHz entry relies on kEverySystem holding SYS_DVBT: the base has automatic modulation, so on a
  // front end of ATSC alone it would become an ATSC request, which sends no bandwidth.
  expect_values("bandwidth",
                {{DVB_BW_8, 8000000}, {DVB_BW_7, 7000000}, {DVB_BW_6, 6000000}, {DVB_BW_AUTO, 0},
                 {DVB_BW_5, 5000000}, {DVB_BW_10, 10000000}, {DVB_BW_1_712, 1712000}},
                DTV_BANDWIDTH_HZ, t, &dvb_tune_params::bandwidth);
  expect_values("inversion",
                {{DVB_INVERSION_OFF, INVERSION_OFF}, {DVB_INVERSION_ON, INVERSION_ON},
                 {DVB_INVERSION_AUTO, INVERSION_AUTO}},
                DTV_INVERSION, t, &dvb_tune_params::inversion);
  expect_values("transmission mode",
                {{DVB_TRANSMISSION_MODE_2K, TRANSMISSION_MODE_2K}, {DVB_TRANSMISSION_MODE_8K, TRANSMISSION_MODE_8K},
                 {DVB_TRANSMISSION_MODE_AUTO, TRANSMISSION_MODE_AUTO}, {DVB_TRANSMISSION_MODE_4K, TRANSMISSION_MODE_4K},
                 {DVB_TRANSMISSION_MODE_1K, TRANSMISSION_MODE_1K}, {DVB_TRANSMISSION_MODE_16K, TRANSMISSION_MODE_16K},
                 {DVB_TRANSMISSION_MODE_32K, TRANSMISSION_MODE_32K}},
                DTV_TRANSMISSION_MODE, t, &dvb_tune_params::transmission_mode);
  expect_values("guard interval",
                {{DVB_GUARD_INTERVAL_1_32, GUARD_INTERVAL_1_32}, {DVB_GUARD_INTERVAL_1_16, GUARD_INTERVAL_1_16},
                 {DVB_GUARD_INTERVAL_1_8, GUARD_INTERVAL_1_8}, {DVB_GUARD_INTERVAL_1_4, GUARD_INTERVAL_1_4},
                 {DVB_GUARD_INTERVAL_AUTO, GUARD_INTERVAL_AUTO}, {DVB_GUARD_INTERVAL_1_128, GUARD_INTERVAL_1_128},
                 {DVB_GUARD_INTERVAL_19_128, GUARD_INTERVAL_19_128},
                 {DVB_GUARD_INTERVAL_19_256, GUARD_INTERVAL_19_256}},
                DTV_GUARD_INTERVAL, t, &dvb_tune_params::guard_interval);
  expect_values("hierarchy",
                {{DVB_HIERARCHY_NONE, HIERARCHY_NONE}, {DVB_HIERARCHY_1, HIERARCHY_1}, {DVB_HIERARCHY_2, HIERARCHY_2},
                 {DVB_HIERARCHY_4, HIERARCHY_4}, {DVB_HIERARCHY_AUTO, HIERARCHY_AUTO}},
                DTV_HIERARCHY, t, &dvb_tune_params::hierarchy_information);
  expect_values("roll-off",
                {{DVB_ROLLOFF_35, ROLLOFF_35}, {DVB_ROLLOFF_20, ROLLOFF_20}, {DVB_ROLLOFF_25, ROLLOFF_25},
                 {DVB_ROLLOFF_AUTO, ROLLOFF_AUTO}},
                DTV_ROLLOFF, s2, &dvb_tune_params::rolloff);
  expect_values("delivery system",
                {{DVB_SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_A}, {DVB_SYS_DVBC_ANNEX_B, SYS_DVBC_ANNEX_B},
                 {DVB_SYS_DVBC_ANNEX_C, SYS_DVBC_ANNEX_C}},
                DTV_DELIVERY_SYSTEM, c, &dvb_tune_params::delivery_system);
  // The way back: each record modulation is sent through a request, and record_modulation must
  // turn the UAPI value into the number it started from. The loop counts on the record's constants
  // running without a gap from DVB_QPSK to DVB_DQPSK; a number in between without a meaning would
  // be refused in request_for.
  for (int modulation = DVB_QPSK; modulation <= DVB_DQPSK; modulation++) {
    // Must not start at 0, which is QPSK in the UAPI: a request without a modulation would then
    // pass the first round.
    uint32_t uapi = UINT32_MAX;
    dvb_tune_params p = c;
    p.modulation = modulation;
    for (const auto &[cmd, data] : properties_of(request_for(p))) {
      if (cmd == DTV_MODULATION) uapi = data;
    }
    EXPECT_EQ(record_modulation(uapi), modulation);
  }
  // A UAPI modulation that no record value maps to gives -1, so a caller has to check for it
  // before storing the result in a record.
  EXPECT_EQ(record_modulation(QAM_4_NR), -1);
}

// What the request must say about the LNB: which oscillator is in use, the voltage that selects
// the polarisation, the 22 kHz tone that selects the band, and the resulting intermediate
// frequency, which is the distance between downlink and oscillator.
struct LnbCase {
  const char *name;
  dvb_tune_params params;
  bool high_band;
  fe_sec_voltage voltage;
  fe_sec_tone_mode tone;
  uint32_t intermediate_khz;
};

// Takes the record by value and returns the changed copy, so that it can wrap satellite_record
// inside the table.
dvb_tune_params with_modes(dvb_tune_params p, int voltage_mode, int tone_mode) {
  p.voltage_mode = voltage_mode;
  p.tone_mode = tone_mode;
  return p;
}

TEST(LinuxDvbTuneRequest, SatelliteRequestsSetUpTheLnb) {
  // The universal LNB has oscillators at 9750000 and 10600000 kHz and changes over at 11700000,
  // which already counts as high. A forced tone drags the band with it: 11362000 with the tone on
  // gives 11362000 - 10600000 = 762000, and 12000000 with it off gives 12000000 - 9750000 =
  // 2250000. On C band the oscillator lies above the signal, so the subtraction is reversed:
  // 5150000 - 3700000 = 1450000. Polarisations 0 and 2 take 18 V, 1 and 3 take 13 V, unless the
  // voltage mode forces one.
  const LnbCase cases[] = {
      {"universal, low band, vertical", satellite_record(DVB_SYS_DVBS, 11362000, 1, "UNIVERSAL", DVB_QPSK), false,
       SEC_VOLTAGE_13, SEC_TONE_OFF, 1612000},
      {"universal, high band, horizontal", satellite_record(DVB_SYS_DVBS, 12000000, 0, "UNIVERSAL", DVB_QPSK), true,
       SEC_VOLTAGE_18, SEC_TONE_ON, 1400000},
      {"universal, the switch frequency is the high band", satellite_record(DVB_SYS_DVBS2, 11700000, 3, "UNIVERSAL",
                                                                             DVB_PSK_8),
       true, SEC_VOLTAGE_13, SEC_TONE_ON, 1100000},
      {"tone forced on", with_modes(satellite_record(DVB_SYS_DVBS, 11362000, 0, "UNIVERSAL", DVB_QPSK),
                                    DVB_VOLTAGE_MODE_POL, DVB_TONE_MODE_ON),
       true, SEC_VOLTAGE_18, SEC_TONE_ON, 762000},
      {"13 V and tone off forced", with_modes(satellite_record(DVB_SYS_DVBS, 12000000, 0, "UNIVERSAL", DVB_QPSK),
                                              DVB_VOLTAGE_MODE_13V, DVB_TONE_MODE_OFF),
       false, SEC_VOLTAGE_13, SEC_TONE_OFF, 2250000},
      {"18 V forced", with_modes(satellite_record(DVB_SYS_DVBS, 11362000, 1, "UNIVERSAL", DVB_QPSK),
                                 DVB_VOLTAGE_MODE_18V, DVB_TONE_MODE_BAND),
       false, SEC_VOLTAGE_18, SEC_TONE_OFF, 1612000},
      {"single oscillator, circular left", satellite_record(DVB_SYS_DVBS, 12000000, 2, "CIRCULAR", DVB_QPSK), false,
       SEC_VOLTAGE_18, SEC_TONE_OFF, 1250000},
      {"C band: the oscillator above the downlink", satellite_record(DVB_SYS_DVBS, 3700000, 1, "C-BAND", DVB_QPSK),
       false, SEC_VOLTAGE_13, SEC_TONE_OFF, 1450000},
  };
  for (const LnbCase &c : cases) {
    const TuneRequest request = request_for(c.params);
    // Stops here if the request is not a satellite one, as the checks on lnb below would then mean
    // nothing.
    ASSERT_TRUE(request.satellite) << c.name;
    EXPECT_EQ(request.lnb.high_band, c.high_band) << c.name;
    EXPECT_EQ(request.lnb.voltage, c.voltage) << c.name;
    EXPECT_EQ(request.lnb.tone, c.tone) << c.name;
    EXPECT_EQ(request.lnb.intermediate_khz, c.intermediate_khz) << c.name;
    // The frequency is looked up by position, so it has to stay the second property, straight
    // after the delivery system. It must equal lnb.intermediate_khz: the tuner is given the
    // frequency after the LNB, not the downlink of the record.
    EXPECT_EQ(request.properties[1].cmd, static_cast<uint32_t>(DTV_FREQUENCY)) << c.name;
    EXPECT_EQ(request.properties[1].u.data, c.intermediate_khz) << c.name;
    // These records name no switch input, and port 0 stands for that. The next test covers the
    // four inputs.
    EXPECT_EQ(request.lnb.switch_port, 0) << c.name;
  }
  EXPECT_FALSE(request_for(terrestrial_record(DVB_SYS_DVBT, 474000000, DVB_BW_8, DVB_FEC_AUTO, DVB_FEC_AUTO,
                                              DVB_QAM_AUTO, DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO,
                                              DVB_HIERARCHY_AUTO))
                   .satellite);
}

TEST(LinuxDvbTuneRequest, ASwitchPositionIsADiseqcCommittedSwitchCommand) {
  struct Case {
    int port;
    uint32_t frequency;
    uint32_t polarization;
    uint8_t data;  // option, position, polarisation (1 horizontal), band (1 high)
  };
  // The low four bits of the last byte add up as 8 for the option, 4 for the position, 2 for
  // horizontal and 1 for the high band. DVB_LNB_2 horizontal in the low band is 4 + 2 = 6, so
  // 0xF6; DVB_LNB_3 vertical in the high band is 8 + 1 = 9, so 0xF9. The four inputs thus cover
  // every pair of option and position.
  const Case cases[] = {
      {DVB_LNB_1, 11362000, 1, 0xF0},
      {DVB_LNB_2, 11362000, 0, 0xF6},
      {DVB_LNB_3, 12000000, 1, 0xF9},
      {DVB_LNB_4, 12000000, 0, 0xFF},
  };
  for (const Case &c : cases) {
    dvb_tune_params p = satellite_record(DVB_SYS_DVBS, c.frequency, c.polarization, "UNIVERSAL", DVB_QPSK);
    p.switch_pos = c.port;
    const TuneRequest request = request_for(p);
    EXPECT_EQ(request.lnb.switch_port, c.port);
    const dvb_diseqc_master_cmd &command = request.lnb.switch_command;
    EXPECT_EQ(command.msg_len, 4) << c.port;
    // Only the first msg_len bytes are compared, because the kernel's msg array is longer than the
    // command and its remaining bytes are not sent.
    EXPECT_EQ(std::vector<uint8_t>(command.msg, command.msg + command.msg_len),
              (std::vector<uint8_t>{0xE0, 0x10, 0x38, c.data}))
        << c.port;
  }
}

// Each record below is sound except for one field, so the reason returned can be tied to that
// field. The second half keeps the records sound and shortens the list of what the front end
// receives.
TEST(LinuxDvbTuneRequest, RefusesWhatTheApiOrTheFrontEndCannotTake) {
  dvb_tune_params undefined = satellite_record(DVB_SYS_DVBS, 11362000, 1, "UNIVERSAL", DVB_QPSK);
  undefined.delivery_system = DVB_SYS_UNDEFINED;
  dvb_tune_params dvbh = cable_record(346000000, 6900000, DVB_FEC_AUTO, DVB_QAM_256);
  dvbh.delivery_system = 7;
  dvb_tune_params modulation = cable_record(346000000, 6900000, DVB_FEC_AUTO, 13);
  // QAM 64 keeps this record and the hierarchy one below in DVB-T, which sends bandwidth and
  // hierarchy. With a VSB modulation at 6 MHz it would be an ATSC request, whose property list has
  // neither.
  dvb_tune_params bandwidth = atsc_record(DVB_QAM_64);
  bandwidth.bandwidth = 9;
  dvb_tune_params code_rate = cable_record(346000000, 6900000, 12, DVB_QAM_256);
  dvb_tune_params hierarchy = atsc_record(DVB_QAM_64);
  hierarchy.hierarchy_information = 5;
  dvb_tune_params switch_pos = satellite_record(DVB_SYS_DVBS, 11362000, 1, "UNIVERSAL", DVB_QPSK);
  switch_pos.switch_pos = 5;
  dvb_tune_params rolloff = satellite_record(DVB_SYS_DVBS2, 11362000, 1, "UNIVERSAL", DVB_PSK_8);
  rolloff.rolloff = 4;
  // A symbol rate of 0 means automatic in the record. Satellite and cable requests are both
  // refused for it, with the same text.
  dvb_tune_params satellite_rate = satellite_record(DVB_SYS_DVBS, 11362000, 1, "UNIVERSAL", DVB_QPSK);
  satellite_rate.symbol_rate = 0;
  const std::string automatic_rate =
      "the symbol rate is automatic (0), which the Linux DVB API cannot tune; give one (6900 ksps is common on "
      "cable)";
  const std::pair<dvb_tune_params, std::string> cases[] = {
      {undefined, "delivery system 0 has no Linux DVB value"},
      {dvbh, "delivery system 7 has no Linux DVB value"},
      {modulation, "modulation 13 has no Linux DVB value"},
      {bandwidth, "bandwidth 9 has no Linux DVB value"},
      {code_rate, "code rate 12 has no Linux DVB value"},
      {hierarchy, "hierarchy 5 has no Linux DVB value"},
      {switch_pos, "switch position 5 is not a DiSEqC 1.0 input"},
      {rolloff, "roll-off 4 has no Linux DVB value"},
      {cable_record(346000000, 0, DVB_FEC_AUTO, DVB_QAM_256), automatic_rate},
      {satellite_rate, automatic_rate},
  };
  // The whole text is compared, so rewording a reason in make_tune_request means changing it here
  // too.
  for (const auto &[params, why] : cases) EXPECT_EQ(refusal(params), why);

  // Has neither ATSC nor annex B, the two systems asked for below. The refusal lists the systems
  // in the order of this list.
  const SystemList vidtv = {SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBS, SYS_DVBS2};
  EXPECT_EQ(refusal(j83b(DVB_QAM_64), vidtv),
            "the front end does not receive DVBC_ANNEX_B (it receives DVBT DVBT2 DVBC_ANNEX_A DVBS DVBS2)");
  EXPECT_EQ(refusal(atsc_record(DVB_VSB_8), vidtv),
            "the front end does not receive ATSC (it receives DVBT DVBT2 DVBC_ANNEX_A DVBS DVBS2)");
  // An empty list does not mean that nothing is received: the check against the front end is left
  // out and the request is built.
  EXPECT_EQ(request_for(j83b(DVB_QAM_64), {}).system, static_cast<uint32_t>(SYS_DVBC_ANNEX_B));
  // A number without a name is printed as it is, so the list in a message stays complete even for
  // a system this code does not know. ISDB-T has a name although no record here asks for it.
  EXPECT_EQ(system_names({SYS_ISDBT, 99}), "ISDBT 99");
}

// Builds a statistic of one entry. The value lies in a union: decibels are read as the signed
// svalue, in thousandths of a dB, and other scales as the unsigned uvalue, so the scale decides
// which member is written.
dtv_fe_stats stats(uint8_t scale, int64_t value) {
  dtv_fe_stats s{};
  s.len = 1;
  s.stat[0].scale = scale;
  if (scale == FE_SCALE_DECIBEL) {
    s.stat[0].svalue = value;
  } else {
    s.stat[0].uvalue = static_cast<uint64_t>(value);
  }
  return s;
}

TEST(LinuxDvbTuneRequest, SignalFiguresFromDtvStat) {
  struct Case {
    const char *name;
    dtv_fe_stats strength, cnr, errors;
    // These stand in another order than the inputs above: signal-to-noise ratio first, then
    // strength, then errors. A new row has to swap the first two.
    int snr, strength_value, ber;
  };
  const dtv_fe_stats none{};
  // Carries a value on purpose: 1234 must be ignored because the scale says that it is not
  // available, and the figures become 0.
  const dtv_fe_stats unavailable = stats(FE_SCALE_NOT_AVAILABLE, 1234);
  // Decibel values are divided by 1000 and rounded: -34320 gives -34, and -40500 gives -41 since
  // halves go away from zero. Relative values are a share of 65535, so 32768 gives 50 percent.
  // Ratio and strength are clamped to -128 to 127, the error count to INT32_MAX, which 1 << 40
  // exceeds.
  const Case cases[] = {
      {"decibels: dBm and dB, rounded", stats(FE_SCALE_DECIBEL, -34320), stats(FE_SCALE_DECIBEL, 33660),
       stats(FE_SCALE_COUNTER, 12), 34, -34, 12},
      {"half a decibel rounds away from zero", stats(FE_SCALE_DECIBEL, -40500), stats(FE_SCALE_DECIBEL, 20500),
       stats(FE_SCALE_COUNTER, 0), 21, -41, 0},
      {"relative scales in percent", stats(FE_SCALE_RELATIVE, 65535), stats(FE_SCALE_RELATIVE, 32768),
       stats(FE_SCALE_COUNTER, 7), 50, 100, 7},
      {"out of range: clamped", stats(FE_SCALE_DECIBEL, -200000), stats(FE_SCALE_DECIBEL, 200000),
       stats(FE_SCALE_COUNTER, 1ll << 40), 127, -128, INT32_MAX},
      {"not available", unavailable, unavailable, unavailable, 0, 0, 0},
      {"no statistics", none, none, none, 0, 0, 0},
      {"errors on a scale that is no count", none, none, stats(FE_SCALE_RELATIVE, 5), 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Starts from ones, so that an expected 0 proves signal_figures wrote it and did not merely
    // leave the field alone.
    dvb_signal_info info{1, 1, 1};
    signal_figures(c.strength, c.cnr, c.errors, &info);
    EXPECT_EQ(info.snr, c.snr) << c.name;
    EXPECT_EQ(info.strength, c.strength_value) << c.name;
    EXPECT_EQ(info.ber, c.ber) << c.name;
  }
}

}  // namespace
