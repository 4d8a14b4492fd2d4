#include "downloader/slice_manager.h"

#include <cerrno>
#include <cinttypes>
#include <ctime>

#include "downloader/downloader_private.h"
#include "downloader/file_util.h"
#include "downloader/slice.h"
#include "downloader/target_file.h"

namespace DOWNLOADER {
namespace {

constexpr int64_t kAutoSliceSize = 10485760;    // 10 MiB
constexpr int64_t kAutoSingleLimit = 15728640;  // 15 MiB

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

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
    if (!ReadWholeFile(index_path_, bytes)) {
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
    if (run.content_md5_check && Lower(index.content_md5) != Lower(fetched_md5)) {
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

bool SliceManager::SaveIndex() {
    if (index_path_.empty()) {
        return false;
    }
    ResumeIndex index;
    index.update_time = now_seconds_();
    index.file_size = file_size_;
    index.content_md5 = content_md5_;
    index.url = owner_->run.url;
    index.redirect_url = redirect_url_;
    index.target_tmp_file_path = temp_file_ ? temp_file_->Path() : temp_path_;
    for (const auto& slice : slices_) {
        index.slices.push_back({slice->begin(), slice->end(), slice->written()});
    }
    return WriteResumeIndexFile(index_path_, index);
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
    const int64_t share = max_bytes_per_second / static_cast<int64_t>(slices_.size());
    for (const auto& slice : slices_) {
        slice->SetMaxSpeed(static_cast<int32_t>(share));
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
