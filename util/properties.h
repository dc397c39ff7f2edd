/* Ordered sets of text keys and values, read from and written to "key = value" files. */
#ifndef CHANSWEEP_UTIL_PROPERTIES_H
#define CHANSWEEP_UTIL_PROPERTIES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include "util/containers.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Entries keep the order in which their keys first appeared; keys compare exactly. The set owns
   every key and value text. A set, text or file passed below is never NULL unless stated. */
typedef struct properties {
  int32_t count;
  int32_t capacity;            /* allocated length of keys and values */
  char **keys;
  char **values;
  long_by_string_map *index;   /* key to entry position; NULL for sets without an index */
} properties;

/* New empty set (capacity 16), without or with an index; free with properties_free. */
CHANSWEEP_API properties *properties_create_empty(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API properties *properties_create_with_index(void) CHANSWEEP_NOEXCEPT;
/* Gives the set an index of its current keys; nothing when it has one. */
CHANSWEEP_API void properties_create_index(properties *set) CHANSWEEP_NOEXCEPT;
/* Frees the entries, the arrays, the index and the set; NULL is ignored. */
CHANSWEEP_API void properties_free(properties *set) CHANSWEEP_NOEXCEPT;

/* A new set read from the file (at most 1048576 bytes), or NULL when it cannot be read. */
CHANSWEEP_API properties *properties_load_from_internal_file(const char *path) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API properties *properties_load_from_internal_file_with_index(const char *path) CHANSWEEP_NOEXCEPT;
/* Adds the entries of a text in the file format; a repeated key replaces the earlier value. */
CHANSWEEP_API void properties_build_from_buffer(properties *set, const char *text) CHANSWEEP_NOEXCEPT;
/* Adds the entries of at most 1048576 bytes of the file; 1, or 0 when it cannot be read. */
CHANSWEEP_API int properties_build_from_internal_file(properties *set, const char *path) CHANSWEEP_NOEXCEPT;
/* The same for the whole file; 0 also when the path is not a regular file (a symbolic link is not). */
CHANSWEEP_API int properties_build_from_unlimited_size_internal_file(properties *set, const char *path) CHANSWEEP_NOEXCEPT;
/* New NUL-terminated buffer with the file's bytes, at most limit of them (0: no limit), or NULL.
   The size is the path's own (lstat); the text ends after the bytes actually read. */
CHANSWEEP_API char *properties_do_load_internal_file(const char *path, size_t limit) CHANSWEEP_NOEXCEPT;

/* The value (owned by the set), or NULL when the key is absent. */
CHANSWEEP_API const char *properties_get(const properties *set, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const char *properties_get_str(const properties *set, const char *key, const char *default_value) CHANSWEEP_NOEXCEPT;
/* The value read like strtol/strtoll (base 10) or strtod; the default only when the key is absent.
   properties_get_int clamps to the range of int. */
CHANSWEEP_API int properties_get_int(const properties *set, const char *key, int default_value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API long long properties_get_long_long(const properties *set, const char *key, long long default_value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API double properties_get_double(const properties *set, const char *key, double default_value) CHANSWEEP_NOEXCEPT;
/* Position of the (first) entry with the key, or -1. */
CHANSWEEP_API int properties_find(const properties *set, const char *key) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int properties_contains_key(const properties *set, const char *key) CHANSWEEP_NOEXCEPT;

/* Replaces the value of the key in place or appends an entry; a NULL value does nothing. */
CHANSWEEP_API void properties_set(properties *set, const char *key, const char *value) CHANSWEEP_NOEXCEPT;
/* The same with the value given as length bytes at value. */
CHANSWEEP_API void properties_set_seg(properties *set, const char *key, const char *value, int length) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_set_int(properties *set, const char *key, int value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_set_long_long(properties *set, const char *key, long long value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_set_double(properties *set, const char *key, double value) CHANSWEEP_NOEXCEPT;
/* Appends only when the key is absent (a NULL value does nothing). */
CHANSWEEP_API void properties_set_if_new(properties *set, const char *key, const char *value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_set_int_if_new(properties *set, const char *key, int value) CHANSWEEP_NOEXCEPT;
/* properties_set for every entry of other, in its order; NULL other does nothing. */
CHANSWEEP_API void properties_set_all(properties *set, const properties *other) CHANSWEEP_NOEXCEPT;
/* Appends without looking for an existing key. */
CHANSWEEP_API void properties_force_add_last(properties *set, const char *key, const char *value) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_force_add_last_seg(properties *set, const char *key, const char *value, int value_length) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_force_add_last_seg_by_seg(properties *set, const char *key, int key_length, const char *value,
                                                        int value_length) CHANSWEEP_NOEXCEPT;

/* A new set with copies of the entries in order, indexed when the source is; NULL for NULL. */
CHANSWEEP_API properties *properties_copy(const properties *set) CHANSWEEP_NOEXCEPT;
/* 1 when both hold as many entries and every key of a is in b with an equal value, else 0. */
CHANSWEEP_API int properties_equal(const properties *a, const properties *b) CHANSWEEP_NOEXCEPT;

/* Writes "key = value" lines and closes the file; 0, or EOF when writing or closing failed. */
CHANSWEEP_API int properties_save_to_opened_file(const properties *set, FILE *file) CHANSWEEP_NOEXCEPT;
/* Saves to the path (truncating); 0, or -1 when it cannot be opened (reported on standard output
   unless quiet) or the save failed. */
CHANSWEEP_API int properties_save_to_internal_file(const properties *set, const char *path, int quiet) CHANSWEEP_NOEXCEPT;
/* Saves to path + ".tmp" and renames it over the path; on any failure the temporary file is removed,
   the path is left as it was, and -1 is returned; 0 on success. */
CHANSWEEP_API int properties_save_to_internal_file_using_tmp(const properties *set, const char *path, int quiet) CHANSWEEP_NOEXCEPT;
/* New text of all entries in the written form; the caller frees it. */
CHANSWEEP_API char *properties_save_to_buffer(const properties *set) CHANSWEEP_NOEXCEPT;
/* "title:" then "  key = value" per entry, to the file (NULL: nothing) or to standard output. */
CHANSWEEP_API void properties_dump_to_file(const properties *set, const char *title, FILE *file) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void properties_dump(const properties *set, const char *title) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
