#pragma once
// Keeps a download's resume index close to what its slices have written, without the threads that receive
// data ever waiting for the disk.
//
// Two threads of its own, started at the first work:
//   the keeper  rewrites the index (not durably: it serves a process that is killed) each time
//               `batch_bytes` more have been written, merging batches that come while it writes, and runs
//               `after_batch` (the prefix digest) each time; nothing it does waits for the disk;
//   the syncer  starts the disk's writeback every few batches, and on request (every couple of seconds,
//               and once at the end) makes the index durable: the
//               data it records is flushed to the disk before the index that records it, so a power cut
//               falls back to the last durable save. The flush can take long on a busy disk; the keeper
//               goes on meanwhile, and rewrites the index with the current state once the syncer has put
//               its own (older) one in place.
// Written counts the bytes that reached the file; once more than `cap_bytes` have reached it since the
// state of the keeper's last completed save was taken, it waits for the keeper, so a killed process never
// fetches again much more than the cap. It never waits for the syncer.
//
// Threads. Written is called on the run's thread; RequestDurableSave and Stop on any thread. The callbacks
// run on the keeper's or the syncer's thread and must be safe there. Stop waits for both threads (a save in
// progress finishes); afterwards nothing runs and Written never waits. The destructor stops.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace DOWNLOADER {

class IndexKeeper {
public:
    struct Work {
        std::function<void()> save;          // the index, not durable, from the current state
        std::function<void()> durable_save;  // the index, durable (see above)
        std::function<void()> after_batch;   // may be empty
        // Runs on the syncer's thread after every `batches_per_writeback` batches (merged with requests
        // that come while the syncer works, and left out when a durable save is due, which writes all):
        // the start of the disk's writeback, whose submission waits on a busy disk. May be empty.
        std::function<void()> writeback;
        uint32_t batches_per_writeback = 8;
    };

    IndexKeeper(uint64_t batch_bytes, uint64_t cap_bytes, Work work);
    ~IndexKeeper();
    IndexKeeper(const IndexKeeper&) = delete;
    IndexKeeper& operator=(const IndexKeeper&) = delete;

    // `bytes` more reached the file. Waits while more than the cap is unrecorded.
    void Written(uint64_t bytes);
    // Asks for a durable save and returns at once; requests while one runs are merged into one more. The
    // answer is a ticket for WaitDurableSave (0 when stopped: nothing to wait for).
    uint64_t RequestDurableSave();
    // Waits until a durable save that began after the ticket's request has ended (or Stop).
    void WaitDurableSave(uint64_t ticket);
    void Stop();

private:
    void KeeperLoop();
    void SyncerLoop();
    // Starts a thread once; false (and the work is left undone) when none can be made.
    bool EnsureThread(std::thread& thread, void (IndexKeeper::*loop)());

    const uint64_t batch_bytes_;
    const uint64_t cap_bytes_;
    const Work work_;

    std::mutex mutex_;
    std::condition_variable keeper_wake_;
    std::condition_variable syncer_wake_;
    std::condition_variable recorded_;  // a save completed, a durable save ended, or stop
    std::thread keeper_;
    std::thread syncer_;
    uint64_t written_ = 0;      // bytes reported in all
    uint64_t recorded_at_ = 0;  // written_ when the last completed save took its state
    uint64_t pending_ = 0;      // bytes since the keeper was last made due
    bool save_due_ = false;
    bool durable_due_ = false;
    bool writeback_due_ = false;
    uint32_t batches_ = 0;
    uint64_t durable_started_ = 0;  // durable saves begun
    uint64_t durable_done_ = 0;     // the number of the last durable save ended
    bool stop_ = false;
    bool no_keeper_ = false;  // the keeper could not start: Written never waits
};

}  // namespace DOWNLOADER
