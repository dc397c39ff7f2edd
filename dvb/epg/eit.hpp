// Internal part of the EIT extraction: a hook that sees what the EPG cache does not keep of an
// event (the language of its texts and its content genre).
#pragma once

#include <cstdint>

namespace chansweep {

// Called by the EPG cache's fill function for each event of an EIT section that it reads (the new
// and newer versions): the channel key, event id, version and start the record is stored under,
// the ISO 639 code of its texts ("" when none) and content_nibble_level_1 << 4 |
// content_nibble_level_2 of its first content descriptor (-1 when none). NULL removes it.
using EventDetailsHook = void (*)(const char *key, int event_id, int version, int64_t start, const char *language,
                                  int content);
void set_event_details_hook(EventDetailsHook hook);

}  // namespace chansweep
