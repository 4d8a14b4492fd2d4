/*
 * Runs one batch of game file downloads on a worker queue, spreads a speed limit over them, and
 * reports progress, speed, per-item and batch results through callbacks that Start installs. Start
 * snapshots the settings, builds one CDownloadTask per item under a shared progress tree, and
 * queues them as a batch under a new run id. Item results arrive in HandleItemFinish, batch
 * completion in OnBatchComplete, and tree changes in OnProgress. Callbacks carrying an old run id,
 * or arriving after stopped_ is set, are dropped. Settings and task state sit under mutex_,
 * callbacks and sampling under progress_mutex_.
 */
#include "upgrade/multi_downloader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "app/launcher_option.h"
#include "pulib/system_info.h"
#include "timber/timber.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_result_text.h"

namespace um {
namespace {

// While bytes remain, the reported speed is never below this; a sample rate of 0 is reported as
// 1025, and only a full tree can report less.
constexpr std::int64_t kSpeedFloor = 1025;
// Per-task bound in WaitPreviousTasks: a task still running after it is only logged, and Start
// goes on.
constexpr auto kPreviousTasksWait = std::chrono::seconds(10);

}  // namespace

// Divides by the busy workers, or by thread_num when none are busy, and never by zero; for
// example, 3000 with 2 busy gives 1500, and 3000 with 0 busy and thread_num 4 gives 750.
std::int64_t SplitSpeedLimit(std::int64_t limit, int busy_workers, int thread_num) {
    std::int64_t n = busy_workers > 0 ? busy_workers : thread_num;
    if (n <= 0)
        n = 1;
    return limit / n;
}

CMultiDownloader::CMultiDownloader(const tqn::Clock& clock) : clock_(clock) {}

CMultiDownloader::~CMultiDownloader() = default;

std::int64_t CMultiDownloader::Now() const {
    return clock_.TicksMs();
}

void CMultiDownloader::SetThreadNum(std::int32_t count) {
    std::lock_guard lock(mutex_);
    thread_num_ = count;
}

void CMultiDownloader::SetRetryTimes(std::int32_t count) {
    std::lock_guard lock(mutex_);
    retry_times_ = count;
}

void CMultiDownloader::SetSlicePolicy(std::int32_t policy, std::int64_t value) {
    std::lock_guard lock(mutex_);
    slice_policy_ = policy;
    slice_value_ = value;
}

// Counts only this run's bytes: the root's total minus the already_downloaded figure that Start
// passed in, and 0 before any Start.
std::int64_t CMultiDownloader::GetTotalSize() const {
    std::lock_guard lock(mutex_);
    return root_node_ ? root_node_->GetTotal() - base_size_ : 0;
}

// Returns the stored limit, not a measured rate; after SetDownloadSpeed(0) this is -1.
std::int64_t CMultiDownloader::GetDownloadSpeed() const {
    return max_speed_.load();
}

std::vector<std::shared_ptr<CDownloadTask>> CMultiDownloader::GetTasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

// Runs before a new run's tasks are made, so the last run's tasks have ended their attempts before
// files are fetched again.
void CMultiDownloader::WaitPreviousTasks() {
    for (const auto& task : GetTasks()) {
        if (!task->WaitAttemptEnded(kPreviousTasksWait))
            TLOGW("a stopped download is still running.path: %s", task->name().c_str());
    }
}

// Returns false with no tasks queued for an empty list (after on_batch reports 0), for an object
// not held by a shared_ptr, or when the queue refuses the batch; true means the batch is queued.
bool CMultiDownloader::Start(std::vector<GAMELAUNCHER::DownloadItem> items, ProgressCallback on_progress,
                             SpeedCallback on_speed, BatchCallback on_batch, ItemCallback on_item,
                             std::int64_t already_downloaded) {
    FUNC_TRACE();
    if (items.empty()) {
        TLOGI("download item list is empty.");
        if (on_batch)
            on_batch(0, GameUpgradeResultText(0));
        return false;
    }
    // The task and batch callbacks hold only this weak pointer, so a downloader destroyed mid-run
    // turns them into no-ops.
    const std::weak_ptr<CMultiDownloader> weak = weak_from_this();
    if (weak.expired()) {
        TLOGE("multi downloader is not owned by a shared pointer.");
        return false;
    }
    WaitPreviousTasks();

    // Each callback captures this id; HandleItemFinish and OnBatchComplete compare it with run_id_
    // and drop results of an earlier run.
    const std::uint64_t run = ++run_id_;
    auto root = ProgressNode::Create(already_downloaded, already_downloaded);
    {
        std::lock_guard lock(progress_mutex_);
        progress_cb_ = std::move(on_progress);
        speed_cb_ = std::move(on_speed);
        batch_cb_ = std::move(on_batch);
        item_cb_ = std::move(on_item);
        // Restarts sampling from already_downloaded, so the first speed sample does not count
        // earlier bytes as new.
        sampler_.Restart(Now(), already_downloaded);
        final_reported_ = false;
    }
    root->SetListener(weak);

    std::string ca_path;
    if (const auto host = GetUpgradeHost())
        ca_path = host->Options().GetCaFile();
    std::int32_t thread_num = 1, retry_times = 3, slice_policy = 2;
    std::int64_t slice_value = 1;
    {
        std::lock_guard lock(mutex_);
        thread_num = thread_num_;
        retry_times = retry_times_;
        slice_policy = slice_policy_;
        slice_value = slice_value_;
    }
    // The limit is shared among the items that download at once: one per worker, and fewer when the list
    // is shorter than the workers (a worker without an item takes no share). A share per item of a long
    // list would leave each running item a trickle until the first one finished.
    const std::size_t workers = static_cast<std::size_t>(std::max(thread_num, 1));
    // For example, a limit of 4000 with thread_num 4 and 2 items gives 2 sharers at 2000 each;
    // with 10 items it gives 4 sharers at 1000 each.
    const std::int64_t task_speed =
        SplitSpeedLimit(max_speed_.load(), static_cast<int>(std::min(items.size(), workers)), thread_num);
    std::vector<std::shared_ptr<CDownloadTask>> tasks;
    std::vector<std::shared_ptr<n11::tq::Task>> queued;
    for (const GAMELAUNCHER::DownloadItem& item : items) {
        auto task = std::make_shared<CDownloadTask>();
        task->SetSlicePolicy(slice_policy, slice_value);
        task->SetClock(clock_);
        task->Init(
            item, root->AddChild(item.size), task_speed,
            [weak, run](const GAMELAUNCHER::DownloadItem& done, CDownloadItemResult result) {
                if (const auto self = weak.lock())
                    self->HandleItemFinish(run, done, std::move(result));
            },
            ca_path, retry_times);
        tasks.push_back(task);
        queued.push_back(task);
    }

    // The first report goes out before any task can report, so the last one is always the final one.
    ProgressCallback first;
    {
        std::lock_guard lock(progress_mutex_);
        first = progress_cb_;
    }
    if (first)
        first(root->GetTotal(), already_downloaded);

    std::shared_ptr<n11::tq::TaskBatch> batch;
    {
        std::lock_guard lock(mutex_);
        root_node_ = root;
        base_size_ = already_downloaded;
        tasks_ = tasks;
        // The queue is made only once, with the thread count of that moment; a later SetThreadNum
        // takes effect only after Stop drops the queue.
        if (!queue_) {
            TLOGI("download task: ct = %d.", thread_num_);
            queue_ = std::make_shared<n11::tq::TaskQueue>(thread_num_);
        }
        stopped_ = false;
        batch_ = queue_->add(queued);
        batch = batch_;
    }
    // stopped_ makes any late callback of this run a no-op.
    if (!batch) {
        TLOGE("download queue refused the tasks.");
        stopped_ = true;
        return false;
    }
    batch->setCompletionCallback([weak, run](const n11::tq::TaskBatch& done) {
        if (const auto self = weak.lock())
            self->OnBatchComplete(run, done);
    });
    return true;
}

// Attributes the result to whatever run is current, unlike the task callbacks, which carry their
// own run id.
void CMultiDownloader::OnDownloadItemFinish(const GAMELAUNCHER::DownloadItem& item,
                                            CDownloadItemResult result) {
    HandleItemFinish(run_id_.load(), item, std::move(result));
}

void CMultiDownloader::HandleItemFinish(std::uint64_t run, const GAMELAUNCHER::DownloadItem& item,
                                        CDownloadItemResult result) {
    FUNC_TRACE();
    if (run != run_id_.load() || stopped_.load())
        return;
    const std::int32_t code = result.result;
    // kDownloadHostSwitched counts as a success; any other nonzero code stops the whole batch
    // once.
    if (code != 0 && code != kDownloadHostSwitched) {
        // The exchange lets only the first failing item log and stop the tasks; later failures
        // return without calling the item callback.
        if (stopped_.exchange(true))
            return;  // another item failed first
        TLOGE("download item failed.path: %s, code: %d", item.path.c_str(), code);
        StopTasks();
    } else {
        CUpgradeProcessMgr::GetInstance().AddDownloadedFile(
            GameFileInfo{item.path, item.md5, "", item.size, true});
    }
    // Re-splits the limit now that one fewer task is unfinished; after a failure this returns at
    // once because stopped_ is set.
    SetDownloadSpeed(max_speed_.load());

    ItemCallback callback;
    {
        std::lock_guard lock(progress_mutex_);
        callback = item_cb_;
    }
    if (callback)
        PostHostTask([callback, item, result] { callback(item, result); });
}

void CMultiDownloader::OnBatchComplete(std::uint64_t run, const n11::tq::TaskBatch& batch) {
    TLOGI("task batch complete");
    if (run != run_id_.load() || stopped_.load())
        return;
    if (!batch.succeeded()) {
        // Every way a task ends without success reports the item first, so this is not expected.
        if (!stopped_.exchange(true))
            TLOGE("task batch ended with %d failed tasks.", static_cast<int>(batch.failedChildren().size()));
        return;
    }
    // Sets stopped_ so the batch callback runs at most once per run and no later item or progress
    // report follows it.
    if (stopped_.exchange(true))
        return;
    CUpgradeProcessMgr::GetInstance().Flush();
    BatchCallback callback;
    {
        std::lock_guard lock(progress_mutex_);
        callback = batch_cb_;
    }
    if (callback)
        callback(0, GameUpgradeResultText(0));
}

// Takes batch_ out so Pause, Resume and SetDownloadSpeed find no batch afterwards; the queue is
// kept for the next Start.
void CMultiDownloader::StopTasks() {
    FUNC_TRACE();
    stopped_ = true;
    std::shared_ptr<n11::tq::TaskBatch> batch;
    {
        std::lock_guard lock(mutex_);
        if (queue_)
            queue_->clear();
        batch = std::move(batch_);
    }
    if (batch)
        batch->forEach([](const std::shared_ptr<n11::tq::Task>& task) { task->stop(); });
    CUpgradeProcessMgr::GetInstance().Flush();
}

// Also drops the queue after stopping it, so the next Start builds a fresh one with the current
// thread count.
void CMultiDownloader::Stop() {
    FUNC_TRACE();
    paused_ = false;
    StopTasks();
    std::shared_ptr<n11::tq::TaskQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = std::move(queue_);
    }
    if (queue)
        queue->stop();
}

// Reports the current totals first, because OnProgress drops every report while paused_ is set.
void CMultiDownloader::Pause() {
    FUNC_TRACE();
    paused_ = true;
    std::shared_ptr<ProgressNode> root;
    std::shared_ptr<n11::tq::TaskBatch> batch;
    {
        std::lock_guard lock(mutex_);
        root = root_node_;
        batch = batch_;
    }
    ProgressCallback callback;
    {
        std::lock_guard lock(progress_mutex_);
        callback = progress_cb_;
    }
    if (callback && root)
        callback(root->GetTotal(), root->GetDone());
    if (batch && !stopped_)
        batch->forEach([](const std::shared_ptr<n11::tq::Task>& task) { task->pause(); });
}

void CMultiDownloader::Resume() {
    FUNC_TRACE();
    paused_ = false;
    std::shared_ptr<n11::tq::TaskBatch> batch;
    {
        std::lock_guard lock(mutex_);
        batch = batch_;
    }
    if (batch && !stopped_)
        batch->forEach([](const std::shared_ptr<n11::tq::Task>& task) { task->resume(); });
}

void CMultiDownloader::SetDownloadSpeed(std::int64_t limit) {
    FUNC_TRACE();
    // The limit is kept even between runs, so that the next Start applies it.
    max_speed_ = limit == 0 ? -1 : limit;
    if (stopped_)
        return;
    std::shared_ptr<n11::tq::TaskBatch> batch;
    std::shared_ptr<n11::tq::TaskQueue> queue;
    std::vector<std::shared_ptr<CDownloadTask>> tasks;
    std::int32_t thread_num = 1;
    {
        std::lock_guard lock(mutex_);
        batch = batch_;
        queue = queue_;
        tasks = tasks_;
        thread_num = thread_num_;
    }
    if (!batch || !queue)
        return;
    // The tasks still to download, at most one per worker: a task that has just finished (its worker is
    // still busy reporting it) no longer takes a share.
    const auto unfinished =
        std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return !t->isFinished(); });
    // For example, thread_num 4 with 2 unfinished tasks gives 2 sharers; with 0 unfinished,
    // SplitSpeedLimit falls back to thread_num.
    const int sharers = static_cast<int>(std::min<std::int64_t>(unfinished, std::max(thread_num, 1)));
    const std::int64_t per_task = SplitSpeedLimit(max_speed_.load(), sharers, thread_num);
    for (const auto& task : tasks) {
        if (stopped_)
            return;
        task->SetMaxDownloadSpeed(per_task);
    }
}

// Takes done before total, but the progress callback gets them the other way round.
void CMultiDownloader::OnProgress(std::int64_t done, std::int64_t total) {
    if (stopped_ || paused_)
        return;
    ProgressCallback on_progress;
    SpeedCallback on_speed;
    std::int64_t speed = 0;
    {
        std::lock_guard lock(progress_mutex_);
        const std::int64_t now = Now();
        // Once the tree is full, only one report goes out until an item's bytes go back and make
        // it full again.
        const bool full = done >= total;
        if (!full)
            final_reported_ = false;  // an item went back: the tree gets a final report again once full
        if (full && final_reported_)
            return;
        // The sampler may decline a sample (for example, one taken too soon after the last), and
        // then nothing is reported; a full tree is passed as such so its final sample can be
        // taken.
        const auto sample = sampler_.Take(now, done, full);
        if (!sample)
            return;
        final_reported_ = full;
        speed = sample->rate;
        on_progress = progress_cb_;
        on_speed = speed_cb_;
    }
    // A finished file the record held back (it writes at most once a second) is written with the next
    // sample, so it does not wait for the next item to finish while a long one runs.
    CUpgradeProcessMgr::GetInstance().Flush();
    if (on_progress)
        on_progress(total, done);
    if (on_speed) {
        if (done < total && speed < kSpeedFloor)
            speed = kSpeedFloor;
        on_speed(speed);
    }
}

}  // namespace um
