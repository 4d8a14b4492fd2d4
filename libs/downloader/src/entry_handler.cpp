#include "downloader/entry_handler.h"

#include "downloader/downloader_private.h"
#include "downloader/slice_manager.h"

namespace DOWNLOADER {

EntryHandler::EntryHandler(DownloaderPrivate* state) : state_(state) {}

EntryHandler::~EntryHandler() = default;

void EntryHandler::Pause() {
    DownloadState expected = DOWNLOADING;
    if (state_flag_.compare_exchange_strong(expected, PAUSED)) {
        paused_ = true;
    }
}

void EntryHandler::Resume() {
    DownloadState expected = PAUSED;
    if (state_flag_.compare_exchange_strong(expected, DOWNLOADING)) {
        paused_ = false;
    }
}

void EntryHandler::Stop() {
    if (state_->done_event.isSetted()) {
        return;
    }
    stop_ = true;
    state_->done_event.set();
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
    if (const std::shared_ptr<SliceManager> manager = GetSliceManager()) {
        manager->SetMaxDownloadSpeed(state_->max_download_speed);
    }
}

void EntryHandler::SetSliceManager(std::shared_ptr<SliceManager> manager) {
    std::lock_guard<std::mutex> lock(mutex_);
    slice_manager_ = std::move(manager);
}

std::shared_ptr<SliceManager> EntryHandler::GetSliceManager() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slice_manager_;
}

}  // namespace DOWNLOADER
