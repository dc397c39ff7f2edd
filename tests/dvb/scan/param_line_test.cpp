// Parameter-line files: the fields of terrestrial and cable lines, comments, bad and over-long
// lines, the inversion marker files, and the mode's failures before any tuning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dvb/scan/scan_modes.h"
#include "dvb/scan/modes.hpp"
#include "tests/support/epg_test_support.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/tune_records.hpp"
#include "tests/support/url_losses.hpp"
#include "util/basic_string_array.h"

namespace {

using namespace chansweep::test;
using Lines = std::vector<std::string>;

struct Read {
  std::vector<dvb_tune_params> records;
  Lines log;
};

// The transponders and log lines of a file with this text.
Read read_text(const std::string &text) {
  Read read;
  FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return read;
  testing::internal::CaptureStderr();
  chansweep::read_param_lines(file, [&](dvb_tune_params &params) { read.records.push_back(params); });
  read.log = log_messages(testing::internal::GetCapturedStderr());
  fclose(file);
  return read;
}


TEST(ParamLine, LinesBecomeTheirTuningRecords) {
  struct Case {
    const char *line;
    dvb_tune_params expected;
    const char *logged;  // the parsed-line log or a str2enum complaint
  };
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
      {"T 474000000 9MHz 2/3 NONE QAM_64 4k 1/8 NONE\n",
       terrestrial_record(DVB_SYS_DVBT, 474000000, 3, 2, 9, 6, 2, 2, 4), "str2enum() invalid enum value 'QAM_64'"},
      {"T 474000000 9MHz 2/3 NONE QAM64 8k 1/8 NONE\n",
       terrestrial_record(DVB_SYS_DVBT, 474000000, 3, 2, 9, 3, 1, 2, 4), "str2enum() invalid enum value '9MHz'"},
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
      {"C 314000000 6875000 5/6 16VSB\n", cable_record(314000000, 6875000, 5, 8),
       "Parsed DVB-C param line: 314000000 6875000 5 8"},
      // A word is cut at its width, the rest is the next field: "QAM256X" fits the 7 characters
      // of the modulation, "AUTOX" does not fit the 4 of the code rate.
      {"C 346000000 6900000 AUTO QAM256X\n", cable_record(346000000, 6900000, 9, 6),
       "str2enum() invalid enum value 'QAM256X'"},
      {"C 346000000 6900000 AUTOX QAM256\n", cable_record(346000000, 6900000, 9, 6),
       "str2enum() invalid enum value 'X'"},
      {"C 4294967295 6900000 AUTO QAM256\n", cable_record(4294967295u, 6900000, 9, 5),
       "Parsed DVB-C param line: 4294967295 6900000 9 5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Read read = read_text(c.line);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(record_diff(c.expected, read.records[0]), "");
    EXPECT_TRUE(has_line(read.log, c.logged));
  }
}

TEST(ParamLine, LinesThatNameNoTransponderAreLoggedAndSkipped) {
  struct Case {
    const char *line;
    const char *logged;
  };
  const char *no_prefix = "ERROR: DVB param line should begin with Delivery System type: T, T2 or C.";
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
      {"S 11727000 27500000 3/4 QPSK\n", no_prefix},
      {"C\n", no_prefix},
      {" # indented comment\n", no_prefix},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const Read read = read_text(c.line);
    EXPECT_TRUE(read.records.empty());
    EXPECT_TRUE(has_line(read.log, c.logged));
    EXPECT_TRUE(has_line(read.log, "Skipping the uncorrect param line."));
  }
}

TEST(ParamLine, CommentsEmptyLinesAndOverLongLinesInAFile) {
  // 255 bytes are read at a time: the padded line is parsed from its first piece and the blanks
  // left of it are a line of their own (an error); the tail of a long comment is no comment but
  // a transponder line.
  const std::string padded = "T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE" + std::string(250, ' ') + "\n";
  const std::string long_comment = "#" + std::string(254, '-') + "C 346000000 6900000 AUTO QAM256\n";
  const std::string exactly = "C 362000000 6900000 AUTO QAM64" + std::string(255 - 30, ' ') + "\n";
  const Read read = read_text("# Region: de-Berlin\n\n" + padded + long_comment + exactly +
                              "C 378000000 6900000 AUTO QAM128\n#C 394000000 6900000 AUTO QAM256\n");
  std::vector<uint32_t> frequencies;
  for (const dvb_tune_params &p : read.records) frequencies.push_back(p.frequency);
  EXPECT_EQ(frequencies, (std::vector<uint32_t>{474000000, 346000000, 362000000, 378000000}));
  const char *no_prefix = "ERROR: DVB param line should begin with Delivery System type: T, T2 or C.";
  EXPECT_EQ(std::count(read.log.begin(), read.log.end(), std::string(no_prefix)), 1)
      << "the blanks left of the padded line; the line of exactly 255 bytes leaves only its newline";

  EXPECT_TRUE(read_text("# only\n#comments\n\n").records.empty());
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
  const Case cases[] = {{false, false, DVB_INVERSION_AUTO, nullptr},
                        {true, false, DVB_INVERSION_ON, "Using INVERSION_ON"},
                        {false, true, DVB_INVERSION_OFF, "Using INVERSION_OFF"},
                        {true, true, DVB_INVERSION_ON, "Using INVERSION_ON"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.on) + std::to_string(c.off));
    std::remove(on.c_str());
    std::remove(off.c_str());
    if (c.on) write_rooted_file("/config/mxl241sf_inversion_on", "");
    if (c.off) write_rooted_file("/config/mxl241sf_inversion_off", "");
    const Read read = read_text(line + "T 474000000 8MHz 2/3 NONE QAM64 8k 1/8 NONE\n" + line);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[0].inversion, c.inversion);
    EXPECT_EQ(read.records[1].inversion, DVB_INVERSION_AUTO) << "terrestrial lines ignore the markers";
    EXPECT_EQ(read.records[2].inversion, c.inversion);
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
    char *errdesc = strdup("earlier text");
    testing::internal::CaptureStderr();
    EXPECT_EQ(perform_dvb_param_line_file_scan("mxl241sf", path.c_str(), results, &errdesc), 0);
    const Lines log = log_messages(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(has_line(log, "[dvb] perform_dvb_param_line_file_scan(): config_file=" + path));
    EXPECT_TRUE(has_line(log, "Cannot open \"" + path + "\""));
    EXPECT_STREQ(errdesc, "Failed to open configuration file");
    EXPECT_FALSE(has_line(log, "[chansweep] FATAL ERROR: tuner config with hardware ID 'mxl241sf' not found"));
    EXPECT_EQ(results->size, 0);
    free(errdesc);
    string_array_free(results);
  }
}

TEST(ParamLineMode, AnUnknownHardwareIdFailsToInitializeTheDriver) {
  const std::string dir = make_temp_dir("param");
  write_file(dir + "/de-Berlin", "C 346000000 6900000 AUTO QAM256\n");
  string_array *results = string_array_create_empty();
  char *errdesc = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(perform_dvb_param_line_file_scan("nosuchtuner", (dir + "/de-Berlin").c_str(), results, &errdesc), 0);
  const Lines log = log_messages(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(has_line(log, "[chansweep] FATAL ERROR: tuner config with hardware ID 'nosuchtuner' not found"));
  EXPECT_STREQ(errdesc, "Failed to initialize driver");
  free(errdesc);
  string_array_free(results);
}

}  // namespace
