#pragma once
// CGeneralContent: the common fields the telemetry hub adds to every event it reports, and the payloads
// of the hub's messages that change them (TrackGameVersion for 4026, TrackAppVersion for 4027).
//
// to_json writes the eight keys "vorn_env_id", "app_version", "app_version_code" (integer),
// "launcher_version", "game_version", "game_version_code" (integer), "gid" and "launch_phase" into an
// event's JSON value: a null value becomes an object first, and a key the event already has is
// overwritten (an event's own "gid" carries the hub's gid). A value that is neither null nor an object
// makes it throw (nlohmann::json::type_error).
//
// Plain records: no locks. The hub touches its copy only on its own thread once it has started.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

class CGeneralContent {
public:
    CGeneralContent() = default;
    CGeneralContent(const CGeneralContent&) = default;
    CGeneralContent& operator=(const CGeneralContent&) = default;
    virtual ~CGeneralContent() = default;

    std::string vorn_env_id;
    std::string app_version = "-1";
    std::int64_t app_version_code = 0;
    std::string launcher_version = "-1";
    std::string game_version = "-1";
    std::int64_t game_version_code = 0;
    std::string gid;
    std::string launch_phase = "1";  // "1" or "2"
};

void to_json(nlohmann::json& j, const CGeneralContent& content);

// Payload of message 4026.
struct TrackGameVersion {
    std::string game_version;
    std::int64_t game_version_code = 0;
};

// Payload of message 4027.
struct TrackAppVersion {
    std::string app_version;
    std::string launcher_version;
    std::int64_t app_version_code = 0;
};
