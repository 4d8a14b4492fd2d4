#pragma once
// sdkservice::SdkService: the SDK side of the local publisher service. It adds its routes to a
// publisher::Server:
//
//   GET /api/user_country   the user-country service: answers the configured status and body, by default
//                           200 and {"code":200,"msg":"success","data":{"country_code":"<code>"}}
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
#include <memory>
#include <string>

#include "publisher/route_table.h"
#include "publisher/server.h"

namespace sdkservice {

inline constexpr const char* kUserCountryPath = "/api/user_country";

struct UserCountryAnswer {
    int status = 200;                    // HTTP status of the answer
    std::int32_t code = 200;             // "code" of the JSON answer
    std::string msg = "success";         // "msg"
    std::string country_code = "US";     // "data"."country_code"
    std::string raw_body{};              // when not empty, sent as it stands instead of the JSON answer
    std::chrono::milliseconds delay{0};  // wait before answering
};

struct ServiceOptions {
    UserCountryAnswer user_country{};
};

// Reads service options from a JSON file (the publisher command's --sdk-config):
//   {"user_country": {"status": 200, "code": 200, "msg": "...", "country_code": "US",
//                     "raw_body": "...", "delay_ms": 0}}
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

    // The route handler itself (without the delay).
    publisher::Response HandleUserCountry(const publisher::Request& request);
    std::size_t UserCountryRequests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace sdkservice
