// Closing the main window: the close choice of the settings, the exit and restart warnings, and the tray
// the close choice hides to (or the task bar when the desktop shows no tray).
#include <duilib/duilib.h>
#include <duilib/menu.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_wnd_fixture.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "ui/launcher_wnd.h"
#include "ui/testing/modal_actor.h"
#include "winmsg/target.h"

namespace {

using namespace DuiLib;
using namespace GAMELAUNCHER;
using namespace launcher_wnd_test;

// Status drives the host fakes set up in CloseTest::SetUp: kRunning, kInstalling and kRepairing
// each make one is_* query answer true, kIdle makes is_option_flag_set true, and kBusy leaves
// every query false.
enum class Status { kIdle, kBusy, kRunning, kInstalling, kRepairing };
// Answer tells BoxAnswerer which button to press. On the close choice, kCancel means "quit"
// (lbQuitLauncher), and after that the answerer switches to kOk.
enum class Answer { kOk, kCancel };

const char* Name(Status s) {
    switch (s) {
        case Status::kIdle:
            return "idle";
        case Status::kBusy:
            return "busy";
        case Status::kRunning:
            return "running";
        case Status::kInstalling:
            return "installing";
        case Status::kRepairing:
            return "repairing";
    }
    return "?";
}

// One box as BoxAnswerer recorded it. The defaulted == compares kind, text and button style, so an
// expected row must match all three; a close choice is stored with empty text and style 0.
struct SeenBox {
    std::string kind;  // "choice" or "warning"
    std::wstring text;
    int style = 0;  // 1 OK, 2 Cancel, 3 both
    bool operator==(const SeenBox&) const = default;
};
// Lets gtest print SeenBox values in failure messages, with the wide text turned into UTF-8.
std::ostream& operator<<(std::ostream& out, const SeenBox& b) {
    return out << b.kind << ":" << PULIB::WideToUtf8(b.text) << ":" << b.style;
}

// Answers the boxes the window opens, from inside their modal loops, and notes what each showed. The close
// choice is answered "minimise" (kOk) or "quit" (kCancel); a warning with its OK or Cancel button (OK when
// it shows no Cancel). After a "quit", the warning that follows is answered OK.
class BoxAnswerer {
public:
    // The first Arm queues a message to the answerer's own target, and each delivery runs Act.
    // Boxes are therefore handled at loop turns, including the turns of a box's own modal loop.
    BoxAnswerer(CLauncherWnd& wnd, Answer answer) : wnd_(wnd), answer_(answer) {
        target_ = winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId, winmsg::WParam, winmsg::LParam) {
            Act();
            return winmsg::LResult{0};
        });
        Arm();
    }
    // Destroying the target ends the chain of reposted messages that would call Act on this
    // object.
    ~BoxAnswerer() { winmsg::DestroyTarget(target_); }
    const std::vector<SeenBox>& seen() const { return seen_; }

private:
    void Arm() { winmsg::PostMessage(target_, 1, 0, 0); }
    void Act() {
        WindowImplBase* box = wnd_.OpenMsgBox();
        if (!box) {
            // With no box open, Act rearms while idle_turns_ is 1 to 49. At the 50th empty turn in
            // a row it stops rearming, so Pump can drain the queue and return; a box opened after
            // that is not answered.
            if (++idle_turns_ < 50) {
                Arm();
            }
            return;
        }
        // Each box found restarts the allowance of 50 empty turns for what follows it.
        idle_turns_ = 0;
        CPaintManagerUI& pm = box->GetPaintManager();
        auto click = [&pm](const wchar_t* name) { pm.SendNotify(pm.FindControl(name), DUI_MSGTYPE_CLICK); };
        // The close choice is told from a warning by comparing the open box with the window's
        // close-choice child.
        if (wnd_.GetChildWindow(ChildWindowKind::kCloseChoice) == box->GetHWND()) {
            seen_.push_back({"choice", L"", 0});
            // For "quit", the quit option is picked and then OK confirms it. answer_ becomes kOk,
            // so the exit warning that follows is accepted, which matches the
            // ExpectExitWarning(status, true, out) branch in ExpectClose.
            if (answer_ == Answer::kCancel) {
                click(L"lbQuitLauncher");
                answer_ = Answer::kOk;
            }
            click(L"btnOk");
        } else {
            EXPECT_EQ(wnd_.GetChildWindow(ChildWindowKind::kMsgBox), box->GetHWND());
            // The style is read from the visible buttons: OK alone gives 1 and OK with Cancel
            // gives 3, as in the expected rows.
            const bool ok = pm.FindControl(L"btnOk")->IsVisible();
            const bool cancel = pm.FindControl(L"btnCancel")->IsVisible();
            seen_.push_back(
                {"warning", pm.FindControl(L"lbMsg")->GetText(), (ok ? 1 : 0) | (cancel ? 2 : 0)});
            // Cancel is pressed only when it is wanted and visible; a box with OK alone gets OK
            // even under kCancel.
            click(answer_ == Answer::kCancel && cancel ? L"btnCancel" : L"btnOk");
        }
        // Rearming after a click lets a box that follows it, such as the warning after "quit", be
        // answered too.
        Arm();
    }

    CLauncherWnd& wnd_;
    Answer answer_;
    winmsg::Handle target_{};
    int idle_turns_ = 0;
    std::vector<SeenBox> seen_;
};

class CloseTest : public LauncherWndTest {
protected:
    void SetUp() override {
        LauncherWndTest::SetUp();
        host_.exit_app = [this] { calls_.push_back("exit"); };
        host_.hide_app = [this] {
            calls_.push_back("hide");
            // hide_app also hides the window, so WindowState reads "hidden" after a close that
            // goes through the host to the tray.
            wnd_->HideChildWindows();  // as the application's ExitApp(true)
        };
        host_.restart_app = [this](const std::wstring& parameters) {
            calls_.push_back("restart(" + PULIB::WideToUtf8(parameters) + ")");
        };
        host_.shutdown_game = [this](int reason) {
            calls_.push_back("shutdown(" + std::to_string(reason) + ")");
        };
        host_.is_game_running = [this] { return status_ == Status::kRunning; };
        host_.is_game_installing = [this] { return status_ == Status::kInstalling; };
        host_.is_repair_checking = [this] { return status_ == Status::kRepairing; };
        // Idle is the only status for which is_option_flag_set answers true, and in the expected
        // tables it is the one status that exits with no warning.
        host_.is_option_flag_set = [this] { return status_ == Status::kIdle; };
    }
    // "destroyed", "hidden", "minimised" or "shown".
    std::string WindowState() const {
        // Checks run in the order destroyed, hidden, iconic, so a window that is both hidden and
        // minimised reports "hidden".
        if (!IsWindow(wnd_->GetHWND())) {
            return "destroyed";
        }
        if (!IsWindowVisible(wnd_->GetHWND())) {
            return "hidden";
        }
        return IsIconic(wnd_->GetHWND()) ? "minimised" : "shown";
    }

    Status status_ = Status::kIdle;
    std::vector<std::string> calls_;
};

struct Outcome {
    std::vector<SeenBox> boxes;
    std::vector<std::string> calls;
    std::string state;
};

// The expected warning rows carry these keys as the text the box shows.
const wchar_t* kRunningKey = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING";
const wchar_t* kInstallingKey = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_INSTALLING";
const wchar_t* kRepairingKey = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_REPAIRING";
const wchar_t* kExitKey = L"WARNING_FOR_EXITING_LAUNCHER";

// The exit warning as the window's contract states it, answered with ok.
void ExpectExitWarning(Status status, bool ok, Outcome& out) {
    // Running and busy show both buttons, and only OK ends the launcher; running first shuts the
    // game down with reason 1. Installing and repairing show OK alone and change nothing. Idle
    // exits without a box. When ok is false, only the box is added, and the calls and state stay
    // as the caller set them.
    switch (status) {
        case Status::kRunning:
            out.boxes.push_back({"warning", kRunningKey, 3});
            if (ok) {
                out.calls = {"shutdown(1)", "exit"};
                out.state = "destroyed";
            }
            break;
        case Status::kInstalling:
            out.boxes.push_back({"warning", kInstallingKey, 1});
            break;
        case Status::kRepairing:
            out.boxes.push_back({"warning", kRepairingKey, 1});
            break;
        case Status::kIdle:
            out.calls = {"exit"};
            out.state = "destroyed";
            break;
        case Status::kBusy:
            out.boxes.push_back({"warning", kExitKey, 3});
            if (ok) {
                out.calls = {"exit"};
                out.state = "destroyed";
            }
            break;
    }
}

// Precedence: lParam 2 exits at once; otherwise lParam 1 or setting 2 leads to the exit warning;
// otherwise setting 0 with wParam 1 asks the close choice; every other case goes to the tray.
// Example: setting 0, wParam 1, lParam 0, running, Cancel gives the choice, then the running
// warning answered OK, then calls shutdown(1) and exit, with the state destroyed.
Outcome ExpectClose(int setting, int wparam, int lparam, Status status, bool tray, Answer answer) {
    Outcome out{{}, {}, "shown"};
    // Without a tray the window is only minimised and the host is not asked. With a tray, the
    // choice's "minimise" hides the window with no host call, while the direct path records
    // "hide".
    const auto to_tray = [&](bool through_host) {
        if (!tray) {
            out.state = "minimised";
            return;
        }
        if (through_host) {
            out.calls.push_back("hide");
        }
        out.state = "hidden";
    };
    if (lparam == 2) {
        out.calls = {"exit"};
        out.state = "destroyed";
    } else if (lparam == 1 || setting == 2) {
        ExpectExitWarning(status, answer == Answer::kOk, out);
    } else if (setting == 0 && wparam == 1) {
        out.boxes.push_back({"choice", L"", 0});
        if (answer == Answer::kOk) {
            to_tray(false);
        } else {
            ExpectExitWarning(status, true, out);  // "quit", then OK
        }
    } else {
        to_tray(true);
    }
    return out;
}

// The loops cover 4×2×3×5×2×2 = 480 closes, each one on a new window.
TEST_F(CloseTest, TheCloseChoiceTable) {
    for (const int setting : {0, 1, 2, 5}) {
        for (const int wparam : {0, 1}) {
            for (const int lparam : {0, 1, 2}) {
                for (const Status status : {Status::kIdle, Status::kBusy, Status::kRunning,
                                            Status::kInstalling, Status::kRepairing}) {
                    for (const bool tray : {true, false}) {
                        for (const Answer answer : {Answer::kOk, Answer::kCancel}) {
                            SCOPED_TRACE(testing::Message()
                                         << "setting " << setting << " wParam " << wparam << " lParam "
                                         << lparam << " " << Name(status) << (tray ? " tray" : " no tray")
                                         << (answer == Answer::kOk ? " OK" : " Cancel"));
                            // The setting is saved before the window is made and WM_CLOSE is
                            // posted, so each row's close choice is in the settings when the close
                            // arrives.
                            CSettingMgr::GetInstance().SaveSettingClose(setting);
                            status_ = status;
                            tray_->has_tray = tray;
                            calls_.clear();
                            Create();
                            ASSERT_EQ(WindowState(), "shown");
                            // The answerer's first message is queued ahead of WM_CLOSE. It finds
                            // no box and rearms, then it acts inside the modal loop of whatever
                            // box the close opens.
                            BoxAnswerer answerer(*wnd_, answer);
                            wnd_->PostMessage(WM_CLOSE, wparam, lparam);
                            Pump();
                            const Outcome expected =
                                ExpectClose(setting, wparam, lparam, status, tray, answer);
                            EXPECT_EQ(answerer.seen(), expected.boxes);
                            EXPECT_EQ(calls_, expected.calls);
                            EXPECT_EQ(WindowState(), expected.state);
                            // A window that survives the row (hidden, minimised or shown) is
                            // destroyed and pumped so the next row starts from a fresh window.
                            if (IsWindow(wnd_->GetHWND())) {
                                DestroyWindow(wnd_->GetHWND());
                            }
                            Pump();
                            // The table stops at the first failing row, so one fault does not
                            // repeat across hundreds of rows.
                            if (HasFailure()) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

// One window serves every row because none of the rows destroys it. An installing game shows both
// buttons here, and even OK restarts nothing.
TEST_F(CloseTest, TheRestartTableHasNoRepairRowAndAlwaysBothButtons) {
    struct Case {
        Status status;
        Answer answer;
        std::vector<SeenBox> boxes;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {Status::kIdle, Answer::kOk, {}, {"restart()"}},
        {Status::kBusy, Answer::kOk, {{"warning", kExitKey, 3}}, {"restart()"}},
        {Status::kBusy, Answer::kCancel, {{"warning", kExitKey, 3}}, {}},
        {Status::kRunning, Answer::kOk, {{"warning", kRunningKey, 3}}, {"shutdown(1)", "restart()"}},
        {Status::kRunning, Answer::kCancel, {{"warning", kRunningKey, 3}}, {}},
        {Status::kInstalling, Answer::kOk, {{"warning", kInstallingKey, 3}}, {}},
        // A repair check gets the generic warning, and OK restarts.
        {Status::kRepairing, Answer::kOk, {{"warning", kExitKey, 3}}, {"restart()"}},
        {Status::kRepairing, Answer::kCancel, {{"warning", kExitKey, 3}}, {}},
    };
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.status) << (c.answer == Answer::kOk ? " OK" : " Cancel"));
        status_ = c.status;
        calls_.clear();
        BoxAnswerer answerer(*wnd_, c.answer);
        // wParam 1 takes the warning path; the wParam 0 post below restarts with no box.
        wnd_->PostMessage(CLauncherWnd::kMsgRestart, 1, 0);
        Pump();
        EXPECT_EQ(answerer.seen(), c.boxes);
        EXPECT_EQ(calls_, c.calls);
        EXPECT_EQ(WindowState(), "shown");
    }
    // wParam 0 restarts at once, whatever runs.
    status_ = Status::kRunning;
    calls_.clear();
    wnd_->PostMessage(CLauncherWnd::kMsgRestart, 0, 0);
    Pump();
    EXPECT_EQ(calls_, std::vector<std::string>{"restart()"});
}

// Only the request's box is seen. ShowWarningBox, run while that box is open, returns 0 without a
// box, and the answerer's Cancel reaches the request's callback as kMsgBoxAnswerCancel.
TEST_F(CloseTest, AWarningOrRequestWhileAMessageBoxIsOpenShowsNothing) {
    status_ = Status::kBusy;
    Create();
    int second = -1;
    BoxAnswerer answerer(*wnd_, Answer::kCancel);
    // The request's box is open when the warning asks for one.
    tagMsgBoxInfo info;
    info.type = 0;
    info.style = 3;
    info.text = L"request";
    int answered = 0;
    info.callback = [&](int a) { answered = a; };
    ASSERT_TRUE(
        wnd_->PostMessage(CLauncherWnd::kMsgBox, reinterpret_cast<WPARAM>(new tagMsgBoxInfo(info)), 0));
    ModalActor actor;
    // The actor's call runs at a later loop turn, queued after the answerer's arm and the box
    // request, so the request's box is already open when it runs.
    ASSERT_TRUE(actor.Post([&] { second = wnd_->ShowWarningBox(L"t", L"second", 3, nullptr); }));
    Pump();
    EXPECT_EQ(second, 0);
    EXPECT_EQ(answered, kMsgBoxAnswerCancel);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, L"request");
}

}  // namespace
