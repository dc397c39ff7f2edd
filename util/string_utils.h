/* Text helpers over NUL-terminated byte strings and (pointer, length) segments. */
#ifndef CHANSWEEP_UTIL_STRING_UTILS_H
#define CHANSWEEP_UTIL_STRING_UTILS_H

#include <stdarg.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* A text segment: not owned, not NUL-terminated. */
typedef struct str_seg {
  const char *str;
  int len;
} str_seg;

/* First byte of text that is not white space. */
CHANSWEEP_API char *str_trim_left(char *text) CHANSWEEP_NOEXCEPT;
/* Overwrites trailing white space with NUL bytes. */
CHANSWEEP_API void str_trim_right(char *text) CHANSWEEP_NOEXCEPT;
/* Trims both ends in place, moving the rest to the start of the buffer; returns text. */
CHANSWEEP_API char *str_strip(char *text) CHANSWEEP_NOEXCEPT;
/* The segment of len bytes at data without leading and trailing white space. */
CHANSWEEP_API void str_seg_strip(str_seg *seg_out, const char *data, int len) CHANSWEEP_NOEXCEPT;
/* First ch within the len bytes at data, or NULL. */
CHANSWEEP_API const char *str_seg_get_first_char(const char *data, int len, char ch) CHANSWEEP_NOEXCEPT;
/* Next field of the cursor text up to separator; the cursor text becomes NULL after the last field. */
CHANSWEEP_API void str_next_token(str_seg *token_out, str_seg *cursor, const char *separator) CHANSWEEP_NOEXCEPT;
/* Formats into *buffer_ptr (caller-owned heap buffer, reallocated as needed); returns it.
   A formatting failure aborts the program. */
CHANSWEEP_API char *sprintf_shared(char **buffer_ptr, const char *format, ...) CHANSWEEP_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
CHANSWEEP_API char *vsprintf_shared(char **buffer_ptr, const char *format, va_list args) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
