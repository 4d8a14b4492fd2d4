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
// Time comes from the ticks of an injectable clock (a test advances a manual one; default
// tqn::Clock::System(), which must outlive the pause). The waiting thread looks at the clock at least every
// 20 ms, and at once when Stop or Poke is called.
//
// Threads: Wait on the owner's worker; Stop and Poke from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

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
    // Makes a waiting thread look at the clock now (a test that advanced its clock).
    void Poke();

private:
    std::chrono::steady_clock::time_point Now() const;

    const tqn::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

}  // namespace um
