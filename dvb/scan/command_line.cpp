// chansweep's command line: decides the form, runs its scan mode and prints the result list.
#include "dvb/scan/command_line.hpp"
#include "dvb/scan/command_line.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/file_utils.h"
#include "util/log.h"

namespace chansweep {
namespace {

const char *const kUsage[] = {
    "Perform DVB-T/T2, DVB-C or DVB-S scanning; LOG scanned channels as URLs.",
    "Output to stdout: List of URLs for the channels found.",
    "Output to stderr: Log messages, errors, warnings.",
    " ",
    "Usage (arguments):",
    " ",
    "<hw_id>",
    "    Scan assuming the tuner/demod chipset is already tuned.",
    " ",
    "-ts <stream.ts> [utf-8 | iso-6937 | iso-8859-1] <bytes_to_read> [<epg_cache.txt>]",
    "    Scan the specified TS stream up to the specified number of bytes (0 means",
    "    no limit) or until a timeout exceeds. EPG is logged.",
    "    If encoding is not specified, iso-6937 is used.",
    "    EPG Cache is dumped if requested.",
    " ",
    "-setsystime <dvb_url>",
    "    Set linux time from TDT DVB table.",
    " ",
    "<hw_id> -preset <0,2>",
    "    Scan DVB-T/T2 with the specified preset: 0=BW_8, 2=BW_6",
    " ",
    "<hw_id> <dvb_url>",
    "    Tune according to the given URL and then scan.",
    " ",
    "<hw_id> <lnb_kind> <transponder_xml_element>",
    "    Scan a DVB-S transponder specified as in \"satellites.xml\" or \"dvb_s_channels.xml\".",
    "    <lnb_kind> should be CIRCULAR, UNIVERSAL, C-BAND or in form low[,high,threshold].",
    " ",
    "<hw_id> <lnb_kind> <xml_file>",
    "    Scan all DVB-S transponders in the given xml file. Similar to the previous use case.",
    " ",
    "<hw_id> <dvb_param_line_file>",
    "    Process each line in the file with format like \"ru_Moscow\" or \"de-Berlin\".",
    " ",
    "<hw_id> --range <start_freq_khz> <end_freq_khz> [<bandwidth> [<symbol_rate_ksps> [<mod>]]]",
    "    Scan the given range. Defaults: bandwidth = BW_8, symbol_rate = AUTO, mod = QAM_AUTO.",
};

const char kInvalidArguments[] = "[chansweep] ERROR: Invalid arguments. Use no args, -h or --help.\n";

void print_usage() {
  for (const char *line : kUsage) puts(line);
}

bool ends_with_xml(const char *text) {
  size_t n = strlen(text);
  return n >= 4 && strcmp(text + n - 4, ".xml") == 0;
}

// A transponder argument that names a readable file (not a directory) is a file, whatever its
// name; so is one that ends in ".xml", so that a missing list is reported as a file.
bool names_transponder_file(const char *text) {
  struct stat info;
  return ends_with_xml(text) || (FS_path_exists(text) != 0 && FS_stat(text, &info) == 0 && !S_ISDIR(info.st_mode));
}

void report_mode_error(const char *errdesc, CommandLineOutcome *outcome) {
  log_direct("[chansweep] ERROR: %s\n", errdesc != nullptr ? errdesc : "(null)");
  if (outcome != nullptr && errdesc != nullptr) outcome->mode_error = errdesc;
}

// An argument error: chansweep's message, and the same problem in a person's words for a caller.
int refuse(CommandLineOutcome *outcome, const char *message, const std::string &problem) {
  log_direct("%s", message);
  if (outcome != nullptr) outcome->argument_problem = problem;
  return 0;
}

const char *encoding_name(int encoding) {
  switch (encoding) {
    case 0:
      return "iso-8859-1";
    case 2:
      return "utf-8";
    default:
      return "iso-6937";
  }
}

// A decimal number as strtol reads it with a 32-bit long: beyond the int range it stops at the
// range's ends, so that an out-of-range number is refused by the mode instead of wrapping into
// another one.
int read_int(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads the byte count like "%lu" (blanks and a plus sign accepted, stops at the first
// non-digit), but by its text: a negative count or one that does not fit in 32 bits is refused
// rather than wrapped, whatever the width of long. False after the message.
bool read_byte_count(const char *text, uint32_t *count) {
  const char *at = text;
  while (isspace(static_cast<unsigned char>(*at))) at++;
  const bool negative = *at == '-';
  if (*at == '+' || *at == '-') at++;
  uint64_t value = 0;
  const char *digits = at;
  for (; *at >= '0' && *at <= '9'; at++) {
    value = value * 10 + static_cast<unsigned>(*at - '0');
    if (value > UINT32_MAX) break;
  }
  if (at == digits || value > UINT32_MAX || (negative && value != 0)) {
    log_direct("ERROR: Invalid argument \"%s\"; expected unsigned integer.\n", text);
    return false;
  }
  *count = static_cast<uint32_t>(value);
  return true;
}

// The transport-stream form: -ts FILE [ENCODING] BYTES [EPG_DUMP].
int transport_stream_form(int argc, char **argv, const EntryFunctions &functions, string_array *results,
                          CommandLineOutcome *outcome) {
  if (argc < 4 || argc > 6) {
    return refuse(outcome, kInvalidArguments,
                  "-ts takes a file, an optional encoding, a byte count and an optional EPG dump file");
  }
  const char *file = argv[2];
  int count_index = 3;
  if (!isdigit(static_cast<unsigned char>(argv[3][0]))) {
    const char *encoding = argv[3];
    if (strcmp(encoding, "iso-8859-1") == 0) {
      dvb_default_encoding = 0;
    } else if (strcmp(encoding, "utf-8") == 0) {
      dvb_default_encoding = 2;
    } else if (strcmp(encoding, "iso-6937") == 0) {
      dvb_default_encoding = 1;
    } else {
      log_direct("[chansweep] WARNING: Unrecognized encoding '%s'; using iso-6937\n", encoding);
      dvb_default_encoding = 1;
    }
    count_index = 4;
  }
  if (count_index >= argc) {
    return refuse(outcome, "[chansweep] ERROR: bytes_to_read arg missing. Use no args, -h or --help.\n",
                  "-ts " + std::string(file) + " " + argv[3] + ": the byte count is missing");
  }
  uint32_t byte_limit = 0;
  if (!read_byte_count(argv[count_index], &byte_limit)) {
    // chansweep ends here, as it always has; a caller of the library is told why.
    if (outcome == nullptr) exit(1);
    outcome->argument_problem = "'" + std::string(argv[count_index]) +
                                "' is not a byte count (a whole number from 0 to 4294967295; 0 reads the whole file)";
    return 0;
  }
  const char *dump_file = count_index + 1 < argc ? argv[count_index + 1] : nullptr;
  char count_text[16];
  if (byte_limit == 0) {
    snprintf(count_text, sizeof count_text, "all");
  } else {
    snprintf(count_text, sizeof count_text, "%u", byte_limit);
  }
  log_direct("[chansweep] Scanning %s bytes of the TS file: %s\n", count_text, file);
  if (dump_file != nullptr) log_direct("[chansweep] Dumping EPG to: %s\n", dump_file);
  log_direct("[chansweep] Using default encoding %s\n", encoding_name(dvb_default_encoding));
  return functions.perform_si_parsing(nullptr, file, byte_limit, dump_file, results);
}

// -setsystime URL: tunes the first configured tuner and sets the clock from its time table.
// The scanner is deliberately neither finalized nor released (the driver stays as the scan left
// it); it is kept reachable here for the rest of the process.
int set_system_time_form(int argc, char **argv, const EntryFunctions &functions) {
  if (functions.dvb_config_get_num_tuner_configs() == 0) {
    log_direct("[chansweep] Error: No tuners found\n");
    return 0;
  }
  if (argc != 3) {
    log_direct("[chansweep] Error: Wrong args count\n");
    return 0;
  }
  // Static like the scanner below, which keeps pointing at it.
  static dvb_tune_params params;
  memset(&params, 0, sizeof params);
  if (!functions.dvb_parse_url(argv[2], &params)) {
    log_direct("[chansweep] Error: Bad url\n");
    return 0;
  }
  const dvb_ts_tuner_config *config = functions.dvb_config_get_tuner_config_by_ndx(0);
  DvbTsScanner *scanner = functions.create_scanner(config->hardware_id);
  if (scanner == nullptr) {
    log_direct("[chansweep] Error: Internal scanner error\n");
    return 0;
  }
  static DvbTsScanner *kept_scanner;
  kept_scanner = scanner;
  functions.dvb_ts_scanner_set_system_time(kept_scanner);
  string_array *ignored = string_array_create_empty();
  functions.scan_transponder(kept_scanner, &params, ignored);
  string_array_free(ignored);
  return 1;
}

// hw_id --range START END [BANDWIDTH [SYMBOL_RATE [MODULATION]]].
// A named range argument: true with *out set, or false (parse_param has logged it) with the
// problem in a person's words: "'X' is not a WHAT (A, B, C)".
bool read_name(const EntryFunctions &functions, const dvb_param_list_entry *list, const char *text, const char *what,
               int *out, CommandLineOutcome *outcome) {
  if (functions.parse_param(out, text, list)) return true;
  if (outcome != nullptr) {
    std::string names;
    for (; list->name != nullptr; list++) names += (names.empty() ? "" : ", ") + std::string(list->name);
    outcome->argument_problem = "'" + std::string(text) + "' is not a " + what + " (" + names + ")";
  }
  return false;
}

int range_form(int argc, char **argv, const EntryFunctions &functions, string_array *results,
               CommandLineOutcome *outcome) {
  if (strcmp(argv[2], "--range") != 0) {
    return refuse(outcome, kInvalidArguments,
                  "arguments not understood: five or more arguments are a range scan, HW_ID --range START_KHZ "
                  "END_KHZ [BANDWIDTH [SYMBOL_RATE_KSPS [MODULATION]]]");
  }
  int start_khz = read_int(argv[3]);
  int end_khz = read_int(argv[4]);
  int bandwidth = DVB_BW_8;
  if (argc > 5 && !read_name(functions, functions.get_bw_list(), argv[5], "bandwidth", &bandwidth, outcome)) return 0;
  int symbol_rate_ksps = 0;
  if (argc > 6 && strcmp(argv[6], "AUTO") != 0) symbol_rate_ksps = read_int(argv[6]);
  int modulation = DVB_QAM_AUTO;
  if (argc > 7 &&
      !read_name(functions, functions.get_modulation_list(), argv[7], "modulation", &modulation, outcome)) {
    return 0;
  }
  char *errdesc = nullptr;
  int ok = functions.perform_simple_range_scan(argv[1], start_khz, end_khz, bandwidth, symbol_rate_ksps, modulation,
                                               results, &errdesc);
  if (!ok) report_mode_error(errdesc, outcome);
  free(errdesc);
  return ok;
}

// hw_id LNB_KIND TRANSPONDERS: a transponder file (XML, dvbv5 or parameter lines, by content) or
// one XML element.
int satellite_form(char **argv, const EntryFunctions &functions, string_array *results) {
  const char *transponders_arg = argv[3];
  dvb_transponder_holder *transponders;
  if (names_transponder_file(transponders_arg)) {
    transponders = functions.parse_dvb_transponder_file(transponders_arg);
  } else {
    transponders = functions.parse_dvb_transponder_xml_string(transponders_arg);
  }
  int ok = functions.scan_transponders(argv[1], argv[2], transponders, results);
  while (transponders != nullptr) {
    dvb_transponder_holder *next = transponders->next;
    dvb_transponder_holder_free(transponders);
    transponders = next;
  }
  return ok;
}

int tuner_form(int argc, char **argv, const EntryFunctions &functions, string_array *results,
               CommandLineOutcome *outcome) {
  if (argc == 2) {
    log_direct("[chansweep] Scanning assuming the tuner/demod chipset is already tuned.\n");
    return functions.perform_si_parsing(argv[1], nullptr, 0, nullptr, results);
  }
  if (strcmp(argv[2], "-preset") == 0) {
    log_direct("[chansweep] Scanning with preset 0\n");
    int preset = argc > 3 ? read_int(argv[3]) : 0;
    char *errdesc = nullptr;
    int ok = functions.perform_dvb_t_scan_by_preset(argv[1], preset, results, &errdesc);
    if (!ok) report_mode_error(errdesc, outcome);
    free(errdesc);
    return ok;
  }
  if (argc == 3) {
    if (strncmp(argv[2], "dvb://", 6) == 0) {
      log_direct("[chansweep] Scanning URL: %s\n", argv[2]);
      return functions.perform_url_scan(argv[1], argv[2], results);
    }
    log_direct("[chansweep] Scanning with DVB param line file: %s\n", argv[2]);
    char *errdesc = nullptr;
    int ok = functions.perform_dvb_param_line_file_scan(argv[1], argv[2], results, &errdesc);
    if (!ok) report_mode_error(errdesc, outcome);
    free(errdesc);
    return ok;
  }
  if (argc == 4) return satellite_form(argv, functions, results);
  return range_form(argc, argv, functions, results, outcome);
}

// Writes the result lines to standard output; a line that cannot be written whole (a full
// device, a closed pipe) fails the run with a message instead of passing for a listed scan.
bool print_results(const string_array *results) {
  for (int i = 0; i < results->size; i++) {
    if (puts(results->items[i]) == EOF) break;
  }
  if (ferror(stdout) == 0 && fflush(stdout) == 0) return true;
  log_direct("[chansweep] ERROR: Unable to write the results to standard output: %s\n", strerror(errno));
  return false;
}

}  // namespace

const EntryFunctions &default_entry_functions() {
  static const EntryFunctions functions = [] {
    EntryFunctions f{};
    f.epg_cache_initialize = epg_cache_initialize;
    f.perform_si_parsing = perform_si_parsing;
    f.perform_url_scan = perform_url_scan;
    f.scan_transponders = scan_transponders;
    f.perform_simple_range_scan = perform_simple_range_scan;
    f.perform_dvb_t_scan_by_preset = perform_dvb_t_scan_by_preset;
    f.perform_dvb_param_line_file_scan = perform_dvb_param_line_file_scan;
    f.create_scanner = create_scanner;
    f.scan_transponder = scan_transponder;
    f.dvb_ts_scanner_set_system_time = dvb_ts_scanner_set_system_time;
    f.parse_dvb_transponder_file = parse_dvb_transponder_file;
    f.parse_dvb_transponder_xml_string = parse_dvb_transponder_xml_string;
    f.dvb_config_get_num_tuner_configs = dvb_config_get_num_tuner_configs;
    f.dvb_config_get_tuner_config_by_ndx = dvb_config_get_tuner_config_by_ndx;
    f.parse_param = parse_param;
    f.get_bw_list = get_bw_list;
    f.get_modulation_list = get_modulation_list;
    f.dvb_parse_url = dvb_parse_url;
    return f;
  }();
  return functions;
}

CommandLineForm command_line_form(int argc, char *const *argv) {
  if (argc < 2 || (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))) {
    return CommandLineForm::kUsage;
  }
  if (strcmp(argv[1], "-ts") == 0) return CommandLineForm::kTransportStream;
  if (strcmp(argv[1], "-setsystime") == 0) return CommandLineForm::kSetSystemTime;
  if (argc == 2) return CommandLineForm::kTuned;
  if (strcmp(argv[2], "-preset") == 0) return CommandLineForm::kPreset;
  if (argc == 3) return strncmp(argv[2], "dvb://", 6) == 0 ? CommandLineForm::kUrl : CommandLineForm::kParameterLines;
  if (argc == 4) return CommandLineForm::kSatellite;
  return CommandLineForm::kRange;
}

bool is_transponder_file_argument(const char *text) { return names_transponder_file(text); }

int run_command_line_form(int argc, char **argv, const EntryFunctions &functions, string_array *results,
                          CommandLineOutcome *outcome) {
  functions.epg_cache_initialize();
  dvbt_enable_antenna_power = 0;
  dvb_default_encoding = 1;
  switch (command_line_form(argc, argv)) {
    case CommandLineForm::kUsage:
      return 0;
    case CommandLineForm::kTransportStream:
      return transport_stream_form(argc, argv, functions, results, outcome);
    case CommandLineForm::kSetSystemTime:
      return set_system_time_form(argc, argv, functions);
    default:
      return tuner_form(argc, argv, functions, results, outcome);
  }
}

int run_entry(int argc, char **argv, const EntryFunctions &functions) {
  dvbt_enable_antenna_power = 1;
  dvb_default_encoding = 1;
  if (command_line_form(argc, argv) == CommandLineForm::kUsage) {
    print_usage();
    return 2;
  }
  string_array *results = string_array_create_empty();
  const int ok = run_command_line_form(argc, argv, functions, results, nullptr);
  // 2: the scan found what it found, but something after it failed (the EPG dump, logged);
  // the list still goes out and the run fails.
  if (ok == 0) {
    string_array_free(results);
    return 1;
  }
  const bool printed = print_results(results);
  string_array_free(results);
  if (ok == 2) log_direct("[chansweep] ERROR: The EPG could not be dumped\n");
  return printed && ok != 2 ? 0 : 1;
}

}  // namespace chansweep

extern "C" int dvb_scan_command_line(int argc, char **argv) noexcept {
  return chansweep::run_entry(argc, argv, chansweep::default_entry_functions());
}
