#pragma once
// DOWNLOADER::Downloader: resumable download of one file over HTTP(S) in byte-range slices.
//
// One object per download: configure it through the setters, then start a run. Settings persist from run
// to run; a downloader can be started again once its run has ended.
//
// Threads. Setters, getters and the run controls (pause, resume, stop) may be called from any thread. A run
// works on its own copy of the settings, taken when it starts (see downloader_private.h), so a setter never
// disturbs a running download; the guarded setters refuse with ALREADY_DOWNLOADING while a run is active,
// and of the settings only the maximum download speed reaches a running download (at once).
//
// Shutdown. Stop a run and wait for its future before destroying the downloader (the destructor stops and
// waits for a run still active, but never call it from that run's own callbacks). GlobalInit must have been
// called once before the first download of the process, and GlobalUnInit once after the last one.

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloader/connection_cache.h"
#include "downloader/event.h"
#include "downloader/types.h"

namespace DOWNLOADER {

struct DownloaderPrivate;

class Downloader {
public:
    Downloader();
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Guarded. <= 0 stores 1; above 100 refuses with INVALID_THREAD_NUM.
    Result setThreadNum(int thread_num);
    // Guarded. Bytes of write cache for the whole download; negative stores 0 (no cache).
    Result setDiskCacheSize(int bytes);
    // Bytes per second; <= 0 stores -1 (no limit). Reaches an active run at once.
    Result setMaxDownloadSpeed(int bytes_per_second);
    // AUTO_SLICE stores value 0; FIXED_SLICE_SIZE stores 10 MiB for a value <= 0; FIXED_SLICE_COUNT stores
    // 1 for a value <= 0; SINGLE_STREAM stores the value as given; any other policy refuses with
    // INVALID_SLICE_POLICY.
    Result setSlicePolicy(SlicePolicy policy, int64_t value);
    // Guarded. Stored as given; an unknown hash type makes verification answer CALCULATE_HASH_FAILED.
    Result setHashVerifyPolicy(HashVerifyPolicy policy, HashType type, const std::string& expected_hash);
    // Guarded. The file's size when it is known beforehand (a manifest's record); a negative size, the
    // default, checks nothing. A size announced above it (with SIZE_EXACT: other than it) ends the run
    // before any body is fetched, and a body is never stored past it (the transfer ends at the byte after
    // it): FILE_SIZE_REFUSED, with whatever arrived deleted.
    Result setExpectedFileSize(int64_t size, SizeCheck check = SIZE_AT_MOST);
    // Guarded. Seconds a run may take from its start; <= 0, the default, means no limit. A run past it
    // ends with TIME_LIMIT_EXCEEDED and keeps what arrived for the next run.
    Result setTimeLimit(int seconds);
    // Milliseconds; <= 0 stores 8000.
    Result setNetworkConnectionTimeout(int ms);
    // Attempts after the first; <= 0 stores 1.
    Result setFetchFileInfoRetryTimes(int times);
    // Seconds after which a temporary file is not resumed; negative: never expires.
    Result setTmpFileExpiredTime(int seconds);
    Result setRedirectedUrlCheckEnabled(bool enabled);
    Result setContentMd5Enabled(bool enabled);
    // Certificate bundle for every request of a run, the DNS-over-HTTPS ones included; empty: the program's
    // "resource/cer/cacert.pem" when it exists (PULIB::GetProgramCaBundle), else the system's store.
    // Certificates are always verified.
    Result setCAPath(const std::string& path);
    // DNS-over-HTTPS endpoints (URLs) that a run moves through, one per failed attempt, when the system
    // cannot resolve the download's host. Empty by default. An empty list leaves the stored one unchanged.
    Result setDohUrlList(std::vector<std::string> urls);
    Result setHttpHeaders(const std::multimap<std::string, std::string>& headers);
    // Guarded. Connections a single-stream run takes over from, and leaves open for, the other downloads
    // of the cache (downloader/connection_cache.h); null, the default, for none. A run holds the cache.
    Result setConnectionCache(std::shared_ptr<ConnectionCache> cache);
    // Guarded. True, the default: a finished run returns once the file's data and its name in the folder are
    // on the disk. False: only the data is flushed before the rename, and the caller flushes the target's
    // folder (PULIB::FlushFolderOf) before it relies on the name; for a batch of files in one folder, which
    // then costs one folder flush instead of one per file. A crash before that flush leaves the file whole
    // or not there, never a name without its data.
    Result setTargetFolderFlush(bool flush);
    // The event stays the caller's and must outlive every run that uses it; null for none.
    Result setStopEvent(Event* event);
    void setVerboseOutput(OutputFunction output);
    void setErrorOutput(OutputFunction output);

    int threadNum() const;
    int diskCacheSize() const;
    int maxDownloadSpeed() const;
    int currentDownloadSpeed() const;
    int tmpFileExpiredTime() const;
    int fetchFileInfoRetryTimes() const;
    int networkConnectionTimeout() const;
    bool redirectedUrlCheckEnabled() const;
    bool contentMd5Enabled() const;
    Event* stopEvent() const;
    void slicePolicy(SlicePolicy& policy, int64_t& value) const;
    void hashVerifyPolicy(HashVerifyPolicy& policy, HashType& type, std::string& expected_hash) const;
    std::multimap<std::string, std::string> httpHeaders() const;
    std::string url() const;
    std::string targetFilePath() const;

    // Starts a run that downloads `url` to `target_file_path` (UTF-8) and answers its future, which resolves
    // with the run's result after the result callback has been called with it (on the run's thread). The
    // progress callback (total and downloaded bytes) and the speed callback (bytes per second) are called
    // about every 500 ms from threads of their own, never after the result callback; empty callbacks are
    // allowed and replace the stored ones. Refusals (ALREADY_DOWNLOADING while a run is active, INVALID_URL,
    // INVALID_TARGET_FILE_PATH) also reach the result callback, from a task of their own, and change
    // nothing. The settings are copied when the run starts. Neither this downloader's destructor nor start
    // may be called from inside its own result callback.
    std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                     ResultCallback result_callback, ProgressCallback progress_callback,
                                     SpeedCallback speed_callback);

    // Run control; nothing happens without a run. The argument of pause has no effect. A stop made at any
    // moment after start has returned ends that run with CANCELED (unless it had already finished).
    void pause(const bool& flag = true);
    void resume();
    void stop();
    // DOWNLOADING or PAUSED from start until the run has ended (after its result callback), else IDLE.
    DownloadState state() const;
    // -1 when no run is active or it has not planned yet; else the run's total size.
    int64_t originFileSize() const;

    // Process-wide set-up of the transfer library; the first call does the work, later calls nothing.
    // Call on the main thread before the first download.
    static void GlobalInit();
    // Process-wide clean-up of the transfer library; call on the main thread after the last download.
    static void GlobalUnInit();

private:
    friend class DownloaderTestPeer;

    // True when a run is active; call with d_->mutex held.
    bool RunActiveLocked() const;

    std::unique_ptr<DownloaderPrivate> d_;
};

}  // namespace DOWNLOADER
