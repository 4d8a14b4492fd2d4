/*
 * Works out the install GUID for an app id and keeps it for the whole process. GetGUID takes the
 * GUID stored for the app when there is one. Otherwise it asks the SDK service whether this
 * machine's GUID is already bound (QueryDevice): if it is bound, the machine GUID is stored; if
 * not, a new v2 GUID is stored; if the query fails, the machine GUID is used for this start
 * without being stored. The result goes into a mutex-guarded global, which InstallGuidText reads
 * from any thread, and then to the caller's done callback.
 */
#include "updater/install_guid.h"

#include <json/reader.h>
#include <json/value.h>

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "httpmgr/http_client_curl.h"
#include "httpmgr/rest_client.h"
#include "pulib/strings.h"
#include "sdkutil/json_text.h"
#include "sdkutil/url_encode.h"
#include "store/launcher_init_mgr.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/guid.h"
#include "tqn/guid_migrate.h"

namespace updater {
namespace {

// Written by GetGUID and read by InstallGuidText; it stays empty until a GetGUID with a non-empty
// app id has run.
std::mutex g_guid_mutex;
std::wstring g_guid;  // guarded by g_guid_mutex

// The form body: the model's members with every text value percent-encoded, so an "&" or "=" in a value
// cannot add a field. The signature is made over the raw values, as the service checks it.
std::string FormBody(const nlohmann::json& model) {
    nlohmann::json encoded = model;
    // Only string members are encoded; numbers and booleans pass through as they are.
    for (auto& [key, value] : encoded.items()) {
        if (value.is_string()) {
            value = url_encode(value.get<std::string>());
        }
    }
    return json_to_query_string(encoded, true);
}

// Whether the answer's top level holds "is_binded": true.
bool AnswerSaysBound(const std::string& body) {
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        // Past 64 nesting levels the reader throws instead of failing, so the catch below turns
        // that into false.
        builder["stackLimit"] = 64;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(body.data(), body.data() + body.size(), &root, nullptr)) {
            TLOGW("device query answer is not JSON");
            return false;
        }
    } catch (const std::exception&) {
        TLOGW("device query answer nests too deeply");
        return false;
    }
    // A missing key, or a value such as the string "true" or the number 1, counts as not bound.
    return root.isObject() && root["is_binded"].isBool() && root["is_binded"].asBool();
}

// A new v2 GUID stored for the app, or the machine GUID for this start when none can be made.
std::string StoreNewV2(const std::string& app_id, const std::string& machine_guid) {
    std::string guid;
    if (!tqn::NewV2GuidText(guid)) {
        TLOGE("no random source for a new install guid");
        // Returned without storing it, so the next GetGUID finds nothing stored and tries again.
        return machine_guid;
    }
    return tqn::InstallGuidRegistry::Write(app_id, guid);
}

}  // namespace

std::wstring InstallGuidText() {
    std::lock_guard lock(g_guid_mutex);
    return g_guid;
}

InstallGuid::InstallGuid(std::shared_ptr<httpmgr::BaseHttpClient> client, lau::SecondsClock clock)
    : client_(std::move(client)), clock_(std::move(clock)) {
    if (!client_) {
        client_ = httpmgr::MakeHttpClientCurl();
    }
}

bool InstallGuid::GetGUID(const std::string& sdk_url, const std::string& env_id, const std::string& app_id,
                          const Done& done) {
    // With an empty app id, neither the global GUID nor done is touched.
    if (app_id.empty()) {
        return false;
    }
    // A stored GUID skips the network query entirely.
    std::string guid = tqn::InstallGuidRegistry::Read(app_id);
    if (guid.empty()) {
        guid = QueryDevice(sdk_url, env_id, app_id);
    }
    {
        std::lock_guard lock(g_guid_mutex);
        g_guid = PULIB::Utf8ToWide(guid);
    }
    if (done) {
        done(guid);
    }
    return true;
}

std::string InstallGuid::QueryDevice(const std::string& sdk_url, const std::string& env_id,
                                     const std::string& app_id) {
    const std::string machine_guid = tqn::MachineGuid();
    // Without a machine GUID there is nothing to ask about, and without an sdk address nowhere to
    // ask; both cases go straight to a new v2 GUID.
    if (machine_guid.empty() || sdk_url.empty()) {
        TLOGW("no machine guid or sdk address for the device query; a new install guid is made");
        return StoreNewV2(app_id, machine_guid);
    }
    const lau::ApiSigner signer(clock_);
    nlohmann::json model;
    std::string signed_query;
    // The device is named "pc-" plus the machine GUID; the signed query goes into the URL and the
    // model's fields into the form body.
    signer.MakeSignedQuery(AccountQueryByDevice{app_id, "pc-" + machine_guid},
                           lau::SelectSdkKeyPair(CLauncherInitMgr::GetInstance(), env_id), model,
                           signed_query);
    const httpmgr::RestClient rest(client_);
    const httpmgr::RestAnswer answer =
        rest.Post(sdk_url + kQueryDevicePath + "?" + signed_query, "application/x-www-form-urlencoded",
                  FormBody(model), kTimeoutSeconds);
    // A failed query is not stored, so a later start queries again.
    if (answer.code != 200 || answer.body.empty()) {
        TLOGW("device query failed (%d); the machine guid serves this start", answer.code);
        return machine_guid;
    }
    // Bound means the service already knows this machine GUID, so it becomes the stored install
    // GUID.
    if (AnswerSaysBound(answer.body)) {
        return tqn::InstallGuidRegistry::Write(app_id, machine_guid);
    }
    return StoreNewV2(app_id, machine_guid);
}

void KeepInstallGuidAsIdfa(const std::string& guid) {
    // The change is made inside Conf::Update's callback.
    tqn::Conf::Instance()->Update([&](tqn::Conf& c) { c.idfa = guid; });
}

}  // namespace updater
