// Section field reader, MJD dates (ETSI EN 300 468 Annex C) and the stream-time stamp of traces.
#include "dvb/si/field_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvb/si/section_reader.hpp"
#include "util/clock.hpp"
#include "util/log.h"
#include "util/log.hpp"

extern "C" {
int64_t _current_time = 0;
}

namespace {

// "{YYYY-MM-DD HH:MM:SS} " without its terminator.
constexpr size_t kStampLength = 22;

// The stamp of the stream time last formatted, kept while the stream time stays: the traces of
// a section all carry the same one.
__attribute__((tls_model("initial-exec"))) thread_local int64_t stamp_time = 0;
__attribute__((tls_model("initial-exec"))) thread_local char stamp_text[kStampLength + 1] = "{0000-00-00 00:00:00} ";

const char *current_stamp() {
  const int64_t now = _current_time;
  if (now != stamp_time) {
    if (now == 0) {
      snprintf(stamp_text, sizeof stamp_text, "{0000-00-00 00:00:00} ");
    } else {
      struct tm tm;
      chansweep::clock::utc_tm(now, &tm);
      char text[64];
      snprintf(text, sizeof text, "{%04d-%02d-%02d %02d:%02d:%02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
               tm.tm_hour, tm.tm_min, tm.tm_sec);
      // Stream times from the tables lie in the years 1970 to 2149: the stamp has its fixed width.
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
  // Exact for every date, unlike the floating-point formula of EN 300 468 Annex C, whose range
  // ends in 2100 (before the last date a wrapped 16-bit field can give).
  struct tm day;
  chansweep::clock::utc_tm((static_cast<int64_t>(mjd) - 40587) * 86400, &day);
  tm->tm_mday = day.tm_mday;
  tm->tm_mon = day.tm_mon;
  tm->tm_year = day.tm_year;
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

namespace chansweep {

int64_t utc_time_field(const uint8_t *field) {
  return (mjd_of_field(be16(field)) - 40587) * 86400 + bcd(field[2]) * 3600 + bcd(field[3]) * 60 + bcd(field[4]);
}

}  // namespace chansweep
