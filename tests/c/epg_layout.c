/* The C view of the EPG records handed to host programs: 64-bit seconds first, so the layout is
   the same on 32-bit and 64-bit targets up to the pointers. */
#include <stddef.h>
#include "dvb/epg/epg_cache.h"

#define PTR ((size_t)sizeof(void *))

_Static_assert(offsetof(epg_program, start) == 0, "epg_program.start");
_Static_assert(sizeof(((epg_program *)0)->start) == 8, "epg_program.start width");
_Static_assert(offsetof(epg_program, end) == 8, "epg_program.end");
_Static_assert(sizeof(((epg_program *)0)->end) == 8, "epg_program.end width");
_Static_assert(offsetof(epg_program, name) == 16, "epg_program.name");
_Static_assert(offsetof(epg_program, description) == 16 + PTR, "epg_program.description");
_Static_assert(sizeof(epg_program) == 16 + 2 * PTR, "epg_program size");

_Static_assert(offsetof(epg_program_record, start) == 0, "record.start");
_Static_assert(sizeof(((epg_program_record *)0)->start) == 8, "record.start width");
_Static_assert(offsetof(epg_program_record, end) == 8, "record.end");
_Static_assert(offsetof(epg_program_record, name) == 16, "record.name");
_Static_assert(offsetof(epg_program_record, description) == 16 + PTR, "record.description");
_Static_assert(offsetof(epg_program_record, event_id) == 16 + 2 * PTR, "record.event_id");
_Static_assert(offsetof(epg_program_record, version) == 20 + 2 * PTR, "record.version");
_Static_assert(offsetof(epg_program_record, created) == (PTR == 8 ? 40 : 32), "record.created");
_Static_assert(sizeof(epg_program_record) == (PTR == 8 ? 48 : 40), "record size");
