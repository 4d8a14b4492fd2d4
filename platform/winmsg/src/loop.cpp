/*
 * Retrieval and waiting for the calling thread's queue. Every call finds the queue through
 * CurrentQueue and reads or changes its sends, posted, quit flag and timers under queue.mu.
 * Retrieve enforces the header's order (sends, then posts, then quit, then one due timer), and
 * GetMessage, PeekMessage and RunMessageLoop wrap it. DispatchMessage calls a target's procedure
 * outside the lock. MsgWaitForFds adds the queue's eventfd to the caller's fds and shortens the
 * wait to the next timer, since timers never make that fd readable.
 */
#include "winmsg/loop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "queue.h"

namespace winmsg {

using detail::CurrentQueue;
using detail::ThreadQueue;

namespace {

enum class Got { kMessage, kQuit, kNothing };

// This is a linear scan, and ties keep the first entry. The caller must hold queue.mu, and the
// pointer is valid only until it is released.
detail::TimerEntry* EarliestTimerLocked(ThreadQueue& queue) {
    auto it = std::min_element(queue.timers.begin(), queue.timers.end(),
                               [](const auto& a, const auto& b) { return a.due < b.due; });
    return it == queue.timers.end() ? nullptr : &*it;
}

Got Retrieve(ThreadQueue& queue, Message* out, bool block) {
    std::unique_lock lock(queue.mu);
    for (;;) {
        // The lock is released while ServeSend runs the procedure, and then the loop starts over
        // because other threads may have changed any list in the meantime.
        if (!queue.sends.empty()) {
            auto call = std::move(queue.sends.front());
            queue.sends.pop_front();
            // Called after each change to sends, posted or quit, the states the eventfd reports.
            // Timer changes never call it.
            queue.SyncSignalLocked();
            lock.unlock();
            detail::ServeSend(queue, call);
            lock.lock();
            continue;
        }
        if (!queue.posted.empty()) {
            *out = queue.posted.front().message;
            queue.posted.pop_front();
            queue.SyncSignalLocked();
            return Got::kMessage;
        }
        // Checked only once posted is empty, so earlier posts come first. Clearing the flag makes
        // quit one-shot.
        if (queue.quit) {
            *out = Message{kNullHandle, kQuit, static_cast<WParam>(queue.quit_code), 0};
            queue.quit = false;
            queue.SyncSignalLocked();
            return Got::kQuit;
        }
        const auto now = queue.NowLocked();
        detail::TimerEntry* timer = EarliestTimerLocked(queue);
        if (timer && timer->due <= now) {
            // The next tick is counted from delivery, so late timers do not pile up. With interval
            // 100, due 1000 and retrieval at 1350, one message goes out and the next tick is due
            // at 1450.
            timer->due = now + timer->interval;
            *out = Message{timer->target, kTimer, timer->id, 0};
            return Got::kMessage;
        }
        if (!block) {
            return Got::kNothing;
        }
        if (timer) {
            // On a wake for any reason the loop re-checks everything, so spurious or early wakes
            // are harmless. The wait is positive because due <= now was handled above.
            queue.cv.wait_for(lock, timer->due - now);
        } else {
            queue.cv.wait(lock);
        }
    }
}

}  // namespace

int GetMessage(Message* out) {
    if (!out) {
        return -1;
    }
    return Retrieve(*CurrentQueue(), out, true) == Got::kQuit ? 0 : 1;
}

bool PeekMessage(Message* out) {
    if (!out) {
        return false;
    }
    return Retrieve(*CurrentQueue(), out, false) != Got::kNothing;
}

LResult DispatchMessage(const Message& message) {
    // Only the owning thread runs a procedure. Other callers and unknown targets get 0 without any
    // call.
    auto queue = detail::FindOwner(message.target);
    if (!queue || queue->thread != std::this_thread::get_id()) {
        return 0;
    }
    std::shared_ptr<const TargetProc> proc;
    {
        std::lock_guard lock(queue->mu);
        auto it = queue->targets.find(message.target);
        if (it == queue->targets.end()) {
            return 0;
        }
        // The shared_ptr is copied under the lock and called unlocked, so a procedure that
        // replaces itself or destroys its target keeps the running function alive.
        proc = it->second.proc;
    }
    return (*proc)(message.target, message.id, message.wparam, message.lparam);
}

void PostQuitMessage(int exit_code) {
    auto queue = CurrentQueue();
    std::lock_guard lock(queue->mu);
    // A later call overwrites an unretrieved request, so the last exit code wins.
    queue->quit = true;
    queue->quit_code = exit_code;
    queue->SyncSignalLocked();
}

int RunMessageLoop() {
    Message message;
    while (GetMessage(&message) > 0) {
        DispatchMessage(message);
    }
    // On quit, Retrieve left the exit code in wparam. GetMessage cannot return -1 here because
    // &message is never null.
    return static_cast<int>(message.wparam);
}

int QueueEventFd() {
    return CurrentQueue()->event_fd;
}

std::optional<std::chrono::milliseconds> TimeUntilNextTimer() {
    auto queue = CurrentQueue();
    std::lock_guard lock(queue->mu);
    const detail::TimerEntry* timer = EarliestTimerLocked(*queue);
    if (!timer) {
        return std::nullopt;
    }
    // An overdue timer gives 0, never a negative time.
    return std::max(std::chrono::milliseconds(0), timer->due - queue->NowLocked());
}

int MsgWaitForFds(std::span<pollfd> fds, int timeout_ms) {
    std::vector<pollfd> all;
    all.reserve(fds.size() + 1);
    // The queue's fd comes first, so caller fd i is all[i + 1].
    all.push_back(pollfd{QueueEventFd(), POLLIN, 0});
    all.insert(all.end(), fds.begin(), fds.end());
    if (auto next = TimeUntilNextTimer()) {
        const auto capped = static_cast<int>(std::min<std::int64_t>(next->count(), INT_MAX));
        // For example, with a timer due in 250 ms, a timeout of -1 becomes 250 and a timeout of
        // 100 stays 100.
        timeout_ms = timeout_ms < 0 ? capped : std::min(timeout_ms, capped);
    }
    int ready;
    do {
        ready = poll(all.data(), all.size(), timeout_ms);
    } while (ready < 0 && errno == EINTR);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // On error no caller fd is reported ready. The returned count can include the queue's own
        // fd.
        fds[i].revents = ready < 0 ? 0 : all[i + 1].revents;
    }
    return ready;
}

void SetWakeHook(std::function<void()> hook) {
    auto queue = CurrentQueue();
    std::lock_guard lock(queue->mu);
    // Posting threads read the hook, so it is stored under the queue's lock.
    queue->wake_hook = std::move(hook);
}

void SetThreadClock(std::function<std::chrono::milliseconds()> clock) {
    auto queue = CurrentQueue();
    std::lock_guard lock(queue->mu);
    queue->clock = std::move(clock);
}

}  // namespace winmsg
