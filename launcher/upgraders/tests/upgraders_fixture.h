/*
 * Installs the fakes into the process-wide upgrade setters and subscribes the manager to the
 * host's bus. It then swaps the manager's probe and upgrader maker, so a run drives a
 * RecordingUpgrader instead of a real one. Each step the upgrader runs is logged under its own
 * mutex. The host's progress and box callbacks collect into vectors under ui_mutex_, so tests can
 * read them while other threads write. The destructor stops the manager before it uninstalls the
 * fakes, so no later step reaches an uninstalled seam.
 */
#pragma once
// What the upgraders' tests share: an upgrader that records its steps and the thread each ran on, and a
// fixture with the fakes installed (host on a real bus, stores, endpoints, texts) below a temp program
// folder and a manager subscribed to the bus.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_option.h"
#include "testkit/temp_dir.h"
#include "tqn/clock.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgraders/game_upgrade.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/testing/bus_upgrade_host.h"
#include "upgraders/testing/fake_upgrade_texts.h"

namespace upgraders_test {

using namespace std::chrono_literals;

// A download that only counts what it is asked.
struct CountingDownload : um::DownloadControl {
    void Pause() override { ++pauses; }
    void Resume() override { ++resumes; }
    void Stop() override { ++stops; }
    void SetDownloadSpeed(std::int64_t bytes_per_second) override { speed = bytes_per_second; }
    int pauses = 0;
    int resumes = 0;
    int stops = 0;
    // Stays -1 until SetDownloadSpeed is called, so a test can tell "never set" from a call with
    // 0.
    std::int64_t speed = -1;
};

class RecordingUpgrader : public um::IGameUpgrade {
public:
    // Each step keeps the thread it ran on, so a test can check which steps ran off the test
    // thread.
    struct Step {
        std::string name;
        std::thread::id thread;
    };

    explicit RecordingUpgrader(um::CGameUpgradeMgr* mgr) : IGameUpgrade(mgr) {}

    void Start() override { Record("Start"); }
    // Keeps the pack info and method for InitTrack and method(), and always reports success;
    // upgrade_method is read but not changed.
    bool Start(const UpgradePackInfo& info, int& upgrade_method) override {
        Record("StartWith");
        pack_info_ = info;
        upgrade_method_ = upgrade_method;
        return true;
    }
    void InitTrack() override {
        Record("InitTrack");
        // The typed null pointer only selects the track class. All three tracks share the pack
        // info, "session", 1 and the method stored by the last StartWith; before any StartWith
        // they use a default pack info.
        const auto make = [&](auto* kind) {
            using Track = std::remove_pointer_t<decltype(kind)>;
            return std::make_unique<Track>(pack_info_.download_url, pack_info_.version,
                                           pack_info_.version_code, "session", 1, upgrade_method_,
                                           CTrackGameUpgrade::PackageSizeMb(pack_info_.pack_size));
        };
        pause_track_ = make(static_cast<CTrackGameUpdatePause*>(nullptr));
        continue_track_ = make(static_cast<CTrackGameUpdateContinue*>(nullptr));
        result_track_ = make(static_cast<CTrackGameUpdateResult*>(nullptr));
    }
    void Download() override {
        Record("Download");
        // Lets a test watch how the manager copes with an upgrader that throws from Download.
        if (throw_in_download)
            throw std::runtime_error("disk on fire");
    }
    void Install() override { Record("Install"); }
    void Merge() override { Record("Merge"); }
    void Cleanup() override { Record("Cleanup"); }

    // Returns a copy taken under the lock, since steps may be recorded while a test reads.
    std::vector<Step> steps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const Step& step : steps())
            names.push_back(step.name);
        return names;
    }
    int method() const { return upgrade_method_; }

    // The protected operations, for the tests.
    using IGameUpgrade::FinishDownloadStats;
    using IGameUpgrade::MarkDownloadStart;
    using IGameUpgrade::OnDownloadProgress;
    using IGameUpgrade::OnDownloadSpeed;
    using IGameUpgrade::ReportResultTrack;
    using IGameUpgrade::UpdateProgress;
    CTrackGameUpgrade* result_track() { return result_track_.get(); }
    CTrackGameUpgrade* pause_track() { return pause_track_.get(); }
    // Puts a test's download, such as a CountingDownload, into the inherited member, so the test
    // can count what is asked of it.
    void set_download(std::shared_ptr<um::DownloadControl> download) {
        multi_downloader_ = std::move(download);
    }

    bool throw_in_download = false;

private:
    // Records the calling thread's id together with the name.
    void Record(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back({name, std::this_thread::get_id()});
    }

    mutable std::mutex mutex_;
    std::vector<Step> steps_;
};

class UpgradersTest : public ::testing::Test {
protected:
    UpgradersTest() {
        // The save folder must exist before the record is cleared. Remove drops any record left by
        // an earlier test.
        std::filesystem::create_directories(temp_.Sub("app/save"));
        CUpgradeProcessMgr::GetInstance().Remove();
        um::SetUpgradeHost(host_);
        um::SetUpgradeStores(stores_);
        um::SetUpgradeEndpoints(endpoints_);
        um::SetUpgradeTexts(texts_);
        host_->bus().Subscribe(mgr_);
        // The probe passes on at once unless a test needs the real one.
        mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
        // Every kind asked for is recorded, even with make_upgraders_ false, which hands the
        // manager a null upgrader. made_ keeps only the latest upgrader.
        mgr_->SetUpgraderMaker([this](um::GameUpgraderKind kind, um::CGameUpgradeMgr& mgr) {
            std::lock_guard<std::mutex> lock(made_mutex_);
            made_kinds_.push_back(kind);
            if (!make_upgraders_)
                return std::shared_ptr<um::IGameUpgrade>();
            made_ = std::make_shared<RecordingUpgrader>(&mgr);
            return std::static_pointer_cast<um::IGameUpgrade>(made_);
        });
        // Takes ui_mutex_, the lock progress() and boxes() also take.
        Options().on_progress = [this](const std::wstring& text, int percent) {
            std::lock_guard<std::mutex> lock(ui_mutex_);
            progress_.emplace_back(text, percent);
        };
        Options().on_msg_box = [this](const GAMELAUNCHER::tagMsgBoxInfo& info) {
            std::lock_guard<std::mutex> lock(ui_mutex_);
            boxes_.push_back(info);
        };
    }
    ~UpgradersTest() override {
        // Stopping first keeps queued work from running against seams that are about to be reset
        // to null.
        mgr_->Stop();
        um::SetUpgradeTexts(nullptr);
        um::SetUpgradeEndpoints(nullptr);
        um::SetUpgradeStores(nullptr);
        um::SetUpgradeHost(nullptr);
    }

    GAMELAUNCHER::tagLauncherOption& Options() { return host_->Options(); }

    // Waits until everything queued on the manager's worker so far has run.
    bool DrainWorker() {
        // Posts a task that fulfils a promise. False when the manager does not accept the task, or
        // when the task has not run within 10 s.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (!mgr_->PostTask([done] { done->set_value(); }))
            return false;
        return ran.wait_for(10s) == std::future_status::ready;
    }

    // A fixed target of version 1.2.0 (code 120) with a 1 MiB pack.
    static UpgradePackInfo Target() {
        UpgradePackInfo info;
        info.version = "1.2.0";
        info.version_code = 120;
        info.download_url = "http://127.0.0.1:1/game.zip";
        info.pack_size = 1024 * 1024;
        info.disk_size = "3GB";
        return info;
    }

    // The most recently made upgrader; null until the maker has built one.
    std::shared_ptr<RecordingUpgrader> made() {
        std::lock_guard<std::mutex> lock(made_mutex_);
        return made_;
    }
    std::vector<um::GameUpgraderKind> made_kinds() {
        std::lock_guard<std::mutex> lock(made_mutex_);
        return made_kinds_;
    }
    std::vector<std::pair<std::wstring, int>> progress() {
        std::lock_guard<std::mutex> lock(ui_mutex_);
        return progress_;
    }
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> boxes() {
        std::lock_guard<std::mutex> lock(ui_mutex_);
        return boxes_;
    }

    testkit::TempDir temp_;
    // Declared after temp_ because it uses temp_. It points VANTOR_PROGRAM_DIR at the temp app
    // folder for the fixture's life.
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", temp_.Sub("app")};
    std::shared_ptr<um::BusUpgradeHost> host_ = std::make_shared<um::BusUpgradeHost>();
    std::shared_ptr<um::FakeUpgradeStores> stores_ =
        std::make_shared<um::FakeUpgradeStores>(std::filesystem::path(temp_.Sub("app")).wstring());
    std::shared_ptr<um::FakeUpgradeEndpoints> endpoints_ = std::make_shared<um::FakeUpgradeEndpoints>();
    std::shared_ptr<um::FakeUpgradeTexts> texts_ = std::make_shared<um::FakeUpgradeTexts>();
    // The manager's waits and the check's URL run on this clock: a test moves it.
    tqn::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::minutes(29'000'000))};
    // Declared after clock_ because the manager is built with it. Being last, it is destroyed
    // first, before the fakes and the clock.
    std::shared_ptr<um::CGameUpgradeMgr> mgr_ = std::make_shared<um::CGameUpgradeMgr>(clock_);

    // A test sets this false to see how the manager handles a maker that yields nothing.
    bool make_upgraders_ = true;
    std::mutex made_mutex_;
    std::shared_ptr<RecordingUpgrader> made_;
    std::vector<um::GameUpgraderKind> made_kinds_;
    std::mutex ui_mutex_;
    std::vector<std::pair<std::wstring, int>> progress_;
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> boxes_;
};

}  // namespace upgraders_test
