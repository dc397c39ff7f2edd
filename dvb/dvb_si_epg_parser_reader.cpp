// Section field reader, MJD dates (ETSI EN 300 468 Annex C) and the stream-time stamp of traces.
#include "dvb/dvb_si_epg_parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/log.h"
#include "util/log.hpp"

extern "C" {
int32_t _current_time = 0;
}

namespace {

// "{YYYY-MM-DD HH:MM:SS} " without its terminator.
constexpr size_t kStampLength = 22;

// The stamp of the stream time last formatted, kept while the stream time stays: the traces of
// a section all carry the same one.
__attribute__((tls_model("initial-exec"))) thread_local int32_t stamp_time = 0;
__attribute__((tls_model("initial-exec"))) thread_local char stamp_text[kStampLength + 1] = "{0000-00-00 00:00:00} ";

const char *current_stamp() {
  const int32_t now = _current_time;
  if (now != stamp_time) {
    if (now == 0) {
      snprintf(stamp_text, sizeof stamp_text, "{0000-00-00 00:00:00} ");
    } else {
      time_t t = now;
      struct tm tm;
      gmtime_r(&t, &tm);
      char text[64];
      snprintf(text, sizeof text, "{%04d-%02d-%02d %02d:%02d:%02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
               tm.tm_hour, tm.tm_min, tm.tm_sec);
      // A 32-bit stream time lies in the years 1901 to 2038: the stamp has its fixed width.
      memcpy(stamp_text, text, kStampLength);
    }
    stamp_time = now;
  }
  return stamp_text;
}

}  // namespace

extern "C" {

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
  const size_t length = strlen(text);
  char *stamped = static_cast<char *>(malloc(kStampLength + length + 1));
  if (stamped == nullptr) abort();
  memcpy(stamped, current_stamp(), kStampLength);
  memcpy(stamped + kStampLength, text, length + 1);
  return stamped;
}

void dvb_log(const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  chansweep::log_vprint_after(current_stamp(), kStampLength, format, args);
  va_end(args);
}

}  // extern "C"
