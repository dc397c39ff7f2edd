/* LNB kinds and the decoding of LNB texts ("UNIVERSAL", "9750000", "9750000,10600000,11700000"). */
#ifndef CHANSWEEP_DVB_TUNING_LNB_H
#define CHANSWEEP_DVB_TUNING_LNB_H

#include <stdint.h>
#include "platform/tune_params.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Fills *out from an LNB text: 1 on success, -1 when the text is not an LNB (out then holds
   zeros or a partial result). text is not NULL. */
CHANSWEEP_API int lnb_decode(const char *text, lnb_params *out) CHANSWEEP_NOEXCEPT;
/* Why lnb_decode refuses text, as a phrase for a message (static); NULL when it decodes. */
CHANSWEEP_API const char *lnb_decode_error(const char *text) CHANSWEEP_NOEXCEPT;
/* Table entry 0 to 5 ("UNIVERSAL", "DBS", "STANDARD", "ENHANCED", "C-BAND", "CIRCULAR"), not owned;
   NULL for any other index. */
CHANSWEEP_API const lnb_params *lnb_get_by_ndx(int index) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
