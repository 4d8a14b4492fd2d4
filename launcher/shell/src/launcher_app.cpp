/*
 * Builds and runs the launcher's application object. LauncherApp is a process-wide singleton that
 * owns the start-up delegate, the option set, the command bus, the upgrade controller and a worker
 * pool, and wires them to the data stores and the upgrade library through small host adapters.
 * Init runs its steps in a fixed order and returns false at the first failing delegate or data
 * step. ShowLauncherWnd then builds the main window with callbacks back into the app, and the
 * dialogs it opens run modally on the UI thread. Every end goes through Shutdown, which stops the
 * services in a set order before the window is destroyed, and pool_ is only swapped under
 * pool_mutex_.
 */
#include "shell/launcher_app.h"

#include <json/json.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "app/api_mgr.h"
#include "app/back_door_mgr.h"
#include "app/crash_sight_helper.h"
#include "app/deployment_endpoints.h"
#include "app/domain_delegate.h"
#include "app/game_start.h"
#include "app/launcher_cmds.h"
#include "app/launcher_exit_action.h"
#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "app/process_monitor.h"
#include "app/track_mgr_v2.h"
#include "downloader/downloader.h"
#include "duilib/resource_manager.h"
#include "home/gamedir_select_box.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/res_config_mgr.h"
#include "home/set_wnd.h"
#include "pulib/encrypted_file.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/process.h"
#include "pulib/registry.h"
#include "pulib/single_instance.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "shell/launcher_entry.h"
#include "store/json_base.h"
#include "store/language_mgr.h"
#include "store/launcher_init_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "store/store_host.h"
#include "timber/func_trace.h"
#include "timber/timber.h"
#include "tqn/utils/thread_pool.h"
#include "ui/button_ex.h"
#include "ui/game_runner.h"
#include "ui/launcher_wnd.h"
#include "ui/msg_box_requests.h"
#include "ui/upgrade_ctrl.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_host.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/launcher_upgrade_mgr.h"

namespace GAMELAUNCHER {
namespace {

// The product version is appended to this by InitHttpDefaults, so the sent agent ends in "
// launcher/v" plus the version text.
constexpr const char* kUserAgentBase =
    "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/85.0.4183.102 "
    "Safari/537.36";

// The key depends on the version file's environment id, so each environment keeps its own stored
// language under the current user's root.
std::wstring LanguageRegistryKey() {
    return L"SOFTWARE\\Microsoft\\zaphor\\" +
           PULIB::Utf8ToWide(CLauncherVerMgr::GetInstance().GetVornEnvId());
}

// Returns an empty string when the value is missing, unreadable or not of string type;
// ChooseLanguage treats empty as "no registry language".
std::string ReadRegistryLanguage() {
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    std::wstring text;
    PULIB::DWORD type = 0;
    if (registry.ReadString(LanguageRegistryKey(), L"lang", text, type) != 0 || type != PULIB::kRegSz) {
        return {};
    }
    return PULIB::WideToUtf8(text);
}

// Keeps the input order, which matters because ChooseLanguage only tests membership in the result.
std::vector<std::string> Narrow(const std::vector<std::wstring>& codes) {
    std::vector<std::string> out;
    out.reserve(codes.size());
    for (const auto& code : codes) {
        out.push_back(PULIB::WideToUtf8(code));
    }
    return out;
}

// The seams of the data stores and the upgrade code, answered by the application.
class AppStoreHost : public lau::IStoreHost {
public:
    // Holds a reference, not ownership: the host must not outlive the app, and RemoveHosts clears
    // it before the app goes.
    explicit AppStoreHost(LauncherApp& app) : app_(app) {}
    std::string CurrentLanguage() override { return app_.GetOptions()->GetLanguage(); }
    void SaveLastLangName(const std::string& code) override { app_.SaveLastLangName(code); }
    bool HasUpgradeCtrl() override { return app_.GetUpgradeCtrl() != nullptr; }

private:
    LauncherApp& app_;
};

// Adapts the app to the upgrade library: tasks go to the worker pool, messages to the bus and
// tracking to the telemetry manager.
class AppUpgradeHost : public um::UpgradeHost {
public:
    AppUpgradeHost(LauncherApp& app, std::shared_ptr<tagLauncherOption> options)
        : app_(app), options_(std::move(options)) {}
    tagLauncherOption& Options() override { return *options_; }
    bool PostTask(std::function<void()> task) override { return app_.PostTask(std::move(task)); }
    bool Publish(const std::string& name, MsgPayload payload) override {
        // Broadcasts under the single upgrade message id; the name tells the subscribers which
        // upgrade message it is.
        return app_.GetBus().Broadcast(um::kUpgradeMessageId, name, std::move(payload));
    }
    void PostTrack(std::unique_ptr<INAction> action) override {
        // A null action is dropped here rather than reaching the tracking manager.
        if (action) {
            CTrackMgrV2::GetInstance().PostEvent(std::move(action));
        }
    }
    // Unlike PostTrack, this uses the manager's SendEvent path; null actions are dropped the same
    // way.
    void SendTrack(std::unique_ptr<INAction> action) override {
        if (action) {
            CTrackMgrV2::GetInstance().SendEvent(std::move(action));
        }
    }
    void PostGameVersion(const std::string& version, std::int64_t version_code) override {
        CTrackMgrV2::GetInstance().PostGameVersion(version, version_code);
    }
    PULIB::ProcessHandle RunGame(const std::wstring& path, const std::wstring& parameters,
                                 const std::wstring& folder, int* error) override {
        return runGame(path, parameters, folder, error);
    }

private:
    LauncherApp& app_;
    std::shared_ptr<tagLauncherOption> options_;
};

// The launcher's self-update manager behind the controller's seam.
class LauncherManager : public LauncherUpgradeManager {
public:
    // The callback is wrapped so that an empty one is never invoked when the check finishes.
    void CheckUpdate(LauncherCheckCallback callback) override {
        mgr_.CheckUpdate([callback = std::move(callback)](UpgradePackInfo info) {
            if (callback) {
                callback(info);
            }
        });
    }
    void CheckUpdateBySilent(LauncherCheckCallback callback) override {
        mgr_.CheckUpdateBySilent([callback = std::move(callback)](UpgradePackInfo info) {
            if (callback) {
                callback(info);
            }
        });
    }
    bool RunUpdateProcess() override { return mgr_.RunUpdateProcess(); }
    void Stop() override { mgr_.Stop(); }

private:
    um::CLauncherUpgradeMgr mgr_;
};

// The game upgrade manager behind the controller's seam. The manager itself is what the command bus
// delivers the upgrade step messages to.
class GameManager : public GameUpgradeManager {
public:
    // The inner manager is shared so that the bus can hold it as a subscriber alongside the
    // controller.
    GameManager() : mgr_(std::make_shared<um::CGameUpgradeMgr>()) {}
    bool Start(int method) override { return mgr_->Start(method); }
    void Pause() override { mgr_->Pause(); }
    void Resume() override { mgr_->Resume(); }
    void Recover() override { mgr_->Recover(); }
    void Stop() override { mgr_->Stop(); }
    void SetDownloadSpeed(std::int64_t bytes_per_second) override {
        mgr_->SetDownloadSpeed(bytes_per_second);
    }
    // The mode is captured so the caller gets back the mode it asked with; an empty callback
    // passes an empty completion to the manager.
    void CheckUpdate(std::function<void(int)> callback, int mode) override {
        std::function<void()> done;
        if (callback) {
            done = [callback = std::move(callback), mode] { callback(mode); };
        }
        mgr_->CheckUpdate(std::move(done), mode);
    }
    void CheckUpdateBySilent() override { mgr_->CheckUpdateBySilent(); }
    // The argument is ignored, and the manager's bool is mapped to 1 for success and 0 for
    // failure.
    int RepairGame(int unused) override {
        (void)unused;
        return mgr_->RepairGame() ? 1 : 0;
    }
    std::string GetTargetDiskSize() override { return mgr_->GetTargetDiskSize(); }

    const std::shared_ptr<um::CGameUpgradeMgr>& Manager() const { return mgr_; }

private:
    std::shared_ptr<um::CGameUpgradeMgr> mgr_;
};

// Fills only the parts the caller left empty, so a test can replace any one manager or the game
// runner and keep the defaults for the rest.
UpgradeCtrlWiring WithDefaultManagers(UpgradeCtrlWiring wiring, MessageBus& bus) {
    if (!wiring.make_launcher_manager) {
        wiring.make_launcher_manager = [] { return std::make_shared<LauncherManager>(); };
    }
    if (!wiring.make_game_manager) {
        wiring.make_game_manager = [] { return std::make_shared<GameManager>(); };
        // Set only together with the default game manager; a caller-supplied game manager brings
        // its own subscription or none. The lambda keeps a reference to the bus, so the bus must
        // outlive the wiring's use.
        wiring.subscribe_game_manager = [&bus](const std::shared_ptr<GameUpgradeManager>& manager) {
            // Only a GameManager exposes its inner manager; any other kind is not subscribed.
            if (auto* game = dynamic_cast<GameManager*>(manager.get())) {
                bus.Subscribe(game->Manager());
            }
        };
    }
    if (!wiring.game_runner) {
        wiring.game_runner = std::make_shared<CGameRunner>();
    }
    return wiring;
}

}  // namespace

// Order of precedence: registry, then settings, then the system language if offered, then the
// local default.
LanguageChoice ChooseLanguage(const LanguageChoiceInput& in) {
    // Example: registry "fr" with settings empty or "fr" gives {"fr", false}; nothing needs
    // writing since the registry already holds it.
    if (!in.registry.empty() && (in.settings.empty() || in.settings == in.registry)) {
        return {in.registry, false};
    }
    // Example: registry "fr" and settings "de" gives {"de", true}, so the registry is rewritten;
    // registry empty and settings "de" gives {"de", false}.
    if (!in.settings.empty()) {
        return {in.settings, !in.registry.empty()};
    }
    // With no stored choice and no system language, the init data's local default is used.
    if (in.system.empty()) {
        return {in.local, false};
    }
    // The capacity list from the skin stands in when the init data offers no languages.
    const std::vector<std::string>& offered = in.offered.empty() ? in.capacities : in.offered;
    if (offered.empty()) {
        return {in.local, false};
    }
    // Example: system "ja" with offered {"en", "ja"} gives "ja"; with offered {"en"} it gives the
    // local default.
    const bool found = std::find(offered.begin(), offered.end(), in.system) != offered.end();
    return {found ? in.system : in.local, false};
}

// Function-local static: built on first use and destroyed with the program's statics, which is why
// the destructor tolerates a pool already stopped.
LauncherApp& LauncherApp::GetInstance() {
    static LauncherApp app;
    return app;
}

// The upgrade controller is built from the wiring with defaults filled in, and the delegate falls
// back to the default one when none is given.
LauncherApp::LauncherApp(LauncherAppWiring wiring)
    : delegate_(wiring.delegate ? std::move(wiring.delegate) : MakeDefaultAppDelegate()),
      options_(std::make_shared<tagLauncherOption>()),
      upgrade_ctrl_(std::make_shared<CUpgradeCtrl>(WithDefaultManagers(std::move(wiring.upgrade), bus_))) {
    // The downloader's global set-up comes before any download can start; the destructor undoes it
    // last.
    DOWNLOADER::Downloader::GlobalInit();
    // Subscribing the controller lets it receive the messages posted or broadcast on the bus.
    bus_.Subscribe(upgrade_ctrl_);
}

// RemoveHosts does nothing if Shutdown already removed them, and pool_ is already null after
// StopServices, so a normal exit makes both steps no-ops.
LauncherApp::~LauncherApp() {
    RemoveHosts();
    if (auto pool = std::exchange(pool_, nullptr)) {
        pool->stop(true);
    }
    DOWNLOADER::Downloader::GlobalUnInit();
}

// Stores the guard for BindInstanceWindow and ReleaseInstance; it may be null, in which case both
// skip it.
bool LauncherApp::Init(PULIB::CSingleInstance* guard) {
    FUNC_TRACE();
    guard_ = guard;
    {
        std::lock_guard lock(pool_mutex_);
        // A second Init stops the previous pool before replacing it, so two pools never run at
        // once.
        if (pool_) {
            pool_->stop(true);
        }
        pool_ = std::make_shared<tqn::utils::ThreadPool>(kWorkerCount);
    }
    TLOGI("[launcher] init: worker pool");
    // The network manager gets the pool before the delegate runs, since the delegate is given the
    // same pool.
    NetMgr::GetInstance().Init(pool_);
    if (!delegate_->OnInit(options_, pool_)) {
        TLOGE("[launcher] init: the start-up delegate failed");
        return false;
    }
    TLOGI("[launcher] init: delegate");
    // A false here leaves the pool and delegate running; the caller is expected to end them
    // through EndFailedStart.
    if (!InitData()) {
        return false;
    }
    // Must follow InitData: the choice reads the settings store and the language list that
    // InitData loads.
    options_->SetLanguage(GetLastLangName());
    TLOGI("[launcher] init: language %s", options_->GetLanguage().c_str());
    ReadGid();
    // OnLaunch runs after the language and gid are in the options, so the delegate sees both.
    delegate_->OnLaunch(options_);
    InitHttpDefaults();
    RegisterCmds(bus_, upgrade_ctrl_);
    // Hosts are installed after the commands are registered and before the controller's Init,
    // which may reach the store and upgrade hosts.
    InstallHosts();
    if (upgrade_ctrl_) {
        upgrade_ctrl_->Init();
    }
    TLOGI("[launcher] init: upgrade controller");
    // The launcher's own button, before any window builds its skin.
    ::RegisterCButtonExUI();
    delegate_->OnLaunched();
    return true;
}

// Order matters: the IPL host is chosen from init.dat before the domain delegate reads the options
// in its Init.
bool LauncherApp::InitData() {
    FUNC_TRACE();
    const CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();
    TLOGI("launcher product version is: %s,ver_code: %d", ver.GetVersion().c_str(), ver.GetVersionCode());
    CLauncherInitMgr& init = CLauncherInitMgr::GetInstance();
    if (!init.Init()) {
        TLOGE("[launcher] init: init.dat cannot be read");
        return false;
    }
    TLOGI("[launcher] init: init.dat");
    SelectIplHost(*options_, init, GetDeploymentEndpoints());
    CDomainDelegate& domains = CDomainDelegate::GetInstance();
    domains.SetLauncherOption(options_);
    domains.SetResConfig(&CResConfigMgr::GetInstance());
    domains.Init();
    TLOGI("[launcher] init: domains");
    CSettingMgr& settings = CSettingMgr::GetInstance();
    settings.Init();
    TLOGI("[launcher] init: settings");
    // A migrated install whose other-platform process is started ends the start here with false,
    // before crash reporting and the other stores are set up.
    if (settings.IsMigratedZqv() && CheckAndRunZqvProcess(settings.GetZqvChannelName())) {
        TLOGI("[launcher] init: handed over to the other platform");
        return false;
    }
    CCrashSightHelper::GetInstance().Init();
    CLanguageMgr::GetInstance().SetLanguageList(init.GetLanguageList());
    CBackDoorMgr::GetInstance().Init();
    lau::ApiMgr::GetInstance().SetLauncherOption(options_);
    TLOGI("[launcher] init: data stores");
    return true;
}

// Reads the skin's language list; a missing or unparsable list only logs and leaves no capacity
// languages, so ChooseLanguage falls back to the offered list or the local default.
void LauncherApp::InitLanguage() {
    FUNC_TRACE();
    DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
    const wchar_t* path = resources->GetXmlPath(L"XML_LANG_LIST");
    unsigned long size = 0;
    std::unique_ptr<unsigned char[]> data;
    if (!path || !resources->GetResource(path, nullptr, size, data) || !data || size == 0) {
        TLOGW("language list not found in the skin");
        return;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(data.get(), size)) {
        TLOGE("language list cannot be parsed");
        return;
    }
    // Each item's key attribute is the code and its text is the display name.
    for (pugi::xml_node item : doc.child("language").children("item")) {
        const std::string code = item.attribute("key").as_string();
        // Items without a key are skipped and get neither a script path nor a capacity entry.
        if (code.empty()) {
            continue;
        }
        // Example: key "en" maps to "lang//en.js". emplace keeps the first entry for a repeated
        // key, while the capacity list still gets each repeat.
        lang_scripts_.emplace(code, "lang//" + code + ".js");
        CLanguageMgr::GetInstance().AddCapacityLanguage(
            LanguageItem{PULIB::Utf8ToWide(code), PULIB::Utf8ToWide(item.text().as_string())});
    }
}

// Gathers every source into one input and lets ChooseLanguage decide, so the precedence rule lives
// in one place.
std::string LauncherApp::GetLastLangName() {
    FUNC_TRACE();
    LanguageChoiceInput in;
    in.registry = ReadRegistryLanguage();
    in.settings = CSettingMgr::GetInstance().GetCurLanguage();
    std::wstring system;
    // When the system name cannot be read, system stays empty and ChooseLanguage skips to the
    // local default.
    if (PULIB::GetSystemLanguageName(system)) {
        in.system = PULIB::WideToUtf8(system);
    }
    in.offered = Narrow(CLanguageMgr::GetInstance().GetLanguageKeys());
    in.capacities = Narrow(CLanguageMgr::GetInstance().GetCapacityLanguageKeys());
    in.local = CLauncherInitMgr::GetInstance().GetLocal();
    const LanguageChoice choice = ChooseLanguage(in);
    // Writing goes through SaveLastLangName, which also stores the code in the settings file, not
    // only the registry.
    if (choice.write_registry) {
        SaveLastLangName(choice.code);
    }
    return choice.code;
}

void LauncherApp::SaveLastLangName(const std::string& code) {
    // An empty code is never stored, so Shutdown with no next language chosen leaves the stored
    // language as it was.
    if (code.empty()) {
        return;
    }
    CSettingMgr::GetInstance().SaveCurLanguage(code);
    PULIB::CRegistry registry;
    registry.SetRoot(PULIB::kHkeyCurrentUser);
    // A failed registry write only logs; the settings file has already been updated.
    if (registry.WriteValue(LanguageRegistryKey(), L"lang", PULIB::Utf8ToWide(code), PULIB::kRegSz) != 0) {
        TLOGW("the language cannot be written to the registry");
    }
}

// Returns the raw text of the current language's file, or an empty string when it is missing or
// refused; an empty language is first set to "en" in the options.
std::string LauncherApp::GetCurrLanguageValue() {
    if (options_->GetLanguage().empty()) {
        options_->SetLanguage("en");
    }
    const std::string name = options_->GetLanguage();
    TLOGI("lang name:%s.", name.c_str());
    DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
    // The language code itself is the skin's name for that language's resource.
    const wchar_t* path = resources->GetXmlPath(PULIB::Utf8ToWide(name).c_str());
    unsigned long size = 0;
    std::unique_ptr<unsigned char[]> data;
    if (!path || !resources->GetResource(path, nullptr, size, data) || !data || size == 0) {
        TLOGI("lang xml is not exist. name:%s.", name.c_str());
        return {};
    }
    std::string text(reinterpret_cast<const char*>(data.get()), size);
    // The file is outside-editable text: one that is no JSON object would start a launcher whose every
    // text is its raw key, so it counts as no language file at all.
    if (std::string error; !DuiLib::CResourceManager::IsLanguageText(text.c_str(), &error)) {
        TLOGE("lang file is no JSON object, refused. name:%s. %s", name.c_str(), error.c_str());
        return {};
    }
    return text;
}

// Returns an empty string for a code InitLanguage did not see.
std::string LauncherApp::GetLangScriptPath(const std::string& code) const {
    auto it = lang_scripts_.find(code);
    return it == lang_scripts_.end() ? std::string() : it->second;
}

void LauncherApp::InitHttpDefaults() {
    const std::string agent =
        std::string(kUserAgentBase) + " launcher/v" + CLauncherVerMgr::GetInstance().GetVersion();
    // Every request built from the options carries these headers; the empty "Expect:" value is the
    // header form curl uses to suppress that header.
    options_->AddDefaultHeader("User-Agent: ", agent);
    options_->AddDefaultHeader("Expect:", "");
    // The CA file is resolved from the program folder, so TLS checks do not depend on the working
    // directory.
    options_->SetCaFile(PULIB::WideToUtf8(PULIB::GetModuleDir() + L"/resource/cer/cacert.pem"));
}

void LauncherApp::ReadGid() {
    std::string content;
    // The read is capped at 4096 by its size argument; the content is stored as read, without
    // trimming.
    if (PULIB::ReadRegularFile(PULIB::GetModuleDir() + L"/save/gid.txt", 4096, content) !=
        PULIB::ReadFileResult::kOk) {
        // The gid file is optional: only a program folder laid out for a channel has one.
        TLOGI("gid file is not exist.");
        return;
    }
    if (content.empty()) {
        TLOGW("gid file content is empty.");
        return;
    }
    options_->SetGid(std::move(content));
}

void LauncherApp::InstallHosts() {
    // All three hosts and the colour source capture this object, so they are tied to its lifetime
    // and cleared in RemoveHosts.
    lau::SetStoreHost(std::make_shared<AppStoreHost>(*this));
    um::SetUpgradeHost(std::make_shared<AppUpgradeHost>(*this, options_));
    // The resource configuration sits above the upgrade library: its channel name reaches the endpoints here.
    um::SetUpgradeEndpoints(std::make_shared<um::ProductionUpgradeEndpoints>(
        [] { return CResConfigMgr::GetInstance().GetChannelName(); }));
    SetColorSetSource([this] { return GetColorInfo(); });
    // Marks the hosts so RemoveHosts clears them once, whether called from StopServices or the
    // destructor.
    hosts_installed_ = true;
}

void LauncherApp::RemoveHosts() {
    // The exchange both tests and resets the flag, making a second call a no-op.
    if (!std::exchange(hosts_installed_, false)) {
        return;
    }
    // Clears in the reverse order of InstallHosts.
    SetColorSetSource(nullptr);
    um::SetUpgradeEndpoints(nullptr);
    um::SetUpgradeHost(nullptr);
    lau::SetStoreHost(nullptr);
}

// Returns the new window's handle, or kNullHandle both when creation fails and when a main window
// already exists.
winmsg::Handle LauncherApp::ShowLauncherWnd() {
    FUNC_TRACE();
    if (main_wnd_) {
        return winmsg::kNullHandle;
    }
    LauncherWndHost host;
    host.bind_instance_window = [this](winmsg::Handle window, const winmsg::MsgId& activate,
                                       const winmsg::MsgId& param) {
        BindInstanceWindow(window, activate, param);
    };
    host.command_line_received = [](const std::string& command_line) {
        LogHandedOverArguments(command_line);
    };
    host.dispatch_cmd = [this](int id, int mode) { return DispatchCmd(id, mode); };
    // Exit and hide share ExitApp; the flag decides whether the launcher only hides its child
    // windows or ends.
    host.exit_app = [this] { ExitApp(false); };
    host.hide_app = [this] { ExitApp(true); };
    host.choose_install_dir = [this](winmsg::Handle owner) { return ChooseInstallDir(owner); };
    host.restart_app = [this](const std::wstring& parameters) { RestartApp(parameters); };
    host.is_game_running = [this] { return IsGameRunning(); };
    host.is_game_installing = [this] { return IsGameInstalling(); };
    host.is_repair_checking = [this] { return IsRepairChecking(); };
    host.is_option_flag_set = [this] { return IsOptionFlagSet(); };
    host.shutdown_game = [this](int reason) {
        if (upgrade_ctrl_) {
            upgrade_ctrl_->ShutdownGame(reason);
        }
    };
    host.open_settings = [this](winmsg::Handle owner, bool enable) { OpenSettings(owner, enable); };
    host.channel_name = [] { return CResConfigMgr::GetInstance().GetChannelName(); };
    host.run_zqv_process = [](const std::string& channel) { return CheckAndRunZqvProcess(channel); };
    // False when there is no controller, without trying to start the update process.
    host.run_update_process = [this] { return upgrade_ctrl_ && upgrade_ctrl_->RunUpdateProcess(); };
    lau::LauncherWndCtrl::Services home_services;
    home_services.post_task = [this](std::function<void()> task) { return PostTask(std::move(task)); };
    home_services.options = options_;
    home_services.execute_cmd = [this](int id, const std::string& param1, const std::string& param2) {
        return ExecuteCmd(id, param1, param2);
    };
    host.home_page = std::make_shared<lau::LauncherWndCtrl>(std::move(home_services));
    auto wnd = std::make_shared<CLauncherWnd>(options_, std::move(host));
    // Set before Create so callbacks raised during creation already find the window; it is cleared
    // again if creation fails.
    main_wnd_ = wnd;
    // Made hidden: it first shows once its first layout has sized and centred it. Shown at once, it stood
    // unpainted at the default place while the start went on, and a click there landed where the window
    // was no longer once it moved.
    const winmsg::Handle handle = wnd->Create(
        DuiLib::HWND{}, L"",
        DuiLib::WS_POPUPWINDOW | DuiLib::WS_CLIPSIBLINGS | DuiLib::WS_CLIPCHILDREN | DuiLib::WS_DLGFRAME |
            DuiLib::WS_MINIMIZEBOX,
        DuiLib::WS_EX_WINDOWEDGE, DuiLib::CW_USEDEFAULT, DuiLib::CW_USEDEFAULT, kWindowWidth, kWindowHeight);
    if (handle == winmsg::kNullHandle) {
        TLOGE("[launcher] the main window cannot be created");
        main_wnd_.reset();
        return winmsg::kNullHandle;
    }
    if (upgrade_ctrl_) {
        // The controller learns both the main window and the tracking window to post to.
        upgrade_ctrl_->SetWindows(handle, CTrackMgrV2::GetInstance().GetWindow());
    }
    return handle;
}

bool LauncherApp::ChooseInstallDir(winmsg::Handle owner) {
    FUNC_TRACE();
    GamedirSelectBox::Services services;
    // The dialog's callback holds a weak reference, so a controller released during shutdown
    // yields an empty size text instead of being kept alive.
    std::weak_ptr<CUpgradeCtrl> ctrl = upgrade_ctrl_;
    services.disk_size_text = [ctrl] {
        const auto strong = ctrl.lock();
        return strong ? strong->GetTargetDiskSize() : std::wstring();
    };
    services.post_task = [this](std::function<void()> task) { return PostTask(std::move(task)); };
    // The dialog's warning goes through the main window's message-box request path.
    auto on_msg_box = [owner](const tagMsgBoxInfo& info) { PostMsgBoxRequest(owner, info); };
    std::unique_ptr<GamedirSelectBox> box(GamedirSelectBox::Show(owner, on_msg_box, {}, std::move(services)));
    if (!box) {
        TLOGE("[launcher] the install folder dialog cannot be created");
        return false;
    }
    // The dialog hides and shows with the main window while it runs.
    ChildWindows::Registration registration;
    if (main_wnd_) {
        // The registration is kept in scope for the whole modal run.
        registration = main_wnd_->RegisterChildWindow(ChildWindowKind::kInstallDir, box->GetHWND());
    }
    // Only a modal result of 1 counts as a chosen folder; any other result is false.
    return box->ShowModal() == 1;
}

void LauncherApp::OpenSettings(winmsg::Handle owner, bool enable) {
    FUNC_TRACE();
    auto host = std::make_shared<lau::SetWndHost>();
    host->options = options_;
    host->register_cmd = [this](int id, std::shared_ptr<IMsgHandler> handler) {
        return RegisterCmd(id, std::move(handler));
    };
    host->unregister_cmd = [this](int id) { UnregisterCmd(id); };
    host->subscribe = [this](const std::shared_ptr<IMsgHandler>& handler) { bus_.Subscribe(handler); };
    // Without a mode the command is posted with no payload; with one, the mode is packed as the
    // payload.
    host->dispatch_cmd = [this](int id, std::optional<int> mode) {
        return mode ? DispatchCmd(id, *mode) : DispatchCmd(id);
    };
    host->execute_cmd = [this](int id, const std::string& param1, const std::string& param2) {
        return ExecuteCmd(id, param1, param2);
    };
    host->post_task = [this](std::function<void()> task) { return PostTask(std::move(task)); };
    host->apply_max_download_speed = [this] { ApplyMaxDownloadSpeed(); };
    // ParseVerDat is static, so a plain function pointer is enough and captures nothing.
    host->parse_ver_dat = &LauncherApp::ParseVerDat;
    std::unique_ptr<lau::SetWnd> wnd(lau::SetWnd::Show(owner, enable, std::move(host)));
    if (!wnd) {
        TLOGE("[launcher] the settings window cannot be created");
        return;
    }
    // settings_wnd_ is a non-owning pointer valid only during ShowModal; it is reset right after
    // the dialog returns.
    settings_wnd_ = wnd.get();
    // The page hides and shows with the main window and hears its idle changes (1287) while it runs.
    ChildWindows::Registration registration;
    if (main_wnd_) {
        lau::SetWnd* page = wnd.get();
        registration = main_wnd_->RegisterChildWindow(
            ChildWindowKind::kSettings, page->GetHWND(),
            {.show = [page](bool show) { page->ShowWindow(show); },
             .idle_changed = [page](bool idle) { page->UpdateButtonsEnabled(idle); }});
    }
    wnd->ShowModal();
    settings_wnd_ = nullptr;
}

void LauncherApp::BindInstanceWindow(winmsg::Handle window, const winmsg::MsgId& activate,
                                     const winmsg::MsgId& param) {
    if (guard_) {
        guard_->Listen(window, activate, param);
    }
}

// Hiding does not check exiting_, so the windows can be hidden even while an exit runs.
void LauncherApp::ExitApp(bool hide_only) {
    FUNC_TRACE();
    if (hide_only) {
        if (main_wnd_) {
            main_wnd_->HideChildWindows();
        }
        return;
    }
    // A second exit request, or one after EndFailedStart, is ignored, so the exit event is sent at
    // most once.
    if (exiting_) {
        return;
    }
    // Sent before Shutdown because Shutdown's delegate step stops the tracking manager.
    CTrackMgrV2::GetInstance().SendEvent(std::make_unique<LauncherExitAction>());
    TLOGI("[launcher] call exit launcher (0)");
    Shutdown();
}

void LauncherApp::EndFailedStart() {
    FUNC_TRACE();
    if (exiting_) {
        return;
    }
    TLOGI("[launcher] the start failed: ending without the exit event");
    Shutdown();
}

// exiting_ is set first so that any ExitApp or EndFailedStart reached during the shutdown returns
// at once.
void LauncherApp::Shutdown() {
    exiting_ = true;
    // A dialog of the launcher's own (the folder picker a worker waits for) would hold the worker pool's
    // end until the player closed it.
    PULIB::EndOwnProcesses();
    // Saves the language picked for the next start; an empty one leaves the stored language
    // unchanged.
    SaveLastLangName(options_->GetNextLanguage());
    TLOGI("[launcher] exit: language saved");
    if (main_wnd_) {
        main_wnd_->HideChildWindows();
    }
    // The instance guard is released before the services stop, so a restart requested through
    // RestartApp is handed to the guard here.
    ReleaseInstance();
    StopServices();
    if (main_wnd_) {
        // The window is destroyed by a posted message, after every service has stopped, so the UI
        // thread's loop ends it.
        main_wnd_->PostMessage(DuiLib::WM_DESTROY, 0, 0);
    }
}

// Stops the guard with a limit of 3000, restarts only when RestartApp asked for it, then drops the
// guard so a second call does nothing.
void LauncherApp::ReleaseInstance() {
    if (guard_) {
        guard_->Stop(3000);
        if (restart_) {
            guard_->Restart(restart_params_);
        }
        guard_ = nullptr;
    }
    TLOGI("[launcher] exit: single instance released");
}

void LauncherApp::ReleaseInstanceAndServices() {
    ReleaseInstance();
    StopServices();
}

// Order: the controller stops first, then the delegate's tracking and services, the hosts, the
// downloads, the game watcher and the pool, and finally the SDK worker.
void LauncherApp::StopServices() {
    if (upgrade_ctrl_) {
        upgrade_ctrl_->Uninit();
    }
    TLOGI("[launcher] exit: upgrade controller stopped");
    delegate_->Shutdown();
    TLOGI("[launcher] exit: delegate shut down");
    RemoveHosts();
    NetMgr::GetInstance().StopAll();
    TLOGI("[launcher] exit: downloads stopped");
    // The game keeps running; its watcher's thread must not outlive the window its callback posts to.
    ProcessMonitor::Release();
    TLOGI("[launcher] exit: game watcher stopped");
    // The pool is taken out under the lock but stopped outside it: a worker calling PostTask
    // during the join would otherwise block on pool_mutex_. Once pool_ is null, PostTask returns
    // false.
    std::shared_ptr<tqn::utils::ThreadPool> pool;
    {
        std::lock_guard lock(pool_mutex_);
        pool = std::exchange(pool_, nullptr);
    }
    if (pool) {
        pool->stop(true);
    }
    TLOGI("[launcher] exit: worker pool stopped");
    // The install GUID's device query is answered on the SDK client's worker, and its handler may still
    // hold the telemetry reporter (and with it log producers that ask for tokens): the worker is joined
    // here, so that none of it runs on while the program's statics are destroyed.
    lau::ApiMgr::GetInstance().Stop();
    TLOGI("[launcher] exit: SDK requests stopped");
}

// If an exit already runs, ExitApp returns at once and ReleaseInstance has already passed, so this
// request does not restart.
void LauncherApp::RestartApp(const std::wstring& parameters) {
    restart_ = true;
    restart_params_ = parameters;
    ExitApp(false);
}

// Returns false before Init, after StopServices, and for an empty task; the task is then dropped.
bool LauncherApp::PostTask(std::function<void()> task) {
    std::lock_guard lock(pool_mutex_);
    if (!pool_ || !task) {
        return false;
    }
    pool_->enqueue(std::move(task));
    return true;
}

bool LauncherApp::DispatchCmd(int id, int mode) {
    return bus_.Post(id, MakePayload(mode));
}

bool LauncherApp::DispatchCmd(int id) {
    return bus_.Post(id, nullptr);
}

bool LauncherApp::RegisterCmd(int id, std::shared_ptr<IMsgHandler> handler) {
    return bus_.RegisterCmd(id, std::move(handler));
}

void LauncherApp::UnregisterCmd(int id) {
    bus_.UnregisterCmd(id);
}

// Each executed command is given the upgrade controller, which may be null.
bool LauncherApp::ExecuteCmd(int id, const std::string& param1, const std::string& param2) {
    return bus_.Execute(id, upgrade_ctrl_, param1, param2);
}

bool LauncherApp::IsGameInstalling() const {
    return upgrade_ctrl_ && upgrade_ctrl_->IsGameInstalling();
}

bool LauncherApp::IsGameRunning() const {
    return upgrade_ctrl_ && upgrade_ctrl_->IsGameRunning();
}

bool LauncherApp::IsRepairChecking() const {
    return upgrade_ctrl_ && upgrade_ctrl_->IsRepairChecking();
}

// Reads the atomic idle flag in the options; false when there are no options.
bool LauncherApp::IsOptionFlagSet() const {
    return options_ && options_->idle.load();
}

// Fills version and ver_code only when each is a JSON string; a missing or non-string field leaves
// the caller's value untouched while the call still returns true.
bool LauncherApp::ParseVerDat(const std::wstring& path, std::string& version, std::string& ver_code) {
    // Game folders carry ver.dat scrambled or plain, as the game's own version list reads it.
    struct VerDatFile : PULIB::IEncryptedFile {
        std::wstring path;
        std::wstring GetFilePath() override { return path; }
    } file;
    file.path = path;
    std::string text;
    // First tries loading with the flag set, and only when that fails loads without it.
    if (!file.Load(text, true) && !file.Load(text, false)) {
        return false;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    // Text that is not valid JSON, or valid JSON that is not an object, is refused.
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        TLOGE(L"ver dat config failed. path = %s.", path.c_str());
        return false;
    }
    if (root["version"].isString()) {
        version = root["version"].asString();
    }
    if (root["ver_code"].isString()) {
        ver_code = root["ver_code"].asString();
    }
    return true;
}

tagColorSet LauncherApp::GetColorInfo() const {
    return ColorSetFromInitData();
}

// The setting is in KiB and is shifted into bytes: 1024 KiB gives 1048576.
void LauncherApp::ApplyMaxDownloadSpeed() {
    const std::int32_t kib = CSettingMgr::GetInstance().GetValues().download_spped_value_;
    // The product of a large setting wraps as a 32-bit shift would; done unsigned to stay defined.
    const auto bytes = static_cast<std::int32_t>(static_cast<std::uint32_t>(kib) << 10);
    if (upgrade_ctrl_) {
        upgrade_ctrl_->SetMaxDownloadSpeed(static_cast<std::int64_t>(bytes));
    }
}

}  // namespace GAMELAUNCHER
