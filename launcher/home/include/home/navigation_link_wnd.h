#pragma once
// NavigationLinkWnd ("NavigationLinkLayout" in the main window's skin): up to two square image buttons
// that open web pages, built from NavigationLinkMgr's list.
//
// Children come from the skin "XML_NAVIGATIONLINK", which must hold a container named "navigationlink".
// InitWindow (start-up, and message 1304) rebuilds the buttons from scratch: one 80 x 80
// "navigationlinkbtn_<index>" per link among the first two whose icon is in the navigation-link node's
// image folder. When the list holds a single link its button is pushed to the control's right edge (left
// padding = the control's width at 100 % less 80). With no button the control and its container hide.
// A click opens the button's URL through open_url (the application's command 7); none: nothing.
//
// Threads: the window's thread only; the list is copied from the store at every build.

#include <duilib/container.h>
#include <duilib/window_impl_base.h>

#include <functional>
#include <memory>
#include <string>

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

class NavigationLinkWnd : public DuiLib::CContainerUI {
public:
    using OpenUrl = std::function<void(const std::string& url)>;

    NavigationLinkWnd(DuiLib::WindowImplBase* owner, std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options,
                      OpenUrl open_url);
    ~NavigationLinkWnd() override;

    bool InitWindow();
    DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                  bool& handled);
    void Notify(DuiLib::TNotifyUI& msg);

    static constexpr DuiLib::UINT kMsgNavigationLinkReady = 1304;

private:
    DuiLib::CContainerUI* inner_ = nullptr;
    DuiLib::WindowImplBase* owner_ = nullptr;
    int width_ = 0;
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_;
    OpenUrl open_url_;
};
