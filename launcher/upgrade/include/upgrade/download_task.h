#pragma once
// um::CDownloadTask: downloads one GAMELAUNCHER::DownloadItem as a task of an n11::tq::TaskQueue. The
// multi-downloader (multi_downloader.h) makes one per item; it is usable on its own queue as well.
//
// Each attempt (onRun) builds a fresh DOWNLOADER::Downloader and waits for its result:
//   - network down (PULIB::IsNetworkConnected false): the attempt fails at once with 10008, no attempt is
//     recorded and no request is made;
//   - the downloader is set up by the transfer policy (app/transfer_policy.h: its User-Agent and write
//     cache) with the task's slice policy (default FIXED_SLICE_COUNT, 1: one slice), kFileInfoTries
//     file-information tries, the speed limit (clamped to int, ClampSpeedLimit), the CA bundle, the
//     DNS-over-HTTPS resolvers of the endpoints, kConnections connections and an MD5 check when the item
//     has an md5; its log lines
//     go to the launcher log (verbose, errors at error level);
//   - after a failed attempt the policy decides (TransferRules::UpgradeItem): 10031 or 10028 with the
//     internet reachable moves the item to the next domain (UpgradeEndpoints::SelectDownloadUrl with the
//     number of attempts used so far); 10001 deletes path + ".tmp" and path + ".dlindex" so that the next
//     attempt starts from nothing; any other code resumes from the downloader's files;
//   - every finished run is noted as a DownloadAttempt; the list ends up in the result's extend.
// The queue runs the task again while attempts remain (Init's retry times; Task::setAttempts).
//
// Bounds: an item with a size (its record's) is downloaded with that size as the most the body may hold
// (DOWNLOADER::setExpectedFileSize, SIZE_AT_MOST: a larger body ends the attempt with 10036 and is
// deleted, as is a body that fails its md5), and every attempt has a time limit derived from the size
// (TransferTimeLimitSeconds; past it the attempt ends with 10037 and the next one resumes), so a server that
// drips an endless body ends neither the disk nor the install's wait.
//
// Slow-host switch: while a download runs with no speed limit (limit <= 0), the game's parallel count
// (CGameVerOperator) is 2 or more and the endpoints' GetHostsEntry is on, the rate is sampled at most once a
// second (by the task's clock; GAMELAUNCHER::SlowHostWatch). A rate below GetHostsIntSetting2() KiB/s adds
// the sample's time to the slow time, any other rate clears it; once the slow time exceeds
// GetHostsIntSetting1() seconds a switch is posted to the host's pool (UpgradeHost::PostTask; run at once on
// the reporting thread when no host is installed or the pool refuses). The switch takes
// SelectDomainByUseCount(), counts it (status 1), removes the slow host from the active list (status 2),
// re-hosts the item, grants retry_times attempts anew, reports the item with 10034 through the finish
// callback and stops the running downloader, so the next attempt downloads from the new host (resuming its
// files: the downloader compares the first host's validators with nothing the new host sends, and goes on
// from the size of the part, the item's md5 checking the result). At most one switch is posted per attempt (a
// stopped attempt may still report slowness until it ends), and a domain equal to the current host (or none)
// switches nothing and starts the slow time again. A switch that finds the attempt ended does nothing.
//
// Finish: when the task ends (success, out of attempts, or stopped while running) the finish callback
// gets the item and a copy of the result (result 0, or the last code; 10012 after a stop); with a parallel
// count of 2 or more the host's use count goes down (status 0) first. An exception escaping an attempt is
// logged and reported the same way with code 9999.
//
// Threads: Init, SetSlicePolicy and SetClock come before the task is queued. onRun, the finish hook and
// the attempt bookkeeping run on a queue worker; the progress and result callbacks on the downloader's
// threads; the switch on a host pool thread; pause, resume, stop and SetMaxDownloadSpeed on any thread.
// One mutex guards the item, the result, the current downloader and the sample members; no callback and
// no downloader call runs under it. The finish callback runs on the queue worker (end) or on the switch's
// thread (10034); it must not block on the task.
//
// Stop: Task::stop() reaches the current downloader at once; an attempt that is between creating its
// downloader and starting it sees the stopped state and does not start (result 10012). The task keeps the
// downloader of its last attempt until it is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/download_item.h"
#include "app/transfer_policy.h"
#include "taskqueue/progress_node.h"
#include "taskqueue/task.h"
#include "tqn/clock.h"
#include "upgrade/download_item_result.h"

namespace DOWNLOADER {
class Downloader;
}

namespace um {

// Result codes of the task beside the downloader's own.
inline constexpr int kDownloadNetworkDown = 10008;
inline constexpr int kDownloadHostSwitched = 10034;
inline constexpr int kDownloadUnexpected = 9999;

// A bytes-per-second limit as the downloader takes it: above INT32_MAX gives INT32_MAX (a limit of 2 GiB/s
// or more must not wrap to a small or negative one), below INT32_MIN gives -1 (no limit).
int ClampSpeedLimit(std::int64_t limit);
// Seconds one attempt at an item of `size` bytes may take (the transfer policy's).
using GAMELAUNCHER::TransferTimeLimitSeconds;
// What every attempt's downloader is set up with: its file-information tries and its connections.
inline constexpr int kFileInfoTries = 3;
inline constexpr int kConnections = 10;
// The rate of one sample in bytes per second (the transfer policy's).
using GAMELAUNCHER::SampleSpeed;

class CDownloadTask : public n11::tq::Task, public std::enable_shared_from_this<CDownloadTask> {
public:
    using FinishCallback = std::function<void(const GAMELAUNCHER::DownloadItem&, CDownloadItemResult)>;

    CDownloadTask();
    ~CDownloadTask() override;

    // DOWNLOADER::SlicePolicy and its value for every attempt.
    void SetSlicePolicy(std::int32_t policy, std::int64_t value);
    // Takes the item, its progress leaf (may be null), the speed limit (<= 0: none), the finish callback
    // (may be empty), the CA bundle (empty: the downloader's default) and the attempts granted (also after
    // a host switch). The task's name becomes the item's path. Always true.
    bool Init(const GAMELAUNCHER::DownloadItem& item, std::shared_ptr<ProgressNode> leaf,
              std::int64_t max_speed, FinishCallback finish_callback, const std::string& ca_path,
              std::int32_t retry_times);
    // Stores the limit and hands it to a running downloader at once.
    void SetMaxDownloadSpeed(std::int64_t max_speed);
    // The clock of the rate samples (default tqn::Clock::System()); its ticks alone time them, so a step
    // of the date changes no sample. The clock must outlive the task.
    void SetClock(const tqn::Clock& clock);

    // Copies, for the owner and tests.
    GAMELAUNCHER::DownloadItem item() const;
    CDownloadItemResult result() const;
    std::vector<DownloadAttempt> attempts() const;
    std::int64_t max_download_speed() const;
    // True while an attempt runs (between the start and the end of onRun).
    bool InAttempt() const;
    // Waits until no attempt runs; false after the time-out.
    bool WaitAttemptEnded(std::chrono::milliseconds timeout) const;

protected:
    bool onRun() override;
    void onPause() override;
    void onResume() override;
    void onFinish() override;
    void onStop() override;
    void onError(const std::exception& error) override;

private:
    bool RunAttempt();
    void OnProgress(std::int64_t total, std::int64_t downloaded);
    void OnResult(int code);
    void CheckSlowHost(std::int64_t downloaded);
    void OnSwitchDomain();
    void ReportFinish();
    std::int64_t Now() const;
    static void OnLogOutput(const std::string& text, bool error);

    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable attempt_ended_;
    GAMELAUNCHER::DownloadItem item_;
    CDownloadItemResult result_;
    std::shared_ptr<DOWNLOADER::Downloader> downloader_;
    std::shared_ptr<ProgressNode> progress_node_;
    std::string ca_path_;
    std::int64_t max_speed_ = 0;
    std::int32_t retry_times_ = 3;
    FinishCallback finish_callback_;
    GAMELAUNCHER::SlowHostWatch slow_watch_;
    std::int32_t slice_policy_ = 2;
    std::int64_t slice_value_ = 1;
    std::vector<DownloadAttempt> attempts_;
    bool switch_pending_ = false;
    bool in_attempt_ = false;
    const tqn::Clock* clock_ = &tqn::Clock::System();
};

}  // namespace um
