#pragma once
// Signing of SDK requests: the device-account query's model, the signed query record, the signer and
// the choice of key pair.
//
// The SDK service accepts a request only with "access_key", "signature" and "timestamp" appended to its
// path. For a model m signed with the pair (access key K, secret S) at second t:
//   timestamp = t * 1000 in decimal (milliseconds that always end in "000")
//   canonical = json_to_sign_string(m, true)      e.g. "app_id=1001player_id=pc-abc"
//   signature = md5_hex(sdk_sign_source(K, timestamp, canonical, S))
//   query     = "access_key=K&signature=<32 hex>&timestamp=<digits>"
//
// Key pairs are deployment secrets read from the product configuration (CLauncherInitMgr); the pair
// whose name starts with "prod" serves every environment id that begins with "prod" (case-sensitive),
// the other pair every other id, the empty one included. Nothing here logs a key, a secret, the signed
// source or the signature.
//
// Threads: everything runs on the caller's thread and keeps no state between calls; a signer may be
// used from several threads at once.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdkutil/json_text.h"
#include "sdkutil/sign_text.h"

class CLauncherInitMgr;

// The device-account query: the application id and this machine's device id.
struct AccountQueryByDevice {
    std::string app_id;
    std::string player_id;
};
void to_json(nlohmann::json& j, const AccountQueryByDevice& model);

// The signed query; the timestamp is a text.
struct SignModel {
    std::string access_key;
    std::string signature;
    std::string timestamp;
};
void to_json(nlohmann::json& j, const SignModel& model);

namespace lau {

// Whole seconds since 1970-01-01 00:00 UTC. Tests hand in a fixed clock.
using SecondsClock = std::function<std::int64_t()>;
std::int64_t SystemSeconds();

struct SdkKeyPair {
    std::string access_key;
    std::string sign_secret;  // secret
};

// The product configuration's "prod_" pair when env_id begins with "prod", else its "nonprod_" pair.
SdkKeyPair SelectSdkKeyPair(const CLauncherInitMgr& init, const std::string& env_id);

}  // namespace lau

// Signs one model with one key pair. Model is a type with to_json.
template <typename Model>
class Vossik {
public:
    Vossik(lau::SdkKeyPair pair, lau::SecondsClock clock)
        : pair_(std::move(pair)), clock_(std::move(clock)) {}

    // Writes the signed query text (see the header comment). False, signed_query untouched, when any
    // step throws.
    bool Sign(const Model& model, std::string& signed_query) const {
        try {
            const std::string canonical = json_to_sign_string(nlohmann::json(model), true);
            const std::int64_t seconds = clock_ ? clock_() : lau::SystemSeconds();
            const std::string timestamp = int64_to_string(seconds * 1000);
            const std::string signature =
                md5_hex(sdk_sign_source(pair_.access_key, timestamp, canonical, pair_.sign_secret));
            signed_query =
                json_to_query_string(nlohmann::json(SignModel{pair_.access_key, signature, timestamp}), true);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    lau::SdkKeyPair pair_;
    lau::SecondsClock clock_;
};

namespace lau {

// The per-query signing object of the device-account query.
class ApiSigner {
public:
    // An empty clock reads the system clock.
    explicit ApiSigner(SecondsClock clock = {}) : clock_(std::move(clock)) {}

    // model = {"app_id": app_id, "player_id": "pc-" + tqn::MachineGuid()} ("pc-" alone when the machine
    // GUID cannot be read); signed_query = the model signed with SelectSdkKeyPair of the process-wide
    // product configuration for env_id. An unsigned query is left empty.
    void MakeSignedQuery(const std::string& app_id, const std::string& env_id, nlohmann::json& model,
                         std::string& signed_query) const;
    // The same with the device id and the key pair given.
    void MakeSignedQuery(const AccountQueryByDevice& query, const SdkKeyPair& pair, nlohmann::json& model,
                         std::string& signed_query) const;

private:
    SecondsClock clock_;
};

}  // namespace lau
