#pragma once
// slsservice::SlsService: the telemetry side of the local publisher service. It adds two routes to a
// publisher::Server:
//
//   POST /api/sdk/sls/token   the token service: checks the request's signature with the application key
//                             and, when it holds, issues fresh temporary credentials in the answer shape
//                             the launcher reads (tqn::sls::SLSAuthRes)
//   POST /logstores/*         the log service: answers 401 until a batch carries credentials this service
//                             issued (and not revoked), signed as platform/logkit/README.md says; then
//                             decodes the batch and keeps it
//
//   slsservice::SlsService sls({.app_id = 7, .app_key = key});
//   sls.Install(pub.server());
//   ... the launcher reports ...
//   ASSERT_TRUE(sls.WaitForBatches(1, std::chrono::seconds(30)));
//   EXPECT_EQ(sls.Batches()[0].logstore, "client-7");
//
// Token request body: {"app_id":N,"channel_id":..,"lang":..,"nonce_str":..,"os_type":..,"version":..,
// "key":..,"sign":..}; sign must be the upper-case MD5 hex digest of the percent-encoded text
// "app_id=N&channel_id=..&lang=..&nonce_str=..&os_type=..&version=..&key=<application key>" (every byte
// but letters, digits and "-._~" encoded). Refusals are answered with status 200 and
// {"error":{"code":C,"message":..}}: 40001 malformed request, 40002 unknown application, 40003 bad
// signature. The token service never writes the application key or a credential anywhere.
//
// Threads: the handlers run on the server's worker threads; every accessor may be called from any thread
// while they run. The routes hold the service's state, so they stay valid after the object is gone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logkit/log_group_codec.h"
#include "publisher/route_table.h"
#include "publisher/server.h"

namespace slsservice {

inline constexpr const char* kTokenPath = "/api/sdk/sls/token";
inline constexpr const char* kUploadPrefix = "/logstores/";

struct ServiceOptions {
    std::uint32_t app_id = 0;
    std::string app_key;  // secret: the key token requests are signed with
    // The endpoint named in token answers; empty: the base URL of the server given to Install.
    std::string endpoint{};
    std::string project = "vantor";
    std::string logstore = "client-sdk";
    std::string sdk_error_logstore = "client_sdk_error";
    std::int32_t expiration_seconds = 3600;
    // When set, every accepted batch is also appended as one JSON line to <store_dir>/<logstore>.jsonl.
    std::filesystem::path store_dir{};
};

struct IssuedCredentials {
    std::string access_key_id;
    std::string access_key_secret;
    std::string security_token;
};

struct ReceivedBatch {
    std::string logstore;
    std::string project;
    std::string request_id;
    logkit::LogGroup group;
};

// Reads service options from a JSON file (the publisher command's --sls-config), so the application key
// stays off the command line: {"app_id":7,"app_key":"...","endpoint":"...","project":"...","logstore":"...",
// "sdk_error_logstore":"...","expiration_seconds":3600,"store_dir":"..."}, app_id and a non-empty app_key
// required, the rest optional. False, with the reason in error (never the key), for anything else.
bool LoadServiceOptions(const std::filesystem::path& file, ServiceOptions& out, std::string& error);

class SlsService {
public:
    explicit SlsService(ServiceOptions options);
    ~SlsService();
    SlsService(const SlsService&) = delete;
    SlsService& operator=(const SlsService&) = delete;

    // Adds both routes to the server (and, with an empty endpoint option, names its base URL).
    void Install(publisher::Server& server);

    // The route handlers themselves.
    publisher::Response HandleToken(const publisher::Request& request);
    publisher::Response HandleUpload(const publisher::Request& request);

    // Issues credentials as an accepted token request would, without one (for tests of the kit).
    IssuedCredentials IssueCredentials();

    std::size_t TokensIssued() const;
    std::size_t TokensRefused() const;
    std::size_t UploadsRefused() const;  // 401 answers
    std::vector<ReceivedBatch> Batches() const;
    // Waits until at least count batches arrived; false after the time-out.
    bool WaitForBatches(std::size_t count, std::chrono::milliseconds timeout) const;
    // Forgets every credential issued so far: uploads get 401 until a new token is issued.
    void RevokeCredentials();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace slsservice
