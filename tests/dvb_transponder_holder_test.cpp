// Transponder holders, the satellite-transponder vocabulary and the transport-stream interface type.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dvb/dvb_transponder_holder.h"

namespace {

// Checks a holder's initial state and then the text conversions by table. A holder comes back from
// create with null links and zeroed parameters, and free also takes null. The vocabulary test runs
// one set of checks over pairs of from_str and to_str functions, each described by a row that
// lists accepted texts, written texts, rejected texts and the value returned for unknown text. The
// interface type gets its own test because its parser ignores case and takes the fallback from the
// caller instead of having a fixed one.
TEST(TransponderHolder, IsCreatedUnlinkedAndZeroFilled) {
  dvb_transponder_holder *holder = dvb_transponder_holder_create();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->next, nullptr);
  EXPECT_EQ(holder->prev, nullptr);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&holder->params);
  for (size_t i = 0; i < sizeof holder->params; i++) ASSERT_EQ(bytes[i], 0) << i;
  dvb_transponder_holder_free(holder);
  dvb_transponder_holder_free(nullptr);
}

// Accepted and written are separate lists because reading is wider than writing: several texts may
// give one value, but to_str returns one text per value. Written must list the values from 0
// upwards without gaps, since its size is used as the first value out of range.
struct Vocabulary {
  const char *name;
  int (*from_str)(const char *);
  const char *(*to_str)(int);
  std::vector<std::pair<const char *, int>> accepted;
  std::vector<std::pair<int, const char *>> written;
  int unknown;  // the value for unknown text
  std::vector<const char *> rejected;
};

// Texts and values need not agree in number. For the code rate, "8" and "4/5" both read as 4, and
// 4 is written as "8", while "4" reads as 5. The unknown value can also be a valid one: code rate
// gives 0, the same as "AUTO", and roll-off gives 3, the same as "3", so callers cannot detect bad
// text there. Matching is case-sensitive throughout.
const Vocabulary vocabularies[] = {
    {"transponder polarisation", dvb_transponder_pol_from_str, dvb_transponder_pol_to_str,
     {{"0", 0}, {"H", 0}, {"1", 1}, {"V", 1}, {"2", 2}, {"L", 2}, {"3", 3}, {"R", 3}, {"4", 4}, {"5", 5}},
     {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}},
     -1,
     {"h", "v", "6", "HV", ""}},
    {"code rate", dvb_fec_from_str, dvb_fec_to_str,
     {{"0", 0},   {"AUTO", 0}, {"1", 1},   {"1/2", 1},  {"2", 2},  {"2/3", 2},  {"3", 3},  {"3/4", 3},
      {"8", 4},   {"4/5", 4},  {"4", 5},   {"5/6", 5},  {"5", 6},  {"7/8", 6},  {"6", 7},  {"8/9", 7},
      {"7", 8},   {"3/5", 8},  {"9", 9},   {"9/10", 9}, {"10", 10}, {"6/7", 10}},
     {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "8"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "9"}, {10, "10"}},
     0,
     {"xyz", "auto", "11", ""}},
    {"roll-off", dvb_rolloff_from_str, dvb_rolloff_to_str,
     {{"0", 0}, {"0.35", 0}, {"1", 1}, {"0.25", 1}, {"2", 2}, {"0.20", 2}, {"3", 3}},
     {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}},
     3,
     {"xyz", "0.2", "4"}},
    {"modulation", dvb_mod_from_str, dvb_mod_to_str,
     {{"2", 0}, {"8PSK", 0}, {"1", 1}, {"QPSK", 1}},
     {{0, "2"}, {1, "1"}},
     -1,
     {"0", "qpsk", "QAM_16"}},
    {"system", dvb_system_from_str, dvb_system_to_str,
     {{"0", 0}, {"DVB-S", 0}, {"S", 0}, {"1", 1}, {"DVB-S2", 1}, {"S2", 1}},
     {{0, "0"}, {1, "1"}},
     -1,
     {"s", "DVB-T", "2"}},
    {"LNB polarisation", dvb_lnb_pol_from_str, dvb_lnb_pol_to_str,
     {{"linear", 0}, {"circular", 1}},
     {{0, "linear"}, {1, "circular"}},
     -1,
     {"Linear", "0"}},
    {"LNB kind", dvb_lnb_kind_from_str, dvb_lnb_kind_to_str,
     {{"universal", 0}, {"c_band", 1}, {"custom", 2}, {"circular", 3}},
     {{0, "universal"}, {1, "c_band"}, {2, "custom"}, {3, "circular"}},
     -1,
     {"UNIVERSAL", "c-band"}},
    {"switch kind", dvb_switch_kind_from_str, dvb_switch_kind_to_str,
     {{"none", 0}, {"tone_burst", 1}, {"diseqc10", 2}},
     {{0, "none"}, {1, "tone_burst"}, {2, "diseqc10"}},
     -1,
     {"NONE", "diseqc11"}},
    {"tone-burst port", dvb_switch_tone_burst_port_from_str, dvb_switch_tone_burst_port_to_str,
     {{"a", 0}, {"b", 1}},
     {{0, "a"}, {1, "b"}},
     -1,
     {"A", "c"}},
    {"DiSEqC 1.0 port", dvb_switch_diseqc10_port_from_str, dvb_switch_diseqc10_port_to_str,
     {{"aa", 0}, {"ab", 1}, {"ba", 2}, {"bb", 3}},
     {{0, "aa"}, {1, "ab"}, {2, "ba"}, {3, "bb"}},
     -1,
     {"AA", "a"}},
    {"voltage mode", dvb_voltage_mode_from_str, dvb_voltage_mode_to_str,
     {{"13v", 0}, {"18v", 1}, {"pol", 2}},
     {{0, "13v"}, {1, "18v"}, {2, "pol"}},
     -1,
     {"13V", "14v"}},
    {"tone mode", dvb_tone_mode_from_str, dvb_tone_mode_to_str,
     {{"on", 0}, {"off", 1}, {"band", 2}},
     {{0, "on"}, {1, "off"}, {2, "band"}},
     -1,
     {"ON", "auto"}},
};

TEST(SatelliteVocabulary, EveryTextAndValueConverts) {
  for (const Vocabulary &v : vocabularies) {
    for (const auto &[text, value] : v.accepted) EXPECT_EQ(v.from_str(text), value) << v.name << " \"" << text << '"';
    for (const char *text : v.rejected) EXPECT_EQ(v.from_str(text), v.unknown) << v.name << " \"" << text << '"';
    EXPECT_EQ(v.from_str(nullptr), v.unknown) << v.name;
    for (const auto &[value, text] : v.written) {
      EXPECT_STREQ(v.to_str(value), text) << v.name << " " << value;
      EXPECT_EQ(v.from_str(v.to_str(value)), value) << v.name << ": there and back";
    }
    EXPECT_EQ(v.to_str(-1), nullptr) << v.name;
    // With values numbered from 0, the size is one past the last: six polarisations are written as
    // 0 to 5, so 6 must give null. Adding a value to the library without extending the row makes
    // this check fail.
    EXPECT_EQ(v.to_str(static_cast<int>(v.written.size())), nullptr) << v.name;
  }
}

TEST(SpiType, ReadsEitherNameInAnyCase) {
  struct Case {
    const char *text;
    int fallback;
    int expected;
  };
  // Where the text is recognised, the fallback is the opposite value, so returning the fallback by
  // mistake would show. "serial " with its trailing space gives the fallback 1 and not 0, which
  // shows that the text is not trimmed.
  const Case cases[] = {{"ssi", 1, 0},      {"SSI", 1, 0},     {"Serial", 1, 0}, {"spi", 0, 1},
                        {"PARALLEL", 0, 1}, {"usb", 7, 7},     {nullptr, 1, 1},  {"", 0, 0},
                        {"serial ", 1, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(dvb_ts_spi_type_from_string(c.text, c.fallback), c.expected) << (c.text ? c.text : "(null)");
  }
  EXPECT_STREQ(dvb_ts_spi_type_to_string(0), "serial");
  EXPECT_STREQ(dvb_ts_spi_type_to_string(1), "parallel");
  EXPECT_EQ(dvb_ts_spi_type_to_string(2), nullptr);
  EXPECT_EQ(dvb_ts_spi_type_to_string(-1), nullptr);
}

}  // namespace
