/*
 * Defines the handlers for the launcher's command ids and registers them on a MessageBus. Update
 * checks override Handle, so Post or Broadcast reaches them, and they forward an int mode to an
 * upgrade controller held weakly. Repair and address opening override Execute and are reached
 * through MessageBus::Execute. RegisterCmds returns only the result of its last registration, for
 * CMD_NONE.
 */
#include "app/launcher_cmds.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pulib/shell.h"
#include "store/launcher_init_mgr.h"
#include "timber/timber.h"

namespace GAMELAUNCHER {
namespace {

// Ids 0 and 1: a forced update check of the given mode on the application's upgrade controller.
class CheckUpdateHandler : public IMsgHandler {
public:
    using Check = void (IUpgradeCommands::*)(int);
    // check picks which of IUpgradeCommands' two forced checks this instance calls.
    CheckUpdateHandler(std::weak_ptr<IUpgradeCommands> upgrade, Check check)
        : upgrade_(std::move(upgrade)), check_(check) {}

    bool Handle(int id, MsgPayload payload) override {
        // A weak reference, so the handler never keeps the controller alive; once the controller
        // is gone the command fails.
        const std::shared_ptr<IUpgradeCommands> upgrade = upgrade_.lock();
        if (!upgrade) {
            TLOGE("command %d: there is no upgrade controller", id);
            return false;
        }
        const int* mode = PayloadAs<int>(payload);
        if (mode == nullptr) {
            TLOGE("command %d: the payload is not an int mode", id);
            return false;
        }
        ((*upgrade).*check_)(*mode);
        return true;
    }

private:
    std::weak_ptr<IUpgradeCommands> upgrade_;
    Check check_;
};

class RepairGameHandler : public IMsgHandler {
public:
    // True only when a controller was passed and its dialog call returns true; both strings are
    // ignored.
    bool Execute(std::shared_ptr<IUpgradeCommands> upgrade, const std::string&, const std::string&) override {
        return upgrade && upgrade->ShowRepairGameDialogBox();
    }
};

// Ids 5 to 7: opens the address that address_of picks (from param1 or the product configuration).
class OpenAddressHandler : public IMsgHandler {
public:
    explicit OpenAddressHandler(std::function<std::string(const std::string&)> address_of)
        : address_of_(std::move(address_of)) {}

    // An empty address fails without a log. Only http and https addresses go to OpenUrl, whose
    // callback warns later when xdg-open exits with an error.
    bool Execute(std::shared_ptr<IUpgradeCommands>, const std::string& param1, const std::string&) override {
        const std::string address = address_of_(param1);
        if (address.empty())
            return false;
        if (!PULIB::IsOpenableWebUrl(address)) {
            TLOGW("cannot open the address %s: only http and https addresses are opened", address.c_str());
            return false;
        }
        if (!PULIB::OpenUrl(address, WarnWhenNotOpened(address))) {
            TLOGW("cannot open the address %s: xdg-open cannot be started", address.c_str());
            return false;
        }
        return true;
    }

private:
    std::function<std::string(const std::string&)> address_of_;
};

class NoneHandler : public IMsgHandler {
public:
    // Answers true to any Post of CMD_NONE and has no effect.
    bool Handle(int, MsgPayload) override { return true; }
};

}  // namespace

PULIB::ProcessHandle::EndedCallback WarnWhenNotOpened(std::string what) {
    // Without a browser or file manager xdg-open ends with an error and the click shows nothing: the log
    // says why.
    return [what = std::move(what)](std::uint32_t code) {
        if (code != 0) {
            TLOGW("xdg-open could not open %s (exit code %u): is an application for it set up?", what.c_str(),
                  code);
        }
    };
}

bool RegisterCmds(MessageBus& bus, std::weak_ptr<IUpgradeCommands> upgrade) {
    FUNC_TRACE();
    // An id that is already registered keeps its first handler; RegisterCmd's false for it is
    // dropped here.
    bus.RegisterCmd(CMD_CHECK_UPDATE_LAUNCHER, std::make_shared<CheckUpdateHandler>(
                                                   upgrade, &IUpgradeCommands::CheckForcedUpdateLauncher));
    bus.RegisterCmd(CMD_CHECK_UPDATE_GAME,
                    std::make_shared<CheckUpdateHandler>(upgrade, &IUpgradeCommands::CheckForcedUpdateGame));
    bus.RegisterCmd(CMD_REPAIR_GAME, std::make_shared<RepairGameHandler>());
    // The agreement addresses are read at each call, not at registration, so later configuration
    // is used.
    bus.RegisterCmd(CMD_OPEN_USER_AGREEMENT, std::make_shared<OpenAddressHandler>([](const std::string&) {
                        return CLauncherInitMgr::GetInstance().GetUserAgreement();
                    }));
    bus.RegisterCmd(CMD_OPEN_PRIVACY_AGREEMENT, std::make_shared<OpenAddressHandler>([](const std::string&) {
                        return CLauncherInitMgr::GetInstance().GetPrivacyAgreement();
                    }));
    bus.RegisterCmd(CMD_OPEN_URL,
                    std::make_shared<OpenAddressHandler>([](const std::string& param1) { return param1; }));
    return bus.RegisterCmd(CMD_NONE, std::make_shared<NoneHandler>());
}

}  // namespace GAMELAUNCHER
