// Growable array of owned strings with a NULL terminator entry.
#include "util/basic_string_array.h"
#include "util/memory.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps a heap block of char pointers with one slot more than size, the last holding NULL, so a
// reader can go by count or stop at the NULL. Even an empty array owns such a block, made here. A
// failed allocation in this code aborts.
char **empty_items() {
  char **items = static_cast<char **>(calloc(1, sizeof(char *)));
  if (items == nullptr) abort();
  return items;
}

}  // namespace

extern "C" {

string_array *string_array_create_empty(void) noexcept {
  string_array *array = static_cast<string_array *>(calloc(1, sizeof(string_array)));
  if (array == nullptr) abort();
  array->items = empty_items();
  return array;
}

int string_array_add_occupy(string_array *array, char *string) noexcept {
  // Room for the new string and the NULL after it: at size 2 the block becomes 4 pointers.
  char **items = static_cast<char **>(realloc(array->items, (static_cast<size_t>(array->size) + 2) * sizeof(char *)));
  if (items == nullptr) abort();
  items[array->size] = string;
  items[array->size + 1] = nullptr;
  array->items = items;
  return ++array->size;
}

int string_array_add(string_array *array, const char *string) noexcept {
  return string_array_add_occupy(array, chansweep::copy_text(string));
}

void string_array_clear(string_array *array) noexcept {
  for (int i = 0; i < array->size; i++) free(array->items[i]);
  free(array->items);
  array->items = empty_items();
  array->size = 0;
}

void string_array_free(string_array *array) noexcept {
  if (array == nullptr) return;
  string_array_clear(array);
  // string_array_clear has just installed a fresh empty block, which still has to be freed.
  free(array->items);
  free(array);
}

}  // extern "C"
