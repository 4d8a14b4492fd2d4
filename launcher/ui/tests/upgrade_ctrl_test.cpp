/*
 * Tests how the upgrade controller drives fake game and launcher managers and a fake game runner,
 * and what it posts to two recording windows. The fixture hands the fakes to the controller
 * through UpgradeCtrlWiring, names the windows, records message-box requests instead of showing
 * them, and then calls Init. Each test either sets a numeric launcher state and presses a button
 * hook, or calls the controller directly. It then compares the call strings the fakes recorded.
 * Launcher check answers come from a worker thread, and the windows are pumped afterwards to see
 * what was posted, and what was kept until SetWindows names a main window.
 */
#include "ui/upgrade_ctrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_option.h"
#include "ui/testing/fake_upgrade_managers.h"
#include "ui/upgrade_ctrl_texts.h"
#include "ui_test_support.h"

namespace {

using namespace GAMELAUNCHER;
using Calls = std::vector<std::string>;
using ui_test::Posted;

class UpgradeCtrlTest : public ui_test::UiTest {
protected:
    // UiTest::SetUp runs first, because option() reads host_ and the controller needs the fake
    // host, stores and endpoints already installed. Init comes last, after the windows and the box
    // hook are in place.
    void SetUp() override {
        UiTest::SetUp();
        UpgradeCtrlWiring wiring;
        // The factories return the fixture's own fakes, so the tests inspect the same instances
        // the controller calls.
        wiring.make_game_manager = [this] { return game_; };
        wiring.make_launcher_manager = [this] { return launcher_; };
        wiring.subscribe_game_manager = [this](const std::shared_ptr<GameUpgradeManager>& mgr) {
            subscribed_ = mgr;
        };
        wiring.game_runner = runner_;
        ctrl_ = std::make_shared<CUpgradeCtrl>(wiring);
        ctrl_->SetWindows(main_.handle(), track_.handle());
        // A box is only recorded; a test answers it by calling the stored callback with an answer
        // constant.
        option().on_msg_box = [this](const tagMsgBoxInfo& info) { boxes_.push_back(info); };
        ctrl_->Init();
    }

    // The state is written straight into the option as a cast int, so tests can walk every value
    // from 0 to 21.
    void SetState(int state) { option().launcher_state.store(static_cast<emLauncherState>(state)); }
    // Reading also clears the calls, so each check sees only the calls made since the previous
    // one.
    Calls GameCalls() {
        Calls calls = game_->Calls();
        game_->Clear();
        return calls;
    }

    std::shared_ptr<FakeGameUpgradeManager> game_ = std::make_shared<FakeGameUpgradeManager>();
    std::shared_ptr<FakeLauncherUpgradeManager> launcher_ = std::make_shared<FakeLauncherUpgradeManager>();
    std::shared_ptr<FakeGameRunner> runner_ = std::make_shared<FakeGameRunner>();
    std::shared_ptr<GameUpgradeManager> subscribed_;
    std::vector<tagMsgBoxInfo> boxes_;
    ui_test::RecordingWindow main_;
    ui_test::RecordingWindow track_;
    std::shared_ptr<CUpgradeCtrl> ctrl_;
};

// After Init, the game manager has been subscribed and the texts installed. Uninit then leaves
// exactly GetTargetDiskSize and Stop on the game fake, and RunUpdateProcess and Stop on the
// launcher fake, so Process adds no call to the game fake.
TEST_F(UpgradeCtrlTest, InitWiresManagersHooksAndTexts) {
    EXPECT_EQ(subscribed_, game_);
    EXPECT_NE(std::dynamic_pointer_cast<CUpgradeCtrlTexts>(um::GetUpgradeTexts()), nullptr);
    EXPECT_TRUE(option().on_play_clicked);
    EXPECT_TRUE(option().on_option_clicked);
    EXPECT_TRUE(ctrl_->Process(4, "GameUpgradeStart", MakePayload(1)));
    EXPECT_EQ(ctrl_->GetTargetDiskSize(), L"12.5GB");
    EXPECT_TRUE(ctrl_->RunUpdateProcess());

    ctrl_->Uninit();
    EXPECT_EQ(GameCalls(), (Calls{"GetTargetDiskSize", "Stop"}));
    EXPECT_EQ(launcher_->Calls(), (Calls{"RunUpdateProcess", "Stop"}));
}

// Play starts the game manager with mode 0 in states 5, 6, 7 and 14. It pauses in 9, resumes in
// 10, recovers in 18, and asks the runner to start the game in 8 and 13. Every other state from 0
// to 21 calls nothing.
TEST_F(UpgradeCtrlTest, PlayButtonActsByState) {
    for (int state = 0; state <= 21; ++state) {
        std::optional<std::string> expected;
        switch (state) {
            case 5:
            case 6:
            case 7:
            case 14:
                expected = "Start 0";
                break;
            case 9:
                expected = "Pause";
                break;
            case 10:
                expected = "Resume";
                break;
            case 18:
                expected = "Recover";
                break;
            default:
                break;
        }
        SetState(state);
        option().on_play_clicked();
        EXPECT_EQ(GameCalls(), expected ? Calls{*expected} : Calls{}) << state;
        EXPECT_EQ(runner_->Calls(), (state == 8 || state == 13) ? Calls{"RunGame"} : Calls{}) << state;
        // The runner is cleared by hand here, while the game fake is cleared by GameCalls.
        runner_->Clear();
    }
}

// The hooks are copied out of the option before the controller is destroyed. Calling the copies
// afterwards must reach neither fake.
TEST_F(UpgradeCtrlTest, ButtonHooksDoNothingOnceControllerIsGone) {
    const std::function<void()> play = option().on_play_clicked;
    const std::function<void()> more = option().on_option_clicked;
    SetState(GAME_CHECK_UPDATE);
    ctrl_.reset();
    play();
    SetState(GAME_RUNNING);
    more();
    EXPECT_TRUE(game_->Calls().empty());
    EXPECT_TRUE(runner_->Calls().empty());
}

// The optional update asks first, with box style 3. Cancel starts nothing and leaves the state as
// it was, and OK then starts with mode 1 rather than play's mode 0. The same callback copy is
// called twice, so an answer of cancel does not spend it.
TEST_F(UpgradeCtrlTest, OptionButtonAsksBeforeOptionalUpdateAndRestartsCheckAfterShutdown) {
    SetState(GAME_CHECK_COMPA_UPDATE);
    option().on_option_clicked();
    ASSERT_EQ(boxes_.size(), 1u);
    const tagMsgBoxInfo box = boxes_[0];
    EXPECT_EQ(box.title, L"UPDATE_PROMPT");
    EXPECT_EQ(box.text, L"ASK_GAME_COMPA_UPDATE");
    EXPECT_EQ(box.style, 3);
    EXPECT_TRUE(GameCalls().empty()) << "nothing starts before the answer";
    box.callback(kMsgBoxAnswerCancel);
    EXPECT_TRUE(GameCalls().empty());
    EXPECT_EQ(ctrl_->GetCurrentStatus(), GAME_CHECK_COMPA_UPDATE);
    box.callback(kMsgBoxAnswerOk);
    EXPECT_EQ(GameCalls(), Calls{"Start 1"});

    // While the game runs, the option button shuts the game down with argument 2 and then starts a
    // check with mode 0.
    SetState(GAME_RUNNING);
    option().on_option_clicked();
    EXPECT_EQ(runner_->Calls(), Calls{"ShutdownGame 2"});
    EXPECT_EQ(GameCalls(), Calls{"CheckUpdate 0"});

    // In states 0, 9, 13 and 20 the option button neither calls the manager nor opens a second
    // box.
    for (int state : {0, 9, 13, 20}) {
        SetState(state);
        option().on_option_clicked();
    }
    EXPECT_TRUE(GameCalls().empty());
    EXPECT_EQ(boxes_.size(), 1u);
}

// For the game, modes 0 to 2 pass through to CheckUpdate and mode 4 becomes a silent check. For
// the launcher, mode 1 is a plain check and mode 2 a silent one, while modes 0 and 3 run a silent
// launcher check plus a game check with mode 0.
TEST_F(UpgradeCtrlTest, CheckModesReachManagers) {
    struct Case {
        bool launcher;
        int mode;
        Calls game;
        Calls launcher_calls;
    };
    const Case cases[] = {
        {false, 0, {"CheckUpdate 0"}, {}},
        {false, 1, {"CheckUpdate 1"}, {}},
        {false, 2, {"CheckUpdate 2"}, {}},
        {false, 4, {"CheckUpdateBySilent"}, {}},
        {true, 0, {"CheckUpdate 0"}, {"CheckUpdateBySilent"}},
        {true, 1, {}, {"CheckUpdate"}},
        {true, 2, {}, {"CheckUpdateBySilent"}},
        {true, 3, {"CheckUpdate 0"}, {"CheckUpdateBySilent"}},
    };
    for (const Case& c : cases) {
        if (c.launcher)
            ctrl_->CheckForcedUpdateLauncher(c.mode);
        else
            ctrl_->CheckForcedUpdateGame(c.mode);
        EXPECT_EQ(GameCalls(), c.game) << c.launcher << " " << c.mode;
        EXPECT_EQ(launcher_->Calls(), c.launcher_calls) << c.launcher << " " << c.mode;
        launcher_->Clear();
    }
}

// The table traces one launcher answer per case. Mode 1 posts the offer whatever its code. Mode 2
// posts it only when it is newer than 5. Mode 0 always posts 1126 to main and 4029 to track, whose
// wparam becomes 1 with the endpoint switch on, an older entry (3), or env uat_x. For example, in
// "C newer" with stored 5, entry 7 and prod_x, main gets 1126 then 1127 carrying 7, and track gets
// 4029 with 0.
TEST_F(UpgradeCtrlTest, LauncherCheckCallbacksPostOfferPhaseAndLaunchEvent) {
    struct Case {
        const char* name;
        int mode;
        std::int32_t entry_code;
        bool launcher_on;
        const char* vorn_env_id;
        std::vector<Posted> main;
        std::vector<Posted> track;
    };
    // The running launcher's version code is 5.
    const Case cases[] = {
        {"A offers what it is given", 1, 5, false, "prod_x", {{1127, 0, 5}}, {}},
        {"B same version", 2, 5, false, "prod_x", {}, {}},
        {"B newer", 2, 6, false, "prod_x", {{1127, 0, 6}}, {}},
        {"C nothing read", 0, 0, false, "prod_x", {{1126, 0, 0}}, {{4029, 0, 0}}},
        {"C override on", 0, 0, true, "prod_x", {{1126, 0, 0}}, {{4029, 1, 0}}},
        {"C older entry", 0, 3, false, "prod_x", {{1126, 0, 0}}, {{4029, 1, 0}}},
        {"C not prod", 0, 5, false, "uat_x", {{1126, 0, 0}}, {{4029, 1, 0}}},
        {"C newer", 0, 7, false, "prod_x", {{1126, 0, 0}, {1127, 0, 7}}, {{4029, 0, 0}}},
        {"C other mode", 3, 7, false, "uat_x", {{1127, 0, 7}}, {}},
    };
    for (const Case& c : cases) {
        // Stores and endpoints are rewritten in every case, so no value carries over from the case
        // before.
        stores_->Edit([&](um::FakeStoreValues& v) {
            v.launcher_version_code = 5;
            v.vorn_env_id = c.vorn_env_id;
        });
        endpoints_->Edit([&](um::FakeEndpointValues& v) { v.launcher_on = c.launcher_on; });
        ctrl_->CheckForcedUpdateLauncher(c.mode);
        UpgradePackInfo entry;
        entry.version_code = c.entry_code;
        // The managers call back on a worker thread.
        std::thread worker([&] { ASSERT_TRUE(launcher_->Answer(entry)); });
        // The worker is joined before pumping, so everything it posted already waits in this
        // thread's queue. The offer's copy is freed by RecordingWindow and recorded only as its
        // version code.
        worker.join();
        EXPECT_EQ(main_.Pump(), c.main) << c.name;
        EXPECT_EQ(track_.Pump(), c.track) << c.name;
    }
}

// With no main window named, only the first offer (9) is kept and 10 is dropped. Naming a null
// window again delivers nothing. Naming main_ delivers 9 once, and the later answer 11 is posted
// directly.
TEST_F(UpgradeCtrlTest, LauncherOfferBeforeTheMainWindowIsKeptUntilSetWindowsNamesIt) {
    ctrl_->SetWindows(winmsg::kNullHandle, track_.handle());  // the check runs beside the window's making
    ctrl_->CheckForcedUpdateLauncher(1);
    const auto answer = [&](std::int32_t code) {
        UpgradePackInfo entry;
        entry.version_code = code;
        std::thread worker([&] { EXPECT_TRUE(launcher_->Answer(entry)); });
        worker.join();
    };
    answer(9);
    answer(10);  // one offer is kept, as the window keeps one box
    EXPECT_TRUE(main_.Pump().empty());
    ctrl_->SetWindows(winmsg::kNullHandle, track_.handle());
    EXPECT_TRUE(main_.Pump().empty());
    ctrl_->SetWindows(main_.handle(), track_.handle());
    EXPECT_EQ(main_.Pump(), (std::vector<Posted>{{1127, 0, 9}}));
    ctrl_->SetWindows(main_.handle(), track_.handle());  // handed over once
    answer(11);
    EXPECT_EQ(main_.Pump(), (std::vector<Posted>{{1127, 0, 11}}));
}

// The phase, the event and the offer are all kept while both windows are null. They reach their
// windows in that order at the first SetWindows that names them, and never a second time.
TEST_F(UpgradeCtrlTest, LaunchPhaseAndEventBeforeTheMainWindowAreKeptUntilSetWindowsNamesIt) {
    ctrl_->SetWindows(winmsg::kNullHandle, winmsg::kNullHandle);  // as at the launcher's start
    stores_->Edit([&](um::FakeStoreValues& v) {
        v.launcher_version_code = 5;
        v.vorn_env_id = "prod_x";
    });
    ctrl_->CheckForcedUpdateLauncher(0);
    UpgradePackInfo entry;
    entry.version_code = 7;
    std::thread worker([&] { EXPECT_TRUE(launcher_->Answer(entry)); });
    worker.join();
    EXPECT_TRUE(main_.Pump().empty());
    EXPECT_TRUE(track_.Pump().empty());
    ctrl_->SetWindows(main_.handle(), track_.handle());
    EXPECT_EQ(main_.Pump(), (std::vector<Posted>{{1126, 0, 0}, {1127, 0, 7}}));
    EXPECT_EQ(track_.Pump(), (std::vector<Posted>{{4029, 0, 0}}));
    ctrl_->SetWindows(main_.handle(), track_.handle());  // handed over once
    EXPECT_TRUE(main_.Pump().empty());
    EXPECT_TRUE(track_.Pump().empty());
}

// The long URL makes the entry own heap memory, so any copy that is not freed shows up as a leak.
// The same entry is answered several times, so every answer works on its own copy.
TEST_F(UpgradeCtrlTest, LauncherOfferThatCannotBeDeliveredIsFreed) {
    UpgradePackInfo entry;
    entry.version_code = 9;
    entry.download_url = std::string(256, 'u');  // a heap block that LeakSanitizer would report
    ctrl_->CheckForcedUpdateLauncher(1);

    ctrl_->SetWindows(winmsg::kNullHandle, track_.handle());  // no main window yet: kept
    // This answer comes from the test thread itself, not from a worker.
    ASSERT_TRUE(launcher_->Answer(entry));
    // A kept offer goes with its controller when no window ever comes.
    {
        auto launcher = std::make_shared<FakeLauncherUpgradeManager>();
        UpgradeCtrlWiring wiring;
        wiring.make_launcher_manager = [launcher] { return launcher; };
        // This controller has no windows and only a launcher factory. The offer it keeps goes away
        // with it when the block ends.
        auto ctrl = std::make_shared<CUpgradeCtrl>(wiring);
        ctrl->Init();
        ctrl->CheckForcedUpdateLauncher(1);
        ASSERT_TRUE(launcher->Answer(entry));
    }

    // The kept one and a new one posted, but the window closes before it reads.
    ctrl_->SetWindows(main_.handle(), track_.handle());
    ASSERT_TRUE(launcher_->Answer(entry));
    // The target is destroyed while the offer is still queued, so Pump dispatches nothing to it.
    main_.Close();
    EXPECT_TRUE(main_.Pump().empty());
    ASSERT_TRUE(launcher_->Answer(entry));  // a closed window

    // A late answer after the controller is gone posts nothing.
    ui_test::RecordingWindow window;
    ctrl_->SetWindows(window.handle(), track_.handle());
    ctrl_.reset();
    ASSERT_TRUE(launcher_->Answer(entry));
    EXPECT_TRUE(window.Pump().empty());
}

// Repair asks first with box style 3. Cancel calls nothing and records no event, and OK then
// repairs with argument 1 and records one launcher_setting event with the confirm action.
TEST_F(UpgradeCtrlTest, RepairAsksFirstAndCancelSendsNothing) {
    EXPECT_TRUE(ctrl_->ShowRepairGameDialogBox());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, L"HINT");
    EXPECT_EQ(boxes_[0].text, L"HINT_CONTENT");
    EXPECT_EQ(boxes_[0].style, 3);

    boxes_[0].callback(kMsgBoxAnswerCancel);
    EXPECT_TRUE(GameCalls().empty());
    EXPECT_TRUE(host_->tracks().empty());

    boxes_[0].callback(kMsgBoxAnswerOk);
    EXPECT_EQ(GameCalls(), Calls{"RepairGame 1"});
    const auto tracks = host_->tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].event_name, "launcher_setting");
    EXPECT_EQ(tracks[0].json.at("action"), "click_setting_confirm_repair");
}

// The repeated 2048 reaches the manager only once, a limit of 0 is passed through, and the option
// ends up holding the last value set.
TEST_F(UpgradeCtrlTest, SpeedLimitReachesManagerOncePerChange) {
    EXPECT_TRUE(ctrl_->SetMaxDownloadSpeed(2048));
    EXPECT_TRUE(ctrl_->SetMaxDownloadSpeed(2048));
    EXPECT_TRUE(ctrl_->SetMaxDownloadSpeed(0));
    EXPECT_EQ(GameCalls(), (Calls{"SetDownloadSpeed 2048", "SetDownloadSpeed 0"}));
    EXPECT_EQ(option().max_download_speed.load(), 0);
}

// Over every state from 0 to 21, GetCurrentStatus returns the state. Running holds only in 15 and
// 16, installing only in 12 and 19, and repair checking only in 20.
TEST_F(UpgradeCtrlTest, StatusPredicates) {
    for (int state = 0; state <= 21; ++state) {
        SetState(state);
        EXPECT_EQ(ctrl_->GetCurrentStatus(), state);
        EXPECT_EQ(ctrl_->IsGameRunning(), state == 15 || state == 16) << state;
        EXPECT_EQ(ctrl_->IsGameInstalling(), state == 12 || state == 19) << state;
        EXPECT_EQ(ctrl_->IsRepairChecking(), state == 20) << state;
    }
}

// With no host installed, Init never calls the game factory and the status reads 0.
// SetMaxDownloadSpeed still returns true, RunUpdateProcess and RepairGame return false, and none
// of the calls reaches the game fake.
TEST_F(UpgradeCtrlTest, WithoutOptionsRecordNothingIsMadeOrCalled) {
    um::SetUpgradeHost(nullptr);
    int made = 0;
    UpgradeCtrlWiring wiring;
    wiring.make_game_manager = [&] {
        ++made;
        return game_;
    };
    const auto ctrl = std::make_shared<CUpgradeCtrl>(wiring);
    ctrl->Init();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(ctrl->GetCurrentStatus(), 0);
    EXPECT_TRUE(ctrl->SetMaxDownloadSpeed(100));
    EXPECT_FALSE(ctrl->RunUpdateProcess());
    EXPECT_FALSE(ctrl->RepairGame(kMsgBoxAnswerOk));
    ctrl->CheckForcedUpdateLauncher(0);
    ctrl->NotifyMsgBox(tagMsgBoxInfo{});
    ctrl->Uninit();
    EXPECT_TRUE(game_->Calls().empty());
}

}  // namespace
