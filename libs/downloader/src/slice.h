#pragma once
// One byte range of a download, fetched on its own libcurl easy handle on the run's multi handle.
//
// What arrives is buffered in the slice's write cache (at most 256 KiB, whatever the run's disk cache
// allows) and written to the temporary file at the range's offsets when the cache is full; a delivery of
// 128 KiB or more goes to the file at once (after what the cache holds), as the cache would only add a copy.
// So every write is small and made while its bytes are still in the processor's caches: no transfer of the
// run ever waits on a large write (they all share the run's thread). `written` counts the bytes of the range
// that have reached the file (counted from `begin`) and is what the resume index stores as the slice's
// "capacity". A transfer always asks for the range from begin + written, so bytes already on disk are never
// fetched again.
//
// Lifecycle (status): 0 waiting (planned or restored from the index) -> 1 taken by the scheduler
// (SliceManager::NextFreeSlice) -> 2 started (Start begun; stays 2 while the transfer runs and after it
// ends, with or without error) or 3 (Start failed). A slice is never picked twice in one run; a new run
// builds new slices from the index.
//
// Integrity. A transfer speaks http or https only (transfer.h). It fails on an error status (its body is
// never written), and its answer must be the one that was asked for: 206 with a Content-Range that begins at
// begin + written, ends at the range's last byte and names the file's size when it is known; 200 only for a
// request of the whole file (an open-ended slice from byte 0). A 200 to a ranged request, or a 206 in a
// content coding, tells the manager that the server serves no ranges (SliceManager::MarkRangesRefused); a
// matching 206 that it does. A ranged request carries If-Range with the file's validator, and a 206 whose
// ETag or Last-Modified differs from the file's, or that lacks that validator (unless a digest of the whole
// file checks the result), is not shown to be of this version (a server that ignores If-Range): it is
// refused as a 200 is, and the run starts again from byte 0. Any other
// answer, a delivery that the file does not take in full, and a delivery that would run past the end of
// the range make the write callback answer a short count, so libcurl ends the transfer with
// CURLE_WRITE_ERROR; after such a failure the slice refuses every later delivery, so no byte is ever stored
// at an offset that does not match its place in the file. `written` always counts only bytes that are in the
// file at their right place; the next run continues from there.
//
// Threads. Start, Stop, FlushCache, OnData and the libcurl callbacks run on the run's thread. Downloaded,
// MeasuredSpeed, AnnouncedSize and the counters may be read from any thread (the reporters do, under the
// slice's lock). SetMaxSpeed may be called from any thread; the run's thread applies the limit to the
// transfer at its next delivery.
//
// Receive limit. The slice's own RateLimiter (rate_limiter.h), by the clock of the download's state, not
// libcurl's bursty one: a delivery beyond the budget pauses the transfer, and ApplyMaxSpeed, which the run
// calls every turn, lets it go on once the budget is back (LimitWaitMs says when).

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/types.h"
#include "rate_limiter.h"

namespace DOWNLOADER {

class SliceManager;

class Slice {
public:
    enum Status : int32_t { kWaiting = 0, kTaken = 1, kStarted = 2, kStartFailed = 3 };

    // `end` is the last byte (inclusive) or -1 for up to the end of the file; `written` the bytes of the
    // range already in the temporary file.
    Slice(int32_t index, int64_t begin, int64_t end, int64_t written, std::weak_ptr<SliceManager> owner);
    ~Slice();  // cleans up a remaining transfer handle, frees the cache; does not flush
    Slice(const Slice&) = delete;
    Slice& operator=(const Slice&) = delete;

    // Sets up the transfer of the rest of the range on `multi`: a write cache of `cache_capacity` bytes, at
    // most 256 KiB (0 = none; an allocation failure silently means none), a receive limit of `speed_limit`
    // bytes per second when above 0, and `ca_path` as certificate bundle when not empty (else the system's
    // store). Peer and host certificates are always verified. Answers SUCCESSED, INIT_CURL_FAILED,
    // SET_CURL_OPTION_FAILED or ADD_CURL_HANDLE_FAILED; on failure the status becomes 3 and nothing stays
    // attached to `multi`. Starting a slice again first ends its previous transfer (removing it from
    // `multi`) and writes its cache, then continues from the new begin + written.
    Result Start(CURLM* multi, int64_t cache_capacity, int32_t speed_limit, const std::string& ca_path);
    // Ends the transfer (removing it from `multi` when given), then flushes and frees the cache. The status
    // does not change.
    void Stop(CURLM* multi);
    // Writes the cached bytes at begin + written. True when there was nothing to write or all was written.
    bool FlushCache();
    // One delivery of the transfer (the write callback's body). True when it was stored in full.
    bool OnData(const char* data, int64_t count);

    // The transfer's easy handle while one exists (from Start to Stop), else null. Its CURLINFO_PRIVATE is
    // this slice, so a message of the multi handle leads back to its slice.
    CURL* Handle() const { return handle_; }

    // The run records how the transfer ended (the code of its multi handle's done message).
    void SetTransferResult(CURLcode code);
    // The last transfer ended without error.
    bool TransferSucceeded() const { return transfer_ok_; }
    // A transfer was started and has neither ended nor been stopped. Safe from any thread.
    bool TransferActive() const { return transfer_active_; }
    // A write to the temporary file was refused since the last Start; the bytes after it were not stored.
    bool WriteFailed() const { return write_failed_; }

    // end - begin + 1; for an open-ended slice the file size (from the owner) - begin; -1 when unknown.
    int64_t Length() const;
    // written + cached has reached the length. An open-ended slice of a file of unknown size never is.
    bool IsComplete() const;
    // written + cached, read together under the lock.
    int64_t Downloaded() const;

    // The receive limit: the larger of `bytes_per_second` and 0 (0 = none). The transfer takes it at its
    // next delivery or ApplyMaxSpeed, whichever comes first.
    void SetMaxSpeed(int32_t bytes_per_second);
    // Run's thread: hands a changed limit to the transfer now, and lets a transfer paused by the limit go on
    // once its budget is back (or the limit was lifted).
    void ApplyMaxSpeed();
    // Run's thread: milliseconds until a transfer paused by the limit may go on (0: now); -1 when it is
    // not paused by the limit.
    int64_t LimitWaitMs();
    void ClearSpeed() { measured_speed_ = 0; }
    double MeasuredSpeed() const { return measured_speed_; }
    int64_t SpeedLimit() const { return speed_limit_; }
    // The length the transfer announced (the response's size), 0 until known.
    int64_t AnnouncedSize() const { return announced_size_; }

    int32_t index() const { return index_; }
    int64_t begin() const { return begin_; }
    int64_t end() const { return end_; }
    int64_t written() const { return written_; }
    int64_t cached() const { return cached_; }
    int64_t cacheCapacity() const { return cache_capacity_; }
    int32_t status() const { return status_; }
    void Take() { status_ = kTaken; }

private:
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);
    static int DebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);

    // Whether the answer of the transfer is the one the request asked for (see Integrity above).
    bool AnswerMatchesRequest();

    // Writes at begin + written and counts what the file took; marks the slice failed on a short write.
    bool WriteLocked(const char* data, int64_t count);
    void FreeTransfer(CURLM* multi);
    void FreeCache();
    Result FailStart(Result code);

    const int32_t index_;
    const int64_t begin_;
    const int64_t end_;
    std::atomic<int64_t> written_;
    std::atomic<double> measured_speed_{0};
    CURL* handle_ = nullptr;
    std::atomic<int64_t> speed_limit_{0};
    RateLimiter limiter_{tqn::Clock::System()};  // run thread only
    bool limit_paused_ = false;                  // run thread only: the write callback paused the transfer
    int64_t cache_capacity_ = 0;
    std::atomic<int64_t> cached_{0};
    std::unique_ptr<char[]> cache_;
    std::atomic<int32_t> status_{kWaiting};
    std::atomic<int64_t> announced_size_{0};
    std::atomic<bool> write_failed_{false};
    // The transfer: where it asked to begin, the Content-Range of its latest answer, whether that answer was
    // checked, and how it ended.
    int64_t request_from_ = 0;
    std::string content_range_;
    std::string answer_etag_;  // the latest answer's validators
    std::string answer_last_modified_;
    bool content_coded_ = false;  // the latest answer came in a content coding other than identity
    bool answer_checked_ = false;
    std::atomic<bool> transfer_active_{false};
    std::atomic<bool> transfer_ok_{false};
    const std::weak_ptr<SliceManager> owner_;
    mutable std::mutex mutex_;  // guards the cache and keeps written + cached consistent for readers
    curl_slist* headers_ = nullptr;
};

}  // namespace DOWNLOADER
