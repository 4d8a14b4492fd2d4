/*
 * Fetches an environment's JSON document from a region's gateway and keeps the checked parts of
 * it. Fetch builds the URL through GatewayFor, gets it through a RestClient and hands any 200 body
 * of allowed size to ApplyAnswer. ApplyAnswer parses with a depth limit and fills the SDK address,
 * report address, server list and two ids, keeping only https addresses and plain ids. These
 * members are state shared across calls on the one instance.
 */
#include "updater/vornway_client.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <utility>

#include "app/deployment_endpoints.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/rest_client.h"
#include "json/njson.h"
#include "pulib/url.h"
#include "timber/timber.h"

namespace updater {

// Accepts 1 to 64 characters that are letters, digits, '.', '_' or '-'; for example "game-9.1"
// passes, "a b" fails on the space, and a 65-character id fails on length.
bool IsPlainServiceId(const std::string& id) {
    if (id.empty() || id.size() > 64) {
        return false;
    }
    for (const char c : id) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace updater

namespace {

// Yields an empty string when the key is absent or holds a non-string such as a number.
std::string StringMember(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}

// An id as the answer gives it, or empty when it is not a plain id.
std::string CheckedId(const Json::Value& info, const char* key) {
    const std::string id = StringMember(info, key);
    // An empty id passes without a warning, so a missing key clears the kept id.
    if (id.empty() || updater::IsPlainServiceId(id)) {
        return id;
    }
    TLOGW("[vornway] %s is not a plain id, ignored", key);
    return {};
}

}  // namespace

// A function-local static, built on the first call with the default endpoints and a default HTTP
// client.
VornwayClient& VornwayClient::GetInstance() {
    static VornwayClient client;
    return client;
}

VornwayClient::VornwayClient(const GAMELAUNCHER::DeploymentEndpoints* endpoints,
                             std::shared_ptr<httpmgr::BaseHttpClient> client)
    : endpoints_(endpoints), client_(std::move(client)) {
    // With no injected client, a curl client capped at kMaxAnswerBytes is made.
    if (!client_) {
        auto curl = httpmgr::MakeHttpClientCurl();
        curl->setMaxAnswerBytes(kMaxAnswerBytes);
        client_ = std::move(curl);
    }
}

VornwayClient::~VornwayClient() = default;

std::string VornwayClient::GatewayFor(const std::string& region, bool global_brand) const {
    // A null endpoints_ falls back to the deployment's own endpoints.
    const GAMELAUNCHER::DeploymentEndpoints& endpoints =
        endpoints_ != nullptr ? *endpoints_ : GAMELAUNCHER::GetDeploymentEndpoints();
    // Any region but "global", empty included, maps to the cn gateway.
    if (region != "global") {
        return endpoints.gateway.cn;
    }
    return global_brand ? endpoints.gateway.brand : endpoints.gateway.global;
}

bool VornwayClient::Fetch(const std::string& env_id, const std::string& region, bool global_brand) {
    // The environment id is kept even when the fetch below fails.
    vorn_env_id_ = env_id;
    // For env "prod" the path ends in "/vorn/vornway/prod.json" after the gateway.
    const std::string url = GatewayFor(region, global_brand) + "/vorn/vornway/" + env_id + ".json";
    const httpmgr::RestClient rest(client_);
    const httpmgr::RestAnswer answer = rest.Get(url, kTimeoutSeconds);
    if (answer.code != 200 || answer.body.empty() || answer.body.size() > kMaxAnswerBytes) {
        return false;
    }
    return ApplyAnswer(answer.body);
}

bool VornwayClient::ApplyAnswer(const std::string& body) {
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["stackLimit"] = kMaxJsonDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // Parse errors are not collected; any failure just returns false.
        if (!reader->parse(body.data(), body.data() + body.size(), &root, nullptr)) {
            return false;
        }
    } catch (const std::exception&) {
        // jsoncpp throws past its nesting limit.
        return false;
    }
    // Valid JSON that is not an object still counts as success and changes nothing.
    if (!root.isObject()) {
        return true;
    }
    const Json::Value& base = root["base_url"];
    if (base.isObject()) {
        const std::string sdk = StringMember(base, "sdk");
        if (PULIB::IsHttpsUrl(sdk)) {
            sdk_ = sdk;
        } else {
            // A bad address clears any SDK address kept from an earlier answer.
            sdk_.clear();
            TLOGW("[vornway] sdk address is not an https URL with a host, ignored");
        }
        // Taken as given, with no URL check; empty when missing.
        dap_report_ = StringMember(base, "dap_report");
        const Json::Value& servers = base["sdk_server_list"];
        if (servers.isArray()) {
            for (const Json::Value& entry : servers) {
                if (entry.isString() && PULIB::IsHttpsUrl(entry.asString())) {
                    // Entries are appended to the list as it stands; non-string entries are
                    // skipped without a log.
                    sdk_server_list_.push_back(entry.asString());
                } else if (entry.isString()) {
                    TLOGW("[vornway] sdk server that is not an https URL skipped");
                }
            }
        }
    }
    const Json::Value& info = root["app_info"];
    if (info.isObject()) {
        // Each id is replaced whenever app_info is an object, with empty for a missing or rejected
        // id.
        app_id_ = CheckedId(info, "app_id");
        game_id_ = CheckedId(info, "game_id");
    }
    return true;
}
