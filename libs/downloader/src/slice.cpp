#include "slice.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "downloader_private.h"
#include "file_info.h"
#include "slice_manager.h"
#include "target_file.h"
#include "transfer.h"

namespace DOWNLOADER {
namespace {

constexpr long kReadSize = 512 * 1024;
constexpr long kLimitedReadSize = 16 * 1024;
// Deliveries of at least this size go to the file at once (after what the cache holds).
constexpr int64_t kDirectWriteBytes = 128 * 1024;
// The largest write cache of a slice. The cache is written while the processor's caches still hold its
// bytes, in a write that keeps the transfer waiting for a fraction of a millisecond: a cache of many MiB is
// cold by the time it is full, and its write, at a fraction of the speed, holds up every transfer of the run.
constexpr int64_t kMaxCacheBytes = 256 * 1024;

}  // namespace

Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t written, std::weak_ptr<SliceManager> owner)
    : index_(index), begin_(begin), end_(end), written_(written), owner_(std::move(owner)) {}

Slice::~Slice() {
    FreeTransfer(nullptr);
    FreeCache();
}

Result Slice::FailStart(Result code) {
    FreeTransfer(nullptr);
    FreeCache();
    status_ = kStartFailed;
    return code;
}

Result Slice::Start(CURLM* multi, int64_t cache_capacity, int32_t speed_limit, const std::string& ca_path) {
    const std::shared_ptr<SliceManager> owner = owner_.lock();
    const DownloaderPrivate* state = owner ? owner->Owner() : nullptr;
    // A new attempt of the same slice: end the old transfer and keep what its cache holds.
    FreeTransfer(multi);
    FlushCache();
    status_ = kStarted;
    write_failed_ = false;
    transfer_ok_ = false;
    answer_checked_ = false;
    content_range_.clear();
    answer_etag_.clear();
    answer_last_modified_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_capacity_ = std::clamp<int64_t>(cache_capacity, 0, kMaxCacheBytes);
        if (cache_capacity_ > 0) {
            cache_.reset(new (std::nothrow) char[static_cast<size_t>(cache_capacity_)]);
            if (!cache_) {
                cache_capacity_ = 0;
            }
        }
        cached_ = 0;
    }
    if (owner == nullptr || state == nullptr) {
        return FailStart(INIT_CURL_FAILED);
    }
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
        state->Error("[downloader] curl_easy_init failed.");
        return FailStart(INIT_CURL_FAILED);
    }
    const std::string& url = owner->SliceUrl();
    curl_easy_setopt(handle_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &Slice::DebugCallback);
    curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, this);
    if (!SetCommonOptions(handle_, *state, url, ca_path, &headers_)) {
        return FailStart(SET_CURL_OPTION_FAILED);
    }
    curl_easy_setopt(handle_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 30L);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    // Large reads keep an unlimited transfer's system calls few (at 16 KiB a fast link costs two calls per
    // 16 KiB). A limited transfer reads in small pieces: each delivery is one small step of its budget.
    curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, speed_limit > 0 ? kLimitedReadSize : kReadSize);
    if (speed_limit > 0) {
        speed_limit_ = speed_limit;
    }
    limiter_ = RateLimiter(*state->clock);
    limiter_.SetRate(speed_limit_);
    limiter_.Restart();
    limit_paused_ = false;
    curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Slice::WriteCallback);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &Slice::ProgressCallback);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Slice::HeaderCallback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);

    const int64_t from = begin_ + written_;
    request_from_ = from;
    // A range is only worth having from the version of the file the earlier bytes came from; a server that
    // holds another one answers the whole file with 200, which the answer's check turns into a fresh start.
    const std::string if_range = owner->IfRangeValue();
    if ((from > 0 || end_ >= 0) && !if_range.empty()) {
        if (curl_slist* grown = curl_slist_append(headers_, ("If-Range: " + if_range).c_str())) {
            headers_ = grown;
            curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
        }
    }
    if (end_ < 0) {
        state->Verbose("[downloader] CURLOPT_RESUME_FROM_LARGE: %" PRId64 ".", from);
        const CURLcode code =
            curl_easy_setopt(handle_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
        if (code != CURLE_OK) {
            state->Error("[downloader] CURLOPT_RESUME_FROM_LARGE failed: %ld.", static_cast<long>(code));
            return FailStart(SET_CURL_OPTION_FAILED);
        }
    } else {
        char range[64];
        snprintf(range, sizeof range, "%" PRId64 "-%" PRId64, from, end_);
        state->Verbose("[downloader] CURLOPT_RANGE: %s.", range);
        const CURLcode code = curl_easy_setopt(handle_, CURLOPT_RANGE, range);
        if (code != CURLE_OK) {
            state->Error("[downloader] CURLOPT_RANGE failed: %ld(%s).", static_cast<long>(code),
                         curl_easy_strerror(code));
            return FailStart(SET_CURL_OPTION_FAILED);
        }
    }
    const CURLMcode added = curl_multi_add_handle(multi, handle_);
    if (added != CURLM_OK) {
        state->Error("[downloader] curl_multi_add_handle failed: %ld.", static_cast<long>(added));
        return FailStart(ADD_CURL_HANDLE_FAILED);
    }
    transfer_active_ = true;
    return SUCCESSED;
}

void Slice::SetTransferResult(CURLcode code) {
    transfer_ok_ = code == CURLE_OK;
    transfer_active_ = false;
    // libcurl's own check of a resume from an offset: the whole file came instead of the rest.
    if (code == CURLE_RANGE_ERROR) {
        if (const std::shared_ptr<SliceManager> owner = owner_.lock()) {
            owner->MarkRangesRefused();
        }
    }
}

void Slice::FreeTransfer(CURLM* multi) {
    transfer_active_ = false;
    limit_paused_ = false;
    if (handle_ == nullptr) {
        return;
    }
    if (multi != nullptr) {
        const CURLMcode code = curl_multi_remove_handle(multi, handle_);
        if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM) {
            if (auto owner = owner_.lock()) {
                owner->Owner()->Error("[downloader] curl_multi_remove_handle failed: %ld.",
                                      static_cast<long>(code));
            }
        }
    }
    // curl_easy_cleanup also detaches a handle that is still on a multi handle.
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
    curl_slist_free_all(headers_);
    headers_ = nullptr;
}

void Slice::FreeCache() {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.reset();
    cache_capacity_ = 0;
    cached_ = 0;
}

void Slice::Stop(CURLM* multi) {
    FreeTransfer(multi);
    FlushCache();
    FreeCache();
}

bool Slice::WriteLocked(const char* data, int64_t count) {
    const std::shared_ptr<SliceManager> owner = owner_.lock();
    const std::shared_ptr<TargetFile> file = owner ? owner->TempFile() : nullptr;
    const uint64_t put = file ? file->Write(begin_ + written_, data, static_cast<uint64_t>(count)) : 0;
    written_ += static_cast<int64_t>(put);
    if (owner) {
        owner->CountWritten(static_cast<int64_t>(put));
    }
    if (put != static_cast<uint64_t>(count)) {
        write_failed_ = true;
        return false;
    }
    return true;
}

bool Slice::OnData(const char* data, int64_t count) {
    if (data == nullptr || count <= 0) {
        return true;
    }
    const std::shared_ptr<SliceManager> owner = owner_.lock();
    if (owner == nullptr || owner->TempFile() == nullptr || write_failed_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t expected = owner->Owner()->run.expected_size;
    if (expected >= 0 && begin_ + written_ + cached_ + count > expected) {
        owner->Owner()->Error("[downloader] Slice[%d] received more than the expected file size %" PRId64 ".",
                              index_, expected);
        owner->MarkSizeRefused();
        write_failed_ = true;
        return false;
    }
    const int64_t length = Length();
    if (length >= 0 && written_ + cached_ + count > length) {
        owner->Owner()->Error("[downloader] Slice[%d] received more than its range: %" PRId64 "/%" PRId64 ".",
                              index_, written_ + cached_ + count, length);
        write_failed_ = true;
        return false;
    }
    if (!cache_) {
        return WriteLocked(data, count);
    }
    if (count >= kDirectWriteBytes) {
        // A large delivery gains nothing from the cache: copying it there first would only add a pass over
        // memory that has long left the processor's caches when the cache is written out.
        const int64_t pending = cached_;
        cached_ = 0;
        return (pending == 0 || WriteLocked(cache_.get(), pending)) && WriteLocked(data, count);
    }
    if (cache_capacity_ - cached_ >= count) {
        memcpy(cache_.get() + cached_, data, static_cast<size_t>(count));
        cached_ += count;
        return true;
    }
    const int64_t pending = cached_;
    cached_ = 0;
    if (!WriteLocked(cache_.get(), pending)) {
        return false;
    }
    if (count <= cache_capacity_) {
        memcpy(cache_.get(), data, static_cast<size_t>(count));
        cached_ = count;
        return true;
    }
    const int64_t before = written_;
    if (!WriteLocked(data, count)) {
        owner->Owner()->Verbose("[downloader] Warning: only write a part of buffer to file: %" PRId64
                                "/%" PRId64 ".",
                                written_ - before, count);
        return false;
    }
    return true;
}

bool Slice::FlushCache() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cache_) {
        return true;
    }
    const std::shared_ptr<SliceManager> owner = owner_.lock();
    if (owner == nullptr) {
        return false;
    }
    const int64_t pending = cached_;
    cached_ = 0;
    if (pending == 0) {
        return true;
    }
    const int64_t before = written_;
    if (!WriteLocked(cache_.get(), pending)) {
        owner->Owner()->Error("[downloader] Slice[%d] flush to disk failed: %" PRId64 "/%" PRId64, index_,
                              written_ - before, pending);
        return false;
    }
    return true;
}

int64_t Slice::Length() const {
    if (end_ >= 0) {
        return end_ - begin_ + 1;
    }
    const std::shared_ptr<SliceManager> owner = owner_.lock();
    const int64_t file_size = owner ? owner->FileSize() : -1;
    return file_size >= 0 ? file_size - begin_ : -1;
}

bool Slice::IsComplete() const {
    const int64_t length = Length();
    return length >= 0 && Downloaded() >= length;
}

int64_t Slice::Downloaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_ + cached_;
}

void Slice::SetMaxSpeed(int32_t bytes_per_second) {
    speed_limit_ = bytes_per_second > 0 ? bytes_per_second : 0;
}

size_t Slice::WriteCallback(char* data, size_t size, size_t count, void* user) {
    Slice* self = static_cast<Slice*>(user);
    const size_t total = size * count;
    if (!self->limiter_.Take(static_cast<int64_t>(total))) {
        // libcurl keeps the delivery and hands it over again when the run lets the transfer go on.
        self->limit_paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!self->answer_checked_) {
        if (!self->AnswerMatchesRequest()) {
            return 0;
        }
        self->answer_checked_ = true;
    }
    if (!self->OnData(data, static_cast<int64_t>(total))) {
        return 0;  // anything but `total` makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    curl_off_t speed = 0;
    if (curl_easy_getinfo(self->handle_, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK) {
        self->measured_speed_ = static_cast<double>(speed);
    }
    self->limiter_.SetRate(self->speed_limit_);
    return total;
}

void Slice::ApplyMaxSpeed() {
    if (handle_ == nullptr) {
        return;
    }
    limiter_.SetRate(speed_limit_);
    if (limit_paused_ && limiter_.WaitMs() == 0) {
        // Unpausing may deliver at once, and that delivery may pause the transfer again.
        limit_paused_ = false;
        curl_easy_pause(handle_, CURLPAUSE_CONT);
    }
}

int64_t Slice::LimitWaitMs() {
    return handle_ != nullptr && limit_paused_ ? limiter_.WaitMs() : -1;
}

int Slice::ProgressCallback(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
    Slice* self = static_cast<Slice*>(user);
    if (dltotal > 0) {
        self->announced_size_ = static_cast<int64_t>(dltotal);
    }
    return 0;
}

size_t Slice::HeaderCallback(char* data, size_t size, size_t count, void* user) {
    Slice* self = static_cast<Slice*>(user);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer: what an earlier one (a redirect) said does not count.
        self->content_range_.clear();
        self->answer_etag_.clear();
        self->answer_last_modified_.clear();
        self->content_coded_ = false;
        self->answer_checked_ = false;
        return size * count;
    }
    std::string name;
    std::string_view value;
    if (SplitHeaderLine(line, name, value)) {
        if (name == "content-range") {
            self->content_range_ = std::string(value);
        } else if (name == "etag") {
            self->answer_etag_ = std::string(value);
        } else if (name == "last-modified") {
            self->answer_last_modified_ = std::string(value);
        } else if (name == "content-encoding") {
            self->content_coded_ = !value.empty() && value != "identity";
        }
    }
    return size * count;
}

bool Slice::AnswerMatchesRequest() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    const std::shared_ptr<SliceManager> owner = owner_.lock();
    const int64_t file_size = owner ? owner->FileSize() : -1;
    const bool whole_file = end_ < 0 && request_from_ == 0;
    bool ok = false;
    if (status == 200) {
        ok = whole_file;
        // The whole file for a range: the server serves no ranges (or not of this version of the file).
        if (!whole_file && owner) {
            owner->MarkRangesRefused();
        }
    } else if (status == 206 && content_coded_) {
        // A range of a compressed coding is not a range of the file.
        if (owner) {
            owner->MarkRangesRefused();
        }
    } else if (status == 206) {
        int64_t first = 0;
        int64_t last = 0;
        int64_t total = -1;
        if (ParseContentRange(content_range_, first, last, total)) {
            const int64_t expected_last = end_ >= 0 ? end_ : (file_size >= 0 ? file_size - 1 : last);
            ok = first == request_from_ && last == expected_last &&
                 (file_size < 0 || total < 0 || total == file_size);
        }
        // A server that ignores If-Range answers a range of the version it holds now: joined to the bytes
        // of the earlier one, it would make a file of two versions.
        if (ok && owner && !owner->AnswerIsThisVersion(answer_etag_, answer_last_modified_)) {
            owner->Owner()->Error(
                "[downloader] Slice[%d] got a range not shown to be of this version of the file: ETag "
                "\"%s\", Last-Modified \"%s\".",
                index_, answer_etag_.c_str(), answer_last_modified_.c_str());
            owner->MarkRangesRefused();
            ok = false;
        }
        if (ok && owner) {
            owner->MarkRangesProven();
        }
    }
    if (!ok && owner) {
        owner->Owner()->Error(
            "[downloader] Slice[%d] refused the answer: status %ld, Content-Range \"%s\", asked "
            "from %" PRId64 " to %" PRId64 ".",
            index_, status, content_range_.c_str(), request_from_, end_);
    }
    return ok;
}

int Slice::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_TEXT) {
        return 0;
    }
    Slice* self = static_cast<Slice*>(user);
    if (const std::shared_ptr<SliceManager> owner = self->owner_.lock()) {
        const std::string text(data, size);
        owner->Owner()->Verbose("[downloader debug info]:%s", text.c_str());
    }
    return 0;
}

}  // namespace DOWNLOADER
