/*
 * Tests the thread pool that runs lists of tasks as batches, the tasks' attempt counting and
 * lifecycle hooks, and each batch's single completion call. ProbeTask scripts each attempt through
 * a body and counts every hook call. Gate holds a worker inside an attempt until the test opens
 * it, so later lists can be added while the queue is busy. CompletionProbe records how often a
 * batch's completion ran, plus the failed children and chosen finish counts seen on its first
 * call. Every wait is a poll bounded by kTimeout, so a broken queue fails a test instead of
 * hanging it.
 */
#include "taskqueue/task_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "taskqueue/task.h"
#include "taskqueue/task_batch.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"

namespace {

using n11::tq::Task;
using n11::tq::TaskBatch;
using n11::tq::TaskQueue;
using namespace std::chrono_literals;

// Upper bound for every wait in these tests.
constexpr auto kTimeout = 10s;
// Long enough that a test passing within kTimeout cannot have been woken by the poll.
constexpr auto kNeverPoll = std::chrono::hours(1);

// True as soon as the condition holds; false if it still fails after kTimeout.
bool waitUntil(const std::function<bool()>& condition) {
    return testkit::WaitUntil(condition, {}, kTimeout);
}

// One-shot latch: once opened it stays open, and wait returns false only when kTimeout passes
// first.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A task whose attempts follow a script and whose hooks count their calls.
class ProbeTask : public Task {
public:
    // attempt is 1, 2, ...; answers onRun's result.
    using Body = std::function<bool(ProbeTask& self, int attempt)>;

    // Without a body, every attempt succeeds.
    explicit ProbeTask(std::string name = "default", Body body = {}) : body_(std::move(body)) {
        setName(std::move(name));
    }
    // Lets a test act at the moment the last reference to the task is released, on whatever thread
    // drops it.
    ~ProbeTask() override {
        if (on_destroy)
            on_destroy();
    }

    // Blocks an attempt until stop() reached onStop; answers false like an interrupted download.
    bool waitForStop() {
        std::unique_lock lock(stop_mutex_);
        return !stop_seen_.wait_for(lock, kTimeout, [&] { return stop_requested_; });
    }

    // Atomic because hooks run on worker threads while the test thread reads the counts.
    std::atomic<int> runs{0}, finishes{0}, successes{0}, errors{0}, skips{0}, stops{0}, pauses{0};
    std::atomic<int> resumes{0};
    std::function<void()> on_destroy;

protected:
    bool onRun() override {
        // The attempt number comes from the run count, so the first attempt is 1.
        const int attempt = ++runs;
        return body_ ? body_(*this, attempt) : true;
    }
    void onFinish() override {
        ++finishes;
        // Counts first, then lets the base class do its own finish work.
        Task::onFinish();
    }
    void onSuccess() override { ++successes; }
    void onError(const std::exception&) override { ++errors; }
    void onSkipped() override { ++skips; }
    void onPause() override { ++pauses; }
    void onResume() override { ++resumes; }
    // Sets the flag under the lock before notifying, so a waiter cannot miss the wake-up.
    void onStop() override {
        ++stops;
        {
            std::lock_guard lock(stop_mutex_);
            stop_requested_ = true;
        }
        stop_seen_.notify_all();
    }

private:
    Body body_;
    std::mutex stop_mutex_;
    std::condition_variable stop_seen_;
    bool stop_requested_ = false;
};

std::shared_ptr<ProbeTask> probe(std::string name = "default", ProbeTask::Body body = {}) {
    return std::make_shared<ProbeTask>(std::move(name), std::move(body));
}

// A task that holds its worker until the gate opens.
std::shared_ptr<ProbeTask> blocker(Gate& gate) {
    // Succeeds once the gate opens; fails if it times out.
    return probe("blocker", [&gate](ProbeTask&, int) { return gate.wait(); });
}

// Counts completion calls of a batch and remembers the failed children seen at the first one.
struct CompletionProbe {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::shared_ptr<Task>> failed;
    std::vector<int> finishes_seen;  // finish hooks of the given tasks when completion ran

    TaskBatch::CompletionCallback callback(std::vector<std::shared_ptr<ProbeTask>> watched = {}) {
        return [this, watched](const TaskBatch& batch) {
            std::lock_guard lock(mutex);
            // Only the first call takes the snapshot, so a second call changes nothing but calls
            // and tests can check for exactly 1.
            if (calls == 0) {
                failed = batch.failedChildren();
                for (const auto& task : watched)
                    finishes_seen.push_back(task->finishes.load());
            }
            ++calls;
        };
    }
};

TEST(TaskQueue, OneWorkerRunsListsStrictlyInOrder) {
    // Zero threads is expected to give one worker, the same as asking for one.
    for (const int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        timber::ScopedMemoryTree logs;
        TaskQueue queue(threads);
        EXPECT_EQ(queue.threadCount(), 1);

        std::mutex mutex;
        std::vector<std::string> order;
        int overlapping = 0, inside = 0;
        const auto record = [&](ProbeTask& self, int) {
            {
                std::lock_guard lock(mutex);
                overlapping = std::max(overlapping, ++inside);
                order.push_back(self.name());
            }
            std::this_thread::yield();
            std::lock_guard lock(mutex);
            --inside;
            return true;
        };
        Gate gate;
        auto first = blocker(gate);
        queue.add({first});
        // The blocker now occupies the only worker, so both lists queue up before any of their
        // tasks runs.
        ASSERT_TRUE(waitUntil([&] { return queue.busyWorkers() == 1; }));

        std::vector<std::shared_ptr<Task>> a = {probe("a1", record), probe("a2", record),
                                                probe("a3", record)};
        std::vector<std::shared_ptr<Task>> b = {probe("b1", record), probe("b2", record)};
        auto batch_a = queue.add(a);
        auto batch_b = queue.add(b);
        gate.open();
        ASSERT_TRUE(waitUntil([&] { return batch_a->isComplete() && batch_b->isComplete(); }));

        // Sequence numbers follow the order added: blocker 1, a1 to a3 are 2 to 4, b1 and b2 are 5
        // and 6.
        EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2"}));
        // inside counts tasks running at once; a maximum of 1 means no two tasks overlapped.
        EXPECT_EQ(overlapping, 1);
        EXPECT_EQ(first->seq(), 1);
        EXPECT_EQ(a[0]->seq(), 2);
        EXPECT_EQ(b[1]->seq(), 6);
        EXPECT_EQ(a[2]->batch(), batch_a);
        // The second number matches how many tasks are waiting while the blocker runs: 3, then 3 +
        // 2 = 5.
        EXPECT_TRUE(logs->contains("=> 3 tasks added, then 3"));
        EXPECT_TRUE(logs->contains("=> 2 tasks added, then 5"));
        EXPECT_TRUE(logs->contains("=> prepare to run { name = a2, seq = 3 }"));
    }
}

TEST(TaskQueue, SeveralWorkersRunTasksSideBySide) {
    TaskQueue queue(3);
    std::atomic<int> arrived{0};
    // Each task succeeds only when all three are inside onRun at the same time.
    const auto meet = [&](ProbeTask&, int) {
        ++arrived;
        return waitUntil([&] { return arrived.load() == 3; });
    };
    std::vector<std::shared_ptr<ProbeTask>> tasks = {probe("x", meet), probe("y", meet), probe("z", meet)};
    auto batch = queue.add(std::vector<std::shared_ptr<Task>>(tasks.begin(), tasks.end()));
    ASSERT_TRUE(waitUntil([&] { return batch->isComplete(); }));
    EXPECT_TRUE(batch->succeeded());
    EXPECT_TRUE(waitUntil([&] { return queue.idleWorkers() == 3; }));
}

TEST(Task, AttemptsAreCountedAndEndTheTask) {
    const struct {
        const char* what;
        int attempts;
        int succeed_on;  // 0: never
        bool throws;
        int runs;
        int state;
        int attempts_left;
        int finishes;
        int errors;
    } cases[] = {
        {"success on the second of three", 3, 2, false, 2, Task::kSucceeded, 1, 1, 0},
        {"three failures", 3, 0, false, 3, Task::kExhausted, -1, 1, 0},
        {"default single attempt fails", 1, 0, false, 1, Task::kExhausted, -1, 1, 0},
        {"no attempt granted", 0, 0, false, 0, Task::kExhausted, -1, 1, 0},
        {"exception on the first", 3, 0, true, 1, Task::kFailed, 2, 0, 1},
    };
    TaskQueue queue(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = probe("t", [&c](ProbeTask&, int attempt) {
            if (c.throws)
                throw std::runtime_error("broken");
            return attempt == c.succeed_on;
        });
        task->setAttempts(c.attempts);
        auto batch = queue.add({task});
        ASSERT_TRUE(waitUntil([&] { return batch->isComplete(); }));
        EXPECT_EQ(task->runs, c.runs);
        EXPECT_EQ(task->state(), c.state);
        EXPECT_EQ(task->attemptsLeft(), c.attempts_left);
        EXPECT_EQ(task->finishes, c.finishes);
        EXPECT_EQ(task->errors, c.errors);
        EXPECT_EQ(task->successes, c.state == Task::kSucceeded ? 1 : 0);
        EXPECT_TRUE(task->isFinished());
        EXPECT_FALSE(task->isRunning());
    }
}

TEST(TaskQueue, PausedTaskHoldsItsWorkerUntilResumed) {
    // With an hour-long poll, any progress inside the test's timeout must come from an explicit
    // wake-up.
    TaskQueue queue(1, kNeverPoll);
    Gate gate;
    queue.add({blocker(gate)});
    ASSERT_TRUE(waitUntil([&] { return queue.busyWorkers() == 1; }));
    auto first = probe("first");
    auto second = probe("second");
    auto batch = queue.add({first, second});
    // Paused twice: one resume must still release it.
    batch->pause();
    batch->pause();
    EXPECT_EQ(first->state(), Task::kPaused);
    EXPECT_EQ(first->pauses, 2);
    gate.open();

    // One pending task means the worker has taken "first" and holds it paused before any attempt,
    // while "second" waits.
    ASSERT_TRUE(waitUntil([&] { return queue.pendingCount() == 1; }));  // the worker holds "first"
    ASSERT_TRUE(waitUntil([&] { return first->isHeldPaused(); }));
    EXPECT_EQ(queue.busyWorkers(), 1);
    EXPECT_EQ(first->runs, 0);
    EXPECT_EQ(second->runs, 0);

    batch->resume();  // the poll is an hour: only the resume itself can wake the worker
    ASSERT_TRUE(waitUntil([&] { return batch->isComplete(); }));
    EXPECT_TRUE(batch->succeeded());
    EXPECT_EQ(first->resumes, 1);
}

TEST(TaskQueue, PauseBetweenAttemptsHoldsTheTask) {
    TaskQueue queue(1, kNeverPoll);
    auto task = probe("retrying", [](ProbeTask& self, int attempt) {
        // The pause is requested during attempt 1, which then fails; the task is held rather than
        // retried at once.
        if (attempt == 1)
            self.pause();  // paused while the failing attempt winds down
        return attempt == 2;
    });
    task->setAttempts(3);
    auto batch = queue.add({task});
    ASSERT_TRUE(waitUntil([&] { return task->isHeldPaused(); }));
    EXPECT_EQ(task->runs, 1);
    EXPECT_EQ(task->state(), Task::kPaused);
    EXPECT_FALSE(batch->isComplete());

    task->resume();
    ASSERT_TRUE(waitUntil([&] { return batch->isComplete(); }));
    EXPECT_EQ(task->runs, 2);
    EXPECT_EQ(task->state(), Task::kSucceeded);
}

TEST(Task, EndedTaskKeepsItsStateButStillCallsHooks) {
    TaskQueue queue(1);
    auto task = probe();
    auto batch = queue.add({task});
    ASSERT_TRUE(waitUntil([&] { return batch->isComplete(); }));
    // Each hook still runs once, but an ended task's state stays kSucceeded.
    task->pause();
    EXPECT_EQ(task->state(), Task::kSucceeded);
    task->stop();
    EXPECT_EQ(task->state(), Task::kSucceeded);
    task->resume();
    EXPECT_EQ(task->state(), Task::kSucceeded);
    EXPECT_EQ(task->pauses, 1);
    EXPECT_EQ(task->stops, 1);
    EXPECT_EQ(task->resumes, 1);
    EXPECT_TRUE(batch->succeeded());
}

TEST(TaskQueue, StopEndsRunningTasksAndDropsQueuedOnes) {
    // Owned by a shared pointer so stop can be called twice and the queue can be used after the
    // first stop.
    auto queue = std::make_shared<TaskQueue>(1);
    // This attempt returns false only once stop reaches onStop, so there are attempts left that
    // stop must prevent.
    auto running = probe("running", [](ProbeTask& self, int) { return self.waitForStop(); });
    running->setAttempts(5);
    auto waiting = probe("waiting");
    auto batch = queue->add({running, waiting});
    ASSERT_TRUE(waitUntil([&] { return running->runs == 1; }));

    queue->stop();  // returns once the worker is joined
    EXPECT_EQ(running->stops, 1);
    EXPECT_EQ(running->runs, 1);  // not retried after the stop
    EXPECT_EQ(running->state(), Task::kStopped);
    EXPECT_EQ(running->finishes, 1);
    EXPECT_EQ(waiting->runs, 0);
    // A queued task dropped by stop never runs and keeps kNew, so its batch never completes.
    EXPECT_EQ(waiting->state(), Task::kNew);
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_FALSE(batch->isComplete());  // a dropped child never ends
    // A stopped queue refuses new work and returns no batch.
    EXPECT_EQ(queue->add({probe()}), nullptr);
    queue->stop();
}

TEST(TaskQueue, StopReleasesATaskHeldPaused) {
    TaskQueue queue(1, kNeverPoll);
    auto task = probe();
    // Paused before it is added, so the worker takes it and holds it without running it.
    task->pause();
    auto batch = queue.add({task});
    ASSERT_TRUE(waitUntil([&] { return queue.busyWorkers() == 1; }));
    queue.stop();
    EXPECT_EQ(task->runs, 0);
    EXPECT_EQ(task->skips, 1);
    EXPECT_EQ(task->state(), Task::kStopped);
    // Unlike a dropped queued task, a held task is skipped and stopped, and that completes its
    // batch.
    EXPECT_TRUE(batch->isComplete());
}

TEST(TaskBatch, CompletesOnceWhenTheLastChildSucceeds) {
    // Two workers: the blocker holds one while the other runs both fast tasks.
    TaskQueue queue(2);
    Gate gate;
    auto slow = blocker(gate);
    auto fast1 = probe("fast1");
    auto fast2 = probe("fast2");
    auto batch = queue.add({slow, fast1, fast2});
    CompletionProbe completion;
    // Set after add but before the blocker ends, so completion happens on the worker that runs the
    // last child.
    batch->setCompletionCallback(completion.callback({slow}));
    ASSERT_TRUE(waitUntil([&] { return fast1->finishes == 1 && fast2->finishes == 1; }));
    EXPECT_EQ(completion.calls, 0);
    EXPECT_FALSE(batch->isComplete());

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return completion.calls == 1; }));
    EXPECT_TRUE(batch->succeeded());
    EXPECT_TRUE(completion.failed.empty());
    EXPECT_EQ(completion.finishes_seen, std::vector<int>{1});  // the child's own finish came first
    queue.stop();
    EXPECT_EQ(completion.calls, 1);
}

TEST(TaskBatch, ChildThatEndsWithoutSuccessStillCompletesTheBatchAndIsReported) {
    // Four ways a child can end without success. A finish count of 1 appears only for the
    // exhausted task and the one stopped while running; a throwing task and a task stopped before
    // its turn end without the finish hook.
    enum class Way { Throws, OutOfAttempts, SkippedAfterStop, StoppedWhileRunning };
    const struct {
        const char* what;
        Way way;
        int state;
        int finishes;  // the failing child's finish hook, as seen when completion ran
    } cases[] = {
        {"exception", Way::Throws, Task::kFailed, 0},
        {"out of attempts", Way::OutOfAttempts, Task::kExhausted, 1},
        {"stopped before its turn", Way::SkippedAfterStop, Task::kStopped, 0},
        {"stopped while running", Way::StoppedWhileRunning, Task::kStopped, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TaskQueue queue(1);
        auto bad = probe("bad", [&c](ProbeTask& self, int) {
            if (c.way == Way::Throws)
                throw std::runtime_error("broken");
            if (c.way == Way::StoppedWhileRunning)
                return self.waitForStop();
            return false;
        });
        bad->setAttempts(2);
        if (c.way == Way::SkippedAfterStop)
            bad->stop();
        auto before = probe("before");
        auto after = probe("after");
        auto batch = queue.add({before, bad, after});
        CompletionProbe completion;
        batch->setCompletionCallback(completion.callback({bad}));
        if (c.way == Way::StoppedWhileRunning) {
            ASSERT_TRUE(waitUntil([&] { return bad->runs == 1; }));
            bad->stop();
        }
        ASSERT_TRUE(waitUntil([&] { return completion.calls == 1; }));
        queue.stop();

        EXPECT_EQ(completion.calls, 1);
        EXPECT_EQ(completion.failed, (std::vector<std::shared_ptr<Task>>{bad}));
        EXPECT_EQ(completion.finishes_seen, std::vector<int>{c.finishes});
        EXPECT_EQ(bad->state(), c.state);
        // The child after the failing one still runs, so one failure does not stop the rest of the
        // list.
        EXPECT_EQ(after->runs, 1);
        EXPECT_FALSE(batch->succeeded());
    }
}

TEST(TaskBatch, ChildrenEndingTogetherCompleteEachBatchOnce) {
    // Four children per batch on four workers, so children of one batch often end at the same
    // moment; 200 batches make that race likely.
    TaskQueue queue(4);
    constexpr int kBatches = 200;
    std::vector<std::shared_ptr<TaskBatch>> batches;
    std::vector<CompletionProbe> completions(kBatches);
    for (int i = 0; i < kBatches; ++i) {
        auto batch = queue.add({probe(), probe(), probe(), probe()});
        batch->setCompletionCallback(completions[i].callback());
        batches.push_back(batch);
    }
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& batch : batches) {
            if (!batch->isComplete())
                return false;
        }
        return true;
    }));
    queue.stop();
    for (int i = 0; i < kBatches; ++i)
        EXPECT_EQ(completions[i].calls, 1) << "batch " << i;
}

TEST(TaskBatch, CallbackSetAfterCompletionRunsOnceOnTheCaller) {
    TaskQueue queue(1);
    auto batch = queue.add({probe()});
    ASSERT_TRUE(waitUntil([&] { return batch->isComplete(); }));
    std::thread::id ran_on;
    int calls = 0;
    const auto callback = [&](const TaskBatch& done) {
        EXPECT_TRUE(done.succeeded());
        ran_on = std::this_thread::get_id();
        ++calls;
    };
    // Setting the callback after completion runs it right away on the calling thread; setting it a
    // second time does not run it again.
    batch->setCompletionCallback(callback);
    batch->setCompletionCallback(callback);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(TaskBatch, EmptyListGivesABatchThatNeverCompletes) {
    timber::ScopedMemoryTree logs;
    TaskQueue queue(1);
    // An empty list still returns a batch, but nothing can end in it, so completion never happens
    // and the callback never runs.
    auto batch = queue.add({});
    ASSERT_NE(batch, nullptr);
    EXPECT_TRUE(batch->children().empty());
    int calls = 0;
    batch->setCompletionCallback([&](const TaskBatch&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(batch->isComplete());
    EXPECT_TRUE(logs->contains("=> 0 tasks added, then 0"));
}

TEST(TaskQueue, LastReferenceReleasedOnItsOwnWorker) {
    std::atomic<bool> destroyed{false};
    Gate gate;
    {
        auto queue = std::make_shared<TaskQueue>(2);
        auto task = probe("owner", [&gate](ProbeTask&, int) { return gate.wait(); });
        // The task keeps the queue alive; once the worker lets the task go, the queue goes with it.
        task->on_destroy = [queue, &destroyed]() mutable {
            queue.reset();
            destroyed = true;
        };
        queue->add({task});
    }
    gate.open();
    EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }));
}

}  // namespace
