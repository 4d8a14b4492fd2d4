#pragma once
// n11::tq::TaskQueue: runs Tasks on a fixed number of its own worker threads, oldest first. Tasks come in
// lists; each list becomes a TaskBatch (task_batch.h) that the caller keeps to pause, resume, stop and
// follow the list.
//
//   auto queue = std::make_shared<n11::tq::TaskQueue>(3);
//   auto batch = queue->add({a, b, c});                  // empty when the queue is stopped
//   batch->setCompletionCallback([](const n11::tq::TaskBatch& done) {
//       if (!done.succeeded()) { /* done.failedChildren() tells which */ }
//   });
//   batch->forEach([](const auto& task) { task->pause(); });
//   queue->stop();                                       // also done by the destructor
//
// Guarantees:
//   - With one worker, tasks run strictly one after another in the order added; with more they start in
//     that order and may run side by side. Sequence numbers go 1, 2, ... across lists.
//   - Every task a worker takes ends its batch membership exactly once (task_batch.h), whatever the way.
//   - A task paused before its turn occupies the worker that takes it until it is resumed or stopped; the
//     worker is woken by resume()/stop() and re-checks every pause poll interval (500 ms by default).
//   - stop(): drops every pending task (never run, their batches never complete), stops the tasks the
//     workers hold (Task::stop: state kStopped and onStop(), so a running onRun() is asked to return and a
//     paused task is released), and joins the workers once those tasks have returned. Calling it again
//     waits the same way. add() on a stopped queue queues nothing and answers empty.
//   - clear(): drops every pending task; the workers and the running tasks go on.
//
// Threads: any thread may add, clear, stop and read the counters. Tasks run with no queue lock held.
// stop() or the destructor may even run on one of the queue's own workers (a task stopping the queue, or
// a finishing task holding its last reference): then nothing is joined there; the workers end by
// themselves once their tasks return, each keeping alive what it shares with the queue.
//
// Logs at level 1: "=> %d tasks added, then %d" on add, "=> prepare to run { name = %s, seq = %d }" before
// each task; an exception escaping a task's hooks is logged at level 5 as "TaskQueue execution err => %s"
// and the worker goes on.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "taskqueue/task.h"
#include "taskqueue/task_batch.h"

namespace n11::tq {

class TaskQueue {
public:
    static constexpr std::chrono::milliseconds kDefaultPausePoll{500};

    // Starts max(threads, 1) workers at once.
    explicit TaskQueue(int threads, std::chrono::milliseconds pause_poll = kDefaultPausePoll);
    ~TaskQueue();  // stop()
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the tasks in order under a new batch and wakes the workers; empty pointer when stopped.
    // Null entries are left out of both the batch and the queue.
    std::shared_ptr<TaskBatch> add(const std::vector<std::shared_ptr<Task>>& tasks);
    void clear();
    void stop();

    int threadCount() const { return thread_count_; }
    int idleWorkers() const;
    int busyWorkers() const { return thread_count_ - idleWorkers(); }  // workers holding a task
    std::size_t pendingCount() const;
    bool isStopped() const;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared, std::size_t slot);
    void joinWorkers();
    bool onWorker() const;

    const int thread_count_;
    std::shared_ptr<Shared> shared_;
    std::mutex join_mutex_;  // guards workers_ against two stop() calls joining at once
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> worker_ids_;  // fixed after construction, read without a lock
};

}  // namespace n11::tq
