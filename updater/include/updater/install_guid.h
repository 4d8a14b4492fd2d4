#pragma once
// updater::InstallGuid: the updater's own resolution of the install GUID (the launcher's is
// tqn::GuidMigrate with its asynchronous SDK client; the updater has none and asks on its own thread).
//
//   updater::InstallGuid guid;
//   guid.GetGUID(vornway.sdk(), env_id, vornway.app_id(), [](const std::string& g) { ... });
//
// GetGUID(sdk base URL, environment id, app id, done):
//   1. an empty app id: false at once, done is not called;
//   2. the app's stored value (tqn::InstallGuidRegistry, HKEY_CURRENT_USER
//      "SOFTWARE\Microsoft\zaphor\<app id>" "InstallGuid") is used as it stands: nothing is sent;
//   3. else, with a machine GUID (tqn::MachineGuid) and an SDK address, one POST to
//      <sdk>/v2/api/sdk/account/query_device?<signed query> with the form body app_id=..&player_id=pc-..
//      (values percent-encoded; the signature is over the raw values, lau::ApiSigner with
//      lau::SelectSdkKeyPair of the product configuration), "application/x-www-form-urlencoded", 10 s;
//   4. an answer other than 200, or an empty one: the machine GUID serves this start, nothing is stored;
//   5. a top-level "is_binded" that is boolean true: the machine GUID is stored and used;
//   6. every other case (no machine GUID, no SDK address, not JSON, "is_binded" missing, false or not a
//      boolean): a new "v2..." GUID (tqn::NewV2GuidText) is stored and used;
//   then done(guid) and true. The GUID is also kept in the process-wide text InstallGuidText().
//
// No key, secret, signature or signed query is logged.
//
// Threads: runs wholly on the caller's thread (the UI thread at start-up); done runs there before GetGUID
// returns.

#include <functional>
#include <memory>
#include <string>

#include "app/api_signer.h"

namespace httpmgr {
class BaseHttpClient;
}

namespace updater {

class InstallGuid {
public:
    static constexpr int kTimeoutSeconds = 10;
    static constexpr const char* kQueryDevicePath = "/v2/api/sdk/account/query_device";

    using Done = std::function<void(const std::string& guid)>;

    // client null: a curl client with the program's CA bundle; clock empty: the system clock.
    explicit InstallGuid(std::shared_ptr<httpmgr::BaseHttpClient> client = nullptr,
                         lau::SecondsClock clock = {});

    bool GetGUID(const std::string& sdk_url, const std::string& env_id, const std::string& app_id,
                 const Done& done);

private:
    // Steps 3-6 for a machine without a stored value.
    std::string QueryDevice(const std::string& sdk_url, const std::string& env_id, const std::string& app_id);

    std::shared_ptr<httpmgr::BaseHttpClient> client_;
    lau::SecondsClock clock_;
};

// The install GUID the last GetGUID settled, process-wide; empty before.
std::wstring InstallGuidText();

// The done callback CUpdateApp::Init gives GetGUID: the GUID becomes tqn::Conf's idfa.
void KeepInstallGuidAsIdfa(const std::string& guid);

}  // namespace updater
