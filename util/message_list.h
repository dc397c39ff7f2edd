/* Bounded lists of problem messages (at most 999 real messages and a closing notice). */
#ifndef CHANSWEEP_UTIL_MESSAGE_LIST_H
#define CHANSWEEP_UTIL_MESSAGE_LIST_H

#include <stdarg.h>
#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef struct message_list_item {
  char *text;        /* own copy */
  int32_t severity;  /* 1: the error ended a parse; 0: an attribute problem */
} message_list_item;

typedef struct message_list {
  int32_t count;            /* stored messages, at most 1000 */
  message_list_item *items; /* 1000 entries, zero-filled at creation */
} message_list;

/* An empty list; free with ML_free_message_list. */
CHANSWEEP_API message_list *ML_create_message_list(void) CHANSWEEP_NOEXCEPT;
/* Formats the message (at most 999 characters), writes it and a line end to standard error unless
   quiet, and stores it when list is not NULL: the 1000th stored text is "Too many messages, the
   rest are not shown." and later messages are not stored. The result carries no meaning. */
CHANSWEEP_API int ML_add_message(message_list *list, int severity, int quiet, const char *format, ...) CHANSWEEP_NOEXCEPT
    __attribute__((format(printf, 4, 5)));
CHANSWEEP_API int ML_add_message_v(message_list *list, int severity, int quiet, const char *format,
                                   va_list args) CHANSWEEP_NOEXCEPT;
/* Frees every text, the items and the list; NULL is ignored. */
CHANSWEEP_API void ML_free_message_list(message_list *list) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
