/* Section field reader and stream time, EIT event extraction into the EPG cache, and the ATSC
   multiple string structure with its Huffman-coded text. */
#ifndef CHANSWEEP_DVB_DVB_SI_EPG_PARSER_H
#define CHANSWEEP_DVB_DVB_SI_EPG_PARSER_H

#include <stdint.h>
#include "dvb/epg_cache.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

struct tm;

/* Stream time: seconds since 1970 UTC from the last TDT or STT; 0 until then. */
CHANSWEEP_API extern int64_t _current_time;

/* The next n bytes at *cursor, advancing cursor and remaining; NULL (traced with what) when fewer
   than n remain. */
CHANSWEEP_API const uint8_t *dvb_get_seg(const uint8_t **cursor, int *remaining, int n, const char *what) CHANSWEEP_NOEXCEPT;
/* Day, month and year of tm from a Modified Julian Date (a date field's value below 40587, before
   1970, is read by the tables as the field's next cycle, MJD + 65536). */
CHANSWEEP_API void parseMJD(int mjd, struct tm *tm) CHANSWEEP_NOEXCEPT;
/* New heap string: the stream-time stamp followed by text. */
CHANSWEEP_API char *dvb_add_stamp(const char *text) CHANSWEEP_NOEXCEPT;
/* A log line with the stream-time stamp in front. */
CHANSWEEP_API void dvb_log(const char *format, ...) CHANSWEEP_NOEXCEPT __attribute__((format(printf, 1, 2)));

/* One event of an EIT event loop: its length bytes (12 + descriptors_loop_length) at data. */
typedef struct dvb_eit_event {
  const uint8_t *data;
  int length;
} dvb_eit_event;

/* EIT extraction: every event of one whole EIT section (size includes the CRC_32) is offered to
   the EPG cache under the key "%d-%d-%d" of original_network_id, transport_stream_id and
   service_id. Sections shorter than 18 bytes are ignored. */
CHANSWEEP_API void dvb_parse_eit(const uint8_t *section, int size) CHANSWEEP_NOEXCEPT;
/* Parses a buffer of whole sections, checking each CRC and passing the EIT actual sections (table
   ids 0x4E, 0x50-0x5F) to dvb_parse_eit; returns the bytes left over after the last whole section. */
CHANSWEEP_API int dvb_parse_epg(const uint8_t *buffer, int size) CHANSWEEP_NOEXCEPT;
/* The EPG cache's fill function: reads the dvb_eit_event at event into program (times, name and
   description from the short and extended event descriptors of the event's language). */
CHANSWEEP_API void dvb_get_epg_item_callback(epg_program *program, const void *event) CHANSWEEP_NOEXCEPT;
/* Logs text escaped, as "label: "text"", after the stream-time stamp and "#EPG ". */
CHANSWEEP_API void epg_test_log_str(const char *label, const char *text) CHANSWEEP_NOEXCEPT;
/* Decodes len bytes of DVB text and logs it as "Parsed " what; the caller frees the result. */
CHANSWEEP_API char *parse_str(const uint8_t *data, int len, const char *what) CHANSWEEP_NOEXCEPT;
/* Writes an empty string into out. */
CHANSWEEP_API void dvb_get_time_str(char *out) CHANSWEEP_NOEXCEPT;

/* ATSC multiple string structure: heap UTF-8 string, empty when nothing decodable, NULL when cut
   short. language is a 4-byte area whose first byte is 0 on entry. */
CHANSWEEP_API char *dvb_si_parser_parse_atsc_mss(const uint8_t *data, int length, char *language) CHANSWEEP_NOEXCEPT;
/* Huffman text with the A/65 tree of compression_type 1 (titles) or 2 (descriptions). */
CHANSWEEP_API char *atsc_huffman1_to_string(const uint8_t *data, int length, int compression_type) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
