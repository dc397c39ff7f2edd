// Internal part of the satellite transponder lists: a hook that sees the orbital position the
// list gives a transponder (a "position" attribute of an enclosing element, as satellites.xml
// writes it on its <sat> elements).
#pragma once

#include "platform/tune_params.h"

namespace chansweep {

// Called for each transponder read below an element with a valid position: its record in the list
// and the position in tenths of a degree, east positive (the attribute's text: "192" is 19.2E,
// "-300" 30.0W). NULL removes it.
using TransponderPositionHook = void (*)(const dvb_tune_params *params, int tenths_east);
void set_transponder_position_hook(TransponderPositionHook hook);

}  // namespace chansweep
