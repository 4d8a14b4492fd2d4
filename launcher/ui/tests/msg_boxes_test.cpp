/*
 * Tests the message-box presenter headless on a small owner window: worker threads post requests
 * with PostMsgBoxRequest, and the owner's HandleCustomMessage hands each posted message to
 * CMsgBoxPresenter first. Test actions queued with Then ride on kAct posts, so each one runs on
 * the window thread after the requests posted before it, including from inside an open box's modal
 * loop. Box, BoxControl and Click find the open box, lay it out and inject a click at a control's
 * centre, while PumpUntil drains the thread's queue until an answer arrives. SetUp creates the
 * owner for each test and TearDown destroys it; resources load once per suite.
 */
#include "ui/msg_boxes.h"

#include <duilib/display.h>
#include <duilib/input.h>
#include <duilib/option.h>
#include <duilib/window_impl_base.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "ui/msg_box_requests.h"
#include "winmsg/loop.h"

namespace {

using namespace GAMELAUNCHER;
using namespace DuiLib;

// Each post runs at most one action, so Then's posts and the queued actions stay one to one.
constexpr UINT kAct = WM_APP + 7;  // runs the owner's next queued action

// A small owner in place of the main window: it routes 1285 and 1299 to its presenter and runs test
// actions posted to it (also while a box is modal over it).
class OwnerWindow : public WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"OwnerWindow"; }
    CDuiString GetSkinFile() override { return L"<Window size=\"800,600\"><VerticalLayout/></Window>"; }

    // The presenter needs the window handle, so it is built only after Create; until then
    // presenter_ is empty and HandleCustomMessage skips it.
    void Start() {
        Create(HWND{}, L"owner", WS_POPUP | WS_VISIBLE, 0);
        presenter_.emplace(GetHWND());
    }
    CMsgBoxPresenter& presenter() { return *presenter_; }
    std::vector<std::function<void()>> actions;

protected:
    // The presenter sees every message first. Only messages it does not claim can run a test
    // action, and the rest go to the base class.
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (presenter_ && presenter_->HandleMessage(msg, w)) {
            handled = true;
            return 0;
        }
        if (msg == kAct && !actions.empty()) {
            // The action is taken off the queue before it runs, so an action that calls Then
            // appends behind it without disturbing the queue.
            auto action = std::move(actions.front());
            actions.erase(actions.begin());
            action();
            handled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }

private:
    // Optional, because construction has to wait for the window handle.
    std::optional<CMsgBoxPresenter> presenter_;
};

// Dispatches the thread's messages until done holds (ten seconds at most).
bool PumpUntil(const std::function<bool()>& done) {
    return testkit::WaitUntil(done, [] {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message))
            winmsg::DispatchMessage(message);
    });
}

class MsgBoxesTest : public ::testing::Test {
protected:
    // Runs once per suite: a headless display and the resource files loaded from the resource
    // directory; a failure here stops the suite.
    static void SetUpTestSuite() {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR);
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
    }
    void SetUp() override { owner_.Start(); }
    void TearDown() override {
        DestroyWindow(owner_.GetHWND());
        // Runs after each test, once the owner is destroyed.
        CPaintManagerUI::Term();
    }

    // Sends a request from a worker thread, as the upgraders do; the answer lands in answers_.
    void RequestFromWorker(int type, int style, int slot) {
        tagMsgBoxInfo info;
        info.type = type;
        info.title = L"Title " + std::to_wstring(slot);
        info.text = L"Message";
        info.style = style;
        // Each request writes to its own slot of answers_. The slots are atomic because the
        // writer's thread is not fixed by the test.
        info.callback = [this, slot](const int answer) { answers_[slot] = answer; };
        // info is captured by reference, which holds because the worker is joined before return;
        // the join also puts the request in the queue ahead of any later Then.
        std::thread worker([&] { PostMsgBoxRequest(owner_.GetHWND(), info); });
        worker.join();
    }
    // Queues an action that runs on the window thread once the requests posted before it are handled.
    void Then(std::function<void()> action) {
        // The action is queued before the post, so the kAct message always finds it.
        owner_.actions.push_back(std::move(action));
        winmsg::PostMessage(owner_.GetHWND(), kAct, 0, 0);
    }
    // The open box's control; the box is laid out first.
    CControlUI* BoxControl(const wchar_t* name) {
        WindowImplBase* box = Box();
        if (!box)
            return nullptr;
        // Laid out first, so FindControl and GetPos see the box's real layout.
        box->GetPaintManager().RunLoopTurnWork();
        return box->GetPaintManager().FindControl(name);
    }
    WindowImplBase* Box() { return owner_.presenter().OpenBox(); }
    void Click(const wchar_t* name) {
        CControlUI* control = BoxControl(name);
        ASSERT_NE(control, nullptr);
        const RECT rc = control->GetPos();
        InjectClick(Box()->GetHWND(), POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    }

    OwnerWindow owner_;
    // Three slots, because up to three requests are open at once in one test.
    std::atomic<int> answers_[3] = {0, 0, 0};
};

TEST_F(MsgBoxesTest, WorkerRequestShowsTheBoxAndEachButtonAnswers) {
    for (const auto& [button, expected] :
         {std::pair{L"btnOk", kMsgBoxAnswerOk}, std::pair{L"btnCancel", 2}}) {
        answers_[0] = 0;
        RequestFromWorker(0, 3, 0);
        Then([&, button = button] {
            ASSERT_NE(Box(), nullptr);
            EXPECT_EQ(GetWindowText(Box()->GetHWND()), L"Title 0");  // its own title, not a class name
            EXPECT_EQ(GetWindowOwner(Box()->GetHWND()), owner_.GetHWND());
            EXPECT_EQ(BoxControl(L"lbTitle")->GetText(), L"Title 0");
            EXPECT_EQ(BoxControl(L"lbMsg")->GetText(), L"Message");
            Click(button);
        });
        ASSERT_TRUE(PumpUntil([&] { return answers_[0] != 0; }));
        EXPECT_EQ(answers_[0], expected);
        // After answering, the presenter no longer reports an open box.
        EXPECT_TRUE(PumpUntil([&] { return Box() == nullptr; }));
    }
}

// Closing with 5, a code that no button gives, must answer Cancel.
TEST_F(MsgBoxesTest, StyleBitsChooseTheButtonsAndABoxClosedOtherwiseAnswersCancel) {
    struct Case {
        int type;
        int style;
        bool ok;
        bool cancel;
    };
    // A request without button bits still gets OK: nothing else could close the box.
    for (const Case& c : {Case{0, 0, true, false}, Case{0, 1, true, false}, Case{0, 2, false, true},
                          Case{0, 3, true, true}, Case{0, 7, true, true}, Case{1, 0, true, true}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " style " << c.style);
        answers_[0] = 0;
        RequestFromWorker(c.type, c.style, 0);
        Then([&] {
            ASSERT_NE(Box(), nullptr);
            EXPECT_EQ(GetWindowText(Box()->GetHWND()), L"Title 0");
            EXPECT_EQ(BoxControl(L"btnOk")->IsVisible(), c.ok);
            EXPECT_EQ(BoxControl(L"btnCancel")->IsVisible(), c.cancel);
            // The OK button's text is the same in every case.
            EXPECT_EQ(BoxControl(L"btnOk")->GetText(), L"OK");
            Box()->Close(5);
        });
        ASSERT_TRUE(PumpUntil([&] { return answers_[0] != 0; }));
        EXPECT_EQ(answers_[0], kMsgBoxAnswerCancel);
    }
}

// The nested Thens run inside the first box's modal loop. A second request of the same type gets
// Cancel at once, while a request of another type opens over the first.
TEST_F(MsgBoxesTest, ASecondRequestWhileOneIsOpenIsAnsweredWithCancelAtOnce) {
    RequestFromWorker(0, 3, 0);
    Then([&] {
        RequestFromWorker(0, 3, 1);
        RequestFromWorker(1, 3, 2);  // another kind: it opens over the first
        Then([&] {
            EXPECT_EQ(answers_[1], kMsgBoxAnswerCancel);
            ASSERT_NE(Box(), nullptr);
            EXPECT_EQ(GetWindowText(Box()->GetHWND()), L"Title 2");
            Click(L"btnOk");
            Then([&] {
                EXPECT_EQ(answers_[2], kMsgBoxAnswerOk);
                // Slot 0's box is still open and unanswered until its own Cancel click below.
                EXPECT_EQ(answers_[0], 0);
                Click(L"btnCancel");
            });
        });
    });
    ASSERT_TRUE(PumpUntil([&] { return answers_[0] != 0; }));
    EXPECT_EQ(answers_[0], kMsgBoxAnswerCancel);
}

// Type 7 is rejected: the post fails and the callback answers Cancel right away, without any pump.
TEST_F(MsgBoxesTest, RequestsThatCannotBeShownAreAnsweredWithCancel) {
    int answer = 0;
    tagMsgBoxInfo info;
    info.callback = [&](const int a) { answer = a; };
    info.type = 7;
    EXPECT_FALSE(PostMsgBoxRequest(owner_.GetHWND(), info));
    EXPECT_EQ(answer, kMsgBoxAnswerCancel);

    answer = 0;
    info.type = 0;
    // A destroyed owner also makes the post fail with an immediate Cancel.
    DestroyWindow(owner_.GetHWND());
    EXPECT_FALSE(PostMsgBoxRequest(owner_.GetHWND(), info));
    EXPECT_EQ(answer, kMsgBoxAnswerCancel);
}

TEST_F(MsgBoxesTest, UpdateOfferFillsItsVersionAndAnswers) {
    // Only %s takes the version, so "2.1" replaces it and %d and %n are shown as written.
    CResourceManager::GetInstance()->LoadLanguage(R"({"LUANCHER_UPDATE_VERSION": "Version %s %d %n ready"})");
    std::optional<bool> answer;
    Then([&] {
        ASSERT_NE(Box(), nullptr);
        // The update box takes the game's title text rather than a request title.
        EXPECT_EQ(GetWindowText(Box()->GetHWND()), GameTitleText());
        EXPECT_EQ(BoxControl(L"lbUpdateVersion")->GetText(), L"Version 2.1 %d %n ready");
        // With an empty second argument the tips label stays empty.
        EXPECT_EQ(BoxControl(L"lbUpdateTips")->GetText(), L"");
        Click(L"btnUpdate");
    });
    // ShowUpdateOffer runs modally, so the Then queued before it runs inside its loop; clicking
    // btnUpdate makes it return 1 and answer true.
    EXPECT_EQ(owner_.presenter().ShowUpdateOffer(L"2.1", L"", [&](bool ok) { answer = ok; }), 1u);
    EXPECT_EQ(answer, std::optional<bool>(true));
    // Restores the text map, so later tests do not see this language entry.
    CResourceManager::GetInstance()->ResetTextMap();
}

// A false answer ends the launcher: only the box's buttons answer. An offer that finds one open is
// dropped, and a box closed another way answers nothing.
TEST_F(MsgBoxesTest, UpdateOfferAnswersOnlyFromItsButtons) {
    std::vector<bool> answers;
    std::optional<UINT> nested;
    Then([&] {
        // An offer made while another is open returns 0 at once and never calls its callback.
        nested = owner_.presenter().ShowUpdateOffer(L"3.0", L"", [&](bool ok) { answers.push_back(ok); });
        Click(L"btnCancel");
    });
    // The outer offer's Cancel returns 0 and answers false, once.
    EXPECT_EQ(owner_.presenter().ShowUpdateOffer(L"2.1", L"", [&](bool ok) { answers.push_back(ok); }), 0u);
    EXPECT_EQ(nested, std::optional<UINT>(0u));
    EXPECT_EQ(answers, std::vector<bool>{false}) << "the nested offer was dropped without an answer";

    answers.clear();
    // Destroying the box directly ends the offer without an answer and leaves no update box
    // behind.
    Then([&] { DestroyWindow(Box()->GetHWND()); });
    EXPECT_NE(owner_.presenter().ShowUpdateOffer(L"2.1", L"chan", [&](bool ok) { answers.push_back(ok); }),
              1u);
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(owner_.presenter().HasUpdateBox());
}

TEST_F(MsgBoxesTest, CloseChoiceStartsAtMinimiseAndItsLabelsSelect) {
    testkit::TempDir program;
    // The choice is saved to settings, so the program folder points at a temporary directory.
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", program.path().string());
    auto selected = [&](const wchar_t* name) {
        return static_cast<COptionUI*>(BoxControl(name))->IsSelected();
    };
    Then([&] {
        EXPECT_TRUE(selected(L"cbMinimizeSys"));
        EXPECT_FALSE(selected(L"cbQuitLauncher"));
        // Clicking the label selects its option and clears the other, so the two behave as one
        // choice.
        Click(L"lbQuitLauncher");
        EXPECT_FALSE(selected(L"cbMinimizeSys"));
        EXPECT_TRUE(selected(L"cbQuitLauncher"));
        Click(L"btnOk");
    });
    // Confirming with quit selected returns 2.
    EXPECT_EQ(owner_.presenter().ShowCloseChoice(), 2);
    Then([&] {
        // Quit and then minimise are selected; the last one clicked wins, so confirming returns 1
        // and stores 1 in the settings.
        Click(L"lbQuitLauncher");
        Click(L"cbMinimizeSys");
        Click(L"btnOk");
    });
    EXPECT_EQ(owner_.presenter().ShowCloseChoice(), 1);
    EXPECT_EQ(CSettingMgr::GetInstance().GetSettingClose(), 1);
}

// Every box kind closes from the keyboard: Escape answers as the other button (as the only one when it is
// alone), Enter as the confirming one (as the only one when it is alone).
TEST_F(MsgBoxesTest, EscapeAndEnterCloseEveryKindOfBox) {
    struct Case {
        int type;
        int style;
        WPARAM key;
        int answer;
    };
    // Single-button boxes answer with that button for either key: style 1 (OK only) gives OK on
    // Escape, and style 2 (Cancel only) gives Cancel on Enter.
    const Case cases[] = {
        {0, 0, VK_ESCAPE, kMsgBoxAnswerOk},     {0, 1, VK_ESCAPE, kMsgBoxAnswerOk},
        {0, 2, VK_ESCAPE, kMsgBoxAnswerCancel}, {0, 3, VK_ESCAPE, kMsgBoxAnswerCancel},
        {0, 3, VK_RETURN, kMsgBoxAnswerOk},     {0, 2, VK_RETURN, kMsgBoxAnswerCancel},
        {1, 0, VK_ESCAPE, kMsgBoxAnswerCancel}, {1, 0, VK_RETURN, kMsgBoxAnswerOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " style " << c.style << " key " << c.key);
        answers_[0] = 0;
        RequestFromWorker(c.type, c.style, 0);
        Then([&] {
            ASSERT_NE(Box(), nullptr);
            InjectKey(Box()->GetHWND(), c.key, true);
        });
        ASSERT_TRUE(PumpUntil([&] { return answers_[0] != 0; }));
        EXPECT_EQ(answers_[0], c.answer);
        EXPECT_TRUE(PumpUntil([&] { return Box() == nullptr; }));
    }

    testkit::TempDir program;
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", program.path().string());
    Then([&] { InjectKey(Box()->GetHWND(), VK_ESCAPE, true); });
    // Escape on the close choice returns 0: no choice is made.
    EXPECT_EQ(owner_.presenter().ShowCloseChoice(), 0) << "Escape chooses nothing";

    std::optional<bool> update;
    Then([&] {
        EXPECT_EQ(GetWindowText(Box()->GetHWND()), GameTitleText());
        InjectKey(Box()->GetHWND(), VK_ESCAPE, true);
    });
    // Escape on the update offer returns 0 and answers false.
    EXPECT_EQ(owner_.presenter().ShowUpdateOffer(L"2.1", L"", [&](bool ok) { update = ok; }), 0u);
    EXPECT_EQ(update, std::optional<bool>(false));
}

}  // namespace
