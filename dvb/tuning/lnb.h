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

/* How a front end sets up the LNB for a satellite request (params not NULL). */
/* 1 for the high band (22 kHz tone on), 0 for the low band: by tone_mode, or for TONE_MODE_BAND
   from the request's LNB: high when it has a high oscillator and the frequency lies at or above
   its switch frequency. */
CHANSWEEP_API int lnb_high_band(const dvb_tune_params *params) CHANSWEEP_NOEXCEPT;
/* 1 for 18 V (horizontal and left-hand circular polarisation), 0 for 13 V (vertical and
   right-hand, polarization 1 and 3): by voltage_mode, or by polarization for VOLTAGE_MODE_POL. */
CHANSWEEP_API int lnb_high_voltage(const dvb_tune_params *params) CHANSWEEP_NOEXCEPT;
/* The local oscillator (kHz) of an LNB (not NULL) for a band; a single-oscillator LNB has one for
   both. The intermediate frequency is the distance between it and the downlink frequency. */
CHANSWEEP_API uint32_t lnb_oscillator(const lnb_params *lnb, int high_band) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
