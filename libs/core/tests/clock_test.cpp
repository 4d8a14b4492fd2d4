/*
 * Tests the two clocks. ManualClock's steady ticks move only on Advance, while its wall time also
 * moves on StepWall. The shared system Clock is checked against std::chrono readings taken around
 * it. Both clocks sleep until a steady deadline or until a stop is requested, and the manual one
 * wakes its sleepers only when it is advanced.
 */
#include "tqn/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "testkit/wait.h"

namespace tqn {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, ManualTicksMoveOnlyForwardAndOnlyWithAdvance) {
    ManualClock clock(std::chrono::system_clock::time_point(1'000'000s));
    // A zero time point means "not started" to the records that time something.
    EXPECT_NE(clock.Ticks(), std::chrono::steady_clock::time_point{});
    EXPECT_EQ(clock.Elapsed(), 0ms);
    EXPECT_EQ(clock.UnixSeconds(), 1'000'000);

    // The rows apply in order, and each is checked against the running totals. Starting from
    // 1'000'000'000 wall ms, advancing 1500 ms gives 1500 ticks and 1'000'001'500. A wall step of
    // -3'600'000 ms then leaves the ticks at 1500 and gives 996'401'500. A negative advance
    // changes neither value.
    const struct {
        bool advance;  // else a step of the wall clock
        std::chrono::milliseconds by;
        std::int64_t ticks_ms, unix_ms;
    } steps[] = {
        {true, 1500ms, 1500, 1'000'001'500},
        {false, -3'600'000ms, 1500, 996'401'500},  // the date set back an hour
        {false, 7'200'000ms, 1500, 1'003'601'500},
        {true, -10ms, 1500, 1'003'601'500},  // time never runs backwards
        {true, 0ms, 1500, 1'003'601'500},
        {true, 250ms, 1750, 1'003'601'750},
    };
    for (const auto& s : steps) {
        if (s.advance)
            clock.Advance(s.by);
        else
            clock.StepWall(s.by);
        EXPECT_EQ(clock.Elapsed().count(), s.ticks_ms) << s.by.count();
        EXPECT_EQ(clock.UnixMs(), s.unix_ms) << s.by.count();
    }
}

TEST(ClockTest, SystemClockReadsTheSteadyAndTheWallClock) {
    const Clock& clock = Clock::System();
    // System() returns the same shared instance on every call.
    EXPECT_EQ(&clock, &Clock::System());

    const auto steady_before = std::chrono::steady_clock::now();
    const auto wall_before = std::chrono::system_clock::now();
    const auto ticks = clock.Ticks();
    const auto wall = clock.Now();
    // Bracketing each reading between two std::chrono reads shows that Ticks follows the steady
    // clock and Now the wall clock, without assuming any resolution.
    EXPECT_GE(ticks, steady_before);
    EXPECT_LE(ticks, std::chrono::steady_clock::now());
    EXPECT_GE(wall, wall_before);
    EXPECT_LE(wall, std::chrono::system_clock::now());
    const std::int64_t first_ms = clock.TicksMs();
    EXPECT_LE(first_ms, clock.TicksMs());
}

// A sleeper on the manual clock is woken by the clock moving, not by real time; a stop ends the sleep.
TEST(ClockTest, ManualClockWakesItsSleepersWhenItMoves) {
    ManualClock clock;
    std::stop_source stop;
    const auto deadline = clock.Ticks() + 1000ms;
    std::future<bool> slept =
        std::async(std::launch::async, [&] { return clock.SleepUntil(deadline, stop.get_token()); });
    // Waiting until the clock counts the sleeper makes sure the Advance calls below reach a thread
    // that is already asleep, not one that would simply find a passed deadline.
    ASSERT_TRUE(testkit::WaitUntil([&] { return clock.sleepers() == 1; }));
    clock.Advance(999ms);
    clock.StepWall(3'600'000ms);  // the date moves: no sleeper cares
    EXPECT_EQ(clock.sleepers(), 1);
    // The last millisecond reaches the deadline exactly: 999 + 1 = 1000 ms.
    clock.Advance(1ms);
    ASSERT_EQ(slept.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(slept.get());

    slept = std::async(std::launch::async, [&] { return clock.SleepUntil(deadline + 1h, stop.get_token()); });
    ASSERT_TRUE(testkit::WaitUntil([&] { return clock.sleepers() == 1; }));
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(slept.get());
    EXPECT_TRUE(clock.SleepUntil(clock.Ticks(), stop.get_token())) << "a deadline already reached";
}

TEST(ClockTest, SystemClockSleepsUntilItsDeadlineOrAStop) {
    const Clock& clock = Clock::System();
    std::stop_source stop;
    const auto deadline = clock.Ticks() + 1ms;
    // A deadline 1 ms ahead returns true once reached. The one-hour sleep below is ended by the
    // stop and returns false.
    EXPECT_TRUE(clock.SleepUntil(deadline, stop.get_token()));
    EXPECT_GE(clock.Ticks(), deadline);
    std::future<bool> slept = std::async(
        std::launch::async, [&] { return clock.SleepUntil(clock.Ticks() + 1h, stop.get_token()); });
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(slept.get());
}

}  // namespace
}  // namespace tqn
