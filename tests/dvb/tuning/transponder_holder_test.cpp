// Transponder holders, the satellite-transponder vocabulary and the transport-stream interface type.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dvb/tuning/transponder_holder.h"
#include "tests/support/test_env.hpp"
#include "tests/support/url_losses.hpp"
#include "util/xml_parser.h"

using chansweep::test::record_diff;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A new holder can be used as a list of one right away. The collector test further down depends on
// this: it sets the frequency and nothing else before appending.
TEST(TransponderHolder, IsCreatedUnlinkedAndZeroFilled) {
  dvb_transponder_holder *holder = dvb_transponder_holder_create();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->next, nullptr);
  EXPECT_EQ(holder->prev, nullptr);
  // Looks at the raw bytes, so padding between the fields has to be zero as well.
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&holder->params);
  for (size_t i = 0; i < sizeof holder->params; i++) ASSERT_EQ(bytes[i], 0) << i;
  dvb_transponder_holder_free(holder);
  // Freeing a null holder is allowed and does nothing.
  dvb_transponder_holder_free(nullptr);
}

// One pair of conversion functions with its expectations. Reading is many to one, since several
// texts may mean the same value; writing gives one fixed text for each value.
struct Vocabulary {
  const char *name;
  int (*from_str)(const char *);
  const char *(*to_str)(int);
  std::vector<std::pair<const char *, int>> accepted;
  // Must list every value from 0 upwards without a gap, because the test takes the size of this
  // list as the first value that has no text.
  std::vector<std::pair<int, const char *>> written;
  // Mostly -1, but 0 for the code rate and 3 for the roll-off. Those two are valid values, so
  // there the result does not tell unknown text from known.
  int unknown;  // the value for unknown text
  std::vector<const char *> rejected;
};

// The digit in a text is not always the value it stands for. Code rate 4/5 has the value 4 but is
// written "8", and the text "4" means 5/6, value 5; modulation text "2" is value 0. The rejected
// texts show that matching is exact and minds the case.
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
     {{"2", 0}, {"8PSK", 0}, {"1", 1}, {"QPSK", 1}, {"4", 2}, {"16APSK", 2}, {"5", 3}, {"32APSK", 3}},
     {{0, "2"}, {1, "1"}, {2, "4"}, {3, "5"}},
     -1,
     {"0", "qpsk", "QAM_16", "3"}},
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

// Runs every vocabulary through the same checks, so a new pair of functions needs only a row in
// the table above.
TEST(SatelliteVocabulary, EveryTextAndValueConverts) {
  for (const Vocabulary &v : vocabularies) {
    for (const auto &[text, value] : v.accepted) EXPECT_EQ(v.from_str(text), value) << v.name << " \"" << text << '"';
    for (const char *text : v.rejected) EXPECT_EQ(v.from_str(text), v.unknown) << v.name << " \"" << text << '"';
    // A null text counts as unknown text and must not crash.
    EXPECT_EQ(v.from_str(nullptr), v.unknown) << v.name;
    for (const auto &[value, text] : v.written) {
      EXPECT_STREQ(v.to_str(value), text) << v.name << " " << value;
      // The written text has to be one that the reader accepts: code rate 4 becomes "8", and "8"
      // reads as 4 again.
      EXPECT_EQ(v.from_str(v.to_str(value)), value) << v.name << ": there and back";
    }
    EXPECT_EQ(v.to_str(-1), nullptr) << v.name;
    // The first value past the end; with four entries in the written list this asks for value 4.
    EXPECT_EQ(v.to_str(static_cast<int>(v.written.size())), nullptr) << v.name;
  }
}

// Case is ignored but blanks are not trimmed, so "serial " is unknown. Unknown, empty and null
// texts all give the fallback.
TEST(SpiType, ReadsEitherNameInAnyCase) {
  struct Case {
    const char *text;
    int fallback;
    int expected;
  };
  // Where the name is known the fallback differs from the expected value, so a function that just
  // returned its fallback would fail.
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

// The records of a transponder list, head to tail, after checking the links both ways.
std::vector<dvb_tune_params> records_of(dvb_transponder_holder *head) {
  std::vector<dvb_tune_params> out;
  // Trails one holder behind the loop. It starts as null, so the first holder's prev must be null
  // too.
  const dvb_transponder_holder *last = nullptr;
  for (const dvb_transponder_holder *h = head; h != nullptr; h = h->next) {
    EXPECT_EQ(h->prev, last);
    out.push_back(h->params);
    last = h;
  }
  // Walks back from the tail and counts. The same number both ways shows that the prev links reach
  // the head again.
  size_t back = 0;
  for (const dvb_transponder_holder *h = last; h != nullptr; h = h->prev) back++;
  EXPECT_EQ(back, out.size());
  return out;
}

// Frees the holders one by one. The next pointer is read first, because the holder may not be
// touched once it is freed.
void free_list(dvb_transponder_holder *head) {
  while (head != nullptr) {
    dvb_transponder_holder *next = head->next;
    dvb_transponder_holder_free(head);
    head = next;
  }
}

// The outcome of one parse, free of any pointer into the list. Whether the head was null is kept
// apart from the records, so a test can ask for it directly.
struct Parsed {
  std::vector<dvb_tune_params> records;
  bool null = true;
  std::string err;
};

// Parses a text and takes the list apart in a fixed order: the capture ends first, then the
// records are copied, and the list is freed last. A null head passes through both helpers and
// gives no records.
Parsed parse_text(const std::string &xml) {
  Parsed parsed;
  CaptureStderr();
  dvb_transponder_holder *head = parse_dvb_transponder_xml_string(xml.c_str());
  parsed.err = GetCapturedStderr();
  parsed.null = head == nullptr;
  parsed.records = records_of(head);
  free_list(head);
  return parsed;
}

// Builds the record expected for a satellite transponder. Inversion and roll-off are AUTO whatever
// the element says, as the generated list below shows with its rolloff="0"; all fields not set
// here, plp_id among them, are 0.
dvb_tune_params satellite_record(uint32_t frequency, uint32_t symbol_rate, uint32_t polarization, int code_rate,
                                 int system, int modulation) {
  dvb_tune_params p;
  memset(&p, 0, sizeof p);
  p.frequency = frequency;
  p.symbol_rate = symbol_rate;
  p.polarization = polarization;
  p.code_rate = code_rate;
  p.delivery_system = system;
  p.modulation = modulation;
  p.inversion = DVB_INVERSION_AUTO;
  p.rolloff = DVB_ROLLOFF_AUTO;
  return p;
}

// Writes one element from its six attributes. They are taken as text so that a test can also put
// in values that are no numbers. With inner text the element gets a body, otherwise it closes
// itself.
std::string transponder(const std::string &frequency, const std::string &symbol_rate, const std::string &pol,
                        const std::string &fec, const std::string &system, const std::string &modulation,
                        const std::string &inner = "") {
  std::string attributes = "frequency=\"" + frequency + "\" symbol_rate=\"" + symbol_rate + "\" polarization=\"" +
                           pol + "\" fec_inner=\"" + fec + "\" system=\"" + system + "\" modulation=\"" +
                           modulation + "\"";
  return inner.empty() ? "<transponder " + attributes + "/>"
                       : "<transponder " + attributes + ">" + inner + "</transponder>";
}

// The digits are codes of the satellite vocabulary: fec_inner 3 is 3/4, system 0 is DVB-S and
// modulation 1 is QPSK. A readable element produces no message.
TEST(TransponderXml, ReadsATransponderElement) {
  Parsed parsed = parse_text(transponder("11727000", "27500000", "1", "3", "0", "1"));
  ASSERT_FALSE(parsed.null) << parsed.err;
  EXPECT_EQ(parsed.err, "");
  ASSERT_EQ(parsed.records.size(), 1u);
  EXPECT_EQ(record_diff(satellite_record(11727000, 27500000, 1, DVB_FEC_3_4, DVB_SYS_DVBS, DVB_QPSK),
                        parsed.records[0]),
            "");
}

// The tuning record has constants of its own, so the vocabulary's values must be translated, not
// copied. Each loop varies one attribute and keeps the others valid, so a failure points to that
// attribute.
TEST(TransponderXml, ConvertsTheSatelliteVocabularyToTheRecord) {
  // The codes do not follow the size of the rate: "4" is 5/6 and "8" is 4/5. Text that is unknown
  // or empty ends as AUTO and does not cost the element.
  const std::pair<const char *, int> code_rates[] = {
      {"0", DVB_FEC_AUTO},  {"AUTO", DVB_FEC_AUTO}, {"1", DVB_FEC_1_2},  {"1/2", DVB_FEC_1_2}, {"2", DVB_FEC_2_3},
      {"3", DVB_FEC_3_4},   {"4", DVB_FEC_5_6},     {"5/6", DVB_FEC_5_6}, {"5", DVB_FEC_7_8},   {"6", DVB_FEC_8_9},
      {"7", DVB_FEC_3_5},   {"3/5", DVB_FEC_3_5},   {"8", DVB_FEC_4_5},  {"4/5", DVB_FEC_4_5}, {"9", DVB_FEC_9_10},
      {"10", DVB_FEC_6_7},  {"6/7", DVB_FEC_6_7},   {"x", DVB_FEC_AUTO}, {"", DVB_FEC_AUTO}};
  for (const auto &[text, value] : code_rates) {
    Parsed parsed = parse_text(transponder("11727000", "27500000", "0", text, "0", "1"));
    ASSERT_EQ(parsed.records.size(), 1u) << text;
    EXPECT_EQ(parsed.records[0].code_rate, value) << text;
    EXPECT_EQ(parsed.err, "") << text;  // an unknown code rate is silently FEC_AUTO
  }
  // The record knows two polarizations. Left falls together with horizontal as 0 and right with
  // vertical as 1; the codes 4 and 5 also become 0.
  const std::pair<const char *, uint32_t> polarizations[] = {{"0", 0}, {"H", 0}, {"1", 1}, {"V", 1}, {"2", 0},
                                                             {"L", 0}, {"3", 1}, {"R", 1}, {"4", 0}, {"5", 0}};
  for (const auto &[text, value] : polarizations) {
    Parsed parsed = parse_text(transponder("11727000", "27500000", text, "3", "0", "1"));
    ASSERT_EQ(parsed.records.size(), 1u) << text;
    EXPECT_EQ(parsed.records[0].polarization, value) << text;
  }
  const std::pair<const char *, int> systems[] = {{"0", DVB_SYS_DVBS},     {"S", DVB_SYS_DVBS},  {"DVB-S", DVB_SYS_DVBS},
                                                  {"1", DVB_SYS_DVBS2},    {"S2", DVB_SYS_DVBS2}, {"DVB-S2", DVB_SYS_DVBS2}};
  for (const auto &[text, value] : systems) {
    Parsed parsed = parse_text(transponder("11727000", "27500000", "0", "3", text, "QPSK"));
    ASSERT_EQ(parsed.records.size(), 1u) << text;
    EXPECT_EQ(parsed.records[0].delivery_system, value) << text;
    EXPECT_EQ(parsed.records[0].modulation, DVB_QPSK) << text;  // S2 with QPSK stays QPSK
  }
  const std::pair<const char *, int> modulations[] = {{"1", DVB_QPSK}, {"QPSK", DVB_QPSK}, {"2", DVB_PSK_8}, {"8PSK", DVB_PSK_8}};
  for (const auto &[text, value] : modulations) {
    Parsed parsed = parse_text(transponder("11727000", "27500000", "0", "3", "1", text));
    ASSERT_EQ(parsed.records.size(), 1u) << text;
    EXPECT_EQ(parsed.records[0].modulation, value) << text;
  }
  // 1000 is the smallest value accepted for both frequency and symbol rate; the next test shows
  // 999 being refused.
  Parsed smallest = parse_text(transponder("1000", "1000", "0", "3", "0", "1"));
  ASSERT_EQ(smallest.records.size(), 1u) << smallest.err;
  EXPECT_EQ(smallest.records[0].frequency, 1000u);
  EXPECT_EQ(smallest.records[0].symbol_rate, 1000u);
}

// One unusable element of a list of thousands must not empty the list: it is skipped with its
// line, the rest is read.
TEST(TransponderXml, AnElementWithAProblemIsSkippedWithItsLine) {
  const std::string good = transponder("11727000", "27500000", "1", "3", "0", "1");
  struct Case {
    std::string bad;
    std::string message;
  };
  // Each row spoils one attribute. The messages speak of a default value, yet the element is
  // dropped, so that default does not show up in a record.
  const Case cases[] = {
      {transponder("999", "27500000", "1", "3", "0", "1"),
       "Line 3: Attribute value frequency=\"999\" is too small; default value 1000 used.\n"},
      {transponder("11727000", "12k", "1", "3", "0", "1"),
       "Line 3: Invalid attribute value symbol_rate=\"12k\"; default value 1000 used.\n"},
      {transponder("", "27500000", "1", "3", "0", "1"), "Line 3: Empty attribute frequency; default value 1000 used.\n"},
      {transponder("11727000", "27500000", "h", "3", "0", "1"),
       "Line 3: Invalid attribute value polarization=\"h\"; default value used.\n"},
      {transponder("11727000", "27500000", "1", "3", "DVB-T", "1"),
       "Line 3: Invalid attribute value system=\"DVB-T\"; default value used.\n"},
      {transponder("11727000", "27500000", "1", "3", "0", "0"),
       "Line 3: Invalid attribute value modulation=\"0\"; default value used."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bad);
    Parsed parsed = parse_text("<list>\n" + good + "\n" + c.bad + "\n" + good + "\n</list>");
    ASSERT_FALSE(parsed.null);
    EXPECT_EQ(parsed.records.size(), 2u);
    std::string message = c.message;
    // The split messages carry no line end, so one is taken off here; the last row has none to
    // begin with.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    // The comparison covers the whole output: the reason first, then the skip, and nothing about
    // the two good elements.
    EXPECT_EQ(chansweep::test::log_messages(parsed.err),
              (std::vector<std::string>{message, "[dvb] Line 3: transponder skipped"}));
  }
  // Nothing usable is no list at all.
  Parsed none = parse_text("<list>\n" + cases[0].bad + "\n</list>");
  EXPECT_TRUE(none.null);
}

// 16APSK and 32APSK (modulation codes 4 and 5) are DVB-S2 constellations; a multistream input
// stream id is kept, the attributes the record has no field for are named once per list.
TEST(TransponderXml, ApskAndMultistreamAttributes) {
  const std::string apsk16 = transponder("12090000", "30000000", "1", "4", "1", "4");
  const std::string apsk32 = transponder("10852000", "27500000", "0", "9", "1", "5");
  const std::string multistream = "<transponder frequency=\"11012000\" symbol_rate=\"30000000\" polarization=\"1\" "
                                  "fec_inner=\"7\" system=\"1\" modulation=\"2\" is_id=\"11\" pls_code=\"8\" "
                                  "pls_mode=\"0\"/>";
  // is_id="-1" means no stream is selected. The t2mi_plp_id of 1 must not end up in plp_id either,
  // so the record is expected to hold 0 there.
  const std::string t2mi = "<transponder frequency=\"11221000\" symbol_rate=\"27500000\" polarization=\"0\" "
                           "fec_inner=\"3\" system=\"1\" modulation=\"2\" t2mi_plp_id=\"1\" is_id=\"-1\" "
                           "pls_code=\"16416\"/>";
  Parsed parsed = parse_text("<sat>\n" + apsk16 + "\n" + apsk32 + "\n" + multistream + "\n" + t2mi + "\n</sat>");
  ASSERT_EQ(parsed.records.size(), 4u);
  EXPECT_EQ(record_diff(satellite_record(12090000, 30000000, 1, DVB_FEC_5_6, DVB_SYS_DVBS2, DVB_APSK_16), parsed.records[0]), "");
  EXPECT_EQ(record_diff(satellite_record(10852000, 27500000, 0, DVB_FEC_9_10, DVB_SYS_DVBS2, DVB_APSK_32), parsed.records[1]), "");
  dvb_tune_params stream = satellite_record(11012000, 30000000, 1, DVB_FEC_3_5, DVB_SYS_DVBS2, DVB_PSK_8);
  // An is_id of 11 is stored in plp_id, the same field that takes STREAM_ID in the dvbv5 form.
  stream.plp_id = 11;
  EXPECT_EQ(record_diff(stream, parsed.records[2]), "");
  EXPECT_EQ(parsed.records[3].plp_id, 0);
  // Two elements carry pls_code and one of them also pls_mode, but a single message covers them
  // all for the list.
  EXPECT_EQ(chansweep::test::log_messages(parsed.err),
            (std::vector<std::string>{
                "[dvb] transponder list: pls_code and pls_mode have no field in the tuning record; ignored",
                "[dvb] transponder list: t2mi_plp_id has no field in the tuning record; ignored"}));
}

// Each kind of failure gives a null list but its own output: blank text has no document, broken
// text names a line, and a well-formed text without a complete transponder says nothing.
TEST(TransponderXml, UnreadableOrBrokenTextYieldsNothing) {
  Parsed blank = parse_text("  \n ");
  EXPECT_TRUE(blank.null);
  EXPECT_EQ(blank.err, "Unable to create XML document.\n");
  Parsed broken = parse_text("<a><b/></a");
  EXPECT_TRUE(broken.null);
  // Checks the start only, so the line number and the parser's own words may vary.
  EXPECT_EQ(broken.err.rfind("Unable to parse XML at line ", 0), 0u) << broken.err;
  // A transponder that lacks attributes is passed over in silence, unlike one whose attribute
  // holds a bad value, which is reported and skipped.
  Parsed none = parse_text("<satellites><sat name=\"x\"><transponder frequency=\"1\"/></sat></satellites>");
  EXPECT_TRUE(none.null);
  EXPECT_EQ(none.err, "");
  std::string missing = chansweep::test::rooted("/tmp/no-such-list.xml");
  CaptureStderr();
  EXPECT_EQ(parse_dvb_transponder_xml_file(missing.c_str()), nullptr);
  // An unreadable file reports the file first and then goes on to the same message as blank text.
  EXPECT_EQ(GetCapturedStderr(), "Unable to read file \"" + missing + "\".\nUnable to create XML document.\n");
  EXPECT_EQ(parse_dvb_transponder_xml(nullptr), nullptr);
}

// The search goes down through elements of any name and depth but stops at a transponder. So
// 10000001 is read while the 99999999 inside it is not, and the x element, which has
// transponder-like attributes, is searched and gives no record itself.
TEST(TransponderXml, SearchesEveryElementButATransponder) {
  const std::string xml =
      "<root>"
      "<group a=\"1\">" + transponder("10000000", "1000", "0", "1", "0", "1") +
      transponder("10000001", "1000", "0", "1", "0", "1", transponder("99999999", "1000", "0", "1", "0", "1")) +
      "<x frequency=\"1\" symbol_rate=\"1\" polarization=\"0\" fec_inner=\"0\" system=\"0\">" +
      transponder("10000002", "1000", "0", "1", "0", "1") + "</x>" +
      "</group>"
      "<group><deeper><deepest>" + transponder("10000003", "1000", "0", "1", "0", "1") +
      "</deepest></deeper>" + transponder("10000004", "1000", "0", "1", "0", "1") + "</group>" +
      transponder("10000005", "1000", "0", "1", "0", "1") + "</root>";
  Parsed parsed = parse_text(xml);
  ASSERT_FALSE(parsed.null) << parsed.err;
  ASSERT_EQ(parsed.records.size(), 6u);
  // The frequencies were numbered in the order they stand in the text, so this checks document
  // order across all depths as well as the count.
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(parsed.records[i].frequency, 10000000u + i);
}

// Reads the same element from a file and from a string and expects equal records. The element is
// also the root of its document, so the search has to look at the root itself and not only at its
// children.
TEST(TransponderXml, ASingleElementParsesLikeAFileHoldingIt) {
  const std::string element = transponder("12188000", "27500000", "V", "5/6", "DVB-S2", "8PSK");
  std::string path = chansweep::test::rooted("/tmp/one.xml");
  chansweep::test::write_file(path, element);
  dvb_transponder_holder *from_file = parse_dvb_transponder_xml_file(path.c_str());
  Parsed from_text = parse_text(element);
  ASSERT_NE(from_file, nullptr);
  std::vector<dvb_tune_params> file_records = records_of(from_file);
  free_list(from_file);
  ASSERT_EQ(file_records.size(), 1u);
  ASSERT_EQ(from_text.records.size(), 1u);
  EXPECT_EQ(record_diff(file_records[0], from_text.records[0]), "");
  EXPECT_EQ(record_diff(satellite_record(12188000, 27500000, 1, DVB_FEC_5_6, DVB_SYS_DVBS2, DVB_PSK_8),
                        file_records[0]),
            "");
}

TEST(TransponderXml, CollectorAppendsToAnExistingList) {
  // The text is a temporary that is gone after this statement, while the context is used further
  // on, so the context must not rely on it staying alive.
  xmlp_context *context = xmlp_start_parse_string(
      ("<r>" + transponder("2000", "1000", "0", "1", "0", "1") + transponder("3000", "1000", "0", "1", "0", "1") +
       "</r>")
          .c_str(),
      nullptr);
  // The list already holds a record of 1000 before the collector runs. The collector gets the
  // address of the head and must add behind this record, not replace it.
  dvb_transponder_holder *head = dvb_transponder_holder_create();
  head->params.frequency = 1000;
  parse_transponders(context, context->root, &head);
  // The context ends before the list is read, so the holders must not depend on it. A null result
  // means that there were no messages.
  message_list *messages = xmlp_finish(context);
  EXPECT_EQ(messages, nullptr);
  std::vector<dvb_tune_params> records = records_of(head);
  free_list(head);
  ASSERT_EQ(records.size(), 3u);
  // Gives 1000 for the holder that was there before, then 2000 and 3000 from the text.
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(records[i].frequency, 1000u * (i + 1));
}

// A satellite list in the usual set-top-box layout: satellites, each with its transponders, the
// six attributes among others.
TEST(TransponderXml, AGeneratedSatelliteListYieldsEveryTransponderInOrder) {
  // The fixed seed makes the list the same in each run. The numbers are taken with % from mt19937,
  // whose sequence the C++ standard fixes, so a failure can be repeated on another platform.
  std::mt19937 rng(20260101);
  const char *pol_texts[] = {"0", "1", "2", "3", "H", "V", "L", "R"};
  const std::pair<const char *, int> fecs[] = {{"1", DVB_FEC_1_2}, {"2", DVB_FEC_2_3}, {"3", DVB_FEC_3_4},
                                               {"4", DVB_FEC_5_6}, {"5", DVB_FEC_7_8}, {"6", DVB_FEC_8_9},
                                               {"7", DVB_FEC_3_5}, {"8", DVB_FEC_4_5}, {"9", DVB_FEC_9_10},
                                               {"0", DVB_FEC_AUTO}};
  std::ostringstream xml;
  std::vector<dvb_tune_params> expected;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<satellites>\n";
  for (int sat = 0; sat < 8; sat++) {
    xml << "  <sat name=\"Satellite " << sat << "\" flags=\"0\" position=\"" << (sat * 100 - 300) << "\">\n";
    // Gives 30 to 69 transponders for each satellite, so the eight satellites hold at least 8 * 30
    // = 240, the number asserted below.
    int count = 30 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; i++) {
      // Frequencies run from 10700000 to 12749999 and symbol rates from 1000000 to 44999999, well
      // above the minimum of 1000, so no element is skipped.
      uint32_t frequency = 10700000 + static_cast<uint32_t>(rng() % 2050000);
      uint32_t symbol_rate = 1000000 + static_cast<uint32_t>(rng() % 44000000);
      int pol = static_cast<int>(rng() % 8);
      const auto &fec = fecs[rng() % 10];
      int system = static_cast<int>(rng() % 2);
      // A DVB-S transponder is always given QPSK, value 1. For DVB-S2 the value is 0 or 1, where 0
      // stands for 8PSK and is written as "2".
      int modulation = system == 1 ? static_cast<int>(rng() % 2) : 1;
      xml << "    <transponder frequency=\"" << frequency << "\" symbol_rate=\"" << symbol_rate
          << "\" polarization=\"" << pol_texts[pol] << "\" fec_inner=\"" << fec.first << "\" system=\"" << system
          << "\" modulation=\"" << (modulation == 0 ? "2" : "1") << "\" rolloff=\"0\" pilot=\"2\" is_id=\"-1\"/>\n";
      // Works out the polarization apart from the code under test: vertical and right give 1, by
      // digit or by letter, and the rest give 0.
      uint32_t value = (pol_texts[pol][0] == '1' || pol_texts[pol][0] == '3' || pol_texts[pol][0] == 'V' ||
                        pol_texts[pol][0] == 'R')
                           ? 1
                           : 0;
      expected.push_back(satellite_record(frequency, symbol_rate, value, fec.second,
                                          system == 1 ? DVB_SYS_DVBS2 : DVB_SYS_DVBS,
                                          modulation == 0 ? DVB_PSK_8 : DVB_QPSK));
    }
    xml << "  </sat>\n";
  }
  xml << "</satellites>\n";
  // Guards the test itself: without enough generated transponders the comparison below would prove
  // little.
  ASSERT_GE(expected.size(), 240u);
  std::string path = chansweep::test::rooted("/tmp/satellites.xml");
  chansweep::test::write_file(path, xml.str());
  CaptureStderr();
  dvb_transponder_holder *head = parse_dvb_transponder_xml_file(path.c_str());
  // No output at all is expected, so the extra attributes rolloff, pilot and is_id="-1" must pass
  // without a message.
  EXPECT_EQ(GetCapturedStderr(), "");
  std::vector<dvb_tune_params> records = records_of(head);
  free_list(head);
  // The sizes must agree before the loop, which uses one index for both vectors. This is why it is
  // an ASSERT while the comparisons are EXPECTs that go on to report each differing transponder.
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); i++) EXPECT_EQ(record_diff(expected[i], records[i]), "") << "transponder " << i;
}

}  // namespace
