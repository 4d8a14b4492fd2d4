#include "app/signal_exit.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <utility>

#include "app/app_delegate.h"
#include "timber/timber.h"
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

}  // namespace

std::atomic<SignalExit*> SignalExit::living_{nullptr};

SignalExit::SignalExit() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::jthread([this](const std::stop_token& stop) { Wait(stop); });
    living_ = this;
}

SignalExit::~SignalExit() {
    living_ = nullptr;
    thread_ = {};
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
        std::lock_guard lock(lock_);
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
    if (SignalExit* living = living_.load()) {
        living->RequestEnd("the loss of the display");
    }
}

void SignalExit::Ask(const char* cause) {
    std::chrono::steady_clock::rep none = 0;
    asked_at_.compare_exchange_strong(none, Now());
    const char* no_cause = nullptr;
    first_cause_.compare_exchange_strong(no_cause, cause);
    winmsg::Handle target = winmsg::kNullHandle;
    {
        std::lock_guard lock(lock_);
        target = target_;
        if (target == winmsg::kNullHandle) {
            early_.push_back(cause);
            return;
        }
    }
    winmsg::PostMessage(target, kMsgQuitSignal, 0, reinterpret_cast<winmsg::LParam>(cause));
}

void SignalExit::Wait(const std::stop_token& stop) {
    const timespec slice{0, 200 * 1000 * 1000};
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kEndLimit).count();
    while (!stop.stop_requested()) {
        if (const int signal = sigtimedwait(&set_, nullptr, &slice); signal > 0) {
            Ask(SignalName(signal));
        }
        const std::chrono::steady_clock::rep asked = asked_at_.load();
        if (asked != 0 && Now() - asked >= limit) {
            ForceEnd();
        }
    }
}

void SignalExit::ForceEnd() const {
    TLOGE("the program did not end within %lld seconds of %s: it ends now, as a kill would end it",
          static_cast<long long>(kEndLimit.count()), first_cause_.load());
    // Written out on a thread of its own: the thread that holds the log may be the one that is blocked.
    struct Flush {
        std::mutex lock;
        std::condition_variable done;
        bool written = false;
    };
    const auto flush = std::make_shared<Flush>();
    std::thread([flush] {
        lau::AppDelegate::EndLog();
        std::lock_guard lock(flush->lock);
        flush->written = true;
        flush->done.notify_all();
    }).detach();
    {
        std::unique_lock lock(flush->lock);
        flush->done.wait_for(lock, kLogFlushLimit, [&] { return flush->written; });
    }
    std::_Exit(kForcedEndCode);
}

}  // namespace GAMELAUNCHER
