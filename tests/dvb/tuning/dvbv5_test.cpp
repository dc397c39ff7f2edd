// The dvbv5 format: the names of the record's values there and back, and sections read into
// records for the parameter-line and satellite-list forms, with the sections that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvb/tuning/dvbv5.h"
#include "dvb/tuning/transponder_files.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/url_losses.hpp"

namespace {

using namespace chansweep::test;
using chansweep::TransponderUse;
using Lines = std::vector<std::string>;

// Goes through the keys by counting up, so DVBV5_DELIVERY_SYSTEM to DVBV5_ROLLOFF must be
// consecutive numbers. For each key every value that has a name is turned into text and back, and
// must arrive as the same value.
TEST(Dvbv5Names, EveryNameReadsBackAsTheValueItWasWrittenFor) {
  for (int key = DVBV5_DELIVERY_SYSTEM; key <= DVBV5_ROLLOFF; key++) {
    ASSERT_NE(dvbv5_key_name(key), nullptr) << key;
    int written = 0;
    // The range reaches beyond the named values on purpose: a value without a name must give
    // nullptr and is passed over.
    for (int value = -1; value < 40; value++) {
      const char *name = dvbv5_value_name(key, value);
      if (name == nullptr) continue;
      written++;
      // -99 lies outside the probed range, so a call that returned 1 without storing a value would
      // fail the comparison below.
      int back = -99;
      EXPECT_EQ(dvbv5_value_from_name(key, name, &back), 1) << name;
      EXPECT_EQ(back, value) << name;
    }
    // Without this a key with no names at all would pass, since the loop would have skipped every
    // value.
    EXPECT_GT(written, 1) << dvbv5_key_name(key);
  }
  EXPECT_EQ(dvbv5_key_name(DVBV5_ROLLOFF + 1), nullptr);
  EXPECT_STREQ(dvbv5_key_name(DVBV5_INNER_FEC), "INNER_FEC");
  // The round trip would also pass if two names were swapped in both directions. These rows tie
  // the spelling to the constant, for example "RIGHT" to polarization 1.
  const struct {
    int key;
    const char *name;
    int value;
  } cases[] = {
      {DVBV5_DELIVERY_SYSTEM, "DVBC/ANNEX_B", DVB_SYS_DVBC_ANNEX_B}, {DVBV5_MODULATION, "APSK/32", DVB_APSK_32},
      {DVBV5_MODULATION, "VSB/8", DVB_VSB_8},       {DVBV5_TRANSMISSION_MODE, "32K", DVB_TRANSMISSION_MODE_32K},
      {DVBV5_GUARD_INTERVAL, "19/256", DVB_GUARD_INTERVAL_19_256}, {DVBV5_POLARIZATION, "RIGHT", 1},
      {DVBV5_ROLLOFF, "35", DVB_ROLLOFF_35},         {DVBV5_CODE_RATE_HP, "9/10", DVB_FEC_9_10},
  };
  for (const auto &c : cases) {
    int value = -1;
    EXPECT_EQ(dvbv5_value_from_name(c.key, c.name, &value), 1) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // Names match with their case, so "qam/64" is refused where "QAM/64" is the format's spelling. A
  // refused name returns 0 and leaves the output alone, hence the 7 that must survive both calls.
  int untouched = 7;
  EXPECT_EQ(dvbv5_value_from_name(DVBV5_MODULATION, "qam/64", &untouched), 0);
  EXPECT_EQ(dvbv5_value_from_name(DVBV5_DELIVERY_SYSTEM, "ISDBT", &untouched), 0);
  EXPECT_EQ(untouched, 7);

  // DVB_BW_AUTO takes part as well, so it needs a figure in Hz of its own; the sections below
  // write it as BANDWIDTH_HZ = 0.
  for (int bandwidth : {DVB_BW_8, DVB_BW_7, DVB_BW_6, DVB_BW_5, DVB_BW_10, DVB_BW_1_712, DVB_BW_AUTO}) {
    int back = -1;
    EXPECT_EQ(dvbv5_bandwidth_from_hz(dvbv5_bandwidth_hz(bandwidth), &back), 1);
    EXPECT_EQ(back, bandwidth);
  }
  EXPECT_EQ(dvbv5_bandwidth_hz(DVB_BW_1_712), 1712000u);
  int none = -1;
  // Widths must match exactly: one hertz above 8 MHz is refused, not rounded to DVB_BW_8.
  EXPECT_EQ(dvbv5_bandwidth_from_hz(8000001, &none), 0);
}

// What one call of the reader left behind: the records in the order they were handed over, the
// counts it returned and the messages it wrote to stderr.
struct Read {
  std::vector<dvb_tune_params> records;
  chansweep::TransponderCounts counts;
  Lines log;
};

// Captures stderr around the call only. The capture has to end before the next one starts, because
// googletest allows one stderr capture at a time.
Read read(const std::string &text, TransponderUse use) {
  Read r;
  testing::internal::CaptureStderr();
  // The callback gets a reference, so push_back keeps a copy that outlives the call.
  r.counts = chansweep::read_transponder_text(text, use, [&](dvb_tune_params &p) { r.records.push_back(p); });
  r.log = log_messages(testing::internal::GetCapturedStderr());
  return r;
}

// Starts an expected record with all fields zero, so a field that a test does not set is expected
// to be 0. Inversion is the exception: a section without INVERSION, like the DVBS one below, reads
// as AUTO.
dvb_tune_params record(int system, uint32_t frequency) {
  dvb_tune_params p{};
  p.delivery_system = system;
  p.frequency = frequency;
  p.inversion = DVB_INVERSION_AUTO;
  return p;
}

// Each case pairs the key lines of one section with the full record it must give, so values filled
// in for absent keys are checked along with those that were written.
TEST(Dvbv5Sections, EachDeliverySystemBecomesItsRecord) {
  struct Case {
    std::string keys;
    TransponderUse use;
    dvb_tune_params expected;
  };
  dvb_tune_params t = record(DVB_SYS_DVBT, 506000000);
  t.bandwidth = DVB_BW_8;
  t.code_rate_hp = DVB_FEC_2_3;
  t.code_rate_lp = DVB_FEC_AUTO;  // NONE reads as AUTO, as in parameter lines
  t.modulation = DVB_QAM_16;
  t.transmission_mode = DVB_TRANSMISSION_MODE_8K;
  t.guard_interval = DVB_GUARD_INTERVAL_1_8;
  t.hierarchy_information = DVB_HIERARCHY_NONE;
  dvb_tune_params t2 = record(DVB_SYS_DVBT2, 474000000);
  // BANDWIDTH_HZ = 0 in the section means that the width is left to be found.
  t2.bandwidth = DVB_BW_AUTO;
  // The DVBT2 sections carry neither code rates nor a hierarchy; the absent keys are expected as
  // AUTO, not as 0.
  t2.code_rate_hp = t2.code_rate_lp = DVB_FEC_AUTO;
  t2.modulation = DVB_QAM_256;
  t2.transmission_mode = DVB_TRANSMISSION_MODE_32K;
  t2.guard_interval = DVB_GUARD_INTERVAL_19_256;
  t2.hierarchy_information = DVB_HIERARCHY_AUTO;
  t2.plp_id = 5;
  dvb_tune_params t2_unfiltered = t2;
  // STREAM_ID = 4294967295, the largest 32-bit number, selects no stream and becomes plp_id 0. It
  // must not fall under the limit of 255 that refuses 256 in the next test.
  t2_unfiltered.plp_id = 0;
  dvb_tune_params c = record(DVB_SYS_DVBC_ANNEX_C, 346000000);
  // The section gives no BANDWIDTH_HZ. An annex C record still gets 8 MHz, and the annex B one
  // below gets 6 MHz.
  c.bandwidth = DVB_BW_8;
  c.symbol_rate = 6900000;
  // INNER_FEC = NONE reads as AUTO, like CODE_RATE_LP in the DVBT case.
  c.code_rate = DVB_FEC_AUTO;
  c.modulation = DVB_QAM_256;
  c.inversion = DVB_INVERSION_ON;
  dvb_tune_params b = record(DVB_SYS_DVBC_ANNEX_B, 57000000);
  b.bandwidth = DVB_BW_6;
  b.modulation = DVB_QAM_256;
  b.symbol_rate = 5360537;  // annex B's rate for 256-QAM
  b.code_rate = DVB_FEC_AUTO;
  // ATSC has no delivery system of its own in the record: it is stored as DVBT with a VSB
  // modulation, and the terrestrial fields the section lacks become AUTO.
  dvb_tune_params atsc = record(DVB_SYS_DVBT, 57028615);
  atsc.bandwidth = DVB_BW_6;
  atsc.modulation = DVB_VSB_8;
  atsc.code_rate_hp = atsc.code_rate_lp = DVB_FEC_AUTO;
  atsc.transmission_mode = DVB_TRANSMISSION_MODE_AUTO;
  atsc.guard_interval = DVB_GUARD_INTERVAL_AUTO;
  atsc.hierarchy_information = DVB_HIERARCHY_AUTO;
  dvb_tune_params s2 = record(DVB_SYS_DVBS2, 11012000);
  s2.symbol_rate = 30000000;
  s2.code_rate = DVB_FEC_3_5;
  s2.modulation = DVB_APSK_16;
  s2.polarization = 1;
  s2.rolloff = DVB_ROLLOFF_35;
  s2.plp_id = 11;
  // Polarization stays at the 0 from record(), which is what LEFT reads as. MODULATION and ROLLOFF
  // are absent and give QPSK and AUTO.
  dvb_tune_params s = record(DVB_SYS_DVBS, 12551500);
  s.symbol_rate = 22000000;
  s.code_rate = DVB_FEC_AUTO;
  s.modulation = DVB_QPSK;
  s.rolloff = DVB_ROLLOFF_AUTO;
  const Case cases[] = {
      {"DELIVERY_SYSTEM = DVBT\nFREQUENCY = 506000000\nBANDWIDTH_HZ = 8000000\nCODE_RATE_HP = 2/3\n"
       "CODE_RATE_LP = NONE\nMODULATION = QAM/16\nTRANSMISSION_MODE = 8K\nGUARD_INTERVAL = 1/8\nHIERARCHY = NONE\n"
       "INVERSION = AUTO\n",
       TransponderUse::kTerrestrialAndCable, t},
      {"DELIVERY_SYSTEM = DVBT2\nFREQUENCY = 474000000\nBANDWIDTH_HZ = 0\nMODULATION = QAM/256\n"
       "TRANSMISSION_MODE = 32K\nGUARD_INTERVAL = 19/256\nSTREAM_ID = 5\nVIDEO_PID = 101\n",
       TransponderUse::kTerrestrialAndCable, t2},
      {"DELIVERY_SYSTEM = DVBT2\nFREQUENCY = 474000000\nBANDWIDTH_HZ = 0\nMODULATION = QAM/256\n"
       "TRANSMISSION_MODE = 32K\nGUARD_INTERVAL = 19/256\nSTREAM_ID = 4294967295\n",
       TransponderUse::kTerrestrialAndCable, t2_unfiltered},
      {"DELIVERY_SYSTEM = DVBC/ANNEX_C\nFREQUENCY = 346000000\nSYMBOL_RATE = 6900000\nINNER_FEC = NONE\n"
       "MODULATION = QAM/256\nINVERSION = ON\n",
       TransponderUse::kTerrestrialAndCable, c},
      {"DELIVERY_SYSTEM = DVBC/ANNEX_B\nFREQUENCY = 57000000\nMODULATION = QAM/256\nINVERSION = AUTO\n",
       TransponderUse::kTerrestrialAndCable, b},
      {"DELIVERY_SYSTEM = ATSC\nFREQUENCY = 57028615\nMODULATION = VSB/8\nINVERSION = AUTO\n",
       TransponderUse::kTerrestrialAndCable, atsc},
      {"DELIVERY_SYSTEM = DVBS2\nFREQUENCY = 11012000\nPOLARIZATION = VERTICAL\nSYMBOL_RATE = 30000000\n"
       "INNER_FEC = 3/5\nMODULATION = APSK/16\nROLLOFF = 35\nSTREAM_ID = 11\nINVERSION = AUTO\n",
       TransponderUse::kSatellite, s2},
      {"DELIVERY_SYSTEM = DVBS\nFREQUENCY = 12551500\nPOLARIZATION = LEFT\nSYMBOL_RATE = 22000000\n"
       "INNER_FEC = AUTO\n",
       TransponderUse::kSatellite, s},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.keys);
    // A tab before each key line, and a comment and a blank line before the header, show that none
    // of these disturb the reading.
    std::string indented;
    for (const std::string &line : lines_of(k.keys)) indented += "\t" + line + "\n";
    const Read r = read("# a comment\n\n[Section one]\n" + indented, k.use);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(record_diff(k.expected, r.records[0]), "");
    EXPECT_EQ(r.counts.refused, 0);
    // One message in all means that nothing else was reported, not even VIDEO_PID, which is no
    // tuning key.
    EXPECT_EQ(r.log.size(), 1u);
    // rfind with position 0 tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(r.log.front().rfind("Parsed dvbv5 section 'Section one': ", 0), 0u) << r.log.front();
  }
}

// Each faulty section stands before a good one. The refusal must cost just that section: one
// record, one refusal counted and a message with the section's name and line.
TEST(Dvbv5Sections, ASectionThatCannotBeReadIsSkippedWithItsName) {
  const std::string good = "[Good]\nDELIVERY_SYSTEM = DVBC/ANNEX_A\nFREQUENCY = 362000000\nSYMBOL_RATE = 6900000\n";
  struct Case {
    std::string section;
    TransponderUse use;
    std::string logged;
  };
  // The numeric rows sit at the limits: 4740000000 exceeds 4294967295, the largest 32-bit value,
  // and is reported as not a number, while 256 is one above the largest STREAM_ID. The DVBS row is
  // well formed and is refused for the requested use alone.
  const Case cases[] = {
      {"[Odd]\nDELIVERY_SYSTEM = ISDBT\nFREQUENCY = 473142857\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): DELIVERY_SYSTEM 'ISDBT' is not known; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBT\nFREQUENCY = 474000000\nGUARD_INTERVAL = PN420\n",
       TransponderUse::kTerrestrialAndCable, "dvbv5 section 'Odd' (line 1): GUARD_INTERVAL 'PN420' is not known; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBT\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): FREQUENCY is missing; skipped"},
      {"[Odd]\nFREQUENCY = 474000000\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): DELIVERY_SYSTEM is missing; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBT\nFREQUENCY = 4740000000\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): FREQUENCY '4740000000' is not a number; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBT\nFREQUENCY = 474000000\nBANDWIDTH_HZ = 9000000\n",
       TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): BANDWIDTH_HZ 9000000 is not a channel width of the record; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBT2\nFREQUENCY = 474000000\nSTREAM_ID = 256\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): STREAM_ID 256 is beyond 255; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = ATSC\nFREQUENCY = 57028615\nMODULATION = QAM/64\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): an ATSC MODULATION must be VSB/8 or VSB/16; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBT\nFREQUENCY 474000000\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): line 'FREQUENCY 474000000' is not KEY = VALUE; skipped"},
      {"[Odd]\nDELIVERY_SYSTEM = DVBS\nFREQUENCY = 12551500\nSYMBOL_RATE = 22000000\n", TransponderUse::kTerrestrialAndCable,
       "dvbv5 section 'Odd' (line 1): DVBS transponder, not for the parameter-line file form; skipped"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    const Read r = read(c.section + good, c.use);
    EXPECT_EQ(r.records.size(), 1u) << "the next section is still read";
    EXPECT_EQ(r.counts.refused, 1);
    EXPECT_TRUE(has_line(r.log, c.logged));
  }
  // The opposite mismatch: the section that was good above is refused when a satellite list is
  // wanted.
  const Read cable_for_satellite = read(good, TransponderUse::kSatellite);
  EXPECT_TRUE(cable_for_satellite.records.empty());
  EXPECT_TRUE(has_line(cable_for_satellite.log,
                       "dvbv5 section 'Good' (line 1): DVBC/ANNEX_A transponder, not for the satellite-list form; skipped"));
}

// PLS_CODE occurs in both sections but is reported once for the whole read, and neither section is
// refused because of it.
TEST(Dvbv5Sections, KeysWithoutAFieldAreNamedOnceAndTheFormatIsToldByContent) {
  const std::string sections =
      "[A]\nDELIVERY_SYSTEM = DVBS2\nFREQUENCY = 11012000\nSYMBOL_RATE = 30000000\nPLS_CODE = 8\nPLS_MODE = 0\n"
      "[B]\nDELIVERY_SYSTEM = DVBS2\nFREQUENCY = 11179000\nSYMBOL_RATE = 30000000\nPLS_CODE = 16416\n";
  const Read r = read(sections, TransponderUse::kSatellite);
  EXPECT_EQ(r.records.size(), 2u);
  EXPECT_EQ(count_of(r.log, "dvbv5: PLS_CODE has no field in the tuning record; ignored"), 1);
  EXPECT_EQ(count_of(r.log, "dvbv5: PLS_MODE has no field in the tuning record; ignored"), 1);

  // Comments and blank lines are passed over, and the first line with content decides: here a
  // section header.
  EXPECT_TRUE(chansweep::is_dvbv5_text("# comment\n\n   \n[CH21]\nDELIVERY_SYSTEM = DVBT\n"));
  // The parameter line comes before "[odd]", so the later header no longer counts.
  EXPECT_FALSE(chansweep::is_dvbv5_text("# comment\nT 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n[odd]\n"));
  EXPECT_FALSE(chansweep::is_dvbv5_text(""));
}

}  // namespace
