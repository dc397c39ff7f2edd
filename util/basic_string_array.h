/* Growable array of owned strings, always followed by a NULL entry. */
#ifndef CHANSWEEP_UTIL_BASIC_STRING_ARRAY_H
#define CHANSWEEP_UTIL_BASIC_STRING_ARRAY_H

#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef struct string_array {
  int size;
  char **items; /* size strings, then NULL */
} string_array;

CHANSWEEP_API string_array *string_array_create_empty(void) CHANSWEEP_NOEXCEPT;
/* Appends string itself (the array takes it; not NULL); returns the new size. */
CHANSWEEP_API int string_array_add_occupy(string_array *array, char *string) CHANSWEEP_NOEXCEPT;
/* Appends a copy; returns the new size. */
CHANSWEEP_API int string_array_add(string_array *array, const char *string) CHANSWEEP_NOEXCEPT;
/* Frees every string and the item array; size 0. */
CHANSWEEP_API void string_array_clear(string_array *array) CHANSWEEP_NOEXCEPT;
/* Clears and frees the array; NULL is ignored. */
CHANSWEEP_API void string_array_free(string_array *array) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
