/* Parameter lists (names of tuning values), their vocabularies, and the channel URL parser. */
#ifndef CHANSWEEP_DVB_DVB_URL_H
#define CHANSWEEP_DVB_DVB_URL_H

#include <stdint.h>
#include "dvb/dvb_transponder_holder.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* One name of a tuning value; a list ends with an entry whose name is NULL. */
typedef struct dvb_param_list_entry {
  const char *name;
  int32_t value;
} dvb_param_list_entry;

CHANSWEEP_API const dvb_param_list_entry *get_bw_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_fec_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_modulation_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_transmission_mode_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_guard_interval_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_hierarchy_list(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_param_list_entry *get_rolloff_list(void) CHANSWEEP_NOEXCEPT;
/* Name of the first entry whose value equals value, or NULL. */
CHANSWEEP_API const char *param_list_get_name_by_value(const dvb_param_list_entry *list, int value) CHANSWEEP_NOEXCEPT;
/* Exact search of text; 1 and *out set on a hit, else 0 (logged). */
CHANSWEEP_API int parse_param(int *out, const char *text, const dvb_param_list_entry *list) CHANSWEEP_NOEXCEPT;
/* 1 when the whole URL was read into *params. text is not modified. */
CHANSWEEP_API int dvb_parse_url(const char *text, dvb_tune_params *params) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
