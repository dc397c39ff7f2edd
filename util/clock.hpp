// Wall clock, monotonic clock, sleeping and clock setting, real or virtual (CHANSWEEP_CLOCK).
#pragma once

#include <cstdint>
#include <string>
#include <sys/time.h>
#include <time.h>

namespace chansweep::clock {

// The virtual clock's default wall-clock start: 2026-01-01 00:00:00 UTC.
inline constexpr int64_t kVirtualWallStart = 1767225600;

// True when the virtual clock is in use (CHANSWEEP_CLOCK=virtual[:SECONDS], or use_virtual()).
bool is_virtual();

// Whole seconds since 1970 UTC, as time().
int64_t wall_seconds();
// Wall-clock time in microseconds since 1970 UTC, as gettimeofday().
int64_t wall_us();
// CLOCK_MONOTONIC; returns 0, or -1 with errno set. The virtual clock moves on by 1 us per reading.
int monotonic_timespec(struct timespec *ts);
// Monotonic time in microseconds; 0, after perror("clock_gettime"), when the clock cannot be read.
int64_t monotonic_us();
// The same reading without the virtual clock's step, for observers that must not move time
// (simulated hardware stamping its events).
int64_t monotonic_peek_us();
// Sleeps (virtual: advances time by) the given microseconds.
void sleep_us(int64_t us);
// Sleeps until the monotonic clock reaches deadline_us (no-op when it has passed).
void sleep_until_us(int64_t deadline_us);
// Sets the system clock: real mode clock_settime(CLOCK_REALTIME); virtual mode moves the virtual
// wall clock and writes the seconds to "/tmp/chansweep_system_time" under the root prefix, never
// through a link nor into anything but a regular file. 0, or -1 with *problem (when given) saying
// why.
int set_system_time(int64_t seconds, std::string *problem = nullptr);

// Days since 1970-01-01 of a Gregorian date (month 1 to 12), for any year.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
// The UTC broken-down time of seconds since 1970, like gmtime_r but for every 64-bit time
// whatever the width of time_t; tm_isdst 0.
void utc_tm(int64_t seconds, struct tm *tm);

// Test controls.
void use_virtual(int64_t wall_start = kVirtualWallStart);
void use_real();
void advance_us(int64_t us);

}  // namespace chansweep::clock
