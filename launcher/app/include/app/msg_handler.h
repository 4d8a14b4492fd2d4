#pragma once
// The handler side of the command bus (MessageBus):
//   MsgPayload          a shared value of any type sent with a request or message; may be empty.
//   IUpgradeCommands    what the bus's built-in handlers ask of the upgrade controller.
//   IMsgHandler         the three operations a handler or subscriber may serve.

#include <any>
#include <memory>
#include <string>

namespace GAMELAUNCHER {

// A shared, read-only value of any type; empty for messages without one. Each receiver gets its own
// reference and may keep it. Build one with MakePayload and read it with PayloadAs, which checks the type.
using MsgPayload = std::shared_ptr<const std::any>;

template <class T>
MsgPayload MakePayload(T value) {
    return std::make_shared<const std::any>(std::move(value));
}

// The payload's value when it holds a T; null when the payload is empty or holds another type.
template <class T>
const T* PayloadAs(const MsgPayload& payload) {
    return payload ? std::any_cast<T>(payload.get()) : nullptr;
}

// The upgrade controller's commands that the built-in handlers run. GAMELAUNCHER::CUpgradeCtrl
// implements it; tests use a fake. Each runs on the caller's thread.
class IUpgradeCommands {
public:
    // The launcher update check of the given mode (1 user-started, 2 silent, other: silent and then the
    // game update check).
    virtual void CheckForcedUpdateLauncher(int mode) = 0;
    // The game update check of the given mode (4 silent).
    virtual void CheckForcedUpdateGame(int mode) = 0;
    // Asks the user to confirm a repair of the game; the repair follows the confirmation.
    virtual bool ShowRepairGameDialogBox() = 0;

protected:
    ~IUpgradeCommands() = default;
};

// A handler of the command bus. Each operation has a default that drops its arguments and returns false;
// a handler overrides only the operations it serves. Handlers are created and owned through shared
// pointers to their own class (the interface has no virtual destructor).
//
// Calls come on the thread that used the bus, with no bus lock held: a handler may use the bus itself.
// An exception that leaves an operation is caught by the bus, logged and read as false.
class IMsgHandler {
public:
    // A numbered command with two texts (LauncherApp::ExecuteCmd); upgrade may be empty.
    virtual bool Execute(std::shared_ptr<IUpgradeCommands> upgrade, const std::string& param1,
                         const std::string& param2);
    // A named message that the bus hands to every subscriber when no handler is registered for its id.
    virtual bool Process(int id, const std::string& name, MsgPayload payload);
    // A request sent to the handler registered for the id.
    virtual bool Handle(int id, MsgPayload payload);

protected:
    ~IMsgHandler() = default;
};

}  // namespace GAMELAUNCHER
