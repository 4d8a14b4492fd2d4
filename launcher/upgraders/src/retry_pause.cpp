/*
 * Pauses between attempts on an injected clock; one stop source ends the current wait from any
 * thread and makes every later wait return false.
 */
#include "upgraders/retry_pause.h"

#include "app/transfer_policy.h"

namespace um {

RetryPause::RetryPause(const tqn::Clock& clock) : clock_(clock) {}

std::chrono::milliseconds RetryPause::DelayBefore(int attempt) {
    return GAMELAUNCHER::PauseBefore(attempt);
}

bool RetryPause::Wait(int attempt) {
    return WaitFor(DelayBefore(attempt));
}

bool RetryPause::WaitFor(std::chrono::milliseconds delay) {
    // A stopped pause answers false without asking the clock; otherwise the answer is
    // SleepUntil's, given the stop token.
    if (stop_.stop_requested())
        return false;
    return clock_.SleepUntil(clock_.Ticks() + delay, stop_.get_token());
}

void RetryPause::Stop() {
    stop_.request_stop();
}

bool RetryPause::IsStopped() const {
    return stop_.stop_requested();
}

}  // namespace um
