/*
 * Holds the updater's process-wide state in one lazily made instance. Init checks the installed
 * version, takes a per-environment instance lock and starts the file log. It then stores the
 * handed-over update values, picks CDN hosts, loads the skin, fetches remote settings and sets up
 * tracking over a shared HTTP stack; init_result_ tells the caller why it failed. ShowUpdateWnd
 * then builds the window, which reads these values back through the getters. Exit tears everything
 * down once, in a set order, and ends the message loop.
 */
#include "updater/update_app.h"

#include <filesystem>
#include <utility>

#include "app/app_delegate.h"
#include "app/deployment_endpoints.h"
#include "app/track_mgr_v2.h"
#include "duilib/duilib.h"
#include "filelog/file_log_setup.h"
#include "httpmgr/http_client_curl.h"
#include "httpmgr/http_manager.h"
#include "n11/kv_pool.h"
#include "n11/nston.h"
#include "pulib/ca_bundle.h"
#include "pulib/file_version.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/single_instance.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "timber/func_trace.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "tqn/sls/sls_reporter.h"
#include "tqn/utils/thread_pool.h"
#include "updater/install_guid.h"
#include "updater/installer_files.h"
#include "updater/update_wnd.h"
#include "updater/vornway_client.h"
#include "winmsg/loop.h"

namespace {

// The key of the shared thread pool in the process's KV pool. InitTrack reuses or creates the pool
// under this key, and Exit erases it.
constexpr const char* kPoolKey = "ThreadPool";
constexpr int kPoolWorkers = 4;

}  // namespace

// A function-local static: made on first call, with thread-safe initialisation, and the same
// object on every later call.
CUpdateApp& CUpdateApp::GetInstance() {
    static CUpdateApp app;
    return app;
}

CUpdateApp::CUpdateApp() = default;
CUpdateApp::~CUpdateApp() = default;

bool CUpdateApp::Init(const std::string& version, std::int32_t version_code, const std::string& url,
                      std::int64_t pack_size, const std::string& pack_md5, const std::string& lang,
                      const std::string& channel_name, const std::string& game_path, bool is_backdoor) {
    // Starts as failed, so every early return below reports a failure. Only a missing version file
    // gives kInitNoVersionFile, and only reaching the end gives kInitOk.
    init_result_ = kInitFailed;
    CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();
    if (!ver.Init()) {
        init_result_ = kInitNoVersionFile;
        return false;
    }
    // The lock comes before the log and before leftover removal, so a second updater of the same
    // environment touches nothing.
    if (!CheckSingleInstance(ver.GetVornEnvId())) {
        return false;
    }
    InitLogger();
    // Under the lock: no other updater of this install downloads or installs now.
    updater::RemoveInstallerLeftovers(PULIB::GetModuleDir());
    TLOGI("start update launcher. update version is: %s[%ld].", version.c_str(),
          static_cast<long>(version_code));
    // Example: installed code 120 and handed code 120 is refused; only a strictly higher code goes
    // on.
    if (version_code <= ver.GetVersionCode()) {
        TLOGE("launch update version illegal.cur_version: %s[%ld], update version: %s[%ld]",
              ver.GetVersion().c_str(), static_cast<long>(ver.GetVersionCode()), version.c_str(),
              static_cast<long>(version_code));
        return false;
    }
    CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();
    if (!init.Init()) {
        return false;
    }
    version_ = version;
    version_code_ = version_code;
    url_ = url;
    pack_size_ = pack_size;
    pack_md5_ = pack_md5;
    language_ = lang;
    channel_name_ = channel_name;
    game_path_ = game_path;
    // The gid must be read before InitTrack, which puts gid_ into both the tracking config and the
    // track manager.
    ReadGid();
    InitCdnHosts(init.GetSdkRegion(), init.GetUseKorvane() != 0);
    InitSkin();
    VornwayClient& vornway = VornwayClient::GetInstance();
    // A failed fetch ends Init. The install GUID and tracking below need the fetched sdk address,
    // app id and game id.
    if (!vornway.Fetch(ver.GetVornEnvId(), init.GetSdkRegion(), init.GetUseKorvane() != 0)) {
        TLOGE("request vornway failed.");
        return false;
    }
    updater::InstallGuid guid;
    guid.GetGUID(vornway.sdk(), ver.GetVornEnvId(), vornway.app_id(), updater::KeepInstallGuidAsIdfa);
    InitTrack(is_backdoor);
    // An empty result (missing or refused language file) leaves the skin's default texts in place.
    const std::string language = GetCurrLanguageValue();
    if (!language.empty()) {
        DuiLib::CResourceManager::GetInstance()->LoadLanguage(language.c_str());
    }
    init_result_ = kInitOk;
    return true;
}

bool CUpdateApp::CheckSingleInstance(const std::string& vorn_env_id) {
    // The lock's name carries the environment id, so only updaters of the same environment exclude
    // each other. The lock moves into lock_ only when it is held, and Exit releases it. On refusal
    // the unique_ptr drops it at once.
    auto lock = std::make_unique<PULIB::CInstanceLock>("LauncherUpdateApp_" + vorn_env_id);
    // Without a lock at all there is no telling whether another updater is installing: do not run.
    if (lock->Check() < 0 || !lock->HoldsLock()) {
        return false;
    }
    lock_ = std::move(lock);
    return true;
}

void CUpdateApp::InitLogger() {
    timber::FileLogSettings settings;
    settings.filePrefix = "update_";
    timber::InitFileLog(settings);
}

void CUpdateApp::ReadGid() {
    // Cleared first, so any failed read below leaves the gid empty rather than holding a value
    // from an earlier call.
    gid_.clear();
    // Read as the launcher reads it: a FIFO or link planted there neither hangs nor redirects the updater.
    std::string text;
    // The read is bounded at 4096 bytes; any result but kOk counts as no gid file.
    if (PULIB::ReadRegularFile(PULIB::GetModuleDir() + L"/save/gid.txt", 4096, text) !=
        PULIB::ReadFileResult::kOk) {
        // The gid file is optional: only a program folder laid out for a channel has one.
        TLOGI("gid file is not exist.");
        return;
    }
    if (text.empty()) {
        TLOGW("gid file content is empty.");
        return;
    }
    gid_ = std::move(text);
}

void CUpdateApp::InitCdnHosts(const std::string& sdk_region, bool use_korvane) {
    const GAMELAUNCHER::RegionalDomains& domains = GAMELAUNCHER::GetDeploymentEndpoints().domains;
    cdn_hosts_.clear();
    // "cn" wins over use_korvane. Otherwise the brand list is used with use_korvane set, and the
    // global list without it.
    if (sdk_region == "cn") {
        cdn_hosts_ = domains.cn;
    } else if (use_korvane) {
        cdn_hosts_ = domains.brand;
    } else {
        cdn_hosts_ = domains.global;
    }
}

void CUpdateApp::InitSkin() {
    // The resource path hangs off the instance path, so InitSkin must run after the start-up has
    // set that path to the program folder.
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath() + L"resource/");
    if (!DuiLib::CResourceManager::GetInstance()->LoadResource(L"res.xml")) {
        TLOGE("the skin's res.xml cannot be read");
    }
}

void CUpdateApp::InitTrack(bool is_backdoor) {
    const CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();
    const CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();
    const VornwayClient& vornway = VornwayClient::GetInstance();
    // Every field is set inside one Update callback and then applied, so readers of the
    // configuration see the whole set at once.
    tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
        c.sdk_env = "dev";
        c.sdk_region = init.GetSdkRegion();
        c.use_korvane = init.GetUseKorvane();
        c.vorn_env_id = ver.GetVornEnvId();
        c.app_version = ver.GetVersion();
        c.lang = language_;
        c.gid = gid_;
        c.user_agent = "launcher/v" + ver.GetVersion();
        c.channel_id = "self-zaphor-1";
        c.app_id = vornway.app_id();
        c.game_id = vornway.game_id();
        c.base_url = vornway.sdk();
        c.sdk_server_list = vornway.sdk_server_list();
        c.prod_app_key = init.GetProdAppKey();
        c.nonprod_app_key = init.GetNonprodAppKey();
        c.Apply();
    });

    // An existing pool under kPoolKey is reused; only when none exists is one made, with four
    // workers.
    auto pool_holder = n11::nston::Object<n11::KVPool>::instance();
    auto pool = pool_holder->get<tqn::utils::ThreadPool>(kPoolKey);
    if (!pool) {
        pool = pool_holder->create<tqn::utils::ThreadPool>(kPoolKey, kPoolWorkers);
    }
    auto manager = httpmgr::MakeHttpManager();
    manager->setThreadPool(pool);
    // The curl client is installed only when the manager reports a client kind other than 0.
    if (manager->clientKind() != 0) {
        manager->setClient(httpmgr::MakeHttpClientCurl());
    }
    http_ = std::move(manager);

    // The old reporter is dropped before its replacement is made, so a second InitTrack never
    // holds two reporters at once.
    reporter_.reset();
    reporter_ = std::make_shared<tqn::sls::SLSReporter>();
    reporter_->Init();
    reporter_->SetHttpManager(http_);
    reporter_->Config({}, "{}");

    std::wstring own_version;
    PULIB::GetModuleVersion(own_version);
    // The updater's own module version goes to the track manager as UTF-8, beside the installed
    // launcher's version.
    CTrackMgrV2::GetInstance().Init(reporter_, ver.GetVornEnvId(), ver.GetVersion(),
                                    static_cast<std::int64_t>(ver.GetVersionCode()),
                                    PULIB::WideToUtf8(own_version), gid_, std::string(), 0, is_backdoor);
}

std::string CUpdateApp::GetCurrLanguageValue() {
    // The default is written back into language_, so every later reader of the member sees "en"
    // too.
    if (language_.empty()) {
        language_ = "en";
    }
    TLOGI("show language is: %s.", language_.c_str());
    DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
    const wchar_t* path = resources->GetXmlPath(PULIB::Utf8ToWide(language_).c_str());
    unsigned long size = 0;
    std::unique_ptr<unsigned char[]> data;
    // A null path, a failed read, null data or zero size each give an empty result, which Init
    // treats as keeping the default texts.
    if (path == nullptr || !resources->GetResource(path, nullptr, size, data) || !data || size == 0) {
        TLOGE("get language resource failed.");
        return {};
    }
    // Built from an explicit size, so the resource bytes need no terminating zero.
    std::string text(reinterpret_cast<const char*>(data.get()), size);
    // Outside-editable text: a file that is no JSON object is refused like a missing one.
    if (std::string error; !DuiLib::CResourceManager::IsLanguageText(text.c_str(), &error)) {
        TLOGE("language file is no JSON object, refused: %s.", error.c_str());
        return {};
    }
    return text;
}

std::string CUpdateApp::GetCAPath() const {
    return PULIB::GetProgramCaBundle();
}

std::vector<std::string> CUpdateApp::GetDohUrls() const {
    return GAMELAUNCHER::GetDeploymentEndpoints().doh_servers;
}

std::string CUpdateApp::GetCdnHost(unsigned index) const {
    // Example: with three hosts, index 4 gives 4 % 3 = 1, the second host. Callers can pass a
    // growing attempt count, and an empty list gives an empty string.
    if (cdn_hosts_.empty()) {
        return {};
    }
    return cdn_hosts_[index % cdn_hosts_.size()];
}

bool CUpdateApp::ShowUpdateWnd() {
    FUNC_TRACE();
    // The window is made only once. When window_factory_ is set, its result replaces the default
    // window built from this app's values.
    if (!window_) {
        window_ =
            window_factory_ ? window_factory_() : std::make_shared<CUpdateWnd>(UpdateWndConfigFromApp());
    }
    if (!window_) {
        TLOGE("the update window cannot be made.");
        return false;
    }
    const std::string game_name = CLauncherInitMgr::GetInstance().GetGameName();
    const DuiLib::CDuiString title =
        DuiLib::CResourceManager::GetInstance()->GetText(PULIB::Utf8ToWide(game_name).c_str());
    // A failed Create resets window_, so a later call builds a fresh window instead of reusing a
    // dead one.
    if (window_->Create(winmsg::kNullHandle, title, DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW,
                        DuiLib::WS_EX_APPWINDOW | DuiLib::WS_EX_STATICEDGE) == winmsg::kNullHandle) {
        TLOGE("the update window cannot be created.");
        window_.reset();
        return false;
    }
    // The DPI is set only on skinned windows; a factory-made window of another kind keeps its own
    // scale.
    if (auto* skinned = dynamic_cast<DuiLib::WindowImplBase*>(window_.get())) {
        skinned->GetPaintManager().SetDPI(DuiLib::CDPI::GetMainMonitorDPI());
    }
    window_->CenterWindow();
    window_->ShowWindow();
    return true;
}

void CUpdateApp::Exit() {
    // Both the window and the signal handler may call Exit. exited_ makes only the first call tear
    // down.
    if (exited_) {
        return;
    }
    exited_ = true;
    TLOGI("exit update.");
    // The hub first: it sends what is queued before the reporter and its transport go.
    CTrackMgrV2::GetInstance().Stop();
    // The pool is erased only after the track manager has stopped, and before the reporter and
    // HTTP manager that may have queued work on it are released.
    auto pool_holder = n11::nston::Object<n11::KVPool>::instance();
    if (pool_holder->contains<tqn::utils::ThreadPool>(kPoolKey)) {
        pool_holder->erase(kPoolKey);
    }
    reporter_.reset();
    http_.reset();
    // The instance lock goes last of the owned parts, so another updater can start only once
    // reporting is down.
    lock_.reset();
    lau::AppDelegate::EndLog();
    // When end_loop_ is set, it replaces posting the quit message that ends the message loop.
    if (end_loop_) {
        end_loop_();
    } else {
        winmsg::PostQuitMessage(0);
    }
}
