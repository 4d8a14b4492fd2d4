/*
 * Drives the update window through download, install and hand-over. InitWindow finds the controls,
 * reads the install folder from the registry and posts WM_UPDATE_DOWNLOAD. Each stage runs its
 * slow part as a task on worker_ and reports back only by posting custom messages, which
 * HandleCustomMessage runs on the window thread and, except for exit and progress, drops once
 * exiting_ is set. downloader_ is shared between the worker and the window thread under
 * downloader_mutex_, and last_url_ under failure_mutex_. Finish sends the held tracking result,
 * then starts the new launcher or the platform program; Exit is the single teardown path.
 */
#include "updater/update_wnd.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "app/game_start.h"
#include "app/track_launcher_transfer_result.h"
#include "app/track_mgr_v2.h"
#include "app/track_updater_finish.h"
#include "downloader/downloader.h"
#include "pulib/files.h"
#include "pulib/md5.h"
#include "pulib/network.h"
#include "pulib/paths.h"
#include "pulib/process.h"
#include "pulib/process_list.h"
#include "pulib/registry.h"
#include "pulib/shell.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/url.h"
#include "store/launcher_ver_mgr.h"
#include "timber/func_trace.h"
#include "timber/timber.h"
#include "tqn/clock.h"
#include "updater/installer_files.h"
#include "updater/msg_box.h"
#include "updater/update_app.h"
#include "updater/update_worker.h"
#include "updater/vornway_client.h"
#include "winmsg/timer.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUninstallRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The %s receives the environment id. The same key is read for InstallLocation, LauncherName,
// LinkName, DisplayIcon and UninstallString.
constexpr wchar_t kLauncherKeyFormat[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{%s}_is1";
constexpr wchar_t kZqvKeyFormat[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZQV_%s_is1";

std::wstring LauncherKey(const std::string& env_id) {
    return PULIB::FormatW(kLauncherKeyFormat, PULIB::Utf8ToWide(env_id).c_str());
}

// A text value of HKLM; empty when it is missing or not a text.
std::wstring ReadMachineText(const std::wstring& key, const wchar_t* name, PULIB::REGSAM access) {
    PULIB::CRegistry registry;
    std::wstring text;
    PULIB::DWORD type = 0;
    registry.ReadStringEx(key, name, text, type, access);
    return text;
}

// A registry value that names a file inside a folder must be a plain file name: no separator, not "."
// or "..", so it can never reach outside that folder.
bool IsPlainFileName(const std::wstring& name) {
    // Example: "launcher" passes, while "", "..", "a/b", "..\\x" and a name holding a control
    // character fail. Only a name that is exactly "." or ".." is refused on that ground, so "..x"
    // passes.
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"/\\") == std::wstring::npos &&
           std::none_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x20; });
}

std::wstring WithoutTrailingSeparator(std::wstring path) {
    // Example: "/opt/game//" becomes "/opt/game". A lone "/" stays, because at least one character
    // is kept.
    while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\')) {
        path.pop_back();
    }
    return path;
}

// Whether path is a regular file (not a link) directly in folder (both made canonical).
bool IsRegularFileDirectlyIn(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow links, so a link, even one to a regular file, fails here, as
    // does any status error.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        return false;
    }
    // Only the parent is made canonical; the file itself was just shown not to be a link.
    // Comparing parent to base means a file in a subfolder fails: "/a/b/f" is not directly in
    // "/a".
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec) {
        return false;
    }
    const fs::path base = fs::weakly_canonical(folder, ec);
    return !ec && !base.empty() && parent == base;
}

}  // namespace

UpdateWndConfig UpdateWndConfigFromApp() {
    const CUpdateApp& app = CUpdateApp::GetInstance();
    UpdateWndConfig config;
    config.version = app.GetVersion();
    config.version_code = app.GetVersionCode();
    config.url = app.GetUrl();
    config.pack_size = app.GetPackSize();
    config.pack_md5 = app.GetPackMd5();
    config.channel_name = app.GetChannelName();
    config.game_path = app.GetGamePath();
    config.cdn_hosts = app.GetCdnHosts();
    config.ca_path = app.GetCAPath();
    config.doh_urls = app.GetDohUrls();
    // Without a trailing separator, the folder joins cleanly with "/" wherever it is used as the
    // install folder.
    config.program_dir = WithoutTrailingSeparator(PULIB::GetModuleDir());
    config.vorn_env_id = CLauncherVerMgr::GetInstance().GetVornEnvId();
    config.game_id = VornwayClient::GetInstance().game_id();
    return config;
}

void ConfigureInstallerDownload(DOWNLOADER::Downloader& downloader, const UpdateWndConfig& config,
                                std::function<void(const std::string& line, bool error)> log_sink) {
    GAMELAUNCHER::TransferSetup setup;
    // One fixed slice: the installer comes down as a single transfer.
    setup.slice_policy = DOWNLOADER::FIXED_SLICE_COUNT;
    setup.slice_value = 1;
    setup.ca_path = config.ca_path;
    setup.doh_urls = config.doh_urls;
    setup.log_sink = std::move(log_sink);
    GAMELAUNCHER::SetUpDownloader(downloader, setup);
    // The installer runs with the user's rights: only the announced file may ever count as downloaded.
    downloader.setHashVerifyPolicy(DOWNLOADER::ALWAYS_VERIFY, DOWNLOADER::MD5, config.pack_md5);
    downloader.setExpectedFileSize(config.pack_size, DOWNLOADER::SIZE_EXACT);
    // A positive configured limit overrides; otherwise the limit is derived from the announced
    // size.
    downloader.setTimeLimit(config.download_time_limit_seconds > 0
                                ? config.download_time_limit_seconds
                                : GAMELAUNCHER::TransferTimeLimitSeconds(config.pack_size));
}

CUpdateWnd::CUpdateWnd(UpdateWndConfig config)
    : config_(std::move(config)), worker_(std::make_unique<UpdateWorker>()) {}

CUpdateWnd::~CUpdateWnd() {
    {
        // Stopping the download first lets a download task blocked in the worker return before
        // worker_ is destroyed.
        std::lock_guard<std::mutex> lock(downloader_mutex_);
        if (downloader_) {
            downloader_->stop();
        }
    }
    worker_.reset();
    // The downloader is released only after the worker is gone, since the worker's task stores
    // into downloader_ under this same mutex.
    std::lock_guard<std::mutex> lock(downloader_mutex_);
    downloader_.reset();
}

CTrackMgrV2& CUpdateWnd::Hub() const {
    // A hub in the configuration overrides the process-wide track manager for every event this
    // window sends.
    return config_.hub != nullptr ? *config_.hub : CTrackMgrV2::GetInstance();
}

void CUpdateWnd::InitWindow() {
    DuiLib::CPaintManagerUI& pm = GetPaintManager();
    btn_min_ = pm.FindControl(L"btnMin");
    btn_close_ = pm.FindControl(L"btnClose");
    btn_open_ = pm.FindControl(L"btnOpen");
    progress_download_ = dynamic_cast<DuiLib::CProgressUI*>(pm.FindControl(L"progressDownload"));
    progress_install_ = dynamic_cast<DuiLib::CProgressUI*>(pm.FindControl(L"progressInstall"));
    wizard_tab_ = dynamic_cast<DuiLib::CTabLayoutUI*>(pm.FindControl(L"wizardTab"));

    // The installer's path follows from the program folder and the version code, and every
    // download attempt writes to it.
    installer_path_ = updater::InstallerPath(config_.program_dir, config_.version_code);
    // Both buttons stay off until Finish turns them on.
    if (btn_close_ != nullptr) {
        btn_close_->SetEnabled(false);
    }
    // Opening before the install has finished would start the old launcher under the installer.
    if (btn_open_ != nullptr) {
        btn_open_->SetEnabled(false);
    }
    TrackShowAndStart();

    // A missing or non-text InstallLocation falls back to the program folder, with the trailing
    // separators cut either way.
    install_folder_ = WithoutTrailingSeparator(
        ReadMachineText(LauncherKey(config_.vorn_env_id), L"InstallLocation", PULIB::kKeyRead));
    if (install_folder_.empty()) {
        TLOGE("install path is empty.");
        install_folder_ = config_.program_dir;
    }
    // Posted, not called, so the download starts from the message loop after InitWindow has
    // returned, and is dropped if the window is already exiting.
    PostMessage(WM_UPDATE_DOWNLOAD);
}

void CUpdateWnd::TrackShowAndStart() {
    // The finish event is held until it is sent, either with a failure by SendResult or with
    // success by Finish. Both move it out, so at most one result is ever sent.
    held_event_ = std::make_unique<CTrackUpdaterFinish>(config_.version, config_.version_code);
    Hub().PostEvent(std::make_unique<CTrackUpdaterShowPage>(config_.version, config_.version_code));
    Hub().PostEvent(std::make_unique<CTrackUpdaterStart>(config_.version, config_.version_code));
}

std::string CUpdateWnd::HostUrl(unsigned index) const {
    if (config_.cdn_hosts.empty()) {
        // Without CDN hosts every attempt uses the announced URL. With hosts, only the host is
        // replaced; for example, two hosts and index 3 pick the second.
        return config_.url;
    }
    return PULIB::ReplaceUrlHost(config_.url, config_.cdn_hosts[index % config_.cdn_hosts.size()]);
}

void CUpdateWnd::Download() {
    FUNC_TRACE();
    // Without these controls nothing starts, and no message tells anyone.
    if (progress_download_ == nullptr || wizard_tab_ == nullptr) {
        TLOGE("progress or wizard tab is null.");
        return;
    }
    progress_download_->SetValue(0);
    // Reset for each start, so after a retry a progress equal to the last shown value is still
    // posted.
    shown_percent_ = 0;
    wizard_tab_->SelectItem(0);
    worker_->Post([this] { DownloadTask(); });
}

void CUpdateWnd::DownloadTask() {
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::AttemptLoop loop;
    loop.rule = GAMELAUNCHER::TransferRules::Installer();
    loop.rule.attempts = kMaxAttempts;
    loop.tag = tag;
    loop.what = "launcher package";
    loop.code_word = "result";
    // Runs on the worker thread and blocks on the future until the transfer ends.
    loop.attempt = [this](const std::string& url) {
        return static_cast<int>(DownloadFile(url, PULIB::WideToUtf8(installer_path_)).get());
    };
    // The attempt count picks the host by modulo; the first attempt uses HostUrl(0).
    loop.next_host = [this](const std::string&, int attempts) {
        return HostUrl(static_cast<unsigned>(attempts));
    };
    loop.network_up = [] { return PULIB::IsNetworkConnected(); };
    // The window is closing: the download was stopped for it.
    loop.stopped = [this] { return exiting_.load(); };
    const GAMELAUNCHER::LoopEnd end = GAMELAUNCHER::RunAttemptLoop(loop, HostUrl(0));
    // Only kDone goes on to install. Every other end removes the partial files before anything
    // else.
    if (end.step == GAMELAUNCHER::AttemptStep::kDone) {
        PostMessage(WM_UPDATE_INSTALL);
        return;
    }
    RemoveDownloadFiles();
    // A stopped loop means the window is closing: no box and no result.
    if (end.stopped) {
        return;
    }
    TLOGE("download launcher package failed, retry_count: %d", end.attempts);
    {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        last_url_ = end.last_url;  // the URL of the last attempt, not the next host that was never asked
    }
    // The box kind travels in WPARAM and the downloader's code in LPARAM.
    PostMessage(WM_UPDATE_BOX, kBoxDownloadFailed, static_cast<DuiLib::LPARAM>(end.code));
}

std::shared_future<DOWNLOADER::Result> CUpdateWnd::DownloadFile(const std::string& url,
                                                                const std::string& target) {
    // Leftovers of the previous attempt go first, so each attempt starts a fresh download rather
    // than resuming one.
    RemoveDownloadFiles();
    std::error_code ec;
    // A failure here goes into ec and is not checked.
    fs::create_directories(fs::path(target).parent_path(), ec);

    auto downloader = std::make_shared<DOWNLOADER::Downloader>();
    ConfigureInstallerDownload(*downloader, config_, [this](const std::string& text, bool error) {
        DownloadLogOutput(text, error);
    });
    {
        // Published before exiting_ is read. Exit sets exiting_ before it reads downloader_ under
        // the same mutex, so either Exit sees and stops this downloader, or the check below sees
        // exiting_.
        std::lock_guard<std::mutex> lock(downloader_mutex_);
        downloader_ = downloader;
    }
    // An already-finished future with CANCELED lets the caller's get return at once, without any
    // transfer.
    if (exiting_) {
        std::promise<DOWNLOADER::Result> canceled;
        canceled.set_value(DOWNLOADER::CANCELED);
        return canceled.get_future().share();
    }
    return downloader->start(
        url, target, nullptr,
        [this](int64_t total, int64_t done) {
            // An unknown or zero total shows no progress.
            if (total <= 0) {
                return;
            }
            // Example: 512 of 2048 bytes gives 25. The result is capped at 100.
            const int percent = std::min(100, static_cast<int>(static_cast<double>(done) / total * 100.0));
            // Throttled where it is produced: only a changed percent reaches the window.
            if (shown_percent_.exchange(percent) != percent) {
                PostMessage(WM_UPDATE_PROGRESS, static_cast<DuiLib::WPARAM>(percent));
            }
        },
        nullptr);
}

void CUpdateWnd::DownloadLogOutput(const std::string& text, bool error) {
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::ForwardDownloaderLine(tag, text, error);
}

void CUpdateWnd::RemoveDownloadFiles() {
    // The installer file and its .dlindex and .tmp companions.
    for (const wchar_t* suffix : {L"", L".dlindex", L".tmp"}) {
        PULIB::RemoveFile((installer_path_ + suffix).c_str());
    }
}

void CUpdateWnd::Install() {
    FUNC_TRACE();
    if (wizard_tab_ != nullptr) {
        wizard_tab_->SelectItem(1);
    }
    // The timer advances a timed progress bar while the installer runs, since the installer
    // reports no progress.
    winmsg::SetTimer(GetHWND(), kInstallTimer, std::chrono::milliseconds(kInstallTimerMs));
    worker_->Post([this] { InstallTask(); });
}

bool CUpdateWnd::CheckInstaller() {
    if (!PULIB::IsFile(installer_path_.c_str())) {
        return false;
    }
    // The announced size is at least 1, since the options refuse any other. The MD5 is compared
    // without regard to case, so upper-case digits from the launcher still match.
    const bool size_ok = PULIB::GetFileSize(installer_path_) == static_cast<std::uint64_t>(config_.pack_size);
    const std::string md5 = PULIB::FileMd5Hex(installer_path_);
    if (size_ok && !md5.empty() && PULIB::ToLowerCopy(md5) == PULIB::ToLowerCopy(config_.pack_md5)) {
        return true;
    }
    TLOGE("the installer does not match its announced size and MD5; it is deleted");
    PULIB::RemoveFile(installer_path_.c_str());
    return false;
}

void CUpdateWnd::InstallTask() {
    // A name that is not plain skips both the wait and the kill. Otherwise the wait polls every 50
    // ms for the old launcher in the install folder, up to kLauncherExitGrace, stopping early when
    // the window is exiting. Any instance still left is then killed.
    const std::wstring launcher_name =
        ReadMachineText(LauncherKey(config_.vorn_env_id), L"LauncherName", PULIB::kKeyRead);
    if (IsPlainFileName(launcher_name)) {
        const tqn::Clock& clock = tqn::Clock::System();
        const auto deadline = clock.Ticks() + kLauncherExitGrace;
        while (PULIB::IsProcessRunning(launcher_name, install_folder_) && !exiting_.load() &&
               clock.Ticks() < deadline) {
            clock.SleepUntil(std::min(deadline, clock.Ticks() + std::chrono::milliseconds(50)), {});
        }
        PULIB::KillProcessesByPath(launcher_name, install_folder_);
    }

    // The code stays kInstallerMissing when the checked installer is absent or wrong.
    int code = kInstallerMissing;
    // Built for the log line only; the process below gets the same options as separate arguments,
    // which need no quoting.
    const std::wstring params = L"--silent=1 --install_path=\"" + install_folder_ + L"\" --source=launcher";
    TLOGI(L"run package file: %s,params: %s", installer_path_.c_str(), params.c_str());
    if (CheckInstaller()) {
        std::error_code ec;
        // The owner's execute bit is added; a failure lands in ec and is not checked.
        fs::permissions(fs::path(installer_path_), fs::perms::owner_exec, fs::perm_options::add, ec);
        const std::string folder = PULIB::WideToUtf8(fs::path(installer_path_).parent_path().wstring());
        int error = 0;
        // The installer runs in its own folder; a start that fails maps its errno to a shell error
        // code.
        PULIB::ProcessHandle process = PULIB::StartProcess(
            PULIB::WideToUtf8(installer_path_),
            {"--silent=1", "--install_path=" + PULIB::WideToUtf8(install_folder_), "--source=launcher"},
            folder, &error);
        if (!process) {
            code = PULIB::ShellErrorFromErrno(error);
        } else {
            std::uint32_t status = 0;
            // The wait has no limit. An end other than an exit, or an unreadable exit code, counts
            // as UNKNOWN_ERROR.
            if (process.Wait(PULIB::kWaitInfinite) != PULIB::ProcessHandle::WaitResult::kExited ||
                !process.GetExitCode(&status)) {
                status = static_cast<std::uint32_t>(DOWNLOADER::UNKNOWN_ERROR);
            }
            code = static_cast<int>(status);
        }
    }
    // The installer has ended, whatever way: its file goes now, also when the program is ending (a signal
    // while it ran), which never runs the finish.
    updater::RemoveInstaller(installer_path_);
    // Only exit code 0 is success. The bar jumps to 100, and the worker waits install_settle_ms
    // before posting the finish.
    if (code == 0) {
        install_value_ = 100;
        std::this_thread::sleep_for(std::chrono::milliseconds(config_.install_settle_ms));
        PostMessage(WM_UPDATE_FINISH);
        return;
    }
    TLOGE("run update package failed, exit_code: %d", code);
    PostMessage(WM_UPDATE_BOX, kBoxInstallFailed, static_cast<DuiLib::LPARAM>(code));
}

void CUpdateWnd::OnTimer(std::uintptr_t id) {
    if (id != kInstallTimer) {
        return;
    }
    // Example: 42 becomes 43, and anything above 99 shows 100. The install task may store 100
    // meanwhile from the worker, hence the atomic.
    int value = install_value_.load();
    if (value <= 99) {
        value = ++install_value_;
    } else {
        value = 100;
    }
    if (progress_install_ != nullptr) {
        progress_install_->SetValue(std::min(value, 100));
    }
}

void CUpdateWnd::ShowFailureBox(DuiLib::WPARAM kind, int code) {
    DuiLib::CResourceManager* texts = DuiLib::CResourceManager::GetInstance();
    const bool download = kind == kBoxDownloadFailed;
    // Only an install failure stops the install timer, since a download failure never started it.
    if (!download) {
        winmsg::KillTimer(GetHWND(), kInstallTimer);
    }
    // The download box offers Exit (cancel) and Retry (OK). The install box shows only OK,
    // labelled Exit, and its answer is never treated as a retry.
    CMsgBox* box = download ? CMsgBox::Show(GetHWND(), texts->GetText(L"DOWNLOAD_FAILED_TIPS"), true, true,
                                            texts->GetText(L"EXIT"), texts->GetText(L"RETRY"))
                            : CMsgBox::Show(GetHWND(), texts->GetText(L"LAUNCHER_UPDATE_FAILED_TIPS"), false,
                                            true, L"", texts->GetText(L"EXIT"));
    int answer = 0;
    if (box != nullptr) {
        // ShowModal runs a nested message loop, so WM_UPDATE_EXIT and sys commands are handled
        // meanwhile. Exit and OnSysCommand find the open box through current_box_.
        current_box_ = box;
        answer = box->ShowModalAnswer();
        current_box_ = nullptr;
        delete box;
    }
    if (exiting_) {
        return;  // the window closed under the box
    }
    // A retry posts a new download and keeps the held event, so the result is sent only once, at
    // the last outcome.
    if (download && answer == 1) {
        PostMessage(WM_UPDATE_DOWNLOAD);
        return;
    }
    if (download) {
        std::string url;
        {
            std::lock_guard<std::mutex> lock(failure_mutex_);
            url = last_url_;
        }
        // The downloader's own code tells an abandoned download from a successful one.
        SendResult(code, "download launcher package failed.", url);
    } else {
        SendResult(code, "run update package failed.", std::string());
    }
    PostMessage(WM_UPDATE_EXIT);
}

void CUpdateWnd::SendResult(int result, const std::string& reason, const std::string& extend) {
    // Once sent, held_event_ is null, and any later result is dropped.
    if (!held_event_) {
        return;
    }
    held_event_->result = result;
    held_event_->reason = reason;
    held_event_->extend = extend;
    Hub().PostEvent(std::move(held_event_));
}

void CUpdateWnd::Finish() {
    FUNC_TRACE();
    winmsg::KillTimer(GetHWND(), kInstallTimer);
    if (progress_install_ != nullptr) {
        progress_install_->SetValue(100);
    }
    // Sent, not posted: the open event that follows is sent, and a sent message overtakes posted ones, so
    // posting these would report the open before the result.
    if (held_event_) {
        Hub().SendEvent(std::move(held_event_));
    }
    // Sent after the held result and before the open event, keeping the order the hub sees.
    Hub().SendEvent(std::make_unique<CTrackLauncherTransferResult>(1, config_.channel_name, config_.version,
                                                                   config_.version_code));
    if (btn_close_ != nullptr) {
        btn_close_->SetEnabled(true);
    }
    if (btn_open_ != nullptr) {
        btn_open_->SetEnabled(true);
    }
    // OpenLauncher posts the exit, so the window closes itself after the hand-over.
    OpenLauncher();
}

void CUpdateWnd::OpenLauncher() {
    Hub().SendEvent(std::make_unique<CTrackUpdaterOpen>(config_.version, config_.version_code));
    // With a channel the platform program is started instead; without one, the new launcher is
    // started directly.
    if (!config_.channel_name.empty()) {
        RunZqvProcess();
    } else {
        RunLauncherProcess();
    }
    PostMessage(WM_UPDATE_EXIT);
}

void CUpdateWnd::RunLauncherProcess() {
    const std::wstring name =
        ReadMachineText(LauncherKey(config_.vorn_env_id), L"LauncherName", PULIB::kKeyRead);
    if (name.empty()) {
        return;
    }
    // Built before the check only so the refusal can be logged with it.
    const std::wstring path = PULIB::FormatW(L"%s/%s", install_folder_.c_str(), name.c_str());
    if (!IsPlainFileName(name)) {
        TLOGE(L"the launcher's name is not a plain file name; nothing is started: %s", path.c_str());
        return;
    }
    int error = 0;
    PULIB::ProcessHandle process =
        PULIB::StartProcess(PULIB::WideToUtf8(path), {}, PULIB::WideToUtf8(install_folder_), &error);
    const int code = process ? 0 : PULIB::ShellErrorFromErrno(error);
    // The handle is closed without waiting, so the updater can end while the launcher keeps
    // running.
    process.Close();  // it runs on its own
    TLOGI(L"run launcher finish. path: %s, exit_code: %d", path.c_str(), code);
}

void CUpdateWnd::RunZqvProcess() {
    const std::string& channel = config_.channel_name;
    std::wstring program;
    // Only a channel name that IsZqvChannelName accepts is read from the registry. Otherwise
    // program stays empty and the failure is logged.
    if (GAMELAUNCHER::IsZqvChannelName(channel)) {
        program = ReadMachineText(PULIB::FormatW(kZqvKeyFormat, PULIB::Utf8ToWide(channel).c_str()),
                                  L"DisplayIcon", PULIB::kKeyRead | PULIB::kKeyWow6464Key);
    }
    if (program.empty() || !PULIB::IsFile(program.c_str())) {
        TLOGE("run zqv process failed, platform_dir is empty. channel_name: %s", channel.c_str());
        return;
    }
    const std::wstring args = GAMELAUNCHER::BuildZqvCommandLine(
        config_.game_id, PULIB::Utf8ToWide(config_.game_path), config_.vorn_env_id);
    TLOGI(L"run update process: %s %s.", program.c_str(), args.c_str());
    const std::wstring folder = fs::path(program).parent_path().wstring() + L"/";
    int code = 0;
    // A non-zero code ends here: no shortcut is removed and the old launcher is not retired.
    PULIB::ProcessHandle process =
        PULIB::ShellExecuteProcess(program.c_str(), args.c_str(), folder.c_str(), true, L"Open", &code);
    TLOGE(L"run zqv process finish.code: %d, path: %s.\n", code, program.c_str());
    if (code != 0) {
        // Without the platform running, removing the old launcher would leave the user with nothing.
        return;
    }
    process.Close();

    const std::wstring link_name =
        ReadMachineText(LauncherKey(config_.vorn_env_id), L"LinkName", PULIB::kKeyRead);
    // The shortcut name comes from the registry, so it must be a plain name, and it is joined with
    // JoinUntrustedPath. The desktop folder can be overridden through the configuration.
    if (IsPlainFileName(link_name)) {
        const std::wstring desktop =
            config_.desktop_dir ? config_.desktop_dir() : GAMELAUNCHER::GetDesktopDir();
        std::wstring shortcut;
        if (!desktop.empty() && PULIB::JoinUntrustedPath(desktop, link_name + L".desktop", shortcut)) {
            PULIB::RemoveFile(shortcut.c_str());
        }
    }
    // The old launcher is retired only after the platform program has started.
    RetireOldLauncher();
}

void CUpdateWnd::RetireOldLauncher() {
    const std::wstring key = LauncherKey(config_.vorn_env_id);
    const fs::path location(ReadMachineText(key, L"InstallLocation", PULIB::kKeyRead));
    const std::wstring launcher_name = ReadMachineText(key, L"LauncherName", PULIB::kKeyRead);
    const fs::path icon(ReadMachineText(key, L"DisplayIcon", PULIB::kKeyRead));
    std::wstring uninstall = ReadMachineText(key, L"UninstallString", PULIB::kKeyRead);
    // Quotes are stripped at both ends. For example, "\"/opt/l/unins\"" becomes /opt/l/unins.
    while (!uninstall.empty() && uninstall.front() == L'"') {
        uninstall.erase(uninstall.begin());
    }
    while (!uninstall.empty() && uninstall.back() == L'"') {
        uninstall.pop_back();
    }
    // The key is outside input: only the launcher's own files in its own folder are ever removed.
    if (!location.empty() && location.is_absolute()) {
        // The icon file is removed only when its file name equals LauncherName, that name is
        // plain, and the icon is a regular file directly in the install location.
        if (!icon.empty() && icon.filename().wstring() == launcher_name && IsPlainFileName(launcher_name) &&
            IsRegularFileDirectlyIn(icon, location)) {
            PULIB::RemoveFile(icon.wstring().c_str());
        } else if (!icon.empty()) {
            TLOGW(L"DisplayIcon is not the launcher in its install folder; it stays: %s", icon.c_str());
        }
        const fs::path uninstaller(uninstall);
        if (!uninstall.empty() && IsRegularFileDirectlyIn(uninstaller, location)) {
            PULIB::RemoveFile(uninstaller.wstring().c_str());
        } else if (!uninstall.empty()) {
            TLOGW(L"UninstallString is not a file in the install folder; it stays: %s", uninstall.c_str());
        }
    }
    // The uninstall key is deleted whatever happened to the files above, and also when the
    // location was empty or relative.
    PULIB::CRegistry registry;
    registry.Delete(kUninstallRoot,
                    PULIB::FormatW(L"{%s}_is1", PULIB::Utf8ToWide(config_.vorn_env_id).c_str()), true);
}

void CUpdateWnd::Exit() {
    // Only the first call tears down; every later WM_UPDATE_EXIT returns here.
    if (exiting_.exchange(true)) {
        return;
    }
    if (current_box_ != nullptr) {
        // Closing with 0 makes the box answer 0. ShowFailureBox then sees exiting_ and returns
        // without sending a result.
        current_box_->Close(0);
    }
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    {
        std::lock_guard<std::mutex> lock(downloader_mutex_);
        // Copied under the lock so stop runs without holding the mutex.
        downloader = downloader_;
    }
    if (downloader) {
        downloader->stop();  // so the worker's download task ends now, not after the whole file
    }
    // The worker is stopped and dropped before the app exits, so no task posts to the window
    // afterwards.
    if (worker_) {
        worker_->Stop();
        worker_.reset();
    }
    winmsg::KillTimer(GetHWND(), kInstallTimer);
    // A configured exit replaces the process-wide app's Exit.
    if (config_.exit) {
        config_.exit();
    } else {
        CUpdateApp::GetInstance().Exit();
    }
}

void CUpdateWnd::OnClick(DuiLib::TNotifyUI& msg) {
    if (msg.pSender == nullptr) {
        return;
    }
    if (msg.pSender == btn_min_) {
        SendMessage(DuiLib::WM_SYSCOMMAND, DuiLib::SC_MINIMIZE);
    } else if (msg.pSender == btn_close_) {
        PostMessage(WM_UPDATE_EXIT);
    } else if (msg.pSender == btn_open_) {
        // Opening here runs OpenLauncher directly, which also posts the exit.
        OpenLauncher();
    }
}

DuiLib::LRESULT CUpdateWnd::OnSysCommand(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                         bool& handled) {
    // The low four bits of a WM_SYSCOMMAND wParam are used internally by the system, so they are
    // masked before comparing.
    if ((wparam & 0xFFF0) != DuiLib::SC_CLOSE) {
        return WindowImplBase::OnSysCommand(msg, wparam, lparam, handled);
    }
    handled = true;
    // A close is ignored while the install page (tab 1) is shown or a failure box is visible;
    // every other close posts the exit.
    const bool installing = wizard_tab_ != nullptr && wizard_tab_->GetCurSel() == 1;
    const bool boxed = current_box_ != nullptr && DuiLib::IsWindowVisible(current_box_->GetHWND());
    if (!installing && !boxed) {
        PostMessage(WM_UPDATE_EXIT);
    }
    return 0;
}

DuiLib::LRESULT CUpdateWnd::HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam,
                                                DuiLib::LPARAM lparam, bool& handled) {
    // Assumed handled, then set back to false for any message this window does not take.
    handled = true;
    switch (msg) {
        case WM_UPDATE_DOWNLOAD:
            if (!exiting_) {
                Download();
            }
            return 0;
        case WM_UPDATE_INSTALL:
            if (!exiting_) {
                Install();
            }
            return 0;
        case WM_UPDATE_FINISH:
            if (!exiting_) {
                Finish();
            }
            return 0;
        case WM_UPDATE_EXIT:
            Exit();
            return 0;
        case WM_UPDATE_PROGRESS:
            if (progress_download_ != nullptr) {
                progress_download_->SetValue(static_cast<int>(wparam));
            }
            return 0;
        case WM_UPDATE_BOX:
            if (!exiting_) {
                ShowFailureBox(wparam, static_cast<int>(lparam));
            }
            return 0;
        case DuiLib::WM_TIMER:
            // Only the install timer is taken here; other timers go on to the base class.
            if (wparam == kInstallTimer) {
                OnTimer(wparam);
                return 0;
            }
            break;
        default:
            break;
    }
    handled = false;
    return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
}

DuiLib::LRESULT CUpdateWnd::HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam) {
    if (msg == DuiLib::WM_NCLBUTTONDBLCLK) {
        return 0;  // no maximising by a double click on the caption
    }
    return WindowImplBase::HandleMessage(msg, wparam, lparam);
}
