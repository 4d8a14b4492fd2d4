#pragma once
// Timers per target. A due timer is delivered to the target's procedure as {target, kTimer, id, 0} by the
// owner's retrieval, after any waiting sent or posted message. Timers do not pile up: a due timer gives one
// message and its next tick is counted from the moment it was delivered. Time comes from the owning
// thread's clock (see SetThreadClock in loop.h). May be called from any thread.

#include <chrono>
#include <cstdint>

#include "winmsg/message.h"

namespace winmsg {

// Starts, or restarts with a new interval, timer id of the target. False for a dead target. An interval
// below 1 ms counts as 1 ms.
bool SetTimer(Handle target, std::uintptr_t id, std::chrono::milliseconds interval);

// False when the target has no such timer.
bool KillTimer(Handle target, std::uintptr_t id);

}  // namespace winmsg
