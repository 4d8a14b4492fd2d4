// The worker that rewrites a download's resume index from a thread of its own.

#include "batch_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace DOWNLOADER {
namespace {

TEST(BatchWorkerTest, RunsOnceAFullBatchHasGatheredAndNeverAfterStop) {
    std::atomic<int> runs{0};
    std::promise<void> first_run_entered;
    std::promise<void> release_first_run;
    std::shared_future<void> released = release_first_run.get_future().share();
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> on_caller{false};
    BatchWorker worker(100, [&] {
        on_caller = on_caller || std::this_thread::get_id() == caller;
        if (runs++ == 0) {
            first_run_entered.set_value();
            released.wait_for(std::chrono::seconds(30));
        }
    });
    worker.Written(60);
    worker.Written(39);  // 99: not yet
    EXPECT_EQ(runs, 0);
    worker.Written(1);  // a full batch: the work runs on the worker's thread
    ASSERT_EQ(first_run_entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Batches filling while the work runs make one more run, not one each.
    worker.Written(100);
    worker.Written(100);
    worker.Written(250);
    release_first_run.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runs < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.Stop();
    EXPECT_EQ(runs, 2);
    worker.Written(1000);  // stopped: nothing runs any more
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(on_caller);
}

}  // namespace
}  // namespace DOWNLOADER
