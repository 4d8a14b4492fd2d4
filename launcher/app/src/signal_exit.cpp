#include "app/signal_exit.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/app_delegate.h"
#include "filelog/file_tree.h"
#include "pulib/process.h"
#include "winmsg/target.h"

namespace GAMELAUNCHER {
namespace {

// Asks the UI thread to end the program normally (lParam: the cause, a const char*).
constexpr winmsg::MsgId kMsgQuitSignal = 1402;

const char* SignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "SIGHUP";
    }
}

std::chrono::steady_clock::rep Now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

template <typename Duration>
std::chrono::steady_clock::rep Ticks(Duration duration) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration).count();
}

// Runs `run(arg)` on a detached thread of its own; false when none can be started.
bool RunDetached(void* (*run)(void*), void* arg) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, run, arg) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

// Made once and never destroyed: the waiting thread reads it until the process has ended, past every
// SignalExit and the static destructors.
struct SignalExit::Bound {
    Bound() {
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
    }

    sigset_t set{};
    std::atomic<bool> waiting{false};
    // The SignalExit that lives (its target and early causes are under this lock too); held only to post
    // or to keep a cause, never while anyone waits.
    std::mutex lock;
    std::atomic<SignalExit*> living{nullptr};  // changed under the lock
    // The forced end has begun: a SignalExit that goes then waits for it, so that its log steps never meet
    // the program's static destructors.
    std::atomic<bool> forcing{false};
    // The first cause and when it came (steady clock ticks; 0: none yet).
    std::atomic<const char*> first_cause{nullptr};
    std::atomic<std::chrono::steady_clock::rep> asked_at{0};
    // The forced end's line (the standard error stream's, which starts with the program's name, and the
    // log's, which is its tail), made before anything that may block; and which of its last words are done.
    char words[512] = {};
    const char* log_words = words;
    std::size_t words_size = 0;
    bool with_log = false;
    std::atomic<bool> said{false};
    std::atomic<bool> logged{false};
};

SignalExit::Bound& SignalExit::TheBound() {
    static Bound* const bound = new Bound();
    return *bound;
}

SignalExit::SignalExit() {
    Bound& bound = TheBound();
    pthread_sigmask(SIG_BLOCK, &bound.set, nullptr);
    if (!bound.waiting.exchange(true)) {
        // Detached: the bound must outlive every owner the program has, its static destructors included.
        std::thread([&bound] { Wait(bound); }).detach();
    }
    std::lock_guard lock(bound.lock);
    bound.living = this;
}

SignalExit::~SignalExit() {
    Bound& bound = TheBound();
    {
        std::lock_guard lock(bound.lock);
        if (bound.living == this) {
            bound.living = nullptr;
        }
    }
    while (bound.forcing) {
        pause();
    }
    if (target_ != winmsg::kNullHandle) {
        winmsg::DestroyTarget(target_);
    }
}

void SignalExit::Start(std::function<void(const char* cause)> on_end) {
    on_end_ = std::move(on_end);
    const winmsg::Handle target =
        winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId id, winmsg::WParam, winmsg::LParam cause) {
            if (id == kMsgQuitSignal && on_end_) {
                on_end_(reinterpret_cast<const char*>(cause));
            }
            return winmsg::LResult{0};
        });
    std::vector<const char*> early;
    {
        Bound& bound = TheBound();
        std::lock_guard lock(bound.lock);
        target_ = target;
        early.swap(early_);
    }
    for (const char* cause : early) {
        winmsg::PostMessage(target, kMsgQuitSignal, 0, reinterpret_cast<winmsg::LParam>(cause));
    }
}

void SignalExit::RequestEnd(const char* cause) {
    Ask(cause);
}

void SignalExit::EndOnDisplayLoss() {
    Bound& bound = TheBound();
    {
        std::lock_guard lock(bound.lock);
        if (bound.living == nullptr) {
            return;
        }
    }
    Ask("the loss of the display");
}

void SignalExit::Ask(const char* cause) {
    // The program's own processes (a start-up box, the folder picker) go first: a thread that waits for one
    // (the UI thread in a box, a worker in the picker) comes back, and the end never waits for the player.
    PULIB::EndOwnProcesses();
    Bound& bound = TheBound();
    std::chrono::steady_clock::rep none = 0;
    bound.asked_at.compare_exchange_strong(none, Now());
    const char* no_cause = nullptr;
    bound.first_cause.compare_exchange_strong(no_cause, cause);
    std::lock_guard lock(bound.lock);
    SignalExit* const living = bound.living;
    if (living == nullptr) {
        // The program's run is over; what is left of its end is under the bound now.
        return;
    }
    if (living->target_ == winmsg::kNullHandle) {
        living->early_.push_back(cause);
        return;
    }
    winmsg::PostMessage(living->target_, kMsgQuitSignal, 0, reinterpret_cast<winmsg::LParam>(cause));
}

bool SignalExit::EndAsked() {
    return TheBound().asked_at.load() != 0;
}

void SignalExit::Wait(Bound& bound) {
    const timespec slice{0, 200 * 1000 * 1000};
    for (;;) {
        if (const int signal = sigtimedwait(&bound.set, nullptr, &slice); signal > 0) {
            Ask(SignalName(signal));
        }
        const std::chrono::steady_clock::rep asked = bound.asked_at.load();
        if (asked != 0 && Now() - asked >= Ticks(kEndLimit)) {
            ForceEnd(bound);
        }
    }
}

void SignalExit::ForceEnd(Bound& bound) {
    // Made first, with no lock taken: nothing of it can wait.
    const int prefix = std::clamp(
        std::snprintf(bound.words, sizeof bound.words, "%s: ", program_invocation_short_name), 0, 64);
    const int size = std::snprintf(
        bound.words + prefix, sizeof bound.words - static_cast<std::size_t>(prefix),
        "the program did not end within %lld seconds of %s: it ends now, as a kill would end it\n",
        static_cast<long long>(kEndLimit.count()), bound.first_cause.load());
    bound.log_words = bound.words + prefix;
    bound.words_size = std::min(sizeof bound.words - 1, static_cast<std::size_t>(prefix + std::max(size, 0)));
    // Once the program's run is over the log is its end's, and the static destructors may be taking down
    // what a log call uses. Which of the two: the destructor looks at forcing after it let go of living.
    bound.forcing = true;
    bound.with_log = bound.living.load() != nullptr;
    // Each on a thread of its own, so that neither a stuck error stream (a terminal held, a pipe nobody
    // reads, a file on a frozen disk) nor a stuck log holds the end or the other.
    const auto say = [](void* arg) -> void* {
        Bound& b = *static_cast<Bound*>(arg);
        const char* at = b.words;
        std::size_t left = b.words_size;
        while (left > 0) {
            const ssize_t written = write(STDERR_FILENO, at, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        b.said = true;
        return nullptr;
    };
    const auto log = [](void* arg) -> void* {
        Bound& b = *static_cast<Bound*>(arg);
        if (b.with_log) {
            std::string line(b.log_words);
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();  // the log ends its lines itself
            }
            TLOG_FILE_NOWAIT(timber::Error, line);
            lau::AppDelegate::EndLog();
        }
        b.logged = true;
        return nullptr;
    };
    if (!RunDetached(say, &bound)) {
        // Said here then, only if the stream takes it at once.
        pollfd error_stream{STDERR_FILENO, POLLOUT, 0};
        if (poll(&error_stream, 1, 0) == 1 && (error_stream.revents & POLLOUT) != 0) {
            say(&bound);
        }
    }
    if (!RunDetached(log, &bound)) {
        bound.logged = true;
    }
    const std::chrono::steady_clock::rep until = Now() + Ticks(kLogFlushLimit);
    const timespec tick{0, 10 * 1000 * 1000};
    while (!(bound.said && bound.logged) && Now() < until) {
        nanosleep(&tick, nullptr);
    }
    std::_Exit(kForcedEndCode);
}

}  // namespace GAMELAUNCHER
