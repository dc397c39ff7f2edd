// The command line's decision: every form and failure row against a table of recording fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvb/scan/command_line.hpp"
#include "tests/support/test_env.hpp"

namespace {

using chansweep::EntryFunctions;

// What the fakes saw, one text per call, and how they answer.
struct Script {
  std::vector<std::string> calls;
  // Returned by the fakes that stand for a scan. Nonzero means success, and the entry has to turn
  // 0 into exit status 1.
  int mode_result = 1;
  const char *errdesc = nullptr;  // stored by failing errdesc modes
  int tuner_count = 1;
  // When false, create_scanner answers null, as for a tuner that cannot be opened.
  bool scanner_available = true;
};
// Global because EntryFunctions holds plain function pointers, which cannot carry an object of
// their own.
Script script;

void record(const std::string &call) { script.calls.push_back(call); }

// A std::string must not be built from a null pointer. The marker also lets the table tell an
// argument that was not given from an empty one.
std::string text(const char *s) { return s == nullptr ? "(none)" : s; }

// Reads the two globals at the moment of the call, which shows that the entry set them before it
// started the mode and not just at some time. In the table enc is 1 for iso-6937, 2 for utf-8 and
// 0 for iso-8859-1.
std::string settings() {
  return " enc=" + std::to_string(dvb_default_encoding) + " ant=" + std::to_string(dvbt_enable_antenna_power);
}

// Adds lines only on success, so a failing row expects an empty standard output.
int succeed_with_lines(string_array *results) {
  if (script.mode_result) {
    string_array_add(results, "line one");
    string_array_add(results, "line two");
  }
  return script.mode_result;
}

// The text is a heap copy, because the caller takes it over through the pointer. Without a
// scripted text the pointer is left alone, which is the row where (null) is printed.
int fail_with_errdesc(char **errdesc) {
  if (!script.mode_result && script.errdesc != nullptr) *errdesc = strdup(script.errdesc);
  return script.mode_result;
}

// Returns null, so a row passes only if the entry gets by without the returned map.
object_by_string_map *fake_epg_cache_initialize() {
  record("epg_cache_initialize");
  return nullptr;
}

// Serves two forms: a file without a hardware id, and a hardware id without a file for a tuner
// that is already tuned. A limit of 0 means everything.
int fake_perform_si_parsing(const char *hw_id, const char *ts_file, uint32_t byte_limit, const char *epg_dump_file,
                            string_array *results) {
  record("perform_si_parsing hw=" + text(hw_id) + " file=" + text(ts_file) + " limit=" + std::to_string(byte_limit) +
         " dump=" + text(epg_dump_file) + settings());
  return succeed_with_lines(results);
}

int fake_perform_url_scan(const char *hw_id, const char *url, string_array *results) {
  record("perform_url_scan hw=" + text(hw_id) + " url=" + text(url) + settings());
  return succeed_with_lines(results);
}

int fake_scan_transponders(const char *hw_id, const char *lnb_kind, dvb_transponder_holder *transponders,
                           string_array *results) {
  // The frequency identifies the parser that built the list: 111 comes from the file parser and
  // 222 from the XML string parser.
  std::string list = transponders == nullptr ? "(none)" : std::to_string(transponders->params.frequency);
  record("scan_transponders hw=" + text(hw_id) + " lnb=" + text(lnb_kind) + " list=" + list);
  return succeed_with_lines(results);
}

// Without options the entry passes bandwidth 0, symbol rate 0 and modulation 6, and AUTO as symbol
// rate gives 0 as well. Numbers too large for an int stop at its ends: wrapped to 32 bits,
// 4295441296 would become 474000, a believable frequency that nobody asked for.
int fake_perform_simple_range_scan(const char *hw_id, int start_khz, int end_khz, int bandwidth, int symbol_rate_ksps,
                                   int modulation, string_array *results, char **errdesc) {
  record("perform_simple_range_scan hw=" + text(hw_id) + " " + std::to_string(start_khz) + " " +
         std::to_string(end_khz) + " bw=" + std::to_string(bandwidth) + " sr=" + std::to_string(symbol_rate_ksps) +
         " mod=" + std::to_string(modulation));
  // Both helpers look at the same mode_result, so a call gives either result lines or a
  // description, never both.
  succeed_with_lines(results);
  return fail_with_errdesc(errdesc);
}

int fake_perform_dvb_t_scan_by_preset(const char *hw_id, int preset, string_array *results, char **errdesc) {
  record("perform_dvb_t_scan_by_preset hw=" + text(hw_id) + " preset=" + std::to_string(preset));
  succeed_with_lines(results);
  return fail_with_errdesc(errdesc);
}

int fake_perform_dvb_param_line_file_scan(const char *hw_id, const char *path, string_array *results,
                                          char **errdesc) {
  record("perform_dvb_param_line_file_scan hw=" + text(hw_id) + " path=" + text(path));
  succeed_with_lines(results);
  return fail_with_errdesc(errdesc);
}

// Its address alone matters. The two fakes that receive a scanner compare against it to show that
// the one just created was passed on.
DvbTsScanner fake_scanner;

DvbTsScanner *fake_create_scanner(const char *hw_id) {
  record("create_scanner hw=" + text(hw_id));
  return script.scanner_available ? &fake_scanner : nullptr;
}

int fake_scan_transponder(DvbTsScanner *scanner, dvb_tune_params *params, string_array *results) {
  record(std::string("scan_transponder scanner=") + (scanner == &fake_scanner ? "ok" : "?") +
         " freq=" + std::to_string(params->frequency));
  return succeed_with_lines(results);
}

// The table expects this call before scan_transponder: the scanner has to be told to set the clock
// before the scan that brings the time. The exit status is 0 even if that scan finds nothing.
int fake_set_system_time(DvbTsScanner *scanner) {
  record(std::string("dvb_ts_scanner_set_system_time scanner=") + (scanner == &fake_scanner ? "ok" : "?"));
  return 1;
}

// The lists end at a null name, not at a value, since 0 is also the value of BW_8. The modulation
// list has no 6, so the default in the range rows cannot have come from a lookup.
const dvb_param_list_entry fake_bw_list[] = {{"BW_6", 2}, {"BW_7", 1}, {"BW_8", 0}, {nullptr, 0}};
const dvb_param_list_entry fake_modulation_list[] = {{"QAM_64", 3}, {"QAM_256", 5}, {nullptr, 0}};

const dvb_param_list_entry *fake_get_bw_list() { return fake_bw_list; }
const dvb_param_list_entry *fake_get_modulation_list() { return fake_modulation_list; }

// Records refusals alone, so a row with valid options lists just the scan itself. A refused name
// ends the run with status 1 before any scan.
int fake_parse_param(int *out, const char *text_in, const dvb_param_list_entry *list) {
  for (; list->name != nullptr; list++) {
    if (strcmp(list->name, text_in) == 0) {
      *out = list->value;
      return 1;
    }
  }
  // Reached when the null name ended the loop. The output value has not been touched.
  record("parse_param refused " + text(text_in));
  return 0;
}

int fake_dvb_parse_url(const char *url, dvb_tune_params *params) {
  record("dvb_parse_url " + text(url));
  if (strncmp(url, "dvb://", 6) != 0) return 0;
  params->frequency = 474000000;
  return 1;
}

// Gives each parser fake a fresh holder from the heap, as the entry gets one per scan.
dvb_transponder_holder *holder_with_frequency(uint32_t frequency) {
  dvb_transponder_holder *holder = dvb_transponder_holder_create();
  holder->params.frequency = frequency;
  return holder;
}

// Chosen when the last argument ends in .xml in lower case. The four characters .xml alone are
// enough, while list.XML is not.
dvb_transponder_holder *fake_transponder_file(const char *filename) {
  record("parse_dvb_transponder_file " + text(filename));
  return holder_with_frequency(111);
}

// Takes whatever does not look like a file name, including the three characters xml and the plain
// number 474000.
dvb_transponder_holder *fake_xml_string(const char *xml) {
  record("parse_dvb_transponder_xml_string " + text(xml));
  return holder_with_frequency(222);
}

// The -setsystime form asks for this before it looks at its own arguments: without tuners even a
// wrong argument count is reported as no tuners found.
int fake_num_tuners() { return script.tuner_count; }

dvb_ts_tuner_config *fake_tuner_by_index(int index) {
  // Static, since the caller gets a pointer to the configuration after this function has returned.
  // The id is an array because the field wants writable characters.
  static char id[] = "mxl241sf";
  static dvb_ts_tuner_config config = {id, 0, -1, -1, -1, -1, -1, nullptr, 0, 0};
  record("dvb_config_get_tuner_config_by_ndx " + std::to_string(index));
  return &config;
}

// Filled by position, so the order has to be that of EntryFunctions. The compiler would not notice
// a swap of two entries of the same type, such as the two list getters.
const EntryFunctions kFakes = {
    fake_epg_cache_initialize,
    fake_perform_si_parsing,
    fake_perform_url_scan,
    fake_scan_transponders,
    fake_perform_simple_range_scan,
    fake_perform_dvb_t_scan_by_preset,
    fake_perform_dvb_param_line_file_scan,
    fake_create_scanner,
    fake_scan_transponder,
    fake_set_system_time,
    fake_parse_param,
    fake_get_bw_list,
    fake_get_modulation_list,
    fake_dvb_parse_url,
    fake_transponder_file,
    fake_xml_string,
    fake_num_tuners,
    fake_tuner_by_index,
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Used directly by the death tests, which need the standard error of the child process for
// themselves.
int run_uncaptured(const std::vector<std::string> &args, const EntryFunctions &functions = kFakes) {
  std::vector<std::string> storage = {"chansweep"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The pointers are taken after the storage has its final size, because a growing vector would
  // move the strings. The characters stay writable, as they are for a real main.
  for (std::string &arg : storage) argv.push_back(arg.data());
  // The argument vector ends with a null pointer that argc does not count.
  argv.push_back(nullptr);
  return chansweep::run_entry(static_cast<int>(storage.size()), argv.data(), functions);
}

// Both streams are captured separately, since the table checks that messages go to standard error
// and results to standard output.
Outcome run(const std::vector<std::string> &args, const EntryFunctions &functions = kFakes) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = run_uncaptured(args, functions);
  Outcome outcome;
  outcome.status = status;
  outcome.err = testing::internal::GetCapturedStderr();
  outcome.out = testing::internal::GetCapturedStdout();
  return outcome;
}

// The two lines of succeed_with_lines, each ended by a newline when printed.
const char kResultLines[] = "line one\nline two\n";
const char kInvalid[] = "[chansweep] ERROR: Invalid arguments. Use no args, -h or --help.\n";
const char kTsHeader[] = "[chansweep] Scanning 100 bytes of the TS file: f.ts\n";

// The last four members have the values of a successful run. A row that needs another answer lists
// them by position: 1, nullptr, 0 at its end means a mode that succeeds, no description and no
// tuner.
struct Case {
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string out;
  // Compared as a whole, so an extra call, a skipped one or a changed order fails the row.
  std::vector<std::string> calls;  // after epg_cache_initialize
  int mode_result = 1;
  const char *errdesc = nullptr;
  int tuner_count = 1;
  bool scanner_available = true;
};

// One row for each form or failure. The rows differ in data alone, so a new form of the command
// line needs a row here and, if it calls something new, a recording fake.
const std::vector<Case> &cases() {
  // In the -ts rows a third argument that begins with a digit is the byte count, and anything else
  // is taken as an encoding, after which the count is required. So 12abc reads as 12 bytes, while
  // x5 is an unknown encoding that warns, falls back to iso-6937 and then fails for lack of a
  // count. A sign or a blank before the number is accepted in the place after the encoding.
  static const std::vector<Case> all = {
      {"TsByteCount", {"-ts", "f.ts", "100"}, 0,
       std::string(kTsHeader) + "[chansweep] Using default encoding iso-6937\n", kResultLines,
       {"perform_si_parsing hw=(none) file=f.ts limit=100 dump=(none) enc=1 ant=0"}},
      {"TsUtf8WholeFileWithDump", {"-ts", "f.ts", "utf-8", "0", "epg.txt"}, 0,
       "[chansweep] Scanning all bytes of the TS file: f.ts\n[chansweep] Dumping EPG to: epg.txt\n"
       "[chansweep] Using default encoding utf-8\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=0 dump=epg.txt enc=2 ant=0"}},
      {"TsLatin1", {"-ts", "f.ts", "iso-8859-1", "7"}, 0,
       "[chansweep] Scanning 7 bytes of the TS file: f.ts\n[chansweep] Using default encoding iso-8859-1\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=7 dump=(none) enc=0 ant=0"}},
      {"TsExplicitIso6937", {"-ts", "f.ts", "iso-6937", "7"}, 0,
       "[chansweep] Scanning 7 bytes of the TS file: f.ts\n[chansweep] Using default encoding iso-6937\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=7 dump=(none) enc=1 ant=0"}},
      {"TsUnknownEncodingWarns", {"-ts", "f.ts", "latin", "5"}, 0,
       "[chansweep] WARNING: Unrecognized encoding 'latin'; using iso-6937\n"
       "[chansweep] Scanning 5 bytes of the TS file: f.ts\n[chansweep] Using default encoding iso-6937\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=5 dump=(none) enc=1 ant=0"}},
      {"TsEncodingWithoutCount", {"-ts", "f.ts", "utf-8"}, 1,
       "[chansweep] ERROR: bytes_to_read arg missing. Use no args, -h or --help.\n", "", {}},
      {"TsUnknownEncodingThenNoCount", {"-ts", "f.ts", "x5"}, 1,
       "[chansweep] WARNING: Unrecognized encoding 'x5'; using iso-6937\n"
       "[chansweep] ERROR: bytes_to_read arg missing. Use no args, -h or --help.\n",
       "", {}},
      {"TsTenDigitCount", {"-ts", "f.ts", "4000000000"}, 0,
       "[chansweep] Scanning 4000000000 bytes of the TS file: f.ts\n[chansweep] Using default encoding iso-6937\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=4000000000 dump=(none) enc=1 ant=0"}},
      {"TsLargestCountWithPlusSign", {"-ts", "f.ts", "utf-8", "+4294967295"}, 0,
       "[chansweep] Scanning 4294967295 bytes of the TS file: f.ts\n[chansweep] Using default encoding utf-8\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=4294967295 dump=(none) enc=2 ant=0"}},
      {"TsCountStopsAtNonDigit", {"-ts", "f.ts", "12abc"}, 0,
       "[chansweep] Scanning 12 bytes of the TS file: f.ts\n[chansweep] Using default encoding iso-6937\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=12 dump=(none) enc=1 ant=0"}},
      {"TsCountWithBlankAndSign", {"-ts", "f.ts", "utf-8", " +9"}, 0,
       "[chansweep] Scanning 9 bytes of the TS file: f.ts\n[chansweep] Using default encoding utf-8\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=9 dump=(none) enc=2 ant=0"}},
      {"TsExtraArgumentIgnored", {"-ts", "f.ts", "5", "e.txt", "extra"}, 0,
       "[chansweep] Scanning 5 bytes of the TS file: f.ts\n[chansweep] Dumping EPG to: e.txt\n"
       "[chansweep] Using default encoding iso-6937\n",
       kResultLines, {"perform_si_parsing hw=(none) file=f.ts limit=5 dump=e.txt enc=1 ant=0"}},
      {"TsTooFewArguments", {"-ts", "f.ts"}, 1, kInvalid, "", {}},
      {"TsTooManyArguments", {"-ts", "f.ts", "utf-8", "5", "d", "e"}, 1, kInvalid, "", {}},
      {"TsModeFailsPrintsNothing", {"-ts", "f.ts", "100"}, 1,
       std::string(kTsHeader) + "[chansweep] Using default encoding iso-6937\n", "",
       {"perform_si_parsing hw=(none) file=f.ts limit=100 dump=(none) enc=1 ant=0"}, 0},
      {"SetSysTimeWithoutTunersBeforeCount", {"-setsystime"}, 1, "[chansweep] Error: No tuners found\n", "", {}, 1,
       nullptr, 0},
      {"SetSysTimeWrongCount", {"-setsystime", "dvb://a", "b"}, 1, "[chansweep] Error: Wrong args count\n", "", {}},
      {"SetSysTimeBadUrl", {"-setsystime", "nonsense"}, 1, "[chansweep] Error: Bad url\n", "",
       {"dvb_parse_url nonsense"}},
      {"SetSysTimeNoScanner", {"-setsystime", "dvb://x"}, 1, "[chansweep] Error: Internal scanner error\n", "",
       {"dvb_parse_url dvb://x", "dvb_config_get_tuner_config_by_ndx 0", "create_scanner hw=mxl241sf"}, 1, nullptr,
       1, false},
      {"SetSysTimeScansFirstTunerPrintsNothing", {"-setsystime", "dvb://x"}, 0, "", "",
       {"dvb_parse_url dvb://x", "dvb_config_get_tuner_config_by_ndx 0", "create_scanner hw=mxl241sf",
        "dvb_ts_scanner_set_system_time scanner=ok", "scan_transponder scanner=ok freq=474000000"}},
      {"SetSysTimeSucceedsWithoutLock", {"-setsystime", "dvb://x"}, 0, "", "",
       {"dvb_parse_url dvb://x", "dvb_config_get_tuner_config_by_ndx 0", "create_scanner hw=mxl241sf",
        "dvb_ts_scanner_set_system_time scanner=ok", "scan_transponder scanner=ok freq=474000000"},
       0},
      {"AlreadyTuned", {"mxl241sf"}, 0, "[chansweep] Scanning assuming the tuner/demod chipset is already tuned.\n",
       kResultLines, {"perform_si_parsing hw=mxl241sf file=(none) limit=0 dump=(none) enc=1 ant=0"}},
      {"AlreadyTunedFails", {"nosuch"}, 1, "[chansweep] Scanning assuming the tuner/demod chipset is already tuned.\n",
       "", {"perform_si_parsing hw=nosuch file=(none) limit=0 dump=(none) enc=1 ant=0"}, 0},
      {"Preset", {"mxl241sf", "-preset", "2"}, 0, "[chansweep] Scanning with preset 0\n", kResultLines,
       {"perform_dvb_t_scan_by_preset hw=mxl241sf preset=2"}},
      {"PresetWithoutNumber", {"mxl241sf", "-preset"}, 0, "[chansweep] Scanning with preset 0\n", kResultLines,
       {"perform_dvb_t_scan_by_preset hw=mxl241sf preset=0"}},
      {"PresetFailureWithDescription", {"mxl241sf", "-preset", "0"}, 1,
       "[chansweep] Scanning with preset 0\n[chansweep] ERROR: Failed to initialize driver\n", "",
       {"perform_dvb_t_scan_by_preset hw=mxl241sf preset=0"}, 0, "Failed to initialize driver"},
      {"PresetFailureWithoutDescription", {"mxl241sf", "-preset", "0"}, 1,
       "[chansweep] Scanning with preset 0\n[chansweep] ERROR: (null)\n", "",
       {"perform_dvb_t_scan_by_preset hw=mxl241sf preset=0"}, 0},
      {"UrlScan", {"mxl241sf", "dvb:///x:474000000:T:BW_8:1:2:3:.ts"}, 0,
       "[chansweep] Scanning URL: dvb:///x:474000000:T:BW_8:1:2:3:.ts\n", kResultLines,
       {"perform_url_scan hw=mxl241sf url=dvb:///x:474000000:T:BW_8:1:2:3:.ts enc=1 ant=0"}},
      {"UrlScanFails", {"mxl241sf", "dvb://x"}, 1, "[chansweep] Scanning URL: dvb://x\n", "",
       {"perform_url_scan hw=mxl241sf url=dvb://x enc=1 ant=0"}, 0},
      {"DreUrlIsAParamLineFile", {"mxl241sf", "dre://dvb:///x"}, 0,
       "[chansweep] Scanning with DVB param line file: dre://dvb:///x\n", kResultLines,
       {"perform_dvb_param_line_file_scan hw=mxl241sf path=dre://dvb:///x"}},
      {"HelpAsSecondArgumentIsAParamLineFile", {"mxl241sf", "-h"}, 0,
       "[chansweep] Scanning with DVB param line file: -h\n", kResultLines,
       {"perform_dvb_param_line_file_scan hw=mxl241sf path=-h"}},
      {"ParamLineFileFails", {"mxl241sf", "de-Berlin"}, 1,
       "[chansweep] Scanning with DVB param line file: de-Berlin\n"
       "[chansweep] ERROR: Failed to open configuration file\n",
       "", {"perform_dvb_param_line_file_scan hw=mxl241sf path=de-Berlin"}, 0, "Failed to open configuration file"},
      {"SatelliteListFile", {"ds3000_and_ts2022", "UNIVERSAL", "list.xml"}, 0, "", kResultLines,
       {"parse_dvb_transponder_file list.xml", "scan_transponders hw=ds3000_and_ts2022 lnb=UNIVERSAL list=111"}},
      {"SatelliteFourCharacterXmlIsAFile", {"ds3000_and_ts2022", "UNIVERSAL", ".xml"}, 0, "", kResultLines,
       {"parse_dvb_transponder_file .xml", "scan_transponders hw=ds3000_and_ts2022 lnb=UNIVERSAL list=111"}},
      {"SatelliteShortArgumentIsAnElement", {"ds3000_and_ts2022", "C-BAND", "xml"}, 0, "", kResultLines,
       {"parse_dvb_transponder_xml_string xml", "scan_transponders hw=ds3000_and_ts2022 lnb=C-BAND list=222"}},
      {"SatelliteElement", {"ds3000_and_ts2022", "9750000", "<t frequency=\"1\"/>"}, 0, "", kResultLines,
       {"parse_dvb_transponder_xml_string <t frequency=\"1\"/>",
        "scan_transponders hw=ds3000_and_ts2022 lnb=9750000 list=222"}},
      {"SatelliteFails", {"ds3000_and_ts2022", "UNIVERSAL", "list.XML"}, 1, "", "",
       {"parse_dvb_transponder_xml_string list.XML", "scan_transponders hw=ds3000_and_ts2022 lnb=UNIVERSAL list=222"},
       0},
      {"RangeWithOneFrequencyIsASatelliteScan", {"mxl241sf", "--range", "474000"}, 0, "", kResultLines,
       {"parse_dvb_transponder_xml_string 474000", "scan_transponders hw=mxl241sf lnb=--range list=222"}},
      {"RangeDefaults", {"mxl241sf", "--range", "474000", "858000"}, 0, "", kResultLines,
       {"perform_simple_range_scan hw=mxl241sf 474000 858000 bw=0 sr=0 mod=6"}},
      {"RangeAllOptions", {"mxl241sf", "--range", "1", "2", "BW_7", "AUTO", "QAM_256", "ignored"}, 0, "",
       kResultLines, {"perform_simple_range_scan hw=mxl241sf 1 2 bw=1 sr=0 mod=5"}},
      {"RangeSymbolRate", {"mxl241sf", "--range", "1", "2", "BW_6", "6900"}, 0, "", kResultLines,
       {"perform_simple_range_scan hw=mxl241sf 1 2 bw=2 sr=6900 mod=6"}},
      // Read as a 32-bit long reads them: beyond the int range they stop at its ends (for the mode
      // to refuse), never wrapping into a range the caller did not ask for.
      {"RangeNumbersBeyondIntStopAtItsEnds",
       {"mxl241sf", "--range", "4295441296", "-4294967297", "BW_8", "4294974196"}, 0, "", kResultLines,
       {"perform_simple_range_scan hw=mxl241sf 2147483647 -2147483648 bw=0 sr=2147483647 mod=6"}},
      {"RangeUnknownBandwidth", {"mxl241sf", "--range", "1", "2", "BW_9"}, 1, "", "", {"parse_param refused BW_9"}},
      {"RangeUnknownModulation", {"mxl241sf", "--range", "1", "2", "BW_8", "AUTO", "QAM_9"}, 1, "", "",
       {"parse_param refused QAM_9"}},
      {"RangeFailure", {"mxl241sf", "--range", "1", "2"}, 1,
       "[chansweep] ERROR: Failed to deinitialize driver\n", "",
       {"perform_simple_range_scan hw=mxl241sf 1 2 bw=0 sr=0 mod=6"}, 0, "Failed to deinitialize driver"},
      {"FiveArgumentsWithoutRange", {"mxl241sf", "--rang", "1", "2"}, 1, kInvalid, "", {}},
  };
  return all;
}

class EntryDecision : public testing::TestWithParam<Case> {};

TEST_P(EntryDecision, RunsTheRightModeWithTheRightArguments) {
  const Case &c = GetParam();
  // Replaces the whole script, so neither the calls nor the answers of the row before remain.
  script = Script();
  script.mode_result = c.mode_result;
  script.errdesc = c.errdesc;
  script.tuner_count = c.tuner_count;
  script.scanner_available = c.scanner_available;
  Outcome outcome = run(c.args);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.out, c.out);
  // Expected in each row, even where the arguments are refused: the cache is set up before the
  // form is decided. Just the usage text comes before it.
  std::vector<std::string> expected = {"epg_cache_initialize"};
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  EXPECT_EQ(script.calls, expected);
}

// The row's name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Forms, EntryDecision, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// The usage text is the reviewed golden file tests/golden/usage.txt.
TEST(EntryUsage, NoArgumentsOrHelpPrintTheThirtySixLinesAndExitWithTwo) {
  const std::string expected = chansweep::test::read_file(chansweep::test::source_dir() + "/tests/golden/usage.txt");
  // ASSERT stops here if the golden file could not be read or was cut short, before its text is
  // compared with the output.
  ASSERT_EQ(chansweep::test::lines_of(expected).size(), 36u);
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"--help"}}) {
    script = Script();
    // A value the entry never sets by itself, so the 1 checked below must have been written during
    // this run. The scan rows expect 0 instead.
    dvbt_enable_antenna_power = 7;
    Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(script.calls.empty()) << "usage initialises nothing";
    EXPECT_EQ(dvbt_enable_antenna_power, 1);
    EXPECT_EQ(dvb_default_encoding, 1);
  }
}

TEST(EntryDeathTest, ByteCountThatIsNoNumberEndsTheProcessWithOne) {
  // The process exits inside the call, so it has to run in a child. EXPECT_EXIT checks both the
  // exit status and the text on standard error.
  EXPECT_EXIT(run_uncaptured({"-ts", "f.ts", "utf-8", "abc"}), testing::ExitedWithCode(1),
              "ERROR: Invalid argument \"abc\"; expected unsigned integer.\n");
}

// The refusals hold whatever the width of long (32 bits on the box).
TEST(EntryDeathTest, ByteCountBeyondThirtyTwoBitsIsRefusedNotWrapped) {
  // Wrapped to 32 bits, most of these would turn into believable limits: 5000000000 into
  // 705032704, 4294967296 into 0, which means the whole file, and -4294967295 into 1. The C
  // conversion functions accept a minus sign even for unsigned numbers, so the sign has to be
  // refused separately.
  for (const char *count : {"5000000000", "4294967296", "18446744073709551616", "-5", " -1", "-4294967295"}) {
    EXPECT_EXIT(run_uncaptured({"-ts", "f.ts", "utf-8", count}), testing::ExitedWithCode(1),
                "ERROR: Invalid argument \"" + std::string(count) + "\"; expected unsigned integer.\n")
        << count;
  }
  // The short form, where the count is the third argument, has to refuse in the same way as the
  // one with an encoding.
  EXPECT_EXIT(run_uncaptured({"-ts", "f.ts", "5000000000"}), testing::ExitedWithCode(1),
              "ERROR: Invalid argument \"5000000000\"; expected unsigned integer.\n");
}

}  // namespace
