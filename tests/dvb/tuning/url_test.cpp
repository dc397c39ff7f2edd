// Parameter lists, their lookups, the parameter-line vocabularies and the channel URL parser.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dvb/tuning/url.h"
#include "dvb/tuning/url.hpp"
#include "dvb/tuning/lnb.h"
#include "tests/support/url_losses.hpp"

namespace cs = chansweep;
using chansweep::test::record_diff;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// Walks to the entry with a null name, which ends each list. Names are copied into strings so that
// comparison goes by content and not by pointer.
Entries entries_of(const dvb_param_list_entry *list) {
  Entries out;
  for (; list->name != nullptr; list++) out.emplace_back(list->name, list->value);
  return out;
}

// The size test must come first: with a tail longer than the text, the unsigned subtraction would
// wrap round and compare() would throw.
bool ends_with(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Order is part of the contract, not just content. Lookup by value returns the first match, and an
// abbreviated name selects an entry by its position in the list, so moving an entry can change
// what existing URLs mean. For example, "B" reads as 5 MHz because BW_5 comes first in bw_list.
TEST(ParameterLists, HoldTheirEntriesInStoredOrder) {
  struct Case {
    const char *name;
    const dvb_param_list_entry *list;
    Entries entries;
  };
  // Several lists hold two names for one value, such as BW_8 and BANDWIDTH_8_MHZ for 0. Value 3 is
  // missing from bw_list and appears in cable_bw_list as BW_AUTO, which is why cable URLs can
  // carry a bandwidth that terrestrial ones cannot.
  const Case cases[] = {
      {"constellation_list", cs::constellation_list,
       {{"QPSK", 0}, {"QAM_16", 1}, {"QAM_32", 2}, {"QAM_64", 3}, {"QAM_256", 5}, {"QAM_128", 4}, {"8PSK", 9},
        {"8VSB", 7}, {"16VSB", 8}, {"DQPSK", 12}, {"QAM_AUTO", 6}, {"APSK_16", 10}, {"APSK_32", 11}}},
      {"bw_list", cs::bw_list,
       {{"BW_5", 4}, {"BW_6", 2}, {"BW_7", 1}, {"BW_8", 0}, {"BANDWIDTH_5_MHZ", 4}, {"BANDWIDTH_6_MHZ", 2},
        {"BANDWIDTH_7_MHZ", 1}, {"BANDWIDTH_8_MHZ", 0}, {"BW_10", 5}, {"BW_1_712", 6}, {"BANDWIDTH_10_MHZ", 5},
        {"BANDWIDTH_1_712_MHZ", 6}}},
      {"cable_bw_list", cs::cable_bw_list,
       {{"BW_5", 4}, {"BW_6", 2}, {"BW_7", 1}, {"BW_8", 0}, {"BANDWIDTH_5_MHZ", 4}, {"BANDWIDTH_6_MHZ", 2},
        {"BANDWIDTH_7_MHZ", 1}, {"BANDWIDTH_8_MHZ", 0}, {"BW_AUTO", 3}, {"BW_10", 5}, {"BW_1_712", 6},
        {"BANDWIDTH_10_MHZ", 5}, {"BANDWIDTH_1_712_MHZ", 6}}},
      {"fec_list", cs::fec_list,
       {{"FEC_1_2", 1}, {"FEC_2_3", 2}, {"FEC_3_4", 3}, {"FEC_4_5", 4}, {"FEC_5_6", 5}, {"FEC_7_8", 7},
        {"FEC_8_9", 8}, {"FEC_3_5", 10}, {"FEC_9_10", 11}, {"FEC_6_7", 6}, {"FEC_AUTO", 9}, {"FEC_NONE", 0}}},
      {"inversion_list", cs::inversion_list, {{"INVERSION_OFF", 0}, {"INVERSION_ON", 1}, {"INVERSION_AUTO", 2}}},
      {"transmissionmode_list", cs::transmissionmode_list,
       {{"TRANSMISSION_MODE_2K", 0}, {"TRANSMISSION_MODE_8K", 1}, {"TRANSMISSION_MODE_AUTO", 2},
        {"TRANSMISSION_MODE_1K", 4}, {"TRANSMISSION_MODE_4K", 3}, {"TRANSMISSION_MODE_16K", 5},
        {"TRANSMISSION_MODE_32K", 6}}},
      {"guard_list", cs::guard_list,
       {{"GUARD_INTERVAL_1_16", 1}, {"GUARD_INTERVAL_1_32", 0}, {"GUARD_INTERVAL_1_4", 3}, {"GUARD_INTERVAL_1_8", 2},
        {"GUARD_INTERVAL_AUTO", 4}, {"GUARD_INTERVAL_1_128", 5}, {"GUARD_INTERVAL_19_128", 6},
        {"GUARD_INTERVAL_19_256", 7}}},
      {"hierarchy_list", cs::hierarchy_list,
       {{"HIERARCHY_1", 1}, {"HIERARCHY_2", 2}, {"HIERARCHY_4", 3}, {"HIERARCHY_NONE", 0}, {"HIERARCHY_AUTO", 4}}},
      {"rolloff_list", cs::rolloff_list, {{"ROLLOFF_20", 1}, {"ROLLOFF_25", 2}, {"ROLLOFF_35", 0}, {"ROLLOFF_AUTO", 3}}},
      {"switch_pos_list", cs::switch_pos_list, {{"LNB_1", 1}, {"LNB_2", 2}, {"LNB_3", 3}, {"LNB_4", 4}, {"NONE", 0}}},
      {"voltage_mode_list", cs::voltage_mode_list,
       {{"VOLTAGE_MODE_POL", 0}, {"VOLTAGE_MODE_13V", 1}, {"VOLTAGE_MODE_18V", 2}}},
      {"tone_mode_list", cs::tone_mode_list, {{"TONE_MODE_BAND", 0}, {"TONE_MODE_ON", 1}, {"TONE_MODE_OFF", 2}}},
      {"sat_list", cs::sat_list, {{"S09E0", 2304}, {"S13E0", 0}, {"S00E0", 0}}},
      {"param_line_code_rates", cs::param_line_code_rates,
       {{"NONE", 0}, {"1/2", 1}, {"2/3", 2}, {"3/4", 3}, {"4/5", 4}, {"5/6", 5}, {"6/7", 6}, {"7/8", 7}, {"8/9", 8},
        {"AUTO", 9}, {"3/5", 10}, {"9/10", 11}}},
      {"param_line_modulations", cs::param_line_modulations,
       {{"QPSK", 0}, {"QAM16", 1}, {"QAM32", 2}, {"QAM64", 3}, {"QAM128", 4}, {"QAM256", 5}, {"AUTO", 6},
        {"8VSB", 7}, {"16VSB", 8}, {"8PSK", 9}, {"16APSK", 10}, {"32APSK", 11}}},
      {"param_line_bandwidths", cs::param_line_bandwidths,
       {{"8MHz", 0}, {"7MHz", 1}, {"6MHz", 2}, {"AUTO", 3}, {"5MHz", 4}, {"10MHz", 5}, {"1.712MHz", 6}}},
      {"param_line_guard_intervals", cs::param_line_guard_intervals,
       {{"1/32", 0}, {"1/16", 1}, {"1/8", 2}, {"1/4", 3}, {"AUTO", 4}, {"1/128", 5}, {"19/128", 6}, {"19/256", 7}}},
      {"param_line_hierarchies", cs::param_line_hierarchies, {{"NONE", 0}, {"1", 1}, {"2", 2}, {"4", 3}, {"AUTO", 4}}},
      {"param_line_transmission_modes", cs::param_line_transmission_modes,
       {{"2k", 0}, {"8k", 1}, {"AUTO", 2}, {"1k", 4}, {"4k", 3}, {"16k", 5}, {"32k", 6}}},
  };
  for (const Case &c : cases) EXPECT_EQ(entries_of(c.list), c.entries) << c.name;
}

// These compare addresses, so an accessor that returned an equal copy of its list would fail.
TEST(ParameterLists, AccessorsReturnTheLists) {
  EXPECT_EQ(get_bw_list(), cs::bw_list);
  EXPECT_EQ(get_fec_list(), cs::fec_list);
  EXPECT_EQ(get_modulation_list(), cs::constellation_list);
  EXPECT_EQ(get_transmission_mode_list(), cs::transmissionmode_list);
  EXPECT_EQ(get_guard_interval_list(), cs::guard_list);
  EXPECT_EQ(get_hierarchy_list(), cs::hierarchy_list);
  EXPECT_EQ(get_rolloff_list(), cs::rolloff_list);
}

TEST(ParameterLists, NameByValueIsTheFirstMatchInListOrder) {
  struct Case {
    const dvb_param_list_entry *list;
    int value;
    const char *name;
  };
  // Value 0 is stored twice in sat_list, as S13E0 and then S00E0, and the earlier name wins. Value
  // 3 in bw_list and 12 in fec_list have no entry and give a null pointer, which callers must be
  // ready for.
  const Case cases[] = {
      {cs::bw_list, 0, "BW_8"},     {cs::bw_list, 3, nullptr},       {cs::sat_list, 0, "S13E0"},
      {cs::fec_list, 0, "FEC_NONE"}, {cs::constellation_list, 4, "QAM_128"}, {cs::fec_list, 12, nullptr},
      {cs::cable_bw_list, 5, "BW_10"},
  };
  for (const Case &c : cases) {
    const char *name = param_list_get_name_by_value(c.list, c.value);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.value;
    } else {
      EXPECT_STREQ(name, c.name) << c.value;
    }
  }
}

// parse_param returns 1 for a match and 0 for a miss, the reverse of try_parse_param, where 0 is
// success. It also accepts no abbreviation, other case or trailing space.
TEST(ParseParam, FindsExactNamesOnlyAndLogsMisses) {
  int out = -7;
  EXPECT_EQ(parse_param(&out, "BANDWIDTH_7_MHZ", get_bw_list()), 1);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(parse_param(&out, "QAM_256", get_modulation_list()), 1);
  EXPECT_EQ(out, 5);
  for (const char *miss : {"bw_7", "BW", "BW_8 ", ""}) {
    // -7 is not a value in the list, so finding it afterwards proves that a miss leaves the output
    // alone. It is set again for each miss because the successful lookups above have overwritten
    // it.
    out = -7;
    CaptureStderr();
    EXPECT_EQ(parse_param(&out, miss, get_bw_list()), 0) << miss;
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(ends_with(err, "ERROR: Unrecognized value \"" + std::string(miss) + "\"\n")) << err;
    EXPECT_EQ(out, -7);
  }
}

// These lookups do not fail: unknown text is logged and replaced by a default. That default is the
// last argument of str2enum, and the AUTO value for the other two, 9 for str2fec and 6 for
// str2qam.
TEST(ParameterLineVocabularies, LookUpWithDefaults) {
  struct Case {
    // Wrapping each call lets functions with different parameters share one table, and delays the
    // call until standard error is being captured.
    std::function<int()> call;
    int expected;
    const char *logged;  // the invalid text, or nullptr for no log line
  };
  // "NONE" is in the code rate list with value 0, yet str2fec turns it into 9 without logging, so
  // it is handled apart from invalid text. "QAM_64" is the URL spelling and is unknown here, where
  // the name is "QAM64"; the two vocabularies must not be mixed.
  const Case cases[] = {
      {[] { return cs::str2fec("NONE"); }, 9, nullptr},
      {[] { return cs::str2fec("7/9"); }, 9, "7/9"},
      {[] { return cs::str2fec("2/3"); }, 2, nullptr},
      {[] { return cs::str2fec("auto"); }, 9, "auto"},
      {[] { return cs::str2qam("QAM_64"); }, 6, "QAM_64"},
      {[] { return cs::str2qam("QAM64"); }, 3, nullptr},
      {[] { return cs::str2qam("16VSB"); }, 8, nullptr},
      {[] { return cs::str2enum("8k", cs::param_line_transmission_modes, 2); }, 1, nullptr},
      {[] { return cs::str2enum("8K", cs::param_line_transmission_modes, 2); }, 2, "8K"},
      {[] { return cs::str2enum("4", cs::param_line_hierarchies, 4); }, 3, nullptr},
      {[] { return cs::str2enum("6MHz", cs::param_line_bandwidths, 3); }, 2, nullptr},
      {[] { return cs::str2enum("1/8", cs::param_line_guard_intervals, 4); }, 2, nullptr},
  };
  for (const Case &c : cases) {
    CaptureStderr();
    EXPECT_EQ(c.call(), c.expected);
    std::string err = GetCapturedStderr();
    if (c.logged == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(ends_with(err, "str2enum() invalid enum value '" + std::string(c.logged) + "'\n")) << err;
    }
  }
}

// Each call returns the text up to the next colon and moves the cursor past it. Two colons in a
// row give an empty token, but a colon at the very end gives none: "x:" yields "x" and then null.
// The parser thus reports a URL ending in "3:" as having no postfix, not an empty one.
TEST(UrlTokens, GetParamStrCutsAtEachSeparator) {
  char text[] = "a::b";
  char *cursor = text;
  EXPECT_STREQ(get_param_str(&cursor), "a");
  EXPECT_STREQ(get_param_str(&cursor), "");
  EXPECT_STREQ(get_param_str(&cursor), "b");
  EXPECT_EQ(get_param_str(&cursor), nullptr);
  EXPECT_EQ(get_param_str(nullptr), nullptr);
  // A null cursor and a cursor pointing to null are both accepted and give null, so asking again
  // after the last token is harmless.
  char *none = nullptr;
  EXPECT_EQ(get_param_str(&none), nullptr);
  char trailing[] = "x:";
  cursor = trailing;
  EXPECT_STREQ(get_param_str(&cursor), "x");
  EXPECT_EQ(get_param_str(&cursor), nullptr);
}

// Result 0 means a match, -2 a token that selects nothing and -1 no text left. A whole name in any
// case is tried before abbreviations. An abbreviation is followed character by character, moving
// forward to a later entry when the current one differs at that position.
TEST(UrlTokens, NamesMayBeAbbreviatedAndInAnyCase) {
  struct Case {
    const char *text;
    const dvb_param_list_entry *list;
    int result;
    int value;
  };
  // Tracing "QPM_64": Q and P stay on QPSK, M at the third position moves on to QAM_16, and 6 at
  // the fifth passes QAM_32 and stops on QAM_64, giving 3. Earlier characters are not compared
  // again, so the wrong P goes unnoticed. "FEC_3_5" would go from FEC_3_4 to FEC_4_5 in the same
  // way, hence the need for whole names to come first.
  const Case cases[] = {
      {"B", cs::bw_list, 0, 4},
      {"BW", cs::bw_list, 0, 4},
      {"bw_7", cs::bw_list, 0, 1},
      {"BANDWIDTH_6", cs::bw_list, 0, 2},
      {":", cs::bw_list, 0, 4},  // an empty token (before a separator) selects the first entry
      {"Q", cs::constellation_list, 0, 0},
      {"QPM_64", cs::constellation_list, 0, 3},  // only the current position is compared
      {"QAM_128", cs::constellation_list, 0, 4},
      {"F", cs::fec_list, 0, 1},
      {"FEC_3_5", cs::fec_list, 0, 10},  // a whole name wins over the walk, which ends on FEC_4_5
      {"fec_3_5", cs::fec_list, 0, 10},
      {"FEC_3_", cs::fec_list, 0, 3},
      {"FEC_9_10", cs::fec_list, 0, 11},
      {"GUARD_INTERVAL_1_4", cs::guard_list, 0, 3},
      {"S00E0", cs::sat_list, 0, 0},
      {"BW_1_712", cs::cable_bw_list, 0, 6},
      {"BW_AUTO", cs::cable_bw_list, 0, 3},
      // Names added for DVB-T2 and DVB-S2 are read whole; abbreviations still select the older ones.
      {"BW_10", cs::bw_list, 0, 5},
      {"bandwidth_1_712_mhz", cs::bw_list, 0, 6},
      {"BW_1", cs::bw_list, -2, 0},
      {"TRANSMISSION_MODE_32K", cs::transmissionmode_list, 0, 6},
      {"TRANSMISSION_MODE_3", cs::transmissionmode_list, -2, 0},
      {"GUARD_INTERVAL_19_256", cs::guard_list, 0, 7},
      {"APSK_16", cs::constellation_list, 0, 10},
      {"A", cs::constellation_list, -2, 0},
      {"X", cs::bw_list, -2, 0},
      {"BW_9", cs::bw_list, -2, 0},
      {"BW_8_", cs::bw_list, -2, 0},
      {"QAM_256X", cs::constellation_list, -2, 0},
  };
  for (const Case &c : cases) {
    // The cursor needs writable text, so each literal is copied into a string that outlives the
    // call.
    std::string text = c.text;
    char *cursor = text.data();
    int value = -100;
    CaptureStderr();
    EXPECT_EQ(try_parse_param(&cursor, c.list, &value, "name"), c.result) << c.text;
    std::string err = GetCapturedStderr();
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(err, "param name = " + std::to_string(c.value) + "\n");
    } else {
      // -100 is in no list; a failed parse must leave the value as the caller set it.
      EXPECT_EQ(value, -100);
      EXPECT_EQ(err, "try_parse_param() error while parsing 'name' (syntax error)\n");
    }
  }
  // Text that has run out is an error, unlike the lone separator above, which holds an empty token
  // and selects the first entry.
  char empty[] = "";
  char *cursor = empty;
  int value = 0;
  CaptureStderr();
  EXPECT_EQ(try_parse_param(&cursor, cs::bw_list, &value, "bandwidth"), -1);
  EXPECT_EQ(GetCapturedStderr(), "try_parse_param() error while parsing 'bandwidth' (end of file)\n");
}

// As with strtol, leading blanks and a sign are accepted, reading stops at the first character
// that is not a digit, and text without digits counts as 0. A word where a number belongs is
// therefore no error at this point; it shows up later, when the following fields no longer fit.
TEST(UrlTokens, IntegersReadLikeStrtolWithinSigned32Bits) {
  struct Case {
    const char *text;
    int result;
    int value;
  };
  // The limits are tested on both sides: 2147483647 is read and 2147483648 gives -4, while
  // INT32_MIN is read and one below it gives -4. The last case is too large for a 64-bit integer
  // as well.
  const Case cases[] = {
      {"474000000", 0, 474000000}, {" -5", 0, -5},         {"+7", 0, 7},
      {"abc", 0, 0},               {"12abc", 0, 12},       {"2147483647", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN}, {"2147483648", -4, 0}, {"-2147483649", -4, 0},
      {"99999999999999999999999", -4, 0},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    char *cursor = text.data();
    int value = -100;
    CaptureStderr();
    EXPECT_EQ(try_parse_int(&cursor, &value, "n"), c.result) << c.text;
    std::string err = GetCapturedStderr();
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(err, "param n = " + std::to_string(c.value) + "\n");
    } else {
      EXPECT_EQ(value, -100);
      // A number out of range is refused without a message, so a URL that fails this way ends its
      // log on the line before. An empty text, tested below, does log one.
      EXPECT_EQ(err, "");
    }
  }
  char empty[] = "";
  char *cursor = empty;
  int value = 0;
  CaptureStderr();
  EXPECT_EQ(try_parse_int(&cursor, &value, "symbol_rate"), -1);
  EXPECT_EQ(GetCapturedStderr(), "try_parse_int() error while parsing 'symbol_rate'\n");
}

// The valid range includes 9, FEC_AUTO. Excluding 0 is what makes the parser refuse FEC_NONE, even
// though that name is in fec_list and is looked up successfully first.
TEST(UrlTokens, CodeRatesFromHalfToNineTenthsAreValid) {
  for (int v = 1; v <= 11; v++) EXPECT_EQ(fec_is_valid(v), 1) << v;
  for (int v : {0, 12, -1}) {
    CaptureStderr();
    EXPECT_EQ(fec_is_valid(v), 0);
    EXPECT_EQ(GetCapturedStderr(), "check_fec(" + std::to_string(v) + ") failed.\n");
  }
}

// Starts from zero so that each case states just the fields that differ. Zero is itself meaningful
// in several of them: BW_8, QPSK, INVERSION_OFF and FEC_NONE are all 0.
dvb_tune_params record(const std::function<void(dvb_tune_params &)> &fill) {
  dvb_tune_params p;
  memset(&p, 0, sizeof p);
  fill(p);
  return p;
}

// The first two identifiers keep their low 16 bits, so 65537 would become 1; the service id is
// stored at full width.
void ids(dvb_tune_params &p, int onid, int tsid, int sid) {
  p.original_network_id = static_cast<uint16_t>(onid);
  p.transport_stream_id = static_cast<uint16_t>(tsid);
  p.service_id = sid;
}

// The record expected from a terrestrial URL that gives nothing beyond the bandwidth: omitted
// fields become AUTO, not zero. Bandwidth and PLP id stay 0. The identifiers 1, 2, 3 match the end
// of the URLs in the table. A case must call this before setting its own fields, or the defaults
// would overwrite them.
void terrestrial(dvb_tune_params &p, int system, uint32_t frequency) {
  p.delivery_system = system;
  p.frequency = frequency;
  p.inversion = DVB_INVERSION_AUTO;
  p.code_rate_hp = DVB_FEC_AUTO;
  p.code_rate_lp = DVB_FEC_AUTO;
  p.modulation = DVB_QAM_AUTO;
  p.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
  p.guard_interval = DVB_GUARD_INTERVAL_AUTO;
  p.hierarchy_information = DVB_HIERARCHY_AUTO;
  ids(p, 1, 2, 3);
}

// The defaults for satellite URLs. The position is -1 when no token names one, because 0 is
// already the value of S13E0. Modulation, polarization, switch position, voltage and tone stay 0
// unless a case sets them.
void satellite(dvb_tune_params &p, int system, uint32_t frequency) {
  p.delivery_system = system;
  p.frequency = frequency;
  p.inversion = DVB_INVERSION_AUTO;
  p.rolloff = DVB_ROLLOFF_AUTO;
  p.sat = -1;
  ids(p, 1, 2, 3);
}

struct ParseCase {
  const char *url;
  dvb_tune_params expected;
};

// A token after the frequency (T, T2, C, B, S or S2) names the system. Older URLs have none, and
// the frequency decides: above 100000000 the URL is terrestrial, otherwise satellite. Optional
// fields are recognised by how their token begins, so they can be left out, while the identifiers
// and the .ts postfix must close the URL.
TEST(DvbParseUrl, ReadsEveryForm) {
  const ParseCase cases[] = {
      {"dvb:///x:474000000:T:BW_8:FEC_2_3:QAM_64:1:2:3:.ts",
       record([](auto &p) {
         terrestrial(p, DVB_SYS_DVBT, 474000000);
         // A single rate token sets the high priority rate; the low priority one keeps AUTO. A
         // second token, as in the longer T2 case, sets the low one.
         p.code_rate_hp = DVB_FEC_2_3;
         p.modulation = DVB_QAM_64;
       })},
      {"dvb:///x:474000000:T2:0:BW_8:1:2:3:.ts", record([](auto &p) { terrestrial(p, DVB_SYS_DVBT2, 474000000); })},
      {"dvb:///x:474000000:T2:258:BW_7:INVERSION_ON:FEC_3_4:FEC_1_2:QAM_16:TRANSMISSION_MODE_2K:GUARD_INTERVAL_1_8:"
       "HIERARCHY_2:1:2:3:.ts",
       record([](auto &p) {
         terrestrial(p, DVB_SYS_DVBT2, 474000000);
         p.plp_id = 2;  // low 8 bits of 258
         p.bandwidth = DVB_BW_7;
         p.inversion = DVB_INVERSION_ON;
         p.code_rate_hp = DVB_FEC_3_4;
         p.code_rate_lp = DVB_FEC_1_2;
         p.modulation = DVB_QAM_16;
         p.transmission_mode = DVB_TRANSMISSION_MODE_2K;
         p.guard_interval = DVB_GUARD_INTERVAL_1_8;
         p.hierarchy_information = DVB_HIERARCHY_2;
       })},
      {"dvb:///x:474000000:INVERSION_AUTO:BW_8:FEC_2_3:FEC_AUTO:QAM_64:TRANSMISSION_MODE_8K:GUARD_INTERVAL_1_4:"
       "HIERARCHY_NONE:1:2:3:.ts",
       record([](auto &p) {
         // In the older terrestrial form the token after the frequency chooses the system.
         // INVERSION_AUTO here gives DVB-T, while a number in that place, as in the next case, is
         // a PLP id and gives DVB-T2.
         terrestrial(p, DVB_SYS_DVBT, 474000000);
         p.code_rate_hp = DVB_FEC_2_3;
         p.modulation = DVB_QAM_64;
         p.transmission_mode = DVB_TRANSMISSION_MODE_8K;
         p.guard_interval = DVB_GUARD_INTERVAL_1_4;
         p.hierarchy_information = DVB_HIERARCHY_NONE;
       })},
      {"dvb:///x:474000000:1:BW_8:FEC_2_3:FEC_AUTO:QAM_64:TRANSMISSION_MODE_8K:GUARD_INTERVAL_1_4:HIERARCHY_NONE:"
       "1:2:3:.ts",
       record([](auto &p) {
         terrestrial(p, DVB_SYS_DVBT2, 474000000);
         p.plp_id = 1;
         p.code_rate_hp = DVB_FEC_2_3;
         p.modulation = DVB_QAM_64;
         p.transmission_mode = DVB_TRANSMISSION_MODE_8K;
         p.guard_interval = DVB_GUARD_INTERVAL_1_4;
         p.hierarchy_information = DVB_HIERARCHY_NONE;
       })},
      {"dvb:///x:346000000:C:BW_8:QAM_256:6875000:1:2:3:.ts",
       record([](auto &p) {
         p.delivery_system = DVB_SYS_DVBC_ANNEX_A;
         p.frequency = 346000000;
         p.modulation = DVB_QAM_256;
         p.symbol_rate = 6875000;
         p.code_rate = DVB_FEC_AUTO;
         p.inversion = DVB_INVERSION_AUTO;
         ids(p, 1, 2, 3);
       })},
      {"dvb:///x:346000000:C:BW_1_712:6900000:FEC_3_4:INVERSION_OFF:1:2:3:.ts",
       record([](auto &p) {
         p.delivery_system = DVB_SYS_DVBC_ANNEX_A;
         p.frequency = 346000000;
         p.bandwidth = DVB_BW_1_712;
         // The modulation may be left out. A number straight after the bandwidth is then the
         // symbol rate, and the modulation becomes AUTO.
         p.modulation = DVB_QAM_AUTO;
         p.symbol_rate = 6900000;
         p.code_rate = DVB_FEC_3_4;
         p.inversion = DVB_INVERSION_OFF;
         ids(p, 1, 2, 3);
       })},
      {"dvb:///x:57000000:B:QAM_256:5360537:1:2:3:.ts",
       record([](auto &p) {
         p.delivery_system = DVB_SYS_DVBC_ANNEX_B;
         p.frequency = 57000000;
         // This form has no bandwidth token; 6 MHz is always stored. Omitted rate and inversion
         // stay 0 here, where the C form stores AUTO for both.
         p.bandwidth = DVB_BW_6;
         p.modulation = DVB_QAM_256;
         p.symbol_rate = 5360537;
         ids(p, 1, 2, 3);
       })},
      {"dvb:///x:57000000:B:1:2:3:.ts",
       record([](auto &p) {
         p.delivery_system = DVB_SYS_DVBC_ANNEX_B;
         p.frequency = 57000000;
         p.bandwidth = DVB_BW_6;
         // Without a modulation token no symbol rate is read either: the three numbers left are
         // the identifiers, and the symbol rate stays 0.
         p.modulation = DVB_QAM_AUTO;
         ids(p, 1, 2, 3);
       })},
      {"dvb:///x:57000000:B:QAM_64:5056941:FEC_5_6:INVERSION_ON:1:2:3:.ts",
       record([](auto &p) {
         p.delivery_system = DVB_SYS_DVBC_ANNEX_B;
         p.frequency = 57000000;
         p.bandwidth = DVB_BW_6;
         p.modulation = DVB_QAM_64;
         p.symbol_rate = 5056941;
         p.code_rate = DVB_FEC_5_6;
         p.inversion = DVB_INVERSION_ON;
         ids(p, 1, 2, 3);
       })},
      {"dvb:///x:11727000:S2:UNIVERSAL:0:8PSK:27500000:FEC_3_4:ROLLOFF_35:1:2:3:.ts",
       record([](auto &p) {
         satellite(p, DVB_SYS_DVBS2, 11727000);
         // A named LNB must match the preset in every field compared, so the expectation copies
         // the preset. UNIVERSAL is index 0 and STANDARD index 2.
         p.lnb = *lnb_get_by_ndx(0);
         p.modulation = DVB_PSK_8;
         p.symbol_rate = 27500000;
         p.code_rate = DVB_FEC_3_4;
         p.rolloff = DVB_ROLLOFF_35;
       })},
      {"dvb:///x:11727000:9750000,10600000,11700000:1:QPSK:27500000:FEC_3_4:1:2:3:.ts",
       record([](auto &p) {
         satellite(p, DVB_SYS_DVBS, 11727000);
         // An LNB can also be given as three numbers: low oscillator, high oscillator and switch
         // frequency. With no system token the record becomes DVB-S.
         p.lnb.low_lo = 9750000;
         p.lnb.high_lo = 10600000;
         p.lnb.switch_freq = 11700000;
         p.polarization = 1;
         p.symbol_rate = 27500000;
         p.code_rate = DVB_FEC_3_4;
       })},
      {"dvb:///x:11727000:S:STANDARD:1:QAM_16:27500000:FEC_AUTO:ROLLOFF_20:LNB_2:VOLTAGE_MODE_18V:TONE_MODE_OFF:"
       "S09E0:1:2:3:.ts",
       record([](auto &p) {
         satellite(p, DVB_SYS_DVBS, 11727000);
         p.lnb = *lnb_get_by_ndx(2);
         p.polarization = 1;
         p.modulation = DVB_QAM_16;  // stored unchanged when a system token is given
         p.symbol_rate = 27500000;
         p.code_rate = DVB_FEC_AUTO;
         p.rolloff = DVB_ROLLOFF_20;
         // The optional tokens after the code rate, all present here, come in a fixed order:
         // rolloff, switch position, voltage, tone, satellite.
         p.switch_pos = DVB_LNB_2;
         p.voltage_mode = DVB_VOLTAGE_MODE_18V;
         p.tone_mode = DVB_TONE_MODE_OFF;
         p.sat = 2304;
       })},
      // Two slashes, the dre:// prefix, abbreviations, low 16 bits of the identifiers.
      {"dvb://x:474000000:T:BW_8:1:2:3:.ts", record([](auto &p) { terrestrial(p, DVB_SYS_DVBT, 474000000); })},
      {"dre://dvb:///x:474000000:T:BW_8:1:2:3:.ts", record([](auto &p) { terrestrial(p, DVB_SYS_DVBT, 474000000); })},
      {"dvb:///:474000000:T:B:1:2:3:.ts",
       record([](auto &p) {
         // The service name may be empty. "B" abbreviates to the first bandwidth entry, BW_5, and
         // in the next case an empty token selects the same entry.
         terrestrial(p, DVB_SYS_DVBT, 474000000);
         p.bandwidth = DVB_BW_5;
       })},
      {"dvb:///x:474000000:T::1:2:3:.ts",
       record([](auto &p) {
         terrestrial(p, DVB_SYS_DVBT, 474000000);
         p.bandwidth = DVB_BW_5;
       })},
      {"dvb:///x:474000000:T:bw_7:F:QPM_64:65537:2:3:.ts",
       record([](auto &p) {
         // Lower case works for the bandwidth because that field is required and needs no
         // recognising. 65537 is 65536 + 1, so 1 remains in 16 bits.
         terrestrial(p, DVB_SYS_DVBT, 474000000);
         p.bandwidth = DVB_BW_7;
         p.code_rate_hp = DVB_FEC_1_2;
         p.modulation = DVB_QAM_64;
         ids(p, 1, 2, 3);
       })},
      {"dvb:///x:100000000:T:BW_8:1:2:3:.ts", record([](auto &p) { terrestrial(p, DVB_SYS_DVBT, 100000000); })},
      {"dvb:///x:100000000:UNIVERSAL:0:Q:27500000:F:1:2:3:.ts",
       record([](auto &p) {
         // Exactly 100000000 still counts as satellite in the older form. With a T token, as in
         // the case before, the same frequency is terrestrial.
         satellite(p, DVB_SYS_DVBS, 100000000);
         p.lnb = *lnb_get_by_ndx(0);
         p.symbol_rate = 27500000;
         p.code_rate = DVB_FEC_1_2;
       })},
      {"dvb:///x:11727000:S2:STANDARD:0:8PSK:27500000:FEC_3_5:1:2:3:.ts",
       record([](auto &p) {
         satellite(p, DVB_SYS_DVBS2, 11727000);
         p.lnb = *lnb_get_by_ndx(2);
         p.modulation = DVB_PSK_8;
         p.symbol_rate = 27500000;
         p.code_rate = DVB_FEC_3_5;
       })},
  };
  for (const ParseCase &c : cases) {
    dvb_tune_params parsed;
    // Filling the record with a pattern exposes a field the parser fails to set: it would keep
    // 0x5a bytes and differ from the expected value. A zeroed record would hide such an omission
    // wherever 0 is expected.
    memset(&parsed, 0x5a, sizeof parsed);
    CaptureStderr();
    int result = dvb_parse_url(c.url, &parsed);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, 1) << c.url << "\n" << err;
    EXPECT_EQ(record_diff(c.expected, parsed), "") << c.url;
  }
}

// The trace has the URL first and then one line per field read, in URL order. Defaults filled in
// for omitted fields are not logged, nor is the system token.
TEST(DvbParseUrl, WritesItsTraceAndLeavesTheCallersTextWhole) {
  const std::string url = "dvb:///x:474000000:T:BW_8:1:2:3:.ts";
  std::string text = url;
  dvb_tune_params parsed;
  CaptureStderr();
  EXPECT_EQ(dvb_parse_url(text.c_str(), &parsed), 1);
  EXPECT_EQ(GetCapturedStderr(),
            "dvb_parse_url(dvb:///x:474000000:T:BW_8:1:2:3:.ts)\n"
            "param frequency = 474000000\n"
            "param bandwidth = 0\n"
            "param Original Network ID = 1\n"
            "param Transport Stream ID = 2\n"
            "param Service ID = 3\n");
  // Cutting tokens changes the text it works on, so the parser has to do it on its own copy of the
  // URL.
  EXPECT_EQ(text, url);
}

TEST(DvbParseUrl, WithoutTheSchemeLeavesTheRecordUntouched) {
  for (const char *url : {"abc", "dre://abc", "http://x:474000000:T:BW_8:1:2:3:.ts", "DVB:///x:1:T:BW_8:1:2:3:.ts"}) {
    dvb_tune_params parsed;
    memset(&parsed, 0x5a, sizeof parsed);
    CaptureStderr();
    EXPECT_EQ(dvb_parse_url(url, &parsed), 0) << url;
    EXPECT_EQ(GetCapturedStderr(), "dvb_parse_url(" + std::string(url) + ")\n");
    // Looking at raw bytes covers every field and the padding, so even clearing the record before
    // the scheme check would fail here.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&parsed);
    for (size_t i = 0; i < sizeof parsed; i++) ASSERT_EQ(bytes[i], 0x5a) << url;
  }
}

// Just the end of the log is compared, since the fields read before the problem have already left
// their lines. Where the failure itself is silent, the expected tail is the last line logged
// before it, which also shows how far the parser got.
TEST(DvbParseUrl, StopsAtTheFirstProblemWithItsMessage) {
  struct Case {
    const char *url;
    const char *tail;  // the end of standard error; a "param" line for a failure without a message
  };
  // A misplaced token often fails one field later. In "T2:BW_8:1:2:3" the PLP id is missing, so
  // BW_8 is read as the number 0 and then "1" is refused as a bandwidth. FEC_NONE is first logged
  // as value 0 and then rejected by the rate check. With C a bad modulation is refused at once,
  // with B only after the symbol rate has been read.
  const Case cases[] = {
      {"dvb:///", "dvb_parse_url(dvb:///)\n"},
      {"dvb:///x", "try_parse_int() error while parsing 'frequency'\n"},
      {"dvb:///x:2147483648:T:BW_8:1:2:3:.ts", "dvb_parse_url(dvb:///x:2147483648:T:BW_8:1:2:3:.ts)\n"},
      {"dvb:///x:474000000:TX:BW_8:1:2:3:.ts", "param frequency = 474000000\n"},
      {"dvb:///x:474000000:T", "try_parse_param() error while parsing 'bandwidth' (end of file)\n"},
      {"dvb:///x:474000000:T:BW_9:1:2:3:.ts", "try_parse_param() error while parsing 'bandwidth' (syntax error)\n"},
      {"dvb:///x:474000000:T:BW_AUTO:1:2:3:.ts",
       "try_parse_param() error while parsing 'bandwidth' (syntax error)\n"},
      {"dvb:///x:474000000:T2:BW_8:1:2:3:.ts", "try_parse_param() error while parsing 'bandwidth' (syntax error)\n"},
      {"dvb:///x:474000000:T:BW_8:FEC_NONE:1:2:3:.ts", "param code_rate_HP = 0\ncheck_fec(0) failed.\n"},
      {"dvb:///x:474000000:T:BW_8:FEC_1_2:FEC_NONE:1:2:3:.ts", "param code_rate_LP = 0\ncheck_fec(0) failed.\n"},
      {"dvb:///x:474000000:T:BW_8:QAM_64:GUARD_X:1:2:3:.ts",
       "try_parse_param() error while parsing 'guard_interval' (syntax error)\n"},
      // Lower case is no announcing letter: fec_3_4 is read as the original network id.
      {"dvb:///x:474000000:T:bw_7:fec_3_4:1:2:3:.ts",
       "param Original Network ID = 0\nparam Transport Stream ID = 1\nparam Service ID = 2\n"
       "dvb_parse_url() bad postfix: '3'\n"},
      {"dvb:///x:474000000:T:BW_8:1:2", "try_parse_int() error while parsing 'Service ID'\n"},
      {"dvb:///x:474000000:T:BW_8:1:2:3", "param Service ID = 3\nerror while parsing postfix (end of file)\n"},
      {"dvb:///x:474000000:T:BW_8:1:2:3:ts", "dvb_parse_url() bad postfix: 'ts'\n"},
      {"dvb:///x:474000000:T:BW_8:1:2:3:", "param Service ID = 3\nerror while parsing postfix (end of file)\n"},
      {"dvb:///x:474000000:INVERSION_AUTO:BW_8:FEC_2_3",
       "try_parse_param() error while parsing 'code_rate_LP' (end of file)\n"},
      {"dvb:///x:474000000:INVERSION_AUTO:BW_8:FEC_2_3:FEC_NONE:QAM_64:TRANSMISSION_MODE_8K:GUARD_INTERVAL_1_4:"
       "HIERARCHY_NONE:1:2:3:.ts",
       "param code_rate_LP = 0\ncheck_fec(0) failed.\n"},
      {"dvb:///x:474000000:INVERSION_XX:BW_8", "try_parse_param() error while parsing 'inversion' (syntax error)\n"},
      {"dvb:///x:474000000:99999999999:BW_8", "param frequency = 474000000\n"},
      // Above 100000000 without a form letter the older terrestrial form reads a PLP id.
      {"dvb:///x:100000001:UNIVERSAL:0:QPSK:27500000:FEC_1_2:1:2:3:.ts",
       "param PLP_ID = 0\ntry_parse_param() error while parsing 'bandwidth' (syntax error)\n"},
      {"dvb:///x:346000000:C:BW_8:QPSK:6875000:1:2:3:.ts",
       "param modulation = 0\nparse url error: unsupported modulation\n"},
      {"dvb:///x:346000000:C:BW_8:QAM_256:6875000:FEC_NONE:1:2:3:.ts", "param code_rate = 0\ncheck_fec(0) failed.\n"},
      {"dvb:///x:346000000:C:BW_8:QAM_256", "try_parse_int() error while parsing 'symbol_rate'\n"},
      {"dvb:///x:346000000:C", "try_parse_param() error while parsing 'bandwidth' (end of file)\n"},
      {"dvb:///x:346000000:C:BW_8:6875000:INVERSION_X:1:2:3:.ts",
       "try_parse_param() error while parsing 'inversion' (syntax error)\n"},
      {"dvb:///x:57000000:B:QAM_16:5360537:1:2:3:.ts",
       "param symbol_rate = 5360537\nparse url error: unsupported modulation\n"},
      {"dvb:///x:57000000:B:QAM_256", "try_parse_int() error while parsing 'symbol_rate'\n"},
      {"dvb:///x:57000000:B:QAM_256:5360537:FEC_NONE:1:2:3:.ts", "param code_rate = 0\ncheck_fec(0) failed.\n"},
      {"dvb:///x:11727000:STANDARD:0:QPSK:27500000:FEC_3_4:1:2:3:.ts", "param frequency = 11727000\n"},
      {"dvb:///x:11727000:S3:UNIVERSAL:0:QPSK:27500000:FEC_3_4:1:2:3:.ts", "param frequency = 11727000\n"},
      {"dvb:///x:11727000:S", "param frequency = 11727000\ndvb_parse_url() bad LNB: no LNB given\n"},
      {"dvb:///x:11727000:9750000,10600000:0:QPSK:27500000:FEC_3_4:1:2:3:.ts",
       "param frequency = 11727000\ndvb_parse_url() bad LNB: a high oscillator without a switch frequency\n"},
      {"dvb:///x:11727000:UNIVERSAL", "try_parse_int() error while parsing 'polarization'\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QAM_16:27500000:FEC_3_4:1:2:3:.ts",
       "param constellation = 1\nparse url error: mad constellation\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000:FEC_NONE:1:2:3:.ts", "param code_rate = 0\ncheck_fec(0) failed.\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000:FEC_3_4:ROLLOFF_99:1:2:3:.ts",
       "try_parse_param() error while parsing 'rolloff' (syntax error)\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000:FEC_3_4:LNB_9:1:2:3:.ts",
       "try_parse_param() error while parsing 'switch_pos' (syntax error)\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000:FEC_3_4:VOLTAGE_MODE_5V:1:2:3:.ts",
       "try_parse_param() error while parsing 'voltage_mode' (syntax error)\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000:FEC_3_4:TONE_X:1:2:3:.ts",
       "try_parse_param() error while parsing 'tone_mode' (syntax error)\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000:FEC_3_4:S19E2:1:2:3:.ts",
       "try_parse_param() error while parsing 'sat' (syntax error)\n"},
      {"dvb:///x:11727000:UNIVERSAL:0:QPSK:27500000", "try_parse_param() error while parsing 'code_rate' (end of file)\n"},
  };
  for (const Case &c : cases) {
    // Nothing is asserted about the record here: once the scheme has been accepted, a failed parse
    // may leave it partly filled.
    dvb_tune_params parsed;
    CaptureStderr();
    EXPECT_EQ(dvb_parse_url(c.url, &parsed), 0) << c.url;
    std::string err = GetCapturedStderr();
    EXPECT_TRUE(ends_with(err, c.tail)) << c.url << "\n" << err;
  }
}

}  // namespace
