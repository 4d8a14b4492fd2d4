#pragma once
// um::CLauncherUpgradeMgr: keeps the launcher itself current. It fetches the launcher's pack manifest
// (save/launcher.json, upgrade/upgrade_pack.h) from the policy service, or from the back-door version
// service when the launcher back-door switch is on, lets the manifest decide whether a newer launcher
// exists, and hands the newest entry to the upgrade controller's callback. When the user accepts, the
// controller calls RunUpdateProcess, which starts the updater `Update` in the program folder, and then
// closes the launcher.
//
// It works through the seams: the options record and the worker pool of um::UpgradeHost (no host: a check
// posts nothing, status and progress changes do nothing), the manifest store and the launcher version of
// um::UpgradeStores, the back-door switches, domains, resolvers, REST GET and channel name of
// um::UpgradeEndpoints, and the user texts of um::UpgradeTexts.
//
// Manifest location: the back-door service's launcher URL when the switch is on; else migrate_policy_url
// of the options when the channel name is not empty, else policy_url, followed by "launcher.json". The
// user-facing check adds "?" and the current time in whole minutes since 1970 (UTC), so its URL changes
// once a minute; the silent check's URL has no query.
//
// The checks (both run as one task on the application worker pool and return at once):
//   CheckUpdateBySilent  fetches the manifest; when it parses, its latest entry becomes pack_info; then the
//                        callback gets a copy of pack_info, whatever the outcome (after a failure the record
//                        of the last successful check, or a new record with version code -1). Touches no
//                        status, progress, idle flag or box.
//   CheckUpdate          idle false, status LAUNCHER_CHECKING_POLICY, progress 0 of 1; fetches the manifest
//                        with its progress shown; progress 100 of 100, idle true, the status from before.
//                        A newer launcher (than the installed launcher version code): pack_info becomes the
//                        latest entry and the callback gets a copy. Already newest: a "HINT" box with the
//                        text of "LAUNCHER_CHECK_NOUPDATE". A failed fetch or an unreadable manifest: a
//                        "HINT" box with the hint text of LAUNCHER_CHECK_FAILED, code "1001001" and number
//                        0 (fetch failed) or 1 (manifest failed). No callback in either case.
// Every check sets the options' launcher_checked flag once its fetch has ended, whatever the outcome (the
// game update check waits for it). Checks run one at a time: a second check waits in a queue for the first,
// and one pool task runs the queue. No lock of the manager is held while a check fetches, calls its
// callback or shows a box.
//
// Boxes: kind 0 (the plain box) with the OK button, handed to the options' on_msg_box when it is set.
//
// Downloads go through the transfer policy (app/transfer_policy.h) and the fetches both managers share
// (src/manifest_fetch.h). DownloadLauncherFile makes up to three attempts through DownloadFile
// (TransferRules::Manifest), the later ones after RetryPause's growing pause (Stop ends a pause at once,
// with false). 0 ends with true; 10012 (canceled by Stop) ends with false at once; 10028 with the network
// down ends with false, and with the network up moves the URL to the domain at the attempt number
// (UpgradeEndpoints::GetDomainAt, which also rebuilds the policy addresses; done after the third attempt
// as well); any other code keeps the URL. DownloadFile removes the target, "<target>.dlindex" and
// "<target>.tmp" first, so nothing is resumed, and runs one single-stream download with the policy's
// write cache and User-Agent, the options' CA bundle and the resolvers. DownloadFileByBackdoor is a GET
// with a 5-second time-out; a 200 answer's body replaces the target as a whole file (temp file and
// rename), and the result is whether that worked; any other answer writes nothing.
//
// Stop ends a running download (it ends with 10012) and is sticky: after it no download or back-door GET
// starts, so checks still queued end as failed fetches (a back-door GET already running is not cut short).
// The destructor stops and waits for the checks already posted.
//
// RunUpdateProcess starts `Update` from the program folder, in the program folder, without waiting, with
// one argument for each of nine options, always all present and in this order:
//   --version=V --version_code=N --url=U --pack_size=N --pack_md5=M --lang=L --is_backdoor=0|1
//   --channel_name=C --game_path=P
// The values follow GAMELAUNCHER::RefusedUpdaterValue's rules (app/updater_values.h); P is taken as it
// stands (one argument, never split). A refused value starts nothing (code 87). True when the updater
// started; otherwise (999 the program is missing, 87 a refused value, else the shell error code of the start,
// pulib/shell.h) an error log line, a CTrackUpdaterFinish event with the code and the reason "run update
// process failed.", a "RUN_PROMPT" box with the error text of code "3003002", and false.
//
// Threads: the checks run on the pool; downloads, their progress and log sinks on the downloader's threads.
// Stop, SetUpgradeStatus, UpdateProgress and pack_info may be called from any thread; RunUpdateProcess from
// the user-interface thread. Every member shared between them is guarded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/updater_values.h"
#include "downloader/downloader.h"
#include "tqn/clock.h"
#include "upgrade/upgrade_pack.h"

namespace um {

class ManifestFetch;
class UpgradeHost;

// The values of the updater's command line, with the rules both programs share.
using UpdaterValues = GAMELAUNCHER::UpdaterValues;

// The nine arguments of the updater's command line for values, or false (args untouched) when a value is
// refused (see above).
bool BuildUpdaterArguments(const UpdaterValues& values, std::vector<std::string>* args);

class CLauncherUpgradeMgr {
public:
    using CheckCallback = std::function<void(UpgradePackInfo)>;

    // The updater's file name in the program folder.
    static constexpr const wchar_t* kUpdaterName = L"Update";
    // Start codes of RunUpdateProcess besides the shell's.
    static constexpr int kUpdaterMissing = 999;
    static constexpr int kInvalidParameter = 87;

    CLauncherUpgradeMgr();
    // clock: the time of day the user-facing check's URL is built from (its wall clock); it must outlive
    // the manager.
    explicit CLauncherUpgradeMgr(const tqn::Clock& clock);
    ~CLauncherUpgradeMgr();
    CLauncherUpgradeMgr(const CLauncherUpgradeMgr&) = delete;
    CLauncherUpgradeMgr& operator=(const CLauncherUpgradeMgr&) = delete;

    void CheckUpdate(CheckCallback callback);
    void CheckUpdateBySilent(CheckCallback callback);

    bool DownloadLauncherFile(const std::string& url, const std::string& target,
                              DOWNLOADER::ResultCallback result_callback,
                              DOWNLOADER::ProgressCallback progress_callback);
    std::shared_future<DOWNLOADER::Result> DownloadFile(const std::string& url, const std::string& target,
                                                        DOWNLOADER::ResultCallback result_callback,
                                                        DOWNLOADER::ProgressCallback progress_callback);
    bool DownloadFileByBackdoor(const std::string& url, const std::string& target);
    void DownloadLogOutput(const std::string& text, bool error);

    bool RunUpdateProcess();
    void Stop();

    // Stores status as the option state (the old one becomes the previous state; the state hook is called
    // on a change).
    void SetUpgradeStatus(int status);
    // Stores total, done and done / total * 100 (cut to a whole number, at most 100; 0 when total is not
    // above 0) and calls the options' on_progress with the progress text and the percentage.
    void UpdateProgress(std::int64_t total, std::int64_t done);

    // The launcher version chosen by the last successful check.
    UpgradePackInfo pack_info() const;

private:
    class TaskToken;
    class DrainRun;
    struct PendingCheck {
        bool user_facing = false;
        CheckCallback callback;
        std::shared_ptr<TaskToken> token;
    };

    void Post(bool user_facing, CheckCallback callback);
    // On the pool: runs the queued checks in order until the queue is empty.
    void RunChecks(UpgradeHost& host);
    // The pool dropped the task that would have run the queue: the queued checks go unrun.
    void DropChecks();
    void RunSilentCheck(UpgradeHost& host, const CheckCallback& callback);
    void RunUserCheck(UpgradeHost& host, const CheckCallback& callback);
    // Fetches the manifest into the manifest store's file.
    bool FetchManifest(UpgradeHost& host, bool with_minute, DOWNLOADER::ProgressCallback progress);
    void ShowBox(UpgradeHost& host, const std::wstring& title_key, const std::wstring& text);

    const tqn::Clock& clock_;

    mutable std::mutex mutex_;  // guards the members below
    std::condition_variable tasks_done_;
    UpgradePackInfo pack_info_;
    int pending_tasks_ = 0;
    // The manifest downloads and back-door fetches with the pauses between attempts; Stop is sticky.
    std::unique_ptr<ManifestFetch> fetch_;
    std::deque<PendingCheck> checks_;  // posted checks not yet started, oldest first
    bool draining_ = false;            // a pool task runs the queue (or is posted to)
};

}  // namespace um
