/*
 * Runs one download item as a queue task. Each onRun is one attempt: it builds a fresh downloader,
 * blocks on its result, logs it, and on failure lets the upgrade transfer rule decide whether the
 * next attempt goes to another host and drops the partial files. Progress callbacks feed the
 * progress node and a slow-host watch. A slow parallel download posts a host task that moves the
 * item's URL to another domain, reports the switch through the finish callback and stops the
 * downloader, so the queue's next attempt uses the new host. mutex_ guards the shared fields, and
 * the downloader is called with it released because its threads call back into this task.
 */
#include "upgrade/download_task.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "app/transfer_policy.h"
#include "downloader/downloader.h"
#include "pulib/files.h"
#include "pulib/network.h"
#include "pulib/strings.h"
#include "pulib/system_info.h"
#include "pulib/url.h"
#include "timber/timber.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_host.h"

namespace um {
namespace {

// Slow-host switching and the domain status reset apply only when the operator's parallel count is
// 2 or more.
bool SwitchEnabled() {
    return CGameVerOperator::GetInstance().GetParallelCount() >= 2;
}

}  // namespace

// Fits a 64-bit limit into the downloader's int. Values above INT_MAX saturate, so 3000000000
// becomes 2147483647; values below INT_MIN become -1; everything else, zero and negatives
// included, passes unchanged.
int ClampSpeedLimit(std::int64_t limit) {
    if (limit > INT_MAX)
        return INT_MAX;
    if (limit < INT_MIN)
        return -1;
    return static_cast<int>(limit);
}

CDownloadTask::CDownloadTask() = default;

CDownloadTask::~CDownloadTask() {
    // The downloader's callbacks use this object: end its run while every member still stands.
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, but stopped after the lock is released, because the
        // downloader's callbacks lock mutex_.
        downloader = std::move(downloader_);
    }
    if (downloader)
        downloader->stop();
    downloader.reset();
}

void CDownloadTask::SetSlicePolicy(std::int32_t policy, std::int64_t value) {
    std::lock_guard lock(mutex_);
    slice_policy_ = policy;
    slice_value_ = value;
}

// Also resets the attempt log and gives the queue retry_times attempts; the item path becomes the
// task name used in error logs. It returns true in every case, and a null leaf means progress is
// not forwarded.
bool CDownloadTask::Init(const GAMELAUNCHER::DownloadItem& item, std::shared_ptr<ProgressNode> leaf,
                         std::int64_t max_speed, FinishCallback finish_callback, const std::string& ca_path,
                         std::int32_t retry_times) {
    FUNC_TRACE();
    std::lock_guard lock(mutex_);
    item_ = item;
    progress_node_ = std::move(leaf);
    max_speed_ = max_speed;
    finish_callback_ = std::move(finish_callback);
    ca_path_ = ca_path;
    retry_times_ = retry_times;
    setAttempts(retry_times);
    setName(item.path);
    attempts_.clear();
    return true;
}

// The limit is kept for later attempts and also applied, clamped, to a running downloader. Any
// positive limit turns off slow-host switching in CheckSlowHost.
void CDownloadTask::SetMaxDownloadSpeed(std::int64_t max_speed) {
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    {
        std::lock_guard lock(mutex_);
        max_speed_ = max_speed;
        downloader = downloader_;
    }
    if (downloader)
        downloader->setMaxDownloadSpeed(ClampSpeedLimit(max_speed));
}

void CDownloadTask::SetClock(const tqn::Clock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
}

GAMELAUNCHER::DownloadItem CDownloadTask::item() const {
    std::lock_guard lock(mutex_);
    return item_;
}

CDownloadItemResult CDownloadTask::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::vector<DownloadAttempt> CDownloadTask::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

std::int64_t CDownloadTask::max_download_speed() const {
    std::lock_guard lock(mutex_);
    return max_speed_;
}

bool CDownloadTask::InAttempt() const {
    std::lock_guard lock(mutex_);
    return in_attempt_;
}

// True once no attempt is running, false if the timeout passes first; AttemptScope's notify wakes
// the wait.
bool CDownloadTask::WaitAttemptEnded(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return attempt_ended_.wait_for(lock, timeout, [this] { return !in_attempt_; });
}

std::int64_t CDownloadTask::Now() const {
    return clock_->TicksMs();
}

// AttemptScope keeps in_attempt_ set for the whole of RunAttempt, early returns included, and
// wakes the waiters on exit. OnSwitchDomain reads the flag to ignore a switch that arrives after
// the attempt has ended.
bool CDownloadTask::onRun() {
    FUNC_TRACE();
    struct AttemptScope {
        CDownloadTask& task;
        explicit AttemptScope(CDownloadTask& t) : task(t) {
            std::lock_guard lock(task.mutex_);
            task.in_attempt_ = true;
        }
        ~AttemptScope() {
            {
                std::lock_guard lock(task.mutex_);
                task.in_attempt_ = false;
            }
            task.attempt_ended_.notify_all();
        }
    } scope(*this);
    return RunAttempt();
}

bool CDownloadTask::RunAttempt() {
    // A disconnected network fails the attempt at once with kDownloadNetworkDown, before any
    // downloader is built.
    if (!PULIB::IsNetworkConnected()) {
        std::lock_guard lock(mutex_);
        TLOGE("network is not connetion.url: %s, path: %s, code: %d", item_.url.c_str(), item_.path.c_str(),
              result_.result);
        result_.result = kDownloadNetworkDown;
        return false;
    }

    std::string url, path, md5, ca_path;
    std::int64_t max_speed = 0, slice_value = 1, size = 0;
    std::int32_t slice_policy = 2;
    {
        std::lock_guard lock(mutex_);
        slow_watch_.Restart(Now());
        switch_pending_ = false;
        result_.url = item_.url;
        result_.size = static_cast<double>(item_.size);
        url = item_.url;
        path = item_.path;
        md5 = item_.md5;
        size = item_.size;
        ca_path = ca_path_;
        max_speed = max_speed_;
        slice_policy = slice_policy_;
        slice_value = slice_value_;
    }
    const std::int64_t started_ms = Now();

    auto downloader = std::make_shared<DOWNLOADER::Downloader>();
    GAMELAUNCHER::TransferSetup setup;
    setup.slice_policy = static_cast<DOWNLOADER::SlicePolicy>(slice_policy);
    setup.slice_value = slice_value;
    setup.file_info_tries = kFileInfoTries;
    setup.ca_path = ca_path;
    setup.doh_urls = GetUpgradeEndpoints()->GetDohServers();
    setup.connections = kConnections;
    setup.md5 = md5;
    setup.log_sink = &OnLogOutput;
    GAMELAUNCHER::SetUpDownloader(*downloader, setup);
    downloader->setMaxDownloadSpeed(ClampSpeedLimit(max_speed));
    // The record's size bounds the body: a server cannot make an item larger (or endless) than it says.
    if (size > 0)
        downloader->setExpectedFileSize(size, DOWNLOADER::SIZE_AT_MOST);
    // The time limit scales with the recorded size.
    downloader->setTimeLimit(TransferTimeLimitSeconds(size));

    std::shared_ptr<DOWNLOADER::Downloader> previous;
    {
        std::lock_guard lock(mutex_);
        // The downloader is published before it starts, so onStop, onPause, onResume and
        // SetMaxDownloadSpeed reach it. The speed limit is read again because it may have changed
        // during setup.
        previous = std::exchange(downloader_, downloader);
        result_.start_time_ = clock_->Ticks();
        max_speed = max_speed_;  // a limit set while the downloader was being set up
    }
    previous.reset();  // its run ended with the previous attempt
    downloader->setMaxDownloadSpeed(ClampSpeedLimit(max_speed));

    // A stop that came between the queue's check and now found no downloader to stop: the attempt must
    // not run a whole file after it.
    if (state() == kStopped) {
        std::lock_guard lock(mutex_);
        TLOGW("task stopped before its download began.path: %s", path.c_str());
        result_.result = DOWNLOADER::CANCELED;
        return false;
    }
    std::shared_future<DOWNLOADER::Result> future = downloader->start(
        url, path, [this](DOWNLOADER::Result code) { OnResult(code); },
        [this](std::int64_t total, std::int64_t downloaded) { OnProgress(total, downloaded); }, nullptr);
    if (state() == kStopped)
        downloader->stop();  // the stop hook may have reached the downloader before it started
    // Blocks until the downloader returns its result. The callbacks capture this, which is why the
    // destructor stops any downloader first.
    const int code = future.get();

    std::string current_url;
    std::int32_t retry_times = 0;
    {
        std::lock_guard lock(mutex_);
        // One log entry per attempt: the URL it used, the code, an empty message and the elapsed
        // milliseconds.
        attempts_.push_back({url, code, "", Now() - started_ms});
        result_.result = code;
        current_url = item_.url;
        retry_times = retry_times_;
        if (code != DOWNLOADER::SUCCESSED)
            TLOGE("download failed.url: %s,path: %s,code: %d", current_url.c_str(), path.c_str(), code);
    }
    if (code == DOWNLOADER::SUCCESSED)
        return true;
    // The task queue counts the attempts (and runs the next one); the policy says where it goes.
    const GAMELAUNCHER::TransferRule rule = GAMELAUNCHER::TransferRules::UpgradeItem(retry_times);
    // Attempts used so far. For example, retry_times 3 with 2 attempts left gives 1; this count
    // also steers SelectDownloadUrl.
    const auto used = static_cast<std::uint32_t>(retry_times - attemptsLeft());
    GAMELAUNCHER::AttemptEnd end{code, static_cast<int>(used), true};
    // Internet reachability is checked only for codes the rule treats as switch codes; for all
    // other codes network_up stays true.
    if (GAMELAUNCHER::IsSwitchCode(rule, code))
        end.network_up = PULIB::IsInternetConnectedByNlm();
    const GAMELAUNCHER::AttemptVerdict verdict = GAMELAUNCHER::DecideAttemptEnd(rule, end);
    // Comparing against current_url keeps a URL that OnSwitchDomain has already replaced during
    // the attempt.
    if (verdict.next_host) {
        const std::string next = GetUpgradeEndpoints()->SelectDownloadUrl(current_url, used, false);
        std::lock_guard lock(mutex_);
        if (item_.url == current_url)  // a host switch meanwhile has chosen already
            item_.url = next;
    }
    // Deleting the .tmp and .dlindex files makes the next attempt start from zero instead of
    // resuming.
    if (verdict.fresh) {
        PULIB::RemoveFile(PULIB::Utf8ToWide(path + ".tmp").c_str());
        PULIB::RemoveFile(PULIB::Utf8ToWide(path + ".dlindex").c_str());
    }
    return false;
}

// Only a successful result sets the progress to the item's full size; a failure leaves the last
// reported value.
void CDownloadTask::OnResult(int code) {
    if (code != DOWNLOADER::SUCCESSED)
        return;
    std::shared_ptr<ProgressNode> leaf;
    std::int64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        result_.size = static_cast<double>(item_.size);
        leaf = progress_node_;
        size = item_.size;
    }
    if (leaf)
        leaf->Update(size);
}

// The total is ignored; result_.size always comes from the item record.
void CDownloadTask::OnProgress(std::int64_t total, std::int64_t downloaded) {
    (void)total;
    std::shared_ptr<ProgressNode> leaf;
    {
        std::lock_guard lock(mutex_);
        result_.size = static_cast<double>(item_.size);
        result_.downloaded_size = downloaded;
        leaf = progress_node_;
    }
    if (leaf)
        leaf->Update(downloaded);
    CheckSlowHost(downloaded);
}

// Returns without action when there is no downloader, it is not downloading, switching is off, a
// speed limit is set, or the hosts entry is missing.
void CDownloadTask::CheckSlowHost(std::int64_t downloaded) {
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    std::int64_t max_speed = 0;
    {
        std::lock_guard lock(mutex_);
        downloader = downloader_;
        max_speed = max_speed_;
    }
    if (!downloader || downloader->state() != DOWNLOADER::DOWNLOADING || !SwitchEnabled() || max_speed > 0)
        return;
    const auto endpoints = GetUpgradeEndpoints();
    if (!endpoints->GetHostsEntry())
        return;
    const std::int64_t threshold = endpoints->GetHostsIntSetting2();
    const std::int64_t duration = endpoints->GetHostsIntSetting1();

    {
        std::lock_guard lock(mutex_);
        // switch_pending_ lets one attempt post at most one switch. The weak_ptr lets a task
        // destroyed before the host task runs be skipped.
        if (!slow_watch_.Sample({threshold, duration}, Now(), downloaded) || switch_pending_)
            return;
        switch_pending_ = true;
    }
    std::weak_ptr<CDownloadTask> weak = weak_from_this();
    PostHostTask([weak] {
        if (const auto self = weak.lock())
            self->OnSwitchDomain();
    });
}

// Runs as a posted host task. It returns without action when the attempt has ended, the downloader
// is idle, or no different domain is available.
void CDownloadTask::OnSwitchDomain() {
    FUNC_TRACE();
    const auto endpoints = GetUpgradeEndpoints();
    const std::string domain = endpoints->SelectDomainByUseCount();
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    bool in_attempt = false;
    {
        std::lock_guard lock(mutex_);
        downloader = downloader_;
        in_attempt = in_attempt_;
    }
    // The downloader is asked with no lock of ours held: its threads call into this task.
    if (!in_attempt || !downloader || downloader->state() == DOWNLOADER::IDLE)
        return;  // the attempt ended meanwhile: nothing to move; the next one clears the pending mark
    const std::string slow_url = downloader->url();
    const std::string slow_host = PULIB::GetUrlHost(slow_url, true);
    if (domain.empty() || domain == slow_host) {
        // No other host to go to: stay, and measure the slowness afresh.
        std::lock_guard lock(mutex_);
        TLOGW("no other domain for a slow download.url = %s,domain = %s", item_.url.c_str(), domain.c_str());
        slow_watch_.ClearSlow();
        switch_pending_ = false;
        return;
    }
    endpoints->SetDomainStatus(domain, 1);
    endpoints->SetDomainStatus(slow_host, 2);

    GAMELAUNCHER::DownloadItem item;
    CDownloadItemResult result;
    FinishCallback callback;
    {
        std::lock_guard lock(mutex_);
        result_.result = kDownloadHostSwitched;
        result_.url = slow_url;
        result_.UpdateStats(clock_->Ticks());
        TLOGW("downloading domain need switch.url = %s,new_domain = %s,threshold_time = %lld,",
              item_.url.c_str(), domain.c_str(), static_cast<long long>(slow_watch_.slow_ms()));
        // The new host is in place before the stopped attempt ends, so the next attempt reads it.
        item_.url = PULIB::ReplaceUrlHost(item_.url, domain);
        // Refilling the attempt budget means a host switch does not use up the item's retries.
        setAttempts(retry_times_);
        slow_watch_.ClearSlow();
        // switch_pending_ stays set until the next attempt: the stopped one may still report slowness.
        item = item_;
        result = result_;
        callback = finish_callback_;
    }
    // The switch is reported with kDownloadHostSwitched before the stop ends the attempt.
    if (callback)
        callback(item, std::move(result));
    downloader->stop();
}

void CDownloadTask::onFinish() {
    FUNC_TRACE();
    ReportFinish();
    n11::tq::Task::onFinish();
}

// Records kDownloadUnexpected and reports it. Unlike onFinish, it does not call the base class's
// onFinish.
void CDownloadTask::onError(const std::exception& error) {
    TLOGE("download task failed.path: %s, err: %s", name().c_str(), error.what());
    {
        std::lock_guard lock(mutex_);
        result_.result = kDownloadUnexpected;
    }
    ReportFinish();
}

// Finalises the stats from the task clock and stores the attempt log as JSON text in extend when
// there are attempts. When switching is on, it resets the final host's domain status to 0, and the
// callback runs with no lock held.
void CDownloadTask::ReportFinish() {
    GAMELAUNCHER::DownloadItem item;
    CDownloadItemResult result;
    FinishCallback callback;
    {
        std::lock_guard lock(mutex_);
        result_.UpdateStats(clock_->Ticks());
        if (!attempts_.empty())
            result_.extend = DownloadAttemptsText(attempts_);
        item = item_;
        result = result_;
        callback = finish_callback_;
    }
    if (SwitchEnabled())
        GetUpgradeEndpoints()->SetDomainStatus(PULIB::GetUrlHost(result.url, true), 0);
    if (callback)
        callback(item, std::move(result));
}

// The pause time is recorded so that onResume can add the paused seconds, which UpdateStats then
// subtracts from the duration.
void CDownloadTask::onPause() {
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    {
        std::lock_guard lock(mutex_);
        downloader = downloader_;
    }
    if (downloader)
        downloader->pause(false);
    std::lock_guard lock(mutex_);
    result_.pause_time_ = clock_->Ticks();
}

// Skip keeps the paused interval from counting as slowness in the slow-host watch.
void CDownloadTask::onResume() {
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    {
        std::lock_guard lock(mutex_);
        downloader = downloader_;
        if (downloader)
            slow_watch_.Skip(Now());  // the paused time does not count as slow
    }
    if (downloader)
        downloader->resume();
    std::lock_guard lock(mutex_);
    if (result_.pause_time_ != CDownloadItemResult::Clock::time_point{})
        result_.paused_seconds_ +=
            std::chrono::duration_cast<std::chrono::seconds>(clock_->Ticks() - result_.pause_time_).count();
}

// A stop that arrives before any downloader exists is caught by RunAttempt's kStopped checks.
void CDownloadTask::onStop() {
    std::shared_ptr<DOWNLOADER::Downloader> downloader;
    {
        std::lock_guard lock(mutex_);
        downloader = downloader_;
    }
    if (downloader)
        downloader->stop();
}

// Static log sink given to every downloader; it forwards each line under the transfer log tag.
void CDownloadTask::OnLogOutput(const std::string& text, bool error) {
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::ForwardDownloaderLine(tag, text, error);
}

}  // namespace um
