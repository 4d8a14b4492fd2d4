/*
 * Sets up and drives three log clients: SDK errors, SDK logs and game events. Init prepares the
 * kit and creates the shared record and settings. Config then copies the program settings into
 * them, applies an optional JSON patch to the record, points the shared sign-in at them, and
 * creates and starts the clients. ReportEvent sends through the game client. mutex_ guards the
 * stored pointers, which are copied out so that slow work runs unlocked, and config_mutex_
 * serialises Config calls.
 */
#include "tqn/sls/sls_reporter.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/sls/device_tags.h"
#include "tqn/sls/sls_client_auth.h"

namespace tqn::sls {
namespace {

constexpr const char* kTokenPath = "/api/sdk/sls/token";

// Binds the senders, which needs the make_shared ownership above. The kind picks what a credential
// refresh does to the logstore: 1 takes the error one, 2 the general one, and 3 keeps its own.
std::shared_ptr<SLSClient> NewClient(int kind) {
    auto client = std::make_shared<SLSClient>();
    client->BindSenders();
    client->SetKind(kind);
    return client;
}

}  // namespace

SLSReporter::~SLSReporter() {
    // Clients first: their producers send what is buffered and may need the records for a token. They
    // go outside the lock, since that waits for the network.
    std::shared_ptr<SLSClient> clients[3];
    {
        std::lock_guard lock(mutex_);
        clients[0] = std::move(error_client_);
        clients[1] = std::move(sdk_client_);
        clients[2] = std::move(game_client_);
    }
    for (auto& client : clients)
        client.reset();
}

// Must run before Config. Without it the record and settings are null and Config does nothing.
bool SLSReporter::Init() {
    if (!SLSClient::load()) {
        TLOGE("sls client load failed.");
        return false;
    }
    auto data_spec = std::make_shared<SharedDataSpec>();
    auto conf = std::make_shared<SharedSLSConf>();
    {
        std::lock_guard lock(mutex_);
        data_spec_ = data_spec;
        conf_ = conf;
    }
    // The device tags are filled once here; a later Config patch may overwrite them.
    FillDeviceTags(data_spec);
    return true;
}

// Does nothing until the program settings have a base URL. It assumes Init has run, since it uses
// conf and data_spec unchecked.
void SLSReporter::ApplyConf() {
    const tqn::Conf c = tqn::Conf::Instance()->Get();
    if (c.base_url.empty())
        return;
    std::shared_ptr<SharedDataSpec> data_spec;
    std::shared_ptr<SharedSLSConf> conf;
    {
        std::lock_guard lock(mutex_);
        data_spec = data_spec_;
        conf = conf_;
    }
    conf->Update([&](SLSConf& s) {
        // prod is true only for the exact text "prod".
        s.prod = c.sdk_env == "prod";
        s.user_agent = c.user_agent;
        s.host = c.base_url;
        s.token_path = kTokenPath;
        s.app_key = c.app_key;
    });
    data_spec->Update([&](DataSpec& s) {
        s.tags.app_version = c.app_version;
        s.tags.language = c.lang;
        s.tags.channel_id = c.channel_id;
        s.tags.package_name = c.logic_package_name;
        s.tags.real_package_name = c.package_name;
        s.tags.idfa = c.idfa;
        s.tags.real_idfa = c.idfa;
        s.tags.game_id = c.game_id;
        s.tags.log_session_id = c.log_session_id;
        s.tags.density_dpi = c.density_dpi;
        s.tags.logger_sdk_version = c.sdk_version;
        s.common.app_id = c.app_id;
        s.common.sdk_version = c.sdk_version;
        s.common.os = c.os;
        s.common.gm_openid = c.gm_openid;
        s.common.env_id = c.vorn_env_id;
    });
}

// Always returns true, even when Init has not run or the patch fails.
bool SLSReporter::Config(ConfigCallback callback, std::string text) {
    std::unique_lock config_lock(config_mutex_);
    std::shared_ptr<SharedDataSpec> data_spec;
    std::shared_ptr<SharedSLSConf> conf;
    {
        std::lock_guard lock(mutex_);
        data_spec = data_spec_;
        conf = conf_;
    }
    if (!data_spec || !conf)
        return true;

    ApplyConf();
    // accept screens the text first, so invalid JSON is skipped without a throw.
    if (!text.empty() && nlohmann::json::accept(text)) {
        try {
            const nlohmann::json patch = nlohmann::json::parse(text, json_depth_limit());
            nlohmann::json form;
            model_to_json(form, data_spec->Get());
            // Under merge-patch rules, a patch of {"tags":{"game_id":"g1"}} changes only game_id,
            // and a null in the patch removes its member from the form.
            form.merge_patch(patch);
            const std::string patched = form.dump();
            // The record carries the device's MAC address: debug level only, and masked.
            nlohmann::json shown = form;
            if (shown.contains("tags") && shown["tags"].is_object() &&
                shown["tags"].contains("mac_address") && shown["tags"]["mac_address"].is_string()) {
                shown["tags"]["mac_address"] =
                    MaskMacAddress(shown["tags"]["mac_address"].get<std::string>());
            }
            TLOGD("data_spec_json: %s", shown.dump().c_str());
            // Read into the live record rather than a fresh one, so a member the patch removed
            // keeps its current value.
            data_spec->Update([&](DataSpec& s) { model_from_jsonstr(patched, s); });
        } catch (const std::exception& e) {
            TLOGE("%s", e.what());
        }
    }
    // Runs with or without a patch and overrides the value ApplyConf took from package_name.
    data_spec->Update([](DataSpec& s) { s.tags.real_package_name = s.tags.package_name; });
    if (callback) {
        // The callback may call the reporter again (Config included), so it runs with no lock of ours held.
        config_lock.unlock();
        callback(data_spec, conf);
        config_lock.lock();
    }

    std::weak_ptr<httpmgr::HttpManager> http;
    {
        std::lock_guard lock(mutex_);
        http = http_;
    }
    // Each call points the process-wide sign-in at this reporter's record and settings, replacing
    // any set before.
    const auto auth = SLSClientAuth::Instance();
    auth->SetHttpManager(http);
    auth->SetDataSpec(data_spec);
    auth->SetConf(conf);

    // The clients are made on the first call and reused after that.
    std::shared_ptr<SLSClient> error_client, sdk_client, game_client;
    {
        std::lock_guard lock(mutex_);
        if (!error_client_) {
            error_client_ = NewClient(1);
            error_client_->SetLogstore("client_sdk_error");
        }
        if (!sdk_client_) {
            sdk_client_ = NewClient(2);
            sdk_client_->SetLogstore("client-sdk");
        }
        if (!game_client_)
            game_client_ = NewClient(3);
        error_client = error_client_;
        sdk_client = sdk_client_;
        game_client = game_client_;
    }
    error_client->SetDataSpec(data_spec);
    error_client->SetConf(conf);
    // The error client starts on every call; InitClient returns early once a producer exists.
    error_client->InitClient();

    sdk_client->SetDataSpec(data_spec);
    sdk_client->SetConf(conf);
    // The SDK and game clients start only when patch text was given, even if that text was not
    // valid JSON.
    if (!text.empty())
        sdk_client->InitClient();

    game_client->SetDataSpec(data_spec);
    game_client->SetConf(conf);
    if (!text.empty()) {
        // The game logstore is "client-" plus the game id, e.g. "client-123". It must be set
        // before InitClient, because a client that already has a producer ignores later names.
        game_client->SetLogstore("client-" +
                                 data_spec->Read([](const DataSpec& s) { return s.tags.game_id; }));
        game_client->InitClient();
    }

    // Masks a copy for the log; the record keeps the full address.
    DataSpec shown = data_spec->Get();
    shown.tags.mac_address = MaskMacAddress(shown.tags.mac_address);
    std::string data_spec_text;
    model_to_jsonstr(data_spec_text, shown);
    TLOGV("conf_jsonstr: %s", data_spec_text.c_str());
    return true;
}

// Returns false only before Config has created the game client; otherwise returns ev's result.
// gm_openid is refreshed first, and only when a base URL is set.
bool SLSReporter::ReportEvent(const std::string& event_name, const std::string& content) {
    std::shared_ptr<SLSClient> game;
    std::shared_ptr<SharedDataSpec> data_spec;
    {
        std::lock_guard lock(mutex_);
        game = game_client_;
        data_spec = data_spec_;
    }
    if (!game)
        return false;
    const tqn::Conf c = tqn::Conf::Instance()->Get();
    if (!c.base_url.empty() && data_spec)
        data_spec->Update([&](DataSpec& s) { s.common.gm_openid = c.gm_openid; });
    return game->ev(event_name, content);
}

void SLSReporter::SetHttpManager(std::weak_ptr<httpmgr::HttpManager> manager) {
    std::lock_guard lock(mutex_);
    http_ = std::move(manager);
}

void SLSReporter::Flush() {
    // Each getter takes the lock on its own; the flushes run unlocked.
    for (const auto& client : {errorClient(), sdkClient(), gameClient()}) {
        if (client)
            client->Flush();
    }
}

std::shared_ptr<SharedDataSpec> SLSReporter::dataSpec() const {
    std::lock_guard lock(mutex_);
    return data_spec_;
}

std::shared_ptr<SharedSLSConf> SLSReporter::conf() const {
    std::lock_guard lock(mutex_);
    return conf_;
}

std::shared_ptr<SLSClient> SLSReporter::errorClient() const {
    std::lock_guard lock(mutex_);
    return error_client_;
}

std::shared_ptr<SLSClient> SLSReporter::gameClient() const {
    std::lock_guard lock(mutex_);
    return game_client_;
}

std::shared_ptr<SLSClient> SLSReporter::sdkClient() const {
    std::lock_guard lock(mutex_);
    return sdk_client_;
}

}  // namespace tqn::sls
