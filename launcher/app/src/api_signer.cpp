/*
 * Signs the device query: the player id is "pc-" plus the machine GUID, the key pair is chosen by
 * env id, and the query becomes both the signed query string and the form model.
 */
#include "app/api_signer.h"

#include <chrono>

#include "store/launcher_init_mgr.h"
#include "tqn/clock.h"
#include "tqn/guid.h"

void to_json(nlohmann::json& j, const AccountQueryByDevice& model) {
    j = nlohmann::json{{"app_id", model.app_id}, {"player_id", model.player_id}};
}

void to_json(nlohmann::json& j, const SignModel& model) {
    j = nlohmann::json{
        {"access_key", model.access_key}, {"signature", model.signature}, {"timestamp", model.timestamp}};
}

namespace lau {

std::int64_t SystemSeconds() {
    return tqn::Clock::System().UnixSeconds();
}

SdkKeyPair SelectSdkKeyPair(const CLauncherInitMgr& init, const std::string& env_id) {
    // Only an env id starting with "prod" takes the production pair: "prod-eu" does, while
    // "preprod" takes the non-production one.
    if (env_id.rfind("prod", 0) == 0)
        return {init.GetProdAccessKey(), init.GetProdSignSecret()};
    return {init.GetNonprodAccessKey(), init.GetNonprodSignSecret()};
}

void ApiSigner::MakeSignedQuery(const std::string& app_id, const std::string& env_id, nlohmann::json& model,
                                std::string& signed_query) const {
    const AccountQueryByDevice query{app_id, "pc-" + tqn::MachineGuid()};
    MakeSignedQuery(query, SelectSdkKeyPair(CLauncherInitMgr::GetInstance(), env_id), model, signed_query);
}

void ApiSigner::MakeSignedQuery(const AccountQueryByDevice& query, const SdkKeyPair& pair,
                                nlohmann::json& model, std::string& signed_query) const {
    const Vossik<AccountQueryByDevice> signer(pair, clock_);
    signer.Sign(query, signed_query);
    // The model is the unsigned query; the signature travels only in signed_query.
    model = query;
}

}  // namespace lau
