/* The SI parser: the parser of one transport stream with its section maps, the table handlers,
   the time tables, and the channel and bouquet records it fills. */
#ifndef CHANSWEEP_DVB_SI_SI_PARSER_H
#define CHANSWEEP_DVB_SI_SI_PARSER_H

#include <stdint.h>
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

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
  /* The TVCT's virtual channel (0.0 when none), the CA_system_ID of the PMT's first CA descriptor
     (0 when none) and the PID of the first stream with a teletext descriptor (0 when none). */
  int32_t major_channel_number;
  int32_t minor_channel_number;
  int32_t ca_system_id;
  int32_t teletext_pid;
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
  int32_t old_parsed_pmt_count; /* parsed_pmt_count as the completion test last logged it */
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

CHANSWEEP_END_DECLS

#endif
