#pragma once
// GAMELAUNCHER::SignalExit: turns SIGTERM, SIGINT and SIGHUP, and the loss of the program's display, into a
// program's normal exit, and bounds that exit; shared by the launcher and the updater.
//
//   SignalExit signals;                 // first thing in start-up, before any thread starts
//   ...
//   signals.Start([](const char* cause) { app.Exit(); });  // on the UI thread, before its message loop
//
// The constructor blocks the three signals in the calling thread (threads started later inherit the mask,
// so no thread is ever interrupted by them) and, the first time in a process, starts the one thread that
// waits for them. That thread allocates nothing and holds no lock while it waits, so a start-up may fork
// meanwhile (SDL's video start does). Start makes a winmsg target of the calling (UI) thread: each signal,
// and each RequestEnd, posts a message to it and on_end runs there with the cause ("SIGTERM", "SIGINT",
// "SIGHUP", or RequestEnd's). One that comes before Start is kept and handled once Start runs. Each cause
// first ends the program's own processes (PULIB::EndOwnProcesses: a start-up box, the folder picker), so that
// a thread waiting for one comes back and the end never waits for the player.
//
// The end such a cause asks for is bounded until the process has ended, however far its start-up got and
// whatever its end waits on after the message loop (the log's end, this object's destructor, the static
// destructors): when the process still runs kEndLimit after the first cause, the waiting thread ends it as
// a kill would end it (every step of the programs survives a kill), with no destructor of the program's run
// under its live threads. It first says why on the standard error stream ("<program>: the program did not
// end within 10 seconds of SIGTERM: ..."), also before the file log started; while this object lives the
// same line goes to the file log if it can be queued without waiting, and the file log is written out
// (lau::AppDelegate::EndLog); then std::_Exit(kForcedEndCode). None of these may hold it: whatever of them
// has not finished within kLogFlushLimit is left (a disk that blocks, an error stream nobody reads). A UI
// thread blocked for good (a display that stopped answering) or a log writer stuck on its disk cannot hold
// the program then. A signal that comes after this object is gone (in the program's last steps) asks for
// the same bounded end; an end that nothing asked for (the player closed the window) is not bounded.
//
// The waiting thread is the process's own and ends with it: nothing stops it, and it reads nothing the
// program destroys. The destructor ends this object's part (no more messages to its target, which it
// destroys; the causes still count); one that comes during a forced end waits for that end. Construct and
// destroy on the UI thread; one lives at a time.

#include <signal.h>

#include <chrono>
#include <functional>
#include <vector>

#include "winmsg/message.h"

namespace GAMELAUNCHER {

class SignalExit {
public:
    // How long an asked-for end may take.
    static constexpr std::chrono::seconds kEndLimit{10};
    // How long the forced end waits for its last words: its line on the standard error stream and in the
    // file log, and the file log written out.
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
    // Whether a cause has come (in this process, to any SignalExit): a start-up that a box held ends then as
    // that cause's end does, with its code. Any thread.
    static bool EndAsked();

private:
    // The process's part: the waiting thread and what it reads; made once, never destroyed.
    struct Bound;
    static Bound& TheBound();
    [[noreturn]] static void Wait(Bound& bound);
    static void Ask(const char* cause);
    [[noreturn]] static void ForceEnd(Bound& bound);

    std::function<void(const char*)> on_end_;
    // The target, and the causes that came before it: under the bound's lock.
    winmsg::Handle target_ = winmsg::kNullHandle;
    std::vector<const char*> early_;
};

}  // namespace GAMELAUNCHER
