/* Growable byte buffer for building texts; it keeps no terminating NUL. */
#ifndef CHANSWEEP_UTIL_STRING_BUFFER_H
#define CHANSWEEP_UTIL_STRING_BUFFER_H

#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef struct str_buf {
  char *data;   /* owned, may be NULL */
  int length;   /* bytes in use */
  int capacity; /* bytes allocated */
} str_buf;

/* Grows capacity to at least needed: from 0 to max(needed, 64), otherwise by doubling. */
CHANSWEEP_API void str_buf_ensure_capacity(str_buf *buf, int needed) CHANSWEEP_NOEXCEPT;
/* Appends the formatted text (at most 1023 bytes) without a terminating NUL. */
CHANSWEEP_API void str_buf_append_fmt(str_buf *buf, const char *format, ...) CHANSWEEP_NOEXCEPT
    __attribute__((format(printf, 2, 3)));

CHANSWEEP_END_DECLS

#endif
