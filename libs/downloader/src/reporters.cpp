#include "reporters.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "downloader_private.h"
#include "slice.h"
#include "slice_manager.h"

namespace DOWNLOADER {
namespace {

constexpr int kReportIntervalMs = 500;

// True when the reporter's loop should end: waits one period on the run's done event, then looks at the
// caller's stop event.
bool WaitOnePeriod(const DownloaderPrivate& state) {
    if (state.done_event.wait(kReportIntervalMs)) {
        return true;
    }
    return state.run.stop_event != nullptr && state.run.stop_event->isSetted();
}

template <typename Body>
std::future<void> Launch(Body body) {
    try {
        return std::async(std::launch::async, std::move(body));
    } catch (const std::system_error&) {
        return {};  // no thread: no reports
    }
}

}  // namespace

ProgressHandler::ProgressHandler(DownloaderPrivate* state, std::shared_ptr<SliceManager> manager)
    : state_(state), manager_(std::move(manager)) {
    if (state_ != nullptr && manager_ != nullptr) {
        task_ = Launch([this] { Run(); });
    }
}

ProgressHandler::~ProgressHandler() {
    if (task_.valid()) {
        task_.wait();
    }
    manager_.reset();
}

void ProgressHandler::Run() {
    while (!WaitOnePeriod(*state_)) {
        const ProgressCallback& callback = state_->run.progress_callback;
        if (!callback) {
            continue;
        }
        const int64_t total = manager_->TotalSize();
        if (total <= 0) {
            continue;
        }
        callback(total, manager_->Downloaded());
    }
}

SpeedHandler::SpeedHandler(DownloaderPrivate* state, std::shared_ptr<SliceManager> manager)
    : state_(state), manager_(std::move(manager)) {
    if (state_ != nullptr && manager_ != nullptr) {
        task_ = Launch([this] { Run(); });
    }
}

SpeedHandler::~SpeedHandler() {
    if (task_.valid()) {
        task_.wait();
    }
    manager_.reset();
}

void SpeedHandler::Run() {
    while (!WaitOnePeriod(*state_)) {
        int64_t sum = 0;
        for (const auto& slice : manager_->Slices()) {
            sum += static_cast<int64_t>(slice->MeasuredSpeed());
        }
        // The stored value is 32 bits wide: above 2 GiB/s it stays at the largest value rather than wrapping
        // to a negative speed. What is reported is what currentDownloadSpeed then reads.
        state_->current_download_speed = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
        const int64_t sampled = state_->current_download_speed;
        if (sampled != last_reported_) {
            last_reported_ = sampled;
            if (state_->run.speed_callback) {
                state_->run.speed_callback(sampled);
            }
        }
    }
}

}  // namespace DOWNLOADER
