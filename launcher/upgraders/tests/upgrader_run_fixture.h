#pragma once
// What the tests of the game upgraders that run against the kit's publisher share: the kit, the fakes of the
// seams seeded from it (game folder, download domains, CA file, policy base) and installed, a manager
// subscribed to the host's bus, and the states and boxes the run showed. Endpoints is the endpoints fake
// the run uses (um::FakeUpgradeEndpoints or a class derived from it); it reports parallel hosts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "downloader/downloader.h"
#include "testkit/temp_dir.h"
#include "upgrade/game_data_remain_mgr.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/testing/bus_upgrade_host.h"
#include "upgraders/testing/fake_upgrade_texts.h"
#include "upgraders/testing/upgrader_kit.h"

namespace upgraders_test {

template <class Endpoints = um::FakeUpgradeEndpoints>
class UpgraderRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DOWNLOADER::Downloader::GlobalInit(); }

    UpgraderRun() {
        using namespace std::chrono_literals;
        CUpgradeProcessMgr::GetInstance().Remove();
        CUpgradeProcessMgr::GetInstance().WaitSaved();
        um::CGameVerOperator::GetInstance().Reset();
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_path = kit_.game_dir().wstring(); });
        endpoints_->Edit([&](um::FakeEndpointValues& values) {
            values.domains = kit_.Domains();
            values.parallel = true;
        });
        um::SetUpgradeHost(host_);
        um::SetUpgradeStores(stores_);
        um::SetUpgradeEndpoints(endpoints_);
        um::SetUpgradeTexts(std::make_shared<um::FakeUpgradeTexts>());
        host_->Options().SetCaFile(kit_.CaFile());
        host_->Options().ApplyEnv(kit_.PolicyBase());
        host_->Options().launcher_checked = true;
        host_->Options().on_state_changed = [this](GAMELAUNCHER::emLauncherState state) {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.push_back(static_cast<int>(state));
            changed_.notify_all();
        };
        host_->Options().on_msg_box = [this](const GAMELAUNCHER::tagMsgBoxInfo& info) {
            std::lock_guard<std::mutex> lock(mutex_);
            boxes_.push_back(info);
            changed_.notify_all();
        };
        host_->bus().Subscribe(mgr_);
    }
    ~UpgraderRun() override {
        using namespace std::chrono_literals;
        mgr_->Stop();
        host_->WaitIdle(10s);
        um::CGameDataRemainMgr::GetInstance().DropMovedFolder();
        CUpgradeProcessMgr::GetInstance().Remove();
        CUpgradeProcessMgr::GetInstance().WaitSaved();
        um::CGameVerOperator::GetInstance().Reset();
        um::SetUpgradeTexts(nullptr);
        um::SetUpgradeEndpoints(nullptr);
        um::SetUpgradeStores(nullptr);
        um::SetUpgradeHost(nullptr);
    }

    // Waits for the run's end, state 13 or 18, or with or_box for a box (at most 60 s); then lets the last
    // step finish. False when neither came.
    bool AwaitEnd(bool or_box = false) {
        using namespace std::chrono_literals;
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended = changed_.wait_for(lock, 60s, [&] {
            return (or_box && !boxes_.empty()) ||
                   std::any_of(states_.begin(), states_.end(), [](int s) { return s == 13 || s == 18; });
        });
        lock.unlock();
        EXPECT_TRUE(ended) << "the run did not end";
        Drain();
        return ended;
    }
    // AwaitEnd; the last state, -1 when the run did not end.
    int WaitEnd() { return AwaitEnd() ? states().back() : -1; }
    // Waits until what the manager's worker and the host's pool hold has run.
    void Drain() {
        using namespace std::chrono_literals;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        if (mgr_->PostTask([done] { done->set_value(); })) {
            EXPECT_EQ(ran.wait_for(30s), std::future_status::ready);
        }
        host_->WaitIdle(10s);
        CUpgradeProcessMgr::GetInstance().WaitSaved();  // the record's writes are not waited for
    }
    void ClearSeen() {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.clear();
        boxes_.clear();
    }
    std::vector<int> states() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> boxes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }
    // "<event name>/<action>" of each track record handed to the hub, in order.
    std::vector<std::string> track_actions() {
        std::vector<std::string> actions;
        for (const auto& track : host_->tracks())
            actions.push_back(track.event_name + "/" + track.json.value("action", ""));
        return actions;
    }

    // The names published on the host's bus from the from-th on.
    std::vector<std::string> published_names(std::size_t from) {
        std::vector<std::string> names;
        const auto published = host_->published();
        for (std::size_t i = from; i < published.size(); ++i)
            names.push_back(published[i].first);
        return names;
    }
    std::filesystem::path sandbox() const { return kit_.game_dir().parent_path() / "sandbox"; }
    // The upgrade process record.
    std::filesystem::path record() const { return kit_.program_dir() / "save" / "gameupgrade.dat"; }
    // Puts a file where the program's save folder was, so nothing can be written into it, by root either
    // (as a full or read-only save folder refuses it): the record, and the settings of a run on the
    // program's own stores.
    void BlockSaveFolder() const {
        std::filesystem::remove_all(kit_.program_dir() / "save");
        testkit::WriteFile(kit_.program_dir() / "save", "not a folder");
    }
    // The boxes of the run that tell why it failed: their text carries the result code of a version that
    // cannot be saved.
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> unsaved_version_boxes() {
        std::vector<GAMELAUNCHER::tagMsgBoxInfo> found;
        for (const GAMELAUNCHER::tagMsgBoxInfo& box : boxes()) {
            if (box.text.find(std::to_wstring(um::kVersionNotSaved)) != std::wstring::npos)
                found.push_back(box);
        }
        return found;
    }

    um::kit::UpgraderKit kit_;
    std::shared_ptr<um::BusUpgradeHost> host_ = std::make_shared<um::BusUpgradeHost>();
    std::shared_ptr<um::FakeUpgradeStores> stores_ =
        std::make_shared<um::FakeUpgradeStores>(kit_.program_dir().wstring());
    std::shared_ptr<Endpoints> endpoints_ = std::make_shared<Endpoints>();
    std::shared_ptr<um::CGameUpgradeMgr> mgr_ = std::make_shared<um::CGameUpgradeMgr>();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> states_;
    std::vector<GAMELAUNCHER::tagMsgBoxInfo> boxes_;
};

using UpgraderRunTest = UpgraderRun<>;

}  // namespace upgraders_test
