#pragma once
// lau::WndCtrlBase: the base of the window controllers (the main window's content controller, the settings
// controller, the install-folder dialog's controller). A controller is the window-free half of a window: it
// keeps the window's handle and takes requests from the command bus as a handler or subscriber.
//
// Controllers are made with shared ownership (std::make_shared) so they can hand out references to
// themselves (weak_from_this) to work they post to other threads.
//
//   Execute, Process   requests of the other two shapes: dropped (their payload is released), false
//   Handle(id, p)      the dispatch: runs OnMessage(id, p) and answers its result; a standard exception that
//                      leaves OnMessage is caught and answers false
//   SetWndHandle(h)    stores the owning window's handle, then runs OnAttach (a controller subscribes to the
//                      bus there, for example)
//
// Threads: the handle is atomic; SetWndHandle runs on the window's thread, Handle on whichever thread used
// the bus. Derived classes say what OnMessage touches.

#include <atomic>
#include <memory>
#include <string>

#include "app/msg_handler.h"
#include "winmsg/message.h"

namespace lau {

class WndCtrlBase : public GAMELAUNCHER::IMsgHandler, public std::enable_shared_from_this<WndCtrlBase> {
public:
    WndCtrlBase() = default;
    WndCtrlBase(const WndCtrlBase&) = delete;
    WndCtrlBase& operator=(const WndCtrlBase&) = delete;
    virtual ~WndCtrlBase() = default;

    bool Execute(std::shared_ptr<GAMELAUNCHER::IUpgradeCommands> upgrade, const std::string& param1,
                 const std::string& param2) override;
    bool Process(int id, const std::string& name, GAMELAUNCHER::MsgPayload payload) override;
    bool Handle(int id, GAMELAUNCHER::MsgPayload payload) final;

    void SetWndHandle(winmsg::Handle window);
    winmsg::Handle GetWndHandle() const { return window_.load(); }

protected:
    // Runs after SetWndHandle stored the handle.
    virtual void OnAttach() {}
    // A request sent to this controller through the bus.
    virtual bool OnMessage(int id, GAMELAUNCHER::MsgPayload payload) = 0;

private:
    std::atomic<winmsg::Handle> window_{winmsg::kNullHandle};
};

}  // namespace lau
