/*
 * Drives the settings page (lau::SetWnd) headlessly against the real skin resources. It checks how
 * the page shows stored settings, normalises the speed field, stores choices on OK, enables
 * buttons, scrolls between sections, handles the language choice and routes actions through the
 * recording host from the support header. Each test opens the page with Open and finds controls by
 * name. It drives them either with a real injected mouse click (Click) or with a notification sent
 * straight to the notify map (Notify). Results are read back from CSettingMgr, the host's recorded
 * calls, boxes and tasks, the telemetry recorder and the owner target's posted messages. TearDown
 * resets the resource map and folder picker so one test's state does not reach the next.
 */
#include "home/set_wnd.h"

#include <duilib/combo.h>
#include <duilib/display.h>
#include <duilib/edit.h>
#include <duilib/input.h>
#include <duilib/list.h>
#include <duilib/option.h>
#include <gtest/gtest.h>

#include "pulib/auto_run.h"
#include "pulib/folder_picker.h"
#include "set_wnd_test_support.h"
#include "store/language_mgr.h"
#include "testkit/fake_xdg_open.h"
#include "testkit/wait.h"
#include "tqn/conf.h"
#include "ui/testing/modal_actor.h"

namespace {

using namespace DuiLib;
namespace fs = std::filesystem;
using GAMELAUNCHER::emLauncherState;

class SetWndTest : public set_test::SettingsTest {
protected:
    // Headless mode must succeed before any window is created, and res.xml must load from the
    // build's resource folder, or every later FindControl would return null.
    void SetUp() override {
        SettingsTest::SetUp();
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR);
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
        // Two languages are the default so the language row and its combo exist; LanguageChoice
        // narrows this to one on its own.
        Languages({{L"en", L"English"}, {L"fr", L"Français"}});
    }
    // The window goes first, so its destruction messages reach the owner before that queue is
    // drained and before the paint manager is terminated.
    void TearDown() override {
        wnd_.reset();
        owner_.Pump();
        CPaintManagerUI::Term();
        // The picker installed in ALocatedGameIsTakenAndCheckedWhenThePageCloses captures a local
        // vector by reference, so it is cleared here.
        PULIB::SetFolderPicker({});
        CResourceManager::GetInstance()->ResetResourceMap();
    }

    // Sets both the capacity list and the current list to the same entries, so the page sees
    // exactly these languages.
    static void Languages(const LanguageList& list) {
        CLanguageMgr::GetInstance().SetCapacityLanguageList(list);
        CLanguageMgr::GetInstance().SetLanguageList(list);
    }

    // A null host gets a fresh recording host. Inside reset, Show runs before the previous window
    // is deleted, so the new page exists while the old one is still alive. Turn runs only when
    // Show returned a window.
    lau::SetWnd* Open(bool enable = true, std::shared_ptr<lau::SetWndHost> host = nullptr) {
        wnd_.reset(lau::SetWnd::Show(owner_.handle(), enable, host ? host : MakeHost()));
        if (wnd_)
            Turn();
        return wnd_.get();
    }
    // Drains the whole thread queue, then runs the page's loop-turn work only while the native
    // window still exists, because a click may already have closed it.
    void Turn() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
        if (wnd_ && IsWindow(wnd_->GetHWND()))
            wnd_->GetPaintManager().RunLoopTurnWork();
    }
    // Returns null for an unknown name. As also returns null when the control is not of type T.
    CControlUI* Control(const wchar_t* name) { return wnd_->GetPaintManager().FindControl(name); }
    template <class T>
    T* As(const wchar_t* name) {
        return dynamic_cast<T*>(Control(name));
    }
    // A click as the control's notify map sees it (the control may lie outside the scrolled view).
    void Notify(const wchar_t* name, const wchar_t* type = L"click", WPARAM wparam = 0) {
        CControlUI* control = Control(name);
        ASSERT_NE(control, nullptr) << PULIB::WideToUtf8(name);
        wnd_->GetPaintManager().SendNotify(control, type, wparam);
        Turn();
    }
    // Turns first so positions are laid out, then clicks the centre of the control's rectangle.
    // For example, (10,20)-(110,60) is clicked at (60,40). Only controls inside the visible view
    // can be hit this way.
    void Click(const wchar_t* name) {
        Turn();
        const RECT rc = Control(name)->GetPos();
        ASSERT_TRUE(InjectClick(wnd_->GetHWND(), POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}));
        Turn();
    }
    // The wnd_ object outlives its native window, so closing is checked on the HWND.
    bool Closed() { return !IsWindow(wnd_->GetHWND()); }
    // Hands back the host calls recorded so far and empties the record, so the next check sees
    // only new calls.
    std::vector<std::string> Calls() { return std::exchange(calls_, {}); }

    // Its handle is the page's owner; its Pump returns what the page posted to it.
    set_test::RecordingTarget owner_;
    std::unique_ptr<lau::SetWnd> wnd_;
};

// Each case expects a speed of 0 to mean no limit and a speed of 50 to show as 100. A speed of
// 20000 is capped to 10240. Close values 0 and 1 tick minimise, and 2 ticks quit. Each Open
// replaces the previous page.
TEST_F(SetWndTest, StoredValuesAreShown) {
    struct Case {
        int speed;
        int close;
        bool speed_none;
        const wchar_t* speed_text;
        bool minimise;
    };
    for (const Case& c : {Case{0, 0, true, L"100", true}, Case{50, 1, false, L"100", true},
                          Case{20000, 2, false, L"10240", false}}) {
        SCOPED_TRACE(c.speed);
        CSettingMgr::GetInstance().SaveDownloadSpeedValue(c.speed);
        CSettingMgr::GetInstance().SaveSettingClose(c.close);
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(As<COptionUI>(L"cbSpeedNon")->IsSelected(), c.speed_none);
        EXPECT_EQ(As<COptionUI>(L"cbSpeedVal")->IsSelected(), !c.speed_none);
        EXPECT_EQ(Control(L"edSpeedVal")->GetText(), c.speed_text);
        EXPECT_EQ(As<CCheckBoxUI>(L"cbMinimizeSys")->GetCheck(), c.minimise);
        EXPECT_EQ(As<CCheckBoxUI>(L"cbQuitLauncher")->GetCheck(), !c.minimise);
    }
    // SetUp stored empty game info and version 1.2.3, so the game reads as not installed and its
    // version is empty.
    EXPECT_EQ(Control(L"lbGameFolder")->GetText(), L"LAU_SET_GAME_NOT_INSTALL");
    EXPECT_EQ(Control(L"launcher_version")->GetText(), L"VERSION_INFO: v1.2.3");
    EXPECT_EQ(Control(L"game_version")->GetText(), L"VERSION_INFO: ");
    EXPECT_EQ(Control(L"copyright_label")->GetText(), L"COPYRIGHT");
    EXPECT_TRUE(Control(L"elGeneral")->IsVisible());

    // Reopening after storing game info shows the folder as both text and tooltip.
    CSettingMgr::GetInstance().SaveGameInfo(dir_.Sub("game"), "2.0.1", 201);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(L"lbGameFolder")->GetText(), Wide(dir_.Sub("game")));
    EXPECT_EQ(Control(L"lbGameFolder")->GetToolTip(), Wide(dir_.Sub("game")));
    EXPECT_EQ(Control(L"game_version")->GetText(), L"VERSION_INFO: v2.0.1");
}

TEST_F(SetWndTest, TheSpeedTextIsNormalisedWhenItLosesTheFocus) {
    ASSERT_NE(Open(), nullptr);
    // Brings the resource section into view so Click can reach the real edit box.
    Notify(L"selResource", L"selectchanged");
    for (const auto& [typed, shown] :
         std::vector<std::pair<std::wstring, std::wstring>>{{L"20000", L"10240"},
                                                            {L"abc", L"100"},
                                                            {L"-5", L"100"},
                                                            {L"99999999999", L"10240"},
                                                            {L"512", L"512"}}) {
        Click(L"edSpeedVal");
        ASSERT_EQ(wnd_->GetPaintManager().GetFocus(), Control(L"edSpeedVal"));
        Control(L"edSpeedVal")->SetText(typed);
        // Clicking the title takes the focus from the edit box, and the loss of focus triggers
        // normalisation. Text and negatives become 100, while overflows and values over 10240
        // become 10240.
        Click(L"lbSetTitle");
        EXPECT_EQ(Control(L"edSpeedVal")->GetText(), shown) << PULIB::WideToUtf8(typed);
    }
    // Scrolling while the text has the focus normalises it first.
    Click(L"edSpeedVal");
    Control(L"edSpeedVal")->SetText(L"7");
    Notify(L"selVersion", L"selectchanged");
    EXPECT_EQ(Control(L"edSpeedVal")->GetText(), L"100");
}

// Before each case the store holds speed 300 and close 0. With no limit the stored speed becomes 0
// whatever the text says. A limit of 0 becomes 100, and 99999999999 becomes 10240. A close value
// of 0 with no click is stored as 1 (minimise), and clicking the quit caption stores 2.
TEST_F(SetWndTest, OkStoresTheChoices) {
    struct Case {
        const char* name;
        const wchar_t* speed_option;
        const wchar_t* speed_text;
        const wchar_t* close_caption;
        int speed;
        int close;
    };
    for (const Case& c : {
             Case{"no limit", L"cbSpeedNon", L"2048", nullptr, 0, 1},
             Case{"limit", L"cbSpeedVal", L"2048", L"lbQuitLauncher", 2048, 2},
             Case{"limit of nothing", L"cbSpeedVal", L"0", L"lbMinimizeSys", 100, 1},
             Case{"limit too high", L"cbSpeedVal", L"99999999999", nullptr, 10240, 1},
         }) {
        SCOPED_TRACE(c.name);
        CSettingMgr::GetInstance().SaveDownloadSpeedValue(300);
        CSettingMgr::GetInstance().SaveSettingClose(0);
        ASSERT_NE(Open(), nullptr);
        As<COptionUI>(c.speed_option)->Selected(true);
        Control(L"edSpeedVal")->SetText(c.speed_text);
        if (c.close_caption)
            Notify(c.close_caption);
        EXPECT_NE(As<CCheckBoxUI>(L"cbMinimizeSys")->GetCheck(),
                  As<CCheckBoxUI>(L"cbQuitLauncher")->GetCheck());
        Click(L"btnOk");
        EXPECT_TRUE(Closed());
        EXPECT_EQ(CSettingMgr::GetInstance().GetDownloadSpeedValue(), c.speed);
        EXPECT_EQ(CSettingMgr::GetInstance().GetSettingClose(), c.close);
        // The host applies the stored speed times 1024: 2048 gives 2097152, and no limit gives 0.
        EXPECT_EQ(applied_bytes_.back(), std::int64_t{c.speed} * 1024);
        EXPECT_TRUE(owner_.Pump().empty());
    }
}

// The rounds depend on each other. The first round starts unticked because SetUp stored 0, and
// ticking writes the autostart entry. The second round starts ticked from that entry and unticking
// removes it.
TEST_F(SetWndTest, AutoStartTickWritesAndUntickRemovesTheEntry) {
    const std::wstring name = PULIB::Utf8ToWide(kEnvId);
    const fs::path desktop = PULIB::WideToUtf8(PULIB::AutostartFilePath(name));
    for (const bool tick : {true, false}) {
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(As<CCheckBoxUI>(L"cbAutoStart")->GetCheck(), !tick);
        Notify(L"lbAutoStart");
        EXPECT_EQ(As<CCheckBoxUI>(L"cbAutoStart")->GetCheck(), tick);
        Click(L"btnOk");
        EXPECT_EQ(PULIB::IsAutoRunSet(name), tick);
        EXPECT_EQ(fs::exists(desktop), tick);
        EXPECT_EQ(CSettingMgr::GetInstance().GetAutoStart(), tick ? 1 : 0);
    }
}

// The close choice by the player's clicks on the radio boxes as well as on their captions: exactly one is
// ticked after each click, and OK stores the one shown.
TEST_F(SetWndTest, TheCloseChoiceIsTheBoxOrCaptionClickedLast) {
    // The stored value picks the first tick: 0 and 1 mean minimise, and 2 means quit. Clicking an
    // already ticked box leaves it ticked, so "quit box twice" ends on quit.
    struct Case {
        const char* name;
        int stored;
        std::vector<const wchar_t*> clicks;
        bool minimise;
    };
    for (const Case& c : {
             Case{"quit box", 1, {L"cbQuitLauncher"}, false},
             Case{"minimise box", 2, {L"cbMinimizeSys"}, true},
             Case{"ticked box again", 2, {L"cbQuitLauncher"}, false},
             Case{"quit box twice", 0, {L"cbQuitLauncher", L"cbQuitLauncher"}, false},
             Case{"box then caption", 1, {L"cbQuitLauncher", L"lbMinimizeSys"}, true},
             Case{"caption then box", 1, {L"lbQuitLauncher", L"cbMinimizeSys", L"cbQuitLauncher"}, false},
         }) {
        SCOPED_TRACE(c.name);
        CSettingMgr::GetInstance().SaveSettingClose(c.stored);
        ASSERT_NE(Open(), nullptr);
        for (const wchar_t* name : c.clicks) {
            Click(name);
            EXPECT_NE(As<CCheckBoxUI>(L"cbMinimizeSys")->GetCheck(),
                      As<CCheckBoxUI>(L"cbQuitLauncher")->GetCheck())
                << PULIB::WideToUtf8(name);
        }
        EXPECT_EQ(As<CCheckBoxUI>(L"cbMinimizeSys")->GetCheck(), c.minimise);
        Click(L"btnOk");
        ASSERT_TRUE(Closed());
        // OK stores 1 for minimise and 2 for quit.
        EXPECT_EQ(CSettingMgr::GetInstance().GetSettingClose(), c.minimise ? 1 : 2);
    }
}

// The cases expect repair and clear-login to need an installed game (version code above 0) that is
// neither downloading nor running. The game update additionally needs the idle flag, and the
// launcher check and locate buttons follow the idle flag alone.
TEST_F(SetWndTest, ButtonsFollowTheGameAndTheIdleFlag) {
    struct Case {
        bool installed;
        emLauncherState state;
        bool idle;
        bool game_actions;  // repair, clear login
        bool game_update;   // btnUpgradeGame
        bool idle_actions;  // launcher check, locating
    };
    for (const Case& c : {
             Case{true, emLauncherState::GAME_INSTALL_SUCC, true, true, true, true},
             Case{true, emLauncherState::GAME_INSTALL_FAILED, false, true, false, false},
             Case{true, emLauncherState::GAME_DOWNLOADING, false, false, false, false},
             Case{true, emLauncherState::GAME_RUNNING, true, false, false, true},
             Case{false, emLauncherState::LAUNCHER_INIT, true, false, false, true},
         }) {
        SCOPED_TRACE(static_cast<int>(c.state));
        CSettingMgr::GetInstance().SaveGameInfo(dir_.Sub("game"), "1.0", c.installed ? 10 : 0);
        options_->launcher_state = c.state;
        ASSERT_NE(Open(c.idle), nullptr);
        EXPECT_EQ(Control(L"btnRecoverGame")->IsEnabled(), c.game_actions);
        EXPECT_EQ(Control(L"btnClearLogin")->IsEnabled(), c.game_actions);
        EXPECT_EQ(Control(L"btnUpgradeGame")->IsEnabled(), c.game_update);
        EXPECT_EQ(Control(L"btnUpgradeLauncher")->IsEnabled(), c.idle_actions);
        EXPECT_EQ(Control(L"btnFindLocalGame")->IsEnabled(), c.idle_actions);
        // The main window's idle change turns them around.
        wnd_->UpdateButtonsEnabled(!c.idle);
        EXPECT_EQ(Control(L"btnUpgradeLauncher")->IsEnabled(), !c.idle);
        EXPECT_EQ(Control(L"btnUpgradeGame")->IsEnabled(), c.game_actions && !c.idle);
    }
}

// Selecting a tab scrolls to its section start: 0, general, or general+resource.
TEST_F(SetWndTest, TabsScrollTheListAndFollowItsPosition) {
    ASSERT_NE(Open(), nullptr);
    auto* list = As<CListUI>(L"liSetting");
    const int general = Control(L"elGeneral")->GetHeight();
    const int resource = Control(L"elResource")->GetHeight();
    // The range must reach the version section, or its scroll position would be clamped short.
    ASSERT_GE(list->GetScrollRange().cy, general + resource);
    Notify(L"selVersion", L"selectchanged");
    EXPECT_EQ(list->GetScrollPos().cy, general + resource);
    Notify(L"selResource", L"selectchanged");
    EXPECT_EQ(list->GetScrollPos().cy, general);
    Notify(L"selGeneral", L"selectchanged");
    EXPECT_EQ(list->GetScrollPos().cy, 0);

    struct Case {
        int y;
        const wchar_t* tab;
    };
    // Reading the position the other way, the version tab is taken 50 pixels before its section.
    // With general 400 and resource 300, y=649 selects resource and y=650 selects version.
    for (const Case& c :
         {Case{general - 1, L"selGeneral"}, Case{general, L"selResource"},
          Case{general + resource - 51, L"selResource"}, Case{general + resource - 50, L"selVersion"}}) {
        list->SetScrollPos(SIZE{0, c.y});
        Turn();
        EXPECT_EQ(list->GetScrollPos().cy, c.y);  // selecting the tab does not scroll
        EXPECT_TRUE(As<COptionUI>(c.tab)->IsSelected()) << c.y;
    }
}

TEST_F(SetWndTest, LanguageChoice) {
    // One language: no row, a shorter general section, OK asks nothing.
    Languages({{L"en", L"English"}});
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(Control(L"langChageLayout")->IsVisible());
    EXPECT_EQ(Control(L"elGeneral")->GetFixedHeight(), 390);
    EXPECT_EQ(As<CComboUI>(L"langChageCombox")->GetCount(), 0);
    Click(L"btnOk");
    EXPECT_TRUE(boxes_.empty());

    Languages({{L"en", L"English"}, {L"fr", L"Français"}});
    struct Case {
        const char* name;
        const char* pending_before;
        int choose;
        int answer;
        bool box;
        const char* pending_after;
        bool restart;
    };
    // In "same language" the combo starts on the pending fr. Choosing en, the current language,
    // clears the pending value with no box. Choosing fr asks; answer 1 posts the restart, and
    // answer 0 only saves fr as next language.
    for (const Case& c : {
             Case{"same language", "fr", 0, 1, false, "", false},
             Case{"restart now", "", 1, 1, true, "fr", true},
             Case{"save only", "", 1, 0, true, "fr", false},
         }) {
        SCOPED_TRACE(c.name);
        options_->SetNextLanguage(c.pending_before);
        boxes_.clear();
        // This is the value the fake run_box returns for the box.
        box_answer_ = c.answer;
        ASSERT_NE(Open(), nullptr);
        auto* combo = As<CComboUI>(L"langChageCombox");
        ASSERT_EQ(combo->GetCount(), 2);
        // The combo starts on the pending language when one is set, else on index 0, which here is
        // the current en.
        EXPECT_EQ(combo->GetCurSel(), c.pending_before[0] ? 1 : 0);
        EXPECT_EQ(combo->GetItemAt(1)->GetUserData(), L"fr");
        EXPECT_EQ(combo->GetItemAt(1)->GetText(), L"Français");
        combo->SelectItem(c.choose);
        Turn();
        EXPECT_EQ(wnd_->SelectedLanguage(), c.choose);
        Click(L"btnOk");
        ASSERT_EQ(boxes_.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes_[0].text, L"CHANGE_LOCAL_LANG_TIPS");
            EXPECT_EQ(boxes_[0].style, 3);
            EXPECT_EQ(boxes_[0].ok_text, L"RESTART_NOW");
            EXPECT_EQ(boxes_[0].cancel_text, L"SAVE_ONLY");
        }
        EXPECT_EQ(options_->GetNextLanguage(), c.pending_after);
        // The page never changes the current language, only the next one.
        EXPECT_EQ(options_->GetLanguage(), "en");
        const auto posted = owner_.Pump();
        ASSERT_EQ(posted.size(), c.restart ? 1u : 0u);
        if (c.restart) {
            // wparam 1 is the value the page posts with its restart message.
            EXPECT_EQ(posted[0].id, lau::SetWnd::kMsgRestart);
            EXPECT_EQ(posted[0].wparam, 1u);
        }
    }
}

TEST_F(SetWndTest, ActionButtonsReachTheApplication) {
    CSettingMgr::GetInstance().SaveGameInfo(dir_.Sub("game"), "1.0", 10);
    struct Case {
        const wchar_t* button;
        std::vector<std::string> calls;
        const char* event;
        bool closes;
    };
    for (const Case& c : {
             // Closing cases end with command 12 then 13 unregistered, in that order. The upgrade
             // buttons dispatch with a mode and report one telemetry event; the agreement and
             // privacy buttons execute and leave the page open.
             Case{L"btnRecoverGame", {"execute 3", "unregister 12", "unregister 13"}, nullptr, true},
             Case{L"btnUpgradeLauncher",
                  {"dispatch 0 1", "unregister 12", "unregister 13"},
                  "click_setting_check_launcher_version",
                  true},
             Case{L"btnUpgradeGame",
                  {"dispatch 1 2", "unregister 12", "unregister 13"},
                  "click_setting_check_game_version",
                  true},
             Case{L"btnUserAgreement", {"execute 5"}, nullptr, false},
             Case{L"btnPrivacyTerms", {"execute 6"}, nullptr, false},
             Case{L"btnCancel", {"unregister 12", "unregister 13"}, nullptr, true},
             Case{L"btnClose", {"unregister 12", "unregister 13"}, nullptr, true},
         }) {
        SCOPED_TRACE(PULIB::WideToUtf8(c.button));
        // Destroyed here, the old page unregisters before the record is emptied, not in the middle
        // of the new page's registration.
        wnd_.reset();
        Calls();
        // Drops events reported by earlier pages.
        recorder_.Drain();
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"subscribe", "register 12", "register 13"}));
        Notify(c.button);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(Closed(), c.closes);
        const auto events = recorder_.Drain();
        // Drain's own probe is always last, so one extra event is counted.
        ASSERT_EQ(events.size(), c.event ? 2u : 1u);
        if (c.event) {
            EXPECT_EQ(events[0].first, "launcher_setting");
            EXPECT_EQ(events[0].second["action"], c.event);
        }
        EXPECT_TRUE(owner_.Pump().empty());
    }
    // Destroyed without its closing sequence, the page still leaves the bus.
    ASSERT_NE(Open(), nullptr);
    Calls();
    wnd_.reset();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"unregister 12", "unregister 13"}));
}

TEST_F(SetWndTest, TheLogFolderOpensThroughTheController) {
    testkit::FakeXdgOpen xdg;
    fs::create_directories(home_ / "logs");
    ASSERT_NE(Open(), nullptr);
    Notify(L"btnOpenLogDir");
    // The fake host forwards command 12 to the handler the page registered for it, which then
    // opens the folder through the system opener.
    EXPECT_EQ(Calls().back(), "dispatch 12");
    // The expected path ends with a slash because SetUp gives the log folder a trailing one.
    xdg.WaitForCall("1|" + (home_ / "logs").string() + "/");
}

TEST_F(SetWndTest, ALocatedGameIsTakenAndCheckedWhenThePageCloses) {
    const fs::path good = dir_.path() / "found";
    // A folder holds the game only with the exe_name from SetUp (game.bin) plus a ver.dat that
    // parse_ver_dat can read.
    testkit::WriteFile(good / "game.bin", "x");
    testkit::WriteFile(good / "ver.dat", R"({"version":"3.1","ver_code":"31"})");
    const fs::path bad = dir_.path() / "nothing";
    fs::create_directories(bad);
    // The picker answers are consumed in order: first the empty folder, then the valid one.
    std::vector<std::wstring> answers = {Wide(bad), Wide(good)};
    PULIB::SetFolderPicker([&](const PULIB::FolderPickerRequest&) {
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    ASSERT_NE(Open(), nullptr);
    EXPECT_FALSE(Control(L"btnRecoverGame")->IsEnabled());

    Notify(L"btnFindLocalGame");
    // Clearing joins the jthreads, so the background check has finished before Turn delivers its
    // result.
    threads_.clear();
    Turn();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"SELECT_INSTALL_PATH_ERROR");
    EXPECT_FALSE(wnd_->GameFound());

    Notify(L"btnFindLocalGame");
    threads_.clear();
    Turn();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(wnd_->GameFound());
    EXPECT_EQ(Control(L"lbGameFolder")->GetText(), Wide(good));
    EXPECT_EQ(Control(L"game_version")->GetText(), L"VERSION_INFO: v3.1");
    EXPECT_TRUE(Control(L"btnRecoverGame")->IsEnabled());
    Calls();
    Click(L"btnCancel");
    // A located game is checked through dispatch 1 2 even when the page is cancelled.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"dispatch 1 2", "unregister 12", "unregister 13"}));
}

TEST_F(SetWndTest, ClearingTheLoginRemovesTheFileQueuesTheFoldersAndSaysSo) {
    // The configuration singleton outlives the test, so the app id is cleared again at the end.
    tqn::Conf::Instance()->Update([](tqn::Conf& c) { c.app_id = "10086"; });
    CSettingMgr::GetInstance().SaveGameInfo(dir_.Sub("game"), "1.0", 10);
    const fs::path base = home_ / ".vantor";
    testkit::WriteFile(base / "cache" / "acif.dat", "login");
    testkit::WriteFile(base / "10086" / "a.dat", "a");
    testkit::WriteFile(base / kEnvId / "cache" / "b.dat", "b");
    ASSERT_NE(Open(), nullptr);
    Notify(L"btnClearLogin");
    // The login file is removed at once. The folder clean-up is handed to post_task and only runs
    // when the test calls the task.
    EXPECT_FALSE(fs::exists(base / "cache" / "acif.dat"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, L"LAU_SETTING_ACCOUNT_CLEAR_SUCCESS");
    EXPECT_EQ(boxes_[0].style, 1);
    ASSERT_EQ(tasks_.size(), 1u);
    tasks_[0]();
    EXPECT_FALSE(fs::exists(base / "10086"));
    EXPECT_FALSE(fs::exists(base / kEnvId / "cache"));
    // The clean-up removes the env folder's cache but keeps the env folder itself.
    EXPECT_TRUE(fs::exists(base / kEnvId));
    tqn::Conf::Instance()->Update([](tqn::Conf& c) { c.app_id.clear(); });
}

TEST_F(SetWndTest, TheLaunchersBoxRunsOverThePageAndHidesWithIt) {
    CSettingMgr::GetInstance().SaveGameInfo(dir_.Sub("game"), "1.0", 10);
    auto host = MakeHost();
    // Without run_box the page shows its own box window, which OpenMsgBox exposes.
    host->run_box = nullptr;
    ASSERT_NE(Open(true, host), nullptr);
    GAMELAUNCHER::ModalActor actor;
    bool box_was_open = false;
    bool box_hid = false;
    // The box runs modally inside Notify, so the actor's callback fires during that loop. It hides
    // and reshows the page, then closes the box with 1 to end the loop.
    ASSERT_TRUE(actor.After(std::chrono::milliseconds(50), [&] {
        WindowImplBase* box = wnd_->OpenMsgBox();
        box_was_open = box != nullptr;
        if (!box)
            return;
        wnd_->ShowWindow(false);
        box_hid = !IsWindowVisible(box->GetHWND()) && !IsWindowVisible(wnd_->GetHWND());
        wnd_->ShowWindow(true);
        box->Close(1);
    }));
    Notify(L"btnClearLogin");
    EXPECT_TRUE(box_was_open);
    EXPECT_TRUE(box_hid);
    EXPECT_EQ(wnd_->OpenMsgBox(), nullptr);
    EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
}

TEST_F(SetWndTest, ASkinWithoutItsSectionsKeepsTheStoredChoices) {
    CResourceManager::GetInstance()->ResetResourceMap();
    // A minimal skin with only the quit box and OK, mapped to XML_SET by the inline resource list.
    testkit::WriteFile(dir_.path() / "res" / "skin" / "set.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300"><VerticalLayout>
  <CheckBox name="cbQuitLauncher" height="20"/>
  <Button name="btnOk" height="40"/>
</VerticalLayout></Window>)");
    CPaintManagerUI::SetResourcePath(Wide(dir_.path() / "res") + L"/");
    ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(
        LR"(<Res><Xml id="XML_SET" path="skin/set.xml"/></Res>)"));
    CSettingMgr::GetInstance().SaveSettingClose(2);
    CSettingMgr::GetInstance().SaveDownloadSpeedValue(600);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Calls(), std::vector<std::string>{});  // no handle given, nothing registered
    Click(L"btnOk");
    EXPECT_TRUE(Closed());
    // With no speed or language sections, OK still leaves the stored close 2 and speed 600 as they
    // were.
    EXPECT_EQ(CSettingMgr::GetInstance().GetSettingClose(), 2);
    EXPECT_EQ(CSettingMgr::GetInstance().GetDownloadSpeedValue(), 600);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

}  // namespace
