/*
 * Runs a download's index saves on two lazily started threads, the keeper and the syncer,
 * coordinated by one mutex and three condition variables. Written adds byte counts, wakes the
 * keeper once per batch and blocks its caller while the unrecorded bytes exceed the cap; each
 * completed keeper save advances recorded_at_ and releases it. Durable saves are numbered, so a
 * ticket from RequestDurableSave can be waited on.
 */
#include "index_keeper.h"

#include <system_error>

namespace DOWNLOADER {

IndexKeeper::IndexKeeper(uint64_t batch_bytes, uint64_t cap_bytes, Work work)
    : batch_bytes_(batch_bytes), cap_bytes_(cap_bytes), work_(std::move(work)) {}

IndexKeeper::~IndexKeeper() {
    // Stop joins both threads before the members they use are destroyed.
    Stop();
}

bool IndexKeeper::EnsureThread(std::thread& thread, void (IndexKeeper::*loop)()) {
    if (thread.joinable()) {
        return true;
    }
    try {
        // Called with mutex_ held, so the new loop blocks on that mutex until the caller releases
        // it; std::thread throws system_error when no thread can be made.
        thread = std::thread([this, loop] { (this->*loop)(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void IndexKeeper::Written(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) {
        return;
    }
    written_ += bytes;
    pending_ += bytes;
    if (pending_ >= batch_bytes_) {
        pending_ = 0;
        if (!EnsureThread(keeper_, &IndexKeeper::KeeperLoop)) {
            no_keeper_ = true;
            return;
        }
        save_due_ = true;
        keeper_wake_.notify_one();
    }
    // With a cap of 8 MiB and recorded_at_ 0, once written_ reaches 9 MiB the caller waits until a
    // save whose mark is at least 1 MiB completes.
    recorded_.wait(lock, [this] { return stop_ || no_keeper_ || written_ - recorded_at_ <= cap_bytes_; });
}

uint64_t IndexKeeper::RequestDurableSave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || !EnsureThread(syncer_, &IndexKeeper::SyncerLoop)) {
        return 0;
    }
    durable_due_ = true;
    syncer_wake_.notify_one();
    // The next save to begin takes its state after this call.
    return durable_started_ + 1;
}

void IndexKeeper::WaitDurableSave(uint64_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    recorded_.wait(lock, [&] { return stop_ || ticket == 0 || durable_done_ >= ticket; });
}

void IndexKeeper::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    keeper_wake_.notify_all();
    syncer_wake_.notify_all();
    recorded_.notify_all();
    if (keeper_.joinable()) {
        keeper_.join();
    }
    if (syncer_.joinable()) {
        syncer_.join();
    }
}

void IndexKeeper::KeeperLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        keeper_wake_.wait(lock, [this] { return save_due_ || stop_; });
        if (stop_) {
            return;
        }
        save_due_ = false;
        const uint64_t mark = written_;  // the save's state holds at least this much
        // With 8 batches per writeback, batches 8, 16, 24 and so on make the syncer due; because
        // the flag is a bool, requests that come while the syncer works merge into one.
        if (work_.writeback && work_.batches_per_writeback > 0 &&
            ++batches_ % work_.batches_per_writeback == 0 &&
            EnsureThread(syncer_, &IndexKeeper::SyncerLoop)) {
            writeback_due_ = true;
            syncer_wake_.notify_one();
        }
        lock.unlock();
        if (work_.after_batch) {
            work_.after_batch();
        }
        work_.save();
        lock.lock();
        recorded_at_ = std::max(recorded_at_, mark);
        recorded_.notify_all();
    }
}

void IndexKeeper::SyncerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        syncer_wake_.wait(lock, [this] { return durable_due_ || writeback_due_ || stop_; });
        if (stop_) {
            return;
        }
        // Only a writeback is due: run it without the lock and look again. A due durable save
        // takes precedence and clears writeback_due_ as well.
        if (!durable_due_) {
            writeback_due_ = false;
            lock.unlock();
            work_.writeback();
            lock.lock();
            continue;
        }
        durable_due_ = false;
        writeback_due_ = false;
        const uint64_t number = ++durable_started_;
        lock.unlock();
        work_.durable_save();
        lock.lock();
        // durable_done_ moves only after the save has returned, so a waiter holding this ticket
        // wakes only once that save is complete.
        durable_done_ = number;
        // The durable index records an older state than the keeper's last one: bring it up to date.
        if (!save_due_ && keeper_.joinable()) {
            save_due_ = true;
            keeper_wake_.notify_one();
        }
        recorded_.notify_all();
    }
}

}  // namespace DOWNLOADER
