#pragma once
// CTrackLauncherTransferResult: the usage event of a launcher update's hand-over, event name
// "launcher_transfer", action "get_launcher_transfer_result", with "transfer_source" (32-bit),
// "chanel_name" (spelled so: the log service's key), "dest_app_version" and "dest_app_version_code"
// (64-bit) written before the base keys. The updater sends it with transfer source 1 when its install has
// finished; the launcher's update offer sends it too.

#include <cstdint>
#include <string>

#include "app/n_action.h"

class CTrackLauncherTransferResult : public INAction {
public:
    CTrackLauncherTransferResult(std::int32_t source, std::string channel, std::string version,
                                 std::int64_t version_code)
        : INAction("launcher_transfer", "get_launcher_transfer_result"),
          transfer_source(source),
          chanel_name(std::move(channel)),
          dest_app_version(std::move(version)),
          dest_app_version_code(version_code) {}

    nlohmann::json ToJson() const override;

    std::int32_t transfer_source = 0;
    std::string chanel_name;
    std::string dest_app_version;
    std::int64_t dest_app_version_code = 0;
};

void to_json(nlohmann::json& j, const CTrackLauncherTransferResult& event);
