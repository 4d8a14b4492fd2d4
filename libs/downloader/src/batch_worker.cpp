/*
 * Runs the owner's work on a thread of its own each time the reported byte count reaches a batch;
 * the thread starts at the first full batch and waits on wake_ between runs. Stop sets stop_,
 * wakes the thread and joins it.
 */
#include "batch_worker.h"

#include <system_error>

namespace DOWNLOADER {

BatchWorker::BatchWorker(uint64_t batch_bytes, std::function<void()> work)
    : batch_bytes_(batch_bytes), work_(std::move(work)) {}

BatchWorker::~BatchWorker() {
    Stop();
}

void BatchWorker::Written(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
        return;
    }
    pending_ += bytes;
    if (pending_ < batch_bytes_) {
        return;
    }
    pending_ = 0;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            stop_ = true;  // no thread: the work is left to the owner's own later steps
            return;
        }
    }
    due_ = true;
    wake_.notify_one();
}

void BatchWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BatchWorker::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_) {
            return;
        }
        // Cleared before the work runs unlocked, so batches that fill during it set it again and
        // give one more run, however many of them fill.
        due_ = false;
        lock.unlock();
        work_();
        lock.lock();
    }
}

}  // namespace DOWNLOADER
