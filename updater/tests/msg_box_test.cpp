// CMsgBox headless over an owner window, with the program's own skin and texts: its buttons, its
// answers and its place.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "duilib/duilib.h"
#include "duilib/input.h"
#include "updater/msg_box.h"
#include "updater_testing/shipped_skin.h"
#include "updater_testing/test_update_wnd.h"
#include "winmsg/target.h"

namespace {

using namespace DuiLib;

// Each test gets a fresh visible owner window, and the boxes it shows are deleted by the test
// itself once their modal loop has returned.
class MsgBoxTest : public ::testing::Test {
protected:
    // The shipped skin and its texts are loaded once for the whole suite; the expected labels such
    // as Exit, Hint and OK come from them.
    static void SetUpTestSuite() { ASSERT_TRUE(updater_testing::LoadShippedSkin(VANTOR_RESOURCE_DIR)); }
    void SetUp() override {
        owner_.Create(HWND{}, L"owner", WS_POPUP | WS_VISIBLE, 0, 100, 80, 640, 420);
        ASSERT_TRUE(IsWindow(owner_.GetHWND()));
    }
    void TearDown() override { DestroyWindow(owner_.GetHWND()); }

    // Runs the box modally while action runs inside its loop; the answer.
    int RunModal(CMsgBox* box, std::function<void()> action) {
        // The action waits in the fixture; std::exchange empties it before calling it, so a second
        // delivery of the message runs nothing.
        action_ = std::move(action);
        const winmsg::Handle target =
            winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId, winmsg::WParam, winmsg::LParam) {
                if (action_)
                    std::exchange(action_, {})();
                return winmsg::LResult{0};
            });
        // Posted before ShowModalAnswer, the message is handled only once the box's own loop pumps
        // the queue, so the action runs while the box is modal and its answer ends that loop.
        winmsg::PostMessage(target, WM_APP + 1, 0, 0);
        const int answer = box->ShowModalAnswer();
        winmsg::DestroyTarget(target);
        return answer;
    }
    // A loop turn first lets the box lay itself out, so GetPos holds real coordinates; a control
    // at 10,20 to 110,60 is clicked at 60,40.
    static void Click(CMsgBox* box, const wchar_t* name) {
        box->GetPaintManager().RunLoopTurnWork();
        CControlUI* control = box->GetPaintManager().FindControl(name);
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->IsVisible());
        const RECT rc = control->GetPos();
        InjectClick(box->GetHWND(), POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    }

    updater_testing::TestUpdateWnd owner_{nullptr};
    std::function<void()> action_;
};

TEST_F(MsgBoxTest, ExitAloneAnswersOneAndCancelOrAnotherCloseZero) {
    const std::wstring exit_text = CResourceManager::GetInstance()->GetText(L"EXIT");
    // With the third argument false the cancel button is hidden, as the next lines check.
    CMsgBox* box = CMsgBox::Show(owner_.GetHWND(), L"failed", false, true, L"", exit_text);
    ASSERT_NE(box, nullptr);
    CPaintManagerUI& pm = box->GetPaintManager();
    EXPECT_FALSE(pm.FindControl(L"btnCancel")->IsVisible());
    EXPECT_EQ(pm.FindControl(L"btnOk")->GetText(), L"Exit");
    EXPECT_EQ(pm.FindControl(L"lbMsg")->GetText(), L"failed");
    EXPECT_EQ(pm.FindControl(L"lbTitle")->GetText(), L"Hint");
    EXPECT_EQ(RunModal(box, [&] { Click(box, L"btnOk"); }), 1);
    delete box;

    box = CMsgBox::Show(owner_.GetHWND(), L"retry?", true, true, L"Exit", L"Retry");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(RunModal(box, [&] { Click(box, L"btnCancel"); }), 0);
    delete box;

    box = CMsgBox::Show(owner_.GetHWND(), L"retry?", true, true, L"Exit", L"Retry");
    ASSERT_NE(box, nullptr);
    // Closing by code, even with IDOK, answers 0: only the OK button's click gave 1 above.
    EXPECT_EQ(RunModal(box, [&] { box->Close(IDOK); }), 0);
    delete box;
}

TEST_F(MsgBoxTest, AnEmptyTextKeepsTheSkinsLabelAndTheBoxCoversItsOwner) {
    // Both button texts are empty, so the OK button keeps the label the skin gives it.
    CMsgBox* box = CMsgBox::Show(owner_.GetHWND(), L"text", true, true, L"", L"");
    ASSERT_NE(box, nullptr);
    CPaintManagerUI& pm = box->GetPaintManager();
    EXPECT_EQ(pm.FindControl(L"btnOk")->GetText(), L"OK");
    RECT owner{}, covered{};
    ASSERT_TRUE(GetWindowRect(owner_.GetHWND(), &owner));
    ASSERT_TRUE(GetWindowRect(box->GetHWND(), &covered));
    EXPECT_EQ(covered.left, owner.left);
    EXPECT_EQ(covered.top, owner.top);
    EXPECT_EQ(covered.right, owner.right);
    EXPECT_EQ(covered.bottom, owner.bottom);
    EXPECT_TRUE(IsWindowVisible(box->GetHWND()));
    EXPECT_EQ(RunModal(box, [&] { Click(box, L"btnOk"); }), 1);
    delete box;
}

}  // namespace
