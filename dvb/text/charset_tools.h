/* Broadcast text to UTF-8: the character tables of EN 300 468 Annex A, ISO 6937, 16-bit Unicode.
   Every result is a NUL-terminated heap string owned by the caller and never NULL.
   Not reentrant: the work buffers and the iconv descriptor are process-wide. */
#ifndef CHANSWEEP_DVB_TEXT_CHARSET_TOOLS_H
#define CHANSWEEP_DVB_TEXT_CHARSET_TOOLS_H

#include <stddef.h>
#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Character table assumed for broadcast text without a selector byte: 0 ISO-8859-1,
   1 ISO 6937, 2 UTF-8. */
CHANSWEEP_API extern int dvb_default_encoding;

/* Decodes with the table of dvb_default_encoding when the string names none. */
CHANSWEEP_API char *decode_dvb_str(const uint8_t *data, int len) CHANSWEEP_NOEXCEPT;
/* As decode_dvb_str; *emphasized (set to NULL by the caller) receives the emphasized copy or NULL. */
CHANSWEEP_API char *decode_dvb_str_with_emphasis(const uint8_t *data, int len, char **emphasized) CHANSWEEP_NOEXCEPT;
/* The worker: the default encoding given by name; emphasized may be NULL. */
CHANSWEEP_API char *decode_dvb_str_dc(const uint8_t *data, int len, const char *default_encoding_name,
                                      char **emphasized) CHANSWEEP_NOEXCEPT;
/* 16-bit big-endian Unicode without selector byte; emphasized may be NULL. */
CHANSWEEP_API char *dvb_convert_charset_utf_16be(const uint8_t *data, int len, char **emphasized) CHANSWEEP_NOEXCEPT;
/* Converts one run with iconv into *out, advancing *out and decreasing *out_left. */
CHANSWEEP_API void dvb_convert_segment(const uint8_t *in, int in_len, char **out, size_t *out_left,
                                       const char *encoding_name) CHANSWEEP_NOEXCEPT;
/* Heap copy of len bytes plus a NUL. */
CHANSWEEP_API char *dvb_strdup(const char *data, int len) CHANSWEEP_NOEXCEPT;
/* Logs "prefix label: "text"" with the text escaped. */
CHANSWEEP_API void log_dvb_str(const char *prefix, const char *label, const char *text) CHANSWEEP_NOEXCEPT;
/* "buf:" and " %02x" per byte, to standard error. */
CHANSWEEP_API void log_all_buffer(const uint8_t *data, int count) CHANSWEEP_NOEXCEPT;
/* "ISO-8859-1" for 0, "utf8" for 2, "ISO-6937" otherwise. */
CHANSWEEP_API const char *get_dvb_default_encoding(int code) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
