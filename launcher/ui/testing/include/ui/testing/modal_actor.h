#pragma once
// A target of the test thread that runs one action when its message or timer reaches it. Armed before a
// click that opens a modal window, the action runs inside that window's modal loop: posted, at the loop's
// next turn; after a delay, once the window has been laid out.

#include <chrono>
#include <functional>
#include <utility>

#include "winmsg/message.h"
#include "winmsg/target.h"
#include "winmsg/timer.h"

namespace GAMELAUNCHER {

class ModalActor {
public:
    ModalActor() {
        handle_ =
            winmsg::CreateTarget([this](winmsg::Handle self, winmsg::MsgId, winmsg::WParam, winmsg::LParam) {
                winmsg::KillTimer(self, kTimer);
                if (action_) {
                    std::exchange(action_, nullptr)();
                }
                return winmsg::LResult{0};
            });
    }
    ~ModalActor() { winmsg::DestroyTarget(handle_); }
    ModalActor(const ModalActor&) = delete;
    ModalActor& operator=(const ModalActor&) = delete;

    // Runs action at the next turn of the thread's message loop.
    bool Post(std::function<void()> action) {
        action_ = std::move(action);
        return winmsg::PostMessage(handle_, kMessage, 0, 0);
    }
    // Runs action once delay has passed.
    bool After(std::chrono::milliseconds delay, std::function<void()> action) {
        action_ = std::move(action);
        return winmsg::SetTimer(handle_, kTimer, delay);
    }

private:
    static constexpr winmsg::MsgId kMessage = 0x8000 + 0x51;  // WM_APP + 0x51
    static constexpr std::uintptr_t kTimer = 1;

    winmsg::Handle handle_{};
    std::function<void()> action_;
};

}  // namespace GAMELAUNCHER
