#pragma once
// Helpers for the tests that run whole downloads against the local publisher service.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "downloader/resume_index.h"
#include "publisher/request.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER::testing_support {

// What a run tells its caller: results, progress and speed reports, and whether any report came after the
// result. The callbacks may be handed to one run at a time.
class Watch {
public:
    ResultCallback OnResult() {
        return [this](Result result) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(result);
            ended_ = true;
            changed_.notify_all();
        };
    }
    ProgressCallback OnProgress() {
        return [this](int64_t total, int64_t downloaded) {
            std::lock_guard<std::mutex> lock(mutex_);
            late_report_ = late_report_ || ended_;
            totals_.push_back(total);
            progress_.push_back(downloaded);
            changed_.notify_all();
        };
    }
    SpeedCallback OnSpeed() {
        return [this](int64_t speed) {
            std::lock_guard<std::mutex> lock(mutex_);
            late_report_ = late_report_ || ended_;
            speeds_.push_back(speed);
            changed_.notify_all();
        };
    }
    // Forgets everything before the next run.
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.clear();
        totals_.clear();
        progress_.clear();
        speeds_.clear();
        ended_ = false;
        late_report_ = false;
    }

    // Waits (generously) until `done` holds for the downloaded counts reported so far.
    bool WaitProgress(const std::function<bool(const std::vector<int64_t>&)>& done,
                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(progress_); });
    }
    bool WaitSpeed(const std::function<bool(const std::vector<int64_t>&)>& done,
                   std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(speeds_); });
    }

    std::vector<Result> Results() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    std::vector<int64_t> Progress() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<int64_t> Totals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return totals_;
    }
    std::vector<int64_t> Speeds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return speeds_;
    }
    bool LateReport() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return late_report_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result> results_;
    std::vector<int64_t> totals_;
    std::vector<int64_t> progress_;
    std::vector<int64_t> speeds_;
    bool ended_ = false;
    bool late_report_ = false;
};

// The run's result, waiting generously; a run that does not end in time fails the test (the downloader's
// destructor then stops it).
inline Result Outcome(const std::shared_future<Result>& future,
                      std::chrono::seconds timeout = std::chrono::seconds(90)) {
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "the download did not end in time";
        return UNKNOWN_ERROR;
    }
    return future.get();
}

// Collects the downloader's error lines (verbose lines are dropped).
class ErrorLines {
public:
    void Attach(Downloader& d) {
        d.setVerboseOutput([](const std::string&) {});
        d.setErrorOutput([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    bool Has(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& line : lines_) {
            all += line + "\n";
        }
        return all;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The Range headers of the GET requests for `path`, sorted.
inline std::vector<std::string> GetRanges(const std::vector<publisher::Request>& entries) {
    std::vector<std::string> ranges;
    for (const auto& entry : entries) {
        if (entry.method == "GET") {
            ranges.push_back(entry.Range());
        }
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// The resume index beside `target`; fails the test when it cannot be read.
inline ResumeIndex ReadIndex(const std::string& target) {
    std::string bytes;
    ResumeIndex index;
    std::string error;
    EXPECT_TRUE(ReadResumeIndexFile(target + ".dlindex", bytes));
    EXPECT_EQ(DecodeResumeIndex(bytes, index, error), IndexDecodeResult::kOk) << error;
    return index;
}

}  // namespace DOWNLOADER::testing_support
