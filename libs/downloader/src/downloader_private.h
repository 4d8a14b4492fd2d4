#pragma once
// The state record behind one DOWNLOADER::Downloader: its settings, its callbacks and the live values that
// a run shares with the caller. Internal to the downloader; the run, the slices, the slice plan, the
// completion step and the reporters reach the download's settings through it.
//
// Threads. The caller's setters change `settings` under `mutex`. A run never reads `settings`: when it is
// started, `settings` is copied into `run` (under `mutex`, while no run is active) and the run, its slices
// and its reporters read only that copy, without a lock, for the whole run. So a setter called during a run
// (only the unguarded ones can be) never races with the run; it takes effect at the next start. The
// exceptions are the live values, which are atomics: the maximum download speed (the run divides it among
// its slices when they start) and the current speed (written by the speed reporter).
//
// Lifetime. The record is owned by its Downloader and outlives every run of it: the caller must not destroy
// a downloader whose run is still active.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/connection_cache.h"
#include "downloader/event.h"
#include "downloader/types.h"
#include "tqn/clock.h"

namespace DOWNLOADER {

class EntryHandler;

// Every setting of a download, with its default. A plain value: copied whole into the run's snapshot.
struct DownloaderSettings {
    bool redirected_url_check = true;
    bool content_md5_check = false;
    int32_t thread_num = 1;
    int32_t disk_cache_size = 20971520;         // bytes
    int32_t tmp_file_expired_time = -1;         // seconds; negative: never expires
    int32_t fetch_file_info_retry_times = 1;    // attempts after the first
    int32_t network_connection_timeout = 8000;  // milliseconds
    SlicePolicy slice_policy = AUTO_SLICE;
    int64_t slice_value = 0;
    HashVerifyPolicy hash_verify_policy = ALWAYS_VERIFY;
    HashType hash_type = MD5;
    std::string expected_hash;   // hexadecimal text, compared without regard to case
    int64_t expected_size = -1;  // bytes; negative: not known
    SizeCheck size_check = SIZE_AT_MOST;
    int32_t time_limit_seconds = 0;  // 0: none
    ResultCallback result_callback;
    ProgressCallback progress_callback;
    SpeedCallback speed_callback;
    OutputFunction verbose_output;
    OutputFunction error_output;
    Event* stop_event = nullptr;   // caller-owned, may be null
    std::string url;               // UTF-8
    std::string target_file_path;  // UTF-8
    std::string ca_path;           // empty: the system's certificate store
    std::vector<std::string> doh_url_list;
    std::multimap<std::string, std::string> http_headers;
    std::shared_ptr<ConnectionCache> connection_cache;  // null: none
    bool flush_target_folder = true;  // false: the caller flushes the folder after the rename
};

struct DownloaderPrivate {
    DownloaderPrivate();
    ~DownloaderPrivate();  // where the run handler is a complete type
    DownloaderPrivate(const DownloaderPrivate&) = delete;
    DownloaderPrivate& operator=(const DownloaderPrivate&) = delete;

    // Guards `settings` and `entry_handler`.
    mutable std::mutex mutex;
    DownloaderSettings settings;

    // The active run's copy of `settings`; read-only while a run is active (see the file comment).
    DownloaderSettings run;

    // Bytes per second; -1 = no limit. Changed by setMaxDownloadSpeed at any time.
    std::atomic<int32_t> max_download_speed{-1};
    // Bytes per second, as last sampled by the speed reporter.
    std::atomic<int32_t> current_download_speed{0};
    // Set while no run is active; the run unsets it when it begins and sets it when it ends. A stop sets it
    // early, which the run and every long operation of it take as a request to cancel.
    Event done_event{true};
    // The connection cache's share while the run holds its lease, else null; the run's thread only.
    CURLSH* share = nullptr;
    // The clock of the run's time limit and of the receive limit (rate_limiter.h); tests put a manual one
    // here before a start.
    const tqn::Clock* clock = &tqn::Clock::System();
    // The DNS-over-HTTPS endpoint in use; written and read on the run's thread only.
    std::string current_doh_url;

    std::unique_ptr<EntryHandler> entry_handler;

    // True when the run should give up: the done event is set, or the caller's stop event of the run's
    // settings exists and is set. Safe from any thread.
    bool StopRequested() const {
        return done_event.isSetted() || (run.stop_event != nullptr && run.stop_event->isSetted());
    }

    // Log lines of the run, through the run's sinks (see output.h).
    void Verbose(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

}  // namespace DOWNLOADER
