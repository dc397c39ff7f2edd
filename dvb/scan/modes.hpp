// Internal helpers shared by the scan modes.
#pragma once

#include "dvb/tuning/transponder_holder.h"

namespace chansweep {

// Stores a fresh copy of text in *errdesc, freeing the old text (unless it is that very text).
void store_errdesc(char **errdesc, const char *text);

// The box's inversion markers for a cable record whose inversion is automatic:
// "/config/mxl241sf_inversion_on" wins over "/config/mxl241sf_inversion_off"; each logged.
void apply_cable_inversion_markers(dvb_tune_params &params);

}  // namespace chansweep
