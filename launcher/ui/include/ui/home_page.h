#pragma once
// GAMELAUNCHER::IHomePage: what the main window asks of the home page, the server-driven content around the
// play area (background, announcements, toolbar, navigation links). The home page lives above this library
// (launcher/home), so the window reaches it only through this interface, which the application hands over in
// LauncherWndHost::home_page.
//
// Content operations. Each takes a completion done(ok) and calls it exactly once, on a worker thread:
// true when the cached content of its kind changed and must be shown again, false when there is nothing new
// (up to date, or a failure after which the previous content stays).
//   DownloadResConfig            fetches the resource configuration; returns at once, done on a pool worker.
//                                Only with true may the four below run; the window runs them in this order
//                                on the thread that called done.
//   DownloadBgImage              the background package (the window posts 1296 on true)
//   PostAnnInfo                  the announcements (1297)
//   DownloadToolbarInfo          the toolbar package (1303)
//   DownloadNavigationLinkInfo   the navigation-link package (1304)
//
// Window hooks (UI thread), so that the home controls plug in without the window knowing them:
//   Attach(window)         the window's handle, once, before the skin's controls are built further
//   CreateControl          a control for a class of the skin the toolkit does not know ("AnnLayout",
//                          "ToolbarLayout", "NavigationLinkLayout"), or null for one the home page does not
//                          know either
//   LoadCachedContent      shows what the stores cached at an earlier start (toolbar, announcements,
//                          navigation links, in that order)
//   HandleMessage          every message of the window after its own table (not WM_DESTROY, WM_CLOSE or an
//                          immediate restart); the controls see it in the order announcements, toolbar,
//                          navigation links. Returns true when the window must answer 0 at once (the
//                          announcement control saw a message marked handled).
//   Notify, OnMouseMove    offered before the window's own handling
//   OnTimer                every timer of the window, after the window's own action (the carousel is 100)

#include <cstdint>
#include <functional>
#include <string_view>

#include "duilib/control.h"
#include "duilib/notify.h"
#include "duilib/ui_types.h"
#include "duilib/window_messages.h"
#include "winmsg/message.h"

namespace GAMELAUNCHER {

class CLauncherWnd;

class IHomePage {
public:
    using Done = std::function<void(bool ok)>;

    virtual ~IHomePage() = default;

    virtual void DownloadResConfig(Done done) = 0;
    virtual void DownloadBgImage(Done done) = 0;
    virtual void PostAnnInfo(Done done) = 0;
    virtual void DownloadToolbarInfo(Done done) = 0;
    virtual void DownloadNavigationLinkInfo(Done done) = 0;

    virtual void Attach(winmsg::Handle window) = 0;
    virtual DuiLib::CControlUI* CreateControl(std::wstring_view class_name, CLauncherWnd& wnd) = 0;
    virtual void LoadCachedContent(CLauncherWnd& wnd) = 0;
    virtual bool HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                               bool& handled) = 0;
    virtual void Notify(DuiLib::TNotifyUI& msg) = 0;
    virtual void OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                             bool& handled) = 0;
    virtual void OnTimer(std::uintptr_t id) = 0;
};

}  // namespace GAMELAUNCHER
