// The toolbar's and the navigation links' share of the main window's hooks.
#include <string>

#include "app/launcher_option.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/navigation_link_mgr.h"
#include "home/navigation_link_wnd.h"
#include "home/toolbar_mgr.h"
#include "home/toolbar_wnd.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "ui/launcher_wnd.h"

namespace lau {

namespace {
constexpr int kCmdOpenUrl = 7;
}

// Does nothing when no execute_cmd hook was installed; otherwise it sends kCmdOpenUrl with the URL
// as the first string and an empty second one.
void LauncherWndCtrl::OpenUrl(const std::string& url) const {
    if (services_.execute_cmd)
        services_.execute_cmd(kCmdOpenUrl, url, std::string());
}

DuiLib::CControlUI* LauncherWndCtrl::CreateLinkControl(std::wstring_view class_name,
                                                       GAMELAUNCHER::CLauncherWnd& wnd) {
    // The controls live in the window's tree; the page only keeps them to pass the window's messages on.
    std::weak_ptr<WndCtrlBase> weak = weak_from_this();
    // The callback holds only a weak reference, so the controls cannot keep this controller alive,
    // and a click that arrives after the controller is gone is dropped.
    auto open = [weak](const std::string& url) {
        if (auto self = weak.lock())
            std::static_pointer_cast<LauncherWndCtrl>(self)->OpenUrl(url);
    };
    // Each recognised layout name builds its control and keeps the pointer, so LoadCachedLinks,
    // ForwardToLinkControls and NotifyLinkControls can reach it; any other name gives nullptr.
    if (class_name == L"ToolbarLayout") {
        toolbar_ = new CToolbarWnd(&wnd, services_.options, open);
        return toolbar_;
    }
    if (class_name == L"NavigationLinkLayout") {
        navigation_link_ = new NavigationLinkWnd(&wnd, services_.options, open);
        return navigation_link_;
    }
    return nullptr;
}

void LauncherWndCtrl::LoadCachedLinks() {
    // Without options the settings are queried with an empty language.
    const std::string language = services_.options ? services_.options->GetLanguage() : std::string();
    CSettingMgr& settings = CSettingMgr::GetInstance();
    const ImageNodeInfo toolbar = settings.GetToolbarNode(language);
    // A cached toolbar file that no longer loads has its settings node removed, so the node stops
    // pointing at a file that cannot be used.
    if (CToolbarMgr::GetInstance().Init(PULIB::Utf8ToWide(toolbar.path))) {
        // The store is loaded even when no toolbar control was built; only the refresh of the
        // window depends on the control.
        if (toolbar_)
            toolbar_->InitWindow();
    } else {
        settings.RemoveToolbarNode(language);
    }
    const ImageNodeInfo links = settings.GetNavigationLinkNode(language);
    if (NavigationLinkMgr::GetInstance().Init(PULIB::Utf8ToWide(links.path))) {
        if (navigation_link_)
            navigation_link_->InitWindow();
    } else {
        settings.RemoveNavigationLinkNode(language);
    }
}

void LauncherWndCtrl::ForwardToLinkControls(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                            bool& handled) {
    // Both controls get every message with the same handled flag, so the second one sees any flag
    // the first has already set.
    if (toolbar_)
        toolbar_->HandleMessage(msg, wparam, lparam, handled);
    if (navigation_link_)
        navigation_link_->HandleMessage(msg, wparam, lparam, handled);
}

void LauncherWndCtrl::NotifyLinkControls(DuiLib::TNotifyUI& msg) {
    if (toolbar_)
        toolbar_->Notify(msg);
    if (navigation_link_)
        navigation_link_->Notify(msg);
}

}  // namespace lau
