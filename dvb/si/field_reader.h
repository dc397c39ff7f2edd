/* The section field reader, MJD dates, and the stream time with the stamped trace lines. */
#ifndef CHANSWEEP_DVB_SI_FIELD_READER_H
#define CHANSWEEP_DVB_SI_FIELD_READER_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

struct tm;

/* Stream time: seconds since 1970 UTC from the last TDT or STT; 0 until then. */
CHANSWEEP_API extern int64_t _current_time;

/* The next n bytes at *cursor, advancing cursor and remaining; NULL (traced with what) when fewer
   than n remain. */
CHANSWEEP_API const uint8_t *dvb_get_seg(const uint8_t **cursor, int *remaining, int n, const char *what) CHANSWEEP_NOEXCEPT;
/* Day, month and year of tm from a Modified Julian Date (a date field's value below 40587, before
   1970, is read by the tables as the field's next cycle, MJD + 65536). */
CHANSWEEP_API void parseMJD(int mjd, struct tm *tm) CHANSWEEP_NOEXCEPT;
/* New heap string: the stream-time stamp followed by text. */
CHANSWEEP_API char *dvb_add_stamp(const char *text) CHANSWEEP_NOEXCEPT;
/* A log line with the stream-time stamp in front. */
CHANSWEEP_API void dvb_log(const char *format, ...) CHANSWEEP_NOEXCEPT __attribute__((format(printf, 1, 2)));

CHANSWEEP_END_DECLS

#endif
