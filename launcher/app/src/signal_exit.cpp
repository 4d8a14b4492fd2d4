#include "app/signal_exit.h"

#include <ctime>
#include <utility>

#include "winmsg/target.h"

namespace GAMELAUNCHER {
namespace {

// Asks the UI thread to end the program normally.
constexpr winmsg::MsgId kMsgQuitSignal = 1402;

}  // namespace

SignalExit::SignalExit() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

SignalExit::~SignalExit() {
    thread_ = {};
    if (target_ != winmsg::kNullHandle) {
        winmsg::DestroyTarget(target_);
    }
}

void SignalExit::Start(std::function<void()> on_signal) {
    on_signal_ = std::move(on_signal);
    target_ = winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId id, winmsg::WParam, winmsg::LParam) {
        if (id == kMsgQuitSignal && on_signal_) {
            on_signal_();
        }
        return winmsg::LResult{0};
    });
    thread_ = std::jthread([this](std::stop_token stop) {
        const timespec wait{0, 200 * 1000 * 1000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&set_, nullptr, &wait) > 0) {
                winmsg::PostMessage(target_, kMsgQuitSignal, 0, 0);
            }
        }
    });
}

}  // namespace GAMELAUNCHER
