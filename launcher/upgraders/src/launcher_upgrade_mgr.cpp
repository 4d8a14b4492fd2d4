/*
 * Checks whether a newer launcher is published and starts the external updater to install it. Each
 * check request, user-facing or silent, is queued in checks_ and run one at a time by a single
 * drain task posted to the host's pool. TaskToken keeps a count of live checks so the destructor
 * can wait for them. DrainRun empties the queue if that task never runs. A check fetches the
 * manifest through ManifestFetch, initialises the launcher pack, stores the latest pack info under
 * mutex_ and hands it to the callback. RunUpdateProcess later passes that stored info to the
 * updater on its command line.
 */
#include "upgraders/launcher_upgrade_mgr.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <utility>

#include "app/game_start.h"
#include "app/launcher_option.h"
#include "app/track_updater_finish.h"
#include "app/transfer_policy.h"
#include "app/updater_values.h"
#include "capped_download.h"
#include "manifest_fetch.h"
#include "pulib/files.h"
#include "pulib/network.h"
#include "pulib/paths.h"
#include "pulib/process.h"
#include "pulib/shell.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "timber/timber.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_stores.h"
#include "upgraders/upgrade_texts.h"

namespace um {
namespace {

// File name appended to the policy URL; the backdoor path uses its own URL instead.
constexpr const char* kManifestName = "launcher.json";

}  // namespace

// When RefusedUpdaterValue names a field, *args is left untouched and false is returned. Otherwise
// *args is overwritten with nine --key=value entries, with is_backdoor written as "1" or "0". For
// example, version_code 42 becomes "--version_code=42".
bool BuildUpdaterArguments(const UpdaterValues& values, std::vector<std::string>* args) {
    const std::string refused = GAMELAUNCHER::RefusedUpdaterValue(values);
    if (!refused.empty()) {
        TLOGE("the %s is refused for the updater's command line.", refused.c_str());
        return false;
    }
    *args = {"--version=" + values.version,
             "--version_code=" + std::to_string(values.version_code),
             "--url=" + values.url,
             "--pack_size=" + std::to_string(values.pack_size),
             "--pack_md5=" + values.pack_md5,
             "--lang=" + values.lang,
             std::string("--is_backdoor=") + (values.is_backdoor ? "1" : "0"),
             "--channel_name=" + values.channel_name,
             "--game_path=" + values.game_path};
    return true;
}

// Counts a posted check until its task has run or been dropped, so the destructor can wait for it.
class CLauncherUpgradeMgr::TaskToken {
public:
    // Takes mutex_ to count the check. The token is made outside Post's own lock because this
    // constructor locks the same mutex.
    explicit TaskToken(CLauncherUpgradeMgr& mgr) : mgr_(mgr) {
        std::lock_guard<std::mutex> lock(mgr_.mutex_);
        ++mgr_.pending_tasks_;
    }
    // The destructor takes mutex_, so a token must never be released while its thread holds that
    // mutex. RunChecks and DropChecks both release tokens only after unlocking. notify_all wakes
    // the destructor's wait so it can recheck the count.
    ~TaskToken() {
        std::lock_guard<std::mutex> lock(mgr_.mutex_);
        --mgr_.pending_tasks_;
        mgr_.tasks_done_.notify_all();
    }
    TaskToken(const TaskToken&) = delete;
    TaskToken& operator=(const TaskToken&) = delete;

private:
    CLauncherUpgradeMgr& mgr_;
};

// Delegates with the system clock. The other constructor accepts any clock, which drives the
// minute stamp in FetchManifest.
CLauncherUpgradeMgr::CLauncherUpgradeMgr() : CLauncherUpgradeMgr(tqn::Clock::System()) {}

CLauncherUpgradeMgr::CLauncherUpgradeMgr(const tqn::Clock& clock)
    : clock_(clock), fetch_(std::make_unique<ManifestFetch>()) {}

// Stop is called first so a fetch in progress ends. The wait then holds the destructor until every
// queued or running check has released its token.
CLauncherUpgradeMgr::~CLauncherUpgradeMgr() {
    Stop();
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_done_.wait(lock, [this] { return pending_tasks_ == 0; });
}

void CLauncherUpgradeMgr::CheckUpdate(CheckCallback callback) {
    Post(true, std::move(callback));
}

void CLauncherUpgradeMgr::CheckUpdateBySilent(CheckCallback callback) {
    Post(false, std::move(callback));
}

// Ends the queue's run when the pool drops the drain task unrun, so no check waits for it forever.
class CLauncherUpgradeMgr::DrainRun {
public:
    explicit DrainRun(CLauncherUpgradeMgr& mgr) : mgr_(mgr) {}
    // If the drain lambda is destroyed without having run, DropChecks discards the queue and
    // clears draining_. Without this, later checks would sit behind a drain that never comes. ran_
    // is set on the worker thread and may be read on another thread.
    ~DrainRun() {
        if (!ran_)
            mgr_.DropChecks();
    }
    DrainRun(const DrainRun&) = delete;
    DrainRun& operator=(const DrainRun&) = delete;
    void MarkRan() { ran_ = true; }

private:
    CLauncherUpgradeMgr& mgr_;
    std::atomic<bool> ran_{false};
};

// With no host the callback is dropped and never called. Only the Post that finds draining_ false
// posts a task; later calls only append to the queue that task is already draining.
void CLauncherUpgradeMgr::Post(bool user_facing, CheckCallback callback) {
    std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    if (!host) {
        TLOGE("no application object; the launcher check is not posted.");
        return;
    }
    auto token = std::make_shared<TaskToken>(*this);
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        checks_.push_back({user_facing, std::move(callback), std::move(token)});
        start = !draining_;
        draining_ = true;
    }
    if (!start) {
        return;  // the task draining the queue runs it after the checks before it
    }
    auto run = std::make_shared<DrainRun>(*this);
    const bool posted = host->PostTask([this, host, run] {
        run->MarkRan();
        RunChecks(*host);
    });
    // When the pool refuses the task, nothing drains the queue. DrainRun's destructor empties it
    // once its last copy is gone, and launcher_checked is set as though a check had run.
    if (!posted) {
        TLOGE("the worker pool refused the launcher check.");
        host->Options().launcher_checked.exchange(true);
    }
}

void CLauncherUpgradeMgr::RunChecks(UpgradeHost& host) {
    // Checks run one at a time, each with no lock held: their fetch, callback and boxes may take as long
    // as they need and may post further checks. The last check's token is let go only once this task no
    // longer touches the manager, so the destructor cannot end under it.
    PendingCheck check;
    // draining_ is cleared under the same lock that finds the queue empty, so a check pushed right
    // after that sees draining_ false and posts a new task. Assigning to check releases the
    // previous check's token only after the lock is dropped.
    for (;;) {
        PendingCheck next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (checks_.empty()) {
                draining_ = false;
                return;
            }
            next = std::move(checks_.front());
            checks_.pop_front();
        }
        check = std::move(next);
        if (check.user_facing) {
            RunUserCheck(host, check.callback);
        } else {
            RunSilentCheck(host, check.callback);
        }
    }
}

// Dropped checks never have their callbacks called.
void CLauncherUpgradeMgr::DropChecks() {
    std::deque<PendingCheck> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(checks_);
        draining_ = false;
    }
    // The checks' tokens go here, with the mutex released (their destructor takes it).
}

void CLauncherUpgradeMgr::RunSilentCheck(UpgradeHost& host, const CheckCallback& callback) {
    FUNC_TRACE();
    const bool fetched = FetchManifest(host, false, nullptr);
    host.Options().launcher_checked.exchange(true);

    std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    IUpgradePack& pack = stores->LauncherUpgradePack();
    if (fetched && pack.Init(GetUpgradeEndpoints()->IsLauncherOn(), 0)) {
        std::lock_guard<std::mutex> lock(mutex_);
        pack_info_ = pack.latest_info();
    }
    if (callback) {
        callback(pack_info());
    }
}

// The launcher state from before the check is saved and restored once the fetch ends. The callback
// runs only when a newer version exists. Otherwise the user sees either a "no update" box or a
// failure box.
void CLauncherUpgradeMgr::RunUserCheck(UpgradeHost& host, const CheckCallback& callback) {
    FUNC_TRACE();
    GAMELAUNCHER::tagLauncherOption& option = host.Options();
    const GAMELAUNCHER::emLauncherState before = option.launcher_state.load();
    GAMELAUNCHER::SetOptionIdle(&option, false);
    SetUpgradeStatus(GAMELAUNCHER::LAUNCHER_CHECKING_POLICY);
    UpdateProgress(1, 0);

    const bool fetched = FetchManifest(host, true, [this](std::int64_t total, std::int64_t downloaded) {
        UpdateProgress(total, downloaded);
    });
    option.launcher_checked.exchange(true);

    UpdateProgress(100, 100);
    GAMELAUNCHER::SetOptionIdle(&option, true);
    SetUpgradeStatus(before);

    std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    std::shared_ptr<UpgradeEndpoints> endpoints = GetUpgradeEndpoints();
    std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    IUpgradePack& pack = stores->LauncherUpgradePack();
    const bool back_door = endpoints->IsLauncherOn();
    if (fetched && pack.Init(back_door, 0)) {
        if (pack.HasNewVersion(stores->GetLauncherVersionCode())) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pack_info_ = pack.latest_info();
            }
            if (callback) {
                callback(pack_info());
            }
        } else {
            ShowBox(host, L"HINT", texts->GetText(L"LAUNCHER_CHECK_NOUPDATE"));
        }
        return;
    }
    // The number in the failure text is 1 when the manifest arrived but the pack rejected it, and
    // 0 when the fetch itself failed.
    ShowBox(host, L"HINT",
            texts->FormatHintText(GAMELAUNCHER::LAUNCHER_CHECK_FAILED, L"1001001", fetched ? 1 : 0, back_door,
                                  true));
}

// The backdoor path ignores with_minute and progress. The normal path uses the policy URL when
// there is no channel name and the migrate URL otherwise. With with_minute set, minutes since the
// epoch are added as a query, so at 28000000 minutes the URL ends in "launcher.json?28000000" and
// changes once a minute.
bool CLauncherUpgradeMgr::FetchManifest(UpgradeHost& host, bool with_minute,
                                        DOWNLOADER::ProgressCallback progress) {
    std::shared_ptr<UpgradeEndpoints> endpoints = GetUpgradeEndpoints();
    const std::string target = PULIB::WideToUtf8(GetUpgradeStores()->LauncherUpgradePack().GetFilePath());
    if (endpoints->IsLauncherOn()) {
        return DownloadFileByBackdoor(endpoints->GetLauncherVersionUrl(), target);
    }
    const GAMELAUNCHER::tagLauncherOption& option = host.Options();
    std::string url =
        endpoints->GetChannelName().empty() ? option.GetPolicyUrl() : option.GetMigratePolicyUrl();
    url += kManifestName;
    if (with_minute) {
        const auto minutes =
            std::chrono::duration_cast<std::chrono::minutes>(clock_.Now().time_since_epoch()).count();
        url += "?" + std::to_string(minutes);
    }
    return DownloadLauncherFile(url, target, nullptr, std::move(progress));
}

bool CLauncherUpgradeMgr::DownloadLauncherFile(const std::string& url, const std::string& target,
                                               DOWNLOADER::ResultCallback result_callback,
                                               DOWNLOADER::ProgressCallback progress_callback) {
    FUNC_TRACE();
    TRANSFER_LOG_TAG(tag);
    // FetchManifest is given an attempt function per URL and a connectivity test. Each attempt
    // blocks on the download's future and returns its Result as an int.
    return fetch_->FetchManifest(
        tag, "launcher file", url,
        [&](const std::string& current) {
            return static_cast<int>(DownloadFile(current, target, result_callback, progress_callback).get());
        },
        [] { return PULIB::IsNetworkConnected(); });
}

std::shared_future<DOWNLOADER::Result> CLauncherUpgradeMgr::DownloadFile(
    const std::string& url, const std::string& target, DOWNLOADER::ResultCallback result_callback,
    DOWNLOADER::ProgressCallback progress_callback) {
    std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    // The download is capped at kMaxManifestBytes and uses the host's CA file, or an empty path
    // when there is no host. Downloader lines are forwarded to the transfer log.
    return fetch_->Download(url, target, std::move(result_callback), std::move(progress_callback),
                            kMaxManifestBytes, host ? host->Options().GetCaFile() : std::string(),
                            [this](const std::string& text, bool error) { DownloadLogOutput(text, error); });
}

bool CLauncherUpgradeMgr::DownloadFileByBackdoor(const std::string& url, const std::string& target) {
    FUNC_TRACE();
    TRANSFER_LOG_TAG(tag);
    return fetch_->Backdoor(tag, url, target);
}

void CLauncherUpgradeMgr::DownloadLogOutput(const std::string& text, bool error) {
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::ForwardDownloaderLine(tag, text, error);
}

// code starts as kUpdaterMissing and keeps that value when the updater binary is not beside the
// module. Every value passed to the updater comes from one pack_info() snapshot.
bool CLauncherUpgradeMgr::RunUpdateProcess() {
    FUNC_TRACE();
    const std::wstring folder = PULIB::GetModuleDir();
    const std::wstring program = folder + L"/" + kUpdaterName;
    int code = kUpdaterMissing;
    if (PULIB::IsFile(program.c_str())) {
        std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
        std::shared_ptr<UpgradeEndpoints> endpoints = GetUpgradeEndpoints();
        const UpgradePackInfo info = pack_info();
        UpdaterValues values;
        values.version = info.version;
        values.version_code = info.version_code;
        values.url = info.download_url;
        values.pack_size = info.pack_size;
        values.pack_md5 = info.pack_md5;
        values.lang = host ? host->Options().GetLanguage() : std::string();
        values.is_backdoor = endpoints->IsLauncherOn();
        values.channel_name = endpoints->GetChannelName();
        values.game_path = PULIB::WideToUtf8(GetUpgradeStores()->GetGamePath());

        std::vector<std::string> args;
        if (!BuildUpdaterArguments(values, &args)) {
            code = kInvalidParameter;
        } else {
            std::string line;
            // The joined line is built only for the log; StartProcess receives the arguments as
            // separate entries.
            for (const std::string& arg : args) {
                line += " " + arg;
            }
            TLOGI(L"run update process: %s %s.", program.c_str(), PULIB::Utf8ToWide(line).c_str());
            code = 0;
            int error = 0;
            PULIB::ProcessHandle process =
                PULIB::StartProcess(PULIB::WideToUtf8(program), args, PULIB::WideToUtf8(folder), &error);
            if (process) {
                process.Close();  // the updater runs on after the launcher has closed
            } else {
                // StartProcess's error number is converted to a shell error code for the track and
                // the box.
                code = PULIB::ShellErrorFromErrno(error);
            }
        }
    }
    if (code == 0) {
        return true;
    }

    // Every failure returns false, but the track and the box are sent only when a host exists.
    TLOGE(L"run game failed.code: %d, path: %s.\n", code, program.c_str());
    std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    if (host) {
        auto track = std::make_unique<CTrackUpdaterFinish>();
        track->result = code;
        track->reason = "run update process failed.";
        host->PostTrack(std::move(track));
        std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
        ShowBox(*host, L"RUN_PROMPT",
                texts->FormatErrorText(L"RUN_PROMPT", L"3003002", static_cast<std::uint32_t>(code),
                                       GetUpgradeEndpoints()->IsGameOn(), true));
    }
    return false;
}

void CLauncherUpgradeMgr::Stop() {
    fetch_->Stop();
}

void CLauncherUpgradeMgr::SetUpgradeStatus(int status) {
    std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    if (host) {
        GAMELAUNCHER::SetOptionState(&host->Options(), status);
    }
}

// percent stays 0 when total or done is not positive, and is capped at 100. For total 200 and done
// 50, ratio is 25.0, so percent is 25. The start call UpdateProgress(1, 0) therefore shows 0. The
// option fields are written even when no on_progress handler is set.
void CLauncherUpgradeMgr::UpdateProgress(std::int64_t total, std::int64_t done) {
    std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    if (!host) {
        return;
    }
    std::int32_t percent = 0;
    if (total > 0 && done > 0) {
        const double ratio = static_cast<double>(done) / static_cast<double>(total) * 100.0;
        percent = ratio >= 100.0 ? 100 : static_cast<std::int32_t>(ratio);
    }
    GAMELAUNCHER::tagLauncherOption& option = host->Options();
    option.total = total;
    option.downloaded = done;
    option.percent = percent;
    if (option.on_progress) {
        option.on_progress(GetUpgradeTexts()->FormatProgress(&option, false), percent);
    }
}

// Returns a copy taken under mutex_, so callers get a consistent snapshot while the drain task may
// be replacing pack_info_.
UpgradePackInfo CLauncherUpgradeMgr::pack_info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pack_info_;
}

// Nothing is shown when no on_msg_box handler is set. The title is looked up from title_key, while
// text is used as given.
void CLauncherUpgradeMgr::ShowBox(UpgradeHost& host, const std::wstring& title_key,
                                  const std::wstring& text) {
    GAMELAUNCHER::tagLauncherOption& option = host.Options();
    if (!option.on_msg_box) {
        return;
    }
    GAMELAUNCHER::tagMsgBoxInfo box;
    box.type = 0;
    box.title = GetUpgradeTexts()->GetText(title_key);
    box.text = text;
    box.style = 1;
    option.on_msg_box(box);
}

}  // namespace um
