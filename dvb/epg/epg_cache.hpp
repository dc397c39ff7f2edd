// Internal part of the EPG cache: a walk over what the dump writes, for other outputs of it.
#pragma once

#include <functional>

#include "dvb/epg/epg_cache.h"

namespace chansweep {

// Calls visit for every record of every channel, channels in key order and each channel's records
// sorted as the dump writes them; under the cache lock, so visit must not call into the cache.
void epg_cache_visit(const std::function<void(const char *key, const epg_program_record &record)> &visit);

}  // namespace chansweep
