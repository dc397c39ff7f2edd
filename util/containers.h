/* Ordered associative containers behind opaque handles. Text keys are copied and compared as
   unsigned bytes (a prefix sorts first); id keys are signed 64-bit integers. No locking. */
#ifndef CHANSWEEP_UTIL_CONTAINERS_H
#define CHANSWEEP_UTIL_CONTAINERS_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef struct object_by_string_map object_by_string_map;
typedef struct object_by_id_map object_by_id_map;
typedef struct long_by_string_map long_by_string_map;
typedef struct string_set string_set;
typedef struct string_map string_map;

/* Called on a non-NULL value that a map drops; may be NULL. */
typedef void (*object_release_function)(void *object);
typedef int (*object_by_string_map_predicate)(const char *key, void *value, void *user_data);

CHANSWEEP_API object_by_string_map *object_by_string_map_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void object_by_string_map_free(object_by_string_map *map, object_release_function release) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void object_by_string_map_clear(object_by_string_map *map, object_release_function release) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int object_by_string_map_size(const object_by_string_map *map) CHANSWEEP_NOEXCEPT;
/* 1 when inserted or replaced (the old value released), 0 when the same value was stored already. */
CHANSWEEP_API int object_by_string_map_put(object_by_string_map *map, const char *key, void *value,
                                           object_release_function release) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void *object_by_string_map_get(const object_by_string_map *map, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int object_by_string_map_contains_key(const object_by_string_map *map, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void object_by_string_map_remove(object_by_string_map *map, const char *key,
                                               object_release_function release) CHANSWEEP_NOEXCEPT;
/* New array of the map's own key texts in order, or NULL when empty; the caller frees the array. */
CHANSWEEP_API const char **object_by_string_map_get_keys(const object_by_string_map *map) CHANSWEEP_NOEXCEPT;
/* Erases (releasing values) every entry the predicate accepts; returns how many. */
CHANSWEEP_API int object_by_string_map_filter(object_by_string_map *map, object_by_string_map_predicate predicate,
                                              void *user_data, object_release_function release) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API object_by_id_map *object_by_id_map_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void object_by_id_map_free(object_by_id_map *map, object_release_function release) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void object_by_id_map_clear(object_by_id_map *map, object_release_function release) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int object_by_id_map_size(const object_by_id_map *map) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int object_by_id_map_put(object_by_id_map *map, int64_t key, void *value,
                                       object_release_function release) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void *object_by_id_map_get(const object_by_id_map *map, int64_t key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int object_by_id_map_contains_key(const object_by_id_map *map, int64_t key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void object_by_id_map_remove(object_by_id_map *map, int64_t key, object_release_function release) CHANSWEEP_NOEXCEPT;
/* New array of the keys in order, or NULL when empty; the caller frees it. */
CHANSWEEP_API int64_t *object_by_id_map_get_keys(const object_by_id_map *map) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API long_by_string_map *long_by_string_map_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void long_by_string_map_free(long_by_string_map *map) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void long_by_string_map_clear(long_by_string_map *map) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int long_by_string_map_size(const long_by_string_map *map) CHANSWEEP_NOEXCEPT;
/* Inserts or overwrites. */
CHANSWEEP_API void long_by_string_map_put(long_by_string_map *map, const char *key, int64_t value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int64_t long_by_string_map_get(const long_by_string_map *map, const char *key, int64_t default_value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void long_by_string_map_remove(long_by_string_map *map, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char **long_by_string_map_get_keys(const long_by_string_map *map) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API string_set *string_set_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void string_set_free(string_set *set) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void string_set_clear(string_set *set) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int string_set_size(const string_set *set) CHANSWEEP_NOEXCEPT;
/* 1 when text was new, 0 when present already. */
CHANSWEEP_API int string_set_add(string_set *set, const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int string_set_contains(const string_set *set, const char *text) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void string_set_remove(string_set *set, const char *text) CHANSWEEP_NOEXCEPT;
/* New array of the set's own texts in order, or NULL when empty; the caller frees the array. */
CHANSWEEP_API const char **string_set_get_all(const string_set *set) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API string_map *string_map_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void string_map_free(string_map *map) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void string_map_clear(string_map *map) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int string_map_size(const string_map *map) CHANSWEEP_NOEXCEPT;
/* Inserts or overwrites a copy of value. */
CHANSWEEP_API void string_map_put(string_map *map, const char *key, const char *value) CHANSWEEP_NOEXCEPT;
/* The stored text (owned by the map), or NULL. */
CHANSWEEP_API const char *string_map_get(const string_map *map, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void string_map_remove(string_map *map, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char **string_map_get_keys(const string_map *map) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char **string_map_get_values(const string_map *map) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
