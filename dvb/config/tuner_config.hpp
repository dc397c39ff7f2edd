// Internal controls of the tuner configuration, for tests and fuzzing.
#pragma once

namespace chansweep {

// Frees the loaded configuration list with its records, the kinds text last read and the
// unknown-id warning flag, so that the next accessor loads the files again. The program itself
// never calls it: its configuration lives as long as the process.
void dvb_config_reset();

}  // namespace chansweep
