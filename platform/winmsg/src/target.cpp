/*
 * Implements the public target calls on top of the per-thread queues. Each call looks up the
 * owning queue in the registry, then checks under that queue's mutex that the target is still
 * there (and, for new work, that the queue is not closed). Procedures run with no lock held. A
 * send to a target of the calling thread runs inline, while a send to another thread is queued and
 * the caller serves sends addressed to itself until its own completes. Only the owning thread may
 * destroy a target.
 */
#include "winmsg/target.h"

#include <algorithm>

#include "queue.h"

namespace winmsg {

using detail::CurrentQueue;
using detail::FindOwner;
using detail::ThreadQueue;

namespace {

std::shared_ptr<const TargetProc> MakeProc(TargetProc proc) {
    // An empty procedure becomes DefTargetProc, so every entry holds something callable.
    if (!proc) {
        proc = DefTargetProc;
    }
    return std::make_shared<const TargetProc>(std::move(proc));
}

bool OnCallingThread(const ThreadQueue& queue) {
    return queue.thread == std::this_thread::get_id();
}

}  // namespace

Handle CreateTarget(TargetProc proc) {
    auto queue = CurrentQueue();
    // The handle is registered before its entry exists. Until the emplace below, other threads
    // find the handle owned but not a target, and are refused.
    const Handle handle = detail::RegisterTarget(queue);
    std::lock_guard lock(queue->mu);
    queue->targets.emplace(handle, detail::TargetEntry{MakeProc(std::move(proc)), false});
    return handle;
}

bool DestroyTarget(Handle target) {
    auto queue = FindOwner(target);
    if (!queue || !OnCallingThread(*queue)) {
        return false;
    }
    std::shared_ptr<const TargetProc> proc;
    {
        std::lock_guard lock(queue->mu);
        auto it = queue->targets.find(target);
        // A DestroyTarget called again from inside kDestroy or kNcDestroy sees destroying and
        // returns false, so the pair is delivered only once.
        if (it == queue->targets.end() || it->second.destroying) {
            return false;
        }
        it->second.destroying = true;
        proc = it->second.proc;
    }
    (*proc)(target, kDestroy, 0, 0);
    // The procedure may have been replaced while handling kDestroy.
    {
        std::lock_guard lock(queue->mu);
        auto it = queue->targets.find(target);
        if (it != queue->targets.end()) {
            proc = it->second.proc;
        }
    }
    (*proc)(target, kNcDestroy, 0, 0);

    std::vector<detail::Posted> dropped;
    std::vector<std::shared_ptr<detail::SendCall>> failed;
    {
        std::lock_guard lock(queue->mu);
        queue->targets.erase(target);
        // The stable partition keeps the surviving posts in their order and moves this target's
        // posts to the tail, from which they are taken out.
        auto keep_posted =
            std::stable_partition(queue->posted.begin(), queue->posted.end(),
                                  [&](const detail::Posted& p) { return p.message.target != target; });
        std::move(keep_posted, queue->posted.end(), std::back_inserter(dropped));
        queue->posted.erase(keep_posted, queue->posted.end());
        auto keep_sends = std::stable_partition(
            queue->sends.begin(), queue->sends.end(),
            [&](const std::shared_ptr<detail::SendCall>& c) { return c->message.target != target; });
        std::move(keep_sends, queue->sends.end(), std::back_inserter(failed));
        queue->sends.erase(keep_sends, queue->sends.end());
        std::erase_if(queue->timers, [&](const detail::TimerEntry& t) { return t.target == target; });
        queue->SyncSignalLocked();
    }
    // The handle is unregistered after the queue lock is released. Drop callbacks and failed sends
    // also run unlocked.
    detail::UnregisterTargets({target});
    for (auto& item : dropped) {
        if (item.on_drop) {
            item.on_drop();
        }
    }
    for (auto& call : failed) {
        detail::CompleteSend(call, false, 0);
    }
    return true;
}

bool IsTarget(Handle target) {
    auto queue = FindOwner(target);
    if (!queue) {
        return false;
    }
    std::lock_guard lock(queue->mu);
    return queue->targets.count(target) != 0;
}

bool IsOwnedByCurrentThread(Handle target) {
    auto queue = FindOwner(target);
    return queue && OnCallingThread(*queue) && IsTarget(target);
}

// Callable from any thread. Returns the old procedure, or an empty one for an unknown target. A
// call that is already running keeps the procedure it fetched.
TargetProc SetTargetProc(Handle target, TargetProc proc) {
    auto queue = FindOwner(target);
    if (!queue) {
        return {};
    }
    auto replacement = MakeProc(std::move(proc));
    std::lock_guard lock(queue->mu);
    auto it = queue->targets.find(target);
    if (it == queue->targets.end()) {
        return {};
    }
    std::swap(it->second.proc, replacement);
    return *replacement;
}

LResult DefTargetProc(Handle target, MsgId id, WParam, LParam) {
    // kClose destroys the target, which succeeds only on the owning thread.
    if (id == kClose) {
        DestroyTarget(target);
    }
    return 0;
}

bool PostMessage(Handle target, MsgId id, WParam wparam, LParam lparam, DropFn on_drop) {
    auto queue = FindOwner(target);
    if (!queue) {
        return false;
    }
    {
        std::lock_guard lock(queue->mu);
        // closed catches a queue whose thread has ended but which a registry lookup still reached.
        if (queue->closed || queue->targets.count(target) == 0) {
            return false;
        }
        queue->posted.push_back({Message{target, id, wparam, lparam}, std::move(on_drop)});
        queue->SyncSignalLocked();
    }
    queue->Notify();
    return true;
}

bool SendMessage(Handle target, MsgId id, WParam wparam, LParam lparam, LResult* result) {
    auto queue = FindOwner(target);
    if (!queue) {
        return false;
    }
    // On the owning thread the procedure is called directly and the queue is bypassed, so nothing
    // waiting in the queue runs first.
    if (OnCallingThread(*queue)) {
        std::shared_ptr<const TargetProc> proc;
        {
            std::lock_guard lock(queue->mu);
            auto it = queue->targets.find(target);
            if (it == queue->targets.end()) {
                return false;
            }
            proc = it->second.proc;
        }
        const LResult r = (*proc)(target, id, wparam, lparam);
        if (result) {
            *result = r;
        }
        return true;
    }

    // The caller's own queue is created if needed, because completion is signalled through its
    // mutex and condition variable.
    auto self = CurrentQueue();
    auto call = std::make_shared<detail::SendCall>();
    call->message = Message{target, id, wparam, lparam};
    call->waiter = self;
    {
        std::lock_guard lock(queue->mu);
        if (queue->closed || queue->targets.count(target) == 0) {
            return false;
        }
        queue->sends.push_back(call);
        queue->SyncSignalLocked();
    }
    queue->Notify();

    // Serve what other threads send to us meanwhile, so two threads sending to each other cannot deadlock.
    std::unique_lock lock(self->mu);
    while (!call->done) {
        // Sends to this thread are served before waiting. A sender's Notify and CompleteSend both
        // wake the wait below.
        if (!self->sends.empty()) {
            auto incoming = std::move(self->sends.front());
            self->sends.pop_front();
            self->SyncSignalLocked();
            lock.unlock();
            detail::ServeSend(*self, incoming);
            lock.lock();
            continue;
        }
        self->cv.wait(lock);
    }
    // On failure the caller's result is left untouched.
    if (call->ok && result) {
        *result = call->result;
    }
    return call->ok;
}

}  // namespace winmsg
