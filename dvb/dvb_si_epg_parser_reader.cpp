// Section field reader, MJD dates (ETSI EN 300 468 Annex C) and the stream-time stamp of traces.
#include "dvb/dvb_si_epg_parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/log.h"

extern "C" {

int32_t _current_time = 0;

const uint8_t *dvb_get_seg(const uint8_t **cursor, int *remaining, int n, const char *what) noexcept {
  if (n >= 0 && *remaining >= n) {
    const uint8_t *segment = *cursor;
    *cursor += n;
    *remaining -= n;
    return segment;
  }
  if (*remaining > 0) {
    dvb_log("#EPG ERROR: Not enough data for %s; 1st ch: 0x%02X", what, (*cursor)[0]);
  } else {
    dvb_log("#EPG ERROR: Not enough data for %s: len is 0", what);
  }
  return nullptr;
}

void parseMJD(int mjd, struct tm *tm) noexcept {
  const double m = mjd;
  const int y1 = static_cast<int>((m - 15078.2) / 365.25);
  const int m1 = static_cast<int>((m - 14956.1 - static_cast<int>(y1 * 365.25)) / 30.6001);
  const int d = mjd - 14956 - static_cast<int>(y1 * 365.25) - static_cast<int>(m1 * 30.6001);
  const int k = (m1 == 14 || m1 == 15) ? 1 : 0;
  tm->tm_mday = d;
  tm->tm_mon = m1 - 2 - 12 * k;
  tm->tm_year = y1 + k;
  tm->tm_isdst = -1;
  tm->tm_wday = 0;
  tm->tm_yday = 0;
}

char *dvb_add_stamp(const char *text) noexcept {
  size_t size = strlen(text) + 32;
  char *stamped = static_cast<char *>(malloc(size));
  if (stamped == nullptr) abort();
  if (_current_time != 0) {
    time_t t = _current_time;
    struct tm tm;
    gmtime_r(&t, &tm);
    snprintf(stamped, size, "{%04d-%02d-%02d %02d:%02d:%02d} %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  } else {
    snprintf(stamped, size, "{0000-00-00 00:00:00} %s", text);
  }
  return stamped;
}

void dvb_log(const char *format, ...) noexcept {
  char *stamped = dvb_add_stamp(format);
  va_list args;
  va_start(args, format);
  log_vprint(stamped, args);
  va_end(args);
  free(stamped);
}

}  // extern "C"
