#pragma once
// The launcher self-update's usage events.
//
// CTrackLauncherBase: an INAction with the target launcher version: "dest_app_version" (text, empty),
// "dest_app_version_code" (64-bit, 0) and "update_source" (32-bit, 1), written before the base keys.
//
// CTrackUpdaterFinish: event name "launcher_update", action "get_launcher_update_result". The updater sends
// it when it ends; the launcher sends it only when it cannot start the updater.

#include <cstdint>
#include <string>

#include "app/n_action.h"

class CTrackLauncherBase : public INAction {
public:
    CTrackLauncherBase() = default;
    CTrackLauncherBase(std::string name, std::string what) : INAction(std::move(name), std::move(what)) {}
    ~CTrackLauncherBase() override = default;

    nlohmann::json ToJson() const override;

    std::string dest_app_version;
    std::int64_t dest_app_version_code = 0;
    std::int32_t update_source = 1;
};

void to_json(nlohmann::json& j, const CTrackLauncherBase& event);

class CTrackUpdaterFinish : public CTrackLauncherBase {
public:
    CTrackUpdaterFinish() : CTrackLauncherBase("launcher_update", "get_launcher_update_result") {}
    ~CTrackUpdaterFinish() override = default;
};
