#pragma once
// INAction: the base of every usage event the launcher reports. A sender builds an object of a derived
// class, sets extend, result and reason after construction and hands it to the telemetry hub, which
// deletes it through this base once reported.
//
// The event name travels beside the JSON as the log's event name and is never part of it. to_json of
// the base writes "action", "extend", "result" (integer) and "reason"; a derived class writes its own keys
// and then the base's. ToJson starts from a null value and fills it through model_to_json, so an
// exception of the serialiser is logged and the keys written so far are kept.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

class INAction {
public:
    INAction() = default;
    INAction(std::string name, std::string what) : event_name(std::move(name)), action(std::move(what)) {}
    INAction(const INAction&) = default;
    INAction& operator=(const INAction&) = default;
    virtual ~INAction() = default;

    virtual nlohmann::json ToJson() const;

    std::string event_name;
    std::string action;
    std::string extend;
    std::int32_t result = 0;
    std::string reason;
};

void to_json(nlohmann::json& j, const INAction& action);
