// Log lines "[pid] [uptime] [UTC time] message" to standard error, or to the system log.
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <syslog.h>
#include <unistd.h>

#include "util/clock.hpp"

namespace {

// Fetched on the first line and kept, also in a forked child.
std::atomic<int> log_pid{-1};
char *log_syslog_prefix = nullptr;
log_lock_function lock_log_function = nullptr;
log_lock_function unlock_log_function = nullptr;

constexpr size_t kTimeTextSize = 256;

// Broken-down UTC time of the last second formatted, so that a burst of lines costs one gmtime_r.
// Per thread, so that lines written from several threads of a host never share a half-written time.
thread_local time_t cached_second = -1;
thread_local struct tm cached_tm;

// sysinfo()'s uptime without a system call: CLOCK_BOOTTIME rounded up to the next whole second.
long uptime_seconds() {
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<long>(ts.tv_sec) + (ts.tv_nsec > 0 ? 1 : 0);
}

void format_time(char *time_text) {
  struct timeval tv;
  chansweep::clock::wall_timeval(&tv);
  if (tv.tv_sec != cached_second) {
    gmtime_r(&tv.tv_sec, &cached_tm);
    cached_second = tv.tv_sec;
  }
  snprintf(time_text, kTimeTextSize, "%04d-%02d-%02d %02d:%02d:%02d.%06d", cached_tm.tm_year + 1900,
           cached_tm.tm_mon + 1, cached_tm.tm_mday, cached_tm.tm_hour, cached_tm.tm_min, cached_tm.tm_sec,
           static_cast<int>(tv.tv_usec));
}

// Writes header, message and newline with one stdio call, so that a line is never split and keeps
// its place among direct writes to standard error.
void write_line(int pid, long uptime, const char *time_text, const char *format, va_list args) {
  char stack[1024];
  int head = snprintf(stack, sizeof stack, "[%d] [%ld] [%s] ", pid, uptime, time_text);
  if (head < 0) return;
  va_list copy;
  va_copy(copy, args);
  int body = vsnprintf(stack + head, sizeof stack - static_cast<size_t>(head), format, copy);
  va_end(copy);
  if (body < 0) return;
  size_t total = static_cast<size_t>(head) + static_cast<size_t>(body) + 1;
  if (total < sizeof stack) {
    stack[total - 1] = '\n';
    fwrite(stack, 1, total, stderr);
    return;
  }
  char *heap = static_cast<char *>(malloc(total + 1));
  if (heap == nullptr) return;
  memcpy(heap, stack, static_cast<size_t>(head));
  vsnprintf(heap + head, static_cast<size_t>(body) + 1, format, args);
  heap[total - 1] = '\n';
  fwrite(heap, 1, total, stderr);
  free(heap);
}

}  // namespace

extern "C" {

int log_vprint(const char *format, va_list args) noexcept {
  if (lock_log_function != nullptr) lock_log_function();
  int pid = log_pid.load(std::memory_order_relaxed);
  if (pid == -1) {
    pid = static_cast<int>(getpid());
    log_pid.store(pid, std::memory_order_relaxed);
  }
  long uptime = uptime_seconds();
  char time_text[kTimeTextSize];
  format_time(time_text);
  if (log_syslog_prefix == nullptr) {
    write_line(pid, uptime, time_text, format, args);
  } else {
    char message[1024];
    vsnprintf(message, sizeof message, format, args);
    syslog(LOG_INFO, "[%d] [%ld] [%s] %s\n", pid, uptime, time_text, message);
  }
  if (unlock_log_function != nullptr) unlock_log_function();
  return 0;
}

int log_print(const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  int result = log_vprint(format, args);
  va_end(args);
  return result;
}

void log_perror(const char *name) noexcept {
  const char *reason = strerror(errno);
  log_print("%s: %s\n", name, reason);
}

void log_print_args(int argc, char **argv) noexcept {
  for (int i = 0; i < argc; i++) log_print("argv[%d] = '%s'", i, argv[i]);
}

void log_redirect_to_syslog(const char *prefix) noexcept {
  free(log_syslog_prefix);
  log_syslog_prefix = strdup(prefix);
  openlog(log_syslog_prefix, LOG_NDELAY, LOG_USER);
}

void log_set_lock_functions(log_lock_function lock, log_lock_function unlock) noexcept {
  lock_log_function = lock;
  unlock_log_function = unlock;
}

}  // extern "C"
