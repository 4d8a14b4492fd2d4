/*
 * Writes the CTrackLauncherBase event as JSON: to_json sets the destination version, its code and
 * update_source, then lets the INAction base add its fields to the same object.
 */
#include "app/track_updater_finish.h"

#include "json/njson.h"

nlohmann::json CTrackLauncherBase::ToJson() const {
    nlohmann::json value;
    model_to_json(value, *this);
    return value;
}

void to_json(nlohmann::json& j, const CTrackLauncherBase& event) {
    j["dest_app_version"] = event.dest_app_version;
    j["dest_app_version_code"] = event.dest_app_version_code;
    j["update_source"] = event.update_source;
    to_json(j, static_cast<const INAction&>(event));
}
