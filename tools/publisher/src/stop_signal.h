#pragma once
// A flag that wakes every sleeping answer of one server when it stops. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace publisher {

class StopSignal {
public:
    void Reset();
    void Trigger();
    bool stopped() const;

    // Sleeps until `deadline`; false when the signal was triggered before or during the sleep.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    bool WaitFor(std::chrono::steady_clock::duration duration) {
        return WaitUntil(std::chrono::steady_clock::now() + duration);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

}  // namespace publisher
