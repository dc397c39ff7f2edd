/* Log lines "[pid] [uptime] [UTC time] message" on standard error or the system log. */
#ifndef CHANSWEEP_UTIL_LOG_H
#define CHANSWEEP_UTIL_LOG_H

#include <stdarg.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef void (*log_lock_function)(void);

/* Writes one line; the result carries no meaning. */
CHANSWEEP_API int log_print(const char *format, ...) CHANSWEEP_NOEXCEPT __attribute__((format(printf, 1, 2)));
CHANSWEEP_API int log_vprint(const char *format, va_list args) CHANSWEEP_NOEXCEPT;
/* Logs "name: strerror(errno)". */
CHANSWEEP_API void log_perror(const char *name) CHANSWEEP_NOEXCEPT;
/* Logs "argv[i] = '...'" for every argument. */
CHANSWEEP_API void log_print_args(int argc, char **argv) CHANSWEEP_NOEXCEPT;
/* Sends every later line to the system log (LOG_USER, LOG_INFO) under a copy of prefix. */
CHANSWEEP_API void log_redirect_to_syslog(const char *prefix) CHANSWEEP_NOEXCEPT;
/* Hooks called before and after each line; either may be NULL. */
CHANSWEEP_API void log_set_lock_functions(log_lock_function lock, log_lock_function unlock) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
