#include "updater/update_worker.h"

#include <utility>

UpdateWorker::UpdateWorker() {
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
}

UpdateWorker::~UpdateWorker() {
    Stop();
}

std::future<void> UpdateWorker::Post(Task task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) {
            return done;  // dropped with the packaged task: a broken promise
        }
        queue_.push_back(std::move(packaged));
    }
    wake_.notify_one();
    return done;
}

void UpdateWorker::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable() || stop_requested_) {
            return;
        }
        stop_requested_ = true;
        queue_.emplace_front([this] { stopping_ = true; });
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
}

void UpdateWorker::Loop() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        if (stopping_) {
            break;
        }
    }
    running_ = false;
}
