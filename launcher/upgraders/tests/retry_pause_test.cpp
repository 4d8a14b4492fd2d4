// The pause between download attempts on a manual clock: attempts start at 0 and after each pause, the
// pauses grow, and Stop ends a pause at once.
#include "upgraders/retry_pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using um::RetryPause;

// A manual clock that counts how often the pause looked at it.
class ManualClock {
public:
    RetryPause::Clock AsClock() {
        return [this] {
            ++reads_;
            return Now();
        };
    }
    std::chrono::steady_clock::time_point Now() const {
        return origin_ + std::chrono::milliseconds(ms_.load());
    }
    std::int64_t Elapsed() const { return ms_.load(); }
    void Advance(std::chrono::milliseconds by) { ms_ += by.count(); }
    int reads() const { return reads_.load(); }

private:
    const std::chrono::steady_clock::time_point origin_{};
    std::atomic<std::int64_t> ms_{0};
    std::atomic<int> reads_{0};
};

TEST(RetryPause, AttemptsStartAtZeroAndAfterEachGrowingPause) {
    constexpr std::chrono::milliseconds kStep{100};
    ManualClock clock;
    RetryPause pause(clock.AsClock());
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
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < give_up) {
        if (clock.reads() != seen) {
            seen = clock.reads();
            clock.Advance(kStep);
            pause.Poke();
        }
        std::this_thread::sleep_for(1ms);
    }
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
    ManualClock clock;  // never advanced: only Stop can end the pause
    RetryPause pause(clock.AsClock());
    std::future<bool> waited = std::async(std::launch::async, [&] { return pause.Wait(3); });
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (clock.reads() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    pause.Stop();
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(pause.Wait(2));
    EXPECT_TRUE(pause.IsStopped());
}

}  // namespace
