#pragma once
// GAMELAUNCHER::LauncherApp: the launcher's application object. It owns the launcher options record, the
// start-up delegate, the upgrade controller, the command bus, the application worker pool (4 workers) and
// the main window; it runs the start-up order after the single-instance check and the exit order when the
// user quits; it chooses and remembers the user-interface language; and it implements the seams the
// libraries below leave for it (lau::IStoreHost, um::UpgradeHost, the upgrade controller's windows).
//
// Start-up (Init, after InitLanguage has read the skin's language list):
//   pool -> NetMgr::Init -> delegate OnInit -> InitData (init.dat, IP-location host, domains, settings,
//   hand-over to the other platform, crash reporter, language list, developer overrides) -> language of
//   this run -> gid -> delegate OnLaunch -> HTTP defaults -> commands -> store and upgrade hosts (the
//   production upgrade endpoints with the resource configuration's channel name, the colour set source)
//   -> upgrade controller Init -> "CButtonExUI" registered with the control factory -> delegate OnLaunched.
// Exit (ExitApp(false), once): exit event sent to the telemetry hub and waited for -> language for the
//   next start saved -> child windows hidden -> single-instance listener stopped (3000 ms; relaunch when
//   RestartApp asked) -> upgrade controller Uninit -> delegate Shutdown (telemetry hub stopped, reporter
//   and HTTP manager released) -> hosts removed -> NetMgr::StopAll -> worker pool stopped (queued tasks
//   dropped, running ones waited for) -> the SDK client's worker stopped (its running request waited
//   for, so no answer is handled while the program's statics go) -> WM_DESTROY posted to the main window,
//   which ends the message loop. Each step logs a line "[launcher] exit: <step>" at info level; start-up
//   logs "[launcher] init: <step>". The file log ends after the program's last line (RunLauncher).
// A start that fails once Init has begun ends with EndFailedStart: the same steps without the exit event
//   (no launcher exit is reported for a launcher that never ran), so every thread the start-up began is
//   joined before the program ends.
//
// Language of a run (ChooseLanguage): the registry value "lang" under HKCU
// "SOFTWARE\Microsoft\zaphor\<vorn_env_id>" (R), the settings' cur_language_ (S), the system language:
//   R set, S empty or equal: R.   R and S set and different: S, and S is written back to the registry.
//   S set: S.   Else the system language when it is offered (the configured list, else the skin's list),
//   else init.dat's "local".
//
// Threads: Init, InitLanguage, ShowLauncherWnd, ExitApp, EndFailedStart and RestartApp run on the UI
// thread. PostTask, DispatchCmd, ExecuteCmd and the queries may be called from any thread. A pool task
// must never wait for the UI thread (ExitApp waits for the running tasks).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/color_set.h"
#include "app/message_bus.h"
#include "ui/upgrade_ctrl_seams.h"
#include "winmsg/message.h"

namespace PULIB {
class CSingleInstance;
}
namespace lau {
class SetWnd;
}
namespace tqn::utils {
class ThreadPool;
}

namespace GAMELAUNCHER {

struct tagLauncherOption;
class CLauncherWnd;
class CUpgradeCtrl;

// The start-up delegate's part of start and exit: the core library's services (logging, HTTP, telemetry,
// install GUID, service configuration).
class IAppDelegate {
public:
    virtual ~IAppDelegate() = default;
    // False stops the start-up.
    virtual bool OnInit(const std::shared_ptr<tagLauncherOption>& options,
                        const std::shared_ptr<tqn::utils::ThreadPool>& pool) = 0;
    // Its result does not stop the start-up.
    virtual bool OnLaunch(const std::shared_ptr<tagLauncherOption>& options) = 0;
    // The last step of a successful Init.
    virtual void OnLaunched() {}
    // Ends what OnInit and OnLaunch started, the telemetry hub included, but not the file log: the exit
    // still logs after it (the program ends the log after its last line).
    virtual void Shutdown() = 0;
};

// The delegate of the program, lau::AppDelegate (app/app_delegate.h): OnInit starts the HTTP manager and
// the file log (main_ files in the user's log folder); OnLaunch fills tqn::Conf, asks the vornway gateway
// of resource/data/endpoints.json for the service configuration (blocking; a failed or refused answer
// leaves the SDK address empty and start-up goes on), starts the telemetry reporter and hub, resolves the
// install GUID and refreshes the user-agreement addresses; Shutdown stops the hub, then releases the
// reporter and the HTTP manager (lau::AppDelegate::ReleaseServices).
std::shared_ptr<IAppDelegate> MakeDefaultAppDelegate();

// What a LauncherApp is made with. Defaults: MakeDefaultAppDelegate(); when none is given, the launcher's
// self-update manager (um::CLauncherUpgradeMgr), the game upgrade manager (um::CGameUpgradeMgr, subscribed
// to the application's command bus) and the game runner CGameRunner.
struct LauncherAppWiring {
    std::shared_ptr<IAppDelegate> delegate;
    UpgradeCtrlWiring upgrade;
};

// The inputs of the language choice.
struct LanguageChoiceInput {
    std::string registry;                 // the registry value, "" when none
    std::string settings;                 // the settings' cur_language_
    std::string system;                   // the system's language code, "" when unknown
    std::vector<std::string> offered;     // the configured list
    std::vector<std::string> capacities;  // the skin's list
    std::string local;                    // init.dat's "local"
};
struct LanguageChoice {
    std::string code;
    bool write_registry = false;  // the settings won over a different registry value
};
LanguageChoice ChooseLanguage(const LanguageChoiceInput& in);

class LauncherApp {
public:
    static constexpr int kWorkerCount = 4;
    static constexpr int kWindowWidth = 1340;
    static constexpr int kWindowHeight = 752;

    // The program's object, made on first use with the default wiring.
    static LauncherApp& GetInstance();

    explicit LauncherApp(LauncherAppWiring wiring = {});
    ~LauncherApp();
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    bool Init(PULIB::CSingleInstance* guard);
    bool InitData();
    void InitLanguage();

    std::string GetLastLangName();
    void SaveLastLangName(const std::string& code);
    // The current language's text file (JSON); empty when missing or when it is no JSON object (logged).
    // An empty current language is "en".
    std::string GetCurrLanguageValue();
    std::string GetLangScriptPath(const std::string& code) const;

    // Creates the main window, hidden: it shows once its first layout has centred it. Null when it exists
    // already or cannot be made.
    winmsg::Handle ShowLauncherWnd();
    void BindInstanceWindow(winmsg::Handle window, const winmsg::MsgId& activate, const winmsg::MsgId& param);
    // The install-folder dialog over owner, run modally before the first download; true when the user
    // chose a folder with OK (the folder is then stored as the game folder).
    bool ChooseInstallDir(winmsg::Handle owner);
    // The settings window, modal over owner; enable is the options' idle flag.
    void OpenSettings(winmsg::Handle owner, bool enable);

    void ExitApp(bool hide_only);
    void RestartApp(const std::wstring& parameters);
    // The end of a start that failed after Init began (see the header comment); once, like ExitApp.
    void EndFailedStart();
    // The guard Init stores (null: none), for a caller that holds the instance another way.
    void SetGuard(PULIB::CSingleInstance* guard) { guard_ = guard; }
    // The two tails of the exit: the single-instance guard stopped (3000 ms) and the relaunch when
    // RestartApp asked for it, the guard forgotten; the second then also stops the upgrade controller,
    // the start-up delegate's services, the downloads and the worker pool.
    void ReleaseInstance();
    void ReleaseInstanceAndServices();

    // Queues task on the worker pool; false (the task dropped) without a pool or once it stopped.
    bool PostTask(std::function<void()> task);

    // Command 0 or 1 with the mode as payload; false for an id without handler.
    bool DispatchCmd(int id, int mode);
    // The handler of id with no payload.
    bool DispatchCmd(int id);
    // The command bus's handler table: false when id has a handler already.
    bool RegisterCmd(int id, std::shared_ptr<IMsgHandler> handler);
    void UnregisterCmd(int id);
    bool ExecuteCmd(int id, const std::string& param1, const std::string& param2);

    bool IsGameInstalling() const;
    bool IsGameRunning() const;
    bool IsRepairChecking() const;
    bool IsOptionFlagSet() const;  // the options' idle flag
    bool IsExiting() const { return exiting_; }

    // Reads "version" and "ver_code" (each only when a string) of a game version file (JSON, scrambled or
    // plain).
    static bool ParseVerDat(const std::wstring& path, std::string& version, std::string& ver_code);
    // Settings' download speed limit (KiB/s) to the upgrade controller in bytes per second.
    void ApplyMaxDownloadSpeed();
    // init.dat's colours (theme, normal, disabled, hot), as wide texts.
    tagColorSet GetColorInfo() const;

    std::shared_ptr<tagLauncherOption> GetOptions() const { return options_; }
    std::shared_ptr<CUpgradeCtrl> GetUpgradeCtrl() const { return upgrade_ctrl_; }
    std::shared_ptr<CLauncherWnd> GetMainWindow() const { return main_wnd_; }
    // The settings window while it runs, else null (UI thread).
    lau::SetWnd* GetSettingsWindow() const { return settings_wnd_; }
    MessageBus& GetBus() { return bus_; }

    // Steps of Init, reachable for the tests of the start-up: the options' User-Agent and "Expect:"
    // headers and CA bundle; the options' gid from save/gid.txt.
    void InitHttpDefaults();
    void ReadGid();

private:
    void InstallHosts();
    void RemoveHosts();
    void StopServices();
    // The exit's steps after the exit event (ExitApp and EndFailedStart).
    void Shutdown();

    std::shared_ptr<CLauncherWnd> main_wnd_;
    lau::SetWnd* settings_wnd_ = nullptr;
    std::shared_ptr<IAppDelegate> delegate_;
    PULIB::CSingleInstance* guard_ = nullptr;
    std::shared_ptr<tagLauncherOption> options_;
    MessageBus bus_;
    std::shared_ptr<CUpgradeCtrl> upgrade_ctrl_;
    std::wstring restart_params_;
    bool restart_ = false;
    std::map<std::string, std::string> lang_scripts_;
    bool exiting_ = false;
    mutable std::mutex pool_mutex_;  // guards pool_ against PostTask from workers during the exit
    std::shared_ptr<tqn::utils::ThreadPool> pool_;
    bool hosts_installed_ = false;
};

}  // namespace GAMELAUNCHER
