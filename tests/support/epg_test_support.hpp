// Test helpers for the EPG cache: a clean process-wide cache per test, and the messages of
// captured log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chansweep::test {

// Removes every channel and restores the defaults (EPG from stream, one day in the past) and
// the absent update listener.
void reset_epg_cache();

// Seconds since 1970 of a UTC date and time.
int64_t utc(int year, int month, int day, int hour, int minute, int second);

}  // namespace chansweep::test
