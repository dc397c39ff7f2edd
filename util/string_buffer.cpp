// Growable string buffer.
#include "util/string_buffer.h"
#include "util/string_buffer.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// Builds text in a heap block that grows by doubling, so that many small appends cause few
// reallocations. Appends go through str_buf_append_bytes, which reserves room first; the finished
// text leaves through str_buf_take_cstr, or str_buf_release discards it.
void str_buf_ensure_capacity(str_buf *buf, int needed) noexcept {
  if (buf->capacity >= needed) return;
  int capacity = buf->capacity;
  if (capacity == 0) {
    capacity = needed > 64 ? needed : 64;
  } else {
    while (capacity < needed) capacity *= 2;
  }
  char *data = static_cast<char *>(realloc(buf->data, static_cast<size_t>(capacity)));
  if (data == nullptr) abort();
  buf->data = data;
  buf->capacity = capacity;
}

void str_buf_append_fmt(str_buf *buf, const char *format, ...) noexcept {
  char scratch[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (n <= 0) return;
  // vsnprintf returns the untruncated length, so a 2000-byte result is cut to the 1023 bytes that
  // scratch really holds.
  if (n > static_cast<int>(sizeof scratch) - 1) n = static_cast<int>(sizeof scratch) - 1;
  chansweep::str_buf_append_bytes(buf, scratch, n);
}

}  // extern "C"

namespace chansweep {

void str_buf_append_bytes(str_buf *buf, const void *bytes, int len) {
  if (len <= 0) return;
  str_buf_ensure_capacity(buf, buf->length + len);
  memcpy(buf->data + buf->length, bytes, static_cast<size_t>(len));
  buf->length += len;
}

char *str_buf_take_cstr(str_buf *buf) {
  // The extra byte is for the NUL, and it makes even an empty buffer yield an allocated string.
  str_buf_ensure_capacity(buf, buf->length + 1);
  buf->data[buf->length] = '\0';
  char *text = buf->data;
  // Ownership passes to the caller; the cleared buffer can be filled again.
  buf->data = nullptr;
  buf->length = 0;
  buf->capacity = 0;
  return text;
}

void str_buf_release(str_buf *buf) {
  free(buf->data);
  buf->data = nullptr;
  buf->length = 0;
  buf->capacity = 0;
}

}  // namespace chansweep
