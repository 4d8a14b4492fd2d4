#pragma once
// GAMELAUNCHER::SignalExit: turns SIGTERM, SIGINT and SIGHUP into a program's normal exit, shared by the
// launcher and the updater.
//
//   SignalExit signals;                 // first thing in start-up, before any thread starts
//   ...
//   signals.Start([] { app.Exit(); });  // on the UI thread, before its message loop
//
// The constructor blocks the three signals in the calling thread; threads started later inherit the
// mask, so no thread is ever interrupted by them. Start makes a winmsg target of the calling thread and
// one thread that waits for the signals and posts a message to it; the exit runs on that (UI) thread. A
// signal that arrives before Start stays pending and is handled once Start runs.
//
// The destructor stops and joins the waiting thread and destroys the target. Construct and destroy on the
// UI thread.

#include <signal.h>

#include <functional>
#include <thread>

#include "winmsg/message.h"

namespace GAMELAUNCHER {

class SignalExit {
public:
    SignalExit();
    ~SignalExit();
    SignalExit(const SignalExit&) = delete;
    SignalExit& operator=(const SignalExit&) = delete;

    // On the UI thread, before the loop. on_signal runs on this thread for every signal that arrives.
    void Start(std::function<void()> on_signal);

private:
    sigset_t set_{};
    winmsg::Handle target_ = winmsg::kNullHandle;
    std::function<void()> on_signal_;
    std::jthread thread_;
};

}  // namespace GAMELAUNCHER
