// The main window headless: the play-button states through the options hook, the launcher check at start,
// the clicks, and the records carried by its messages.
#include <duilib/duilib.h>
#include <duilib/input.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/launcher_option.h"
#include "launcher_wnd_fixture.h"
#include "pulib/single_instance.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"
#include "ui/base_window.h"
#include "ui/launcher_wnd.h"
#include "ui/play_button_state.h"
#include "ui/testing/fake_home_page.h"
#include "ui/testing/modal_actor.h"
#include "winmsg/loop.h"
#include "winmsg/target.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;
using namespace launcher_wnd_test;

// One row per launcher status: the play state it maps to, the button text (also expected as its
// tooltip), the normal image and the cursor. An "arrow" cursor marks the disabled look, and an
// empty option_tooltip means the option button stays hidden.
struct StateCase {
    int status;
    int play_state;
    const wchar_t* text;
    const wchar_t* normal_image;
    const wchar_t* cursor;
    const wchar_t* option_tooltip;  // empty: no option button
};

// Every option state, in order.
const StateCase kStates[] = {
    {0, 6, L"START_DOWNLOAD", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {1, 0, L"CHECK_VERSION", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {2, 6, L"START_DOWNLOAD", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {3, 10, L"UPDATE_LAUNCHER", L"file='img/btn_playnow.png'", L"hand", L""},
    {4, 0, L"CHECK_VERSION", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {5, 7, L"START_DOWNLOAD", L"file='img/btn_playnow.png'", L"hand", L""},
    {6, 7, L"START_DOWNLOAD", L"file='img/btn_playnow.png'", L"hand", L""},
    {7, 12, L"UPDATE_GAME", L"file='img/btn_playnow.png'", L"hand", L""},
    {8, 11, L"PLAY_NOW", L"file='img/btn_playnow.png'", L"hand", L"GAME_CHECK_COMPA_UPDATE"},
    {9, 1, L"PAUSE_DOWNLOAD", L"file='img/btn_playnow_hot.png'", L"hand", L""},
    {10, 2, L"CONTINUE_DOWNLOADING", L"file='img/btn_playnow.png'", L"hand", L""},
    {11, 6, L"START_DOWNLOAD", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {12, 3, L"INSTALLATION", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {13, 13, L"PLAY_NOW", L"file='img/btn_playnow.png'", L"hand", L""},
    {14, 7, L"START_DOWNLOAD", L"file='img/btn_playnow.png'", L"hand", L""},
    {15, 14, L"GAME_STARTING", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {16, 15, L"GAME_RUNNING", L"file='img/btn_playnow_disabled.png'", L"arrow", L"SHUTDOWN_GAME"},
    {17, 13, L"PLAY_NOW", L"file='img/btn_playnow.png'", L"hand", L""},
    {18, 9, L"CONTINUE_DOWNLOADING", L"file='img/btn_playnow.png'", L"hand", L""},
    {19, 4, L"PREPARING", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
    {20, 5, L"CHECKING", L"file='img/btn_playnow_disabled.png'", L"arrow", L""},
};

// Returns the value of the first pair whose key equals name. It returns "<missing>" rather than an
// empty string, so a missing attribute can never pass a check that expects an empty value, such as
// an empty option_tooltip.
std::wstring Attr(const AttributeList& list, const wchar_t* name) {
    for (const auto& [key, value] : list) {
        if (key == name) {
            return value;
        }
    }
    return L"<missing>";
}

// Checks the pure mapping functions without a window: each status maps to a play state, and that
// state maps to seven attributes and an option-button tooltip.
TEST(PlayButtonState, EveryOptionStateMapsToItsStateTextLookAndOptionButton) {
    // Three distinct colours, so the check on textcolor shows which of the three fields was
    // chosen.
    PlayButtonColors colors{L"#FF000001", L"#FF000002", L"#FF000003"};
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.status);
        const PlayButtonState state = MapLauncherStateToPlayButton(static_cast<std::uint16_t>(c.status));
        EXPECT_EQ(state, c.play_state);
        const AttributeList play = PlayButtonAttributes(state, colors);
        // The attribute list always has seven entries; only the first and last keys are checked
        // for position, and the rest are looked up by name.
        ASSERT_EQ(play.size(), 7u);
        EXPECT_EQ(play[0].first, L"textcolor");  // the colour first, the cursor last
        EXPECT_EQ(play[6].first, L"cursor");
        EXPECT_EQ(Attr(play, L"text"), c.text);
        EXPECT_EQ(Attr(play, L"tooltip"), c.text);
        EXPECT_EQ(Attr(play, L"normalimage"), c.normal_image);
        EXPECT_EQ(Attr(play, L"cursor"), c.cursor);
        // The disabled look is read from the cursor. For example, status 1 maps to state 0 with an
        // "arrow" cursor, so it must get colors.disable.
        const bool disabled = std::wstring(c.cursor) == L"arrow";
        // Among enabled looks, only states 10 and 12 use the hot colour: status 3 maps to 10
        // (UPDATE_LAUNCHER) and status 7 maps to 12 (UPDATE_GAME).
        const bool hot_text = state == 10 || state == 12;
        EXPECT_EQ(Attr(play, L"textcolor"),
                  disabled ? colors.disable : (hot_text ? colors.hot : colors.normal));
        EXPECT_EQ(Attr(OptionButtonAttributes(state), L"tooltip"), c.option_tooltip);
        // Progress shows for play states 0 to 6 only. For example, status 20 maps to state 5 and
        // shows it, while status 13 maps to state 13 and does not.
        EXPECT_EQ(ShowsProgress(state), state <= 6);
    }
    // Beyond the named states, and outside the sixteen play states: shown as 6.
    EXPECT_EQ(MapLauncherStateToPlayButton(21), 6);
    // 0xFFFF is the top of the uint16 range that the mapping takes.
    EXPECT_EQ(MapLauncherStateToPlayButton(0xFFFF), 6);
    // Play states with no entry of their own render exactly like state 6.
    EXPECT_EQ(PlayButtonAttributes(99, colors), PlayButtonAttributes(6, colors));
    EXPECT_EQ(PlayButtonAttributes(kNoPlayButtonState, colors), PlayButtonAttributes(6, colors));
}

// Runs every status through the options hook. The hook posts to the window, so the controls change
// only after Pump dispatches the post. Consecutive rows always differ, so each call is a change.
TEST_F(LauncherWndTest, StateHookPostsOnlyChangesAndTheWindowAppliesThemToItsControls) {
    Create();
    auto* play = static_cast<CButtonUI*>(Find(L"btn_play"));
    auto* option = static_cast<CButtonUI*>(Find(L"btn_option"));
    ASSERT_TRUE(play && option);
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.status);
        options_->on_state_changed(static_cast<emLauncherState>(c.status));
        Pump();
        EXPECT_EQ(wnd_->GetPlayState(), c.play_state);
        EXPECT_EQ(play->GetText(), c.text);
        EXPECT_EQ(play->GetNormalImage(), c.normal_image);
        EXPECT_TRUE(play->IsEnabled());  // the disabled look still takes clicks
        const bool with_option = *c.option_tooltip != 0;
        EXPECT_EQ(Find(L"options")->IsVisible(), with_option);
        EXPECT_EQ(option->GetToolTip(), c.option_tooltip);
        // The play row is 80 px wider (361 against 281) when the option button shows, which
        // happens only for statuses 8 and 16 in the table.
        EXPECT_EQ(Find(L"h_layout_play")->GetFixedWidth(), with_option ? 361 : 281);
        // The step label and the bar's fill follow the same 0 to 6 rule as ShowsProgress.
        EXPECT_EQ(Find(L"lab_step")->IsVisible(), c.play_state <= 6);
        EXPECT_EQ(Find(L"lab_fg")->IsVisible(), c.play_state <= 6);
    }
}

TEST_F(LauncherWndTest, ProgressHooksSetTheLabels) {
    Create();
    options_->on_progress(L"Downloading: 50%", 50);
    options_->on_speed_text(L"1.0MB/s");
    options_->on_remaining_text(L"1 min");
    // One Pump delivers all three hook posts.
    Pump();
    EXPECT_EQ(Find(L"lab_step")->GetText(), L"Downloading: 50%");
    EXPECT_EQ(Find(L"lab_speed")->GetText(), L"1.0MB/s");
    EXPECT_EQ(Find(L"lab_desc")->GetText(), L"1 min");
}

// Runs once with the res_config download failing and once with it succeeding; both must dispatch
// exactly the start-up check {0, 0}.
TEST_F(LauncherWndTest, TheLauncherCheckRunsAtStartWhateverTheHomeContentDownloadGives) {
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        auto home = std::make_shared<FakeHomePage>();
        home->results["res_config"] = ok;
        host_.home_page = home;
        // Cleared before each Create so only this round's dispatches are compared.
        dispatched_.clear();
        Create();
        EXPECT_EQ(dispatched_, (std::vector<std::pair<int, int>>{{0, 0}}));
        // The window is destroyed and its messages are drained, so the next round creates a fresh
        // window.
        DestroyWindow(wnd_->GetHWND());
        Pump();
    }
    // Without a home page the check is dispatched at once.
    host_.home_page = nullptr;
    dispatched_.clear();
    Create();
    EXPECT_EQ(dispatched_, (std::vector<std::pair<int, int>>{{0, 0}}));
}

// The one-shot fix-up of the stored game folder runs while the window starts (its rule is the store's and
// tested there): its trace shows it ran, before the home content is asked for.
TEST_F(LauncherWndTest, TheWindowRunsTheGameFolderFixUpWhileItStarts) {
    // Collects log lines for its scope, so the fix-up's trace can be searched after Create.
    timber::ScopedMemoryTree logs;
    Create();
    EXPECT_TRUE(logs->contains("[PatchGameDir] fileVer(")) << "the fix-up did not run";
}

TEST_F(LauncherWndTest, PlayInStateSevenAsksForTheInstallFolderFirst) {
    int plays = 0;
    bool choose = false;
    int asked = 0;
    options_->on_play_clicked = [&] { ++plays; };
    // The folder question returns choose. While choose is false, the click acts as a cancelled
    // choice.
    host_.choose_install_dir = [&](winmsg::Handle) {
        ++asked;
        return choose;
    };
    int options_clicked = 0;
    options_->on_option_clicked = [&] { ++options_clicked; };
    Create();
    options_->on_state_changed(GAME_PRE_DOWNLOAD);  // play state 7
    Pump();
    // First click in state 7: the folder is asked for (asked 1), and the false answer keeps
    // on_play_clicked from running.
    Click(L"btn_play");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(plays, 0);  // cancelled: nothing starts
    choose = true;
    // Second click: asked becomes 2 and, with choose now true, the play hook runs once.
    Click(L"btn_play");
    EXPECT_EQ(plays, 1);
    // In state 13 the question is skipped, so after the third click asked stays 2 and plays
    // reaches 2.
    options_->on_state_changed(GAME_INSTALL_SUCC);  // play state 13: no folder question
    Pump();
    Click(L"btn_play");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(plays, 2);
    // The option button has a hook of its own, separate from play.
    Click(L"btn_option");
    EXPECT_EQ(options_clicked, 1);
}

TEST_F(LauncherWndTest, RecordsPostedToTheWindowAreFreedAndUnshownBoxesAnswerCancel) {
    Create();
    // A second start's command line: the window owns the record (the leak checker watches it).
    auto* record = new PULIB::SharedCmdLine(PULIB::MakeSharedCmdLine("--auto_start=1"));
    ASSERT_TRUE(wnd_->PostMessage(CLauncherWnd::kMsgCommandLine, reinterpret_cast<WPARAM>(record), 0,
                                  [record] { delete record; }));
    int answer = 0;
    tagMsgBoxInfo info;
    // Nothing drives this box, so the answer after Pump must be Cancel.
    info.type = 1;
    info.callback = [&](int a) { answer = a; };
    options_->on_msg_box(info);
    Pump();
    EXPECT_EQ(answer, kMsgBoxAnswerCancel);
    // A request posted to a window that goes away is freed by the message layer.
    options_->on_msg_box(info);
    DestroyWindow(wnd_->GetHWND());
    Pump();
}

// The box runs its own modal loop, so the click is made from inside that loop by the actor.
TEST_F(LauncherWndTest, AWorkerRequestShowsAMessageBoxAndTheClickedButtonAnswers) {
    Create();
    // Actions posted after a request run inside the box's modal loop.
    ModalActor actor;
    for (const auto& [button, expected] :
         {std::pair{L"btnOk", kMsgBoxAnswerOk}, std::pair{L"btnCancel", kMsgBoxAnswerCancel}}) {
        std::atomic<int> answer{0};
        tagMsgBoxInfo info;
        info.type = 0;
        info.style = 3;
        info.title = L"Update";
        info.text = L"Install now?";
        info.callback = [&answer](int a) { answer = a; };
        // The request is made on a worker thread and joined, so it is already posted before the
        // actor's action is queued.
        std::thread worker([&] { options_->on_msg_box(info); });
        worker.join();
        bool shown = false;
        // The structured binding is copied into the lambda, because the action runs later inside
        // the modal loop.
        ASSERT_TRUE(actor.Post([&, button = button] {
            WindowImplBase* box = wnd_->OpenMsgBox();
            ASSERT_NE(box, nullptr);
            shown = true;
            EXPECT_EQ(GetWindowOwner(box->GetHWND()), wnd_->GetHWND());
            // Lays the box out first, so the controls have real positions for GetPos.
            box->GetPaintManager().RunLoopTurnWork();
            EXPECT_EQ(box->GetPaintManager().FindControl(L"lbMsg")->GetText(), L"Install now?");
            CControlUI* control = box->GetPaintManager().FindControl(button);
            ASSERT_NE(control, nullptr);
            const RECT rc = control->GetPos();
            // Clicks the centre of the control; for example, a rect of {10, 20, 110, 56} gives the
            // point (60, 38).
            InjectClick(box->GetHWND(), POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
        }));
        // Pumps until the box's callback has stored a non-zero answer.
        ASSERT_TRUE(testkit::WaitUntil([&] { return answer != 0; }, Pump));
        EXPECT_TRUE(shown);
        EXPECT_EQ(answer, expected) << PULIB::WideToUtf8(button);
        // Once it has answered, the box is gone.
        EXPECT_EQ(wnd_->OpenMsgBox(), nullptr);
    }
}

TEST_F(LauncherWndTest, TheWindowHidesWhileTheGameRunsAndComesBackWithAGameCheck) {
    for (const bool with_host : {false, true}) {
        SCOPED_TRACE(with_host);
        int hides = 0;
        // Reset each round, so the first round runs with no hide hook at all.
        host_.hide_app = nullptr;
        if (with_host) {
            // The application hides its windows through the window itself.
            host_.hide_app = [&] {
                ++hides;
                wnd_->HideChildWindows();
            };
        }
        dispatched_.clear();
        Create();
        ASSERT_TRUE(IsWindowVisible(wnd_->GetHWND()));
        // The hook fires on another thread, so the window only reacts once Pump dispatches the
        // posted change.
        std::thread([&] { options_->on_game_running(true); }).join();
        Pump();
        EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
        EXPECT_EQ(hides, with_host ? 1 : 0);
        // Only the start-up check has run; no check is dispatched while the window is hidden.
        EXPECT_EQ(dispatched_, (std::vector<std::pair<int, int>>{{0, 0}}));  // no check while hidden
        // The hook under its other name: the game has ended and the state before it is back.
        std::thread([&] { options_->on_flag_changed(false); }).join();
        Pump();
        EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
        // Coming back adds exactly one game check, {1, 1}.
        EXPECT_EQ(dispatched_, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
        // Destroyed and drained, so the next round starts from a fresh window.
        DestroyWindow(wnd_->GetHWND());
        Pump();
    }
}

// The game hooks are called from inside the box's modal loop, and each Pump there runs nested
// within that loop.
TEST_F(LauncherWndTest, AMessageBoxOpenWhenTheGameStartsHidesAndReturnsWithTheWindow) {
    Create();
    ModalActor actor;
    std::atomic<int> answer{0};
    tagMsgBoxInfo info;
    info.type = 0;
    info.style = 1;
    info.text = L"Ready";
    info.callback = [&answer](int a) { answer = a; };
    options_->on_msg_box(info);
    ASSERT_TRUE(actor.Post([&] {
        WindowImplBase* box = wnd_->OpenMsgBox();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(IsWindowVisible(box->GetHWND()));
        // A running game hides the open box together with the main window.
        options_->on_game_running(true);
        Pump();
        EXPECT_FALSE(IsWindowVisible(box->GetHWND()));
        EXPECT_FALSE(IsWindowVisible(wnd_->GetHWND()));
        options_->on_game_running(false);
        Pump();
        EXPECT_TRUE(IsWindowVisible(box->GetHWND()));
        EXPECT_TRUE(IsWindowVisible(wnd_->GetHWND()));
        // Closing with OK ends the modal loop, which lets the outer WaitUntil see the answer.
        box->Close(kMsgBoxAnswerOk);
    }));
    ASSERT_TRUE(testkit::WaitUntil([&] { return answer != 0; }, Pump));
}

// A minimal base window that counts how many times OnWindowInitDone is called, so the test can
// check it runs exactly once.
class ToggleWindow : public CBaseWindow {
public:
    std::wstring_view GetWindowClassName() const override { return L"ToggleWindow"; }
    int init_done = 0;
    void OnWindowInitDone() override { ++init_done; }

protected:
    CDuiString GetSkinFile() override { return L"<Window size=\"400,300\"><VerticalLayout/></Window>"; }
};

TEST_F(LauncherWndTest, BaseWindowPlacesAtTheScaledSkinSizeAndTogglesByTheRegisteredMessage) {
    // 144 DPI is 1.5 times 96, so the 400 x 300 skin is expected at 600 x 450, and the 100 x 100
    // passed to Create is not used for the size.
    testkit::ScopedEnv dpi("VANTOR_DPI", "144");
    ToggleWindow w;
    ASSERT_NE(w.Create(HWND{}, L"t", WS_POPUP | WS_VISIBLE, 0, 10, 20, 100, 100), HWND{});
    // The first layout reports "windowinit".
    w.GetPaintManager().RunLoopTurnWork();
    Pump();
    ASSERT_TRUE(w.IsPlaced());
    EXPECT_EQ(w.init_done, 1);
    RECT rc;
    ASSERT_TRUE(GetWindowRect(w.GetHWND(), &rc));
    EXPECT_EQ(rc.right - rc.left, 600);
    EXPECT_EQ(rc.bottom - rc.top, 450);
    // The toggle message id is obtained at run time and must be non-zero.
    EXPECT_NE(CBaseWindow::MsgShowToggle(), 0u);
    // wParam 0 hides even when the flag says hidden already; the flag records toggles.
    w.SendMessage(CBaseWindow::MsgShowToggle(), 0, 0);
    EXPECT_FALSE(IsWindowVisible(w.GetHWND()));
    EXPECT_FALSE(w.IsShownFlag());
    // A second wParam 0 only flips the flag back to shown; the window itself stays hidden.
    w.SendMessage(CBaseWindow::MsgShowToggle(), 0, 0);
    EXPECT_FALSE(IsWindowVisible(w.GetHWND()));
    EXPECT_TRUE(w.IsShownFlag());
    // wParam 1 shows the window.
    w.SendMessage(CBaseWindow::MsgShowToggle(), 1, 0);
    EXPECT_TRUE(IsWindowVisible(w.GetHWND()));
    DestroyWindow(w.GetHWND());
}

}  // namespace
