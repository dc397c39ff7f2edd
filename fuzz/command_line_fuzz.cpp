// libFuzzer target: the command line's argument decision (run_entry) over arbitrary argument lists,
// with the scan modes, the scanner and the tuner configuration replaced by harmless fakes.
// Input: byte 0 holds the fakes' answers (1 modes fail, 2 a failing mode stores an error
// description, 4 no tuner configured, 8 no scanner can be created, 16 the XML readers find one
// transponder); the rest is the argument list after the program name, arguments separated by NUL
// bytes. The pure parsers the decision calls (parse_param, the vocabularies, dvb_parse_url) are the
// library's own.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvb/scan/command_line.hpp"

namespace {

constexpr size_t kMaxArguments = 12;

uint8_t answers;
bool mode_ran;

int mode_result() { return (answers & 1) == 0; }

// Every mode that runs sees the settings the entry point promises for a scan.
void check_scan_settings(string_array *results) {
  if (dvbt_enable_antenna_power != 0) abort();
  if (dvb_default_encoding < 0 || dvb_default_encoding > 2) abort();
  if (results == nullptr || results->size != 0) abort();
  mode_ran = true;
}

int lines_or_failure(string_array *results) {
  string_array_add(results, "test: '1' 'P' 'N'");
  return mode_result();
}

int lines_or_errdesc(string_array *results, char **errdesc) {
  if (errdesc == nullptr || *errdesc != nullptr) abort();
  int ok = lines_or_failure(results);
  if (!ok && (answers & 2) != 0) *errdesc = strdup("Failed to initialize driver");
  return ok;
}

object_by_string_map *fake_epg_cache_initialize() { return nullptr; }

int fake_perform_si_parsing(const char *hw_id, const char *ts_file, uint32_t, const char *, string_array *results) {
  if ((hw_id == nullptr) == (ts_file == nullptr)) abort();
  check_scan_settings(results);
  return lines_or_failure(results);
}

int fake_perform_url_scan(const char *hw_id, const char *url, string_array *results) {
  if (hw_id == nullptr || strncmp(url, "dvb://", 6) != 0) abort();
  check_scan_settings(results);
  return lines_or_failure(results);
}

int fake_scan_transponders(const char *hw_id, const char *lnb_kind, dvb_transponder_holder *transponders,
                           string_array *results) {
  if (hw_id == nullptr || lnb_kind == nullptr) abort();
  for (; transponders != nullptr; transponders = transponders->next) {
    if (transponders->params.frequency == 0) abort();
  }
  check_scan_settings(results);
  return lines_or_failure(results);
}

int fake_perform_simple_range_scan(const char *hw_id, int, int, int, int, int, string_array *results,
                                   char **errdesc) {
  if (hw_id == nullptr) abort();
  check_scan_settings(results);
  return lines_or_errdesc(results, errdesc);
}

int fake_perform_dvb_t_scan_by_preset(const char *hw_id, int, string_array *results, char **errdesc) {
  if (hw_id == nullptr) abort();
  check_scan_settings(results);
  return lines_or_errdesc(results, errdesc);
}

int fake_perform_dvb_param_line_file_scan(const char *hw_id, const char *path, string_array *results,
                                          char **errdesc) {
  if (hw_id == nullptr || path == nullptr) abort();
  check_scan_settings(results);
  return lines_or_errdesc(results, errdesc);
}

DvbTsScanner fake_scanner;

DvbTsScanner *fake_create_scanner(const char *hw_id) {
  if (hw_id == nullptr) abort();
  return (answers & 8) != 0 ? nullptr : &fake_scanner;
}

int fake_scan_transponder(DvbTsScanner *scanner, dvb_tune_params *, string_array *results) {
  if (scanner != &fake_scanner) abort();
  check_scan_settings(results);
  return lines_or_failure(results);
}

int fake_set_system_time(DvbTsScanner *scanner) {
  if (scanner != &fake_scanner) abort();
  return 1;
}

// The XML readers are faked: the file form would read any path the input names.
dvb_transponder_holder *one_transponder() {
  if ((answers & 16) == 0) return nullptr;
  dvb_transponder_holder *holder = dvb_transponder_holder_create();
  holder->params.frequency = 11727000;
  return holder;
}

dvb_transponder_holder *fake_transponder_file(const char *filename) {
  if (filename == nullptr) abort();
  return one_transponder();
}

dvb_transponder_holder *fake_xml_string(const char *text) {
  if (text == nullptr) abort();
  return one_transponder();
}

char fake_hardware_id[] = "mxl241sf";
dvb_ts_tuner_config fake_config = {fake_hardware_id, 0, 0x60, -1, 0, -1, 0, nullptr, 0, 0};

int fake_num_tuner_configs() { return (answers & 4) != 0 ? 0 : 1; }

dvb_ts_tuner_config *fake_tuner_config_by_ndx(int index) {
  if (index != 0 || fake_num_tuner_configs() == 0) abort();
  return &fake_config;
}

const chansweep::EntryFunctions kFakes = [] {
  chansweep::EntryFunctions f{};
  f.epg_cache_initialize = fake_epg_cache_initialize;
  f.perform_si_parsing = fake_perform_si_parsing;
  f.perform_url_scan = fake_perform_url_scan;
  f.scan_transponders = fake_scan_transponders;
  f.perform_simple_range_scan = fake_perform_simple_range_scan;
  f.perform_dvb_t_scan_by_preset = fake_perform_dvb_t_scan_by_preset;
  f.perform_dvb_param_line_file_scan = fake_perform_dvb_param_line_file_scan;
  f.create_scanner = fake_create_scanner;
  f.scan_transponder = fake_scan_transponder;
  f.dvb_ts_scanner_set_system_time = fake_set_system_time;
  f.parse_param = parse_param;
  f.get_bw_list = get_bw_list;
  f.get_modulation_list = get_modulation_list;
  f.dvb_parse_url = dvb_parse_url;
  f.parse_dvb_transponder_file = fake_transponder_file;
  f.parse_dvb_transponder_xml_string = fake_xml_string;
  f.dvb_config_get_num_tuner_configs = fake_num_tuner_configs;
  f.dvb_config_get_tuner_config_by_ndx = fake_tuner_config_by_ndx;
  return f;
}();

// A byte count that "%lu" cannot read (or that exceeds 32 bits) ends the process by design; such
// argument lists are left out.
bool byte_count_ends_process(const std::vector<char *> &argv) {
  const size_t argc = argv.size();
  if (argc < 4 || argc > 6 || strcmp(argv[1], "-ts") != 0) return false;
  const size_t at = (argv[3][0] >= '0' && argv[3][0] <= '9') ? 3 : 4;
  if (at >= argc) return false;
  unsigned long value = 0;
  return sscanf(argv[at], "%lu", &value) != 1 || value > UINT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The usage text and result lines go to standard output, the messages to standard error;
  // libFuzzer and the sanitizers write to the original descriptor, so they still report.
  stdout = fopen("/dev/null", "w");
  stderr = fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  answers = data[0];
  // The arguments, each its own heap copy so that a read past its terminator is caught.
  std::vector<std::string> texts;
  texts.emplace_back("chansweep");
  size_t start = 1;
  for (size_t i = 1; i <= size; i++) {
    if (i == size || data[i] == 0) {
      if (i == size && start == size) break;
      texts.emplace_back(reinterpret_cast<const char *>(data) + start, i - start);
      start = i + 1;
    }
  }
  if (texts.size() > kMaxArguments) return 0;
  std::vector<char *> argv;
  for (const std::string &t : texts) {
    char *copy = static_cast<char *>(malloc(t.size() + 1));
    memcpy(copy, t.c_str(), t.size() + 1);
    argv.push_back(copy);
  }
  if (!byte_count_ends_process(argv)) {
    std::vector<char *> passed(argv);  // the decision may not keep or move what it is given
    passed.push_back(nullptr);
    mode_ran = false;
    const int argc = static_cast<int>(argv.size());
    const int status = chansweep::run_entry(argc, passed.data(), kFakes);
    const bool usage = argc < 2 || (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0));
    if ((status == 2) != usage) abort();
    if (status == 0 && !mode_ran) abort();
    if (status != 0 && status != 1 && status != 2) abort();
  }
  for (char *copy : argv) free(copy);
  return 0;
}
