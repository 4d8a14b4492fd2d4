/*
 * Implements the public Downloader: setters and getters on the settings record under its mutex,
 * and start, which refuses while a run is active or when the URL or target path is empty, copies
 * the settings into the run's snapshot and hands the run to a fresh EntryHandler. Pause, resume,
 * stop, state and the file size are forwarded to the current handler. The maximum speed and the
 * current speed are atomics read without the lock; the speed can be changed during a run and
 * reaches the run's slices at once.
 */
#include "downloader/downloader.h"

#include <curl/curl.h>

#include <future>
#include <mutex>
#include <system_error>

#include "downloader_private.h"
#include "entry_handler.h"

namespace DOWNLOADER {
namespace {

// setThreadNum refuses values above this; zero and negative values become 1.
constexpr int kMaxThreadNum = 100;
constexpr int64_t kDefaultFixedSliceSize = 10485760;  // 10 MiB
constexpr int kDefaultConnectionTimeoutMs = 8000;

// Makes GlobalInit run curl_global_init once per process, whichever thread calls it first.
std::mutex g_global_mutex;
bool g_global_done = false;

// A refusal of start: the result callback is called with the code on a task of its own, whose future
// answers the code.
std::shared_future<Result> Refuse(Result code, ResultCallback callback) {
    // When no thread can be made for the task, the callback is called on the caller's thread
    // before start returns, and an already answered future is handed back.
    try {
        return std::async(std::launch::async,
                          [code, callback = std::move(callback)] {
                              if (callback) {
                                  callback(code);
                              }
                              return code;
                          })
            .share();
    } catch (const std::system_error&) {
        if (callback) {
            callback(code);
        }
        std::promise<Result> refused;
        refused.set_value(code);
        return refused.get_future().share();
    }
}

}  // namespace

DownloaderPrivate::DownloaderPrivate() = default;
DownloaderPrivate::~DownloaderPrivate() = default;

Downloader::Downloader() : d_(std::make_unique<DownloaderPrivate>()) {}

// The handler is taken out under the lock but stopped and waited for outside it, so a result
// callback that calls back into this downloader does not wait on a mutex held here.
Downloader::~Downloader() {
    std::unique_ptr<EntryHandler> handler;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        handler.swap(d_->entry_handler);
    }
    if (handler) {
        // Callers stop and wait before destroying a downloader; should one not, its run is stopped and
        // waited for here rather than left working on a freed state.
        handler->Stop();
        handler->Wait();
    }
    // The handler goes before the state record, since its run refers to that record until it ends.
    handler.reset();
    d_.reset();
}

std::shared_future<Result> Downloader::start(const std::string& url, const std::string& target_file_path,
                                             ResultCallback result_callback,
                                             ProgressCallback progress_callback,
                                             SpeedCallback speed_callback) {
    // A previous handler is kept here and waited for only after the lock is released.
    std::unique_ptr<EntryHandler> ended;
    EntryHandler* handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        Result refusal = SUCCESSED;
        // Checked in this order: with a run active, an empty URL is still answered
        // ALREADY_DOWNLOADING.
        if (RunActiveLocked()) {
            refusal = ALREADY_DOWNLOADING;
        } else if (url.empty()) {
            refusal = INVALID_URL;
        } else if (target_file_path.empty()) {
            refusal = INVALID_TARGET_FILE_PATH;
        }
        if (refusal != SUCCESSED) {
            return Refuse(refusal, std::move(result_callback));
        }
        DownloaderSettings& settings = d_->settings;
        settings.url = url;
        settings.target_file_path = target_file_path;
        settings.result_callback = std::move(result_callback);
        settings.progress_callback = std::move(progress_callback);
        settings.speed_callback = std::move(speed_callback);
        // The previous run (if any) has passed its last touch of the state: it sets IDLE as its last step.
        d_->run = settings;
        ended.swap(d_->entry_handler);
        d_->entry_handler = std::make_unique<EntryHandler>(*d_);
        handler = d_->entry_handler.get();
        // From here the run counts as active and a stop is kept until the run's thread sees it. The handler
        // stays in place while its run is active (start refuses, only the destructor takes it away), so it
        // is still there for Start below.
        handler->Begin();
    }
    // Its run has set IDLE already; this waits for its thread to return before the handler is
    // destroyed.
    if (ended) {
        ended->Wait();
        ended.reset();
    }
    // The thread is launched outside the lock; a stop that came in between has set the done event,
    // which the new run sees at once.
    return handler->Start();
}

// The caller holds d_->mutex; a handler left from an ended run counts as inactive.
bool Downloader::RunActiveLocked() const {
    return d_->entry_handler && d_->entry_handler->State() != IDLE;
}

Result Downloader::setThreadNum(int thread_num) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    if (thread_num > kMaxThreadNum) {
        return INVALID_THREAD_NUM;
    }
    // For example 0 and -5 are stored as 1; 101 is refused and the old value stays.
    d_->settings.thread_num = thread_num <= 0 ? 1 : thread_num;
    return SUCCESSED;
}

Result Downloader::setDiskCacheSize(int bytes) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    // Negative sizes are stored as 0.
    d_->settings.disk_cache_size = bytes < 0 ? 0 : bytes;
    return SUCCESSED;
}

Result Downloader::setMaxDownloadSpeed(int bytes_per_second) {
    // Not refused during a run: zero and negative values become -1 (no limit); a value equal to
    // the stored one returns without touching the run, any other is pushed to the running slices.
    const int32_t value = bytes_per_second <= 0 ? -1 : bytes_per_second;
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (d_->max_download_speed.exchange(value) == value) {
        return SUCCESSED;
    }
    if (RunActiveLocked()) {
        d_->entry_handler->ApplyMaxDownloadSpeed();
    }
    return SUCCESSED;
}

// Not guarded against an active run: the run keeps its own copy. AUTO_SLICE stores 0;
// FIXED_SLICE_SIZE with 0 stores 10 MiB; FIXED_SLICE_COUNT with -3 stores 1; SINGLE_STREAM keeps
// the value as given; any other policy is refused before the lock is taken.
Result Downloader::setSlicePolicy(SlicePolicy policy, int64_t value) {
    int64_t stored = value;
    switch (policy) {
        case AUTO_SLICE:
            stored = 0;
            break;
        case FIXED_SLICE_SIZE:
            stored = value <= 0 ? kDefaultFixedSliceSize : value;
            break;
        case FIXED_SLICE_COUNT:
            stored = value <= 0 ? 1 : value;
            break;
        case SINGLE_STREAM:
            break;
        default:
            return INVALID_SLICE_POLICY;
    }
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.slice_policy = policy;
    d_->settings.slice_value = stored;
    return SUCCESSED;
}

Result Downloader::setHashVerifyPolicy(HashVerifyPolicy policy, HashType type,
                                       const std::string& expected_hash) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    d_->settings.hash_verify_policy = policy;
    d_->settings.hash_type = type;
    d_->settings.expected_hash = expected_hash;
    return SUCCESSED;
}

Result Downloader::setNetworkConnectionTimeout(int ms) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Zero and negative values give the default of 8000 ms.
    d_->settings.network_connection_timeout = ms <= 0 ? kDefaultConnectionTimeoutMs : ms;
    return SUCCESSED;
}

Result Downloader::setFetchFileInfoRetryTimes(int times) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Zero and negative values give 1 retry.
    d_->settings.fetch_file_info_retry_times = times <= 0 ? 1 : times;
    return SUCCESSED;
}

Result Downloader::setTmpFileExpiredTime(int seconds) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Stored as given; a negative value means the temporary file never expires.
    d_->settings.tmp_file_expired_time = seconds;
    return SUCCESSED;
}

Result Downloader::setRedirectedUrlCheckEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.redirected_url_check = enabled;
    return SUCCESSED;
}

Result Downloader::setExpectedFileSize(int64_t size, SizeCheck check) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    // Any negative size is stored as -1, meaning no size is expected.
    d_->settings.expected_size = size < 0 ? -1 : size;
    d_->settings.size_check = check;
    return SUCCESSED;
}

Result Downloader::setTimeLimit(int seconds) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    // Zero and negative values store 0, meaning no limit.
    d_->settings.time_limit_seconds = seconds > 0 ? seconds : 0;
    return SUCCESSED;
}

Result Downloader::setContentMd5Enabled(bool enabled) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.content_md5_check = enabled;
    return SUCCESSED;
}

Result Downloader::setConnectionCache(std::shared_ptr<ConnectionCache> cache) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    d_->settings.connection_cache = std::move(cache);
    return SUCCESSED;
}

Result Downloader::setTargetFolderFlush(bool flush) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (RunActiveLocked()) {
        return ALREADY_DOWNLOADING;
    }
    d_->settings.flush_target_folder = flush;
    return SUCCESSED;
}

Result Downloader::setCAPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.ca_path = path;
    return SUCCESSED;
}

Result Downloader::setDohUrlList(std::vector<std::string> urls) {
    // An empty list leaves the endpoints stored earlier in place.
    if (urls.empty()) {
        return SUCCESSED;
    }
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.doh_url_list = std::move(urls);
    return SUCCESSED;
}

Result Downloader::setHttpHeaders(const std::multimap<std::string, std::string>& headers) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.http_headers = headers;
    return SUCCESSED;
}

Result Downloader::setStopEvent(Event* event) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // Only the pointer is kept; the run checks the event for its whole duration.
    d_->settings.stop_event = event;
    return SUCCESSED;
}

void Downloader::setVerboseOutput(OutputFunction output) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.verbose_output = std::move(output);
}

void Downloader::setErrorOutput(OutputFunction output) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->settings.error_output = std::move(output);
}

int Downloader::threadNum() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.thread_num;
}

int Downloader::diskCacheSize() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.disk_cache_size;
}

int Downloader::maxDownloadSpeed() const {
    // Read without the lock: -1 means no limit.
    return d_->max_download_speed;
}

int Downloader::currentDownloadSpeed() const {
    // The speed last sampled by the run's speed reporter; it is not cleared when a run ends.
    return d_->current_download_speed;
}

int Downloader::tmpFileExpiredTime() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.tmp_file_expired_time;
}

int Downloader::fetchFileInfoRetryTimes() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.fetch_file_info_retry_times;
}

int Downloader::networkConnectionTimeout() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.network_connection_timeout;
}

bool Downloader::redirectedUrlCheckEnabled() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.redirected_url_check;
}

bool Downloader::contentMd5Enabled() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.content_md5_check;
}

Event* Downloader::stopEvent() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.stop_event;
}

void Downloader::slicePolicy(SlicePolicy& policy, int64_t& value) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    policy = d_->settings.slice_policy;
    value = d_->settings.slice_value;
}

void Downloader::hashVerifyPolicy(HashVerifyPolicy& policy, HashType& type,
                                  std::string& expected_hash) const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    policy = d_->settings.hash_verify_policy;
    type = d_->settings.hash_type;
    expected_hash = d_->settings.expected_hash;
}

std::multimap<std::string, std::string> Downloader::httpHeaders() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.http_headers;
}

std::string Downloader::url() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.url;
}

std::string Downloader::targetFilePath() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->settings.target_file_path;
}

// The argument is ignored; the handler pauses only a run that is downloading.
void Downloader::pause(const bool&) {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (d_->entry_handler) {
        d_->entry_handler->Pause();
    }
}

void Downloader::resume() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (d_->entry_handler) {
        d_->entry_handler->Resume();
    }
}

// Also works before the run's thread begins: Begin already made the done event unset, and this
// sets it.
void Downloader::stop() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (d_->entry_handler) {
        d_->entry_handler->Stop();
    }
}

DownloadState Downloader::state() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    return d_->entry_handler ? d_->entry_handler->State() : IDLE;
}

int64_t Downloader::originFileSize() const {
    std::lock_guard<std::mutex> lock(d_->mutex);
    // -1 while no handler exists, and whenever the handler has no slice manager.
    return d_->entry_handler ? d_->entry_handler->OriginFileSize() : -1;
}

// Later calls return without calling curl_global_init again.
void Downloader::GlobalInit() {
    std::lock_guard<std::mutex> lock(g_global_mutex);
    if (g_global_done) {
        return;
    }
    g_global_done = true;
    curl_global_init(CURL_GLOBAL_ALL);
}

void Downloader::GlobalUnInit() {
    std::lock_guard<std::mutex> lock(g_global_mutex);
    curl_global_cleanup();
}

}  // namespace DOWNLOADER
