#pragma once
// Message targets and delivery to them.
//
// A target is created on a thread and owned by it: its procedure runs only on that thread, from the
// owner's retrieval (posted messages, sent messages from other threads, timers) or inline (a send made on
// the owning thread). Every function here may be called from any thread unless stated otherwise.
//
// Ownership of payloads: a post or send that returns false queued nothing and ran nothing; the caller still
// owns whatever wParam/lParam point to. A post that returns true is either dispatched to the procedure or,
// when the target dies first, dropped, and then its drop callback runs (see PostMessage).
//
// Shutdown: DestroyTarget on the owning thread, or the end of the owning thread, kills the target. After
// that every post or send to its handle fails at once. A thread's end calls no procedure.

#include <functional>

#include "winmsg/message.h"

namespace winmsg {

// Runs when a message whose post succeeded can no longer be dispatched because its target died.
using DropFn = std::function<void()>;

// Creates a target owned by the calling thread. An empty proc means DefTargetProc.
Handle CreateTarget(TargetProc proc);

// Owning thread only (false elsewhere, or for a dead handle, or when already being destroyed). Calls the
// procedure with kDestroy and then kNcDestroy inline, then kills the handle: queued posts are dropped (their
// drop callbacks run on this thread), senders waiting on it get false, its timers are removed.
bool DestroyTarget(Handle target);

// True while the target is alive, including while its kDestroy and kNcDestroy run.
bool IsTarget(Handle target);
bool IsOwnedByCurrentThread(Handle target);

// Replaces the target's procedure and returns the previous one (empty when target is not alive). A
// procedure may hand messages it leaves alone to the previous one. An empty proc means DefTargetProc.
TargetProc SetTargetProc(Handle target, TargetProc proc);

// The default answer: 0 for every message; kClose destroys the target (owning thread).
LResult DefTargetProc(Handle target, MsgId id, WParam wparam, LParam lparam);

// Queues the message for the target's owner and returns at once. False: nothing was queued (null or dead
// target, owner thread gone). on_drop, when given, runs exactly once if the target dies (or its thread
// ends) before the owner retrieves the message; it never runs when the post returns false.
bool PostMessage(Handle target, MsgId id, WParam wparam, LParam lparam, DropFn on_drop = {});

// Runs the target's procedure and waits for its result. On the owning thread it runs inline. From another
// thread the owner runs it at its next retrieval, ahead of posted messages; meanwhile the caller serves
// messages sent to its own thread. False when the target is dead, dies before serving the message, or its
// thread ends; *result is written only on success.
bool SendMessage(Handle target, MsgId id, WParam wparam, LParam lparam, LResult* result = nullptr);

}  // namespace winmsg
