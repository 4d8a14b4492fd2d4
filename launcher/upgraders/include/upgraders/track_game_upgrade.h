#pragma once
// CTrackGameUpgrade: the usage event of one game upgrade run. An upgrader makes its records when the run
// starts (IGameUpgrade::InitTrack), fills them while it runs and hands them to the telemetry hub through
// um::UpgradeHost (PostTrack / SendTrack), which owns what it is given.
//
// JSON ({"dest_version", "dest_version_code", "speed_avg", "package_size", "downloaded_size", "duration",
// "total_duration", "url", "session_id", "strategy_type", "update_type", "is_pcdn", "item_info_list",
// "action", "extend", "result", "reason"}): speed_avg and package_size are floating point, is_pcdn a
// boolean, item_info_list the array of the download results' JSON; the event name is not part of it.
// The three working values of the step machine (download start, pause start, paused seconds) are not
// serialised.
//
// Each kind of record (one event name and action pair) is its own class, CTrackGameUpgradeOf<name,
// action>, named below; it adds nothing but the two texts.
//
// Plain record: no lock. The upgrader that owns one touches it on the manager's worker (and in Stop, once
// the worker has ended).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/n_action.h"
#include "upgrade/download_item_result.h"

class CTrackGameUpgrade : public INAction {
public:
    CTrackGameUpgrade(std::string url, std::string dest_version, std::int64_t dest_version_code,
                      std::string session_id, int strategy_type, int update_type, double package_size,
                      std::string name, std::string what);
    CTrackGameUpgrade(const CTrackGameUpgrade&) = default;
    CTrackGameUpgrade& operator=(const CTrackGameUpgrade&) = default;
    ~CTrackGameUpgrade() override = default;

    nlohmann::json ToJson() const override;
    // A copy of the same kind, for the hub to own.
    virtual std::unique_ptr<CTrackGameUpgrade> Clone() const;

    // bytes / 1024 / 1024: the package size of a record in megabytes.
    static double PackageSizeMb(std::int64_t bytes);

    std::string dest_version;
    std::int64_t dest_version_code = 0;
    double speed_avg = 0.0;
    double package_size = 0.0;
    std::int64_t downloaded_size = 0;
    std::int64_t duration = 0;
    std::int64_t total_duration = 0;
    std::string url;
    std::string session_id;
    int strategy_type = 0;
    int update_type = 0;
    bool is_pcdn = false;
    std::vector<CDownloadItemResult> item_info_list;

    // Working values of the step machine, steady-clock nanoseconds (0: not set) and seconds.
    std::int64_t download_start = 0;
    std::int64_t pause_start = 0;
    std::int64_t paused_seconds = 0;
};

void to_json(nlohmann::json& j, const CTrackGameUpgrade& track);

template <const char* kName, const char* kAction>
class CTrackGameUpgradeOf final : public CTrackGameUpgrade {
public:
    CTrackGameUpgradeOf(std::string url, std::string dest_version, std::int64_t dest_version_code,
                        std::string session_id, int strategy_type, int update_type, double package_size)
        : CTrackGameUpgrade(std::move(url), std::move(dest_version), dest_version_code, std::move(session_id),
                            strategy_type, update_type, package_size, kName, kAction) {}

    std::unique_ptr<CTrackGameUpgrade> Clone() const override {
        return std::make_unique<CTrackGameUpgradeOf>(*this);
    }
};

namespace track_game_upgrade {
inline constexpr char kInstall[] = "launcher_game_install";
inline constexpr char kRepair[] = "launcher_game_repair";
inline constexpr char kUpdate[] = "launcher_game_update";

inline constexpr char kStartDownload[] = "click_launch_start_download";
inline constexpr char kRepairGame[] = "click_launch_repair_game";
inline constexpr char kUpdateGame[] = "click_launch_update_game";
inline constexpr char kPauseGame[] = "click_launch_pause_game";
inline constexpr char kContinueGame[] = "click_launch_continue_game";
inline constexpr char kDownloadResult[] = "get_game_download_result";
inline constexpr char kRepairResult[] = "get_game_repair_result";
inline constexpr char kUpdateResult[] = "get_game_update_result";
}  // namespace track_game_upgrade

// First installation.
using CTrackGameInstallStart =
    CTrackGameUpgradeOf<track_game_upgrade::kInstall, track_game_upgrade::kStartDownload>;
using CTrackGameInstallPause =
    CTrackGameUpgradeOf<track_game_upgrade::kInstall, track_game_upgrade::kPauseGame>;
using CTrackGameInstallContinue =
    CTrackGameUpgradeOf<track_game_upgrade::kInstall, track_game_upgrade::kContinueGame>;
using CTrackGameInstallResult =
    CTrackGameUpgradeOf<track_game_upgrade::kInstall, track_game_upgrade::kDownloadResult>;
// Repair.
using CTrackGameRepairStart =
    CTrackGameUpgradeOf<track_game_upgrade::kRepair, track_game_upgrade::kRepairGame>;
using CTrackGameRepairPause =
    CTrackGameUpgradeOf<track_game_upgrade::kRepair, track_game_upgrade::kPauseGame>;
using CTrackGameRepairContinue =
    CTrackGameUpgradeOf<track_game_upgrade::kRepair, track_game_upgrade::kContinueGame>;
using CTrackGameRepairResult =
    CTrackGameUpgradeOf<track_game_upgrade::kRepair, track_game_upgrade::kRepairResult>;
// Update of an installed game.
using CTrackGameUpdateStart =
    CTrackGameUpgradeOf<track_game_upgrade::kUpdate, track_game_upgrade::kUpdateGame>;
using CTrackGameUpdatePause =
    CTrackGameUpgradeOf<track_game_upgrade::kUpdate, track_game_upgrade::kPauseGame>;
using CTrackGameUpdateContinue =
    CTrackGameUpgradeOf<track_game_upgrade::kUpdate, track_game_upgrade::kContinueGame>;
using CTrackGameUpdateResult =
    CTrackGameUpgradeOf<track_game_upgrade::kUpdate, track_game_upgrade::kUpdateResult>;
