// Internal helpers shared by the scan modes.
#pragma once

namespace chansweep {

// Stores a fresh copy of text in *errdesc, freeing the old text (unless it is that very text).
void store_errdesc(char **errdesc, const char *text);

}  // namespace chansweep
