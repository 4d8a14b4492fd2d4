/*
 * Sets up each download test against a local test server. SetUp installs fake endpoints whose
 * domains are the server's two hosts, plus a fake host, and forces a parallel count of 1; TearDown
 * removes both again. ServedItem has the server write a file and returns an item pointing at it.
 * After a run, Outcomes holds what the finish callbacks reported and Gets holds what the server
 * saw.
 */
#pragma once
// What the download task and multi-downloader tests share: a publisher with two loopback hosts used as the
// download domains, the fake endpoints and host installed, an "online" connectivity probe, a program
// folder of their own (for save/gameupgrade.dat) and waiting helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/download_item.h"
#include "downloader/downloader.h"
#include "publisher/test_server.h"
#include "pulib/md5.h"
#include "pulib/network.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "upgrade/download_item_result.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_host.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_host.h"

namespace um::testing_support {

using namespace std::chrono_literals;

// Polls until done holds (every 10 ms, at most timeout).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return testkit::WaitUntil(done, {}, timeout);
}

// Item outcomes as a finish callback receives them, from any thread.
class Outcomes {
public:
    // Both vectors are pushed under one lock, so items_[i] and results_[i] always come from the
    // same callback.
    void Add(const GAMELAUNCHER::DownloadItem& item, const CDownloadItemResult& result) {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
        results_.push_back(result);
    }
    std::vector<int> Codes() const {
        std::lock_guard lock(mutex_);
        std::vector<int> codes;
        for (const auto& r : results_)
            codes.push_back(r.result);
        return codes;
    }
    // Returns a copy taken under the lock, so a test can inspect it while callbacks are still
    // arriving.
    std::vector<CDownloadItemResult> Results() const {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::vector<GAMELAUNCHER::DownloadItem> Items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return results_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<GAMELAUNCHER::DownloadItem> items_;
    std::vector<CDownloadItemResult> results_;
};

class DownloadFixture : public ::testing::Test {
protected:
    // endpoints_ must be installed before SetParallelCount, which edits it. A failing ASSERT here
    // returns early and skips the rest of SetUp.
    void SetUp() override {
        DOWNLOADER::Downloader::GlobalInit();
        ASSERT_TRUE(pub_.ok());
        endpoints_ = std::make_shared<FakeUpgradeEndpoints>();
        endpoints_->Edit([this](FakeEndpointValues& v) { v.domains = {Base(0), Base(1)}; });
        SetUpgradeEndpoints(endpoints_);
        host_ = std::make_shared<FakeUpgradeHost>();
        SetUpgradeHost(host_);
        SetParallelCount(1);
    }
    void TearDown() override {
        SetUpgradeHost(nullptr);
        SetUpgradeEndpoints(nullptr);
    }

    // host indexes the server's loopback addresses, so only 0 and 1 are served.
    std::string Base(std::size_t host) { return pub_.server().BaseUrl(host); }

    // Sets the game's parallel count the way a full-package plan does (n volumes over enough domains).
    void SetParallelCount(int n) {
        // Saves the values so the temporary parallel flag and padded domains can be undone once
        // the count has been set.
        const auto saved = endpoints_->Values();
        endpoints_->Edit([n](FakeEndpointValues& v) {
            v.parallel = true;
            while (v.domains.size() < static_cast<std::size_t>(n))
                v.domains.push_back("http://127.0.0.1:" + std::to_string(v.domains.size() + 1));
        });
        UpgradePackInfo pack;
        pack.download_url = "https://cdn.example/pack.zip";
        // Names the volumes from 1. For example, n=2 gives "pack.zip.001" and "pack.zip.002".
        for (int i = 0; i < n; ++i)
            pack.volumes.push_back({"pack.zip.00" + std::to_string(i + 1), "", 1});
        CGameVerOperator::GetInstance().AssignDiffFileListByDirect(pack);
        CGameVerOperator::GetInstance().Reset();
        endpoints_->Edit([&saved](FakeEndpointValues& v) {
            v.parallel = saved.parallel;
            v.domains = saved.domains;
        });
        // Checks that the count set by the direct assignment survives Reset and the restored
        // endpoint values.
        ASSERT_EQ(CGameVerOperator::GetInstance().GetParallelCount(), n);
    }

    // A served pattern file and an item for it on host `host`.
    GAMELAUNCHER::DownloadItem ServedItem(const std::string& relative, std::int64_t size,
                                          std::size_t host = 0, std::uint32_t seed = 0) {
        // The expected md5 is computed from the file the server actually serves, so a correct
        // download always matches it.
        const auto served = pub_.WritePattern(relative, static_cast<std::uint64_t>(size), seed);
        GAMELAUNCHER::DownloadItem item;
        item.url = pub_.Url("/" + relative, host);
        item.path = dir_.Sub("out/" + relative);
        item.md5 = PULIB::FileMd5Hex(served.wstring());
        item.size = size;
        return item;
    }

    // FileMd5Hex takes a wide path, so the UTF-8 path is converted first.
    static std::string Md5Of(const std::string& path) { return PULIB::FileMd5Hex(PULIB::Utf8ToWide(path)); }

    // Keeps only the GET requests for the path, in log order. Other methods logged for it are
    // dropped.
    std::vector<publisher::Request> Gets(const std::string& relative) {
        std::vector<publisher::Request> gets;
        for (const auto& r : pub_->log().ForPath("/" + relative))
            if (r.method == "GET")
                gets.push_back(r);
        return gets;
    }

    // Members initialize in declaration order. pub_ comes first so Base works in SetUp, and dir_
    // precedes program_dir_, which reads its path.
    publisher::TestServer pub_{{.addresses = publisher::LoopbackHosts(2)}};
    testkit::TempDir dir_;
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
    PULIB::ScopedConnectivityProbe online_{[] { return true; }};
    std::shared_ptr<FakeUpgradeEndpoints> endpoints_;
    std::shared_ptr<FakeUpgradeHost> host_;
};

}  // namespace um::testing_support
