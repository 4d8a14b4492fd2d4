#pragma once
// um::RetryPause: the pause between two attempts of a failed download, so that a short network blip does
// not use up every attempt within a few milliseconds. The first attempt starts at once; before attempt n
// (n >= 2) the caller waits DelayBefore(n) (the transfer policy's GAMELAUNCHER::PauseBefore): 500 ms, then
// 1500 ms, then 3000 ms for any later attempt; the three attempts of the upgrade managers' loops therefore
// wait 2 seconds in all. A loop of the transfer policy (RunAttemptLoop) hands its pause to WaitFor.
//
//   for (int attempt = 1;; ++attempt) {
//       if (attempt > 1 && !pause.Wait(attempt)) return false;   // stopped meanwhile
//       ...
//   }
//
// Stop ends a pause in progress at once and makes every later Wait answer false at once: the owner stops it
// together with its downloads. There is no restart (the owners stop for good).
//
// Time comes from an injectable clock, which the pause sleeps on (tqn::Clock::SleepUntil): the system
// clock by default, which must outlive the pause; a test's manual clock wakes the pause when it advances.
//
// Threads: Wait on the owner's worker; Stop from any thread.

#include <chrono>
#include <stop_token>

#include "tqn/clock.h"

namespace um {

class RetryPause {
public:
    explicit RetryPause(const tqn::Clock& clock = tqn::Clock::System());

    static std::chrono::milliseconds DelayBefore(int attempt);

    // Waits DelayBefore(attempt); true when the time passed, false when stopped (before or during).
    bool Wait(int attempt);
    // Waits delay; the same answers.
    bool WaitFor(std::chrono::milliseconds delay);
    void Stop();
    bool IsStopped() const;

private:
    const tqn::Clock& clock_;
    std::stop_source stop_;
};

}  // namespace um
