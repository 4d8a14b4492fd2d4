#pragma once
// VornwayClient: the service configuration that the publisher's vornway gateway serves for the installed
// launcher's environment id, fetched once, synchronously, during the updater's start-up, and kept for the
// rest of the process.
//
//   VornwayClient& vornway = VornwayClient::GetInstance();
//   if (!vornway.Fetch(env_id, init.GetSdkRegion(), init.GetUseKorvane() != 0)) ...   // start-up ends
//   vornway.sdk(), vornway.app_id() ...
//
// Gateway: region exactly "global" asks the global gateway of the brand (brand flag) or of the maker;
// every other region asks the mainland gateway, whatever the brand flag says. The gateways are
// GAMELAUNCHER::GetDeploymentEndpoints()'s. URL = gateway + "/vorn/vornway/<env id>.json"; one GET with
// a 5-second limit, TLS verified against the program's CA bundle.
//
// Fetch fails (false) on a transfer error, a status other than 200, an empty body, an answer over
// kMaxAnswerBytes, and a body that is not JSON (comments allowed) or nests deeper than core's limit.
// Otherwise it succeeds, also without "base_url" or "app_info"; a member of the wrong type counts as
// absent. What the answer gives is checked before it is kept:
//   base_url.sdk              an https URL with a host, else empty (warned)
//   base_url.sdk_server_list  its https URLs in order; other entries skipped (warned)
//   base_url.dap_report       any text
//   app_info.app_id, game_id  1 to 64 of [A-Za-z0-9._-], else empty (warned): the app id names a
//                             registry key, the game id is an argument of the other platform
// A failed Fetch leaves what an earlier one set, apart from the environment id.
//
// Threads: Fetch runs once on the UI thread during start-up; the getters may then be called from any
// thread (the record does not change after start-up). Fetch logs only the warnings above.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace GAMELAUNCHER {
struct DeploymentEndpoints;
}
namespace httpmgr {
class BaseHttpClient;
}

class VornwayClient {
public:
    static constexpr std::size_t kMaxAnswerBytes = 1u << 20;
    static constexpr int kTimeoutSeconds = 5;

    // The process-wide client (the deployment's gateways, the program's CA bundle).
    static VornwayClient& GetInstance();

    // endpoints null: GAMELAUNCHER::GetDeploymentEndpoints(); client null: a curl client of its own with
    // the answer limit. Tests give their endpoints and a client with their CA bundle.
    explicit VornwayClient(const GAMELAUNCHER::DeploymentEndpoints* endpoints = nullptr,
                           std::shared_ptr<httpmgr::BaseHttpClient> client = nullptr);
    ~VornwayClient();
    VornwayClient(const VornwayClient&) = delete;
    VornwayClient& operator=(const VornwayClient&) = delete;

    bool Fetch(const std::string& env_id, const std::string& region, bool global_brand);

    // Applies an answer body as Fetch does after a 200 answer. False when it is not JSON.
    bool ApplyAnswer(const std::string& body);

    // The gateway Fetch asks for region and brand.
    std::string GatewayFor(const std::string& region, bool global_brand) const;

    const std::string& sdk() const { return sdk_; }
    const std::string& dap_report() const { return dap_report_; }
    const std::vector<std::string>& sdk_server_list() const { return sdk_server_list_; }
    const std::string& vorn_env_id() const { return vorn_env_id_; }
    const std::string& app_id() const { return app_id_; }
    const std::string& game_id() const { return game_id_; }

private:
    const GAMELAUNCHER::DeploymentEndpoints* endpoints_;
    std::shared_ptr<httpmgr::BaseHttpClient> client_;

    std::string sdk_;
    std::string dap_report_;
    std::vector<std::string> sdk_server_list_;
    std::string vorn_env_id_;
    std::string app_id_;
    std::string game_id_;
};

namespace updater {

// Whether id is 1 to 64 of [A-Za-z0-9._-].
bool IsPlainServiceId(const std::string& id);

}  // namespace updater
