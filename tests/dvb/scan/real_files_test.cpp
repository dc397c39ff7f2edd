// Today's transponder files, from Debian's dtv-scan-tables: every dvbv5 file of its DVB-T, DVB-C
// and ATSC folders and every legacy ATSC file is read by the parameter-line mode with nothing
// refused (under the virtual clock, with no radio environment: nothing locks), every satellite
// file by the satellite-list reader; and what is read agrees with Debian's own format converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dvb/scan/scan_modes.h"
#include "dvb/tuning/transponder_files.hpp"
#include "dvb/tuning/transponder_holder.h"
#include "tests/support/test_env.hpp"
#include "tests/support/url_losses.hpp"
#include "util/basic_string_array.h"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace chansweep::test;
using Lines = std::vector<std::string>;

// Root of every path built here; folder names such as "dvb-t" are added after a slash, both for
// reading and for the converter's input.
const std::string kTables = "/usr/share/dvb";

// Takes only the regular files directly in the folder, not those of its subfolders. Directory
// iteration has no defined order, so the sort keeps the "first problem" of a failure the same from
// run to run. A missing folder throws from the iterator, and SetUp checks for dvb-t only.
std::vector<std::string> files_in(const std::string &folder) {
  std::vector<std::string> files;
  for (const auto &entry : fs::directory_iterator(kTables + "/" + folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The log lines that say a line or section was not understood.
bool refuses(const std::string &line) {
  // Matched as case-sensitive substrings anywhere in a line. The list has to follow the wording of
  // the readers' messages: a reworded refusal that holds none of these marks would no longer be
  // counted.
  for (const char *mark : {"skipped", "Unable to parse", "should begin with", "is not known", "invalid enum value",
                           "longer than", "names a transponder", "Cannot open"}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp also keeps the test body from running, so a machine without the
    // tables reports this one message per test.
    ASSERT_TRUE(fs::is_directory(kTables + "/dvb-t")) << "Debian's dtv-scan-tables is not installed (scripts/install-deps.sh)";
    chansweep::clock::use_virtual();
    // The hardware ids in the folder table below are looked up in this configuration, so an id
    // used there must also stand in the sample file.
    write_rooted_file("/fconfig/dvb_hardware_config.txt", read_file(source_dir() + "/samples/dvb_hardware_config.txt"));
  }
};

TEST_F(RealFiles, EveryTerrestrialCableAndAtscFileIsReadWithNothingRefused) {
  struct Folder {
    const char *path;
    const char *hw_id;
    const char *parsed;  // the log line of each transponder read
  };
  // Only the log prefix tells how many transponders were read, so each row names the one its
  // format produces; the legacy ATSC files are logged differently from dvbv5 sections.
  const Folder folders[] = {
      {"dvb-t", "cxd2834_and_cxd2831", "Parsed dvbv5 section"},
      {"dvb-c", "mxl241sf", "Parsed dvbv5 section"},
      {"atsc", "mn88436_and_mxl603", "Parsed dvbv5 section"},
      {"dvb-legacy/atsc", "mn88436_and_mxl603", "Parsed ATSC param line"},
  };
  for (const Folder &folder : folders) {
    const std::vector<std::string> files = files_in(folder.path);
    EXPECT_FALSE(files.empty()) << folder.path;
    int transponders = 0;
    std::vector<std::string> problems;
    for (const std::string &file : files) {
      // The result list is needed for the call but never looked at: nothing locks, so return value
      // and log carry the whole verdict.
      string_array *results = string_array_create_empty();
      char *errdesc = nullptr;
      // One capture per file ties each log line to its file. Captures cannot be nested, so each
      // must be fetched before the next begins.
      testing::internal::CaptureStderr();
      const int ok = perform_dvb_param_line_file_scan(folder.hw_id, file.c_str(), results, &errdesc);
      const Lines log = log_messages(testing::internal::GetCapturedStderr());
      free(errdesc);
      string_array_free(results);
      const int parsed = static_cast<int>(lines_starting(log, folder.parsed).size());
      transponders += parsed;
      // A result of 1 is not enough: a file from which no transponder was read, without complaint,
      // would otherwise pass.
      if (ok != 1 || parsed == 0) problems.push_back(file + ": result " + std::to_string(ok) + ", " + std::to_string(parsed) + " read");
      // Each refused line counts on its own, so one file can add several problems: result 0 and
      // two refused lines make three.
      for (const std::string &line : log) {
        if (refuses(line)) problems.push_back(file + ": " + line);
      }
    }
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << folder.path << ": " << problems.size() << " problems, the first: " << problems.front();
    std::cout << folder.path << ": " << files.size() << " files, " << transponders << " transponders read\n";
  }
}

TEST_F(RealFiles, EverySatelliteFileIsReadWithNothingRefused) {
  for (const char *folder : {"dvb-s", "dvb-legacy/dvb-s"}) {
    std::vector<std::string> problems;
    int transponders = 0;
    for (const std::string &file : files_in(folder)) {
      testing::internal::CaptureStderr();
      dvb_transponder_holder *list = parse_dvb_transponder_file(file.c_str());
      const Lines log = log_messages(testing::internal::GetCapturedStderr());
      // This reader has no result code; an empty list is its only sign of failure, and the loop
      // below then simply does not run.
      if (list == nullptr) problems.push_back(file + ": nothing read");
      while (list != nullptr) {
        // The next pointer has to be read before its holder is freed.
        dvb_transponder_holder *next = list->next;
        dvb_transponder_holder_free(list);
        list = next;
        transponders++;
      }
      for (const std::string &line : log) {
        if (refuses(line)) problems.push_back(file + ": " + line);
      }
    }
    EXPECT_TRUE(problems.empty()) << folder << ": " << problems.size() << " problems, the first: " << problems.front();
    std::cout << folder << ": " << transponders << " transponders read\n";
  }
}

// Reads a text of either format into records that can be compared. Both sides of the comparison
// pass through here, so the hierarchy change below applies to both, and NONE and AUTO count as
// equal.
std::vector<dvb_tune_params> records_of(const std::string &text, chansweep::TransponderUse use) {
  std::vector<dvb_tune_params> records;
  testing::internal::CaptureStderr();
  chansweep::read_transponder_text(text, use, [&](dvb_tune_params &p) {
    // The legacy format has no HIERARCHY NONE of its own: it reads as automatic there.
    if (p.hierarchy_information == DVB_HIERARCHY_NONE) p.hierarchy_information = DVB_HIERARCHY_AUTO;
    // Stores a copy, taken after the hierarchy has been adjusted.
    records.push_back(p);
  });
  testing::internal::GetCapturedStderr();
  return records;
}

// Debian's converter (dvb-tools, a reader of the same format) turns each dvbv5 file into the
// legacy line format; both readings must give the same records.
TEST_F(RealFiles, TheValuesReadAgreeWithDebiansFormatConverter) {
  struct Case {
    const char *file;
    chansweep::TransponderUse use;
  };
  // The use must fit the file's kind of delivery; only the last row is a satellite file.
  const Case cases[] = {
      {"dvb-t/de-Berlin", chansweep::TransponderUse::kTerrestrialAndCable},
      {"dvb-t/uk-CrystalPalace", chansweep::TransponderUse::kTerrestrialAndCable},  // DVB-T2 with PLP ids
      {"dvb-c/at-Innsbruck", chansweep::TransponderUse::kTerrestrialAndCable},
      {"atsc/us-ATSC-center-frequencies-8VSB", chansweep::TransponderUse::kTerrestrialAndCable},
      {"atsc/us-Cable-Standard-center-frequencies-QAM256", chansweep::TransponderUse::kTerrestrialAndCable},
      {"dvb-s/Astra-19.2E", chansweep::TransponderUse::kSatellite},
  };
  const std::string dir = make_temp_dir("converted");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // Only the file name is kept, so "dvb-t/de-Berlin" becomes "de-Berlin" in the temporary
    // folder. Two cases with the same file name would write to the same output.
    const std::string converted = dir + "/" + fs::path(c.file).filename().string();
    const RunResult run = run_host_program("dvb-format-convert", {"-I", "DVBV5", "-O", "CHANNEL", kTables + "/" + c.file, converted});
    // Without a converted file there is nothing to compare, so a failed conversion ends the test,
    // including the cases still to come.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<dvb_tune_params> ours = records_of(read_file(kTables + "/" + c.file), c.use);
    const std::vector<dvb_tune_params> theirs = records_of(read_file(converted), c.use);
    // Two empty readings would agree with each other and prove nothing.
    ASSERT_FALSE(ours.empty());
    // Has to stop the test on a mismatch, because the loop below indexes both vectors up to the
    // size of the first.
    ASSERT_EQ(ours.size(), theirs.size());
    // Records are paired by position, so the converter's output must keep the order of the source
    // file.
    for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(record_diff(theirs[i], ours[i]), "") << "transponder " << i;
  }
}

}  // namespace
