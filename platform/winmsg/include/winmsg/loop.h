#pragma once
// The calling thread's message queue: retrieval, dispatch, quit, and waiting together with other event
// sources. Every function here works on the queue of the calling thread (created on first use) and must be
// called on that thread only, except where stated.
//
// Retrieval serves sent messages first (it runs them itself and never returns them), then returns posted
// messages in order, then a quit request once no posted message is left, then one due timer.

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include "winmsg/message.h"

namespace winmsg {

// Blocks until a posted message or due timer (1) or a quit request (0, out->id = kQuit, out->wparam = the
// exit code) is there. -1 when out is null.
int GetMessage(Message* out);

// Like GetMessage without blocking; a quit request comes back as a kQuit message. False when nothing waits.
bool PeekMessage(Message* out);

// Calls the procedure of message.target when the calling thread owns it; 0 otherwise.
LResult DispatchMessage(const Message& message);

// Asks the calling thread's retrieval to return kQuit with this exit code once no posted message is left.
void PostQuitMessage(int exit_code);

// GetMessage and DispatchMessage until quit; returns the exit code.
int RunMessageLoop();

// The queue's eventfd: readable while a sent or posted message or a quit request waits (it may be readable
// spuriously, never quiet while something waits). Timers do not make it readable. Never read it yourself.
int QueueEventFd();

// Time until the next timer of the calling thread's targets is due: 0 when one is due, nothing without
// timers.
std::optional<std::chrono::milliseconds> TimeUntilNextTimer();

// poll() over the queue's eventfd and fds, for at most timeout_ms (-1: no limit), shortened to the next
// timer. >0: the queue or one of fds is ready (see their revents); 0: time-out or a timer is due; -1 error.
int MsgWaitForFds(std::span<pollfd> fds, int timeout_ms);

// Installs a function that anyone who posts or sends to, or sets a timer for, the calling thread calls after
// queuing, on the poster's thread and with no lock held. Empty removes it.
void SetWakeHook(std::function<void()> hook);

// Installs a clock (monotonic milliseconds) for the timers of the calling thread's targets; empty restores
// the steady clock. The clock runs with the queue's lock held, on any thread that sets a timer for this
// thread: it must be thread-safe and must not call into winmsg.
void SetThreadClock(std::function<std::chrono::milliseconds()> clock);

}  // namespace winmsg
