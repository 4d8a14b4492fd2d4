#pragma once
// tqn::Clock: where the programs read the time. Two kinds of time, never mixed:
// - Ticks(): a monotonic count for durations (rates, time-outs, "at most once a second"). It never goes back
//   and does not follow changes of the system's date, so a clock step cannot freeze a progress sample or make
//   a host look slow. Its zero is arbitrary: compare ticks with ticks only.
// - Now(): the wall clock, for time stamps that leave the process (records, signatures, log lines).
//
//   const tqn::Clock& clock = tqn::Clock::System();
//   const auto started = clock.TicksMs();
//   ...
//   const std::int64_t elapsed_ms = clock.TicksMs() - started;
//
// Objects that time something take a `const Clock&` (default Clock::System()); tests give a ManualClock,
// whose ticks and wall time move only when the test moves them, each on its own.
//
// Threads: every call may run on any thread. Clock::System() lives for the whole process.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tqn {

class Clock {
public:
    virtual ~Clock() = default;

    // The monotonic count (steady_clock in production).
    virtual std::chrono::steady_clock::time_point Ticks() const = 0;
    // The wall clock (system_clock in production).
    virtual std::chrono::system_clock::time_point Now() const = 0;

    // Ticks() in milliseconds since the count's arbitrary zero.
    std::int64_t TicksMs() const;
    // Now() in milliseconds and in whole seconds since 1970-01-01 UTC.
    std::int64_t UnixMs() const;
    std::int64_t UnixSeconds() const;

    // The process's real clock.
    static const Clock& System();
};

// A clock for tests: starts at tick zero and at the given wall time, and moves only by Advance (both kinds
// of time, as real time passes) and StepWall (the wall clock alone, as when the date is set).
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wall =
                             std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));

    std::chrono::steady_clock::time_point Ticks() const override;
    std::chrono::system_clock::time_point Now() const override;

    // Real time passes: ticks and the wall clock move forward by `by` (negative values are ignored).
    void Advance(std::chrono::milliseconds by);
    // The date is set: the wall clock moves by `by` (backwards when negative), the ticks stay.
    void StepWall(std::chrono::milliseconds by);

private:
    std::atomic<std::int64_t> ticks_ms_{0};
    std::atomic<std::int64_t> wall_ms_;
};

}  // namespace tqn
