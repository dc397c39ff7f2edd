/* The EPG cache: programs per channel, updated by EIT version, sorted without overlaps. It holds
   at most about 200,000 programs or 32 MiB: past either bound the programs that start last are
   dropped (logged once until the cache is emptied), so a week of 300 services stays whole. */
#ifndef CHANSWEEP_DVB_EPG_EPG_CACHE_H
#define CHANSWEEP_DVB_EPG_EPG_CACHE_H

#include <stdint.h>
#include "util/containers.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* A program handed to and from callers; owned by whoever holds it. */
typedef struct epg_program {
  int64_t start; /* seconds since 1970 UTC */
  int64_t end;
  char *name;        /* owned, required */
  char *description; /* owned, or NULL */
} epg_program;

/* Growable array of owned programs. Starts with capacity 4; grows to twice plus one (4, 9, 19, ...),
   or from 0 to exactly what is needed. */
typedef struct epg_program_list {
  epg_program **items;
  int count;
  int capacity;
} epg_program_list;

/* One program of a channel, owned by the channel's list. */
typedef struct epg_program_record {
  int64_t start; /* seconds since 1970 UTC */
  int64_t end;
  char *name;        /* owned, never NULL */
  char *description; /* owned, or NULL */
  int event_id;      /* EIT event_id, -1 when none */
  int version;       /* EIT version_number that last set it, -1 when none */
  int64_t created;   /* monotonic microseconds at creation; kept across updates */
} epg_program_record;

/* Growable array of owned records; grows like epg_program_list. */
typedef struct epg_program_record_list {
  epg_program_record **items;
  int count;
  int capacity;
} epg_program_record_list;

/* The programs of one channel, owned by the cache's channel map. */
typedef struct epg_channel {
  epg_program_record_list *programs;
  uint8_t needs_sort;          /* set by changes; the next reader sorts and removes overlaps */
  uint8_t epg_from_stream;     /* EPG comes from EIT events, with ids and versions */
  int32_t keep_epg_in_past_sec; /* how long programs stay after their start */
  int64_t updated;             /* monotonic microseconds of the last change of the programs */
  object_by_id_map *event_index; /* event_id to record, not owning; NULL when absent */
} epg_channel;

/* Fills the cache's temporary program from the caller's event; runs under the cache lock and
   must not call into the cache. The program arrives with start and end -1 and empty heap texts;
   texts put in place of them must be heap strings (the replaced ones freed). */
typedef void (*epg_cache_fill_function)(epg_program *program, const void *event);
/* Told of a change of a channel's programs, after the cache lock was released; the result is
   ignored. */
typedef int (*epg_cache_update_listener_function)(const char *key, int64_t start, int64_t end);

/* New program with copies of name and description (a NULL description stays NULL). */
CHANSWEEP_API epg_program *epg_program_create(int64_t start, int64_t end, const char *name,
                                              const char *description) CHANSWEEP_NOEXCEPT;
/* Frees texts and record; NULL is ignored. */
CHANSWEEP_API void epg_program_free(epg_program *program) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API epg_program_list *epg_program_list_create(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API epg_program_list *epg_program_list_create_with_capacity(int capacity) CHANSWEEP_NOEXCEPT;
/* Appends program; the list takes it. */
CHANSWEEP_API void epg_program_list_add(epg_program_list *list, epg_program *program) CHANSWEEP_NOEXCEPT;
/* Puts program at index (0 <= index < count), freeing the one it replaces. */
CHANSWEEP_API void epg_program_list_set(epg_program_list *list, int index, epg_program *program) CHANSWEEP_NOEXCEPT;
/* Frees the program at index and closes the gap; returns the new count. */
CHANSWEEP_API int epg_program_list_remove(epg_program_list *list, int index) CHANSWEEP_NOEXCEPT;
/* Frees the last program (if any); returns the new count. */
CHANSWEEP_API int epg_program_list_remove_last(epg_program_list *list) CHANSWEEP_NOEXCEPT;
/* Frees every program; count 0. */
CHANSWEEP_API void epg_program_list_clear(epg_program_list *list) CHANSWEEP_NOEXCEPT;
/* Clears, then frees the array and the list; NULL is ignored. */
CHANSWEEP_API void epg_program_list_free(epg_program_list *list) CHANSWEEP_NOEXCEPT;

CHANSWEEP_API epg_program_record_list *epg_program_record_list_create(void) CHANSWEEP_NOEXCEPT;
/* Appends record; the list takes it. */
CHANSWEEP_API void epg_program_record_list_add(epg_program_record_list *list, epg_program_record *record) CHANSWEEP_NOEXCEPT;
/* Frees every record; count 0. */
CHANSWEEP_API void epg_program_record_list_clear(epg_program_record_list *list) CHANSWEEP_NOEXCEPT;
/* Clears, then frees the array and the list; NULL is ignored. */
CHANSWEEP_API void epg_program_record_list_free(epg_program_record_list *list) CHANSWEEP_NOEXCEPT;
/* On a list sorted by start: the index of the last record starting at or before t (t may lie in
   a gap after it), or -1. */
CHANSWEEP_API int epg_program_list_bsearch(int64_t t, const epg_program_record_list *list) CHANSWEEP_NOEXCEPT;

/* Every operation below holds the cache lock while it works, and every one that names a channel
   by key creates that channel when it is new, except epg_cache_clear_channel. */

/* Creates the empty channel map (the map owns the channels); called once at start. A later call
   returns the same map. */
CHANSWEEP_API object_by_string_map *epg_cache_initialize(void) CHANSWEEP_NOEXCEPT;
/* Inserts or updates one EIT event when it is new or has a greater version: the stored version is
   looked up by event_id before fill runs, so a repeated event costs no decoding. */
CHANSWEEP_API void epg_cache_add_program_if_newer(const char *key, int event_id, int version,
                                                  epg_cache_fill_function fill, const void *event) CHANSWEEP_NOEXCEPT;
/* Writes the whole cache as text to path (replacing it); 1 written, 0 failed. */
CHANSWEEP_API int epg_cache_dump_all(const char *path) CHANSWEEP_NOEXCEPT;

/* Appends copies of all programs, without event ids; the caller keeps its list. */
CHANSWEEP_API void epg_cache_add_programs(const char *key, const epg_program_list *programs) CHANSWEEP_NOEXCEPT;
/* Appends copies of the programs with from <= start < to (with bit 0 of flags also those with
   from < end <= to) to out_list, and stores the channel's update stamp in *out_updated (may be NULL). */
CHANSWEEP_API void epg_cache_get_programs(epg_program_list *out_list, int64_t *out_updated, const char *key,
                                          int64_t from, int64_t to, int flags) CHANSWEEP_NOEXCEPT;
/* A new copy of the program with start <= t < end, or NULL. */
CHANSWEEP_API epg_program *epg_cache_get_program_by_time(const char *key, int64_t t) CHANSWEEP_NOEXCEPT;
/* Times of the program before the one at t; 1 found, 0 not. */
CHANSWEEP_API int epg_cache_get_prev_program_time_range(const char *key, int64_t t, int64_t *start,
                                                        int64_t *end) CHANSWEEP_NOEXCEPT;
/* Times of the program after the one at t; 1 found, 0 not. */
CHANSWEEP_API int epg_cache_get_next_program_time_range(const char *key, int64_t t, int64_t *start,
                                                        int64_t *end) CHANSWEEP_NOEXCEPT;
/* Changes the end of the program starting exactly at start; 1 done, 0 not found. */
CHANSWEEP_API int epg_cache_set_end_time_for_program(const char *key, int64_t start, int64_t end) CHANSWEEP_NOEXCEPT;
/* Sets one channel's parameters; a changed epg_from_stream empties a channel that has programs. */
CHANSWEEP_API void epg_cache_set_channel_params(const char *key, int epg_from_stream,
                                                int keep_epg_in_past_sec) CHANSWEEP_NOEXCEPT;
/* Sets the parameters of every existing channel, clearing nothing. */
CHANSWEEP_API void epg_cache_set_all_channels_params(int epg_from_stream, int keep_epg_in_past_sec) CHANSWEEP_NOEXCEPT;
/* Sets the parameters given to channels created later. */
CHANSWEEP_API void epg_cache_set_default_channel_params(int epg_from_stream, int keep_epg_in_past_sec) CHANSWEEP_NOEXCEPT;
/* Installs the update listener; NULL removes it. */
CHANSWEEP_API void epg_cache_set_update_listener(epg_cache_update_listener_function listener) CHANSWEEP_NOEXCEPT;
/* Removes the channel with all its programs (nothing when it does not exist). */
CHANSWEEP_API void epg_cache_clear_channel(const char *key) CHANSWEEP_NOEXCEPT;
/* Periodic entry point: drops programs older than each channel's past-keeping period, at most
   once per UTC clock hour. */
CHANSWEEP_API void epg_cache_callback(void) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
