/* Per-cent escaping of URL parts. */
#ifndef CHANSWEEP_UTIL_URI_ESCAPE_UTILS_H
#define CHANSWEEP_UTIL_URI_ESCAPE_UTILS_H

#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* New string with control bytes, 0x7F and "%&*./:<>?\| escaped as %xx (lower-case hex);
   the caller frees it. */
CHANSWEEP_API char *escape_uri_part(const char *text) CHANSWEEP_NOEXCEPT;
/* New string with every %xx (either case) turned back into its byte; the caller frees it. */
CHANSWEEP_API char *unescape_uri(const char *text) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
