// Internal part of the Linux DVB driver: the waits of its range walk and of its DiSEqC commands.
#pragma once

#include <cstdint>

namespace chansweep::linuxdvb {

// The range walk polls FE_READ_STATUS at this interval after each tune. A step whose front end
// shows neither signal nor carrier within kWalkSignalWaitUs is empty; one that shows either gets
// kWalkLockWaitUs in all to lock.
inline constexpr int64_t kWalkPollUs = 20000;
inline constexpr int64_t kWalkSignalWaitUs = 500000;
inline constexpr int64_t kWalkLockWaitUs = 3000000;
// Quiet time on the LNB cable before and after a DiSEqC command (the bus needs at least 15 ms).
inline constexpr int64_t kDiseqcQuietUs = 15000;

}  // namespace chansweep::linuxdvb
