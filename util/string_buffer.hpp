// Internal helpers on str_buf shared by the modules that build texts.
#pragma once

#include <cstddef>

#include "util/string_buffer.h"

namespace chansweep {

// Appends len raw bytes.
void str_buf_append_bytes(str_buf *buf, const void *bytes, int len);
// Appends a NUL and hands the text over (the buffer is left empty); never NULL.
char *str_buf_take_cstr(str_buf *buf);
// Frees the data and empties the buffer.
void str_buf_release(str_buf *buf);

}  // namespace chansweep
