/*
 * Keeps one queue of pending work per thread, a process-wide registry from handles to their owning
 * queues, and the completion of sends that wait for an answer. A thread's queue is created on
 * first use and closed by a thread-local holder when the thread ends. The registry holds weak
 * references, so FindOwner yields null both for unregistered handles and for destroyed queues.
 * Each change to pending work is followed, under the queue mutex, by SyncSignalLocked.
 */
#include "queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace winmsg::detail {

namespace {

struct Registry {
    std::mutex mu;
    std::unordered_map<Handle, std::weak_ptr<ThreadQueue>> owners;
    // Handles are taken from next, which only ever grows, so no handle is handed out twice.
    std::uint64_t next = 1;
};

// Never destroyed: threads may end (and close their queues) while static objects are being destroyed.
Registry& GetRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    // Runs at thread exit. Closing releases other threads blocked in a send to this thread, while
    // the queue object may live on as long as other threads hold shared pointers to it.
    ~QueueHolder() {
        if (queue) {
            queue->Close();
        }
    }
};

thread_local QueueHolder t_holder;

std::chrono::milliseconds SteadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

// The eventfd counter starts at zero, so the descriptor is not readable until something waits.
// Non-blocking mode keeps the draining read below from blocking.
ThreadQueue::ThreadQueue()
    : thread(std::this_thread::get_id()), event_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ThreadQueue::~ThreadQueue() {
    if (event_fd >= 0) {
        close(event_fd);
    }
}

void ThreadQueue::SyncSignalLocked() {
    // Without an eventfd (descriptors exhausted) the queue still works for its own thread through cv.
    if (event_fd < 0) {
        return;
    }
    // Timers do not count here: only posts, sends and a pending quit make the descriptor readable.
    const bool waiting = !posted.empty() || !sends.empty() || quit;
    // fd_signalled keeps the counter at zero or one. Two posts in a row write once, and taking the
    // last one reads once to reset it.
    if (waiting && !fd_signalled) {
        const std::uint64_t one = 1;
        if (write(event_fd, &one, sizeof one) == sizeof one) {
            fd_signalled = true;
        }
    } else if (!waiting && fd_signalled) {
        std::uint64_t value = 0;
        if (read(event_fd, &value, sizeof value) == sizeof value) {
            fd_signalled = false;
        }
    }
}

std::chrono::milliseconds ThreadQueue::NowLocked() const {
    return clock ? clock() : SteadyNow();
}

void ThreadQueue::Notify() {
    std::function<void()> hook;
    {
        // The hook is copied under the lock and run after releasing it, so it may call back into
        // the queue.
        std::lock_guard lock(mu);
        hook = wake_hook;
    }
    cv.notify_all();
    if (hook) {
        hook();
    }
}

void ThreadQueue::Close() {
    std::vector<Handle> handles;
    std::deque<Posted> dropped;
    std::deque<std::shared_ptr<SendCall>> failed;
    {
        std::lock_guard lock(mu);
        closed = true;
        for (const auto& [handle, entry] : targets) {
            handles.push_back(handle);
        }
        targets.clear();
        dropped.swap(posted);
        failed.swap(sends);
        timers.clear();
        quit = false;
        wake_hook = nullptr;
        SyncSignalLocked();
    }
    // Done after the queue lock is released, since the registry lock is never taken while it is
    // held.
    UnregisterTargets(handles);
    for (auto& item : dropped) {
        if (item.on_drop) {
            item.on_drop();
        }
    }
    for (auto& call : failed) {
        CompleteSend(call, false, 0);
    }
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_holder.queue) {
        t_holder.queue = std::make_shared<ThreadQueue>();
    }
    return t_holder.queue;
}

Handle RegisterTarget(const std::shared_ptr<ThreadQueue>& owner) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mu);
    const Handle handle{registry.next++};
    registry.owners.emplace(handle, owner);
    return handle;
}

void UnregisterTargets(const std::vector<Handle>& handles) {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mu);
    for (Handle handle : handles) {
        registry.owners.erase(handle);
    }
}

std::shared_ptr<ThreadQueue> FindOwner(Handle target) {
    if (target == kNullHandle) {
        return nullptr;
    }
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mu);
    auto it = registry.owners.find(target);
    return it == registry.owners.end() ? nullptr : it->second.lock();
}

void CompleteSend(const std::shared_ptr<SendCall>& call, bool ok, LResult result) {
    {
        // The result is written under the waiter's queue mutex, which the waiting loop in
        // SendMessage holds while it checks done, so the notify cannot be missed.
        std::lock_guard lock(call->waiter->mu);
        call->done = true;
        call->ok = ok;
        call->result = result;
    }
    call->waiter->cv.notify_all();
}

void ServeSend(ThreadQueue& queue, const std::shared_ptr<SendCall>& call) {
    std::shared_ptr<const TargetProc> proc;
    {
        std::lock_guard lock(queue.mu);
        // The target may have been destroyed after the send was queued; the sender then gets
        // false.
        auto it = queue.targets.find(call->message.target);
        if (it != queue.targets.end()) {
            proc = it->second.proc;
        }
    }
    if (!proc) {
        CompleteSend(call, false, 0);
        return;
    }
    const Message& m = call->message;
    const LResult result = (*proc)(m.target, m.id, m.wparam, m.lparam);
    CompleteSend(call, true, result);
}

}  // namespace winmsg::detail
