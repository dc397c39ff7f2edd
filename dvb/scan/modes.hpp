// Internal helpers shared by the scan modes.
#pragma once

#include <cstdio>
#include <functional>

#include "dvb/tuning/transponder_holder.h"

namespace chansweep {

// Stores a fresh copy of text in *errdesc, freeing the old text (unless it is that very text).
void store_errdesc(char **errdesc, const char *text);

// Reads a parameter-line file to its end, in pieces of at most 255 bytes (a longer line is read
// as several); logs and skips every piece that names no transponder, and hands each transponder
// to scan (a zero-filled record with the line's fields).
void read_param_lines(FILE *file, const std::function<void(dvb_tune_params &)> &scan);

}  // namespace chansweep
