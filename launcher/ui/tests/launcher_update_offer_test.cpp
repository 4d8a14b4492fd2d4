// The launcher update offer headless (message 1127): when the box shows, is kept hidden (also when the
// check answers before the window is made or first shown) or the offer is dropped; what Cancel and Update do
// with the hand-over and the updater start (host fakes); the transfer events through the program's hub with a
// recording sink; boxes closed another way.
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/track_mgr_v2.h"
#include "launcher_wnd_fixture.h"
#include "ui/launcher_wnd.h"
#include "ui/testing/fake_upgrade_managers.h"
#include "ui/testing/modal_actor.h"
#include "ui/upgrade_ctrl.h"
#include "upgrade/testing/fake_upgrade_host.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_pack.h"
#include "upgraders/upgrade_texts.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;
using namespace launcher_wnd_test;

class UpdateOfferTest : public LauncherWndTest {
protected:
    void SetUp() override {
        LauncherWndTest::SetUp();
        std::filesystem::copy_file(std::filesystem::path(VANTOR_RESOURCE_DIR) / "skin" / "update_msg_box.xml",
                                   dir_.path() / "skin" / "update_msg_box.xml");
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(
            LR"(<Res><Xml id="XML_UPDATE_MSG_BOX" path="skin/update_msg_box.xml"/></Res>)"));
        host_.exit_app = [this] { ++exits_; };
        host_.channel_name = [this] { return channel_; };
        host_.run_zqv_process = [this](const std::string& channel) {
            calls_.push_back("zqv " + channel);
            return zqv_result_;
        };
        host_.run_update_process = [this] {
            calls_.push_back("update");
            return update_result_;
        };
        um::SetUpgradeHost(upgrade_host_);
    }
    void TearDown() override {
        LauncherWndTest::TearDown();
        um::SetUpgradeHost(nullptr);
        um::SetUpgradeTexts(nullptr);
    }

    // Posts an offer of 1.1.0 (code 110) as the controller does.
    void PostOffer() {
        auto* entry = new UpgradePackInfo;
        entry->version = "1.1.0";
        entry->version_code = 110;
        wnd_->PostMessage(CLauncherWnd::kMsgLauncherUpdate, reinterpret_cast<WPARAM>(entry), 0);
    }
    // The offer handled; a click armed after PostOffer runs inside the box's modal loop.
    void Offer() {
        PostOffer();
        Pump();
    }
    // Arms a click on the update box's button, run at the next loop turn after what is queued now.
    void ClickInBox(const wchar_t* name, int times = 1) {
        actor_.Post([this, name, times] {
            WindowImplBase* box = wnd_->LauncherUpdateBox();
            ASSERT_NE(box, nullptr);
            // Only a box on screen is clicked: a hidden one runs no modal loop that would survive its end.
            ASSERT_TRUE(IsWindowVisible(box->GetHWND()));
            for (int i = 0; i < times; ++i)
                box->GetPaintManager().SendNotify(box->GetPaintManager().FindControl(name),
                                                  DUI_MSGTYPE_CLICK);
        });
    }
    // A new main window in place of the last one, with the records cleared; shown by its first layout,
    // or not laid out yet.
    void Recreate(bool first_layout = true) {
        if (wnd_ && IsWindow(wnd_->GetHWND()))
            DestroyWindow(wnd_->GetHWND());
        Pump();
        calls_.clear();
        exits_ = 0;
        Create(first_layout);
    }
    // An upgrade controller whose interactive launcher check has answered an offer of 1.1.0 on a worker
    // thread while it knew no main window.
    std::shared_ptr<CUpgradeCtrl> AnsweredController() {
        auto launcher = std::make_shared<FakeLauncherUpgradeManager>();
        UpgradeCtrlWiring wiring;
        wiring.make_launcher_manager = [launcher] { return launcher; };
        auto ctrl = std::make_shared<CUpgradeCtrl>(wiring);
        ctrl->Init();
        ctrl->CheckForcedUpdateLauncher(1);
        UpgradePackInfo entry;
        entry.version = "1.1.0";
        entry.version_code = 110;
        std::thread worker([&] { EXPECT_TRUE(launcher->Answer(entry)); });
        worker.join();
        return ctrl;
    }
    void Show() {
        wnd_->ShowWindow(true, true);
        Pump();
    }

    // The controller's options record and workers (AnsweredController).
    std::shared_ptr<um::FakeUpgradeHost> upgrade_host_ = std::make_shared<um::FakeUpgradeHost>(1);
    ModalActor actor_;
    std::string channel_;
    bool zqv_result_ = false;
    bool update_result_ = false;
    std::vector<std::string> calls_;
    int exits_ = 0;
};

TEST_F(UpdateOfferTest, AnOfferShowsWhenIdleAndVisibleWaitsWhenHiddenAndIsDroppedOtherwise) {
    struct Case {
        const char* name;
        bool idle;
        // "shown", "hidden", "minimised"; "unshown": made, its first show (the first layout's) not yet come;
        // "none": the check answers before the main window is made, through the upgrade controller.
        const char* window;
        bool kept;  // a box is made and kept hidden until the window shows
    };
    const Case cases[] = {
        {"not idle", false, "shown", false},
        {"hidden", true, "hidden", true},
        {"minimised", true, "minimised", true},
        {"before the first show", true, "unshown", true},
        {"before the window is made", true, "none", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string window = c.window;
        const bool first_show = window == "unshown" || window == "none";
        if (window == "none") {
            // The check's answer on a worker thread, before the window exists: the controller keeps it and
            // hands it over once the window is made.
            std::shared_ptr<CUpgradeCtrl> ctrl = AnsweredController();
            Recreate(false);
            ctrl->SetWindows(wnd_->GetHWND(), winmsg::kNullHandle);
        } else {
            Recreate(!first_show);
        }
        options_->idle = c.idle;
        if (first_show) {
            ASSERT_FALSE(IsWindowVisible(wnd_->GetHWND()));
        } else if (window != "hidden") {
            Show();
        } else {
            wnd_->ShowWindow(false, false);
            Pump();
        }
        ASSERT_EQ(IsWindowVisible(wnd_->GetHWND()), !first_show && window != "hidden");
        if (window == "minimised") {
            wnd_->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
            Pump();
            ASSERT_TRUE(IsIconic(wnd_->GetHWND()));
        }
        if (window == "none") {
            Pump();  // the controller's kept offer
        } else {
            Offer();
        }
        ASSERT_EQ(wnd_->LauncherUpdateBox() != nullptr, c.kept);
        if (c.kept) {
            WindowImplBase* kept = wnd_->LauncherUpdateBox();
            EXPECT_FALSE(IsWindowVisible(kept->GetHWND()));
            // A second offer finds the box kept: dropped, its copy freed, the first box stays.
            Offer();
            EXPECT_EQ(wnd_->LauncherUpdateBox(), kept);
            // The window's show runs the box only from the window's own message, never inside the show:
            // the first layout's show, or ShowChildWindows bringing the window back.
            if (first_show) {
                wnd_->GetPaintManager().RunLoopTurnWork();
                ASSERT_TRUE(IsWindowVisible(wnd_->GetHWND()));
            } else {
                wnd_->ShowChildWindows();
            }
            EXPECT_FALSE(IsWindowVisible(kept->GetHWND()));
            ClickInBox(L"btnCancel");
            Pump();
            EXPECT_EQ(wnd_->LauncherUpdateBox(), nullptr);
            EXPECT_EQ(exits_, 1);
        } else {
            EXPECT_EQ(exits_, 0);
        }
        EXPECT_TRUE(calls_.empty());
    }
}

TEST_F(UpdateOfferTest, AZeroOfferDoesNothing) {
    Create();
    Show();
    wnd_->PostMessage(CLauncherWnd::kMsgLauncherUpdate, 0, 0);
    Pump();
    EXPECT_EQ(wnd_->LauncherUpdateBox(), nullptr);
}

TEST_F(UpdateOfferTest, CancelEndsTheLauncherOnceAndStartsNothing) {
    Create();
    Show();
    PostOffer();
    ClickInBox(L"btnCancel", 2);
    Pump();
    Pump();
    EXPECT_EQ(exits_, 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(IsWindow(wnd_->GetHWND()));
}

TEST_F(UpdateOfferTest, UpdateHandsOverOrStartsTheUpdaterAndEndsOnlyAfterAStart) {
    struct Case {
        const char* channel;
        bool zqv;
        bool update;
        std::vector<std::string> calls;
        int exits;
    };
    const Case cases[] = {
        {"chan-1", true, false, {"zqv chan-1"}, 1},
        {"chan-1", false, true, {"zqv chan-1", "update"}, 1},
        {"chan-1", false, false, {"zqv chan-1", "update"}, 0},
        {"", false, true, {"zqv ", "update"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.zqv << " " << c.update);
        channel_ = c.channel;
        zqv_result_ = c.zqv;
        update_result_ = c.update;
        Recreate();
        Show();
        PostOffer();
        ClickInBox(L"btnUpdate", 2);  // the second click answers nothing
        Pump();
        Pump();
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(exits_, c.exits);
        if (c.exits == 0) {
            // The launcher stays without a box, and the next check offers again.
            ASSERT_TRUE(IsWindow(wnd_->GetHWND()));
            EXPECT_EQ(wnd_->LauncherUpdateBox(), nullptr);
            PostOffer();
            ClickInBox(L"btnCancel");
            Pump();
            Pump();
            EXPECT_EQ(exits_, 1);
        }
    }
}

TEST_F(UpdateOfferTest, ABoxClosedAnotherWayEndsNothingAndTheNextOfferShowsAgain) {
    Create();
    Show();
    PostOffer();
    actor_.Post([this] { DestroyWindow(wnd_->LauncherUpdateBox()->GetHWND()); });
    Pump();
    Pump();
    EXPECT_EQ(exits_, 0);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(wnd_->LauncherUpdateBox(), nullptr);
    ASSERT_TRUE(IsWindow(wnd_->GetHWND()));

    // Kept hidden, then the main window goes: nothing answers.
    wnd_->ShowWindow(false, false);
    Offer();
    ASSERT_NE(wnd_->LauncherUpdateBox(), nullptr);
    DestroyWindow(wnd_->GetHWND());
    Pump();
    EXPECT_EQ(exits_, 0);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(UpdateOfferTest, UpdateSendsTheTransferEventsOnlyWithAChannel) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<nlohmann::json> reports;
    // The program's hub, with a recording sink in place of the reporter (it starts once per process).
    CTrackMgrV2& hub = CTrackMgrV2::GetInstance();
    ASSERT_TRUE(hub.Init(
        [&](const std::string& name, const std::string& content) {
            std::lock_guard lock(mu);
            if (name == "launcher_transfer")
                reports.push_back(nlohmann::json::parse(content));
            cv.notify_all();
        },
        "dev", "", 0, "", "", "", 0, false));
    // Without a channel: no start event, the hand-over is tried, the updater starts.
    update_result_ = true;
    Create();
    Show();
    PostOffer();
    ClickInBox(L"btnUpdate");
    Pump();
    Pump();
    EXPECT_EQ(calls_, (std::vector<std::string>{"zqv ", "update"}));
    // With one, and the hand-over starting: start, then result.
    channel_ = "chan-1";
    zqv_result_ = true;
    Recreate();
    Show();
    PostOffer();
    ClickInBox(L"btnUpdate");
    Pump();
    Pump();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return reports.size() >= 2; }));
    ASSERT_EQ(reports.size(), 2u);
    const char* actions[] = {"start_transfer", "get_launcher_transfer_result"};
    const int sources[] = {0, 2};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(actions[i]);
        EXPECT_EQ(reports[i]["action"], actions[i]);
        EXPECT_EQ(reports[i]["chanel_name"], "chan-1");
        EXPECT_EQ(reports[i]["dest_app_version"], "1.1.0");
        EXPECT_EQ(reports[i]["dest_app_version_code"], 110);
        EXPECT_EQ(reports[i]["transfer_source"], sources[i]);
    }
    lock.unlock();
    hub.Stop();
}

}  // namespace
