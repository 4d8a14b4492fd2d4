/*
 * Supplies default behaviour for window controllers. Execute and Process decline, and Handle
 * forwards to OnMessage, turning a thrown std::exception into a logged false. SetWndHandle stores
 * the window atomically before calling OnAttach.
 */
#include "home/wnd_ctrl_base.h"

#include <exception>

#include "timber/timber.h"

namespace lau {

bool WndCtrlBase::Execute(std::shared_ptr<GAMELAUNCHER::IUpgradeCommands>, const std::string&,
                          const std::string&) {
    return false;
}

bool WndCtrlBase::Process(int, const std::string&, GAMELAUNCHER::MsgPayload) {
    return false;
}

bool WndCtrlBase::Handle(int id, GAMELAUNCHER::MsgPayload payload) {
    try {
        return OnMessage(id, std::move(payload));
    } catch (const std::exception& e) {
        TLOGE("window controller message %d failed: %s", id, e.what());
        return false;
    }
}

void WndCtrlBase::SetWndHandle(winmsg::Handle window) {
    window_.store(window);
    OnAttach();
}

}  // namespace lau
