#pragma once
// The main window headless over a small skin, for the window's tests: a fake tray, a temp program folder
// (the settings land there), a host that records what the window asks of the application.

#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/launcher_option.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace launcher_wnd_test {

inline constexpr int kSkinWidth = 640;
inline constexpr int kSkinHeight = 360;
inline constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="640,360">
  <VerticalLayout name="root">
    <Label name="wnd_title" height="20"/>
    <Label name="lab_step" height="20"/>
    <Label name="lab_desc" height="20"/>
    <Label name="lab_speed" height="20"/>
    <Container height="8">
      <Label name="lab_bg" width="400" height="8"/>
      <Label name="lab_fg" float="true" floatpercent="0,0,0,1"/>
    </Container>
    <HorizontalLayout name="h_layout_play" width="281" height="80">
      <Button name="btn_play" width="281"/>
      <HorizontalLayout name="options" width="80" visible="false">
        <Button name="btn_option"/>
      </HorizontalLayout>
    </HorizontalLayout>
    <Button name="setbtn" width="20" height="20"/>
  </VerticalLayout>
</Window>)";

inline void Pump() {
    winmsg::Message message;
    while (winmsg::PeekMessage(&message)) {
        winmsg::DispatchMessage(message);
    }
}

// The window, noting the home-content and carousel messages (1302, 1301) it receives.
class RecordingWnd : public GAMELAUNCHER::CLauncherWnd {
public:
    using CLauncherWnd::CLauncherWnd;
    std::vector<std::pair<DuiLib::UINT, DuiLib::LPARAM>> TakeSeen() { return std::exchange(seen_, {}); }

protected:
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override {
        if (msg == kMsgRefreshHome || msg == kMsgCarousel) {
            seen_.emplace_back(msg, lparam);
        }
        return CLauncherWnd::HandleCustomMessage(msg, wparam, lparam, handled);
    }

private:
    std::vector<std::pair<DuiLib::UINT, DuiLib::LPARAM>> seen_;
};

class LauncherWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DuiLib::SetDisplayMode(DuiLib::DisplayMode::Headless));
        DuiLib::SetTrayHost(tray_);
        testkit::WriteFile(dir_.path() / "skin" / "launcher.xml", kSkin);
        for (const char* skin : {"msg_box.xml", "check_box.xml", "menu_tray.xml"}) {
            std::filesystem::copy_file(std::filesystem::path(VANTOR_RESOURCE_DIR) / "skin" / skin,
                                       dir_.path() / "skin" / skin);
        }
        DuiLib::CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()) + L"/");
        ASSERT_TRUE(DuiLib::CResourceManager::GetInstance()->LoadResource(
            LR"(<Res><Xml id="XML_LAUNCHER" path="skin/launcher.xml"/>)"
            LR"(<Xml id="XML_MSG_BOX" path="skin/msg_box.xml"/>)"
            LR"(<Xml id="XML_CHECK_BOX" path="skin/check_box.xml"/>)"
            LR"(<Xml id="XML_MENU_TRAY" path="skin/menu_tray.xml"/></Res>)"));
        host_.dispatch_cmd = [this](int id, int mode) {
            dispatched_.emplace_back(id, mode);
            return true;
        };
    }
    void TearDown() override {
        if (wnd_ && DuiLib::IsWindow(wnd_->GetHWND())) {
            DuiLib::DestroyWindow(wnd_->GetHWND());
        }
        wnd_.reset();
        recording_.reset();
        // The window's end posts the quit message; take it off the queue.
        Pump();
        DuiLib::SetTrayHost(nullptr);
        DuiLib::CResourceManager::GetInstance()->ResetResourceMap();
        DuiLib::CPaintManagerUI::Term();
    }

    // The window, laid out and shown by its first layout (the loop's turn); or, unless first_layout, made as
    // the launcher makes it, hidden at its skin's size, which nothing shows before that layout.
    void Create(bool first_layout = true) {
        recording_ = std::make_shared<RecordingWnd>(options_, host_);
        wnd_ = recording_;
        const DuiLib::HWND made =
            first_layout ? wnd_->Create(DuiLib::HWND{}, L"", DuiLib::WS_POPUP, 0)
                         : wnd_->Create(DuiLib::HWND{}, L"", DuiLib::WS_POPUP, 0, DuiLib::CW_USEDEFAULT,
                                        DuiLib::CW_USEDEFAULT, kSkinWidth, kSkinHeight);
        ASSERT_NE(made, DuiLib::HWND{});
        Pump();
        if (first_layout) {
            wnd_->GetPaintManager().RunLoopTurnWork();  // the layout of the loop's turn
        }
    }
    DuiLib::CControlUI* Find(const wchar_t* name) { return wnd_->GetPaintManager().FindControl(name); }
    void Click(const wchar_t* name) {
        wnd_->GetPaintManager().SendNotify(Find(name), DuiLib::DUI_MSGTYPE_CLICK);
    }

    testkit::TempDir dir_;
    // The settings (the close choice) are written under the program folder.
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", dir_.Sub("program")};
    std::shared_ptr<DuiLib::FakeTrayHost> tray_ = std::make_shared<DuiLib::FakeTrayHost>();
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    GAMELAUNCHER::LauncherWndHost host_;
    std::vector<std::pair<int, int>> dispatched_;
    std::shared_ptr<GAMELAUNCHER::CLauncherWnd> wnd_;
    std::shared_ptr<RecordingWnd> recording_;
};

}  // namespace launcher_wnd_test
