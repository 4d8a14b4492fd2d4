/*
 * Builds JSON from an INAction: ToJson goes through model_to_json, and to_json writes the action,
 * extend, result and reason fields under keys of the same names.
 */
#include "app/n_action.h"

#include "json/njson.h"

nlohmann::json INAction::ToJson() const {
    nlohmann::json value;
    model_to_json(value, *this);
    return value;
}

void to_json(nlohmann::json& j, const INAction& action) {
    j["action"] = action.action;
    j["extend"] = action.extend;
    j["result"] = action.result;
    j["reason"] = action.reason;
}
