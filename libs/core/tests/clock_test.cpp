#include "tqn/clock.h"

#include <gtest/gtest.h>

namespace tqn {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, ManualTicksMoveOnlyForwardAndOnlyWithAdvance) {
    ManualClock clock(std::chrono::system_clock::time_point(1'000'000s));
    EXPECT_EQ(clock.TicksMs(), 0);
    EXPECT_EQ(clock.UnixSeconds(), 1'000'000);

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
        EXPECT_EQ(clock.TicksMs(), s.ticks_ms) << s.by.count();
        EXPECT_EQ(clock.UnixMs(), s.unix_ms) << s.by.count();
    }
}

TEST(ClockTest, SystemClockReadsTheSteadyAndTheWallClock) {
    const Clock& clock = Clock::System();
    EXPECT_EQ(&clock, &Clock::System());

    const auto steady_before = std::chrono::steady_clock::now();
    const auto wall_before = std::chrono::system_clock::now();
    const auto ticks = clock.Ticks();
    const auto wall = clock.Now();
    EXPECT_GE(ticks, steady_before);
    EXPECT_LE(ticks, std::chrono::steady_clock::now());
    EXPECT_GE(wall, wall_before);
    EXPECT_LE(wall, std::chrono::system_clock::now());
    const std::int64_t first_ms = clock.TicksMs();
    EXPECT_LE(first_ms, clock.TicksMs());
}

}  // namespace
}  // namespace tqn
