#include "slice_manager.h"

#include <cerrno>
#include <cinttypes>
#include <ctime>

#include "batch_worker.h"
#include "downloader_private.h"
#include "file_util.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"
#include "slice.h"
#include "target_file.h"

namespace DOWNLOADER {
namespace {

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

}  // namespace

SliceManager::SliceManager(DownloaderPrivate* owner, std::string redirect_url)
    : redirect_url_(std::move(redirect_url)),
      index_path_(owner->run.target_file_path.empty() ? std::string()
                                                      : owner->run.target_file_path + ".dlindex"),
      temp_path_(owner->run.target_file_path.empty() ? std::string() : owner->run.target_file_path + ".tmp"),
      owner_(owner),
      now_seconds_([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

SliceManager::~SliceManager() {
    index_keeper_.reset();  // stops its thread, which saves this manager's index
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

Result SliceManager::LoadIndex(int64_t fetched_size, const std::string& fetched_md5) {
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
    if (run.tmp_file_expired_time >= 0 && now_seconds_() - index.update_time > run.tmp_file_expired_time) {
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
    // The index decides which file the slices write into: only ever our own temporary file.
    if (index.target_tmp_file_path != temp_path_) {
        owner_->Error("[downloader] Temp file path in index is not ours: %s.",
                      index.target_tmp_file_path.c_str());
        return INVALID_INDEX_FORMAT;
    }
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
    file_size_ = fetched_size;
    owner_->Verbose("[downloader] Load exist slice success.");
    LogSliceTable();
    return SUCCESSED;
}

bool SliceManager::SaveIndex(bool durable) {
    if (index_path_.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(index_mutex_);
    ResumeIndex index;
    index.update_time = now_seconds_();
    index.file_size = file_size_;
    index.content_md5 = content_md5_;
    index.url = owner_->run.url;
    index.redirect_url = redirect_url_;
    index.target_tmp_file_path = temp_path_;  // the only path a temporary file of this manager ever has
    for (const auto& slice : slices_) {
        index.slices.push_back({slice->begin(), slice->end(), slice->written()});
    }
    // The bytes the index counts as written must be on the disk before the index that says so.
    if (durable && temp_file_ && temp_file_->IsOpen() && !temp_file_->Sync()) {
        return false;
    }
    return WriteResumeIndexFile(index_path_, index, durable);
}

void SliceManager::KeepIndex(int64_t every_bytes) {
    // A failed save is left to the run's periodic flush, which reports it on the run's thread.
    // It also starts the disk on what was written, so the durable saves (and the final one) find little to
    // wait for: a download is on the disk shortly after its last byte arrives.
    index_keeper_ = std::make_unique<BatchWorker>(static_cast<uint64_t>(every_bytes), [this] {
        if (temp_file_) {
            temp_file_->StartWriteback();
        }
        SaveIndex(false);
    });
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
    if (!SaveIndex()) {
        owner_->Error("[downloader] Flush index file failed.");
    }
}

void SliceManager::StopAll(CURLM* multi) {
    for (const auto& slice : slices_) {
        slice->Stop(multi);
    }
}

Result SliceManager::Verify(bool check_hash, bool quiet) {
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
    if (!check_hash) {
        owner_->Verbose("[downloader] Do not need check hash.");
        return SUCCESSED;
    }
    const DownloaderSettings& run = owner_->run;
    if (!run.expected_hash.empty()) {
        const bool applies = run.hash_verify_policy == ALWAYS_VERIFY ||
                             (run.hash_verify_policy == VERIFY_IF_SIZE_UNKNOWN && size == -1);
        if (!applies || !temp_file_) {
            return SUCCESSED;
        }
        owner_->Verbose("[downloader] Start calculate temp file hash.");
        std::string digest;
        if (temp_file_->CalcHash(*owner_, digest) != SUCCESSED) {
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
        if (temp_file_->CalcMd5(*owner_, digest) != SUCCESSED) {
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
    index_keeper_.reset();  // from here only this step writes the index, and it may delete it
    owner_->Verbose("[downloader] Start flushing cache to disk.");
    Result result = SUCCESSED;
    for (const auto& slice : slices_) {
        if (!slice->FlushCache()) {
            result = FLUSH_TMP_FILE_FAILED;
        }
    }
    if (!SaveIndex()) {
        owner_->Error("[downloader] Flush index file failed.");
    }
    const auto close = [this] {
        if (temp_file_) {
            temp_file_->Close();
        }
    };
    if (result != SUCCESSED) {
        close();
        return result;
    }
    if (verify) {
        result = Verify(true, false);
        if (result != SUCCESSED && result != UNSURE_DOWNLOAD_COMPLETED) {
            close();
            return result;
        }
    }
    const std::string& target = owner_->run.target_file_path;
    errno = 0;
    if (!temp_file_ || !temp_file_->Rename(target)) {
        const uint32_t error = PULIB::Win32ErrorFromErrno(errno);
        owner_->Error("[downloader] Rename file failed, GLE: %u, %s => %s.", error, temp_path_.c_str(),
                      target.c_str());
        close();
        return RENAME_TMP_FILE_FAILED;
    }
    if (!RemoveFile(index_path_)) {
        owner_->Error("[downloader] Remove index file failed.");
    }
    close();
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
