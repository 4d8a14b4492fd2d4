/*
 * Turns a transfer-start event into JSON: ToJson fills an empty value through model_to_json, and
 * to_json writes this event's four fields, then lets the INAction base add its fields to the same
 * object.
 */
#include "app/track_launcher_transfer_start.h"

#include "json/njson.h"

nlohmann::json CTrackLauncherTransferStart::ToJson() const {
    nlohmann::json value;
    model_to_json(value, *this);
    return value;
}

void to_json(nlohmann::json& j, const CTrackLauncherTransferStart& event) {
    j["chanel_name"] = event.chanel_name;
    j["dest_app_version"] = event.dest_app_version;
    j["dest_app_version_code"] = event.dest_app_version_code;
    j["transfer_source"] = event.transfer_source;
    to_json(j, static_cast<const INAction&>(event));
}
