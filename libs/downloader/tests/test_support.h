#pragma once
// Helpers shared by the downloader's tests.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "downloader_private.h"
#include "slice_manager.h"
#include "testkit/temp_dir.h"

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

// A run of `size` bytes whose temporary file exists (one open-ended planned slice, which the tests do not
// use; they make their own slices on the same manager).
struct TestRun {
    explicit TestRun(int64_t size, const std::string& url = "http://127.0.0.1:1/f.bin",
                     const std::string& redirect_url = "") {
        state = MakeRunState(dir.Sub("f.bin"), url);
        log.Attach(*state);
        manager = std::make_shared<SliceManager>(state.get(), redirect_url);
        manager->SetFileSize(size);
        EXPECT_EQ(manager->PlanSlices(false), SUCCESSED);
    }
    std::string Temp() const { return testkit::ReadFile(dir.Sub("f.bin.tmp")); }

    testkit::TempDir dir;
    LogCapture log;
    std::unique_ptr<DownloaderPrivate> state;
    std::shared_ptr<SliceManager> manager;
};

// Runs every transfer on `multi` to its end; the result of each easy handle.
inline std::map<CURL*, CURLcode> Drive(CURLM* multi) {
    std::map<CURL*, CURLcode> results;
    int running = 1;
    for (int pass = 0; running > 0 && pass < 100000; ++pass) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            break;
        }
        if (running > 0) {
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            results[msg->easy_handle] = msg->data.result;
        }
    }
    return results;
}

}  // namespace testing_support
}  // namespace DOWNLOADER
