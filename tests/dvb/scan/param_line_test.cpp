// Parameter-line files: the fields of every kind of line, comments, blank and over-long lines,
// the inversion marker files, and the mode's failures before any tuning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvb/scan/modes.hpp"
#include "dvb/scan/scan_modes.h"
#include "dvb/tuning/transponder_files.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/tune_records.hpp"
#include "tests/support/url_losses.hpp"
#include "util/basic_string_array.h"

namespace {

using namespace chansweep::test;
using chansweep::TransponderUse;
using Lines = std::vector<std::string>;

// Holds what one pass over a text left behind: the records in the order the callback received
// them, the reader's counts, and the messages captured from stderr. A test can thus check that a
// refused line gives no record and is still both counted and logged.
struct Read {
  std::vector<dvb_tune_params> records;
  chansweep::TransponderCounts counts;
  Lines log;
};

// The transponders and log lines of a file with this text, as the mode of the use reads it (the
// parameter-line mode also applies the inversion markers).
Read read_text(const std::string &text, TransponderUse use = TransponderUse::kTerrestrialAndCable) {
  Read read;
  // Capture has to begin before the reader runs and end after it, because the log lines are
  // recovered from stderr. Fetching the captured text at the end also stops the capture, so each
  // call sees only its own messages.
  testing::internal::CaptureStderr();
  read.counts = chansweep::read_param_line_text(text, use, [&](dvb_tune_params &params) {
    // The callback receives a modifiable record, and the markers must be applied before the
    // push_back below, which stores a copy. In the other order the stored record would keep the
    // inversion it was parsed with.
    if (use == TransponderUse::kTerrestrialAndCable) chansweep::apply_cable_inversion_markers(params);
    read.records.push_back(params);
  });
  read.log = log_messages(testing::internal::GetCapturedStderr());
  return read;
}

// Takes the record by value, so the caller's record stays as it was and the changed copy can be
// used directly inside a table row.
dvb_tune_params with_plp(dvb_tune_params p, uint8_t plp) {
  p.plp_id = plp;
  return p;
}

// An ATSC line's record: a 6 MHz terrestrial request with its VSB constellation.
dvb_tune_params atsc_record(uint32_t frequency, int modulation) {
  // Only the frequency and the modulation vary, since an ATSC line carries nothing else. Both code
  // rates, the transmission mode, the guard interval and the hierarchy are expected at their
  // automatic values.
  dvb_tune_params p = terrestrial_record(DVB_SYS_DVBT, frequency, DVB_BW_6, DVB_FEC_AUTO, DVB_FEC_AUTO, modulation,
                                         DVB_TRANSMISSION_MODE_AUTO, DVB_GUARD_INTERVAL_AUTO, DVB_HIERARCHY_AUTO);
  return p;
}

dvb_tune_params j83b_record(uint32_t frequency, int modulation, uint32_t symbol_rate) {
  // Value initialization zeroes every field that is not assigned below, so the expected record
  // holds no indeterminate values when it is compared.
  dvb_tune_params p{};
  p.delivery_system = DVB_SYS_DVBC_ANNEX_B;
  p.frequency = frequency;
  p.bandwidth = DVB_BW_6;
  p.modulation = modulation;
  p.symbol_rate = symbol_rate;
  p.code_rate = DVB_FEC_AUTO;
  p.inversion = DVB_INVERSION_AUTO;
  return p;
}

// Polarization is a number here, not a letter: the rows that use this expect 1 for V and R, and 0
// for H and L. The stream argument goes into plp_id, the same field that holds the PLP of a DVB-T2
// line.
dvb_tune_params satellite_record(int system, uint32_t frequency, uint32_t polarization, uint32_t symbol_rate,
                                 int code_rate, int rolloff, int modulation, uint8_t stream) {
  dvb_tune_params p{};
  p.delivery_system = system;
  p.frequency = frequency;
  p.polarization = polarization;
  p.symbol_rate = symbol_rate;
  p.code_rate = code_rate;
  p.rolloff = rolloff;
  p.modulation = modulation;
  p.plp_id = stream;
  p.inversion = DVB_INVERSION_AUTO;
  return p;
}

TEST(ParamLine, LinesBecomeTheirTuningRecords) {
  struct Case {
    const char *line;
    dvb_tune_params expected;
    // For rows with an unknown word this is one complaint about that word, not the parsed-line
    // message. A row with several unknown words names just one of them.
    const char *logged;  // the parsed-line log or a str2enum complaint
  };
  // The logged numbers follow the order of the fields. For "T 506000000 7MHz 3/4 1/2 QAM16 2k 1/32
  // 2" they are bandwidth 1, code rates 3 and 1, modulation 1, mode 0, guard interval 0 and
  // hierarchy 2. NONE as a code rate gives 9 and as a hierarchy gives 4, the same values as AUTO.
  // A T2 line logs a PLP only when it has that field, even if it is 0. The largest frequency
  // accepted is 4294967295, the top of 32 bits.
  const Case cases[] = {
      {"T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n",
       terrestrial_record(DVB_SYS_DVBT, 474000000, 0, 2, 9, 3, 1, 2, 4),
       "Parsed DVB-T param line: 474000000 0 2 9 3 1 2 4"},
      {"T2 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n",
       terrestrial_record(DVB_SYS_DVBT2, 474000000, 0, 2, 9, 3, 1, 2, 4),
       "Parsed DVB-T param line: 474000000 0 2 9 3 1 2 4"},
      {"T 506000000 7MHz 3/4 1/2 QAM16 2k 1/32 2\n", terrestrial_record(DVB_SYS_DVBT, 506000000, 1, 3, 1, 1, 0, 0, 2),
       "Parsed DVB-T param line: 506000000 1 3 1 1 0 0 2"},
      {"T 538000000 AUTO AUTO AUTO AUTO AUTO AUTO AUTO\n",
       terrestrial_record(DVB_SYS_DVBT, 538000000, 3, 9, 9, 6, 2, 4, 4),
       "Parsed DVB-T param line: 538000000 3 9 9 6 2 4 4"},
      // Unknown texts fall back to the automatic values; a URL spelling is unknown here.
      {"T 474000000 9MHz 2/3 NONE QAM_64 3k 1/8 NONE\n",
       terrestrial_record(DVB_SYS_DVBT, 474000000, 3, 2, 9, 6, 2, 2, 4), "str2enum() invalid enum value 'QAM_64'"},
      {"T 474000000 9MHz 2/3 NONE QAM64 8k 1/8 NONE\n",
       terrestrial_record(DVB_SYS_DVBT, 474000000, 3, 2, 9, 3, 1, 2, 4), "str2enum() invalid enum value '9MHz'"},
      // The DVB-T2 values of today's tables, and the PLP id after the hierarchy.
      {"T2 474000000 8MHz AUTO AUTO QAM256 32k 1/128 NONE 5\n",
       with_plp(terrestrial_record(DVB_SYS_DVBT2, 474000000, 0, 9, 9, 5, 6, 5, 4), 5),
       "Parsed DVB-T param line: 474000000 0 9 9 5 6 5 4 5"},
      {"T2 538000000 7MHz 3/5 AUTO QAM64 16k 19/256 AUTO\n",
       terrestrial_record(DVB_SYS_DVBT2, 538000000, 1, 10, 9, 3, 5, 7, 4),
       "Parsed DVB-T param line: 538000000 1 10 9 3 5 7 4"},
      {"T2 226000000 1.712MHz AUTO AUTO QPSK 1k 19/128 NONE 0\n",
       terrestrial_record(DVB_SYS_DVBT2, 226000000, 6, 9, 9, 0, 4, 6, 4),
       "Parsed DVB-T param line: 226000000 6 9 9 0 4 6 4 0"},
      {"T 474000000 5MHz AUTO AUTO QAM16 4k 1/4 NONE 7\n",  // a DVB-T line's extra field is no PLP
       terrestrial_record(DVB_SYS_DVBT, 474000000, 4, 9, 9, 1, 3, 3, 4),
       "Parsed DVB-T param line: 474000000 4 9 9 1 3 3 4"},
      // Blanks between and after the fields, a leading plus sign, no newline at the end.
      {"T  \t474000000   8MHz 2/3 NONE QAM64 8k 1/8 NONE   \n",
       terrestrial_record(DVB_SYS_DVBT, 474000000, 0, 2, 9, 3, 1, 2, 4),
       "Parsed DVB-T param line: 474000000 0 2 9 3 1 2 4"},
      {"C +346000000 6900000 AUTO QAM256", cable_record(346000000, 6900000, 9, 5),
       "Parsed DVB-C param line: 346000000 6900000 9 5"},
      {"C 346000000 6900000 AUTO QAM256\n", cable_record(346000000, 6900000, 9, 5),
       "Parsed DVB-C param line: 346000000 6900000 9 5"},
      {"C 314000000 6875000 NONE QAM64\n", cable_record(314000000, 6875000, 9, 3),
       "Parsed DVB-C param line: 314000000 6875000 9 3"},
      {"C 314000000 6875000 3/5 QAM128\n", cable_record(314000000, 6875000, 10, 4),
       "Parsed DVB-C param line: 314000000 6875000 10 4"},
      {"C 314000000 6875000 5/6 16VSB\n", cable_record(314000000, 6875000, 5, 8),
       "Parsed DVB-C param line: 314000000 6875000 5 8"},
      // Words are read whole, whatever their length.
      {"C 346000000 6900000 AUTO QAM256X\n", cable_record(346000000, 6900000, 9, 6),
       "str2enum() invalid enum value 'QAM256X'"},
      {"C 346000000 6900000 AUTOX QAM256\n", cable_record(346000000, 6900000, 9, 5),
       "str2enum() invalid enum value 'AUTOX'"},
      {"C 4294967295 6900000 AUTO QAM256\n", cable_record(4294967295u, 6900000, 9, 5),
       "Parsed DVB-C param line: 4294967295 6900000 9 5"},
      // ATSC lines: 8VSB as the terrestrial preset requests it, QAM as J.83B at annex B's rates.
      {"A 57028615 8VSB\n", atsc_record(57028615, DVB_VSB_8), "Parsed ATSC param line: 57028615 7"},
      {"A 57000000 QAM256\n", j83b_record(57000000, DVB_QAM_256, 5360537), "Parsed ATSC param line: 57000000 5"},
      {"A 63000000 QAM64\n", j83b_record(63000000, DVB_QAM_64, 5056941), "Parsed ATSC param line: 63000000 3"},
  };
  for (const Case &c : cases) {
    // The trace adds the text of the line to a failure message, without which a failure inside the
    // loop would not tell which row it came from.
    SCOPED_TRACE(c.line);
    const Read read = read_text(c.line);
    // This is an ASSERT because records[0] is read next; with an empty vector that access would be
    // undefined. A failure here leaves the whole test, so later rows are not run.
    ASSERT_EQ(read.records.size(), 1u);
    // An empty string from record_diff means the two records agree; otherwise the text it returns
    // appears in the failure message.
    EXPECT_EQ(record_diff(c.expected, read.records[0]), "");
    EXPECT_TRUE(has_line(read.log, c.logged));
  }
}

TEST(ParamLine, LinesThatNameNoTransponderAreLoggedAndSkipped) {
  struct Case {
    const char *line;
    const char *logged;
  };
  // Shared by the rows whose start is not a delivery system followed by a blank and fields: a
  // leading tab, a lower-case t, "T2474000000" with no blank after the prefix, and a bare "C".
  const char *no_prefix = "ERROR: DVB param line should begin with Delivery System type: T, T2, C, A, S or S2.";
  // The expected messages quote the line without its prefix, and T2 lines are reported as DVB-T
  // too. An unknown modulation is treated differently by kind: on a C line it falls back to the
  // automatic value, but "A 57028615 QPSK" is refused, because the constellation decides which
  // kind of record an ATSC line becomes. For the PLP, 256 is the first value past the 8-bit range.
  const Case cases[] = {
      {"T 474000000 8MHz 2/3 NONE QAM64 8k 1/8\n",
       "Unable to parse DVB-T param line: 474000000 8MHz 2/3 NONE QAM64 8k 1/8"},
      {"T2 474000000 8MHz\n", "Unable to parse DVB-T param line: 474000000 8MHz"},
      {"T abc 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n",
       "Unable to parse DVB-T param line: abc 8MHz 2/3 NONE QAM64 8k 1/8 NONE"},
      {"C 346000000 AUTO QAM256\n", "Unable to parse DVB-C param line: 346000000 AUTO QAM256"},
      {"C 346000000 6900000 AUTO\n", "Unable to parse DVB-C param line: 346000000 6900000 AUTO"},
      // Numbers that do not fit are refused, not wrapped into another frequency.
      {"C 4294967296 6900000 AUTO QAM256\n", "Unable to parse DVB-C param line: 4294967296 6900000 AUTO QAM256"},
      {"T -474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n",
       "Unable to parse DVB-T param line: -474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE"},
      {"C 346000000 -6900000 AUTO QAM256\n", "Unable to parse DVB-C param line: 346000000 -6900000 AUTO QAM256"},
      {"\tT 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n", no_prefix},
      {"t 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n", no_prefix},
      {"T2474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n", no_prefix},
      {"C\n", no_prefix},
      {"T2 474000000 8MHz AUTO AUTO QAM256 32k 1/128 NONE 256\n",  // a PLP id has 8 bits
       "Unable to parse DVB-T param line: 474000000 8MHz AUTO AUTO QAM256 32k 1/128 NONE 256"},
      {"T2 474000000 8MHz AUTO AUTO QAM256 32k 1/128 NONE x\n",
       "Unable to parse DVB-T param line: 474000000 8MHz AUTO AUTO QAM256 32k 1/128 NONE x"},
      {"A 57028615\n", "Unable to parse ATSC param line: 57028615"},
      {"A 57028615 QPSK\n", "Unable to parse ATSC param line: 57028615 QPSK"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Read read = read_text(c.line);
    EXPECT_TRUE(read.records.empty());
    EXPECT_TRUE(has_line(read.log, c.logged));
    // Each refusal leaves two messages, the specific reason checked above and this general one,
    // and adds one to the refused count.
    EXPECT_TRUE(has_line(read.log, "Skipping the uncorrect param line."));
    EXPECT_EQ(read.counts.refused, 1);
  }
}

TEST(ParamLine, SatelliteLinesAreForTheSatelliteListFormAndTheOthersNot) {
  struct Case {
    const char *line;
    dvb_tune_params expected;
    const char *logged;
  };
  // An S line has no fields for rolloff, modulation or stream, so they are expected as automatic,
  // QPSK and 0. An S2 line logs them after the code rate: "3/5 35 16APSK 11" becomes 10, 0, 10,
  // 11. The last field may be left out, which gives stream 0.
  const Case cases[] = {
      {"S 12551500 V 22000000 5/6\n", satellite_record(DVB_SYS_DVBS, 12551500, 1, 22000000, 5, DVB_ROLLOFF_AUTO, DVB_QPSK, 0),
       "Parsed DVB-S param line: 12551500 1 22000000 5"},
      {"S2 11362000 H 22000000 2/3 AUTO 8PSK\n",
       satellite_record(DVB_SYS_DVBS2, 11362000, 0, 22000000, 2, DVB_ROLLOFF_AUTO, DVB_PSK_8, 0),
       "Parsed DVB-S2 param line: 11362000 0 22000000 2 3 9 0"},
      {"S2 11012000 R 30000000 3/5 35 16APSK 11\n",
       satellite_record(DVB_SYS_DVBS2, 11012000, 1, 30000000, 10, DVB_ROLLOFF_35, DVB_APSK_16, 11),
       "Parsed DVB-S2 param line: 11012000 1 30000000 10 0 10 11"},
      {"S2 10847000 L 20000000 9/10 20 32APSK\n",
       satellite_record(DVB_SYS_DVBS2, 10847000, 0, 20000000, 11, DVB_ROLLOFF_20, DVB_APSK_32, 0),
       "Parsed DVB-S2 param line: 10847000 0 20000000 11 1 11 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Read read = read_text(c.line, TransponderUse::kSatellite);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(record_diff(c.expected, read.records[0]), "");
    EXPECT_TRUE(has_line(read.log, c.logged));
    // The same text read with the default use must give no record and one refusal. This shows that
    // the use decides, not the syntax of the line.
    const Read elsewhere = read_text(c.line);
    EXPECT_TRUE(elsewhere.records.empty());
    EXPECT_EQ(elsewhere.counts.refused, 1);
  }
  const Read terrestrial = read_text("T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n", TransponderUse::kSatellite);
  EXPECT_TRUE(terrestrial.records.empty());
  EXPECT_TRUE(has_line(terrestrial.log, "Skipping a DVB-T param line: it is not for the satellite-list form."));
  // Unlike an unknown bandwidth or code rate, an unknown polarization letter has no automatic
  // value to fall back to, so X makes the whole line unparsable.
  EXPECT_TRUE(has_line(read_text("S 11727000 X 27500000 3/4\n", TransponderUse::kSatellite).log,
                       "Unable to parse DVB-S param line: 11727000 X 27500000 3/4"));
  EXPECT_TRUE(has_line(read_text("S 11727000 H 27500000 3/4\n").log,
                       "Skipping a DVB-S param line: it is not for the parameter-line file form."));
}

TEST(ParamLine, CommentsBlankAndOverLongLinesInAFile) {
  // A line longer than the bound is refused whole: the cable line at the end of an over-long
  // comment is not scanned, and neither is a padded transponder line.
  const std::string padded = "T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE" + std::string(1000, ' ') + "\n";
  // The comment is 1 + 1100 + 31 = 1132 characters long, so its end lies past the bound. A reader
  // that cut lines into pieces could take the tail for a new line and tune to 346000000.
  const std::string long_comment = "#" + std::string(1100, '-') + "C 346000000 6900000 AUTO QAM256\n";
  // The visible text has 30 characters, so the padding brings the line to exactly 1024 before its
  // newline. It must be accepted, which fixes the bound as inclusive and the newline as not
  // counted.
  const std::string exactly = "C 362000000 6900000 AUTO QAM64" + std::string(1024 - 30, ' ') + "\n";
  // The padded line is the fifth and the long comment the sixth, since blank lines and comments
  // count towards the line numbers in the messages. The line for 378000000 ends in a carriage
  // return and a newline and must still be read, while the commented-out 394000000 must not.
  const Read read = read_text("# Region: de-Berlin\n\n   \t\n   # indented comment\n" + padded + long_comment +
                              exactly + "C 378000000 6900000 AUTO QAM128\r\n#C 394000000 6900000 AUTO QAM256\n");
  std::vector<uint32_t> frequencies;
  for (const dvb_tune_params &p : read.records) frequencies.push_back(p.frequency);
  EXPECT_EQ(frequencies, (std::vector<uint32_t>{362000000, 378000000}));
  EXPECT_TRUE(has_line(read.log, "Param line 5 is longer than 1024 bytes; skipped."));
  EXPECT_TRUE(has_line(read.log, "Param line 6 is longer than 1024 bytes; skipped."));
  // Over-long lines count as refused even when they are comments, but they get their own message
  // instead of the general skipping one.
  EXPECT_EQ(read.counts.refused, 2);
  EXPECT_EQ(count_of(read.log, "Skipping the uncorrect param line."), 0) << "blank lines and comments are quiet";

  // A text with nothing but comments and blank lines is not an error: no refusals and no log
  // output at all, which is also expected of an empty text.
  const Read comments = read_text("# only\n#comments\n\n  \n\t# and an indented one\n");
  EXPECT_TRUE(comments.records.empty());
  EXPECT_EQ(comments.counts.refused, 0);
  EXPECT_TRUE(comments.log.empty());
  EXPECT_TRUE(read_text("").log.empty());
}

TEST(ParamLine, TheInversionMarkerFilesDecideTheCableInversionForEveryLine) {
  const std::string line = "C 346000000 6900000 AUTO QAM256\n";
  const std::string on = rooted("/config/mxl241sf_inversion_on");
  const std::string off = rooted("/config/mxl241sf_inversion_off");
  struct Case {
    bool on, off;
    int inversion;
    const char *logged;
  };
  // With both markers present, the "on" file wins. With neither, the inversion stays automatic and
  // nothing is logged about it, which the null pointer stands for.
  const Case cases[] = {{false, false, DVB_INVERSION_AUTO, nullptr},
                        {true, false, DVB_INVERSION_ON, "Using INVERSION_ON"},
                        {false, true, DVB_INVERSION_OFF, "Using INVERSION_OFF"},
                        {true, true, DVB_INVERSION_ON, "Using INVERSION_ON"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + std::to_string(c.off));
    // Both markers are removed first so that a row does not inherit files from the one before. The
    // result is ignored because the file may well not exist.
    std::remove(on.c_str());
    std::remove(off.c_str());
    // The files are written empty, so it is their presence that has to count and not their
    // content.
    if (c.on) write_rooted_file("/config/mxl241sf_inversion_on", "");
    if (c.off) write_rooted_file("/config/mxl241sf_inversion_off", "");
    // The terrestrial line sits between two identical cable lines. The third record shows that the
    // marker still applies after the first cable line and after a line that ignores it.
    const Read read = read_text(line + "T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n" + line);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].inversion, c.inversion);
    EXPECT_EQ(read.records[1].inversion, DVB_INVERSION_AUTO) << "terrestrial lines ignore the markers";
    EXPECT_EQ(read.records[2].inversion, c.inversion);
    // Comparing two booleans checks both directions: the message must appear when expected and be
    // absent otherwise. The null test has to come first, since strcmp must not be given a null
    // pointer.
    EXPECT_EQ(has_line(read.log, "Using INVERSION_ON"), c.logged != nullptr && strcmp(c.logged, "Using INVERSION_ON") == 0);
    EXPECT_EQ(has_line(read.log, "Using INVERSION_OFF"),
              c.logged != nullptr && strcmp(c.logged, "Using INVERSION_OFF") == 0);
  }
}

TEST(ParamLineMode, AFileThatCannotBeOpenedFailsBeforeTheDriverStarts) {
  // A missing file, and a directory: it opens, but no line can be read from it, so it must not
  // pass for a region without transponders.
  const std::string dir = make_temp_dir("param");
  for (const std::string &path : {dir + "/ru_Moscow", dir}) {
    SCOPED_TRACE(path);
    string_array *results = string_array_create_empty();
    // The description starts out as a heap string, not null, to show that the mode replaces an
    // earlier text. It has to come from strdup because the test passes whatever the pointer holds
    // at the end to free.
    char *errdesc = strdup("earlier text");
    testing::internal::CaptureStderr();
    EXPECT_EQ(perform_dvb_param_line_file_scan("mxl241sf", path.c_str(), results, &errdesc), 0);
    const Lines log = log_messages(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(has_line(log, "[dvb] perform_dvb_param_line_file_scan(): config_file=" + path));
    EXPECT_TRUE(has_line(log, "Cannot open \"" + path + "\""));
    EXPECT_STREQ(errdesc, "Failed to open configuration file");
    // The absence of the hardware lookup's message is the sign that the file is tried before the
    // driver is started.
    EXPECT_FALSE(has_line(log, "[chansweep] FATAL ERROR: tuner config with hardware ID 'mxl241sf' not found"));
    EXPECT_EQ(results->size, 0);
    free(errdesc);
    string_array_free(results);
  }
}

TEST(ParamLineMode, AFileOfWhichNoLineCouldBeReadFails) {
  // The rows that expect 1 need a hardware ID that can be found. A failed lookup also returns 0,
  // so without this file they would fail for a reason unrelated to the lines.
  write_rooted_file("/fconfig/dvb_hardware_config.txt", read_file(source_dir() + "/samples/dvb_hardware_config.txt"));
  const std::string dir = make_temp_dir("param");
  struct Case {
    const char *text;
    int result;
  };
  // The mode fails when lines were refused and none gave a transponder. Comments alone refuse
  // nothing and succeed, one good line makes up for the garbage before it, and a satellite line
  // counts as refused in this mode.
  const Case cases[] = {
      {"# comments only\n\n", 1},
      {"no transponder here\nT 474000000 8MHz\n", 0},
      {"S 11727000 H 27500000 3/4\n", 0},
      {"garbage\nC 346000000 6900000 AUTO QAM256\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir + "/region", c.text);
    string_array *results = string_array_create_empty();
    char *errdesc = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(perform_dvb_param_line_file_scan("mxl241sf", (dir + "/region").c_str(), results, &errdesc), c.result);
    const Lines log = log_messages(testing::internal::GetCapturedStderr());
    const std::string message = "No line or section of \"" + dir + "/region\" names a transponder";
    // The message is required on failure and must be absent on success, so a file with just
    // comments may not trigger it.
    EXPECT_EQ(has_line(log, message), c.result == 0);
    if (c.result == 0) {
      EXPECT_STREQ(errdesc, message.c_str());
    }
    // On the rows that succeed the pointer may still be null, which free accepts.
    free(errdesc);
    string_array_free(results);
  }
}

TEST(ParamLineMode, AnUnknownHardwareIdFailsToInitializeTheDriver) {
  const std::string dir = make_temp_dir("param");
  // The file can be opened and holds a valid line, so the unknown hardware ID is the one thing
  // left that can make the scan fail.
  write_file(dir + "/de-Berlin", "C 346000000 6900000 AUTO QAM256\n");
  string_array *results = string_array_create_empty();
  char *errdesc = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(perform_dvb_param_line_file_scan("nosuchtuner", (dir + "/de-Berlin").c_str(), results, &errdesc), 0);
  const Lines log = log_messages(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(has_line(log, "[chansweep] FATAL ERROR: tuner config with hardware ID 'nosuchtuner' not found"));
  // The caller gets just this general text; the ID that was not found appears in the log alone.
  EXPECT_STREQ(errdesc, "Failed to initialize driver");
  free(errdesc);
  string_array_free(results);
}

}  // namespace
