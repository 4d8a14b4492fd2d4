/*
 * A tracking record of a game upgrade. The constructor fills the fields known at the start and
 * hands name and what to the INAction base; speed, sizes, durations, is_pcdn and the item list are
 * not set there. ToJson goes through model_to_json. to_json writes each field under a fixed key,
 * the item results as an array of their own JSON, and then the base's fields.
 */
#include "upgraders/track_game_upgrade.h"

#include <utility>

#include "json/njson.h"

CTrackGameUpgrade::CTrackGameUpgrade(std::string url, std::string dest_version,
                                     std::int64_t dest_version_code, std::string session_id,
                                     int strategy_type, int update_type, double package_size,
                                     std::string name, std::string what)
    : INAction(std::move(name), std::move(what)),
      dest_version(std::move(dest_version)),
      dest_version_code(dest_version_code),
      package_size(package_size),
      url(std::move(url)),
      session_id(std::move(session_id)),
      strategy_type(strategy_type),
      update_type(update_type) {}

nlohmann::json CTrackGameUpgrade::ToJson() const {
    nlohmann::json value;
    model_to_json(value, *this);
    return value;
}

std::unique_ptr<CTrackGameUpgrade> CTrackGameUpgrade::Clone() const {
    return std::make_unique<CTrackGameUpgrade>(*this);
}

// Divides twice by 1024, so 3145728 bytes gives 3.0 and 1572864 gives 1.5.
double CTrackGameUpgrade::PackageSizeMb(std::int64_t bytes) {
    return static_cast<double>(bytes) / 1024 / 1024;
}

void to_json(nlohmann::json& j, const CTrackGameUpgrade& track) {
    j["dest_version"] = track.dest_version;
    j["dest_version_code"] = track.dest_version_code;
    j["speed_avg"] = track.speed_avg;
    j["package_size"] = track.package_size;
    j["downloaded_size"] = track.downloaded_size;
    j["duration"] = track.duration;
    j["total_duration"] = track.total_duration;
    j["url"] = track.url;
    j["session_id"] = track.session_id;
    j["strategy_type"] = track.strategy_type;
    j["update_type"] = track.update_type;
    j["is_pcdn"] = track.is_pcdn;
    // An empty item list still yields an empty array under item_info_list rather than a missing
    // key.
    nlohmann::json items = nlohmann::json::array();
    for (const CDownloadItemResult& item : track.item_info_list)
        items.push_back(item.ToJson());
    j["item_info_list"] = std::move(items);
    to_json(j, static_cast<const INAction&>(track));
}
