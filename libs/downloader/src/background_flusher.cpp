/*
 * Counts the bytes written to a file and, each time a batch of them has gathered, has a thread of
 * its own call fdatasync on a duplicate of the file's descriptor, so the writing thread never
 * waits for the disk. The thread and the duplicate are made at the first full batch; Stop ends the
 * loop, joins the thread and closes the duplicate.
 */
#include "downloader/background_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace DOWNLOADER {

BackgroundFlusher::BackgroundFlusher(uint64_t batch_bytes) : batch_bytes_(batch_bytes) {}

BackgroundFlusher::~BackgroundFlusher() {
    Stop();
}

void BackgroundFlusher::Written(int fd, uint64_t bytes) {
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
        // Only the descriptor passed with the first full batch is kept; the duplicate lives until
        // Stop, so a sync never acts on a descriptor the caller has closed.
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) {
            stop_ = true;  // no flushing: the final move writes everything, as it would anyway
            return;
        }
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            close(fd_);
            fd_ = -1;
            stop_ = true;
            return;
        }
    }
    // Batches that fill while a sync runs only set due_ again: they give one more sync, not one
    // each.
    due_ = true;
    wake_.notify_one();
}

void BackgroundFlusher::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void BackgroundFlusher::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stop_; });
        if (stop_) {
            return;
        }
        due_ = false;
        const int fd = fd_;
        lock.unlock();
        fdatasync(fd);
        lock.lock();
    }
}

}  // namespace DOWNLOADER
