// Growable arrays of owned strings, always NULL-terminated.
#include "util/basic_string_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Fills one array through an add that copies and an add that keeps the caller's pointer, then
// clears and refills it, checking the NULL after the last item along the way.
TEST(StringArray, AddsCopiesOrTakesOwnershipAndStaysNullTerminated) {
  string_array *array = string_array_create_empty();
  EXPECT_EQ(array->size, 0);
  EXPECT_EQ(array->items[0], nullptr);
  char text[] = "copied";
  EXPECT_EQ(string_array_add(array, text), 1);
  // Changing the buffer after the add shows that the array holds its own copy of the text.
  text[0] = 'X';
  char *owned = strdup("owned");
  EXPECT_EQ(string_array_add_occupy(array, owned), 2);
  for (int i = 0; i < 100; i++) string_array_add(array, std::to_string(i).c_str());
  EXPECT_EQ(array->size, 102);
  EXPECT_STREQ(array->items[0], "copied");
  // Comparing pointers shows that the strdup block itself is stored; the test does not free it,
  // since the array now owns it.
  EXPECT_EQ(array->items[1], owned);
  EXPECT_STREQ(array->items[101], "99");
  // 2 + 100 items take indexes 0 to 101, so the terminator sits at 102.
  EXPECT_EQ(array->items[102], nullptr);
  int walked = 0;
  for (char **item = array->items; *item != nullptr; item++) walked++;
  EXPECT_EQ(walked, 102);

  string_array_clear(array);
  EXPECT_EQ(array->size, 0);
  ASSERT_NE(array->items, nullptr);
  EXPECT_EQ(array->items[0], nullptr);
  EXPECT_EQ(string_array_add(array, "again"), 1);
  EXPECT_EQ(array->items[1], nullptr);
  string_array_free(array);
  string_array_free(nullptr);
}
