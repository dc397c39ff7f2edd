// Text helpers: trimming, segments, tokenizing, formatting into a shared buffer.
#include "util/string_utils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// Trims, splits and formats byte strings. The segment functions return pointers into the caller's
// text, the strip functions edit it in place, and the shared formatter reuses one heap buffer
// between calls.
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

extern "C" {

char *str_trim_left(char *text) noexcept {
  while (*text != '\0' && is_space(*text)) text++;
  return text;
}

void str_trim_right(char *text) noexcept {
  size_t n = strlen(text);
  while (n > 0 && is_space(text[n - 1])) text[--n] = '\0';
}

char *str_strip(char *text) noexcept {
  str_trim_right(text);
  char *start = str_trim_left(text);
  // The regions overlap, hence memmove; the added 1 carries the NUL along.
  if (start != text) memmove(text, start, strlen(start) + 1);
  return text;
}

void str_seg_strip(str_seg *seg_out, const char *data, int len) noexcept {
  int begin = 0;
  // A negative length counts as empty. Blank input gives length 0.
  int end = len > 0 ? len : 0;
  while (begin < end && is_space(data[begin])) begin++;
  while (end > begin && is_space(data[end - 1])) end--;
  seg_out->str = data + begin;
  seg_out->len = end - begin;
}

const char *str_seg_get_first_char(const char *data, int len, char ch) noexcept {
  if (len <= 0) return nullptr;
  return static_cast<const char *>(memchr(data, ch, static_cast<size_t>(len)));
}

// The cursor text must be NUL-terminated, as its len is not consulted. With separator ",", "a,b,"
// yields "a", "b" and an empty token, and then the cursor is NULL. Further calls keep returning
// empty tokens, so loops should test the cursor.
void str_next_token(str_seg *token_out, str_seg *cursor, const char *separator) noexcept {
  if (cursor->str == nullptr) {
    token_out->str = "";
    token_out->len = 0;
    return;
  }
  const char *found = strstr(cursor->str, separator);
  token_out->str = cursor->str;
  if (found != nullptr) {
    token_out->len = static_cast<int>(found - cursor->str);
    cursor->str = found + strlen(separator);
    cursor->len = static_cast<int>(strlen(cursor->str));
  } else {
    token_out->len = static_cast<int>(strlen(cursor->str));
    cursor->str = nullptr;
    cursor->len = 0;
  }
}

char *vsprintf_shared(char **buffer_ptr, const char *format, va_list args) noexcept {
  // Measuring uses up a va_list, so it works on a copy and args stays fresh for the final
  // formatting.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Sizes double from 64 and include the NUL: 63 characters fit in 64 bytes, 64 need 128.
  size_t size = 64;
  while (n >= 0 && size < static_cast<size_t>(n) + 1) size *= 2;
  if (n < 0) {
    printf("vsprintf_shared failed: format = '%s', n = %d, s = %d\n", format, n, static_cast<int>(size));
    printf("***");
    va_list again;
    va_copy(again, args);
    vprintf(format, again);
    va_end(again);
    printf("***");
    fflush(stdout);
    abort();
  }
  // The allocator is asked for the block's size, so callers keep just the pointer, which must be
  // NULL or come from malloc.
  if (*buffer_ptr == nullptr || malloc_usable_size(*buffer_ptr) < size) {
    char *grown = static_cast<char *>(realloc(*buffer_ptr, size));
    if (grown == nullptr) abort();
    *buffer_ptr = grown;
  }
  vsnprintf(*buffer_ptr, size, format, args);
  return *buffer_ptr;
}

char *sprintf_shared(char **buffer_ptr, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  char *result = vsprintf_shared(buffer_ptr, format, args);
  va_end(args);
  return result;
}

}  // extern "C"
