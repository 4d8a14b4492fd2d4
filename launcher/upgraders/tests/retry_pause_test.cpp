// The pause between download attempts on a manual clock: attempts start at once and after each pause, the
// pauses grow, the clock wakes a pause when it moves, and Stop ends a pause at once.
#include "upgraders/retry_pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;
using um::RetryPause;

TEST(RetryPause, AttemptsStartAtOnceAndAfterEachGrowingPause) {
    tqn::ManualClock clock;
    RetryPause pause(clock);
    std::vector<std::chrono::milliseconds> starts;
    std::atomic<int> started{0};
    std::thread attempts([&] {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (attempt > 1) {
                ASSERT_TRUE(pause.Wait(attempt));
            }
            starts.push_back(clock.Elapsed());
            ++started;
        }
    });
    // Each pause is woken by the clock alone, once it has moved the whole pause: a step short of it wakes
    // the pause without ending it.
    for (const std::chrono::milliseconds pause_ms : {500ms, 1500ms}) {
        // Once the attempts sleep, the count of those started holds still.
        ASSERT_TRUE(testkit::WaitUntil([&] { return clock.sleepers() == 1; }));
        const int before = started.load();
        clock.Advance(pause_ms - 1ms);
        ASSERT_TRUE(testkit::WaitUntil([&] { return clock.sleepers() == 1; }));
        EXPECT_EQ(started.load(), before) << "woken before its time";
        clock.Advance(1ms);
        ASSERT_TRUE(testkit::WaitUntil([&] { return started.load() == before + 1; }));
    }
    attempts.join();
    EXPECT_EQ(starts, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 2000ms}));
    EXPECT_LE(RetryPause::DelayBefore(2) + RetryPause::DelayBefore(3), 5s) << "the pauses stay short in all";
}

TEST(RetryPause, StopEndsAPauseAtOnceAndEveryLaterOne) {
    tqn::ManualClock clock;  // never advanced: only Stop can end the pause
    RetryPause pause(clock);
    std::future<bool> waited = std::async(std::launch::async, [&] { return pause.Wait(3); });
    ASSERT_TRUE(testkit::WaitUntil([&] { return clock.sleepers() == 1; }));
    pause.Stop();
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(pause.Wait(2));
    EXPECT_TRUE(pause.IsStopped());
}

}  // namespace
