/*
 * Runs queued std::function tasks on a fixed set of worker threads that share one mutex-guarded
 * deque and one condition variable. Each worker sleeps until a task or the stop flag appears,
 * takes tasks from the front, and runs them outside the lock. stop sets the flag, wakes every
 * worker and joins them. Pending tasks are therefore drained, unless discardPending swaps them out
 * first. Exceptions escaping a task are reported to stderr and to the log.
 */
#include "tqn/utils/thread_pool.h"

#include <iostream>

#include "timber/timber.h"

namespace tqn::utils {

ThreadPool::ThreadPool(std::size_t workers) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    stop(false);
}

void ThreadPool::stop(bool discardPending) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        if (discardPending)
            dropped.swap(tasks_);
        stop_ = true;
    }
    // Dropped work is destroyed here, outside the lock: its captures may run any destructor.
    dropped.clear();
    condition_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::function<void()> task;
        try {
            std::unique_lock lock(mutex_);
            condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // A worker leaves only once the queue is empty, so after a stop without discard every
            // task already queued still runs.
            if (stop_ && tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            return;
        }
        // The queued wrapper catches what the work throws; this is only a guard for the wrapper itself.
        try {
            task();
        } catch (const std::exception& e) {
            reportFailure(&e);
        } catch (...) {
            reportFailure(nullptr);
        }
    }
}

void ThreadPool::reportFailure(const std::exception* error) {
    const char* text = error ? error->what() : "...";
    std::cerr << "thread_pool execution err => " << text << std::endl;
    TLOGE("thread_pool execution err => %s", text);
}

void ThreadPool::reportRefusal() {
    TLOGW("%s", "enqueue on stopped ThreadPool");
}

}  // namespace tqn::utils
