#pragma once
// um::CMultiDownloader: downloads a list of GAMELAUNCHER::DownloadItem on its own task queue with a fixed
// number of workers, one CDownloadTask (download_task.h) per item, and reports to its owner (an upgrader):
// the overall progress and speed, each item's outcome and the completion of the whole list.
//
//   auto downloader = std::make_shared<um::CMultiDownloader>();   // always owned by a shared pointer
//   downloader->SetDownloadSpeed(limit);                          // 0: none
//   downloader->SetThreadNum(3);                                  // before the first Start
//   downloader->SetRetryTimes(3);
//   downloader->Start(items, on_progress, on_speed, on_batch, on_item, already_downloaded);
//   ...
//   downloader->Stop();                                           // before letting it go
//
// A run (one Start) ends in one of three ways, and the owner learns each one once:
//   - every item downloaded: on_batch(0, "succeed"), once, on the queue worker of the last task;
//   - an item failed for good (any code but 0 and 10034 after its attempts; 9999 when a task threw): the
//     run stops at once (waiting items never start, running ones are stopped) and the failure reaches the
//     owner through on_item; on_batch is not called;
//   - the owner called StopTasks or Stop: nothing is reported.
// on_item also gets every success (0) and every host switch (10034: not final, the item downloads on from
// another host; see download_task.h). Finished files (0 and 10034) are recorded in the upgrade process
// (CUpgradeProcessMgr::AddDownloadedFile, save/gameupgrade.dat); a record it held back is written with the
// next progress sample (CUpgradeProcessMgr::Flush, about a second later) and when the run ends. Both only
// hand the record to its writer: no download thread waits for the disk.
// Reports of an earlier run (a stopped task finishing late) are dropped.
//
// Progress: a two-level ProgressNode tree, the root holding already_downloaded plus the item sizes. The
// first report is (total, already_downloaded) from Start, on the caller's thread; after that progress and
// speed go out at most once a second (by the clock given at construction; GAMELAUNCHER::RateSampler), plus
// one last report (total, total) when the tree is full. While the list is incomplete a speed of 1,024 bytes/s
// or less is reported as 1,025; a sample in which the done count fell (an item restarting) counts as 0. Pause
// reports the current figures once and drops every report until Resume.
//
// Speed limit: SetDownloadSpeed(limit) stores it (0 or less: none, kept as -1) at any time and divides it
// among the tasks still to download, at most one per worker (all workers when none is left): 3,000,000
// over three such tasks gives each 1,000,000, and one item on three workers gets all of it. It is divided
// again whenever an item finishes (the finished one no longer counts) or switches host. A share holds for
// every item however small (a download's transfer starts with no budget and takes nothing on credit), so
// the items one after another on each worker hold the limit for the whole list.
//
// Threads: the owner calls Start, Pause, Resume, StopTasks, Stop and SetDownloadSpeed from its own thread
// (any one thread at a time). on_progress and on_speed run on the downloader threads of whichever task
// reports (with no lock of the progress tree held, one report at a time); on_item always on
// the host's pool (UpgradeHost::PostTask; on the reporting thread when no host is installed); on_batch on
// the queue worker of the last task, or on the caller's thread for an empty list. No callback runs under
// this object's locks.
//
// Lifetime: the tasks hold this object weakly: a report that arrives after the owner let go is dropped.
// Stop stops the run and joins the queue's workers; a later Start makes a new queue. StopTasks keeps the
// queue, and the next Start first waits (at most 10 s) for the stopped tasks' attempts to end, so two
// downloads never write the same files. Destroying the object without Stop stops and joins the queue too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/download_item.h"
#include "taskqueue/progress_node.h"
#include "taskqueue/task_batch.h"
#include "taskqueue/task_queue.h"
#include "upgrade/download_item_result.h"
#include "upgrade/download_task.h"

namespace um {

// The share of limit of one task: limit / busy (the tasks that download at once), or / thread_num when
// none does (truncated toward zero). With no limit (-1) that is -1 for one worker and 0 for more, both "no
// limit".
std::int64_t SplitSpeedLimit(std::int64_t limit, int busy_workers, int thread_num);

class CMultiDownloader : public ProgressNodeListener, public std::enable_shared_from_this<CMultiDownloader> {
public:
    using ProgressCallback = std::function<void(std::int64_t total, std::int64_t done)>;
    using SpeedCallback = std::function<void(std::int64_t bytes_per_second)>;
    using BatchCallback = std::function<void(std::int32_t code, const std::string& text)>;
    using ItemCallback = CDownloadTask::FinishCallback;

    // clock: the progress samples' clock, handed to the tasks too (only its ticks are read); it must
    // outlive the object.
    explicit CMultiDownloader(const tqn::Clock& clock = tqn::Clock::System());
    ~CMultiDownloader() override;
    CMultiDownloader(const CMultiDownloader&) = delete;
    CMultiDownloader& operator=(const CMultiDownloader&) = delete;

    // Workers of the queue (below 2: one); takes effect when the queue is made (the first Start after
    // construction or Stop).
    void SetThreadNum(std::int32_t count);
    // Attempts per item (the upgraders pass 3).
    void SetRetryTimes(std::int32_t count);
    // DOWNLOADER::SlicePolicy and value for the tasks of later Starts (default 2, 1: one slice per file).
    void SetSlicePolicy(std::int32_t policy, std::int64_t value);
    void SetDownloadSpeed(std::int64_t limit);

    // Starts a run over items (see above). An empty list: "download item list is empty.", on_batch(0,
    // "succeed") at once and false. False as well (logged) when the object is not owned by a shared pointer.
    bool Start(std::vector<GAMELAUNCHER::DownloadItem> items, ProgressCallback on_progress,
               SpeedCallback on_speed, BatchCallback on_batch, ItemCallback on_item,
               std::int64_t already_downloaded);
    void Pause();
    void Resume();
    // Ends the run: waiting tasks are dropped, running ones stopped (their downloads keep their files for
    // a later resume). The queue stays.
    void StopTasks();
    // StopTasks, then the queue is stopped (its workers joined) and released.
    void Stop();

    // The sum of the item sizes of the current run; 0 before the first Start.
    std::int64_t GetTotalSize() const;
    // The stored limit (-1: none).
    std::int64_t GetDownloadSpeed() const;
    // The tasks of the current or last run, in list order.
    std::vector<std::shared_ptr<CDownloadTask>> GetTasks() const;

    // The tasks' finish callback for the current run (a report of another run goes through the bound
    // form and is dropped).
    void OnDownloadItemFinish(const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result);

    // ProgressNodeListener of the root.
    void OnProgress(std::int64_t done, std::int64_t total) override;
    void OnPercent(std::int32_t percent) override { (void)percent; }

private:
    void HandleItemFinish(std::uint64_t run, const GAMELAUNCHER::DownloadItem& item,
                          CDownloadItemResult result);
    void OnBatchComplete(std::uint64_t run, const n11::tq::TaskBatch& batch);
    void WaitPreviousTasks();
    std::int64_t Now() const;

    const tqn::Clock& clock_;

    mutable std::mutex mutex_;  // guards the queue, the batch, the tasks, the root and the settings
    std::int32_t thread_num_ = 1;
    std::shared_ptr<n11::tq::TaskQueue> queue_;
    std::shared_ptr<n11::tq::TaskBatch> batch_;
    std::vector<std::shared_ptr<CDownloadTask>> tasks_;
    std::shared_ptr<ProgressNode> root_node_;
    std::int32_t retry_times_ = 3;
    std::int64_t base_size_ = 0;
    std::int32_t slice_policy_ = 2;
    std::int64_t slice_value_ = 1;

    std::atomic<std::int64_t> max_speed_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> run_id_{0};

    mutable std::mutex progress_mutex_;  // guards the callbacks and the progress samples
    ProgressCallback progress_cb_;
    SpeedCallback speed_cb_;
    BatchCallback batch_cb_;
    ItemCallback item_cb_;
    GAMELAUNCHER::RateSampler sampler_;  // once a second, on clock_'s ticks
    bool final_reported_ = false;
};

}  // namespace um
