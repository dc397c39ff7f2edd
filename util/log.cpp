// Log lines "[pid] [uptime] [UTC time] message" to standard error, or to the system log.
#include "util/log.h"
#include "util/log.hpp"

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
log_sink_function log_sink = nullptr;
void *log_sink_context = nullptr;

// The line header "[pid] [uptime] [YYYY-MM-DD HH:MM:SS." of the current second, formatted once per
// second (a scan of a recording writes millions of lines); per thread, so that lines written from
// several threads of a host never share a half-written header.
struct HeaderCache {
  int pid = -1;
  long uptime = -1;
  int64_t second = -1;
  // The real wall times (microseconds) between which the uptime stays the same; a clock set
  // backwards or forwards leaves them, and the boot clock is read again.
  int64_t uptime_from_us = 0;
  int64_t uptime_until_us = 0;
  char text[96];
  size_t length = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local HeaderCache header_cache;

// The uptime for a line written at now_us. The boot clock is read again only once it may have
// reached its next whole second, judged on the wall clock; under the virtual clock (whose wall
// time is not the real one) it is read for every line.
long uptime_at(HeaderCache &cache, int64_t now_us, bool real_wall) {
  if (real_wall && cache.uptime >= 0 && now_us >= cache.uptime_from_us && now_us < cache.uptime_until_us) {
    return cache.uptime;
  }
  struct timespec boot;
  if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return 0;
  const long uptime = static_cast<long>(boot.tv_sec) + (boot.tv_nsec > 0 ? 1 : 0);
  // boot.tv_nsec == 0 is the one instant at which the uptime is a whole second already.
  const int64_t to_next_us = boot.tv_nsec > 0 ? (1000000000 - boot.tv_nsec) / 1000 : 0;
  cache.uptime_from_us = now_us;
  cache.uptime_until_us = real_wall ? now_us + to_next_us : 0;
  return uptime;
}

// Appends the six microsecond digits (0 to 999999) and "] ".
char *put_microseconds(char *at, unsigned usec) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  for (int i = 4; i >= 0; i -= 2) {
    memcpy(at + i, kPairs + 2 * (usec % 100), 2);
    usec /= 100;
  }
  at[6] = ']';
  at[7] = ' ';
  return at + 8;
}

// ---- one line of text

// A line being built: a stack buffer, moved to the heap when a line outgrows it.
class Line {
 public:
  Line() = default;
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;
  ~Line() {
    if (data_ != stack_) free(data_);
  }
  // False when the memory for more bytes cannot be had (the line is then not written).
  bool reserve(size_t more) { return more <= capacity_ - size_ || grow(more); }
  // Room for n more bytes at the end, to be taken with advance(); NULL without memory.
  char *tail(size_t n) { return reserve(n) ? data_ + size_ : nullptr; }
  void advance(size_t n) { size_ += n; }
  bool put(const char *text, size_t n) {
    if (!reserve(n)) return false;
    memcpy(data_ + size_, text, n);
    size_ += n;
    return true;
  }
  bool fill(char c, size_t n) {
    if (!reserve(n)) return false;
    memset(data_ + size_, c, n);
    size_ += n;
    return true;
  }
  char *data() { return data_; }
  size_t size() const { return size_; }
  void resize(size_t size) { size_ = size; }

 private:
  __attribute__((noinline)) bool grow(size_t more) {
    size_t capacity = capacity_ * 2;
    while (capacity - size_ < more) capacity *= 2;
    char *grown = static_cast<char *>(malloc(capacity));
    if (grown == nullptr) return false;
    memcpy(grown, data_, size_);
    if (data_ != stack_) free(data_);
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  char stack_[1024];
  char *data_ = stack_;
  size_t size_ = 0;
  size_t capacity_ = sizeof stack_;
};

// One conversion of a format: flags '-' and '0', a width, a precision, a length modifier.
struct Conversion {
  bool left = false;
  bool zero = false;
  size_t width = 0;
  int precision = -1;
  int length = 0;  // 0 int, 'H' char, 'h' short, 'l' long, 'L' long long, 'z', 'j', 't'
};

// The argument of an integer conversion, widened, with its sign taken off. The list is passed by
// pointer: where va_list is not an array type (MIPS o32, ARM, RISC-V) a copy would not move on.
void take_integer(va_list *args, const Conversion &c, bool is_signed, unsigned long long *magnitude, bool *negative) {
  long long value;
  if (is_signed) {
    switch (c.length) {
      case 'H': value = static_cast<signed char>(va_arg(*args, int)); break;
      case 'h': value = static_cast<short>(va_arg(*args, int)); break;
      case 'l': value = va_arg(*args, long); break;
      case 'L': value = va_arg(*args, long long); break;
      case 'z': value = va_arg(*args, ssize_t); break;
      case 'j': value = va_arg(*args, intmax_t); break;
      case 't': value = va_arg(*args, ptrdiff_t); break;
      default: value = va_arg(*args, int); break;
    }
    *negative = value < 0;
    *magnitude = *negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return;
  }
  *negative = false;
  switch (c.length) {
    case 'H': *magnitude = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
    case 'h': *magnitude = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
    case 'l': *magnitude = va_arg(*args, unsigned long); break;
    case 'L': *magnitude = va_arg(*args, unsigned long long); break;
    case 'z': *magnitude = va_arg(*args, size_t); break;
    case 'j': *magnitude = va_arg(*args, uintmax_t); break;
    case 't': *magnitude = static_cast<unsigned long long>(va_arg(*args, ptrdiff_t)); break;
    default: *magnitude = va_arg(*args, unsigned); break;
  }
}

bool put_padded(Line &line, const Conversion &c, const char *sign, size_t sign_length, const char *body,
                size_t body_length) {
  if (c.width == 0) return line.put(sign, sign_length) && line.put(body, body_length);
  const size_t length = sign_length + body_length;
  const size_t pad = c.width > length ? c.width - length : 0;
  if (c.left) return line.put(sign, sign_length) && line.put(body, body_length) && line.fill(' ', pad);
  if (c.zero) return line.put(sign, sign_length) && line.fill('0', pad) && line.put(body, body_length);
  return line.fill(' ', pad) && line.put(sign, sign_length) && line.put(body, body_length);
}

// Formats the message exactly as vsnprintf would, for the conversions log messages use (d i u x X
// c s and %, with the flags '-' and '0', a width, a precision for strings and the length
// modifiers hh h l ll z j t). Returns false, having consumed arguments, for anything else (or
// when memory runs out); the caller then formats the message with vsnprintf instead.
bool format_message(Line &line, const char *format, va_list *args) {
  const char *at = format;
  for (;;) {
    // The text up to the next conversion, in steps of at most 64 bytes.
    for (;;) {
      char *out = line.tail(64);
      if (out == nullptr) return false;
      size_t n = 0;
      while (n < 64 && at[n] != '%' && at[n] != '\0') {
        out[n] = at[n];
        ++n;
      }
      line.advance(n);
      at += n;
      if (*at == '\0') return true;
      if (*at == '%') break;
    }
    ++at;
    Conversion c;
    for (;; ++at) {
      if (*at == '-') {
        c.left = true;
      } else if (*at == '0') {
        c.zero = true;
      } else {
        break;
      }
    }
    while (*at >= '0' && *at <= '9') c.width = c.width * 10 + static_cast<size_t>(*at++ - '0');
    if (c.width > 4096) return false;
    if (*at == '.') {
      ++at;
      c.precision = 0;
      while (*at >= '0' && *at <= '9') {
        c.precision = c.precision * 10 + (*at++ - '0');
        if (c.precision > 1 << 20) return false;
      }
    }
    if (at[0] == 'h' && at[1] == 'h') {
      c.length = 'H';
      at += 2;
    } else if (at[0] == 'l' && at[1] == 'l') {
      c.length = 'L';
      at += 2;
    } else if (*at == 'h' || *at == 'l' || *at == 'z' || *at == 'j' || *at == 't') {
      c.length = *at++;
    }
    const char conversion = *at++;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        if (c.precision >= 0) return false;
        unsigned long long magnitude;
        bool negative;
        take_integer(args, c, conversion == 'd' || conversion == 'i', &magnitude, &negative);
        char text[24];
        char *end = text + sizeof text;
        char *begin = end;
        if (c.width == 0 && conversion != 'x' && conversion != 'X') {
          // The common case: decimal, no padding; the digits go straight into the line.
          char *out = line.tail(sizeof text);
          if (out == nullptr) return false;
          size_t digits = 1;
          for (unsigned long long rest = magnitude / 10; rest != 0; rest /= 10) ++digits;
          const size_t sign = negative ? 1 : 0;
          out[0] = '-';
          for (size_t i = sign + digits; i > sign; --i) {
            out[i - 1] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
          }
          line.advance(sign + digits);
          break;
        }
        if (conversion == 'x' || conversion == 'X') {
          const char *digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
          do {
            *--begin = digits[magnitude & 0xF];
            magnitude >>= 4;
          } while (magnitude != 0);
        } else {
          do {
            *--begin = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
          } while (magnitude != 0);
        }
        if (!put_padded(line, c, "-", negative ? 1 : 0, begin, static_cast<size_t>(end - begin))) return false;
        break;
      }
      case 'c': {
        if (c.zero || c.precision >= 0 || c.length != 0) return false;
        const char ch = static_cast<char>(va_arg(*args, int));
        if (!put_padded(line, c, "", 0, &ch, 1)) return false;
        break;
      }
      case 's': {
        if (c.zero || c.length != 0) return false;
        const char *text = va_arg(*args, const char *);
        if (text == nullptr) return false;
        const size_t n = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : strlen(text);
        if (!put_padded(line, c, "", 0, text, n)) return false;
        break;
      }
      case '%':
        if (c.left || c.zero || c.width != 0 || c.precision >= 0 || c.length != 0) return false;
        if (!line.put("%", 1)) return false;
        break;
      default:
        return false;
    }
  }
}

// Appends the header "[pid] [uptime] [YYYY-MM-DD HH:MM:SS.uuuuuu] " of a line written now.
bool put_header(Line &line) {
  int pid = log_pid.load(std::memory_order_relaxed);
  if (pid == -1) {
    pid = static_cast<int>(getpid());
    log_pid.store(pid, std::memory_order_relaxed);
  }
  const int64_t now_us = chansweep::clock::wall_us();
  const int64_t second = now_us / 1000000;
  HeaderCache &cache = header_cache;
  const long uptime = uptime_at(cache, now_us, !chansweep::clock::is_virtual());
  if (second != cache.second || uptime != cache.uptime || pid != cache.pid) {
    struct tm tm;
    chansweep::clock::utc_tm(second, &tm);
    const int n = snprintf(cache.text, sizeof cache.text, "[%d] [%ld] [%04d-%02d-%02d %02d:%02d:%02d.", pid, uptime,
                           tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cache.length = n > 0 && static_cast<size_t>(n) < sizeof cache.text ? static_cast<size_t>(n) : 0;
    cache.second = second;
    cache.uptime = uptime;
    cache.pid = pid;
  }
  char *out = line.tail(cache.length + 8);
  if (out == nullptr) return false;
  memcpy(out, cache.text, cache.length);
  line.advance(static_cast<size_t>(put_microseconds(out + cache.length, static_cast<unsigned>(now_us % 1000000)) - out));
  return true;
}

// Appends prefix and the formatted message.
bool put_message(Line &line, const char *prefix, size_t prefix_length, const char *format, va_list args) {
  if (!line.put(prefix, prefix_length)) return false;
  const size_t start = line.size();
  va_list copy;
  va_copy(copy, args);
  const bool formatted = format_message(line, format, &copy);
  va_end(copy);
  if (formatted) return true;
  line.resize(start);
  va_list again;
  va_copy(again, args);
  const int body = vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (body < 0 || !line.reserve(static_cast<size_t>(body) + 1)) return false;
  vsnprintf(line.data() + start, static_cast<size_t>(body) + 1, format, args);
  line.resize(start + static_cast<size_t>(body));
  return true;
}

}  // namespace

namespace chansweep {

void log_vprint_after(const char *prefix, size_t prefix_length, const char *format, va_list args) noexcept {
  if (lock_log_function != nullptr) lock_log_function();
  Line line;
  if (put_header(line)) {
    if (log_sink != nullptr) {
      if (put_message(line, prefix, prefix_length, format, args) && line.put("\n", 1)) {
        log_sink(log_sink_context, line.data(), line.size());
      }
    } else if (log_syslog_prefix == nullptr) {
      // Header, message and newline in one stdio call, so that a line is never split and keeps
      // its place among direct writes to standard error.
      if (put_message(line, prefix, prefix_length, format, args) && line.put("\n", 1)) {
        fwrite(line.data(), 1, line.size(), stderr);
      }
    } else {
      char message[1024];
      const size_t kept = prefix_length < sizeof message ? prefix_length : sizeof message - 1;
      memcpy(message, prefix, kept);
      vsnprintf(message + kept, sizeof message - kept, format, args);
      // The header without its closing blank: "[pid] [uptime] [time]".
      syslog(LOG_INFO, "%.*s %s\n", static_cast<int>(line.size() - 1), line.data(), message);
    }
  }
  if (unlock_log_function != nullptr) unlock_log_function();
}

}  // namespace chansweep

extern "C" {

int log_vprint(const char *format, va_list args) noexcept {
  chansweep::log_vprint_after("", 0, format, args);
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

void log_set_sink(log_sink_function sink, void *context) noexcept {
  log_sink = sink;
  log_sink_context = context;
}

void log_direct_write(const char *text, size_t length) noexcept {
  if (log_sink != nullptr) {
    log_sink(log_sink_context, text, length);
  } else {
    fwrite(text, 1, length, stderr);
  }
}

void log_vdirect(const char *format, va_list args) noexcept {
  if (log_sink == nullptr) {
    vfprintf(stderr, format, args);
    return;
  }
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof small) {
    log_sink(log_sink_context, small, static_cast<size_t>(length));
    return;
  }
  char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
  if (text == nullptr) return;
  vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  log_sink(log_sink_context, text, static_cast<size_t>(length));
  free(text);
}

void log_direct(const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  log_vdirect(format, args);
  va_end(args);
}

}  // extern "C"
