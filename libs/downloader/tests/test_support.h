#pragma once
// Helpers shared by the downloader's tests.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "downloader/downloader_private.h"

namespace DOWNLOADER {

// Reaches the state record behind a Downloader, as the run does.
class DownloaderTestPeer {
public:
    static DownloaderPrivate& State(Downloader& downloader) { return *downloader.d_; }
};

namespace testing_support {

// Collects the lines of a state's verbose and error outputs.
class LogCapture {
public:
    // Installs the sinks into the run settings of `state`.
    void Attach(DownloaderPrivate& state) {
        state.run.verbose_output = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            verbose_.push_back(line);
        };
        state.run.error_output = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_.push_back(line);
        };
    }
    std::vector<std::string> Errors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    std::vector<std::string> Verbose() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return verbose_;
    }
    bool VerboseHas(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& v : verbose_) {
            if (v == line) {
                return true;
            }
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        verbose_.clear();
        error_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> verbose_;
    std::vector<std::string> error_;
};

// A state record as a run sees it: run settings for `target`, and the done event unset (a run is active).
inline std::unique_ptr<DownloaderPrivate> MakeRunState(
    const std::string& target, const std::string& url = "http://127.0.0.1:1/file.bin") {
    auto state = std::make_unique<DownloaderPrivate>();
    state->run.target_file_path = target;
    state->run.url = url;
    state->done_event.unset();
    return state;
}

}  // namespace testing_support
}  // namespace DOWNLOADER
