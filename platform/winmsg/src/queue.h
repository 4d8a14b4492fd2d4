#pragma once
// Internals of the message layer: one ThreadQueue per thread, the process-wide map from handles to the
// queue that owns them, and the record of a send waiting for its answer.
//
// Locks: the registry mutex and a queue's mutex are never held together, and no lock is held while a
// procedure, drop callback or wake hook runs. A send record's completion is guarded by the mutex of the
// waiting thread's queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "winmsg/message.h"
#include "winmsg/target.h"

namespace winmsg::detail {

class ThreadQueue;

struct SendCall {
    Message message;
    std::shared_ptr<ThreadQueue> waiter;
    // Guarded by waiter->mu.
    bool done = false;
    bool ok = false;
    LResult result = 0;
};

struct Posted {
    Message message;
    DropFn on_drop;
};

struct TimerEntry {
    Handle target{};
    std::uintptr_t id = 0;
    std::chrono::milliseconds interval{1};
    std::chrono::milliseconds due{0};
};

struct TargetEntry {
    std::shared_ptr<const TargetProc> proc;
    bool destroying = false;
};

class ThreadQueue {
public:
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    const std::thread::id thread;
    const int event_fd;  // -1 when none could be made

    std::mutex mu;
    std::condition_variable cv;
    // All guarded by mu.
    bool closed = false;
    std::unordered_map<Handle, TargetEntry> targets;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SendCall>> sends;
    std::vector<TimerEntry> timers;
    bool quit = false;
    int quit_code = 0;
    std::function<void()> wake_hook;
    std::function<std::chrono::milliseconds()> clock;
    bool fd_signalled = false;

    // Makes the eventfd readable exactly while something waits. Call with mu held after every change.
    void SyncSignalLocked();
    std::chrono::milliseconds NowLocked() const;
    // After queuing: wake a waiting owner and call the wake hook. Call with no lock held.
    void Notify();

    // The thread ends: kill every target, drop posts, fail sends. Runs callbacks after unlocking.
    void Close();
};

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();

// Handle registry.
Handle RegisterTarget(const std::shared_ptr<ThreadQueue>& owner);
void UnregisterTargets(const std::vector<Handle>& handles);
std::shared_ptr<ThreadQueue> FindOwner(Handle target);

// Completes a send and wakes its waiter.
void CompleteSend(const std::shared_ptr<SendCall>& call, bool ok, LResult result);

// Runs one sent message on the owning thread.
void ServeSend(ThreadQueue& queue, const std::shared_ptr<SendCall>& call);

}  // namespace winmsg::detail
