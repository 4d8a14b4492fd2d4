// The main window's side of the home page, headless with a fake clock: the content sequence and its
// messages through a fake home page, the hooks it offers the home controls, and the home background with
// its frame animation (timer 5).
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/launcher_option.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "ui/launcher_wnd.h"
#include "ui/testing/fake_home_page.h"
#include "winmsg/loop.h"
#include "winmsg/timer.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;
namespace fs = std::filesystem;

// The smallest skin the window needs: a root layout whose background image the tests read, a title
// label, and setbtn for the click test.
constexpr const char* kHomePageSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="640,360">
  <VerticalLayout name="root">
    <Label name="wnd_title" height="20"/>
    <Button name="setbtn" width="20" height="20"/>
  </VerticalLayout>
</Window>)";

class HomePageWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Timers on this thread take their time from this shared counter, so Advance moves time
        // without sleeping. The lambda holds its own shared_ptr to the counter.
        winmsg::SetThreadClock([now = now_] { return std::chrono::milliseconds(now->load()); });
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        SetTrayHost(std::make_shared<FakeTrayHost>());  // never the person's session bus
        // Writes the skin into the temp dir and points both the resource path and the XML_LAUNCHER
        // id at it, so Create builds the skin above.
        testkit::WriteFile(dir_.path() / "skin" / "launcher.xml", kHomePageSkin);
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()) + L"/");
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(
            LR"(<Res><Xml id="XML_LAUNCHER" path="skin/launcher.xml"/></Res>)"));
        options_->SetLanguage("en");
        // Drops any saved "en" background so each test starts with no cached image; TearDown drops
        // it again.
        CSettingMgr::GetInstance().RemoveBgImgInfo("en");
        // Records every command the window dispatches as an (id, mode) pair and reports success.
        host_.dispatch_cmd = [this](int id, int mode) {
            dispatched_.emplace_back(id, mode);
            return true;
        };
        // Tests that replace home_ must set this again before Create, as the content-sequence test
        // does.
        host_.home_page = home_;
    }
    void TearDown() override {
        // The window is destroyed and pumped first, so its teardown messages run before the
        // singletons, the tray host and the clock are reset.
        if (wnd_ && IsWindow(wnd_->GetHWND())) {
            DestroyWindow(wnd_->GetHWND());
        }
        wnd_.reset();
        Pump();
        CSettingMgr::GetInstance().RemoveBgImgInfo("en");
        CResourceManager::GetInstance()->ResetResourceMap();
        SetTrayHost(nullptr);
        CPaintManagerUI::Term();
        winmsg::SetThreadClock({});
    }

    // Handles every message due, and the loop turn's work; answers the ids of the messages the window
    // passed to the home page (the ones it posted to itself for the home controls among them).
    std::vector<UINT> Pump() {
        // Only messages recorded after this point count, and of those only the home ids listed
        // below are returned.
        const std::size_t before = home_->messages.size();
        winmsg::Message message;
        while (winmsg::PeekMessage(&message)) {
            winmsg::DispatchMessage(message);
        }
        // Loop work goes through the window's paint manager, so it runs only while the window
        // exists.
        if (wnd_ && IsWindow(wnd_->GetHWND())) {
            wnd_->GetPaintManager().RunLoopTurnWork();
        }
        std::vector<UINT> ids;
        for (std::size_t i = before; i < home_->messages.size(); ++i) {
            const UINT id = home_->messages[i].msg;
            if (id == 1296 || id == 1297 || id == 1302 || id == 1303 || id == 1304) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    void Create() {
        wnd_ = std::make_shared<CLauncherWnd>(options_, host_);
        ASSERT_NE(wnd_->Create(HWND{}, L"", WS_POPUP, 0), HWND{});
    }
    // Any timer due by the new time fires during the pump inside this call.
    void Advance(int ms) {
        *now_ += ms;
        Pump();
    }
    std::wstring RootImage() { return wnd_->GetPaintManager().FindControl(L"root")->GetBkImage(); }

    // Frame files 1..count in temp/<name>/ and the record of an animation there.
    std::string WriteFrames(const std::string& name, int count, int frames_count, int frames) {
        // The saved record names the last file and carries frames_count_ and the rate separately
        // from the files, so a test can make the count disagree with the files on disk.
        const fs::path folder = dir_.path() / "temp" / name;
        for (int i = 1; i <= count; ++i) {
            testkit::WriteFile(folder / ("launcher_bg_frame" + std::to_string(i) + ".png"), "frame");
        }
        CachedResInfo info;
        info.display_mode_ = 1;
        info.frames_ = frames;
        info.frames_count_ = frames_count;
        info.path_ = (folder / ("launcher_bg_frame" + std::to_string(count) + ".png")).string();
        CSettingMgr::GetInstance().SaveBgImgInfo("en", info);
        return folder.string() + "/";
    }
    std::string WriteStatic(const std::string& name) {
        const fs::path path = dir_.path() / "temp" / name;
        testkit::WriteFile(path, "image");
        CachedResInfo info;
        info.path_ = path.string();
        CSettingMgr::GetInstance().SaveBgImgInfo("en", info);
        return path.string();
    }
    // Builds the background string the window is expected to set. For example, next 2 and old 1
    // give file='<folder>launcher_bg_frame2.png' oldImage='<folder>launcher_bg_frame1.png'.
    static std::wstring FrameImage(const std::string& folder, int next, int old) {
        const std::wstring f = PULIB::Utf8ToWide(folder);
        return L"file='" + f + L"launcher_bg_frame" + std::to_wstring(next) + L".png' oldImage='" + f +
               L"launcher_bg_frame" + std::to_wstring(old) + L".png'";
    }

    std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(1000);
    testkit::TempDir dir_;
    // Sets the program-directory variable to the temp dir for the fixture's lifetime.
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
    std::shared_ptr<tagLauncherOption> options_ = std::make_shared<tagLauncherOption>();
    std::shared_ptr<FakeHomePage> home_ = std::make_shared<FakeHomePage>();
    LauncherWndHost host_;
    std::vector<std::pair<int, int>> dispatched_;
    std::shared_ptr<CLauncherWnd> wnd_;
};

TEST_F(HomePageWndTest, TheContentSequenceRunsInOrderAndPostsWhatChanged) {
    struct Case {
        const char* name;
        std::map<std::string, bool> results;
        std::vector<std::string> calls;
        std::vector<UINT> posted;
    };
    const std::vector<std::string> all = {"res_config", "bg_img", "ann_info", "toolbar", "navigationlink"};
    // Without a res_config success only that call runs; after it, all five run in order whatever
    // they answer. The posts follow the later successes: bg_img 1296, ann_info 1297, toolbar 1303
    // and the other 1304.
    const Case cases[] = {
        {"no configuration: nothing more", {}, {"res_config"}, {}},
        {"configuration, nothing new", {{"res_config", true}}, all, {}},
        {"everything new",
         {{"res_config", true},
          {"bg_img", true},
          {"ann_info", true},
          {"toolbar", true},
          {"navigationlink", true}},
         all,
         {1296, 1297, 1303, 1304}},
        {"only the toolbar", {{"res_config", true}, {"toolbar", true}}, all, {1303}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new fake, because the call list builds up and a result map left from an
        // earlier case would change the answers.
        home_ = std::make_shared<FakeHomePage>();
        host_.home_page = home_;
        home_->results = c.results;
        dispatched_.clear();
        Create();
        // Creating the window attaches it to the home page and loads cached content exactly once.
        EXPECT_EQ(home_->attached, wnd_->GetHWND());
        EXPECT_EQ(home_->cached_loads, 1);
        EXPECT_EQ(Pump(), c.posted);
        EXPECT_EQ(home_->Calls(), c.calls);
        // The launcher check runs at start whatever the download gave.
        EXPECT_EQ(dispatched_, (std::vector<std::pair<int, int>>{{0, 0}}));

        // 1302 fetches everything again, without the launcher check.
        wnd_->PostMessage(CLauncherWnd::kMsgRefreshHome, 0, 0);
        // After a refresh, the refresh message comes first among the ids, followed by the same
        // posts as the first run. The call count doubles, and no command is dispatched again.
        std::vector<UINT> again = c.posted;
        again.insert(again.begin(), 1302);
        EXPECT_EQ(Pump(), again);
        EXPECT_EQ(home_->Calls().size(), 2 * c.calls.size());
        EXPECT_EQ(dispatched_.size(), 1u);
        DestroyWindow(wnd_->GetHWND());
        Pump();
    }
}

TEST_F(HomePageWndTest, TheHomeControlsSeeTheWindowsMessagesNotificationsAndTimers) {
    Create();
    Pump();
    home_->messages.clear();
    // A message of the window's own table reaches the home page marked handled; another one unmarked.
    wnd_->PostMessage(CLauncherWnd::kMsgHomeBackground, 0, 0);
    wnd_->PostMessage(CLauncherWnd::kMsgAnnReady, 0, 0);
    Pump();
    ASSERT_EQ(home_->messages.size(), 2u);
    EXPECT_EQ(home_->messages[0].msg, 1296u);
    EXPECT_TRUE(home_->messages[0].handled);
    EXPECT_EQ(home_->messages[1].msg, 1297u);
    EXPECT_FALSE(home_->messages[1].handled);

    home_->notified.clear();
    // A click on any skin control reaches the home page as its notification type.
    wnd_->GetPaintManager().SendNotify(wnd_->GetPaintManager().FindControl(L"setbtn"), DUI_MSGTYPE_CLICK);
    EXPECT_EQ(home_->notified, std::vector<std::wstring>{DUI_MSGTYPE_CLICK});

    // Every timer, the window's own included, goes on to the home page (the carousel's is 100).
    winmsg::SetTimer(wnd_->GetHWND(), 100, std::chrono::milliseconds(50));
    // Moving the clock by 50 ms makes the 50 ms timer due once.
    Advance(50);
    EXPECT_EQ(home_->timers, std::vector<std::uintptr_t>{100});
    winmsg::KillTimer(wnd_->GetHWND(), 100);

    // The skin's unknown classes are asked of the home page first.
    EXPECT_EQ(wnd_->CreateControl(L"AnnLayout"), nullptr);
    EXPECT_EQ(home_->created, std::vector<std::wstring>{L"AnnLayout"});
}

TEST_F(HomePageWndTest, TheFrameRateGivesTheTimersPeriod) {
    struct Case {
        int frames;
        int period;
        bool running;
    };
    // The period is 1000 divided by the rate in whole milliseconds: 25 gives 40, and 3 gives 333
    // after truncation. At 1001 the period is 0 and no timer is started.
    for (const Case& c : {Case{25, 40, true}, Case{3, 333, true}, Case{1001, 0, false}}) {
        SCOPED_TRACE(c.frames);
        // Four files and a count of four in every case, so only the rate varies.
        WriteFrames("rate", 4, 4, c.frames);
        Create();
        Pump();
        EXPECT_EQ(wnd_->GetFramePeriod(), c.period);
        EXPECT_EQ(wnd_->IsFrameTimerRunning(), c.running);
        DestroyWindow(wnd_->GetHWND());
        Pump();
    }
}

TEST_F(HomePageWndTest, TenFramesLoopFromOneToTenEachNamingTheFrameBefore) {
    const std::string folder = WriteFrames("ten", 10, 10, 25);
    Create();
    Pump();
    const std::wstring before = RootImage();
    ASSERT_TRUE(wnd_->IsFrameTimerRunning());
    EXPECT_EQ(RootImage(), before) << "the first frame comes with the first tick";
    std::vector<int> shown;
    for (int tick = 0; tick < 12; ++tick) {
        // At 25 frames a second the period is 40 ms, so each Advance(40) shows exactly one more
        // frame.
        Advance(40);
        shown.push_back(wnd_->GetFrameIndex());
        // The first tick names frame 0 as the old image. After that the old image is the frame
        // shown before, including 10 before 1 at the wrap.
        const int old = tick == 0 ? 0 : shown[shown.size() - 2];
        EXPECT_EQ(RootImage(), FrameImage(folder, shown.back(), old));
    }
    // The index runs from 1 to 10 and wraps back to 1, never to 0.
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}));
}

TEST_F(HomePageWndTest, AnIncompleteFrameSetLogsItsCountAndDoesNotAnimate) {
    // Ten files with a recorded count of nine must leave the animation off. The log line carries
    // 10, not the recorded 9.
    WriteFrames("nine", 10, 9, 25);
    timber::ScopedMemoryTree logs;
    Create();
    Pump();
    EXPECT_FALSE(wnd_->IsFrameTimerRunning());
    EXPECT_TRUE(logs->contains("update home background with dynamic mode fail,bg_img frames :10"));
    EXPECT_FALSE(wnd_->IsFrameAnimationReady());
}

TEST_F(HomePageWndTest, AStaticBackgroundReplacesARunningAnimationAndAMissingOneChangesNothing) {
    // Three frames at 10 a second, so each Advance(100) shows one more frame.
    WriteFrames("anim", 3, 3, 10);
    Create();
    Advance(100);
    ASSERT_TRUE(wnd_->IsFrameTimerRunning());
    const std::string image = WriteStatic("still.png");
    // The message that reports a new background reloads it from the saved record, and a static
    // image there stops the frame timer.
    wnd_->PostMessage(CLauncherWnd::kMsgHomeBackground, 0, 0);
    Pump();
    EXPECT_FALSE(wnd_->IsFrameTimerRunning());
    EXPECT_EQ(RootImage(), PULIB::Utf8ToWide(image));
    Advance(500);
    // Had the timer kept running, 500 ms at this rate would have shown five more frames.
    EXPECT_EQ(RootImage(), PULIB::Utf8ToWide(image)) << "no frame after the timer stopped";

    // A record naming a file that is gone keeps what is shown.
    CachedResInfo gone;
    gone.path_ = (dir_.path() / "temp" / "gone.png").string();
    CSettingMgr::GetInstance().SaveBgImgInfo("en", gone);
    wnd_->PostMessage(CLauncherWnd::kMsgHomeBackground, 0, 0);
    Pump();
    EXPECT_EQ(RootImage(), PULIB::Utf8ToWide(image));
}

TEST_F(HomePageWndTest, MinimisingStopsTheAnimationAndRestoringGoesOnWithTheNextFrame) {
    // Five frames at 10 a second, so two Advance(100) calls leave frame 2.
    WriteFrames("min", 5, 5, 10);
    Create();
    Advance(100);
    Advance(100);
    ASSERT_EQ(wnd_->GetFrameIndex(), 2);
    // While minimised the timer is off, so the fake time passing below shows no frame.
    wnd_->SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_FALSE(wnd_->IsFrameTimerRunning());
    Advance(1000);
    EXPECT_EQ(wnd_->GetFrameIndex(), 2);
    // Restoring restarts the timer from the current index rather than from 1, so the next tick
    // shows frame 3.
    wnd_->SendMessage(WM_SIZE, SIZE_RESTORED, 0);
    EXPECT_TRUE(wnd_->IsFrameTimerRunning());
    Advance(100);
    EXPECT_EQ(wnd_->GetFrameIndex(), 3);
}

}  // namespace
