// Internal part of the channel URL output: the lines of the DVB-C scanning cache.
#pragma once

#include <string_view>

#include "util/basic_string_array.h"

namespace chansweep {

// Appends the lines of the cache file's text to results: each line whole, without its line end;
// one longer than 999 bytes, or holding a NUL or control byte (other than a tab), is refused and
// logged with its number.
void copy_cache_text(std::string_view text, string_array *results);

}  // namespace chansweep
