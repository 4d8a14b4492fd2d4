/*
 * Drives one run of a download on its own thread: Start launches Execute, which asks the server
 * for size and validators (HEAD, or a one-byte GET where HEAD is refused), plans or resumes slices
 * through a SliceManager and turns a libcurl multi handle until the transfers end, then lets the
 * manager finish the file. A single-stream run skips the size request and resume. Pause, Resume,
 * Stop and the speed setter come from caller threads and reach the run through flags, the shared
 * done event and curl_multi_wakeup under mutex_, which also guards the multi handle and the
 * current manager.
 */
#include "entry_handler.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <exception>
#include <mutex>
#include <system_error>

#include "connection_cache_impl.h"
#include "downloader_private.h"
#include "file_info.h"
#include "httpmgr/curl_rules.h"
#include "pulib/ca_bundle.h"
#include "reporters.h"
#include "scoped_curl.h"
#include "slice.h"
#include "slice_manager.h"
#include "tqn/clock.h"
#include "transfer.h"

namespace DOWNLOADER {
namespace {

// Caches are written to the file at most every 2 s of wall time during transfers.
constexpr int64_t kFlushIntervalMs = 2000;
// With no socket activity the loop still checks stop, pause and the time limit once a second.
constexpr int kPollTimeoutMs = 1000;
// How often a paused run looks for a resume or the caller's stop event.
constexpr int kPausedStepMs = 50;
// While transfers run the index is rewritten whenever this much more has reached the file, and the writes
// wait for it once this cap is not yet recorded: a killed run fetches again little more than the cap.
constexpr int64_t kIndexBatchBytes = 1 << 20;
constexpr int64_t kIndexCapBytes = 6 << 20;

// Always the system clock, unlike state_.clock: flush and poll timing follow real time even when
// tests put in a manual clock.
int64_t NowMs() {
    return tqn::Clock::System().TicksMs();
}

// A HEAD answer should carry no body; anything that arrives is taken as written so libcurl raises
// no write error for it.
size_t DropBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// libcurl passes every header line of every response, redirects included, to the FileInfo;
// returning the full size keeps the transfer going.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<FileInfo*>(user)->OnHeaderLine(std::string_view(data, size * count));
    return size * count;
}

// The body of the first-byte GET: the one byte asked for is taken; anything more (a server that answers
// with the whole file, or an error page) ends the transfer, so no body is ever fetched twice.
struct FirstByteBody {
    size_t bytes = 0;
    bool cut = false;
};

// For example a 206 carrying one byte gives bytes 1 and is taken; a server sending the whole file
// makes bytes exceed 1 at its first chunk, and the short return ends the transfer.
size_t TakeFirstByte(char*, size_t size, size_t count, void* user) {
    auto* body = static_cast<FirstByteBody*>(user);
    body->bytes += size * count;
    if (body->bytes > 1) {
        body->cut = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    return size * count;
}

// What servers that serve only GET answer to HEAD: 405 and 501, and 403 from stores of signed URLs whose
// signature covers the method.
bool RefusesHead(long status) {
    return status == 405 || status == 501 || status == 403;
}

}  // namespace

EntryHandler::EntryHandler(DownloaderPrivate& state) : state_(state) {}

EntryHandler::~EntryHandler() {
    // Releasing the last reference to the run's future waits for the run; the run has ended by now anyway.
    future_ = {};
    CloseMulti(nullptr);
}

// Called under the downloader's mutex before Start, so the run counts as active and a stop can be
// recorded before its thread exists; unsetting the done event makes StopRequested false until a
// stop.
void EntryHandler::Begin() {
    ResetFlags();
    state_flag_ = DOWNLOADING;
    state_.done_event.unset();
}

std::shared_future<Result> EntryHandler::Start() {
    try {
        // The future is shared: start returns it to the caller and Wait waits on the same run.
        future_ = std::async(std::launch::async, [this] { return Execute(); }).share();
    } catch (const std::system_error&) {
        // No thread could be made: the run ends here as Execute would end it, with the done event
        // set, the callback given UNKNOWN_ERROR, the state IDLE and an answered future.
        state_.done_event.set();
        if (state_.run.result_callback) {
            state_.run.result_callback(UNKNOWN_ERROR);
        }
        state_flag_ = IDLE;
        std::promise<Result> failed;
        failed.set_value(UNKNOWN_ERROR);
        future_ = failed.get_future().share();
    }
    return future_;
}

void EntryHandler::Wait() const {
    if (future_.valid()) {
        future_.wait();
    }
}

void EntryHandler::Pause() {
    DownloadState expected = DOWNLOADING;
    // Only a DOWNLOADING run becomes PAUSED; a second pause or a pause of an idle handler does
    // nothing. Wake breaks the poll so the run enters WaitWhilePaused at once.
    if (state_flag_.compare_exchange_strong(expected, PAUSED)) {
        pause_began_ms_ = state_.clock->TicksMs();
        paused_ = true;
        Wake();
    }
}

void EntryHandler::Resume() {
    DownloadState expected = PAUSED;
    if (state_flag_.compare_exchange_strong(expected, DOWNLOADING)) {
        // The paused span is added to paused_ms_: paused at 5000 and resumed at 8000 adds 3000.
        paused_ms_ += state_.clock->TicksMs() - pause_began_ms_;
        paused_ = false;
    }
}

int64_t EntryHandler::ActiveMs() const {
    const int64_t now = state_.clock->TicksMs();
    const int64_t pausing = paused_ ? now - pause_began_ms_ : 0;
    // Example: started at 1000, now 20000, 3000 paused before and paused again since 18000: 20000
    // - 1000 - 3000 - 2000 = 14000 ms active.
    return now - started_ms_ - paused_ms_ - pausing;
}

void EntryHandler::Stop() {
    // The done event is already set when no run is active or a stop came earlier, so only the
    // first stop of a run acts.
    if (state_.done_event.isSetted()) {
        return;
    }
    stop_ = true;
    state_.done_event.set();
    Wake();
}

void EntryHandler::ResetFlags() {
    stop_ = false;
    paused_ = false;
}

int64_t EntryHandler::OriginFileSize() const {
    const std::shared_ptr<SliceManager> manager = GetSliceManager();
    return manager ? manager->TotalSize() : -1;
}

void EntryHandler::ApplyMaxDownloadSpeed() {
    // Without a manager nothing happens: slices not yet started read the atomic limit when they
    // start.
    if (const std::shared_ptr<SliceManager> manager = GetSliceManager()) {
        manager->SetMaxDownloadSpeed(state_.max_download_speed);
        Wake();  // the run hands the new limit to the transfers at once
    }
}

void EntryHandler::SetSliceManager(std::shared_ptr<SliceManager> manager) {
    // Guarded because caller threads read the manager through OriginFileSize and
    // ApplyMaxDownloadSpeed.
    std::lock_guard<std::mutex> lock(mutex_);
    slice_manager_ = std::move(manager);
}

std::shared_ptr<SliceManager> EntryHandler::GetSliceManager() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slice_manager_;
}

bool EntryHandler::StopSeen() const {
    return state_.StopRequested();
}

bool EntryHandler::OpenMulti() {
    // Made outside the lock and stored under it, so Wake from another thread sees either null or
    // the whole handle.
    CURLM* multi = curl_multi_init();
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = multi;
    return multi_ != nullptr;
}

void EntryHandler::CloseMulti(SliceManager* manager) {
    if (manager != nullptr) {
        // The manager's transfers leave the multi handle before it is cleaned up.
        manager->StopAll(multi_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
}

void EntryHandler::Wake() {
    // Under mutex_, so the handle cannot be cleaned up between the null check and the wakeup.
    std::lock_guard<std::mutex> lock(mutex_);
    if (multi_ != nullptr) {
        curl_multi_wakeup(multi_);
    }
}

Result EntryHandler::Execute() {
    Result result = UNKNOWN_ERROR;
    // ActiveMs measures from here; paused_ms_ starts afresh for each run.
    started_ms_ = state_.clock->TicksMs();
    paused_ms_ = 0;
    try {
        const std::string& ca = state_.run.ca_path;
        // The run's own bundle when one was set, else the program's bundle.
        ca_path_ = ca.empty() ? PULIB::GetProgramCaBundle() : ca;
        if (state_.run.slice_policy == SINGLE_STREAM) {
            // Held until every handle of the run is gone, so no other run uses the connections meanwhile.
            std::unique_lock<std::mutex> lease;
            if (const auto& cache = state_.run.connection_cache) {
                // try_to_lock: while another run holds the lease, this run goes without a share
                // rather than wait for it.
                lease = std::unique_lock<std::mutex>(cache->impl().in_use, std::try_to_lock);
                state_.share = lease.owns_lock() ? cache->impl().share : nullptr;
            }
            // Declared after the lease and so destroyed before it: state_.share is cleared before
            // the lease is given up.
            struct EndLease {
                DownloaderPrivate& state;
                ~EndLease() { state.share = nullptr; }
            } end_lease{state_};
            result = RunSingleStream();
        } else {
            result = Run();
        }
    } catch (const std::exception& e) {
        state_.Error("[downloader] The download run failed: %s.", e.what());
    }
    // Set before the callback, so StopRequested is true from here and a later stop does nothing.
    state_.done_event.set();
    try {
        // The reporters go before the result callback, so no progress or speed call follows the
        // result.
        speed_.reset();
        progress_.reset();
        SetSliceManager(nullptr);
        if (state_.run.result_callback) {
            state_.run.result_callback(result);
        }
    } catch (...) {
        // A callback must not throw; the run still ends with its result.
    }
    state_flag_ = IDLE;  // the last touch of the handler and the state record: a new start may follow at once
    return result;
}

// Runs one easy handle to its end on the multi handle. The answer is CURLE_ABORTED_BY_CALLBACK on
// a stop, the handle's own result when it ends, and CURLE_FAILED_INIT when it cannot be added or a
// multi call fails first.
CURLcode EntryHandler::Perform(CURL* handle) {
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_FAILED_INIT;
    for (;;) {
        if (StopSeen()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        CURLMcode code = curl_multi_perform(multi_, &running);
        bool done = false;
        int queued = 0;
        // Every queued message is drained; only the end of this handle counts.
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done) {
            break;
        }
        // Waits up to a second, or until Wake, before the next perform.
        if (code == CURLM_OK) {
            code = curl_multi_poll(multi_, nullptr, 0, kPollTimeoutMs, nullptr);
        }
        if (code != CURLM_OK) {
            break;
        }
    }
    // Removed on every path, so the same handle can be used for the next request.
    curl_multi_remove_handle(multi_, handle);
    return result;
}

CURLcode EntryHandler::FetchFileInfo(const std::string& url, FileInfo& info, long& status) {
    const CURLcode code = AskFileInfo(url, info, status, false);
    // A second request is made only for a transfer that succeeded with 405, 501 or 403 and no
    // stop: e.g. HEAD answered 405 is followed by a GET for range 0-0.
    if (code != CURLE_OK || !RefusesHead(status) || StopSeen()) {
        return code;
    }
    state_.Error("[downloader] HEAD refused with %ld: asking for the first byte instead.", status);
    return AskFileInfo(url, info, status, true);
}

CURLcode EntryHandler::AskFileInfo(const std::string& url, FileInfo& info, long& status, bool first_byte) {
    status = 0;
    // One handle is kept for all size requests and reset each time, so the NOBODY of a HEAD does
    // not reach the following one-byte GET.
    if (!size_request_) {
        size_request_ = std::make_unique<ScopedCurl>();
    }
    CURL* handle = size_request_->get();
    if (handle == nullptr) {
        return CURLE_FAILED_INIT;
    }
    curl_easy_reset(handle);
    // Cleared so headers of a refused HEAD do not mix with the second answer.
    info = FileInfo{};
    curl_slist* headers = nullptr;
    if (!SetCommonOptions(handle, state_, url, ca_path_, &headers)) {
        return CURLE_FAILED_INIT;
    }
    FirstByteBody body;
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    if (first_byte) {
        curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TakeFirstByte);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    } else {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DropBody);
    }
    // The request ends when under 30 bytes per second arrive for 10 s.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 30L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &info);
    if (!state_.current_doh_url.empty()) {
        // With a DoH endpoint chosen, cached DNS answers are not reused, so a switch of endpoint
        // resolves afresh.
        curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    }
    CURLcode code = Perform(handle);
    // The header list is detached before it is freed, since the handle outlives this call.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (code == CURLE_WRITE_ERROR && body.cut) {
        code = CURLE_OK;  // cut off on purpose: the headers are all that was wanted
    }
    if (code != CURLE_OK) {
        LogTransferFailure(handle, code, url);
        return code;
    }
    // With redirects followed, the slices ask the place the request ended at, not the first URL again.
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr &&
        url != effective) {
        info.redirect_url = effective;
    }
    // On success the status is reported through `status` and the caller decides by it; unexpected
    // statuses are only logged here.
    const CURLcode got = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (got != CURLE_OK) {
        state_.Error("[downloader] Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld.",
                     static_cast<long>(got));
        return got;
    }
    const bool head_refused = !first_byte && RefusesHead(status);  // FetchFileInfo asks again
    // An answer that FileInfo takes from the one-byte GET is reported as 200, as a successful HEAD
    // would be.
    if (first_byte && info.TakeFirstByteAnswer(status)) {
        status = 200;  // the answer told what the refused HEAD would have
    } else if (status != 200 && status != 350 && !head_refused) {
        state_.Error("[downloader] HTTP response code error, code: %ld.", status);
    }
    return CURLE_OK;
}

void EntryHandler::LogTransferFailure(CURL* handle, CURLcode code, const std::string& url,
                                      TransferLine line) const {
    // A refused redirect is told as such; else the line has the run's form or the size request's
    // form.
    const std::string refused = httpmgr::RefusedRedirectText(handle, code, url);
    if (!refused.empty()) {
        state_.Error("[downloader] The transfer was refused: %s.", refused.c_str());
    } else if (line == TransferLine::kRun) {
        state_.Error("[downloader] entry handler curl code = %d, %s\n", static_cast<int>(code),
                     curl_easy_strerror(code));
    } else {
        state_.Error("[downloader] curl_easy_perform failed, CURLcode: %ld. %s.", static_cast<long>(code),
                     curl_easy_strerror(code));
    }
}

// With may_resume a loadable index gives a resumed manager and leaves result untouched; else a
// fresh plan answers its code in result and a manager only on SUCCESSED. ranges false forces one
// stream whatever the server announced.
std::shared_ptr<SliceManager> EntryHandler::Plan(const FileInfo& info, bool may_resume, Result& result,
                                                 bool ranges) {
    auto manager = std::make_shared<SliceManager>(&state_, info.redirect_url);
    const Validators validators{info.etag, info.last_modified};
    if (may_resume) {
        if (manager->LoadIndex(info.content_length, info.content_md5, validators) == SUCCESSED) {
            return manager;
        }
        // What cannot be resumed (no index, one that cannot be read, or one of another version of the file)
        // goes before the fresh start, so no part of it outlives this run.
        manager->Discard();
    }
    manager->SetFileSize(info.content_length);
    manager->SetContentMd5(info.content_md5);
    manager->SetValidators(validators);
    result = manager->PlanSlices(info.accepts_ranges && ranges);
    return result == SUCCESSED ? manager : nullptr;
}

Result EntryHandler::StartSlice(const std::shared_ptr<Slice>& slice, int sharers) {
    const int64_t disk_cache = state_.run.disk_cache_size;
    const int32_t max_speed = state_.max_download_speed;
    // Example: 20 MiB of cache and 1,000,000 B/s shared by 4 give 5 MiB and 250,000 B/s per slice;
    // -1 (no limit) stays -1; with no sharers the whole values go to the slice.
    const int64_t cache = sharers > 0 ? disk_cache / sharers : disk_cache;
    const int32_t speed = sharers > 0 && max_speed > 0 ? max_speed / sharers : max_speed;
    return slice->Start(multi_, cache, speed, ca_path_);
}

EntryHandler::Turn EntryHandler::TransferTurn(SliceManager& manager, int& running, int64_t& last_flush) {
    // Each turn: wait out a pause, check stop and the time limit, flush every 2 s, apply speed
    // limits, then perform and poll.
    if (paused_) {
        WaitWhilePaused(manager);
    }
    if (StopSeen()) {
        return Turn::kStopped;
    }
    // Time the user held the run paused is not time the server took.
    if (state_.run.time_limit_seconds > 0 &&
        ActiveMs() > static_cast<int64_t>(state_.run.time_limit_seconds) * 1000) {
        state_.Error("[downloader] The run passed its time limit of %d s.", state_.run.time_limit_seconds);
        timed_out_ = true;
        return Turn::kStopped;
    }
    if (NowMs() - last_flush > kFlushIntervalMs) {
        last_flush = NowMs();
        manager.Flush();
    }
    // Applied before each perform, so a limit changed by the caller takes effect on this turn.
    manager.ApplyMaxSpeeds();
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code == CURLM_OK && running > 0) {
        // A transfer paused by its limit has no socket to wake the poll: wake when its budget is back.
        const int64_t limit_wait = manager.LimitWaitMs();
        // Example: a wait of 250 ms polls 250 ms; 0 polls 1 ms; 5000 polls 1000 ms; negative, no
        // transfer waits for budget, polls 1000 ms.
        const int timeout = limit_wait < 0
                                ? kPollTimeoutMs
                                : static_cast<int>(std::clamp<int64_t>(limit_wait, 1, kPollTimeoutMs));
        code = curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
    }
    if (code != CURLM_OK) {
        state_.Error("[downloader] curl multi failed: %s.", curl_multi_strerror(code));
        return Turn::kFailed;
    }
    return Turn::kGoOn;
}

// Drains every finished transfer, gives each slice its result through the handle's private pointer
// and answers the decision for the last one; any tells whether one ended.
TransferEnd EntryHandler::ReadMessages(bool& any, size_t doh_tried) {
    any = false;
    TransferEnd last{NextStep::kDone, SUCCESSED};
    const TransferKind kind =
        state_.run.slice_policy == SINGLE_STREAM ? TransferKind::kSingleStream : TransferKind::kSlice;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        any = true;
        const CURLcode code = msg->data.result;
        last = DecideTransferEnd(
            kind, {.code = code, .doh_hosts = state_.run.doh_url_list.size(), .doh_tried = doh_tried});
        char* slice = nullptr;
        // Handles without a private pointer get no result.
        if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slice) == CURLE_OK && slice != nullptr) {
            reinterpret_cast<Slice*>(slice)->SetTransferResult(code);
        }
        if (code != CURLE_OK) {
            LogTransferFailure(msg->easy_handle, code, SliceUrl(), TransferLine::kRun);
        }
    }
    return last;
}

std::string EntryHandler::SliceUrl() const {
    const std::shared_ptr<SliceManager> manager = GetSliceManager();
    // The slices ask the redirect target when the size request found one, else the run's URL.
    return manager && !manager->RedirectUrl().empty() ? manager->RedirectUrl() : state_.run.url;
}

// Reporters are made only for callbacks the caller gave.
void EntryHandler::StartReporters(const std::shared_ptr<SliceManager>& manager) {
    if (state_.run.progress_callback) {
        progress_ = std::make_unique<ProgressHandler>(state_, manager);
    }
    if (state_.run.speed_callback) {
        speed_ = std::make_unique<SpeedHandler>(state_, manager);
    }
}

// Returns on resume, on a stop through the done event, or on the caller's stop event, checking
// every 50 ms.
void EntryHandler::WaitWhilePaused(SliceManager& manager) {
    manager.ClearSpeeds();
    // Whatever arrived before the pause is kept even if the process ends while paused.
    manager.Flush();
    const Event* stop_event = state_.run.stop_event;
    while (paused_ && !state_.done_event.wait(kPausedStepMs)) {
        if (stop_event != nullptr && stop_event->isSetted()) {
            break;
        }
    }
}

Result EntryHandler::Run() {
    const DownloaderSettings& run = state_.run;
    std::shared_ptr<SliceManager> manager;
    // On every way out: no transfer stays on the multi handle, every cache reaches the file.
    struct Cleanup {
        EntryHandler* self;
        std::shared_ptr<SliceManager>* manager;
        ~Cleanup() { self->CloseMulti(manager->get()); }
    } cleanup{this, &manager};

    if (!OpenMulti()) {
        state_.Verbose("[downloader] curl_multi_init failed.");
        return INIT_CURL_MULTI_FAILED;
    }

    FileInfo info;
    // -1 so the first switch picks endpoint 0; with 2 endpoints they are taken as 0, 1, 0, 1.
    int doh_index = -1;
    for (int attempt = 0;; ++attempt) {
        long status = 0;
        const CURLcode code = FetchFileInfo(run.url, info, status);
        // A stop during the request ends the loop and the run answers CANCELED below.
        if (StopSeen()) {
            break;
        }
        const TransferEnd end =
            DecideTransferEnd(TransferKind::kSizeRequest, {.code = code,
                                                           .status = status,
                                                           .attempt = attempt,
                                                           .retries = run.fetch_file_info_retry_times,
                                                           .doh_hosts = run.doh_url_list.size()});
        if (end.step == NextStep::kDone) {
            break;
        }
        state_.Verbose("[downloader][%d] Fetching file size failed, url: %s, code: %ld, doh_url: %s",
                       attempt + 1, run.url.c_str(), static_cast<long>(code), state_.current_doh_url.c_str());
        if (end.step == NextStep::kFail) {
            state_.Error("[downloader] Fetch file size failed.");
            return end.result;
        }
        if (end.step == NextStep::kNextDohHost) {
            ++doh_index;
            state_.current_doh_url =
                run.doh_url_list[static_cast<size_t>(doh_index) % run.doh_url_list.size()];
        }
    }
    if (StopSeen()) {
        state_.Error("[downloader] user stop is setted.");
        return CANCELED;
    }

    if (!SliceManager::AnnouncedSizeAllowed(run, info.content_length)) {
        state_.Error("[downloader] The announced size %" PRId64 " is not the expected %" PRId64 ".",
                     info.content_length, run.expected_size);
        // Whatever an earlier run kept of this file is of another file.
        SliceManager(&state_, std::string()).Discard();
        return FILE_SIZE_REFUSED;
    }

    Result result = SUCCESSED;
    if (info.content_length == 0) {
        // An empty file still goes through the temporary file and the completion, so an expected hash or
        // Content-MD5 is checked and an existing target is replaced only by a verified file.
        state_.Error("[downloader] File size is 0.");
        // Planned without resume and finished at once: nothing is transferred.
        manager = Plan(info, false, result);
        return manager ? manager->Finish(true) : result;
    }

    state_.Verbose("[downloader] URL: %s.", run.url.c_str());
    state_.Verbose("[downloader] Content MD5: %s.", info.content_md5.c_str());
    state_.Verbose("[downloader] Redirect URL: %s.", info.redirect_url.c_str());
    state_.Verbose("[downloader] Thread number: %d.", run.thread_num);
    state_.Verbose("[downloader] Disk Cache Size: %ld.", static_cast<long>(run.disk_cache_size));
    state_.Verbose("[downloader] Target file path: %s.", run.target_file_path.c_str());

    manager = Plan(info, true, result);
    if (!manager) {
        return result;
    }
    // A file of unknown size is always transferred: nothing on disk can show it complete.
    if (manager->FileSize() > 0) {
        const Result check = manager->Verify(true, true);
        if (check == SUCCESSED) {
            state_.Error("[downloader] All of slices been downloaded.");
            return manager->Finish(false);
        }
        // SLICE_DOWNLOAD_FAILED means bytes are missing: the transfers below fetch them.
        if (check != SLICE_DOWNLOAD_FAILED) {
            if (StopSeen()) {
                return CANCELED;
            }
            // Every byte is there but the file is wrong: nothing of it can be trusted.
            state_.Error(
                "[downloader] The temporary file is complete but does not verify; downloading afresh.");
            manager = Plan(info, false, result);
            if (!manager) {
                return result;
            }
        }
    }
    // At most two passes: the second, whole, ends the run whatever it answers.
    for (bool whole = false;; whole = true) {
        result = RunSlices(manager);
        if (result == SUCCESSED || whole || !manager->RangesRefused() || timed_out_ || StopSeen()) {
            return result;
        }
        // The server answered a range with the whole file, or with a range of another version: it serves no
        // ranges, or the file changed under the run. Nothing saved can be continued and nothing can be
        // split: once, the whole body from byte 0 on one stream.
        state_.Error(
            "[downloader] The server does not serve ranges of this file: the whole file again from byte 0.");
        // The reporters and the handler's manager are dropped first, so nothing reads the manager
        // that is discarded next.
        speed_.reset();
        progress_.reset();
        SetSliceManager(nullptr);
        manager->StopAll(multi_);
        manager->Discard();
        manager = Plan(info, false, result, false);
        if (!manager) {
            return result;
        }
    }
}

Result EntryHandler::RunSlices(const std::shared_ptr<SliceManager>& manager) {
    const DownloaderSettings& run = state_.run;
    Result result = SUCCESSED;
    SetSliceManager(manager);
    // One transfer until the server has shown that it serves ranges: a server that does not answers each
    // range with the whole file, and only one such answer can be taken.
    const auto transfers = [&] { return manager->RangesProven() ? run.thread_num : 1; };

    // Example: 4 threads with 2 pending slices share the cache and speed by 2.
    const int sharers = std::min(run.thread_num, manager->PendingCount());
    const int32_t max_speed = state_.max_download_speed;
    state_.Verbose("[downloader] Disk cache per slice: %ld.",
                   static_cast<long>(sharers > 0 ? run.disk_cache_size / sharers : run.disk_cache_size));
    state_.Verbose("[downloader] Max speed per slice: %ld.",
                   static_cast<long>(sharers > 0 && max_speed > 0 ? max_speed / sharers : max_speed));
    // The index is rewritten every 1 MiB reaching the file while transfers run.
    manager->KeepIndex(kIndexBatchBytes, kIndexCapBytes);
    int started = 0;
    while (started < transfers()) {
        const std::shared_ptr<Slice> slice = manager->NextFreeSlice(false, multi_);
        if (!slice) {
            break;
        }
        const Result code = StartSlice(slice, sharers);
        if (code != SUCCESSED) {
            state_.Error("[downloader] Start slice failed: %s.", GetResultString(code));
        } else {
            ++started;
        }
    }
    // Every start failed or no slice was free.
    if (started == 0) {
        state_.Error("[downloader] No available slice.");
        return UNKNOWN_ERROR;
    }
    StartReporters(manager);

    int running = 0;
    int64_t last_flush = NowMs();
    // The first perform sets running to the transfers just added.
    curl_multi_perform(multi_, &running);
    state_.Verbose("[downloader] Start downloading.");
    for (;;) {
        if (TransferTurn(*manager, running, last_flush) != Turn::kGoOn) {
            break;
        }
        // Messages are read once fewer transfers run than threads, meaning some have ended.
        if (running < run.thread_num) {
            bool any = false;
            ReadMessages(any, 0);
        }
        // At most one more slice is started per turn, and none once ranges are refused.
        if (running < transfers() && !manager->RangesRefused()) {
            const std::shared_ptr<Slice> slice = manager->NextFreeSlice(true, multi_);
            if (slice) {
                const Result started_code = StartSlice(slice, running + 1);
                if (started_code != SUCCESSED) {
                    state_.Error("[downloader] Start slice downloading failed: %s.",
                                 GetResultString(started_code));
                    // Keeps the loop from ending on this turn, so the slice can be tried again;
                    // the next perform sets the real count.
                    running = std::max(running, 1);
                } else if (running == 0) {
                    // With nothing running, the perform counts the new transfer before the exit
                    // check below.
                    curl_multi_perform(multi_, &running);
                }
            }
        }
        // A transfer may end within the very call that started it (a reused connection, a small range):
        // the run ends only once no slice waits to be started.
        if (running <= 0 && !paused_ && (manager->RangesRefused() || manager->PendingCount() == 0)) {
            break;
        }
    }
    state_.Verbose("[downloader] Downloading end.");
    // Finish runs whatever ended the loop; its success wins over a time limit, which wins over a
    // stop.
    result = manager->Finish(true);
    if (result == SUCCESSED) {
        state_.Verbose("[downloader] All success!");
    } else if (timed_out_) {
        result = TIME_LIMIT_EXCEEDED;
    } else if (StopSeen()) {
        result = CANCELED;
    }
    return result;
}

// One stream from byte 0 with no size request: the plan gets an empty FileInfo and no resume, and
// a failed name lookup switches to the next DoH endpoint and restarts the stream.
Result EntryHandler::RunSingleStream() {
    const DownloaderSettings& run = state_.run;
    std::shared_ptr<SliceManager> manager;
    struct Cleanup {
        EntryHandler* self;
        std::shared_ptr<SliceManager>* manager;
        ~Cleanup() { self->CloseMulti(manager->get()); }
    } cleanup{this, &manager};

    state_.Verbose("[downloader] URL: %s.", run.url.c_str());
    state_.Verbose("[downloader] Disk Cache Size: %ld.", static_cast<long>(run.disk_cache_size));
    state_.Verbose("[downloader] Target file path: %s.", run.target_file_path.c_str());
    if (!OpenMulti()) {
        state_.Error("[downloader] curl_multi_init failed.");
        return INIT_CURL_MULTI_FAILED;
    }
    state_.Verbose("[downloader] Disk cache per slice: %ld.", static_cast<long>(run.disk_cache_size));
    state_.Verbose("[downloader] Max speed per slice: %ld.", static_cast<long>(state_.max_download_speed));
    Result result = SUCCESSED;
    manager = Plan(FileInfo{}, false, result);
    if (!manager) {
        return result;
    }
    SetSliceManager(manager);
    manager->KeepIndex(kIndexBatchBytes, kIndexCapBytes);
    const std::shared_ptr<Slice> slice = manager->NextFreeSlice(false, multi_);
    if (!slice) {
        state_.Error("[downloader] No available slice.");
        return UNKNOWN_ERROR;
    }
    result = StartSlice(slice, 1);
    if (result != SUCCESSED) {
        state_.Error("[downloader] Start slice failed: %s.", GetResultString(result));
        return UNKNOWN_ERROR;
    }
    StartReporters(manager);

    int running = 0;
    int64_t last_flush = NowMs();
    curl_multi_perform(multi_, &running);
    state_.Verbose("[downloader] Start downloading.");
    // Counts the endpoints tried; the first switch takes endpoint 0.
    size_t doh_counter = 0;
    Result pending = SUCCESSED;
    for (;;) {
        const Turn turn = TransferTurn(*manager, running, last_flush);
        if (turn == Turn::kStopped) {
            // The time limit also ends a turn with kStopped; timed_out_, checked below, then gives
            // TIME_LIMIT_EXCEEDED instead.
            pending = CANCELED;
        }
        if (turn != Turn::kGoOn) {
            break;
        }
        // The stream has ended: its message decides the run's answer and whether to switch
        // endpoint.
        if (running == 0) {
            bool any = false;
            const TransferEnd end = ReadMessages(any, doh_counter);
            if (any) {
                pending = end.result;
            }
            if (any && end.step == NextStep::kNextDohHost) {
                // Example with 2 endpoints: switches take 0, 1, 0, each time restarting the first
                // started slice.
                state_.current_doh_url = run.doh_url_list[doh_counter % run.doh_url_list.size()];
                ++doh_counter;
                if (const std::shared_ptr<Slice> again = manager->FirstStartedSlice()) {
                    const Result code_again = StartSlice(again, running + 1);
                    if (code_again != SUCCESSED) {
                        state_.Error("[downloader] Start slice downloading failed: %s.",
                                     GetResultString(code_again));
                        // Keeps the loop turning so the next turn can end it or go on.
                        running = 1;
                    } else {
                        curl_multi_perform(multi_, &running);
                    }
                }
            }
        }
        if (running <= 0 && !paused_) {
            break;
        }
    }
    state_.Verbose("[downloader] Downloading end.");
    // Transfers are stopped before the discard, so nothing writes to the file being removed.
    if (manager->SizeRefused()) {
        CloseMulti(manager.get());
        manager->Discard();
        return FILE_SIZE_REFUSED;
    }
    // Checked in this order: a refused size, the time limit, then a failed end of the stream,
    // before Finish is tried.
    if (timed_out_) {
        return TIME_LIMIT_EXCEEDED;
    }
    if (pending != SUCCESSED) {
        return pending;
    }
    result = manager->Finish(true);
    if (result == SUCCESSED) {
        state_.Verbose("[downloader] All success!");
    } else if (StopSeen()) {
        result = CANCELED;
    }
    return result;
}

}  // namespace DOWNLOADER
