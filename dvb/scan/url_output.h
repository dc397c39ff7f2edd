/* The channel URL output: one line per found channel, sorted, with unique names. */
#ifndef CHANSWEEP_DVB_SCAN_URL_OUTPUT_H
#define CHANSWEEP_DVB_SCAN_URL_OUTPUT_H

#include "dvb/si/si_parser.h"
#include "util/basic_string_array.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

struct str_buf;
struct dvb_param_list_entry;

/* Appends one line per channel of the list whose head *channels is (the array takes each line):
   channel URLs, or test lines for channels without a transponder, sorted by text, with repeated
   service names made unique (the list is re-linked and channels may be renamed; the caller still
   owns them). While "/config/dvb_c_scanning_cache.m3u" exists, the first call of the process
   appends that file's lines instead and later calls append nothing. */
CHANSWEEP_API void dvb_scan_build_channel_urls(dvb_channel **channels, string_array *results) CHANSWEEP_NOEXCEPT;
/* Appends the channel's URL (or test line) to buf, without a terminating NUL. */
CHANSWEEP_API void build_channel_url(const dvb_channel *channel, struct str_buf *buf) CHANSWEEP_NOEXCEPT;
/* Appends "NAME:" for the first entry of list whose value is value or default_value. */
CHANSWEEP_API void dvb_url_append_param(struct str_buf *buf, const struct dvb_param_list_entry *list, int value,
                                        int default_value) CHANSWEEP_NOEXCEPT;
/* Appends "INVERSION_ON:" or "INVERSION_OFF:"; nothing for INVERSION_AUTO; other values are logged. */
CHANSWEEP_API void dvb_url_append_inversion(struct str_buf *buf, int inversion) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
