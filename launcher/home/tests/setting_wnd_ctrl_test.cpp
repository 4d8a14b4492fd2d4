/*
 * Tests the settings page controller on a fixture that records the download limits applied, the
 * threads started and the calls made to the host. The static rules clamp the download speed limit
 * and read it from text. A limit is stored in the settings singleton and handed to the download in
 * bytes. Game actions depend on the launcher state and on whether a game is installed. The log
 * folder opens through a fake xdg-open, and the install-path picker's choice is posted to the
 * window as a heap-allocated wide string.
 */
#include "home/setting_wnd_ctrl.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "pulib/folder_picker.h"
#include "set_wnd_test_support.h"
#include "testkit/fake_xdg_open.h"
#include "testkit/wait.h"

namespace {

using GAMELAUNCHER::emLauncherState;
using set_test::fs::path;

// Fixture tests build the controller through MakeCtrl over the fixture's host.
class SettingWndCtrlTest : public set_test::SettingsTest {
protected:
    // Some tests install a folder picker lambda that captures their locals, so resetting it here
    // keeps one test's picker from running in the next.
    void TearDown() override { PULIB::SetFolderPicker({}); }
    std::shared_ptr<lau::SettingWndCtrl> MakeCtrl() {
        // The controller is held by shared_ptr, so a test can drop its only reference while work
        // the controller started is still running.
        return std::make_shared<lau::SettingWndCtrl>(MakeHost());
    }
};

// Clamping and reading the speed text are static rules, so no fixture or controller is needed.
TEST(SettingWndCtrlRules, SpeedTextsAreReadSaturatedAndClamped) {
    struct Clamp {
        int in, out;
        const wchar_t* text;
    };
    // Anything below 100, including 0 and negatives, is raised to 100; 10241 is cut to 10240. The
    // text is the clamped value written as digits.
    for (const Clamp& c :
         {Clamp{0, 100, L"100"}, Clamp{99, 100, L"100"}, Clamp{-5, 100, L"100"}, Clamp{100, 100, L"100"},
          Clamp{10240, 10240, L"10240"}, Clamp{10241, 10240, L"10240"}}) {
        int value = c.in;
        std::wstring text;
        lau::SettingWndCtrl::ClampSpeedLimit(value, text);
        EXPECT_EQ(value, c.out) << c.in;
        EXPECT_EQ(text, c.text) << c.in;
    }
    struct Read {
        const wchar_t* text;
        int value;
    };
    // Reading skips leading spaces, takes an optional sign and stops at the first non-digit, so "
    // +42kb" gives 42. Text without a number gives 0, and values beyond int range saturate to
    // INT_MAX or INT_MIN instead of wrapping.
    for (const Read& r : {Read{L"20000", 20000}, Read{L"abc", 0}, Read{L"-5", -5}, Read{L"  +42kb", 42},
                          Read{L"99999999999", INT_MAX}, Read{L"-99999999999", INT_MIN}, Read{L"", 0}}) {
        EXPECT_EQ(lau::SettingWndCtrl::ReadSpeedText(r.text), r.value) << PULIB::WideToUtf8(r.text);
    }
}

// Only positive limits are clamped before storing: 0 and -3 are stored as given, 50 becomes 100
// and 20000 becomes 10240. The shown text is always clamped, so even 0 and -3 show "100".
TEST_F(SettingWndCtrlTest, ASpeedLimitIsStoredClampedAndHandedToTheDownload) {
    auto ctrl = MakeCtrl();
    struct Case {
        int in;
        int stored;
        const wchar_t* shown;
    };
    for (const Case& c :
         {Case{0, 0, L"100"}, Case{20000, 10240, L"10240"}, Case{50, 100, L"100"}, Case{-3, -3, L"100"}}) {
        ctrl->SetDownloadSpeedLimit(c.in);
        EXPECT_EQ(CSettingMgr::GetInstance().GetDownloadSpeedValue(), c.stored) << c.in;
        // The download gets the stored value in KiB times 1024, widened to 64 bits before
        // multiplying.
        EXPECT_EQ(applied_bytes_.back(), std::int64_t{c.stored} * 1024) << c.in;
        EXPECT_EQ(ctrl->GetDownloadSpeedText(), c.shown) << c.in;
    }
    // The second call stored 10240, so the download received 10240 * 1024 = 10485760 bytes.
    EXPECT_EQ(applied_bytes_[1], 10485760);
}

TEST_F(SettingWndCtrlTest, GameActionsNeedAnInstalledGameOutsideTheBusyStates) {
    // These states block game actions; every other state from 0 to 22 allows them once a game is
    // installed.
    const std::set<int> busy = {1, 2, 4, 5, 9, 10, 12, 15, 16, 20};
    for (const bool installed : {false, true}) {
        // Saving 5 as the last value makes the game count as installed, and saving 0 makes it
        // count as not installed.
        CSettingMgr::GetInstance().SaveGameInfo(std::string("/g"), "1.0", installed ? 5 : 0);
        // With no options, the answer depends only on whether a game is installed.
        EXPECT_EQ(lau::SettingWndCtrl::CanOperateGame(nullptr), installed);
        for (int state = 0; state <= 22; ++state) {
            options_->launcher_state = static_cast<emLauncherState>(state);
            EXPECT_EQ(lau::SettingWndCtrl::CanOperateGame(options_.get()), installed && !busy.count(state))
                << "state " << state << " installed " << installed;
        }
    }
}

TEST_F(SettingWndCtrlTest, LogFolderOpensInTheFileBrowser) {
    testkit::FakeXdgOpen xdg;
    set_test::fs::create_directories(home_ / "logs");
    auto ctrl = MakeCtrl();
    // Handle returns false for this event. The folder opens on another thread, so the test waits
    // for the fake to log a call naming the folder with a trailing slash.
    EXPECT_FALSE(ctrl->Handle(lau::SettingWndCtrl::kOpenLogDir, nullptr));
    const std::string log = xdg.WaitForCall("1|" + (home_ / "logs").string() + "/");
    EXPECT_NE(log.find((home_ / "logs").string()), std::string::npos) << log;
}

TEST_F(SettingWndCtrlTest, LocatingCreatesTheFolderCollapsesOneDoubleSlashAndPostsTheChoice) {
    // The stored path holds two double slashes so the test can show that only the first one is
    // collapsed.
    const std::string stored = dir_.Sub("games") + "//a//b";
    CSettingMgr::GetInstance().SaveGamePath(PULIB::Utf8ToWide(stored));
    std::vector<PULIB::FolderPickerRequest> requests;
    PULIB::SetFolderPicker([&](const PULIB::FolderPickerRequest& request) {
        requests.push_back(request);
        return std::wstring(L"/chosen/game");
    });
    set_test::RecordingTarget window;
    auto ctrl = MakeCtrl();
    ctrl->SetWndHandle(window.handle());
    // Setting the window handle makes exactly one host call, the subscription.
    EXPECT_EQ(calls_, std::vector<std::string>{"subscribe"});

    EXPECT_FALSE(ctrl->Handle(lau::SettingWndCtrl::kSelectInstallPath, nullptr));
    // The folder is created as stored before the picker opens.
    EXPECT_TRUE(set_test::fs::is_directory(stored));  // made so that the picker can open there
    // Clearing threads_ ends the picker's worker, so the request and the posted message can be
    // checked afterwards.
    threads_.clear();
    ASSERT_EQ(requests.size(), 1u);
    // The start folder has its first "//" collapsed and keeps the second: games/a//b.
    EXPECT_EQ(requests[0].start_folder, PULIB::Utf8ToWide(dir_.Sub("games") + "/a//b"));
    EXPECT_EQ(requests[0].title, L"SELECT_INSTALL_PATH");
    const auto posted = window.Pump();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, lau::SettingWndCtrl::kMsgFolderPicked);
    // The wparam carries a heap-allocated std::wstring that the receiver owns; the unique_ptr
    // frees it as a window handler would.
    std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(posted[0].wparam));
    EXPECT_EQ(*text, L"/chosen/game");
}

// The picker blocks until release is set, for at most 30 seconds, so the controller and the window
// can go away while a choice is still pending.
TEST_F(SettingWndCtrlTest, AChoiceAfterThePageClosedIsDroppedAndFreed) {
    std::atomic<bool> release{false};
    PULIB::SetFolderPicker([&](const PULIB::FolderPickerRequest&) {
        testkit::WaitUntil([&] { return release.load(); }, {}, std::chrono::seconds(30));
        return std::wstring(L"/late");
    });
    set_test::RecordingTarget window;
    auto ctrl = MakeCtrl();
    ctrl->SetWndHandle(window.handle());
    ctrl->Handle(lau::SettingWndCtrl::kSelectInstallPath, nullptr);
    // The page and its controller go while the picker is open.
    ctrl.reset();
    // The window is closed before the picker returns, so the worker finishes against a closed
    // window and must drop the text it allocated.
    window.Close();
    release = true;
    threads_.clear();  // ASan: the chosen text is not leaked
    // Nothing reaches the closed window.
    EXPECT_TRUE(window.Pump().empty());
}

// With the host's options set to null, neither event starts a thread, creates the stored game
// folder or opens anything, and both return false.
TEST_F(SettingWndCtrlTest, WithoutOptionsTheEventsDoNothing) {
    testkit::FakeXdgOpen xdg;
    set_test::fs::create_directories(home_ / "logs");
    auto host = MakeHost();
    // The host is built by hand here because MakeCtrl would keep the fixture's options.
    host->options = nullptr;
    auto ctrl = std::make_shared<lau::SettingWndCtrl>(host);
    const std::string stored = dir_.Sub("nogame");
    CSettingMgr::GetInstance().SaveGamePath(PULIB::Utf8ToWide(stored));
    EXPECT_FALSE(ctrl->Handle(lau::SettingWndCtrl::kOpenLogDir, nullptr));
    EXPECT_FALSE(ctrl->Handle(lau::SettingWndCtrl::kSelectInstallPath, nullptr));
    EXPECT_TRUE(threads_.empty());
    EXPECT_FALSE(set_test::fs::exists(stored));
    EXPECT_EQ(xdg.Log(), "");
}

}  // namespace
