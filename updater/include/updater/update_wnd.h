#pragma once
// CUpdateWnd: the updater's only window and the whole update it drives. Page 0 downloads the launcher's
// installer, page 1 runs it; then the new launcher (or the other platform) is started and the program ends.
//
//   auto wnd = std::make_shared<CUpdateWnd>(UpdateWndConfigFromApp());   // CUpdateApp::ShowUpdateWnd
//   wnd->Create(...);  // InitWindow posts WM_UPDATE_DOWNLOAD
//
// The flow:
//   download  the option URL's path on download host 0, at most three attempts a pass (the transfer
//             policy's loop and rule, TransferRules::Installer). A slice or file-information failure
//             (10028, 10031) moves to host <attempts> while the network is up, and ends the pass at once
//             while it is down; any other failure retries the same URL. The
//             downloader checks the announced size (exactly pack_size) and the MD5 (pack_md5), so a
//             forged or cut file never counts as downloaded. A failed pass leaves no target, ".tmp" or
//             ".dlindex" behind and asks DOWNLOAD_FAILED_TIPS with RETRY (a new pass from host 0) or
//             EXIT (the result event with the last downloader code, its reason and the last URL).
//   install   ends a running launcher of the install folder (LauncherName), checks the installer's size
//             and MD5 again, makes it executable and runs it with exactly "--silent=1",
//             "--install_path=<folder>", "--source=launcher", waiting for it; once it has ended, whatever
//             way (also when the program ends meanwhile), the installer is removed
//             (updater/installer_files.h). Exit status 0: Finish.
//             Missing or failing the check (999, the file is deleted), not startable (the shell's code)
//             or a non-zero exit status (that status): LAUNCHER_UPDATE_FAILED_TIPS with EXIT, and the
//             result event with that code.
//   finish    the result event (0), the transfer event, then OpenLauncher: the
//             open event (sent, waited for), the other platform when channel_name is set (RunZqvProcess)
//             or the launcher of the install folder (RunLauncherProcess), and WM_UPDATE_EXIT.
//
// RunZqvProcess hands over only when the platform's program started; only then is the old launcher
// retired: its "<LinkName>.desktop" in the desktop folder, its DisplayIcon and UninstallString files when
// they are regular files directly in the canonical InstallLocation (DisplayIcon being LauncherName), and
// its uninstall key. LauncherName and LinkName are used only as plain file names.
//
// Threads: the window, its timers, its boxes and every event but the progress live on the UI thread. The
// worker (UpdateWorker) runs the download and install tasks; it never touches a window: it posts
// WM_UPDATE_PROGRESS (throttled: only a changed percent), WM_UPDATE_BOX (a failure) and the next step.
// WM_UPDATE_EXIT closes a box still shown, stops the download, joins the worker (an install that runs is
// waited for: a half-run installer must not be abandoned) and ends the program through the exit hook.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <future>

#include "app/transfer_policy.h"
#include "downloader/result.h"
#include "duilib/duilib.h"

class CMsgBox;
class CTrackMgrV2;
class CTrackUpdaterFinish;
class UpdateWorker;
namespace DOWNLOADER {
class Downloader;
}  // namespace DOWNLOADER

// What the window needs of the program; UpdateWndConfigFromApp fills it from CUpdateApp.
struct UpdateWndConfig {
    std::string version;
    std::int32_t version_code = 0;
    std::string url;
    std::int64_t pack_size = 0;
    std::string pack_md5;
    std::string channel_name;
    std::string game_path;
    std::vector<std::string> cdn_hosts;  // https base URLs; empty: the option URL as it stands
    std::string ca_path;
    std::vector<std::string> doh_urls;
    std::wstring program_dir;                   // without a trailing '/'
    std::string vorn_env_id;                    // the installed launcher's
    std::string game_id;                        // the vornway answer's
    CTrackMgrV2* hub = nullptr;                 // null: CTrackMgrV2::GetInstance()
    std::function<void()> exit;                 // ends the program; empty: CUpdateApp::Exit
    std::function<std::wstring()> desktop_dir;  // empty: GAMELAUNCHER::GetDesktopDir
    unsigned install_settle_ms = 1000;          // the pause after the installer before Finish
    // Seconds one attempt at the installer may take; 0: GAMELAUNCHER::TransferTimeLimitSeconds(pack_size),
    // as a game file of that size.
    int download_time_limit_seconds = 0;
};

UpdateWndConfig UpdateWndConfigFromApp();

// Sets up downloader as the window downloads the installer, through the transfer policy (its User-Agent
// and write cache): one connection, the CA bundle and DNS-over-HTTPS resolvers, the MD5 always verified,
// the size exactly pack_size, a time limit as a game file's (so a dripping server ends the attempt with
// 10037), and the downloader's lines to log_sink when given. (bench/updater measures
// this set-up.)
void ConfigureInstallerDownload(DOWNLOADER::Downloader& downloader, const UpdateWndConfig& config,
                                std::function<void(const std::string& line, bool error)> log_sink = {});

class CUpdateWnd : public DuiLib::WindowImplBase {
public:
    static constexpr DuiLib::UINT WM_UPDATE_DOWNLOAD = 1125;
    static constexpr DuiLib::UINT WM_UPDATE_INSTALL = 1126;
    static constexpr DuiLib::UINT WM_UPDATE_FINISH = 1127;
    static constexpr DuiLib::UINT WM_UPDATE_EXIT = 1128;
    // The worker's reports: wParam the percent of the download.
    static constexpr DuiLib::UINT WM_UPDATE_PROGRESS = 1129;
    // wParam kBoxDownloadFailed or kBoxInstallFailed; lParam the code.
    static constexpr DuiLib::UINT WM_UPDATE_BOX = 1130;
    static constexpr DuiLib::WPARAM kBoxDownloadFailed = 0;
    static constexpr DuiLib::WPARAM kBoxInstallFailed = 1;

    static constexpr std::uintptr_t kInstallTimer = 1;
    static constexpr unsigned kInstallTimerMs = 500;
    // How long a launcher of the install folder may take to end on its own (the one that started this
    // update saves what it holds on its way out) before it is ended.
    static constexpr std::chrono::milliseconds kLauncherExitGrace{5000};
    static constexpr int kMaxAttempts = 3;
    static constexpr int kInstallerMissing = 999;
    static constexpr const char* kUserAgent = GAMELAUNCHER::kTransferUserAgent;

    explicit CUpdateWnd(UpdateWndConfig config);
    ~CUpdateWnd() override;

    std::wstring_view GetWindowClassName() const override { return L"LauncherUpdateWnd"; }

    // The steps, public for the tests (UI thread).
    void Download();
    void Install();
    void OnTimer(std::uintptr_t id);
    void Finish();
    void OpenLauncher();
    void RunLauncherProcess();
    void RunZqvProcess();

    const std::wstring& installer_path() const { return installer_path_; }
    const std::wstring& install_folder() const { return install_folder_; }
    CMsgBox* current_box() const { return current_box_; }

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_UPDATE"; }
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::LRESULT OnSysCommand(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                 bool& handled) override;
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override;
    DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam) override;

private:
    void TrackShowAndStart();
    void DownloadTask();
    void InstallTask();
    // Downloads url to target; the run's future.
    std::shared_future<DOWNLOADER::Result> DownloadFile(const std::string& url, const std::string& target);
    void DownloadLogOutput(const std::string& text, bool error);
    void ShowFailureBox(DuiLib::WPARAM kind, int code);
    void SendResult(int result, const std::string& reason, const std::string& extend);
    void Exit();
    std::string HostUrl(unsigned index) const;
    // Whether the installer has the announced size and MD5; false deletes it.
    bool CheckInstaller();
    void RemoveDownloadFiles();
    void RetireOldLauncher();
    CTrackMgrV2& Hub() const;

    UpdateWndConfig config_;
    DuiLib::CControlUI* btn_close_ = nullptr;
    DuiLib::CControlUI* btn_min_ = nullptr;
    DuiLib::CControlUI* btn_open_ = nullptr;
    DuiLib::CProgressUI* progress_download_ = nullptr;
    DuiLib::CProgressUI* progress_install_ = nullptr;
    std::atomic<int> install_value_{0};
    DuiLib::CTabLayoutUI* wizard_tab_ = nullptr;
    std::unique_ptr<CTrackUpdaterFinish> held_event_;  // UI thread
    std::wstring installer_path_;
    std::mutex downloader_mutex_;
    std::shared_ptr<DOWNLOADER::Downloader> downloader_;  // guarded by downloader_mutex_
    std::unique_ptr<UpdateWorker> worker_;
    CMsgBox* current_box_ = nullptr;  // UI thread
    std::wstring install_folder_;

    std::atomic<int> shown_percent_{-1};  // the last percent posted
    std::atomic<bool> exiting_{false};
    std::mutex failure_mutex_;
    std::string last_url_;  // guarded by failure_mutex_: the failed pass's last URL
};
