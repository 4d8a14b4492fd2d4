#pragma once
// tqn::StoreWriter: how a data store puts its state on disk. The store turns its state into the whole
// file's bytes under its own lock (a snapshot) and hands them over; the writer's own thread (its sequence)
// replaces the file through PULIB::WriteFileAtomically (temporary file beside it, flushed, renamed, folder
// flushed), with no lock of the store held. So:
//   - the store's readers and writers never wait for the disk behind its lock, and no flush runs on the
//     caller's thread (a download thread hands its snapshot over and goes on);
//   - snapshots that pile up while a write runs coalesce: only the newest one of a file is written (each
//     holds the whole state, so nothing is lost); the files change in the order of the hand-overs;
//   - a kill at any moment leaves the old file or the new one, whole, never a torn one.
//
//   tqn::StoreWriter writer;
//   std::shared_future<int> saved;
//   {
//       std::lock_guard lock(mutex_);
//       state_.x = x;
//       saved = writer.Schedule(path, Serialise());   // under the lock: the hand-overs keep the change order
//   }
//   if (saved.get() != 0) ...                         // only where the caller needs the change on disk
//
// Schedule and ScheduleRemove return at once with the outcome to come: 0 once the file holds this snapshot
// or a newer one (or, for a removal, once it is gone; a missing file is no error), else the Windows error
// number of the write that failed (pulib/win32_error.h) or PULIB::RemoveFile's code of the removal. The
// target's folder is not created (the store makes it before it hands over: a folder removed meanwhile is
// not brought back). A removal replaces a write of the same file still waiting, and
// a later write comes after it. WaitIdle waits for everything handed over so far.
//
// A hand-over may name the outcome of another store's save (`after`) that its file depends on: the
// writer's thread waits for that outcome, whatever it is, before it writes or removes, and the hand-overs
// behind it wait too (so WaitIdle covers it). This keeps the order of two files that go through two
// writers (the upgrade record is removed only once the settings hold the version the record led to). The
// outcome must come from another writer: one of this writer's own later hand-overs never comes. With
// only_after_success the hand-over is dropped when that outcome is a failure: the file keeps what it held,
// the outcome is kDependencyFailed and on_failed hears of it (so a record that leads to a version is not
// removed when the version did not reach the disk). Such a hand-over is never merged with another one, so
// dropping it drops nothing else.
//
// Threads: any thread may call anything; never wait for an outcome with a lock held that a Schedule caller
// needs. The writer's thread starts with the first hand-over and runs nothing of the caller's but on_failed
// (given at construction; called with the target's path, whether a removal failed, and the outcome, with
// no lock held), so a store may log there. thread_id() names that thread (tests show that the flushes happen
// there).
//
// Shutdown: the destructor writes every snapshot handed over before it (a save requested before exit
// reaches the disk at exit), then ends the thread. A store owns its writer.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tqn {

class StoreWriter {
public:
    using FailureSink = std::function<void(const std::string& path, bool removal, int error)>;

    explicit StoreWriter(FailureSink on_failed = {});
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // The outcome of a hand-over dropped because the save it depended on failed.
    static constexpr int kDependencyFailed = -2;

    std::shared_future<int> Schedule(const std::string& path, std::string bytes,
                                     std::shared_future<int> after = {}, bool only_after_success = false);
    std::shared_future<int> ScheduleRemove(const std::string& path, std::shared_future<int> after = {},
                                           bool only_after_success = false);
    // 0 when every hand-over so far has ended well, else the outcome of the last one.
    int WaitIdle();

    std::thread::id thread_id() const;

private:
    struct Job {
        std::string path;
        std::string bytes;
        bool remove = false;
        std::vector<std::shared_future<int>> after;  // waited for before the job runs
        bool only_after_success = false;             // dropped when one of `after` failed
        std::shared_ptr<std::promise<int>> done;
        std::shared_future<int> outcome;
    };

    std::shared_future<int> Enqueue(const std::string& path, std::string bytes, bool remove,
                                    std::shared_future<int> after, bool only_after_success);
    void Run();
    static int Perform(const Job& job);

    const FailureSink on_failed_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::shared_future<int> last_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tqn
