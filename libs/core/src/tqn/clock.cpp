#include "tqn/clock.h"

namespace tqn {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point Ticks() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::int64_t Clock::TicksMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Ticks().time_since_epoch()).count();
}

std::int64_t Clock::UnixMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

std::int64_t Clock::UnixSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

bool Clock::SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) const {
    // The steady clock moves by itself: a plain timed wait that a stop request cuts short.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    const auto remaining = deadline - Ticks();
    if (remaining > std::chrono::steady_clock::duration::zero())
        static_cast<void>(stopped.wait_for(lock, stop, remaining, [] { return false; }));
    return !stop.stop_requested() && Ticks() >= deadline;
}

const Clock& Clock::System() {
    // Never destroyed: threads that outlive main's locals may still read it.
    static const SystemClock* const clock = new SystemClock;
    return *clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall)
    : wall_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()) {}

std::chrono::steady_clock::time_point ManualClock::Ticks() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ticks_ms_.load()));
}

std::chrono::system_clock::time_point ManualClock::Now() const {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(wall_ms_.load()));
}

bool ManualClock::SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) const {
    std::unique_lock lock(sleep_mutex_);
    ++sleepers_;
    advanced_.notify_all();  // a test waiting for the sleeper to arrive
    const bool reached = advanced_.wait(lock, stop, [&] { return Ticks() >= deadline; });
    --sleepers_;
    return reached;
}

void ManualClock::Advance(std::chrono::milliseconds by) {
    if (by.count() <= 0)
        return;
    {
        // Moved under the sleepers' lock, so one between its look at the ticks and its wait cannot miss it.
        std::lock_guard lock(sleep_mutex_);
        ticks_ms_ += by.count();
        wall_ms_ += by.count();
    }
    advanced_.notify_all();
}

void ManualClock::StepWall(std::chrono::milliseconds by) {
    wall_ms_ += by.count();
}

std::chrono::milliseconds ManualClock::Elapsed() const {
    return std::chrono::milliseconds(ticks_ms_.load()) - kFirstTick;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(sleep_mutex_);
    return sleepers_;
}

}  // namespace tqn
