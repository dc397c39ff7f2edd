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
CHANSWEEP_API extern int32_t _current_time;

/* The next n bytes at *cursor, advancing cursor and remaining; NULL (traced with what) when fewer
   than n remain. */
CHANSWEEP_API const uint8_t *dvb_get_seg(const uint8_t **cursor, int *remaining, int n, const char *what) CHANSWEEP_NOEXCEPT;
/* Day, month and year of tm from a Modified Julian Date. */
CHANSWEEP_API void parseMJD(int mjd, struct tm *tm) CHANSWEEP_NOEXCEPT;
/* New heap string: the stream-time stamp followed by text. */
CHANSWEEP_API char *dvb_add_stamp(const char *text) CHANSWEEP_NOEXCEPT;
/* A log line with the stream-time stamp in front. */
CHANSWEEP_API void dvb_log(const char *format, ...) CHANSWEEP_NOEXCEPT __attribute__((format(printf, 1, 2)));

/* EIT extraction. */
CHANSWEEP_API void dvb_parse_eit(const uint8_t *section, int size) CHANSWEEP_NOEXCEPT;
/* Returns the bytes left over after the last whole section. */
CHANSWEEP_API int dvb_parse_epg(const uint8_t *buffer, int size) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_get_epg_item_callback(epg_program *program, const void *event) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void epg_test_log_str(const char *label, const char *text) CHANSWEEP_NOEXCEPT;
/* Decoded, logged heap string; the caller frees it. */
CHANSWEEP_API char *parse_str(const uint8_t *data, int len, const char *what) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_get_time_str(char *out) CHANSWEEP_NOEXCEPT;

/* ATSC multiple string structure: heap UTF-8 string, empty when nothing decodable, NULL when cut
   short. language is a 4-byte area whose first byte is 0 on entry. */
CHANSWEEP_API char *dvb_si_parser_parse_atsc_mss(const uint8_t *data, int length, char *language) CHANSWEEP_NOEXCEPT;
/* Huffman text with the A/65 tree of compression_type 1 (titles) or 2 (descriptions). */
CHANSWEEP_API char *atsc_huffman1_to_string(const uint8_t *data, int length, int compression_type) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
