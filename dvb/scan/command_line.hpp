// chansweep's argument decision, reaching the scan modes through a replaceable table.
#pragma once

#include <cstdint>
#include <string>

#include "dvb/acquisition/scanner.h"
#include "dvb/config/tuner_config.h"
#include "dvb/scan/scan_modes.h"
#include "dvb/text/charset_tools.h"
#include "dvb/tuning/transponder_holder.h"
#include "platform/tuner_driver.h"
#include "dvb/tuning/url.h"
#include "dvb/epg/epg_cache.h"

namespace chansweep {

// Everything the argument decision calls; tests substitute their own functions.
struct EntryFunctions {
  object_by_string_map *(*epg_cache_initialize)();
  int (*perform_si_parsing)(const char *hw_id, const char *ts_file, uint32_t byte_limit, const char *epg_dump_file,
                            string_array *results);
  int (*perform_url_scan)(const char *hw_id, const char *url, string_array *results);
  int (*scan_transponders)(const char *hw_id, const char *lnb_kind, dvb_transponder_holder *transponders,
                           string_array *results);
  int (*perform_simple_range_scan)(const char *hw_id, int start_khz, int end_khz, int bandwidth, int symbol_rate_ksps,
                                   int modulation, string_array *results, char **errdesc);
  int (*perform_dvb_t_scan_by_preset)(const char *hw_id, int preset, string_array *results, char **errdesc);
  int (*perform_dvb_param_line_file_scan)(const char *hw_id, const char *path, string_array *results, char **errdesc);
  DvbTsScanner *(*create_scanner)(const char *hw_id);
  int (*scan_transponder)(DvbTsScanner *scanner, dvb_tune_params *params, string_array *results);
  int (*dvb_ts_scanner_set_system_time)(DvbTsScanner *scanner);
  int (*parse_param)(int *out, const char *text, const dvb_param_list_entry *list);
  const dvb_param_list_entry *(*get_bw_list)();
  const dvb_param_list_entry *(*get_modulation_list)();
  int (*dvb_parse_url)(const char *text, dvb_tune_params *params);
  dvb_transponder_holder *(*parse_dvb_transponder_file)(const char *filename);
  dvb_transponder_holder *(*parse_dvb_transponder_xml_string)(const char *text);
  int (*dvb_config_get_num_tuner_configs)();
  dvb_ts_tuner_config *(*dvb_config_get_tuner_config_by_ndx)(int index);
};

// The table of the library's real functions.
const EntryFunctions &default_entry_functions();

// main(): decides the form from the arguments, runs its mode, prints the result list.
// Returns 0, 1 or 2; a byte count that is not a number ends the process with status 1.
int run_entry(int argc, char **argv, const EntryFunctions &functions);

// The forms of the command line, told apart as run_entry tells them apart.
enum class CommandLineForm {
  kUsage,
  kTransportStream,
  kSetSystemTime,
  kTuned,
  kPreset,
  kUrl,
  kParameterLines,
  kSatellite,
  kRange
};
CommandLineForm command_line_form(int argc, char *const *argv);

// Why a form failed, for a caller that reports it itself: an argument that was refused (in a
// person's words), or the error description a mode stored.
struct CommandLineOutcome {
  std::string argument_problem;
  std::string mode_error;
};

// run_entry without the usage text and the printing: runs the form's mode, appending its lines to
// results; 1 when it succeeded. A byte count that is not a number fails the form (it ends the
// process only without an outcome, as chansweep does).
int run_command_line_form(int argc, char **argv, const EntryFunctions &functions, string_array *results,
                          CommandLineOutcome *outcome);

// Whether the satellite form reads its transponder argument as a file (else as one XML element).
bool is_transponder_file_argument(const char *text);

}  // namespace chansweep
