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

namespace chansweep::clock {
namespace {

struct State {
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
  static State s;
  return s;
}

// Reads CHANSWEEP_CLOCK once; the caller holds the mutex.
void init_locked(State &s) {
  if (s.initialised) return;
  s.initialised = true;
  const char *setting = getenv("CHANSWEEP_CLOCK");
  if (setting == nullptr || strncmp(setting, "virtual", 7) != 0) {
    s.known_real.store(true, std::memory_order_release);
    return;
  }
  int64_t start = kVirtualWallStart;
  if (setting[7] == ':') start = strtoll(setting + 8, nullptr, 10);
  s.virtual_mode = true;
  s.wall_us = start * 1000000;
  s.mono_us = 0;
}

void advance_locked(State &s, int64_t us) {
  if (us <= 0) return;
  s.wall_us += us;
  s.mono_us += us;
}

}  // namespace

bool is_virtual() {
  State &s = state();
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

void wall_timeval(struct timeval *tv) {
  State &s = state();
  if (s.known_real.load(std::memory_order_acquire)) {
    gettimeofday(tv, nullptr);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) {
      tv->tv_sec = static_cast<time_t>(s.wall_us / 1000000);
      tv->tv_usec = static_cast<suseconds_t>(s.wall_us % 1000000);
      return;
    }
  }
  gettimeofday(tv, nullptr);
}

int monotonic_timespec(struct timespec *ts) {
  State &s = state();
  if (s.known_real.load(std::memory_order_acquire)) return clock_gettime(CLOCK_MONOTONIC, ts);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) {
      advance_locked(s, 1);
      ts->tv_sec = static_cast<time_t>(s.mono_us / 1000000);
      ts->tv_nsec = static_cast<long>((s.mono_us % 1000000) * 1000);
      return 0;
    }
  }
  return clock_gettime(CLOCK_MONOTONIC, ts);
}

int64_t monotonic_us() {
  struct timespec ts;
  if (monotonic_timespec(&ts) != 0) return 0;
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
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void sleep_until_us(int64_t deadline_us) {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    if (s.virtual_mode) {
      advance_locked(s, deadline_us - s.mono_us);
      return;
    }
  }
  sleep_us(deadline_us - monotonic_us());
}

int set_system_time(int64_t seconds) {
  State &s = state();
  bool virtual_mode;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    init_locked(s);
    virtual_mode = s.virtual_mode;
    if (virtual_mode) s.wall_us = seconds * 1000000;
  }
  if (virtual_mode) {
    std::string path = root_path("/tmp/chansweep_system_time");
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return -1;
    fprintf(f, "%lld\n", static_cast<long long>(seconds));
    return fclose(f) == 0 ? 0 : -1;
  }
  struct timespec ts = {static_cast<time_t>(seconds), 0};
  return clock_settime(CLOCK_REALTIME, &ts);
}

void use_virtual(int64_t wall_start) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.initialised = true;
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
  init_locked(s);
  advance_locked(s, us);
}

}  // namespace chansweep::clock
