/* Parameter lists (names of tuning values), their vocabularies, and the channel URL parser. */
#ifndef CHANSWEEP_DVB_TUNING_URL_H
#define CHANSWEEP_DVB_TUNING_URL_H

#include <stdint.h>
#include "dvb/tuning/transponder_holder.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* One name of a tuning value; a list ends with an entry whose name is NULL. Several names may
   share a value; a lookup by value takes the first in list order. */
typedef struct dvb_param_list_entry {
  const char *name;
  int32_t value;
} dvb_param_list_entry;

/* The lists of channel URLs and the command line, in their stored order (static, not owned). */
CHANSWEEP_API const dvb_param_list_entry *get_bw_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_fec_list(void) CHANSWEEP_NOEXCEPT;
/* The constellation list. */
CHANSWEEP_API const dvb_param_list_entry *get_modulation_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_transmission_mode_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_guard_interval_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_hierarchy_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_rolloff_list(void) CHANSWEEP_NOEXCEPT;
/* Name of the first entry whose value equals value, or NULL. */
CHANSWEEP_API const char *param_list_get_name_by_value(const dvb_param_list_entry *list, int value) CHANSWEEP_NOEXCEPT;
/* Exact, case-sensitive search of text; 1 and *out set on a hit, else 0 (logged, *out unchanged). */
CHANSWEEP_API int parse_param(int *out, const char *text, const dvb_param_list_entry *list) CHANSWEEP_NOEXCEPT;

/* 1 when the whole URL was read into *params, else 0 (params then holds what was read so far).
   Writes its trace and messages to standard error. text is not modified: the parser cuts a copy. */
CHANSWEEP_API int dvb_parse_url(const char *text, dvb_tune_params *params) CHANSWEEP_NOEXCEPT;

/* Token readers over a writable text cut in place at each ':'; *cursor advances past the token. */
/* The next token (possibly empty), or NULL when cursor, *cursor or the remaining text is empty. */
CHANSWEEP_API char *get_param_str(char **cursor) CHANSWEEP_NOEXCEPT;
/* A name of list, abbreviations allowed, case ignored: 0 and *out set, -1 no token, -2 syntax error. */
CHANSWEEP_API int try_parse_param(char **cursor, const dvb_param_list_entry *list, int *out,
                                  const char *name) CHANSWEEP_NOEXCEPT;
/* A decimal integer: 0 and *out set, -1 no token, -4 outside the signed 32-bit range. */
CHANSWEEP_API int try_parse_int(char **cursor, int *out, const char *name) CHANSWEEP_NOEXCEPT;
/* 1 for a code rate from FEC_1_2 to FEC_9_10 (FEC_AUTO included), else 0 (reported). */
CHANSWEEP_API int fec_is_valid(int value) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
