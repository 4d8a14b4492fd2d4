/*
 * Writes the CTrackPcdnResult event as JSON: to_json sets function_name, url and version, then
 * lets the INAction base add its fields.
 */
#include "app/track_pcdn_result.h"

#include "json/njson.h"

nlohmann::json CTrackPcdnResult::ToJson() const {
    nlohmann::json value;
    model_to_json(value, *this);
    return value;
}

void to_json(nlohmann::json& j, const CTrackPcdnResult& event) {
    j["function_name"] = event.function_name;
    j["url"] = event.url;
    j["version"] = event.version;
    to_json(j, static_cast<const INAction&>(event));
}
