/* The scan modes: the SI-only scan of a file or a tuned input, and the modes that tune (a channel
   URL, transponder lists, ranges, presets, parameter-line files). */
#ifndef CHANSWEEP_DVB_SCAN_SCAN_MODES_H
#define CHANSWEEP_DVB_SCAN_SCAN_MODES_H

#include <stdint.h>
#include "dvb/acquisition/scanner.h"
#include "platform/tuner_driver.h"
#include "util/basic_string_array.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* The first configuration whose hardware id equals hw_id, or NULL (logged). */
CHANSWEEP_API dvb_ts_tuner_config *get_required_tuner_config(const char *hw_id) CHANSWEEP_NOEXCEPT;
/* Scans a tuned input (hw_id) or a file (ts_file) into results and dumps the EPG to epg_dump_file
   when given: 1 done; 0 failed (an EPG dump file that is the input file is refused before the
   scan); 2 scanned, with results, but the EPG could not be dumped (logged). */
CHANSWEEP_API int perform_si_parsing(const char *hw_id, const char *ts_file, uint32_t byte_limit,
                                     const char *epg_dump_file, string_array *results) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API DvbTsScanner *create_scanner(const char *hw_id) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int free_scanner(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int scan_transponder(DvbTsScanner *scanner, dvb_tune_params *params, string_array *results) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int scan_transponders(const char *hw_id, const char *lnb_kind, dvb_transponder_holder *transponders,
                                    string_array *results) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int perform_url_scan(const char *hw_id, const char *url, string_array *results) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int perform_simple_range_scan(const char *hw_id, int start_khz, int end_khz, int bandwidth,
                                            int symbol_rate_ksps, int modulation, string_array *results,
                                            char **errdesc) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int perform_dvb_t_scan_by_preset(const char *hw_id, int preset, string_array *results,
                                               char **errdesc) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int perform_dvb_param_line_file_scan(const char *hw_id, const char *path, string_array *results,
                                                   char **errdesc) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
