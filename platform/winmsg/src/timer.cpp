/*
 * Starts, restarts and stops timers kept in the owning queue's list, one per target and id pair.
 * Setting an existing pair replaces its interval and restarts it from the queue's current time.
 */
#include "winmsg/timer.h"

#include <algorithm>

#include "queue.h"

namespace winmsg {

bool SetTimer(Handle target, std::uintptr_t id, std::chrono::milliseconds interval) {
    auto queue = detail::FindOwner(target);
    if (!queue) {
        return false;
    }
    // Zero or negative intervals become 1 ms.
    interval = std::max(interval, std::chrono::milliseconds(1));
    {
        std::lock_guard lock(queue->mu);
        if (queue->closed || queue->targets.count(target) == 0) {
            return false;
        }
        // With the clock at 2030 ms and a 50 ms interval, the timer is due at 2080 ms.
        const auto due = queue->NowLocked() + interval;
        auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                               [&](const auto& t) { return t.target == target && t.id == id; });
        if (it == queue->timers.end()) {
            queue->timers.push_back(detail::TimerEntry{target, id, interval, due});
        } else {
            it->interval = interval;
            it->due = due;
        }
    }
    // The owner may be waiting for an earlier deadline; let it recompute.
    queue->Notify();
    return true;
}

bool KillTimer(Handle target, std::uintptr_t id) {
    auto queue = detail::FindOwner(target);
    if (!queue) {
        return false;
    }
    std::lock_guard lock(queue->mu);
    // Returns true only when an entry was removed, so killing the same timer twice gives false the
    // second time.
    return std::erase_if(queue->timers, [&](const auto& t) { return t.target == target && t.id == id; }) != 0;
}

}  // namespace winmsg
