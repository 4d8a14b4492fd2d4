#pragma once
// GAMELAUNCHER::SignalExit: turns SIGTERM, SIGINT and SIGHUP, and the loss of the program's display, into a
// program's normal exit, and bounds that exit; shared by the launcher and the updater.
//
//   SignalExit signals;                 // first thing in start-up, before any thread starts
//   ...
//   signals.Start([](const char* cause) { app.Exit(); });  // on the UI thread, before its message loop
//
// The constructor blocks the three signals in the calling thread (threads started later inherit the mask,
// so no thread is ever interrupted by them) and starts the one thread that waits for them. That thread
// allocates nothing and holds no lock while it waits, so a start-up may fork meanwhile (SDL's video start
// does). Start makes a winmsg target of the calling (UI) thread: each signal, and each RequestEnd, posts a
// message to it and on_end runs there with the cause ("SIGTERM", "SIGINT", "SIGHUP", or RequestEnd's). One
// that comes before Start is kept and handled once Start runs.
//
// The end such a cause asks for is bounded: when the program has not ended (this object's destructor) within
// kEndLimit of the first cause, however far its start-up got, the waiting thread ends the process as a kill
// would end it (every step of the programs survives a kill): a log line, the file log written out
// (lau::AppDelegate::EndLog, waited for kLogFlushLimit at most), then std::_Exit(kForcedEndCode), with no
// destructor of the program's run under its live threads. A UI thread blocked for good (a display that
// stopped answering) cannot hold the program then.
//
// The destructor stops and joins the waiting thread and destroys the target. Construct and destroy on the
// UI thread.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "winmsg/message.h"

namespace GAMELAUNCHER {

class SignalExit {
public:
    // How long an asked-for end may take.
    static constexpr std::chrono::seconds kEndLimit{10};
    // How long the forced end waits for the file log to be written out.
    static constexpr std::chrono::seconds kLogFlushLimit{2};
    // The exit code of a forced end: the code of the end that was asked for.
    static constexpr int kForcedEndCode = 0;

    SignalExit();
    ~SignalExit();
    SignalExit(const SignalExit&) = delete;
    SignalExit& operator=(const SignalExit&) = delete;

    // On the UI thread, before the loop. on_end runs on this thread for every cause that arrives.
    void Start(std::function<void(const char* cause)> on_end);
    // Asks for the same end as a signal, for `cause` (a text that lives as long as the program). Any thread;
    // it only posts, and never waits.
    void RequestEnd(const char* cause);
    // RequestEnd("the loss of the display") of the program's SignalExit while one lives, else nothing: the
    // toolkit's display-lost handler (DuiLib::SetDisplayLostHandler). Any thread.
    static void EndOnDisplayLoss();

private:
    void Wait(const std::stop_token& stop);
    void Ask(const char* cause);
    [[noreturn]] void ForceEnd() const;

    sigset_t set_{};
    std::function<void(const char*)> on_end_;
    // The target, and the causes that came before it: under the lock.
    std::mutex lock_;
    winmsg::Handle target_ = winmsg::kNullHandle;
    std::vector<const char*> early_;
    // The first cause and when it came (steady clock ticks; 0: none yet).
    std::atomic<const char*> first_cause_{nullptr};
    std::atomic<std::chrono::steady_clock::rep> asked_at_{0};
    std::jthread thread_;  // last: it starts once the members it reads are made

    // The one that lives, for EndOnDisplayLoss.
    static std::atomic<SignalExit*> living_;
};

}  // namespace GAMELAUNCHER
