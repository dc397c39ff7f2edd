// Internal controls of the emulated tuner drivers: where a locked front end's stream goes, the
// streams that play on an input from the start, and the bounds of the driver's range walk.
#pragma once

#include <cstdint>

#include "emulated/tuners/ts_playout.hpp"

namespace chansweep::tuners {

// How long the range walk waits for lock where a transponder answers, polling every 50 ms.
inline constexpr int64_t kScanLockWaitUs = 3000000;
inline constexpr int64_t kScanLockPollUs = 50000;

// Inputs of the demultiplexer: a front end feeds the one its configuration's spi_type names.
inline constexpr int kInputSerial = 1;
inline constexpr int kInputParallel = 2;

// Receives the playout a front end feeds into an input while it is locked, and nullptr when it
// stops (lock lost, a new tune, finalize or destroy). The playout stays valid until then.
using LiveFeedSink = void (*)(int input, TsPlayout *playout);
// Replaces the receiver (tests install a fake consumer); nullptr restores the default, the live
// inputs of the media SDK stand-in.
void set_live_feed_sink(LiveFeedSink sink);

// The stream the radio environment names as tuned on an input from the start ("tuned.serial",
// "tuned.parallel"), due from the first call for that input; the same playout on later calls;
// nullptr when none is named or it never locks. Serves the lone hardware-id scan, which never
// creates a Tuner.
TsPlayout *default_feed(int input);
// The default-source provider of the media SDK stand-in, installed when the drivers load: the
// live-source view of default_feed.
ts_live_source *default_source(int input) noexcept;
// Forgets the default feeds and the radio environment they were read from.
void reset_default_feeds();

}  // namespace chansweep::tuners
