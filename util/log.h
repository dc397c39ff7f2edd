/* Log lines "[pid] [uptime] [UTC time] message" on standard error or the system log. */
#ifndef CHANSWEEP_UTIL_LOG_H
#define CHANSWEEP_UTIL_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef void (*log_lock_function)(void);
/* Receives a diagnostic's bytes: a whole log line (header, message and newline), or the text of a
   direct write (hex dumps, parser and reader messages) as it would reach standard error. */
typedef void (*log_sink_function)(void *context, const char *text, size_t length);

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
/* Sends every later diagnostic, log lines and direct writes alike, to sink (called on the writing
   thread) instead of standard error or the system log; NULL restores them. */
CHANSWEEP_API void log_set_sink(log_sink_function sink, void *context) CHANSWEEP_NOEXCEPT;
/* A direct diagnostic: the formatted text as it is, without the line header or a newline, to the
   sink or else to standard error. */
CHANSWEEP_API void log_direct(const char *format, ...) CHANSWEEP_NOEXCEPT __attribute__((format(printf, 1, 2)));
CHANSWEEP_API void log_vdirect(const char *format, va_list args) CHANSWEEP_NOEXCEPT;
/* length bytes of text as a direct diagnostic. */
CHANSWEEP_API void log_direct_write(const char *text, size_t length) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
