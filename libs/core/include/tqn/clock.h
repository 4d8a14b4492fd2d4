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
// whose ticks and wall time move only when the test moves them, each on its own. An object that waits for
// a duration sleeps through the clock (SleepUntil), so a manual clock wakes it when the test moves time.
//
// Threads: every call may run on any thread. Clock::System() lives for the whole process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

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

    // Blocks the calling thread until Ticks() reaches deadline or stop is requested (a stop requested
    // before the call ends it at once). True when the deadline was reached, false when stopped before.
    virtual bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) const;

    // The process's real clock.
    static const Clock& System();
};

// A clock for tests: starts at tick kFirstTick (not zero: a zero time point is what records use for "not
// started") and at the given wall time, and moves only by Advance (both kinds of time, as real time passes)
// and StepWall (the wall clock alone, as when the date is set). SleepUntil returns once Advance has moved
// the ticks to the deadline; a sleeper is woken by every Advance, never by real time.
class ManualClock final : public Clock {
public:
    static constexpr std::chrono::milliseconds kFirstTick{std::chrono::hours(1)};

    explicit ManualClock(std::chrono::system_clock::time_point wall =
                             std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));

    std::chrono::steady_clock::time_point Ticks() const override;
    std::chrono::system_clock::time_point Now() const override;
    bool SleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) const override;

    // Real time passes: ticks and the wall clock move forward by `by` (negative values are ignored), and
    // the sleepers look at the ticks again.
    void Advance(std::chrono::milliseconds by);
    // The date is set: the wall clock moves by `by` (backwards when negative), the ticks stay.
    void StepWall(std::chrono::milliseconds by);
    // Ticks() - kFirstTick: how far Advance has moved the clock.
    std::chrono::milliseconds Elapsed() const;
    // How many threads sleep in SleepUntil now (a test advances once the sleeper is there).
    int sleepers() const;

private:
    std::atomic<std::int64_t> ticks_ms_{kFirstTick.count()};
    std::atomic<std::int64_t> wall_ms_;
    mutable std::mutex sleep_mutex_;
    mutable std::condition_variable_any advanced_;
    mutable int sleepers_ = 0;
};

}  // namespace tqn
