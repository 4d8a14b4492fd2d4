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

void ManualClock::Advance(std::chrono::milliseconds by) {
    if (by.count() <= 0)
        return;
    ticks_ms_ += by.count();
    wall_ms_ += by.count();
}

void ManualClock::StepWall(std::chrono::milliseconds by) {
    wall_ms_ += by.count();
}

}  // namespace tqn
