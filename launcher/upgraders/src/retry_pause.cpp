#include "upgraders/retry_pause.h"

#include <algorithm>

#include "app/transfer_policy.h"

namespace um {

namespace {
constexpr std::chrono::milliseconds kLongestLook{20};
}  // namespace

RetryPause::RetryPause(const tqn::Clock& clock) : clock_(clock) {}

std::chrono::milliseconds RetryPause::DelayBefore(int attempt) {
    return GAMELAUNCHER::PauseBefore(attempt);
}

std::chrono::steady_clock::time_point RetryPause::Now() const {
    return clock_.Ticks();
}

bool RetryPause::Wait(int attempt) {
    return WaitFor(DelayBefore(attempt));
}

bool RetryPause::WaitFor(std::chrono::milliseconds delay) {
    const auto deadline = Now() + delay;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopped_)
            return false;
        const auto now = Now();
        if (now >= deadline)
            return true;
        // A manual clock moves without waking us: look again soon, whatever the time left says.
        const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, kLongestLook);
        changed_.wait_for(lock, step);
    }
}

void RetryPause::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool RetryPause::IsStopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void RetryPause::Poke() {
    // Taken and released so that a waiter between its clock read and its wait does not miss the wake.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

}  // namespace um
