/* The EPG cache: programs per channel, updated by EIT version, sorted without overlaps. */
#ifndef CHANSWEEP_DVB_EPG_CACHE_H
#define CHANSWEEP_DVB_EPG_CACHE_H

#include <stdint.h>
#include "util/containers.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* A program handed to and from callers; owned by whoever holds it. */
typedef struct epg_program {
  int32_t start;
  int32_t end;
  char *name;        /* owned, required */
  char *description; /* owned, or NULL */
} epg_program;

/* Fills the cache's temporary program from the caller's event; runs under the cache lock. */
typedef void (*epg_cache_fill_function)(epg_program *program, const void *event);

/* Creates the empty channel map; called once at start. */
CHANSWEEP_API object_by_string_map *epg_cache_initialize(void) CHANSWEEP_NOEXCEPT;
/* Inserts or updates one EIT event when it is new or has a greater version. */
CHANSWEEP_API void epg_cache_add_program_if_newer(const char *key, int event_id, int version,
                                                  epg_cache_fill_function fill, const void *event) CHANSWEEP_NOEXCEPT;
/* Writes the whole cache as text; 1 written, 0 failed. */
CHANSWEEP_API int epg_cache_dump_all(const char *path) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
