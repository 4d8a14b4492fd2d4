#pragma once
// The slices of one run, its temporary file and its resume index.
//
// A run either restores the slices of an interrupted download from the index beside the target
// (LoadIndex answers SUCCESSED) or plans fresh slices by the slice policy and creates a fresh temporary
// file (PlanSlices). While it runs it takes the next slice to start (NextFreeSlice) and rewrites the index
// every two seconds (Flush). Two files live beside the target path T: the temporary file T + ".tmp", into
// which the data is written at the offsets of the final file, and the index T + ".dlindex" (resume_index.h).
//
// Ownership. Made with std::make_shared (its slices hold weak pointers to it) for one run and dropped at the
// run's end; the two files outlive it. The owner, the downloader's state record, must outlive it.
//
// Completion. When the transfers have ended, Finish writes the caches, records the final state in the index,
// checks the download (Verify) and moves the temporary file onto the target, deleting the index. After any
// failure both files stay, so the next run resumes from what reached the disk.
//
// Threads. Everything runs on the run's thread except TotalSize, Downloaded, ClearSpeeds and
// SetMaxDownloadSpeed, which may be called from any thread once the slice list is built: the list is built
// by LoadIndex or PlanSlices before the manager is handed to any other thread, and never changes afterwards.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/types.h"
#include "resume_index.h"

namespace tqn {
class Clock;
}

namespace DOWNLOADER {

class IndexKeeper;
class PrefixHasher;
struct DownloaderPrivate;
struct DownloaderSettings;
class Slice;
class TargetFile;

// What the server says identifies the version of the file (as sent; empty when not sent).
struct Validators {
    std::string etag;
    std::string last_modified;
};

class SliceManager : public std::enable_shared_from_this<SliceManager> {
public:
    // `owner` is read through its run settings (DownloaderPrivate::run): URL, target path, slice policy,
    // expiry and checks, outputs. `redirect_url` is the URL the slices request when not empty.
    SliceManager(DownloaderPrivate* owner, std::string redirect_url);
    ~SliceManager();
    SliceManager(const SliceManager&) = delete;
    SliceManager& operator=(const SliceManager&) = delete;

    // Creates the temporary file anew at the file size (empty when unknown), then plans the slices, numbered
    // from 0, the last one open-ended (end -1):
    //   size unknown or ranges not accepted   one slice [0, -1]
    //   AUTO_SLICE                            10 MiB slices above 15 MiB, else one slice
    //   FIXED_SLICE_SIZE                      slices of the slice value in bytes
    //   FIXED_SLICE_COUNT                     slices of size / value bytes; the slice numbered `value`
    //                                         takes the remainder (so a remainder makes value + 1 slices)
    //   a slice size <= 0, or SINGLE_STREAM with a known size and ranges: no slice at all
    // Answers CREATE_TARGET_FILE_FAILED when the temporary file cannot be made, else SUCCESSED.
    Result PlanSlices(bool accepts_ranges);
    // Resumes from the index when every check passes against the fetched size and Content-MD5; SUCCESSED
    // then, with the slices and the open temporary file restored. Any other answer leaves the manager with
    // no slices and no temporary file, and the run plans afresh. The checks, in order, and their answers:
    //   the index cannot be opened, or is refused (a link, not a     OPEN_INDEX_FILE_FAILED
    //   regular file, too large; logged)
    //   its header differs                                          INVALID_INDEX_FORMAT
    //   its JSON is malformed, lacks a key or has a wrong type      INVALID_INDEX_FORMAT
    //   it is older than the expiry (when the expiry is >= 0)       TMP_FILE_EXPIRED
    //   its file size differs from the fetched size                 TMP_FILE_EXPIRED
    //   its Content-MD5 differs (case aside; when the check is on)  TMP_FILE_EXPIRED
    //   its validators came from the URL the slices ask now (same    TMP_FILE_EXPIRED
    //   scheme, host, port, path and query) and an ETag or
    //   Last-Modified it recorded differs from the fetched one
    //   its validators cannot be compared (they came from another    TMP_FILE_EXPIRED
    //   URL: another server or another file of it; or it has none,
    //   whether the server now sends some or none), and no digest of
    //   the whole file (DigestChecksFile) checks the result
    //   its temporary path is not T + ".tmp"                        INVALID_INDEX_FORMAT
    //   the temporary file cannot be read and written               TMP_FILE_CANNOT_RW
    //   the temporary file cannot be opened                         OPEN_TMP_FILE_FAILED
    //   the temporary file's size differs from the fetched size     TMP_FILE_SIZE_ERROR
    //   its redirect URL differs (when the check is on)             REDIRECT_URL_DIFFERENT
    //   its slices do not tile the file in order                    INVALID_INDEX_FORMAT
    // A run cut between the end's rename and the removal of its index left the whole file as the target
    // and an index that counts every byte of it: when the temporary file is missing, the target is a
    // regular file of the fetched size and the index would pass the checks after the temporary file's
    // (redirect URL, tiling) with every slice full, the target is renamed back to T + ".tmp" before those
    // checks, so the run goes on as one cut just before that rename: its digest is checked (Verify) and the
    // file moved onto the target again, nothing fetched. One that fails the digest is fetched afresh.
    Result LoadIndex(int64_t fetched_size, const std::string& fetched_md5, const Validators& fetched = {});
    // Rewrites the index from the current state (written bytes only; cached bytes do not count) through a
    // temporary file and a rename, flushed to disk when `durable` (SaveResumeIndexDurably), and then only
    // after the temporary file's data it describes has been flushed. False when it cannot be written; the
    // old index then stays. Safe from any thread; renames of the index are serialised, and the flushes of a
    // durable save run outside that order, so a durable save never holds up the others.
    bool SaveIndex(bool durable = true);
    // Every slice's FlushCache, then a durable save: on the keeper's thread while KeepIndex is in force
    // (the caller does not wait for the disk), else here. Failures are logged only.
    void Flush();
    // While the transfers run (until Finish or the manager's end) an IndexKeeper looks after the index: it
    // is rewritten (not durably; it serves a process that is killed) from a thread of its own whenever
    // `batch_bytes` more have reached the temporary file, the slices' writes wait once more than `cap_bytes`
    // are not yet recorded, so a killed process fetches again little more than that, and the durable saves
    // of Flush run on another thread. Every few batches the system is asked to start writing the file's new
    // bytes to the disk (TargetFile::StartWriteback), so a durable save, the final one included, waits for
    // little. When the run will check an MD5 of a file of known size, a PrefixHasher digests the file's
    // contiguous start after each batch, and the check reads only the rest.
    void KeepIndex(int64_t batch_bytes, int64_t cap_bytes);
    // A body passed the expected size (any thread); the run ends with FILE_SIZE_REFUSED.
    void MarkSizeRefused() { size_refused_ = true; }
    bool SizeRefused() const { return size_refused_; }
    // Whether an announced size passes the run's expected size (setExpectedFileSize); -1 (unknown) does.
    static bool AnnouncedSizeAllowed(const DownloaderSettings& run, int64_t announced);
    // Deletes the temporary file and the index: nothing of the download is kept. The index keeper is
    // stopped first, so no save brings the index back.
    void Discard();
    // Ranges. A slice whose transfer got the range it asked for (206 with a matching Content-Range) proves
    // the server serves ranges: only then does the run start more than one transfer. A 200 (or a coded body)
    // to a ranged request means the server does not: the run then drops what it saved and takes the whole
    // body from byte 0 on one stream. Any thread.
    void MarkRangesProven() { ranges_proven_ = true; }
    bool RangesProven() const { return ranges_proven_; }
    void MarkRangesRefused() { ranges_refused_ = true; }
    bool RangesRefused() const { return ranges_refused_; }
    // Whether a range's answer is of the version the slices continue: a validator the server sent for that
    // version and sends again in the answer must be the same (a server that ignores If-Range answers a
    // range of whatever it holds), and the answer must carry the validator the range was asked under
    // (IfRangeValue), unless the file has none or a digest of the whole file (DigestChecksFile) checks the
    // result. A slice whose answer is not shown to be of this version refuses it as a 200 is refused.
    bool AnswerIsThisVersion(const std::string& etag, const std::string& last_modified) const;
    // Whether the run's completion checks a digest of the whole file: an expected hash that applies by the
    // hash policy for a file of `size`, else a Content-MD5 with the check on.
    bool DigestChecksFile(int64_t size, const std::string& content_md5) const;
    // The value of If-Range for the slices' ranged requests: the strong ETag, else Last-Modified, else empty
    // (a weak ETag may not be used there).
    std::string IfRangeValue() const;
    // The slices report what they wrote to the temporary file (run's thread).
    void CountWritten(int64_t bytes);
    // Ends every slice's transfer (removing it from `multi`) and writes and frees its cache.
    void StopAll(CURLM* multi);

    // Whether the temporary file holds the whole download:
    //   the size is known and fewer bytes arrived                   SLICE_DOWNLOAD_FAILED
    //   the size is unknown and a slice's transfer did not end well SLICE_DOWNLOAD_FAILED
    //   `check_hash` false                                          SUCCESSED
    //   an expected hash applies by the hash policy                 its digest: SUCCESSED,
    //     (ALWAYS_VERIFY; VERIFY_IF_SIZE_UNKNOWN with no size)      HASH_VERIFY_NOT_PASS or
    //     CALCULATE_HASH_FAILED
    //   else a Content-MD5 with the check on                        the same with the MD5 of the file
    //   else                                                        SUCCESSED
    // Digests are compared without regard to case; a stop request cancels a digest (CALCULATE_HASH_FAILED).
    // `quiet` leaves out the line about missing bytes (the run's check before any transfer).
    Result Verify(bool check_hash, bool quiet);
    // Writes every cache (FLUSH_TMP_FILE_FAILED when one cannot be written), saves the index, verifies when
    // `verify` (its code unless SUCCESSED or UNSURE_DOWNLOAD_COMPLETED), moves the temporary file onto the
    // target (RENAME_TMP_FILE_FAILED) and deletes the index. The temporary file is closed afterwards. A
    // file that fails its digest or size (HASH_VERIFY_NOT_PASS, FILE_SIZE_REFUSED) is deleted with its
    // index: none of its bytes can be trusted, and it must not stay behind.
    Result Finish(bool verify);

    // Walks the slices in order and answers the first that is neither complete nor taken, marking it taken
    // (status 1); null when there is none. With `reclaim` and a multi handle, complete slices passed on the
    // way are stopped and the walk ends at the answer.
    std::shared_ptr<Slice> NextFreeSlice(bool reclaim, CURLM* multi);
    // The first slice at status 2 (started), or null.
    std::shared_ptr<Slice> FirstStartedSlice() const;
    // Slices that are not complete and still waiting (status 0).
    int PendingCount() const;
    // The file size when above 0, else the sum of the sizes the slices' transfers announced.
    int64_t TotalSize() const;
    // The sum over all slices of written + cached.
    int64_t Downloaded() const;
    void ClearSpeeds();
    // Shares the limit among the transfers that run now (among all slices of the plan when none runs): each
    // gets max / their number; a limit <= 0 means none.
    void SetMaxDownloadSpeed(int32_t max_bytes_per_second);
    // Run's thread: every slice hands a changed limit to its transfer and lets a transfer paused by the
    // limit go on when it may (Slice::ApplyMaxSpeed).
    void ApplyMaxSpeeds();
    // Run's thread: milliseconds until the first transfer paused by the limit may go on; -1 when none is.
    int64_t LimitWaitMs() const;

    void SetFileSize(int64_t size) { file_size_ = size; }
    int64_t FileSize() const { return file_size_; }
    void SetContentMd5(std::string md5) { content_md5_ = std::move(md5); }
    // The validators of the URL the slices ask (SliceUrl), never another's: a resume on another host, or
    // on another path of the same host, compares nothing with what the first URL sent.
    void SetValidators(Validators validators) { validators_ = std::move(validators); }
    const std::string& ContentMd5() const { return content_md5_; }
    const std::string& RedirectUrl() const { return redirect_url_; }
    // The URL the slices request: the redirect URL when there is one, else the download's URL.
    const std::string& SliceUrl() const;
    const std::string& IndexPath() const { return index_path_; }
    // The file the index keeper writes the next index into before swapping it in (SwapResumeIndexFile).
    std::string SparePath() const { return index_path_.empty() ? std::string() : index_path_ + ".next"; }
    const std::string& TempPath() const { return temp_path_; }
    std::shared_ptr<TargetFile> TempFile() const { return temp_file_; }
    DownloaderPrivate* Owner() const { return owner_; }
    const std::vector<std::shared_ptr<Slice>>& Slices() const { return slices_; }

    // For tests only: called at each step of a durable save: 1 once the data is flushed, 2 once the new
    // index is written beside its place, 3 once it is renamed there (before its folder is flushed). A test
    // can end the process there. Null removes the hook.
    static void SetDurableSaveHookForTesting(void (*hook)(int step));

    // The wall clock of the index's "update_time" and the expiry check (seconds since 1970, UTC); the
    // system's unless replaced (tests). The clock must outlive the manager.
    void SetClock(const tqn::Clock& clock) { clock_ = &clock; }

private:
    void AddSlice(int32_t index, int64_t begin, int64_t end, int64_t written);
    ResumeIndex Snapshot() const;
    // LoadIndex's take-up of a finished target (see there); logged when it renames.
    void TakeUpFinishedTarget(const ResumeIndex& index, int64_t fetched_size);
    // The end of the file's contiguous written start (see PrefixHasher).
    int64_t PrefixEnd() const;
    // Whether the run's check is an MD5 of the whole file (an expected MD5 that applies, or Content-MD5).
    bool ChecksMd5() const;
    // The MD5 of the temporary file: from the prefix digest when there is one, else read whole.
    Result TempFileMd5(std::string& digest);
    void LogSliceTable() const;

    const std::string redirect_url_;
    std::atomic<int64_t> file_size_{-1};
    std::string content_md5_;
    Validators validators_;
    std::atomic<bool> ranges_proven_{false};
    std::atomic<bool> ranges_refused_{false};
    const std::string index_path_;
    const std::string temp_path_;
    std::vector<std::shared_ptr<Slice>> slices_;
    std::shared_ptr<TargetFile> temp_file_;
    DownloaderPrivate* const owner_;
    const tqn::Clock* clock_;
    std::atomic<bool> size_refused_{false};
    std::mutex index_mutex_;  // one index writer at a time
    std::unique_ptr<PrefixHasher> hasher_;
    std::unique_ptr<IndexKeeper> index_keeper_;
};

}  // namespace DOWNLOADER
