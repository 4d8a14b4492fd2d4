/*
 * Guards one stop flag with a mutex and a condition variable. Trigger sets the flag and wakes
 * every waiter, Reset clears it, and WaitUntil sleeps until either the deadline or the flag.
 */
#include "stop_signal.h"

namespace publisher {

void StopSignal::Reset() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

void StopSignal::Trigger() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

bool StopSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate form checks the flag again after spurious wakeups. A trigger that came before
    // the call therefore returns false at once, without sleeping.
    return !wake_.wait_until(lock, deadline, [this] { return stopped_; });
}

}  // namespace publisher
