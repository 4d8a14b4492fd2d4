// UpdateWorker: order, one task at a time, and a stop that waits for the running task only.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testkit/wait.h"
#include "updater/update_worker.h"

namespace {

using namespace std::chrono_literals;

// Each task counts how many tasks are inside at once and records its index and thread.
TEST(UpdateWorker, RunsTasksInOrderOneAtATimeOnItsOwnThread) {
    UpdateWorker worker;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    int inside = 0;
    int most_inside = 0;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 20; ++i) {
        done.push_back(worker.Post([&, i] {
            {
                std::lock_guard lock(mutex);
                // most_inside is above 1 only if two tasks overlapped.
                most_inside = std::max(most_inside, ++inside);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            // The yield gives a second task the chance to enter while this one is inside, if the
            // worker allowed that.
            std::this_thread::yield();
            std::lock_guard lock(mutex);
            --inside;
        }));
    }
    for (auto& f : done)
        ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    std::vector<int> want(20);
    for (int i = 0; i < 20; ++i)
        want[i] = i;
    EXPECT_EQ(order, want);
    EXPECT_EQ(most_inside, 1);
    // Every task ran on one thread, and that thread is not the test's.
    for (const std::thread::id& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(UpdateWorker, StopWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
    UpdateWorker worker;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first_finished = false;
    // The first task reports that it has started, then blocks until released.
    worker.Post([&] {
        entered.set_value();
        released.wait();
        first_finished = true;
    });
    bool second_ran = false;
    std::future<void> second = worker.Post([&] { second_ran = true; });
    // The second task is queued behind the running first task.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

    // Stop runs on its own thread because it blocks until the running task ends.
    std::thread stopper([&] { worker.Stop(); });
    // The queued task is dropped (its future ends) while the stop still waits on the running one.
    ASSERT_TRUE(testkit::WaitUntil([&] { return second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(worker.stop_requested());
    EXPECT_TRUE(worker.running());
    release.set_value();
    stopper.join();
    EXPECT_TRUE(first_finished);
    EXPECT_FALSE(second_ran);
    EXPECT_FALSE(worker.running());
    // The dropped task's future throws std::future_error instead of completing.
    EXPECT_THROW(second.get(), std::future_error);
    // After the stop nothing runs; a second stop does nothing.
    bool late_ran = false;
    // A post after the stop returns a future that throws; the task never runs.
    std::future<void> late = worker.Post([&] { late_ran = true; });
    EXPECT_THROW(late.get(), std::future_error);
    worker.Stop();
    EXPECT_FALSE(late_ran);
}

}  // namespace
