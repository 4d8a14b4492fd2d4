#pragma once
// One run of a Downloader: the download of one file from start to result, on a thread of its own.
//
// Policies AUTO_SLICE, FIXED_SLICE_SIZE and FIXED_SLICE_COUNT: a header-only size request (retried; a host
// name that cannot be resolved moves to the next DNS-over-HTTPS endpoint), then a resume from the index or
// a fresh plan, the slices' transfers on one libcurl multi handle with pause, periodic flush, live speed
// limit and stop, and the completion (verification and the move onto the target). SINGLE_STREAM: no size
// request and no resume, one open-ended transfer. Both end with exactly one result: the result callback is
// called on the run's thread, after both reporters have ended, and then the run's future resolves.
//
// Threads. All transfer work happens on the run's thread. The caller's threads only start, pause, resume,
// stop and change the speed limit: the flags and the state are atomics, the slice manager and the multi
// handle are reached under a mutex, and Pause and Stop wake the run's wait on the multi handle.
//
// Lifecycle. Downloader::start makes a handler, calls Begin under the downloader's lock (state DOWNLOADING,
// flags cleared, done event unset, so a stop that comes before the run's thread begins is kept until the run
// sees it), then Start. The state goes back to IDLE as the very last step of the run, after the result
// callback. The handler must outlive its run: whoever destroys it waits for the run first (Wait).

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/types.h"
#include "transfer.h"

namespace DOWNLOADER {

struct DownloaderPrivate;
struct FileInfo;
class ScopedCurl;
class Slice;
class SliceManager;
class ProgressHandler;
class SpeedHandler;

class EntryHandler {
public:
    // `state` is the downloader's state record; it outlives the handler.
    explicit EntryHandler(DownloaderPrivate& state);
    ~EntryHandler();
    EntryHandler(const EntryHandler&) = delete;
    EntryHandler& operator=(const EntryHandler&) = delete;

    // Marks the run as begun: state DOWNLOADING, paused and stop flags off, the done event unset. Called
    // with the downloader's lock held, before Start.
    void Begin();
    // Launches the run on a thread of its own and answers its future. A thread that cannot be made gives a
    // future of UNKNOWN_ERROR, after the result callback was called with it.
    std::shared_future<Result> Start();
    // Blocks until the run has ended (nothing when it was never started).
    void Wait() const;

    DownloadState State() const { return state_flag_; }
    void SetState(DownloadState state) { state_flag_ = state; }

    // While the run is DOWNLOADING: paused flag on, state PAUSED. Nothing when no run is active.
    void Pause();
    // While the run is PAUSED: paused flag off, state DOWNLOADING. Nothing otherwise.
    void Resume();
    // Unless the done event is already set (no run active, or the run has ended): stop flag on, and the
    // done event set, which ends every wait of the run.
    void Stop();
    bool IsPaused() const { return paused_; }
    bool StopRequested() const { return stop_; }
    // Paused and stop flags off.
    void ResetFlags();

    // -1 without a slice manager, else its total size.
    int64_t OriginFileSize() const;
    // Hands the downloader's maximum speed to the active run's slices (SliceManager::SetMaxDownloadSpeed).
    void ApplyMaxDownloadSpeed();

    void SetSliceManager(std::shared_ptr<SliceManager> manager);
    std::shared_ptr<SliceManager> GetSliceManager() const;

private:
    Result Execute();
    Result Run();
    Result RunSingleStream();
    // The header-only request: libcurl's code, and the final answer's status in `status` (0 when none came).
    // What the two mean is DecideTransferEnd's to say. A HEAD refused with 405, 501 or 403 is followed at
    // once by a GET of the first byte (FileInfo::TakeFirstByteAnswer); an answer to it that tells the file's
    // size counts as the HEAD's 200.
    CURLcode FetchFileInfo(const std::string& url, FileInfo& info, long& status);
    // One request of FetchFileInfo: the HEAD, or with `first_byte` the GET of "Range: bytes=0-0", whose body
    // is never read past that byte (a server that answers with the whole file is cut off after its headers).
    CURLcode AskFileInfo(const std::string& url, FileInfo& info, long& status, bool first_byte);
    // Logs why a transfer of `handle` that began at `url` failed: the refused redirect, or libcurl's code
    // and text in the line of the size request or in the line of the run's transfers.
    enum class TransferLine { kSizeRequest, kRun };
    void LogTransferFailure(CURL* handle, CURLcode code, const std::string& url,
                            TransferLine line = TransferLine::kSizeRequest) const;
    // The URL the slices ask: the size request's final URL, else the run's URL.
    std::string SliceUrl() const;
    // Runs one easy handle on the multi handle to its end; CURLE_ABORTED_BY_CALLBACK when stopped.
    CURLcode Perform(CURL* handle);
    // A plan for `info`: the index when `may_resume` and it resumes, else fresh slices and a fresh
    // temporary file; null with `result` set on failure.
    // `ranges` false plans one stream whatever the server announced.
    std::shared_ptr<SliceManager> Plan(const FileInfo& info, bool may_resume, Result& result,
                                       bool ranges = true);
    // The transfers of `manager`'s slices to their end, then its completion; the run's answer.
    Result RunSlices(const std::shared_ptr<SliceManager>& manager);
    // Milliseconds the run has been going, less the time it was paused.
    int64_t ActiveMs() const;
    // Starts `slice` with its share of the cache and the speed limit among `sharers` transfers.
    Result StartSlice(const std::shared_ptr<Slice>& slice, int sharers);
    // Reads the multi handle's done messages into the slices and answers what the last one means
    // (DecideTransferEnd; kDone when there was none); `doh_tried` counts the DNS-over-HTTPS endpoints moved
    // to so far.
    TransferEnd ReadMessages(bool& any, size_t doh_tried);
    void StartReporters(const std::shared_ptr<SliceManager>& manager);
    // While paused: speeds cleared, caches and index written, then waits until resumed or stopped.
    void WaitWhilePaused(SliceManager& manager);
    // The stop request of the run: the done event or the caller's stop event.
    bool StopSeen() const;
    // One turn of a transfer loop: waits while paused, writes caches and index every flush interval,
    // applies the speed limits, then lets the multi handle work and waits for activity. kStopped when a
    // stop was seen (nothing else done), kFailed when the multi handle failed (logged).
    enum class Turn { kGoOn, kStopped, kFailed };
    Turn TransferTurn(SliceManager& manager, int& running, int64_t& last_flush);
    bool OpenMulti();
    // Ends every transfer of `manager` (if any) and frees the multi handle.
    void CloseMulti(SliceManager* manager);
    void Wake();

    DownloaderPrivate& state_;
    std::shared_future<Result> future_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<DownloadState> state_flag_{IDLE};
    mutable std::mutex
        mutex_;  // guards slice_manager_ and multi_ (the pointer; the run alone uses the handle)
    std::shared_ptr<SliceManager> slice_manager_;
    CURLM* multi_ = nullptr;
    std::unique_ptr<ScopedCurl> size_request_;
    std::unique_ptr<ProgressHandler> progress_;
    std::unique_ptr<SpeedHandler> speed_;
    std::string ca_path_;     // the certificate bundle of this run; empty: the system's store
    int64_t started_ms_ = 0;  // when the run began (ticks of the state's clock)
    // Paused time of the run (ticks of the state's clock): the pauses that ended, and when the current
    // one began. Written by the caller's threads in Pause and Resume.
    std::atomic<int64_t> paused_ms_{0};
    std::atomic<int64_t> pause_began_ms_{0};
    bool timed_out_ = false;  // the run passed its time limit
};

}  // namespace DOWNLOADER
