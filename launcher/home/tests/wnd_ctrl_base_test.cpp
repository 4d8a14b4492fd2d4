/*
 * Tests lau::WndCtrlBase through a recording subclass. Handle passes the id and payload to the
 * derived OnMessage and reports a thrown exception as false. Execute and Process return false for
 * these calls. SetWndHandle stores the handle before OnAttach runs.
 */
#include "home/wnd_ctrl_base.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class RecordingCtrl : public lau::WndCtrlBase {
public:
    int attached = 0;
    winmsg::Handle seen_at_attach{};
    int last_id = -1;

protected:
    void OnAttach() override {
        ++attached;
        // Recorded inside the hook so the test can tell whether the handle was already stored when
        // OnAttach ran.
        seen_at_attach = GetWndHandle();
    }
    // Returns true only for a non-null int payload above zero; id 99 throws to check that Handle
    // turns the exception into false.
    bool OnMessage(int id, GAMELAUNCHER::MsgPayload payload) override {
        last_id = id;
        if (id == 99)
            throw std::runtime_error("boom");
        const int* value = GAMELAUNCHER::PayloadAs<int>(payload);
        return value != nullptr && *value > 0;
    }
};

TEST(WndCtrlBaseTest, DispatchesToTheDerivedHandlerAndReadsAThrowAsFalse) {
    auto ctrl = std::make_shared<RecordingCtrl>();
    EXPECT_TRUE(ctrl->Handle(7, GAMELAUNCHER::MakePayload(3)));
    EXPECT_EQ(ctrl->last_id, 7);
    // Payload 0 fails the check for a value above zero, so this false comes from the handler, not
    // from a missing payload.
    EXPECT_FALSE(ctrl->Handle(8, GAMELAUNCHER::MakePayload(0)));
    EXPECT_FALSE(ctrl->Handle(99, nullptr));
    EXPECT_EQ(ctrl->last_id, 99);
    // The other two request shapes are dropped.
    EXPECT_FALSE(ctrl->Execute(nullptr, "a", "b"));
    EXPECT_FALSE(ctrl->Process(7, "name", GAMELAUNCHER::MakePayload(3)));
}

TEST(WndCtrlBaseTest, SetWndHandleStoresTheHandleBeforeTheAttachHook) {
    auto ctrl = std::make_shared<RecordingCtrl>();
    EXPECT_EQ(ctrl->GetWndHandle(), winmsg::kNullHandle);
    ctrl->SetWndHandle(winmsg::Handle{42});
    EXPECT_EQ(ctrl->attached, 1);
    EXPECT_EQ(ctrl->seen_at_attach, winmsg::Handle{42});
    EXPECT_EQ(ctrl->GetWndHandle(), winmsg::Handle{42});
}

}  // namespace
