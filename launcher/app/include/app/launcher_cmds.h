#pragma once
// The command ids the application registers on its bus at start-up, and their handlers.
//
//   id  name                        served by  effect and result
//   0   CMD_CHECK_UPDATE_LAUNCHER   Post       upgrade->CheckForcedUpdateLauncher(mode): true
//   1   CMD_CHECK_UPDATE_GAME       Post       upgrade->CheckForcedUpdateGame(mode): true
//   3   CMD_REPAIR_GAME             Execute    the upgrade passed in: ShowRepairGameDialogBox's result
//   5   CMD_OPEN_USER_AGREEMENT     Execute    opens the product configuration's "user_agreement"
//   6   CMD_OPEN_PRIVACY_AGREEMENT  Execute    opens the product configuration's "privacy_agreement"
//   7   CMD_OPEN_URL                Execute    opens param1
//   15  CMD_NONE                    Post       nothing: true
//
// Ids 0 and 1 take an int mode as payload (MakePayload(1)) and run on the upgrade controller given to
// RegisterCmds; without a living controller, or without an int payload, they do nothing and give false
// (with an error line). Id 3 gives false without a controller. Ids 5 to 7 give false for an empty
// address and otherwise PULIB::OpenUrl's result: only http and https addresses are opened (a refused one
// is logged), whatever text the product configuration or a content page supplies. An xdg-open that cannot
// be started, or that ends with an error (no browser), is logged at warning level.
// An id used through an operation its handler does not serve gives false and does nothing. Ids 2, 4, 8
// to 11 and 14 have no built-in handler: the upgraders publish their step messages under 4, and the
// settings window registers 12 and 13 for itself.

#include <memory>
#include <string>

#include "app/message_bus.h"
#include "pulib/process.h"

namespace GAMELAUNCHER {

enum emLauncherCmd : int {
    CMD_CHECK_UPDATE_LAUNCHER = 0,
    CMD_CHECK_UPDATE_GAME = 1,
    CMD_REPAIR_GAME = 3,
    CMD_OPEN_USER_AGREEMENT = 5,
    CMD_OPEN_PRIVACY_AGREEMENT = 6,
    CMD_OPEN_URL = 7,
    CMD_NONE = 15,
};

// Registers the seven handlers above on bus in the order 0, 1, 3, 5, 6, 7, 15; the result is that of the
// last registration. The application calls it once near the end of its start-up.
bool RegisterCmds(MessageBus& bus, std::weak_ptr<IUpgradeCommands> upgrade);

// For PULIB::OpenUrl and PULIB::OpenFolder: a warning line naming what when xdg-open ends with an error.
PULIB::ProcessHandle::EndedCallback WarnWhenNotOpened(std::string what);

}  // namespace GAMELAUNCHER
