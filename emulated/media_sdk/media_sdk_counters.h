/* What the media SDK stand-in adds to the SDK's calls: counters of what a task's input met, for
   tests and diagnostics. */
#ifndef CHANSWEEP_EMULATED_MEDIA_SDK_MEDIA_SDK_COUNTERS_H
#define CHANSWEEP_EMULATED_MEDIA_SDK_MEDIA_SDK_COUNTERS_H

#include <stdint.h>
#include "platform/media_sdk.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

struct media_sdk_counters {
  uint64_t bytes_in;           /* bytes that entered the task's input */
  uint64_t packets;            /* 188-byte packets taken in sync */
  uint64_t sync_losses;        /* times a packet did not start with 0x47 */
  uint64_t bytes_skipped;      /* bytes discarded while out of sync, or a truncated last packet */
  uint64_t transport_errors;   /* packets dropped for their transport_error_indicator */
  uint64_t continuity_errors;  /* continuity_counter gaps on routed PIDs */
  uint64_t sections_delivered; /* complete sections put into outputs */
  uint64_t sections_discarded; /* partial or malformed sections given up */
  uint64_t sections_dropped;   /* complete sections that found no free buffer (live input) */
  uint64_t packets_delivered;  /* packets put into packet-mode outputs */
  uint64_t packets_dropped;    /* packets that found no free buffer in a packet-mode output */
  uint64_t overrun_packets;    /* live packets dropped for falling more than 1 s behind */
  uint64_t refused_sends;      /* RUASendData calls answered RM_FIFO_FULL */
};
CHANSWEEP_PLATFORM_API RMstatus media_sdk_get_counters(struct RUA *rua, uint32_t task_module_id,
                                struct media_sdk_counters *counters) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
