// The launcher's button control: created from skins only once registered, found by its own interface
// name (letter case counts) and by the standard button's (any case).
#include "ui/button_ex.h"

#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using namespace DuiLib;

// The skin's only custom element is a ButtonEx named go inside a root layout, so whether go gets
// built depends solely on how the class is registered.
const wchar_t* kButtonSkin =
    LR"(<Window size="200,100"><VerticalLayout name="root"><ButtonEx name="go" text="Go"/></VerticalLayout></Window>)";

struct Clicks : INotifyUI {
    std::vector<std::wstring> senders;
    void Notify(TNotifyUI& msg) override {
        if (msg.sType == L"click" && msg.pSender) {
            senders.emplace_back(msg.pSender->GetName());
        }
    }
};

TEST(ButtonEx, SkinsCreateItOnlyAfterRegistrationAndItWorksAsAButton) {
    // With a null factory under this name, the build below is expected to skip the ButtonEx and
    // leave at least one diagnostic, while still attaching the rest of the skin.
    CControlFactory::GetInstance()->RegistControl(L"CButtonExUI", nullptr);
    {
        CPaintManagerUI pm;
        CDialogBuilder builder;
        ASSERT_TRUE(pm.AttachDialog(builder.Create(kButtonSkin, nullptr, nullptr, &pm)));
        EXPECT_EQ(pm.FindControl(L"go"), nullptr);
        ASSERT_FALSE(builder.GetDiagnostics().empty());
    }

    // After registration the same skin must build with no diagnostics and give a control that is a
    // CButtonExUI.
    RegisterCButtonExUI();
    CPaintManagerUI pm;
    CDialogBuilder builder;
    ASSERT_TRUE(pm.AttachDialog(builder.Create(kButtonSkin, nullptr, nullptr, &pm)));
    EXPECT_TRUE(builder.GetDiagnostics().empty());
    pm.SetClientSize(SIZE{200, 100});
    pm.RunLoopTurnWork();
    auto* go = dynamic_cast<CButtonExUI*>(pm.FindControl(L"go"));
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->GetClass(), L"CButtonExUI");
    EXPECT_EQ(go->GetText(), L"Go");
    Clicks clicks;
    pm.AddNotifier(&clicks);
    // Activate must succeed and raise exactly one click notification, sent by go, to the notifier
    // added just before.
    EXPECT_TRUE(go->Activate());
    EXPECT_EQ(clicks.senders, std::vector<std::wstring>{L"go"});
    pm.RemoveNotifier(&clicks);
}

TEST(ButtonEx, InterfaceNames) {
    CButtonExUI button;
    // The class's own name matches only in its exact letter case, while Button matches in both
    // cases given and Label is found too; Option is not an interface of this control.
    struct Case {
        const wchar_t* name;
        bool found;
    } cases[] = {
        {L"CButtonExUI", true}, {L"cbuttonexui", false}, {L"CBUTTONEXUI", false}, {L"Button", true},
        {L"BUTTON", true},      {L"Label", true},        {L"Option", false},
    };
    for (const auto& c : cases) {
        // The streamed name narrows each wchar_t to a char, which is enough for these ASCII names
        // in a failure message.
        EXPECT_EQ(button.GetInterface(c.name), c.found ? &button : nullptr)
            << std::string(c.name, c.name + std::wcslen(c.name));
    }
}

}  // namespace
