// The clock module: real system clocks, or a deterministic virtual clock that advances only when
// the program sleeps or reads the monotonic clock, so that every timeout runs instantly in tests.
#include "util/clock.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

#include "util/file_utils.hpp"
#include "util/log.h"

namespace chansweep::clock {
namespace {

// Answers time readings and sleeps either from the system or from two counters in one process-wide
// State. The first call that needs the mode takes it from CHANSWEEP_CLOCK, unless use_virtual or
// use_real has chosen it before. In virtual mode sleeps and monotonic readings move both counters
// together through advance_locked, while set_system_time moves the wall counter alone. The
// calendar functions are plain arithmetic and touch no state.
struct State {
  // Guards the plain fields below; known_real may be read without it.
  std::mutex mutex;
  // Set once the mode is known to be real: readings of the real clocks then take no lock (the
  // log reads the wall clock for every line).
  std::atomic<bool> known_real{false};
  bool initialised = false;
  bool virtual_mode = false;
  int64_t wall_us = 0;  // virtual wall clock, microseconds since 1970
  int64_t mono_us = 0;  // virtual monotonic clock, microseconds
};

State &state() {
  // Constructed on the first call, which C++ makes thread-safe, so the clock also works during
  // static initialisation.
  static State s;
  return s;
}

// Reads CHANSWEEP_CLOCK once; the caller holds the mutex.
void init_locked(State &s) {
  if (s.initialised) return;
  s.initialised = true;
  const char *setting = getenv("CHANSWEEP_CLOCK");
  // Only the first seven characters count, so "virtual:100" matches too; unset or different text
  // selects the real clocks.
  if (setting == nullptr || strncmp(setting, "virtual", 7) != 0) {
    s.known_real.store(true, std::memory_order_release);
    return;
  }
  int64_t start = kVirtualWallStart;
  // "virtual:100" starts the wall counter at 100 s, stored as 100000000 us.
  if (setting[7] == ':') start = strtoll(setting + 8, nullptr, 10);
  s.virtual_mode = true;
  s.wall_us = start * 1000000;
  s.mono_us = 0;
}

void advance_locked(State &s, int64_t us) {
  // Zero and negative steps are dropped, so a past deadline from sleep_until_us cannot turn the
  // counters back.
  if (us <= 0) return;
  s.wall_us += us;
  s.mono_us += us;
}

}  // namespace

bool is_virtual() {
  State &s = state();
  // False here means virtual or not yet decided, so the locked path below has to settle it.
  if (s.known_real.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(s.mutex);
  init_locked(s);
  return s.virtual_mode;
}

int64_t wall_seconds() {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) return s.wall_us / 1000000;
  }
  return static_cast<int64_t>(time(nullptr));
}

int64_t wall_us() {
  State &s = state();
  if (!s.known_real.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) return s.wall_us;
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int monotonic_timespec(struct timespec *ts) {
  State &s = state();
  if (s.known_real.load(std::memory_order_acquire)) return clock_gettime(CLOCK_MONOTONIC, ts);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) {
      // Stepping before the reading lets a loop that only polls for a deadline end without
      // sleeping.
      advance_locked(s, 1);
      ts->tv_sec = static_cast<time_t>(s.mono_us / 1000000);
      // The microseconds left over become nanoseconds: 2500001 us gives 2 s and 500001000 ns.
      ts->tv_nsec = static_cast<long>((s.mono_us % 1000000) * 1000);
      return 0;
    }
  }
  return clock_gettime(CLOCK_MONOTONIC, ts);
}

int64_t monotonic_us() {
  struct timespec ts;
  if (monotonic_timespec(&ts) != 0) {
    log_direct("clock_gettime: %s\n", strerror(errno));
    return 0;
  }
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t monotonic_peek_us() {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) return s.mono_us;
  }
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleep_us(int64_t us) {
  if (us <= 0) return;
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) {
      advance_locked(s, us);
      return;
    }
  }
  struct timespec req = {static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  // An interrupted nanosleep writes the remaining time back into req, so the retry sleeps only the
  // rest.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void sleep_until_us(int64_t deadline_us) {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) {
      // Reads mono_us directly under the lock, so the time lands exactly on the deadline without
      // the extra step of a reading.
      advance_locked(s, deadline_us - s.mono_us);
      return;
    }
  }
  sleep_us(deadline_us - monotonic_us());
}

int set_system_time(int64_t seconds, std::string *problem) {
  State &s = state();
  bool virtual_mode;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    virtual_mode = s.virtual_mode;
    // mono_us stays as it is, so setting the date does not disturb running timeouts.
    if (virtual_mode) s.wall_us = seconds * 1000000;
  }
  if (virtual_mode) {
    std::string why;
    const int fd = open_fixed_for_writing("/tmp/chansweep_system_time", false, why);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
      if (fd >= 0) close(fd);
      if (problem != nullptr) *problem = "\"/tmp/chansweep_system_time\" " + why;
      return -1;
    }
    fprintf(f, "%lld\n", static_cast<long long>(seconds));
    // The text is still buffered until fclose, so a write error can first show up here.
    if (fclose(f) == 0) return 0;
    if (problem != nullptr) *problem = std::string("\"/tmp/chansweep_system_time\" ") + strerror(errno);
    return -1;
  }
  struct timespec ts = {static_cast<time_t>(seconds), 0};
  // With a 32-bit time_t a large value does not survive the cast; it is reported as EOVERFLOW
  // instead of setting a wrong time.
  if (static_cast<int64_t>(ts.tv_sec) != seconds) errno = EOVERFLOW;
  if (static_cast<int64_t>(ts.tv_sec) == seconds && clock_settime(CLOCK_REALTIME, &ts) == 0) return 0;
  if (problem != nullptr) *problem = strerror(errno);
  return -1;
}

// Civil-date conversions of the proleptic Gregorian calendar in 400-year eras (H. Hinnant,
// "chrono-Compatible Low-Level Date Algorithms").
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first: year -1 becomes -400 /
  // 400, era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // The fraction gives the days before the month, counted from March: for April (153 * 1 + 2) / 5
  // = 31.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 is the count reached for 1970-01-01, which therefore
  // returns 0.
  return era * 146097 + day_of_era - 719468;
}

void utc_tm(int64_t seconds, struct tm *tm) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // The remainder has the sign of seconds: -1 gives day 0 and rest -1, corrected to day -1 and
  // 86399, or 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  // Taking out the leap days first keeps the result within 0 to 399, even for day 146096, the last
  // of an era.
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of days_from_civil, 0 being March: day 31 gives (155 + 2) / 153 = 1,
  // April, and then day 1.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  *tm = {};
  tm->tm_sec = static_cast<int>(rest % 60);
  tm->tm_min = static_cast<int>(rest / 60 % 60);
  tm->tm_hour = static_cast<int>(rest / 3600);
  tm->tm_mday = static_cast<int>(day);
  tm->tm_mon = static_cast<int>(month - 1);
  tm->tm_year = static_cast<int>(year - 1900);
  // 1970-01-01 was a Thursday, hence the 4; the added 7 keeps days before it positive, so day -1
  // gives 3, Wednesday.
  tm->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  tm->tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1));
}

void use_virtual(int64_t wall_start) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.initialised = true;
  // Sends readers back to the locked path, where they see virtual_mode.
  s.known_real.store(false, std::memory_order_release);
  s.virtual_mode = true;
  s.wall_us = wall_start * 1000000;
  s.mono_us = 0;
}

void use_real() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.initialised = true;
  s.virtual_mode = false;
  s.known_real.store(true, std::memory_order_release);
}

void advance_us(int64_t us) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Has to come first, because a later first initialisation would overwrite the advanced counters.
  init_locked(s);
  advance_locked(s, us);
}

}  // namespace chansweep::clock
