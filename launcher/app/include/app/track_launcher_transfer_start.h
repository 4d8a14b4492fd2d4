#pragma once
// CTrackLauncherTransferStart: the usage event sent when the user accepts a launcher update and the
// launcher is about to hand the user over to the other platform of its channel. Event name
// "launcher_transfer", action "start_transfer", with "chanel_name" (spelled so: the log service's key),
// "dest_app_version", "dest_app_version_code" (64-bit) and "transfer_source" (32-bit, 0 for the offer)
// written before the base keys. Its counterpart once the hand-over has started is
// CTrackLauncherTransferResult (app/track_launcher_transfer_result.h).

#include <cstdint>
#include <string>

#include "app/n_action.h"

class CTrackLauncherTransferStart : public INAction {
public:
    CTrackLauncherTransferStart(std::string channel, std::string version, std::int64_t version_code,
                                std::int32_t source = 0)
        : INAction("launcher_transfer", "start_transfer"),
          chanel_name(std::move(channel)),
          dest_app_version(std::move(version)),
          dest_app_version_code(version_code),
          transfer_source(source) {}

    nlohmann::json ToJson() const override;

    std::string chanel_name;
    std::string dest_app_version;
    std::int64_t dest_app_version_code = 0;
    std::int32_t transfer_source = 0;
};

void to_json(nlohmann::json& j, const CTrackLauncherTransferStart& event);
