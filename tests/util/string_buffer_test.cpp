// Growable string buffers: capacity steps and formatted appends.
#include "util/string_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/string_buffer.hpp"

// Grows string buffers from zeroed structs and checks their capacity, length and bytes. Appends
// extend a buffer, and taking its text hands over the memory and resets the struct, so it can be
// used again.
TEST(StringBuffer, CapacityStartsAtLeast64AndThenDoubles) {
  struct Case {
    int from;
    int needed;
    int expected;
  } cases[] = {{0, 10, 64}, {0, 100, 100}, {64, 200, 256}, {64, 64, 64}, {100, 101, 200}, {64, 65, 128}};
  // From 0 the need is taken exactly once it exceeds 64, so 100 gives 100; from 64, a need of 200
  // doubles twice to 256.
  for (const Case &c : cases) {
    str_buf buf = {nullptr, 0, 0};
    if (c.from > 0) str_buf_ensure_capacity(&buf, c.from);
    ASSERT_EQ(buf.capacity, c.from);
    str_buf_ensure_capacity(&buf, c.needed);
    EXPECT_EQ(buf.capacity, c.expected) << c.from << " -> " << c.needed;
    chansweep::str_buf_release(&buf);
  }
}

TEST(StringBuffer, FormattedAppendsAddNoNulAndStopAt1023Bytes) {
  str_buf buf = {nullptr, 0, 0};
  str_buf_append_fmt(&buf, "%s", "");
  EXPECT_EQ(buf.length, 0);
  // Appending an empty text must not allocate.
  EXPECT_EQ(buf.data, nullptr);
  str_buf_append_fmt(&buf, "f=%d", 42);
  EXPECT_EQ(buf.length, 4);
  str_buf_append_fmt(&buf, "%s", std::string(2000, 'x').c_str());
  EXPECT_EQ(buf.length, 4 + 1023);
  // The explicit length lets a NUL byte count as content.
  chansweep::str_buf_append_bytes(&buf, "\0z", 2);
  EXPECT_EQ(buf.length, 4 + 1023 + 2);
  char *text = chansweep::str_buf_take_cstr(&buf);
  EXPECT_EQ(std::string(text, 4 + 1023 + 2), "f=42" + std::string(1023, 'x') + std::string("\0z", 2));
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.length, 0);
  free(text);
  // Even a buffer without memory yields an allocated empty string to free.
  char *empty = chansweep::str_buf_take_cstr(&buf);
  EXPECT_STREQ(empty, "");
  free(empty);
}
