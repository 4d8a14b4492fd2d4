#include "taskqueue/task_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <utility>

#include "timber/timber.h"

namespace n11::tq {

// What the workers share with the queue. Each worker keeps it alive, so a queue destroyed on one of its
// own workers leaves that worker something valid to finish with.
struct TaskQueue::Shared {
    explicit Shared(int threads, std::chrono::milliseconds poll)
        : pause_poll(poll), idle(threads), running(static_cast<std::size_t>(threads)) {}

    const std::chrono::milliseconds pause_poll;
    std::atomic<int> idle;
    std::atomic<int> sequence{0};

    mutable std::mutex mutex;  // guards the members below
    std::condition_variable wake;
    std::deque<std::shared_ptr<Task>> pending;
    std::vector<std::shared_ptr<Task>> running;  // the task each worker holds, by worker slot
    bool stopped = false;
};

TaskQueue::TaskQueue(int threads, std::chrono::milliseconds pause_poll)
    : thread_count_(std::max(threads, 1)), shared_(std::make_shared<Shared>(thread_count_, pause_poll)) {
    workers_.reserve(static_cast<std::size_t>(thread_count_));
    for (int i = 0; i < thread_count_; ++i) {
        workers_.emplace_back(&TaskQueue::run, shared_, static_cast<std::size_t>(i));
        worker_ids_.push_back(workers_.back().get_id());
    }
}

TaskQueue::~TaskQueue() {
    stop();
    // Only on one of our own workers is anything still joinable: those workers end by themselves.
    std::lock_guard lock(join_mutex_);
    for (auto& worker : workers_) {
        if (worker.joinable())
            worker.detach();
    }
}

std::shared_ptr<TaskBatch> TaskQueue::add(const std::vector<std::shared_ptr<Task>>& tasks) {
    std::vector<std::shared_ptr<Task>> list;
    list.reserve(tasks.size());
    for (const auto& task : tasks) {
        if (task)
            list.push_back(task);
    }
    if (isStopped())
        return nullptr;
    auto batch = std::make_shared<TaskBatch>(list);
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped)
            return nullptr;
        for (const auto& task : list)
            task->attach(batch, ++shared_->sequence);
        shared_->pending.insert(shared_->pending.end(), list.begin(), list.end());
        TLOGV("=> %d tasks added, then %d", static_cast<int>(list.size()),
              static_cast<int>(shared_->pending.size()));
    }
    shared_->wake.notify_all();
    return batch;
}

void TaskQueue::clear() {
    std::deque<std::shared_ptr<Task>> dropped;
    std::lock_guard lock(shared_->mutex);
    dropped.swap(shared_->pending);
}

void TaskQueue::stop() {
    std::deque<std::shared_ptr<Task>> dropped;
    std::vector<std::shared_ptr<Task>> held;
    bool first = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopped) {
            first = true;
            shared_->stopped = true;
            dropped.swap(shared_->pending);
            for (const auto& task : shared_->running) {
                if (task)
                    held.push_back(task);
            }
        }
    }
    if (first) {
        // Their hooks are the owner's code: called with no queue lock held.
        for (const auto& task : held)
            task->stop();
        shared_->wake.notify_all();
    }
    joinWorkers();
}

bool TaskQueue::onWorker() const {
    const auto self = std::this_thread::get_id();
    return std::find(worker_ids_.begin(), worker_ids_.end(), self) != worker_ids_.end();
}

void TaskQueue::joinWorkers() {
    // A worker waiting for the others could wait for one that waits for it (two tasks stopping the
    // queue at once); workers end by themselves once stopped, so only other threads join.
    if (onWorker())
        return;
    std::lock_guard lock(join_mutex_);
    for (auto& worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
}

int TaskQueue::idleWorkers() const {
    return shared_->idle.load();
}

std::size_t TaskQueue::pendingCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending.size();
}

bool TaskQueue::isStopped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stopped;
}

void TaskQueue::run(std::shared_ptr<Shared> shared, std::size_t slot) {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopped || !shared->pending.empty(); });
            if (shared->stopped)
                return;
            task = std::move(shared->pending.front());
            shared->pending.pop_front();
            shared->running[slot] = task;
        }
        --shared->idle;
        try {
            TLOGV("=> prepare to run %s",
                  ("{ name = " + task->name() + ", seq = " + std::to_string(task->seq()) + " }").c_str());
            task->execute(shared->pause_poll);
        } catch (const std::exception& error) {
            TLOGE("TaskQueue execution err => %s", error.what());
        } catch (...) {
            TLOGE("TaskQueue execution err => %s", "unknown exception");
        }
        // Whatever way the task ended, its batch hears of it once; a throwing completion callback must not
        // end the worker.
        try {
            task->notifyBatch();
        } catch (const std::exception& error) {
            TLOGE("TaskQueue execution err => %s", error.what());
        } catch (...) {
            TLOGE("TaskQueue execution err => %s", "unknown exception");
        }
        ++shared->idle;
        {
            std::lock_guard lock(shared->mutex);
            shared->running[slot].reset();
        }
        // The last reference to the task may own the queue itself; let it go with no lock held.
        task.reset();
    }
}

}  // namespace n11::tq
