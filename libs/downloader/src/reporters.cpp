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
// caller's stop event and the reporter's own stop token.
bool WaitOnePeriod(const DownloaderPrivate& state, const std::stop_token& stop) {
    if (stop.stop_requested() || state.done_event.wait(kReportIntervalMs)) {
        return true;
    }
    return stop.stop_requested() || (state.run.stop_event != nullptr && state.run.stop_event->isSetted());
}

template <typename Body>
std::jthread Launch(Body body) {
    try {
        return std::jthread(std::move(body));
    } catch (const std::system_error&) {
        return {};  // no thread: no reports
    }
}

}  // namespace

ProgressHandler::ProgressHandler(const DownloaderPrivate& state, std::shared_ptr<SliceManager> manager)
    : state_(state), manager_(std::move(manager)) {
    if (manager_ != nullptr) {
        thread_ = Launch([this](std::stop_token stop) { Run(stop); });
    }
}

void ProgressHandler::Run(const std::stop_token& stop) {
    while (!WaitOnePeriod(state_, stop)) {
        Report();
    }
    Report();
}

void ProgressHandler::Report() {
    const ProgressCallback& callback = state_.run.progress_callback;
    if (!callback) {
        return;
    }
    const int64_t total = manager_->TotalSize();
    if (total > 0) {
        callback(total, manager_->Downloaded());
    }
}

SpeedHandler::SpeedHandler(DownloaderPrivate& state, std::shared_ptr<SliceManager> manager)
    : state_(state), manager_(std::move(manager)) {
    if (manager_ != nullptr) {
        thread_ = Launch([this](std::stop_token stop) { Run(stop); });
    }
}

void SpeedHandler::Run(const std::stop_token& stop) {
    while (!WaitOnePeriod(state_, stop)) {
        int64_t sum = 0;
        for (const auto& slice : manager_->Slices()) {
            sum += static_cast<int64_t>(slice->MeasuredSpeed());
        }
        // The stored value is 32 bits wide: above 2 GiB/s it stays at the largest value rather than wrapping
        // to a negative speed. What is reported is what currentDownloadSpeed then reads.
        state_.current_download_speed = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
        const int64_t sampled = state_.current_download_speed;
        if (sampled != last_reported_) {
            last_reported_ = sampled;
            if (state_.run.speed_callback) {
                state_.run.speed_callback(sampled);
            }
        }
    }
}

}  // namespace DOWNLOADER
