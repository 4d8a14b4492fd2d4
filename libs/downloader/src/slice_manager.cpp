#include "slice_manager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "downloader_private.h"
#include "file_util.h"
#include "index_keeper.h"
#include "prefix_hasher.h"
#include "pulib/atomic_file.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"
#include "slice.h"
#include "target_file.h"
#include "tqn/clock.h"

namespace DOWNLOADER {
namespace {

std::atomic<void (*)(int)> g_durable_save_hook{nullptr};

void DurableSaveStep(int step) {
    if (void (*hook)(int) = g_durable_save_hook.load()) {
        hook(step);
    }
}

constexpr int64_t kAutoSliceSize = 10485760;    // 10 MiB
constexpr int64_t kAutoSingleLimit = 15728640;  // 15 MiB

// True when the slices cover [0, size) one after the other without gap or overlap, the last one possibly
// open-ended, and no slice claims more bytes than it has. `why` tells the first fault.
bool SlicesTileFile(const std::vector<IndexSlice>& slices, int64_t size, std::string& why) {
    int64_t next = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        const IndexSlice& s = slices[i];
        const bool last = i + 1 == slices.size();
        const int64_t end = s.end < 0 && last ? size - 1 : s.end;
        if (s.begin != next || end < s.begin || end > size - 1 || s.capacity < 0 ||
            s.capacity > end - s.begin + 1) {
            why = "slice " + std::to_string(i) + " [" + std::to_string(s.begin) + ", " +
                  std::to_string(s.end) + "] capacity " + std::to_string(s.capacity);
            return false;
        }
        next = end + 1;
    }
    if (next != size) {
        why = "slices end at " + std::to_string(next) + " of " + std::to_string(size);
        return false;
    }
    return true;
}

// The file a URL names: its scheme, host and port (the scheme's default when none is given) in lower case,
// then its path and query as given; empty when the URL cannot be read. A server's validators tell versions
// of one file apart, not files: nginx makes its ETag of the modification time and the size, so two files
// of one size written in the same second share it. The query is part of the name, as a script that serves
// files by their query shows; the fragment is never sent and credentials name no other file.
std::string FileOf(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return {};
    }
    std::string file;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    char* query = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
        const CURLUcode got_query = curl_url_get(parsed, CURLUPART_QUERY, &query, 0);
        if (got_query == CURLUE_OK || got_query == CURLUE_NO_QUERY) {
            file = PULIB::ToLowerCopy(std::string(scheme) + "://" + host + ":" + port) + path;
            if (query != nullptr) {
                file += std::string("?") + query;
            }
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
    curl_free(query);
    curl_url_cleanup(parsed);
    return file;
}

// Whether the caller's expected hash is checked at the end of a run for a file of `size` (-1: unknown),
// by the run's hash policy.
bool ExpectedHashApplies(const DownloaderSettings& run, int64_t size) {
    return !run.expected_hash.empty() && (run.hash_verify_policy == ALWAYS_VERIFY ||
                                          (run.hash_verify_policy == VERIFY_IF_SIZE_UNKNOWN && size == -1));
}

}  // namespace

SliceManager::SliceManager(DownloaderPrivate* owner, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)),
      index_path_(owner->run.target_file_path.empty() ? std::string()
                                                      : owner->run.target_file_path + ".dlindex"),
      temp_path_(owner->run.target_file_path.empty() ? std::string() : owner->run.target_file_path + ".tmp"),
      owner_(owner),
      clock_(&tqn::Clock::System()) {}

SliceManager::~SliceManager() {
    index_keeper_.reset();  // stops its threads, which save this manager's index
    hasher_.reset();
    temp_file_.reset();
    slices_.clear();
}

void SliceManager::AddSlice(int32_t index, int64_t begin, int64_t end, int64_t written) {
    slices_.push_back(std::make_shared<Slice>(index, begin, end, written, weak_from_this()));
}

Result SliceManager::PlanSlices(bool accepts_ranges) {
    slices_.clear();
    temp_file_ = std::make_shared<TargetFile>(temp_path_);
    errno = 0;
    if (!temp_file_->Create(file_size_)) {
        owner_->Error("[downloader] create temp file failed,code=%d, path=%s, origin_file_size_=%" PRId64,
                      errno, temp_path_.c_str(), file_size_.load());
        temp_file_.reset();
        return CREATE_TARGET_FILE_FAILED;
    }
    const int64_t size = file_size_;
    if (size == -1 || !accepts_ranges) {
        AddSlice(0, 0, -1, 0);
        LogSliceTable();
        return SUCCESSED;
    }
    const DownloaderSettings& run = owner_->run;
    int64_t slice_size = 0;
    switch (run.slice_policy) {
        case AUTO_SLICE:
            slice_size = size > kAutoSingleLimit ? kAutoSliceSize : size;
            break;
        case FIXED_SLICE_SIZE:
            slice_size = run.slice_value;
            break;
        case FIXED_SLICE_COUNT:
            slice_size = run.slice_value > 0 ? size / run.slice_value : 0;
            break;
        default:
            break;
    }
    if (slice_size > 0) {
        int64_t begin = 0;
        for (int64_t i = 0;; ++i) {
            const int64_t end = std::min(begin + slice_size - 1, size - 1);
            const bool last =
                end == size - 1 || (run.slice_policy == FIXED_SLICE_COUNT && i == run.slice_value);
            AddSlice(static_cast<int32_t>(i), begin, last ? -1 : end, 0);
            if (last) {
                break;
            }
            begin = end + 1;
        }
    }
    LogSliceTable();
    return SUCCESSED;
}

Result SliceManager::LoadIndex(int64_t fetched_size, const std::string& fetched_md5,
                               const Validators& fetched) {
    slices_.clear();
    temp_file_.reset();
    const DownloaderSettings& run = owner_->run;

    std::string bytes;
    errno = 0;
    if (!ReadResumeIndexFile(index_path_, bytes)) {
        // A missing index is the usual fresh start; anything else standing there is refused, not read.
        if (errno != ENOENT) {
            owner_->Error("[downloader] Index file refused, code=%d: %s.", errno, index_path_.c_str());
        }
        return OPEN_INDEX_FILE_FAILED;
    }
    ResumeIndex index;
    std::string error;
    switch (DecodeResumeIndex(bytes, index, error)) {
        case IndexDecodeResult::kOk:
            break;
        case IndexDecodeResult::kBadHeader:
            return INVALID_INDEX_FORMAT;
        case IndexDecodeResult::kBadBody:
            owner_->Error("[downloader] Load exist slice exception: %s.", error.c_str());
            return INVALID_INDEX_FORMAT;
    }
    if (run.tmp_file_expired_time >= 0 &&
        clock_->UnixSeconds() - index.update_time > run.tmp_file_expired_time) {
        return TMP_FILE_EXPIRED;
    }
    if (index.file_size != fetched_size) {
        owner_->Error("[downloader] File size has changed, tmp file expired: %" PRId64 " -> %" PRId64 ".",
                      index.file_size, fetched_size);
        return TMP_FILE_EXPIRED;
    }
    if (run.content_md5_check && !PULIB::EqualsNoCase(index.content_md5, fetched_md5)) {
        owner_->Error("[downloader] Content md5 has changed, tmp file expired: %s -> %s.",
                      index.content_md5.c_str(), fetched_md5.c_str());
        return TMP_FILE_EXPIRED;
    }
    // Bytes of another version of the file must never be joined to this one's. The validators are those the
    // index's slices were answered with, for the URL they asked (its redirect URL, else its URL), and only
    // what that URL answers now can be compared with them: another server holding the same bytes (a
    // mirror, the next host of a host switch) rarely sends the same ones, and another file of the same
    // server may send the very same ones (nginx's ETag is the time and the size). Where they cannot be
    // compared (another URL, or an index written without them, the server sending some or none), nothing
    // tells which version the saved bytes are of: a file replaced by another of the same size looks the
    // same by its size alone, so they are continued only when a digest of the whole file will check the
    // result.
    const std::string file_url = FileOf(SliceUrl());
    const bool same_file =
        !file_url.empty() && file_url == FileOf(index.redirect_url.empty() ? index.url : index.redirect_url);
    const bool index_validated = !index.etag.empty() || !index.last_modified.empty();
    if (index_validated && same_file) {
        if ((!index.etag.empty() && index.etag != fetched.etag) ||
            (!index.last_modified.empty() && index.last_modified != fetched.last_modified)) {
            owner_->Error("[downloader] The file changed on the server, tmp file expired: %s %s -> %s %s.",
                          index.etag.c_str(), index.last_modified.c_str(), fetched.etag.c_str(),
                          fetched.last_modified.c_str());
            return TMP_FILE_EXPIRED;
        }
    } else if (!DigestChecksFile(fetched_size, fetched_md5)) {
        owner_->Error(
            "[downloader] The saved part's version cannot be told (%s) and no digest checks the "
            "file, tmp file expired.",
            index_validated ? "its validators are of another URL" : "its index has no validators");
        return TMP_FILE_EXPIRED;
    }
    // The index decides which file the slices write into: only ever our own temporary file.
    if (index.target_tmp_file_path != temp_path_) {
        owner_->Error("[downloader] Temp file path in index is not ours: %s.",
                      index.target_tmp_file_path.c_str());
        return INVALID_INDEX_FORMAT;
    }
    TakeUpFinishedTarget(index, fetched_size);
    if (!IsFileReadWrite(index.target_tmp_file_path)) {
        owner_->Error("[downloader] Temp file cannot read/write: %s.", index.target_tmp_file_path.c_str());
        return TMP_FILE_CANNOT_RW;
    }
    auto file = std::make_shared<TargetFile>(index.target_tmp_file_path);
    if (!file->Open()) {
        owner_->Error("[downloader] Open temp file failed: %s.", index.target_tmp_file_path.c_str());
        return OPEN_TMP_FILE_FAILED;
    }
    const int64_t temp_size = file->Size();
    if (temp_size != fetched_size) {
        owner_->Error("[downloader] Temp file size error: %" PRId64 " -> %" PRId64 ".", temp_size,
                      fetched_size);
        return TMP_FILE_SIZE_ERROR;
    }
    if (run.redirected_url_check && index.redirect_url != redirect_url_) {
        return REDIRECT_URL_DIFFERENT;
    }
    if (!SlicesTileFile(index.slices, fetched_size, error)) {
        owner_->Error("[downloader] Index slices do not cover the file: %s.", error.c_str());
        return INVALID_INDEX_FORMAT;
    }
    int32_t number = 1;
    for (const IndexSlice& s : index.slices) {
        AddSlice(number++, s.begin, s.end, s.capacity);
    }
    temp_file_ = std::move(file);
    content_md5_ = fetched_md5;
    validators_ = fetched;
    file_size_ = fetched_size;
    owner_->Verbose("[downloader] Load exist slice success.");
    LogSliceTable();
    return SUCCESSED;
}

void SliceManager::TakeUpFinishedTarget(const ResumeIndex& index, int64_t fetched_size) {
    const DownloaderSettings& run = owner_->run;
    std::string why;
    struct stat temp {};
    struct stat target {};
    if (lstat(temp_path_.c_str(), &temp) == 0 || errno != ENOENT ||
        lstat(run.target_file_path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) ||
        target.st_size != fetched_size || (run.redirected_url_check && index.redirect_url != redirect_url_) ||
        !SlicesTileFile(index.slices, fetched_size, why)) {
        return;
    }
    for (size_t i = 0; i < index.slices.size(); ++i) {
        const IndexSlice& s = index.slices[i];
        const int64_t end = s.end < 0 && i + 1 == index.slices.size() ? fetched_size - 1 : s.end;
        if (s.capacity != end - s.begin + 1) {
            return;
        }
    }
    // Only a name changes: a kill now leaves the state of a kill just before the end's rename, which
    // resumes the same way.
    if (rename(run.target_file_path.c_str(), temp_path_.c_str()) != 0) {
        owner_->Error("[downloader] The finished file cannot be taken up, code=%d: %s.", errno,
                      run.target_file_path.c_str());
        return;
    }
    owner_->Verbose("[downloader] The finished file of a run cut at its end is taken up: %s.",
                    run.target_file_path.c_str());
}

ResumeIndex SliceManager::Snapshot() const {
    ResumeIndex index;
    index.update_time = clock_->UnixSeconds();
    index.file_size = file_size_;
    index.content_md5 = content_md5_;
    index.etag = validators_.etag;
    index.last_modified = validators_.last_modified;
    index.url = owner_->run.url;
    index.redirect_url = redirect_url_;
    index.target_tmp_file_path = temp_path_;  // the only path a temporary file of this manager ever has
    for (const auto& slice : slices_) {
        index.slices.push_back({slice->begin(), slice->end(), slice->written()});
    }
    return index;
}

bool SliceManager::SaveIndex(bool durable) {
    if (index_path_.empty()) {
        return false;
    }
    if (!durable) {
        std::lock_guard<std::mutex> lock(index_mutex_);
        return SwapResumeIndexFile(index_path_, SparePath(), Snapshot());
    }
    // The state is taken first; the bytes it counts as written must be on the disk before the index that
    // says so. Both flushes run outside the index's lock: only the rename takes its place in the order.
    const ResumeIndex index = Snapshot();
    if (temp_file_ && temp_file_->IsOpen() && !temp_file_->Sync()) {
        return false;
    }
    DurableSaveStep(1);
    return SaveResumeIndexDurably(index_path_, index, index_mutex_, &DurableSaveStep);
}

void SliceManager::SetDurableSaveHookForTesting(void (*hook)(int step)) {
    g_durable_save_hook = hook;
}

int64_t SliceManager::PrefixEnd() const {
    int64_t end = 0;
    for (const auto& slice : slices_) {
        const int64_t length = slice->Length();
        const int64_t written = slice->written();
        end = slice->begin() + written;
        if (length < 0 || written < length) {
            break;
        }
    }
    return end;
}

bool SliceManager::ChecksMd5() const {
    const DownloaderSettings& run = owner_->run;
    if (!run.expected_hash.empty()) {
        return ExpectedHashApplies(run, file_size_) && run.hash_type == MD5;
    }
    return !content_md5_.empty() && run.content_md5_check;
}

bool SliceManager::DigestChecksFile(int64_t size, const std::string& content_md5) const {
    const DownloaderSettings& run = owner_->run;
    if (!run.expected_hash.empty()) {
        return ExpectedHashApplies(run, size);
    }
    return !content_md5.empty() && run.content_md5_check;
}

const std::string& SliceManager::SliceUrl() const {
    return redirect_url_.empty() ? owner_->run.url : redirect_url_;
}

bool SliceManager::AnswerIsThisVersion(const std::string& etag, const std::string& last_modified) const {
    const auto differs = [](const std::string& ours, const std::string& sent) {
        return !ours.empty() && !sent.empty() && ours != sent;
    };
    if (differs(validators_.etag, etag) || differs(validators_.last_modified, last_modified)) {
        return false;
    }
    // The range was asked under this validator (If-Range). A server that honours If-Range answers with it;
    // an answer without it may be of any version, as a server that ignores If-Range and sends no validators
    // with its ranges shows, and then only a digest of the whole file can tell.
    const std::string asked = IfRangeValue();
    if (asked.empty()) {
        // The file has no validator to be shown by: nothing can be compared. A part kept from an earlier run
        // is continued without validators only when a digest checks the result (LoadIndex).
        return true;
    }
    const bool shown = asked == validators_.etag ? etag == asked : last_modified == asked;
    return shown || DigestChecksFile(file_size_, content_md5_);
}

void SliceManager::KeepIndex(int64_t batch_bytes, int64_t cap_bytes) {
    if (file_size_ > 0 && ChecksMd5() && temp_file_) {
        hasher_ = std::make_unique<PrefixHasher>(temp_path_, [this] { return PrefixEnd(); });
    }
    // Failed saves are left to the next ones; the run's periodic flush reports on the run's thread.
    IndexKeeper::Work work;
    work.save = [this] { SaveIndex(false); };
    work.durable_save = [this] {
        if (!SaveIndex(true)) {
            owner_->Error("[downloader] Flush index file failed.");
        }
    };
    work.after_batch = [this] {
        if (hasher_) {
            hasher_->Poke();
        }
    };
    work.writeback = [this] {
        if (temp_file_) {
            temp_file_->StartWriteback();
        }
    };
    index_keeper_ = std::make_unique<IndexKeeper>(static_cast<uint64_t>(batch_bytes),
                                                  static_cast<uint64_t>(cap_bytes), std::move(work));
}

void SliceManager::CountWritten(int64_t bytes) {
    if (index_keeper_ && bytes > 0) {
        index_keeper_->Written(static_cast<uint64_t>(bytes));
    }
}

void SliceManager::Flush() {
    owner_->Verbose("[downloader] Start flushing cache to disk.");
    for (const auto& slice : slices_) {
        slice->FlushCache();
    }
    if (index_keeper_) {
        index_keeper_->RequestDurableSave();
    } else if (!SaveIndex()) {
        owner_->Error("[downloader] Flush index file failed.");
    }
}

void SliceManager::StopAll(CURLM* multi) {
    for (const auto& slice : slices_) {
        slice->Stop(multi);
    }
}

bool SliceManager::AnnouncedSizeAllowed(const DownloaderSettings& run, int64_t announced) {
    if (run.expected_size < 0 || announced < 0) {
        return true;
    }
    return run.size_check == SIZE_EXACT ? announced == run.expected_size : announced <= run.expected_size;
}

std::string SliceManager::IfRangeValue() const {
    const std::string& etag = validators_.etag;
    if (!etag.empty() && etag.rfind("W/", 0) != 0) {
        return etag;
    }
    return validators_.last_modified;
}

void SliceManager::Discard() {
    index_keeper_.reset();
    if (temp_file_) {
        temp_file_->Close();
    }
    if (!temp_path_.empty()) {
        RemoveFile(temp_path_);
    }
    if (!index_path_.empty()) {
        RemoveFile(index_path_);
        RemoveFile(SparePath());
    }
}

Result SliceManager::TempFileMd5(std::string& digest) {
    // The hasher stays until the keeper has stopped: the keeper's thread may still poke it (which does
    // nothing once it has finished).
    if (hasher_ && file_size_ > 0 &&
        hasher_->Finish(
            file_size_, [this] { return owner_->StopRequested(); }, digest)) {
        return SUCCESSED;
    }
    if (owner_->StopRequested()) {
        return CALCULATE_HASH_FAILED;
    }
    return temp_file_->CalcMd5(*owner_, digest);
}

Result SliceManager::Verify(bool check_hash, bool quiet) {
    if (size_refused_) {
        return FILE_SIZE_REFUSED;
    }
    const int64_t size = file_size_;
    if (size >= 0) {
        const int64_t downloaded = Downloaded();
        if (downloaded < size) {
            if (!quiet) {
                owner_->Error("[downloader] Slice total size error.origin_file_size=%" PRId64
                              ",totalDownloaded=%" PRId64 ".",
                              size, downloaded);
            }
            return SLICE_DOWNLOAD_FAILED;
        }
    } else {
        // Without a size only the transfers can tell whether everything arrived: an empty or cut-short file
        // must never pass as complete.
        bool all_ended_well = !slices_.empty();
        for (const auto& slice : slices_) {
            all_ended_well = all_ended_well && slice->TransferSucceeded();
        }
        if (!all_ended_well) {
            if (!quiet) {
                owner_->Error("[downloader] The transfer of a file of unknown size did not complete.");
            }
            return SLICE_DOWNLOAD_FAILED;
        }
    }
    if (!AnnouncedSizeAllowed(owner_->run, Downloaded())) {
        owner_->Error("[downloader] The file's %" PRId64 " bytes are not the expected %" PRId64 ".",
                      Downloaded(), owner_->run.expected_size);
        return FILE_SIZE_REFUSED;
    }
    if (!check_hash) {
        owner_->Verbose("[downloader] Do not need check hash.");
        return SUCCESSED;
    }
    const DownloaderSettings& run = owner_->run;
    if (!run.expected_hash.empty()) {
        if (!ExpectedHashApplies(run, size) || !temp_file_) {
            return SUCCESSED;
        }
        owner_->Verbose("[downloader] Start calculate temp file hash.");
        std::string digest;
        const Result hashed =
            run.hash_type == MD5 ? TempFileMd5(digest) : temp_file_->CalcHash(*owner_, digest);
        if (hashed != SUCCESSED) {
            owner_->Error("[downloader] Calculate temp file hash failed.");
            return CALCULATE_HASH_FAILED;
        }
        digest = PULIB::ToLowerCopy(digest);
        owner_->Verbose("[downloader] Temp file hash: %s", digest.c_str());
        if (digest == PULIB::ToLowerCopy(run.expected_hash)) {
            return SUCCESSED;
        }
        owner_->Error("[downloader] hash verify not pass. temp file hash: %s, dst file hash: %s",
                      digest.c_str(), run.expected_hash.c_str());
        return HASH_VERIFY_NOT_PASS;
    }
    if (!content_md5_.empty() && run.content_md5_check) {
        if (!temp_file_) {
            return SUCCESSED;
        }
        owner_->Verbose("[downloader] Start calculate temp file md5.");
        std::string digest;
        if (TempFileMd5(digest) != SUCCESSED) {
            owner_->Error("[downloader] Calculate temp file md5 failed.");
            return CALCULATE_HASH_FAILED;
        }
        digest = PULIB::ToLowerCopy(digest);
        owner_->Verbose("[downloader] Temp file md5: %s.", digest.c_str());
        return digest == PULIB::ToLowerCopy(content_md5_) ? SUCCESSED : HASH_VERIFY_NOT_PASS;
    }
    return SUCCESSED;
}

Result SliceManager::Finish(bool verify) {
    owner_->Verbose("[downloader] Start flushing cache to disk.");
    Result result = SUCCESSED;
    for (const auto& slice : slices_) {
        if (!slice->FlushCache()) {
            result = FLUSH_TMP_FILE_FAILED;
        }
    }
    // The final flush runs on the keeper's thread while this one checks the file (with the prefix digest,
    // only its tail). Once it has ended only this step writes the index, and it may delete it.
    // A single stream never resumes from its index, and on success the index is deleted a moment later: its
    // durable save (a flush of the data and of the index, the slowest part of a small download) is made
    // only when the temporary file stays behind.
    const bool single_stream = owner_->run.slice_policy == SINGLE_STREAM;
    uint64_t ticket = 0;
    if (single_stream) {
        index_keeper_.reset();  // a save in progress finishes; nothing writes the index afterwards
    } else if (index_keeper_) {
        ticket = index_keeper_->RequestDurableSave();
    } else if (!SaveIndex()) {
        owner_->Error("[downloader] Flush index file failed.");
    }
    const auto settle = [this, ticket] {
        if (index_keeper_) {
            index_keeper_->WaitDurableSave(ticket);
            index_keeper_.reset();
        }
    };
    // Closes the temporary file; one that stays behind (keep) gets the single stream's index.
    const auto close = [this, single_stream](bool keep) {
        if (keep && single_stream && !SaveIndex()) {
            owner_->Error("[downloader] Flush index file failed.");
        }
        if (temp_file_) {
            temp_file_->Close();
        }
    };
    if (size_refused_) {
        settle();
        Discard();
        return FILE_SIZE_REFUSED;
    }
    if (result != SUCCESSED) {
        settle();
        close(true);
        return result;
    }
    if (verify) {
        result = Verify(true, false);
        settle();
        if (result == HASH_VERIFY_NOT_PASS || result == FILE_SIZE_REFUSED) {
            Discard();
            return result;
        }
        if (result != SUCCESSED && result != UNSURE_DOWNLOAD_COMPLETED) {
            close(true);
            return result;
        }
    }
    settle();
    const std::string& target = owner_->run.target_file_path;
    errno = 0;
    if (!temp_file_ || !temp_file_->Rename(target, owner_->run.flush_target_folder)) {
        const uint32_t error = PULIB::Win32ErrorFromErrno(errno);
        owner_->Error("[downloader] Rename file failed, GLE: %u, %s => %s.", error, temp_path_.c_str(),
                      target.c_str());
        close(true);
        return RENAME_TMP_FILE_FAILED;
    }
    // A single stream that finished writes no index at the end, so there may be none to remove.
    errno = 0;
    if (!RemoveFile(index_path_) && errno != ENOENT) {
        owner_->Error("[downloader] Remove index file failed.");
    }
    RemoveFile(SparePath());
    close(false);
    return SUCCESSED;
}

std::shared_ptr<Slice> SliceManager::NextFreeSlice(bool reclaim, CURLM* multi) {
    std::shared_ptr<Slice> found;
    for (const auto& slice : slices_) {
        if (slice->IsComplete()) {
            if (reclaim && multi != nullptr) {
                slice->Stop(multi);
            }
            continue;
        }
        if (!found && slice->status() == Slice::kWaiting) {
            found = slice;
            found->Take();
            if (reclaim && multi != nullptr) {
                break;
            }
        }
    }
    return found;
}

std::shared_ptr<Slice> SliceManager::FirstStartedSlice() const {
    for (const auto& slice : slices_) {
        if (slice->status() == Slice::kStarted) {
            return slice;
        }
    }
    return nullptr;
}

int SliceManager::PendingCount() const {
    int count = 0;
    for (const auto& slice : slices_) {
        if (!slice->IsComplete() && slice->status() == Slice::kWaiting) {
            ++count;
        }
    }
    return count;
}

int64_t SliceManager::TotalSize() const {
    const int64_t size = file_size_;
    if (size > 0) {
        return size;
    }
    int64_t total = 0;
    for (const auto& slice : slices_) {
        total += slice->AnnouncedSize();
    }
    return total;
}

int64_t SliceManager::Downloaded() const {
    int64_t total = 0;
    for (const auto& slice : slices_) {
        total += slice->Downloaded();
    }
    return total;
}

void SliceManager::ClearSpeeds() {
    for (const auto& slice : slices_) {
        slice->ClearSpeed();
    }
}

void SliceManager::SetMaxDownloadSpeed(int32_t max_bytes_per_second) {
    if (slices_.empty()) {
        return;
    }
    // The limit is the whole download's: shared among the transfers that run at once, not among every slice
    // of the plan (which would slow a download of many slices far below it).
    int64_t sharers = 0;
    for (const auto& slice : slices_) {
        sharers += slice->TransferActive() ? 1 : 0;
    }
    if (sharers == 0) {
        sharers = static_cast<int64_t>(slices_.size());
    }
    const int64_t share = max_bytes_per_second / sharers;
    for (const auto& slice : slices_) {
        slice->SetMaxSpeed(static_cast<int32_t>(share));
    }
}

void SliceManager::ApplyMaxSpeeds() {
    for (const auto& slice : slices_) {
        slice->ApplyMaxSpeed();
    }
}

int64_t SliceManager::LimitWaitMs() const {
    int64_t wait = -1;
    for (const auto& slice : slices_) {
        const int64_t slice_wait = slice->LimitWaitMs();
        if (slice_wait >= 0 && (wait < 0 || slice_wait < wait)) {
            wait = slice_wait;
        }
    }
    return wait;
}

void SliceManager::LogSliceTable() const {
    std::string table;
    int number = 0;
    for (const auto& slice : slices_) {
        table += "<" + std::to_string(number++) + "> [" + std::to_string(slice->begin()) + "~" +
                 std::to_string(slice->end());
        if (slice->end() < 0) {
            table += "] (*)";
        } else {
            table += "] (" + std::to_string(slice->end() - slice->begin()) + ")";
        }
        table += ", Disk: " + std::to_string(slice->written()) +
                 ", Buffer: " + std::to_string(slice->cached()) + "\r\n";
    }
    owner_->Verbose("%s", table.c_str());
}

}  // namespace DOWNLOADER
