// The pause between download attempts on a manual clock: attempts start at 0 and after each pause, the
// pauses grow, and Stop ends a pause at once.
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

// A manual clock that counts how often the pause looked at its ticks.
class CountingClock final : public tqn::Clock {
public:
    std::chrono::steady_clock::time_point Ticks() const override {
        ++reads_;
        return clock_.Ticks();
    }
    std::chrono::system_clock::time_point Now() const override { return clock_.Now(); }
    std::int64_t Elapsed() const { return clock_.TicksMs(); }
    void Advance(std::chrono::milliseconds by) { clock_.Advance(by); }
    int reads() const { return reads_.load(); }

private:
    tqn::ManualClock clock_;
    mutable std::atomic<int> reads_{0};
};

TEST(RetryPause, AttemptsStartAtZeroAndAfterEachGrowingPause) {
    constexpr std::chrono::milliseconds kStep{100};
    CountingClock clock;
    RetryPause pause(clock);
    std::vector<std::int64_t> starts;
    std::atomic<bool> done{false};
    std::thread attempts([&] {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (attempt > 1) {
                ASSERT_TRUE(pause.Wait(attempt));
            }
            starts.push_back(clock.Elapsed());
        }
        done = true;
    });
    // The clock moves only while the pause is looking at it.
    int seen = clock.reads();
    testkit::WaitUntil(
        [&] {
            if (clock.reads() != seen) {
                seen = clock.reads();
                clock.Advance(kStep);
                pause.Poke();
            }
            return done.load();
        },
        {}, 30s);
    attempts.join();
    ASSERT_EQ(starts.size(), 3u);
    const std::int64_t expected[] = {0, 500, 2000};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(starts[i], expected[i]);
        EXPECT_LE(starts[i], expected[i] + kStep.count());
    }
    EXPECT_LE(RetryPause::DelayBefore(2) + RetryPause::DelayBefore(3), 5s) << "the pauses stay short in all";
}

TEST(RetryPause, StopEndsAPauseAtOnceAndEveryLaterOne) {
    CountingClock clock;  // never advanced: only Stop can end the pause
    RetryPause pause(clock);
    std::future<bool> waited = std::async(std::launch::async, [&] { return pause.Wait(3); });
    testkit::WaitUntil([&] { return clock.reads() != 0; }, {}, 30s);
    pause.Stop();
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(pause.Wait(2));
    EXPECT_TRUE(pause.IsStopped());
}

}  // namespace
