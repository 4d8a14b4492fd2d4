/*
 * Brings up and tears down the launcher's process services in a fixed order. OnInit makes the HTTP
 * manager on the caller's pool and starts file logging. OnLaunch then fills the process-wide
 * tqn::Conf, sets up GUID migration, applies the vornway answer, starts the SLS reporter and
 * telemetry hub, and fetches the GUID and agreement URLs. Each step reads what earlier ones
 * stored: the gateway URL from FillConf, the manager from OnInit, the base_url for CheckGuid.
 * http_, reporter_ and guid_ are shared under mutex_; Shutdown releases them, then ends logging.
 */
#include "app/app_delegate.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api_mgr.h"
#include "app/back_door_mgr.h"
#include "app/deployment_endpoints.h"
#include "app/launcher_option.h"
#include "app/track_mgr_v2.h"
#include "filelog/file_log_setup.h"
#include "filelog/log_backend.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "httpmgr/rest_client.h"
#include "n11/kv_pool.h"
#include "n11/nston.h"
#include "pulib/file_version.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "store/storage_mgr.h"
#include "timber/forest.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/guid_migrate.h"
#include "tqn/sls/sls_reporter.h"

namespace lau {
namespace {

constexpr const char* kUserAgreementPath = "/api/vorn/sdk/common/user_agreement";
constexpr int kUserAgreementTimeoutSeconds = 10;

// The deployment's gateway for the region, by the rule tqn::Conf::Apply follows for the built-in ones.
std::string GatewayFor(const GAMELAUNCHER::DeploymentEndpoints& endpoints, const tqn::Conf& conf) {
    // Any region other than "global" takes the cn gateway; "global" with use_korvane 1 takes the
    // brand one, with any other value the global one.
    if (conf.sdk_region != "global")
        return endpoints.gateway.cn;
    return conf.use_korvane == 1 ? endpoints.gateway.brand : endpoints.gateway.global;
}

bool IsPlainNumber(const std::string& text) {
    // Empty text, more than 20 digits or a leading zero fail, so "0" passes but "007" does not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // 20 digits may still pass the largest 64-bit value.
    return text.size() < 20 || text <= std::to_string(std::numeric_limits<std::uint64_t>::max());
}

// The vornway answer's parts that the launcher takes (see the header comment).
void ApplyVornwayAnswer(const httpmgr::DataWrapper& result) {
    // A failed request leaves the conf as FillConf set it.
    if (result.code != httpmgr::kResultOk) {
        TLOGW("vornway request failed: %d %s", result.code, result.msg.c_str());
        return;
    }
    const auto conf = tqn::Conf::Instance();
    const nlohmann::json& data = result.data;
    std::optional<std::string> sdk;
    std::vector<std::string> servers;
    bool server_list_found = false;

    if (data.is_object() && data.contains("base_url") && data["base_url"].is_object()) {
        const nlohmann::json& base = data["base_url"];
        if (base.contains("sdk_server_list")) {
            servers = base["sdk_server_list"].get<std::vector<std::string>>();
            server_list_found = true;
            const auto found = base.find("sdk");
            if (found != base.end() && found->is_string() && PULIB::IsHttpsUrl(found->get<std::string>())) {
                sdk = found->get<std::string>();
            } else {
                // The rejected value is logged as JSON with invalid UTF-8 replaced, or as "(none)"
                // when sdk is absent.
                const std::string shown =
                    found == base.end()
                        ? "(none)"
                        : found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                TLOGW("[vornway] sdk address is not an https URL with a host, ignored: %s", shown.c_str());
            }
        }
        // dap_report and the app_info fields are applied each on its own, independent of the sdk
        // check.
        if (base.contains("dap_report")) {
            const std::string dap = base["dap_report"].get<std::string>();
            conf->Update([&](tqn::Conf& c) { c.dap_report_url = dap; });
            TLOGV("[vornway] adjwrap svr = %s", dap.c_str());
        }
    }
    if (data.is_object() && data.contains("app_info") && data["app_info"].is_object()) {
        const nlohmann::json& info = data["app_info"];
        if (info.contains("app_id")) {
            const std::string app_id = info["app_id"].get<std::string>();
            conf->Update([&](tqn::Conf& c) { c.app_id = app_id; });
        }
        if (info.contains("game_id")) {
            const std::string game_id = info["game_id"].get<std::string>();
            conf->Update([&](tqn::Conf& c) { c.game_id = game_id; });
        }
    }
    // base_url and sdk_server_list change only together, and only when the list is present and sdk
    // is an https URL; otherwise both keep their earlier values.
    if (server_list_found && sdk) {
        conf->Update([&](tqn::Conf& c) {
            c.base_url = *sdk;
            c.sdk_server_list = servers;
        });
        TLOGV("vorn_svr = %s", sdk->c_str());
    }
}

}  // namespace

std::string UserAgreementBody(const std::string& app_id, const std::string& env_id) {
    nlohmann::json body = nlohmann::json::object();
    // An app id that is a plain number is sent as a JSON number: "1001" gives 1001, while "0123"
    // or "abc" stays a string.
    if (IsPlainNumber(app_id))
        body["app_id"] = std::stoull(app_id);
    else
        body["app_id"] = app_id;
    body["env_id"] = env_id;
    // Invalid UTF-8 in either value is replaced rather than making dump throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ApplyVornEnvId() {
    const std::string env_id = CLauncherVerMgr::GetInstance().GetVornEnvId();
    tqn::Conf::Instance()->Update([&](tqn::Conf& c) { c.vorn_env_id = env_id; });
}

AppDelegate::AppDelegate(ApiMgr* api, const GAMELAUNCHER::DeploymentEndpoints* endpoints)
    : api_(api), endpoints_(endpoints) {}

std::weak_ptr<AppDelegate> AppDelegate::SelfRef() {
    // shared_from_this throws when no shared_ptr owns the delegate; the empty weak_ptr returned
    // then makes InitGuid and CheckGuid stop early.
    try {
        return shared_from_this();
    } catch (const std::bad_weak_ptr& e) {
        std::printf("Exception: %s\n", e.what());
        return {};
    }
}

ApiMgr& AppDelegate::api() const {
    // An ApiMgr given at construction wins; otherwise the process-wide instance.
    return api_ != nullptr ? *api_ : ApiMgr::GetInstance();
}

std::shared_ptr<httpmgr::HttpManager> AppDelegate::httpManager() const {
    std::lock_guard lock(mutex_);
    return http_;
}

std::shared_ptr<tqn::sls::SLSReporter> AppDelegate::reporter() const {
    std::lock_guard lock(mutex_);
    return reporter_;
}

std::shared_ptr<tqn::GuidMigrate> AppDelegate::guidMigrate() const {
    std::lock_guard lock(mutex_);
    return guid_;
}

timber::FileLogFolders AppDelegate::StartLog() {
    // The env id is put in the conf before the file log starts.
    ApplyVornEnvId();
    timber::FileLogSettings settings;
    settings.filePrefix = "main_";
    return timber::InitFileLog(settings);
}

bool AppDelegate::OnInit(const OptionPtr& options, const std::shared_ptr<tqn::utils::ThreadPool>& pool) {
    FUNC_TRACE();
    try {
        auto manager = httpmgr::MakeHttpManager();
        // The manager is stored before StartLog, so it exists even if logging set-up throws; the
        // catch below logs and OnInit still returns true.
        manager->setThreadPool(pool);
        if (manager->clientKind() != 0)
            manager->setClient(httpmgr::MakeHttpClientCurl());
        {
            std::lock_guard lock(mutex_);
            http_ = std::move(manager);
        }
        const timber::FileLogFolders folders = StartLog();
        // The profile and log folders chosen by the log set-up become the options' user and log
        // directories.
        if (options) {
            options->SetUserDir(folders.profileDir);
            options->SetLogDir(folders.logDir);
        }
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
    }
    return true;
}

void AppDelegate::OnLaunch(const OptionPtr& options) {
    FUNC_TRACE();
    try {
        // Order matters: InitVornway uses the gateway URL FillConf sets, InitReport the manager
        // OnInit stored, and CheckGuid the base_url the earlier steps leave in the conf; an
        // exception stops the sequence at that step and is only logged.
        FillConf(options);
        InitGuid();
        InitVornway();
        InitReport(options);
        CheckGuid();
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
    }
}

void AppDelegate::FillConf(const OptionPtr& options) {
    FUNC_TRACE();
    const CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();
    const CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();
    const GAMELAUNCHER::DeploymentEndpoints& endpoints =
        endpoints_ != nullptr ? *endpoints_ : GAMELAUNCHER::GetDeploymentEndpoints();
    const std::string lang = options ? options->GetLanguage() : std::string();
    const std::string gid = options ? options->GetGid() : std::string();
    tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
        c.sdk_env = "dev";
        c.sdk_region = init.GetSdkRegion();
        c.use_korvane = init.GetUseKorvane();
        c.vorn_env_id = ver.GetVornEnvId();
        c.lang = lang;
        c.app_version = ver.GetVersion();
        c.gid = gid;
        c.user_agent = "launcher/v" + ver.GetVersion();
        c.channel_id = "self-zaphor-1";
        c.game_id = init.GetGameId();
        c.app_id = init.GetAppId();
        c.prod_app_key = init.GetProdAppKey();
        c.nonprod_app_key = init.GetNonprodAppKey();
        // Apply runs after the plain fields are set and before the gateway is chosen, because
        // GatewayFor reads the conf as Apply leaves it.
        c.Apply();
        c.vornway_base_url = GatewayFor(endpoints, c);
    });
}

void AppDelegate::InitGuid() {
    FUNC_TRACE();
    auto migrate = std::make_shared<tqn::GuidMigrate>();
    {
        std::lock_guard lock(mutex_);
        guid_ = migrate;
    }
    const std::weak_ptr<AppDelegate> weak = SelfRef();
    if (weak.expired())
        return;
    // Each new GUID goes into the reporter's idfa and real_idfa tags and into the conf's idfa; the
    // callback holds the delegate weakly and does nothing once it is gone.
    migrate->SetGuidCallback([weak](const std::string& guid) {
        const std::shared_ptr<AppDelegate> self = weak.lock();
        if (!self)
            return;
        if (const auto reporter = self->reporter()) {
            reporter->Config(
                [guid](std::shared_ptr<tqn::sls::SharedDataSpec> data,
                       std::shared_ptr<tqn::sls::SharedSLSConf>) {
                    if (!data)
                        return;
                    data->Update([&](tqn::sls::DataSpec& s) {
                        s.tags.idfa = guid;
                        s.tags.real_idfa = guid;
                    });
                },
                "{}");
        }
        tqn::Conf::Instance()->Update([&](tqn::Conf& c) { c.idfa = guid; });
        TLOGV("envptr guid assigned = %s", guid.c_str());
    });
    // When the delegate is gone, the device callback is still answered with (false, false), so the
    // caller always gets a result.
    migrate->SetDeviceQuery([weak](tqn::GuidMigrate::DeviceResult result) {
        const std::shared_ptr<AppDelegate> self = weak.lock();
        if (!self) {
            if (result)
                result(false, false);
            return;
        }
        self->api().QueryDevice(std::move(result));
    });
}

void AppDelegate::InitVornway() {
    FUNC_TRACE();
    // The request blocks the start-up thread before the main window exists: a gateway that does not
    // answer costs at most the start-up time-out, not the SDK client's usual one.
    api().RequestVornway(ApplyVornwayAnswer, kVornwayTimeoutSeconds);
}

void AppDelegate::InitReport(const OptionPtr& options) {
    FUNC_TRACE();
    const CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();
    const CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();

    std::wstring version;
    PULIB::GetFileVersion(LauncherExePath(PULIB::GetModuleDir(), init.GetAppName()), version);
    const std::string file_version = PULIB::WideToUtf8(version);
    if (options)
        options->SetFileVersion(file_version);

    {
        std::lock_guard lock(mutex_);
        // The old reporter is dropped first, so reporter() answers null while the new one is made
        // and initialised outside the lock.
        reporter_.reset();
    }
    auto reporter = std::make_shared<tqn::sls::SLSReporter>();
    reporter->Init();
    std::shared_ptr<httpmgr::HttpManager> manager;
    {
        std::lock_guard lock(mutex_);
        reporter_ = reporter;
        manager = http_;
    }
    reporter->SetHttpManager(manager);
    reporter->Config({}, "");

    CTrackMgrV2& hub = CTrackMgrV2::GetInstance();
    const bool launcher_on = CBackDoorMgr::GetInstance().IsLauncherOn();
    const CSettingMgr& settings = CSettingMgr::GetInstance();
    // The hub gets the new reporter together with the version, file version, gid, game version and
    // back-door state read just above.
    hub.Init(reporter, ver.GetVornEnvId(), ver.GetVersion(), static_cast<std::int64_t>(ver.GetVersionCode()),
             file_version, options ? options->GetGid() : std::string(), settings.GetGameVersion(),
             settings.GetGameVerCode(), launcher_on);
}

void AppDelegate::CheckGuid() {
    FUNC_TRACE();
    const auto [base_url, app_id] =
        tqn::Conf::Instance()->Read([](const tqn::Conf& c) { return std::make_pair(c.base_url, c.app_id); });
    // Without an SDK address neither the GUID fetch nor the user agreement request is made.
    if (base_url.empty())
        return;
    const std::weak_ptr<AppDelegate> weak = SelfRef();
    if (weak.expired())
        return;
    if (const auto migrate = guidMigrate()) {
        migrate->SetAppId(app_id);
        migrate->GetGUID([weak](bool) { (void)weak.lock(); });
    }
    // The agreement request is synchronous on this thread, bounded by kUserAgreementTimeoutSeconds
    // (10 s).
    RequestUserAgreement();
}

void AppDelegate::RequestUserAgreement() {
    FUNC_TRACE();
    const tqn::Conf conf = tqn::Conf::Instance()->Get();
    if (conf.base_url.empty())
        return;
    const httpmgr::RestClient rest;
    const httpmgr::RestAnswer answer =
        rest.Post(conf.base_url + kUserAgreementPath, "application/json",
                  UserAgreementBody(conf.app_id, conf.vorn_env_id), kUserAgreementTimeoutSeconds);
    if (answer.code != 200 || answer.body.empty())
        return;
    // Parsed without exceptions and with comments allowed: a body that is not JSON gives a
    // discarded value, which fails the object check below.
    const nlohmann::json root = nlohmann::json::parse(answer.body, nullptr, false, true);
    if (!root.is_object() || !root.contains("data") || !root["data"].is_object())
        return;
    const nlohmann::json& data = root["data"];
    if (!data.contains("eula_url_info") || !data["eula_url_info"].is_object())
        return;
    const nlohmann::json& info = data["eula_url_info"];
    CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();
    // Each URL is stored only when it is a string, independently of the other.
    if (info.contains("privacy_url") && info["privacy_url"].is_string())
        init.SetPrivacyAgreement(info["privacy_url"].get<std::string>());
    if (info.contains("term_url") && info["term_url"].is_string())
        init.SetUserAgreement(info["term_url"].get<std::string>());
}

void AppDelegate::Shutdown() {
    // Services are released before logging ends, so their teardown can still log.
    ReleaseServices();
    EndLog();
}

void AppDelegate::ReleaseServices() {
    FUNC_TRACE();
    n11::nston::Object<n11::KVPool>::instance()->erase("ThreadPool");
    std::shared_ptr<tqn::sls::SLSReporter> reporter;
    std::shared_ptr<httpmgr::HttpManager> manager;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and reset after it, so any destruction here runs outside
        // mutex_.
        reporter.swap(reporter_);
        manager.swap(http_);
    }
    reporter.reset();
    manager.reset();
}

void AppDelegate::EndLog() {
    timber::Forest::instance().clear();
    timber::LogBackend::shutdown();
}

}  // namespace lau
