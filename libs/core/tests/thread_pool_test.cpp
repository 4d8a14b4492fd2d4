/*
 * Exercises the thread pool through enqueue, stop and its destructor: a single worker runs work in
 * queue order, results and move-only captures come back through futures, stop either drains or
 * discards queued work and then refuses more, and work that throws is reported while its worker
 * carries on. PoolGate holds workers inside their work so the queue fills before anything runs.
 * IsRefused tells a refused future apart from one still pending.
 */
#include "tqn/utils/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "timber/memory_tree.h"

namespace {

using namespace std::chrono_literals;
// Bounds every wait in these tests, so a hung pool makes a test fail instead of blocking forever.
constexpr auto kPoolTimeout = 30s;

// Holds work back until opened; waiting work gives up after a generous time-out so a broken test ends.
class PoolGate {
public:
    void open() { promise_.set_value(); }
    void wait() const { EXPECT_EQ(future_.wait_for(kPoolTimeout), std::future_status::ready); }

private:
    std::promise<void> promise_;
    // Initialised from promise_, which is declared first and so already exists. Every waiter
    // shares the one state that open() makes ready.
    std::shared_future<void> future_ = promise_.get_future().share();
};

// True only when the future is already ready and holds a runtime_error with the pool's refusal
// text. A pending future, a value or any other error all answer false. get() consumes the future,
// so the caller must not read it again.
bool IsRefused(std::future<void>& f) {
    if (f.wait_for(0s) != std::future_status::ready)
        return false;
    try {
        f.get();
    } catch (const std::runtime_error& e) {
        return std::string(e.what()) == "enqueue on stopped ThreadPool";
    }
    return false;
}

TEST(ThreadPool, OneWorkerRunsWorkInQueueOrderWithResults) {
    tqn::utils::ThreadPool pool(1);
    PoolGate gate;
    std::mutex mutex;
    std::vector<int> order;
    // Everything is queued while the first piece of work holds the only worker.
    auto first = pool.enqueue([&] { gate.wait(); });
    std::vector<std::future<int>> results;
    for (int i = 0; i < 50; ++i) {
        results.push_back(pool.enqueue(
            [&](int n) {
                std::lock_guard lock(mutex);
                order.push_back(n);
                return n * 2;
            },
            i));
    }
    // A lambda owning a unique_ptr cannot be copied, so this checks that enqueue accepts move-only
    // callables.
    auto move_only = pool.enqueue([p = std::make_unique<int>(5)] { return *p; });
    gate.open();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(results[i].wait_for(kPoolTimeout), std::future_status::ready);
        EXPECT_EQ(results[i].get(), i * 2);
    }
    EXPECT_EQ(move_only.get(), 5);
    // Locked because order is written from the worker thread.
    std::lock_guard lock(mutex);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(ThreadPool, StopDrainsOrDiscardsQueuedWorkThenRefusesMore) {
    // The same scenario runs twice: stop(false) must run all queued work, stop(true) must drop
    // whatever no worker had taken.
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard pending" : "drain");
        timber::ScopedMemoryTree logs;
        tqn::utils::ThreadPool pool(2);
        PoolGate gate;
        std::atomic<int> started{0}, ran{0};
        std::vector<std::future<void>> futures;
        for (int i = 0; i < 10; ++i) {
            futures.push_back(pool.enqueue([&] {
                ++started;
                gate.wait();
                ++ran;
            }));
        }
        const auto deadline = std::chrono::steady_clock::now() + kPoolTimeout;
        // Waits until both workers hold a gated task, so the other 8 are surely still in the queue
        // when stop begins.
        while (started < 2) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::yield();
        }
        // Stop runs on its own thread because it waits for the workers, which stay held at the
        // gate until open().
        std::thread stopper([&] { pool.stop(discard); });
        // Both workers are held at the gate, so an accepted probe cannot run: a ready future means the
        // pool refused it, which happens once stop has begun.
        int accepted = 0;
        for (;;) {
            auto probe = pool.enqueue([&] { ++ran; });
            if (IsRefused(probe))
                break;
            ++accepted;
            // When discarding, accepted probes are dropped here; their futures would only report a
            // broken promise.
            if (!discard)
                futures.push_back(std::move(probe));
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "stop never refused new work";
                break;
            }
            std::this_thread::yield();
        }
        // A refused enqueue is also logged, not just reported through its future.
        EXPECT_TRUE(logs->contains("enqueue on stopped ThreadPool"));
        gate.open();
        stopper.join();

        if (!discard) {
            // The 10 gated tasks plus every probe accepted before stop began; for example, 3
            // accepted probes make 13.
            EXPECT_EQ(ran, 10 + accepted);
            for (auto& f : futures)
                EXPECT_NO_THROW(f.get());
        } else {
            // Only what the two workers had taken ran; the rest report a broken promise.
            EXPECT_EQ(ran, 2);
            int broken = 0;
            for (auto& f : futures) {
                try {
                    f.get();
                } catch (const std::future_error& e) {
                    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
                    ++broken;
                }
            }
            // 10 queued minus the 2 the workers had taken.
            EXPECT_EQ(broken, 8);
        }
        // stop is called again on a stopped pool; the pool must still be destroyed without
        // hanging.
        pool.stop(false);  // a second stop returns at once
    }
}

TEST(ThreadPool, DestructorRunsEverythingQueued) {
    std::atomic<int> ran{0};
    {
        tqn::utils::ThreadPool pool(4);
        for (int i = 0; i < 10; ++i) {
            pool.enqueue([&] {
                std::this_thread::yield();
                ++ran;
            });
        }
    }
    // The pool goes out of scope with work still queued, and all 10 pieces must have run by the
    // time its destructor returns.
    EXPECT_EQ(ran, 10);
}

TEST(ThreadPool, FailingWorkIsReportedAndTheWorkerGoesOn) {
    timber::ScopedMemoryTree logs;
    tqn::utils::ThreadPool pool(1);
    // The pool's failure report goes to stderr, so stderr is captured until the last task has
    // finished.
    testing::internal::CaptureStderr();
    auto failing = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
    auto odd = pool.enqueue([] { throw 42; });
    auto fine = pool.enqueue([] { return 7; });
    ASSERT_EQ(fine.wait_for(kPoolTimeout), std::future_status::ready);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(fine.get(), 7);
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "boom");
                throw;
            }
        },
        std::runtime_error);
    // A thrown non-std value reaches the future unchanged. The report for it below shows "..." in
    // place of a message.
    EXPECT_THROW(odd.get(), int);
    EXPECT_NE(err.find("thread_pool execution err => boom\n"), std::string::npos) << err;
    EXPECT_NE(err.find("thread_pool execution err => ...\n"), std::string::npos) << err;
    EXPECT_TRUE(logs->contains("thread_pool execution err => boom"));
}

}  // namespace
