/* Live transport-stream sources of a software demultiplexer (the media SDK stand-in): what a tuned
   front end feeds into the serial or parallel transport-stream input (packets of ISO/IEC 13818-1
   clause 2.4.3). A hardware demultiplexer takes its input from the wires instead. */
#ifndef CHANSWEEP_PLATFORM_TS_LIVE_SOURCE_H
#define CHANSWEEP_PLATFORM_TS_LIVE_SOURCE_H

#include <stdint.h>
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef struct ts_live_source ts_live_source;
struct ts_live_source {
  /* Copies into buf at most max bytes (max and the result are multiples of 188) of stream due by
     now; 0 when nothing is due yet; -1 once the source has ended (lock lost). */
  int (*read)(ts_live_source *self, uint8_t *buf, int max);
  /* Monotonic time in microseconds (chansweep's clock) at which the next packet falls due. */
  int64_t (*next_due_us)(ts_live_source *self);
};

enum { TS_LIVE_INPUT_SERIAL = 1, TS_LIVE_INPUT_PARALLEL = 2 };

/* Makes source the stream of an input (TS_LIVE_INPUT_*); NULL clears it. The caller keeps
   ownership and clears the source before freeing it. */
CHANSWEEP_PLATFORM_API void media_sdk_set_live_source(int input, ts_live_source *source) CHANSWEEP_NOEXCEPT;
/* Asked for the source of an input that has none set, whenever a task on that input needs data;
   it returns a source it keeps owning (the same one while it serves that input) or NULL.
   NULL removes the provider. */
CHANSWEEP_PLATFORM_API void media_sdk_set_default_source_provider(ts_live_source *(*provider)(int input)) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
