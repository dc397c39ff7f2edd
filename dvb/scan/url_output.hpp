// Internal part of the channel URL output: a hook that sees each printed line with its channel.
#pragma once

#include "dvb/si/si_parser.h"

namespace chansweep {

// Sees every line the output appends, in order, with the channel it was made from (final name,
// transponder or none), before the array takes the line; NULL removes it.
using ChannelLineHook = void (*)(const dvb_channel *channel, const char *line);
void set_channel_line_hook(ChannelLineHook hook);

}  // namespace chansweep
