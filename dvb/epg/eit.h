/* EIT event extraction into the EPG cache. */
#ifndef CHANSWEEP_DVB_EPG_EIT_H
#define CHANSWEEP_DVB_EPG_EIT_H

#include <stdint.h>
#include "dvb/epg/epg_cache.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* One event of an EIT event loop: its length bytes (12 + descriptors_loop_length) at data. */
typedef struct dvb_eit_event {
  const uint8_t *data;
  int length;
} dvb_eit_event;

/* EIT extraction: every event of one whole EIT section (size includes the CRC_32) is offered to
   the EPG cache under the key "%d-%d-%d" of original_network_id, transport_stream_id and
   service_id. Sections shorter than 18 bytes are ignored. */
CHANSWEEP_API void dvb_parse_eit(const uint8_t *section, int size) CHANSWEEP_NOEXCEPT;
/* Parses a buffer of whole sections, checking each CRC and passing the EIT actual sections (table
   ids 0x4E, 0x50-0x5F) to dvb_parse_eit; returns the bytes left over after the last whole section. */
CHANSWEEP_API int dvb_parse_epg(const uint8_t *buffer, int size) CHANSWEEP_NOEXCEPT;
/* The EPG cache's fill function: reads the dvb_eit_event at event into program (times, name and
   description from the short and extended event descriptors of the event's language). */
CHANSWEEP_API void dvb_get_epg_item_callback(epg_program *program, const void *event) CHANSWEEP_NOEXCEPT;
/* Logs text escaped, as "label: "text"", after the stream-time stamp and "#EPG ". */
CHANSWEEP_API void epg_test_log_str(const char *label, const char *text) CHANSWEEP_NOEXCEPT;
/* Decodes len bytes of DVB text and logs it as "Parsed " what; the caller frees the result. */
CHANSWEEP_API char *parse_str(const uint8_t *data, int len, const char *what) CHANSWEEP_NOEXCEPT;
/* Writes an empty string into out. */
CHANSWEEP_API void dvb_get_time_str(char *out) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
