// Internal part of the channel URL output: the lines of the DVB-C scanning cache, and a hook that
// sees each printed line with its channel.
#pragma once

#include <string_view>

#include "dvb/si/si_parser.h"
#include "util/basic_string_array.h"

namespace chansweep {

// Appends the lines of the cache file's text to results: each line whole, without its line end;
// one longer than 999 bytes, or holding a NUL or control byte (other than a tab), is refused and
// logged with its number.
void copy_cache_text(std::string_view text, string_array *results);

// Sees every line the output appends, in order, with the channel it was made from (final name,
// transponder or none), before the array takes the line; NULL removes it.
using ChannelLineHook = void (*)(const dvb_channel *channel, const char *line);
void set_channel_line_hook(ChannelLineHook hook);

}  // namespace chansweep
