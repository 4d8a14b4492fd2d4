#pragma once
// sdkservice::SdkService: the SDK side of the local publisher service. It adds its routes to a
// publisher::Server:
//
//   GET /api/user_country   the user-country service: answers the configured status and body, by default
//                           200 and {"code":200,"msg":"success","data":{"country_code":"<code>"}}
//   GET /vorn/vornway/<id>.json
//                           the vornway configuration of environment <id>: the answer set for that id,
//                           404 for an id without one
//   POST /v2/api/sdk/account/query_device
//                           the device-account query: checks the signed query (access_key, signature,
//                           timestamp) against the configured key pairs over the form body's app_id and
//                           player_id; a bad signature gets {"error":{"code":40001,"msg":"bad signature"}};
//                           else {"data":{"is_binded":<bound>}} with the player id's configured value
//                           (false when not listed), unless a status or raw body is set
//   POST /api/vorn/sdk/common/user_agreement
//                           {"data":{"eula_url_info":{"privacy_url":..,"term_url":..}}}, or the status and
//                           raw body set; the request bodies are kept
//   POST /http/as/sdk/user/ann/retrieve
//                           the announcement service: the configured status and body (the announcement
//                           JSON; by default 200 and an empty body); the request bodies are kept
//
//   sdkservice::SdkService sdk({.user_country = {.country_code = "SG"}});
//   sdk.Install(pub.server());
//   ... the launcher asks pub.Url("/api/user_country") ...
//   EXPECT_EQ(sdk.UserCountryRequests(), 1u);
//
// The answer's delay is applied through the server's fault table (a rule for GET of the route's path on
// every host, owned by this service), so a stopping server cuts it short. Further routes of the SDK API
// join this service.
//
// Threads: the handlers run on the server's worker threads; every member may be called from any thread
// while they run. SetUserCountry reaches the server it was installed on: call it only while that server
// object exists. The routes hold the service's state, so they stay valid after the object is gone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "publisher/route_table.h"
#include "publisher/server.h"

namespace sdkservice {

inline constexpr const char* kUserCountryPath = "/api/user_country";
inline constexpr const char* kVornwayPrefix = "/vorn/vornway/";
inline constexpr const char* kQueryDevicePath = "/v2/api/sdk/account/query_device";
inline constexpr const char* kUserAgreementPath = "/api/vorn/sdk/common/user_agreement";
inline constexpr const char* kAnnouncementPath = "/http/as/sdk/user/ann/retrieve";

struct UserCountryAnswer {
    int status = 200;                    // HTTP status of the answer
    std::int32_t code = 200;             // "code" of the JSON answer
    std::string msg = "success";         // "msg"
    std::string country_code = "US";     // "data"."country_code"
    std::string raw_body{};              // when not empty, sent as it stands instead of the JSON answer
    std::chrono::milliseconds delay{0};  // wait before answering
};

struct RawAnswer {
    int status = 200;
    std::string body{};
};

struct SignKeyPair {
    std::string access_key;
    std::string sign_secret;
};

struct DeviceQueryOptions {
    std::vector<SignKeyPair> key_pairs{};  // a request signed with any of them passes
    std::map<std::string, bool> bound{};   // player_id -> data.is_binded
    int status = 200;                      // of a correctly signed request's answer
    std::string raw_body{};                // when not empty, sent instead of the JSON answer
};

// One device query as the service saw it.
struct DeviceQueryRecord {
    std::map<std::string, std::string> form;  // decoded form fields of the body
    std::string access_key;
    std::string timestamp;
    std::string user_agent;
    std::string content_type;
    bool signature_ok = false;
};

struct UserAgreementAnswer {
    int status = 200;
    std::string privacy_url{};
    std::string term_url{};
    std::string raw_body{};  // when not empty, sent instead of the JSON answer
};

struct ServiceOptions {
    UserCountryAnswer user_country{};
    std::map<std::string, RawAnswer> vornway{};  // by environment id
    DeviceQueryOptions device_query{};
    UserAgreementAnswer user_agreement{};
    RawAnswer announcement{};
};

// Reads service options from a JSON file (the publisher command's --sdk-config):
//   {"user_country": {"status": 200, "code": 200, "msg": "...", "country_code": "US",
//                     "raw_body": "...", "delay_ms": 0},
//    "vornway": {"<env id>": {"status": 200, "body": {...} or "text"}},
//    "device_query": {"key_pairs": [{"access_key": "...", "sign_secret": "..."}],
//                     "bound": {"pc-<machine guid>": true}, "status": 200, "raw_body": "..."},
//    "user_agreement": {"status": 200, "privacy_url": "...", "term_url": "...", "raw_body": "..."},
//    "announcement": {"status": 200, "body": {...} or "text"}}
// every member optional. False, with the reason in error, for a file that cannot be read, is not JSON, or
// holds a member of the wrong type or an unknown one.
bool LoadServiceOptions(const std::filesystem::path& file, ServiceOptions& out, std::string& error);

class SdkService {
public:
    explicit SdkService(ServiceOptions options = {});
    ~SdkService();
    SdkService(const SdkService&) = delete;
    SdkService& operator=(const SdkService&) = delete;

    // Adds the routes to the server and sets the answer's delay there.
    void Install(publisher::Server& server);
    // Replaces the user-country answer (and its delay on the installed server) for the next requests.
    void SetUserCountry(UserCountryAnswer answer);

    void SetVornway(const std::string& env_id, RawAnswer answer);
    void SetDeviceQuery(DeviceQueryOptions options);
    void SetUserAgreement(UserAgreementAnswer answer);
    void SetAnnouncement(RawAnswer answer);

    // The route handler itself (without the delay).
    publisher::Response HandleUserCountry(const publisher::Request& request);
    std::size_t UserCountryRequests() const;
    std::size_t VornwayRequests() const;
    std::vector<DeviceQueryRecord> DeviceQueries() const;
    std::vector<std::string> UserAgreementBodies() const;
    std::vector<std::string> AnnouncementBodies() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sdkservice
