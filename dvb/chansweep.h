/* The scanner: entry-point settings, scan modes, channel URL output, tuner configuration and
   driver interface, SI acquisition, transponder scanner, and the SI parser with its channel and
   bouquet records. */
#ifndef CHANSWEEP_DVB_CHANSWEEP_H
#define CHANSWEEP_DVB_CHANSWEEP_H

#include <stdint.h>
#include "dvb/dvb_transponder_holder.h"
#include "util/basic_string_array.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* ---- Process-wide settings ---------------------------------------------------------------- */

/* Read by the tuner drivers; 1 at start, 0 during every scan. */
CHANSWEEP_API extern int dvbt_enable_antenna_power;
/* Character table assumed for broadcast text without a selector byte: 0 ISO-8859-1,
   1 ISO 6937, 2 UTF-8. */
CHANSWEEP_API extern int dvb_default_encoding;

/* ---- Channels and bouquets ---------------------------------------------------------------- */

typedef struct dvb_channel {
  struct dvb_channel *next;
  struct dvb_channel *prev;
  dvb_tune_params *transponder; /* not owned */
  int32_t service_id;
  int32_t pmt_pid;
  uint8_t pmt_parsed;
  int32_t service_type; /* -1 until an SDT or TVCT entry names the service */
  uint8_t free_ca_mode;
  uint8_t scrambled;
  uint8_t listed;
  int32_t video_pid;
  int32_t audio_pid;
  int32_t lcn;
  char *provider_name; /* owned UTF-8 texts, or NULL */
  char *short_name;
  char *service_name;
  char *url;
  int32_t source_id;
} dvb_channel;

typedef struct dvb_bouquet_entry {
  struct dvb_bouquet_entry *next;
  struct dvb_bouquet_entry *prev;
  uint16_t original_network_id;
  uint16_t transport_stream_id;
  uint16_t service_id;
  uint8_t service_type;
} dvb_bouquet_entry;

typedef struct dvb_bouquet {
  struct dvb_bouquet *next;
  struct dvb_bouquet *prev;
  int32_t bouquet_id;
  char *name;                 /* owned UTF-8, or NULL */
  dvb_bouquet_entry *entries; /* newest first */
} dvb_bouquet;

/* ---- SI parser ---------------------------------------------------------------------------- */

/* Which sections of a multi-section table have been seen. */
typedef struct dvb_si_section_map {
  uint8_t complete;
  uint8_t seen[256];
} dvb_si_section_map;

typedef struct dvb_si_parser {
  uint8_t is_atsc;
  uint8_t pat_parsed;
  uint8_t nit_parsed;
  uint8_t eit_found;
  uint8_t has_mgt;
  uint8_t skip_transponder;
  int32_t crc_error_count;
  uint8_t check_dvb_crc;
  uint64_t start_ms;
  uint32_t timeout_ms;
  int32_t original_network_id;
  int32_t transport_stream_id;
  int32_t pmt_count;
  int32_t parsed_pmt_count;
  uint8_t dump_pmt;
  int32_t service_id;
  dvb_si_section_map sdt_sections;
  dvb_si_section_map bat_sections;
  dvb_si_section_map vct_sections;
  dvb_channel *channels;  /* owned */
  dvb_bouquet **bouquets; /* the creator's list head; not owned */
  int32_t service_pids[32];
  int32_t service_pid_count;
  int32_t *atsc_pids; /* owned */
  int32_t atsc_pid_count;
  uint8_t offline;
  uint8_t set_time;
  uint8_t time_set;
} dvb_si_parser;

CHANSWEEP_API dvb_si_parser *dvb_si_parser_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_cleanup(dvb_si_parser *parser) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_free(dvb_si_parser *parser) CHANSWEEP_NOEXCEPT;
/* Parses a buffer of len bytes holding zero or more whole sections; returns 1. */
CHANSWEEP_API int dvb_si_parser_next(dvb_si_parser *parser, const uint8_t *data, int len) CHANSWEEP_NOEXCEPT;
/* 1 when the transponder is done. */
CHANSWEEP_API int dvb_si_parser_finished(dvb_si_parser *parser) CHANSWEEP_NOEXCEPT;
/* 1 when the section is new, 0 when seen before or inconsistent. */
CHANSWEEP_API int dvb_si_mark_section(dvb_si_section_map *map, int section_number, int last_section_number) CHANSWEEP_NOEXCEPT;

/* Table handlers: whole section (header to CRC) and its length; 1 go on, 0 stop. */
CHANSWEEP_API int dvb_si_parser_parse_pat(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_pmt(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_nit(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_sdt(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_bat(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_eit(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_mgt(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_tvct(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_parse_atsc_eit(dvb_si_parser *parser, const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
/* Descriptor loop of len bytes: trace lines, hex dumps, logical channel numbers. */
CHANSWEEP_API void dvb_si_parser_parse_decriptors(dvb_si_parser *parser, const uint8_t *data, int len) CHANSWEEP_NOEXCEPT;
/* Hex dump of len bytes to standard error. */
CHANSWEEP_API void log_binary(const uint8_t *data, int len, const char *label) CHANSWEEP_NOEXCEPT;

/* Time tables. */
struct tm;
CHANSWEEP_API void dvb_si_parser_parse_tdt_tm(const uint8_t *section, int len, struct tm *tm) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int64_t dvb_si_parser_parse_tdt(const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_parse_atsc_stt(const uint8_t *section, int len) CHANSWEEP_NOEXCEPT;

/* Channel and bouquet records. */
CHANSWEEP_API dvb_channel *dvb_channel_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_channel_free(dvb_channel *channel) CHANSWEEP_NOEXCEPT;
/* The parser's channel for the low 16 bits of service_id, created at the front when new. */
CHANSWEEP_API dvb_channel *dvb_add_cache_entry_if_needed(dvb_si_parser *parser, int service_id) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_bouquet *dvb_bouquet_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_bouquet_entry *dvb_bouquet_entry_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_bouquet_free(dvb_bouquet *bouquet) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_bouquet_entry_free(dvb_bouquet_entry *entry) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_add_service_pid(dvb_si_parser *parser, int pid) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_got_service_pids(const dvb_si_parser *parser) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_can_play_st(const dvb_si_parser *parser, int service_type) CHANSWEEP_NOEXCEPT;
/* 1 when the descriptor loop holds a CA descriptor; its CA_PID goes to *ca_pid when given. */
CHANSWEEP_API int dvb_si_parser_parse_ca_descriptor(dvb_si_parser *parser, const uint8_t *data, int len,
                                                    int *ca_pid) CHANSWEEP_NOEXCEPT;

/* The process-wide static instance, for other programs of the box. */
CHANSWEEP_API void dvb_si_parser_check_static_instance(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_next_static(const uint8_t *data, int len) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_cleanup_static(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_get_atsc_pids_static(int32_t **pids, int *count) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_has_mgt_static(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_si_parser_is_atsc_static(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_si_parser_set_atsc_static(int flag) CHANSWEEP_NOEXCEPT;

/* ---- Tuner configuration and driver interface --------------------------------------------- */

enum dvb_kind { DVB_KIND_DVBT = 0, DVB_KIND_DVBC = 1, DVB_KIND_DVBS = 2, DVB_KIND_ATSC = 3, DVB_KIND_J83B = 4 };

typedef struct dvb_ts_tuner_config {
  char *hardware_id;
  int32_t spi_type; /* 0 serial, 1 parallel */
  int32_t i2c_address;
  int32_t cxd2831_power_gpio_number;
  int32_t cxd2831_power_gpio_poweron_value;
  int32_t dvbt_antenna_power_gpio_number;
  int32_t dvbt_antenna_power_gpio_poweron_value;
  char *supported_dvb_kinds;
} dvb_ts_tuner_config;

typedef struct dvb_ts_tuner_config_list {
  dvb_ts_tuner_config **items;
  int count;
  int capacity;
} dvb_ts_tuner_config_list;

typedef struct dvb_signal_info {
  int8_t snr;
  int8_t strength;
  int32_t ber;
} dvb_signal_info;

struct dvb_scan_range;
typedef struct Tuner Tuner;

/* A driver's tuner: its first seven words are its operations; non-zero means success. */
struct Tuner {
  int (*init)(Tuner *self);
  int (*tune)(Tuner *self, dvb_tune_params *params, uint8_t flags); /* may update params (e.g. the modulation found) */
  int (*scan_range)(Tuner *self, struct dvb_scan_range *range, int arg);
  int (*get_signal_info)(Tuner *self, dvb_signal_info *info);
  int (*is_locked)(Tuner *self);
  int (*finalize)(Tuner *self);
  int (*destroy)(Tuner *self);
};

/* A driver's metadata record, returned by its dvb_ts_tuner_get_metadata_<hardware id>(). */
typedef struct dvb_ts_tuner_metadata {
  int default_spi_type;
  int (*supports_kind)(int kind);
  int (*is_default_kind)(int kind);
  void *unused;
  Tuner *(*create)(const dvb_ts_tuner_config *config);
} dvb_ts_tuner_metadata;

CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mxl241sf(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2834_and_cxd2831(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2817_and_cxd2831(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_cxd2828_and_cxd2831(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_ds3000_and_ts2022(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_mn88436_and_mxl603(void) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API extern dvb_ts_tuner_config_list *dvb_ts_tuner_configs;

CHANSWEEP_API void dvb_config_ensure_loaded(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_config_get_num_tuner_configs(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_config_get_tuner_config_by_ndx(int index) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_config_get_default_tuner_config(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_config_get_alternative_tuner_config(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_config_load_from(const char *path) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_config_get_default_dvb_kinds_str(const dvb_ts_tuner_metadata *metadata, char *buffer,
                                                        int size) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_kind_supported_by_config(const dvb_ts_tuner_config *config, int kind) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_by_hardware_id(const char *id) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_for_kind(int kind) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int embedded_dvbt_is_supported(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int embedded_dvbc_is_supported(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int embedded_dvbs_is_supported(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_ts_tuner_config_create(
    const char *hardware_id, int spi_type, int i2c_address, int cxd2831_power_gpio_number,
    int cxd2831_power_gpio_poweron_value, int dvbt_antenna_power_gpio_number,
    int dvbt_antenna_power_gpio_poweron_value, const char *supported_dvb_kinds) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_tuner_config_list_add(dvb_ts_tuner_config_list *list, dvb_ts_tuner_config *config) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_tuner_config_list_ensure_capacity(dvb_ts_tuner_config_list *list, int count) CHANSWEEP_NOEXCEPT;

/* ---- SI acquisition ----------------------------------------------------------------------- */

/* Media SDK handles (opaque here). */
struct RUA;
struct RUABufferPool;
struct RMFile;

typedef void (*dvb_recorder_callback)(const uint8_t *buffer, uint32_t size);

typedef struct DvbTsSiParser {
  int32_t input_type;
  struct RUA *rua;
  uint32_t task_dram;
  int32_t output_count;
  struct RUABufferPool *output_pools[7];
  uint32_t output_cached_dram[7];
  uint32_t output_uncached_dram[7];
  int32_t pid_entries[100]; /* -1 marks a free slot */
  uint16_t pids[100];
  uint32_t pid_outputs[100];
  uint8_t pmt_filters_set;
  uint8_t pat_filter_set;
  uint8_t si_filters_set;
  uint8_t atsc_filters_set;
  dvb_si_parser *si_parser;
  dvb_bouquet *bouquets;
  uint8_t started;
  uint8_t single_service;
  dvb_recorder_callback recorder_callback;
  int32_t outputs_per_task;
  uint8_t read_from_file;
  const char *file_name; /* not owned */
  uint32_t bytes_read;
  uint32_t byte_limit;
  struct RMFile *file;
  struct RUABufferPool *send_pool;
  uint8_t *send_buffer;
  uint32_t send_size;
  uint8_t fifo_busy;
  uint8_t end_of_stream;
  uint8_t set_system_time;
} DvbTsSiParser;

CHANSWEEP_API DvbTsSiParser *dvb_ts_si_parser_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_read_from_file(DvbTsSiParser *acq, const char *file_name, uint32_t byte_limit) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_set_single_service_mode(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_set_system_time(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_si_parser_set_service_id(DvbTsSiParser *acq, int service_id) CHANSWEEP_NOEXCEPT;
/* 1 on success, 0 on failure (finish must still be called). */
CHANSWEEP_API int dvb_ts_si_parser_start(DvbTsSiParser *acq, int input_type) CHANSWEEP_NOEXCEPT;
/* 0 not finished, 1 finished, 2 error. */
CHANSWEEP_API int dvb_ts_si_parser_next(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
/* Ends the run; playable channels are appended to *channels_out (may be NULL) and point to params
   (may be NULL), which receives the transponder's ids. */
CHANSWEEP_API void dvb_ts_si_parser_finish(DvbTsSiParser *acq, dvb_channel **channels_out, dvb_tune_params *params) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_si_parser_free(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_si_parser_got_service_pids(const DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_bouquet *dvb_ts_si_parser_get_dvb_bouquets(const DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_si_parser_switch_to_recorder_mode(DvbTsSiParser *acq, dvb_recorder_callback callback) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API uint32_t dvb_ts_si_parser_get_demux_task(const DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API uint32_t dvb_ts_si_parser_get_demux_output(const DvbTsSiParser *acq, int index) CHANSWEEP_NOEXCEPT;

/* Demultiplexer task and section filters (SDK statuses: 6 success). */
CHANSWEEP_API int dvb_demux_open(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_add_pid_filter(DvbTsSiParser *acq, int pid, int output) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_remove_pid_filter(DvbTsSiParser *acq, int pid, int output) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int issue_demux_task_command(DvbTsSiParser *acq, int command) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_demux_close(DvbTsSiParser *acq) CHANSWEEP_NOEXCEPT;

/* ---- Transponder scanner ------------------------------------------------------------------ */

typedef struct DvbTsScanner {
  uint8_t start_flags[2];
  int32_t spi_type;
  dvb_tune_params *params; /* not owned */
  DvbTsSiParser *si_acquisition;
  Tuner *tuner; /* not owned */
  uint8_t started;
  uint8_t si_started;
} DvbTsScanner;

typedef struct dvb_scan_callback_data {
  DvbTsScanner *scanner;
  dvb_transponder_holder *transponders;
  dvb_channel *channels;
} dvb_scan_callback_data;

/* found is NULL for a progress report, else the transponder just locked. */
typedef void (*dvb_scan_callback)(void *callback_data, int percent, const dvb_tune_params *found);

typedef struct dvb_scan_range {
  dvb_tune_params params;
  uint32_t end_frequency; /* Hz, inclusive */
  void *callback_data;
  dvb_scan_callback callback;
} dvb_scan_range;

CHANSWEEP_API DvbTsScanner *dvb_ts_scanner_create(Tuner *tuner, int spi_type) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_free(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API Tuner *dvb_ts_scanner_get_tuner(const DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
/* 0 started, 2 no lock, 3 fatal error. */
CHANSWEEP_API int dvb_ts_scanner_start(DvbTsScanner *scanner, uint8_t flag_a, uint8_t flag_b, dvb_tune_params *params) CHANSWEEP_NOEXCEPT;
/* 0 not finished, 1 finished, 2 lock lost, 3 fatal error. */
CHANSWEEP_API int dvb_ts_scanner_next(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_finish(DvbTsScanner *scanner, dvb_channel **channels_out) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_scan_range(DvbTsScanner *scanner, dvb_scan_range *range, int arg) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_callback(void *data, int percent, const dvb_tune_params *found) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_set_system_time(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_set_single_service_mode(DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_bouquet *dvb_ts_scanner_get_dvb_bouquets(const DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_scanner_switch_to_recorder_mode(DvbTsScanner *scanner, dvb_recorder_callback callback) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_ts_scanner_got_service_pids(const DvbTsScanner *scanner) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_scan_callback_data *dvb_scan_callback_data_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_scan_callback_data_free(dvb_scan_callback_data *data) CHANSWEEP_NOEXCEPT;
/* Generic range walk a driver may use as its scan_range; 1 or 0. */
CHANSWEEP_API int scan_dvb_ts_tuner(Tuner *tuner, dvb_scan_range *range) CHANSWEEP_NOEXCEPT;

/* ---- Channel URL output ------------------------------------------------------------------- */

struct str_buf;
struct dvb_param_list_entry;

/* Appends one line per channel of the list whose head *channels is (the array takes each line):
   channel URLs, or test lines for channels without a transponder, sorted by text, with repeated
   service names made unique (the list is re-linked and channels may be renamed; the caller still
   owns them). While "/config/dvb_c_scanning_cache.m3u" exists, the first call of the process
   appends that file's lines instead and later calls append nothing. */
CHANSWEEP_API void dvb_scan_build_channel_urls(dvb_channel **channels, string_array *results) CHANSWEEP_NOEXCEPT;
/* Appends the channel's URL (or test line) to buf, without a terminating NUL. */
CHANSWEEP_API void build_channel_url(const dvb_channel *channel, struct str_buf *buf) CHANSWEEP_NOEXCEPT;
/* Appends "NAME:" for the first entry of list whose value is value or default_value. */
CHANSWEEP_API void dvb_url_append_param(struct str_buf *buf, const struct dvb_param_list_entry *list, int value,
                                        int default_value) CHANSWEEP_NOEXCEPT;
/* Appends "INVERSION_ON:" or "INVERSION_OFF:"; nothing for INVERSION_AUTO; other values are logged. */
CHANSWEEP_API void dvb_url_append_inversion(struct str_buf *buf, int inversion) CHANSWEEP_NOEXCEPT;

/* ---- Scan modes --------------------------------------------------------------------------- */

/* The first configuration whose hardware id equals hw_id, or NULL (logged). */
CHANSWEEP_API dvb_ts_tuner_config *get_required_tuner_config(const char *hw_id) CHANSWEEP_NOEXCEPT;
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
