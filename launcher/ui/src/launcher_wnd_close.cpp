// The main window's ways out: the close choice, the exit and restart warnings, and the tray icon that the
// close choice hides the window to.
#include <duilib/menu.h>

#include "pulib/window_utils.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "ui/launcher_wnd.h"
#include "ui/msg_box_requests.h"

namespace GAMELAUNCHER {
namespace {

using namespace DuiLib;

constexpr LPARAM kCloseWithWarning = 1;
constexpr LPARAM kCloseAtOnce = 2;
constexpr int kBoxOk = 1;
constexpr int kBoxOkCancel = 3;
constexpr int kShutdownForExit = 1;

bool Ask(const std::function<bool()>& query) {
    return query && query();
}

std::wstring Text(const wchar_t* key) {
    return CResourceManager::GetInstance()->GetText(key);
}

}  // namespace

int CLauncherWnd::ShowMessageBox(const std::wstring& title, const std::wstring& text, int style,
                                 std::function<void(bool)> answer, const std::wstring& ok_key,
                                 const std::wstring& cancel_key) {
    if (!msg_boxes_) {
        return 0;
    }
    return msg_boxes_->ShowMessageBox(title, text, style, std::move(answer), ok_key, cancel_key);
}

int CLauncherWnd::ShowWarningBox(const std::wstring& title, const std::wstring& text, int style,
                                 std::function<void(bool)> answer) {
    return ShowMessageBox(title, text, style, std::move(answer), L"OK", L"CANCEL");
}

LRESULT CLauncherWnd::OnCloseMessage(WPARAM wparam, LPARAM lparam, bool& handled) {
    if (lparam & kCloseAtOnce) {
        // Unhandled: the toolkit's default close destroys the window after the application's exit.
        if (host_.exit_app) {
            host_.exit_app();
        }
        return 0;
    }
    if (lparam & kCloseWithWarning) {
        handled = ExitWarning();
        return 0;
    }
    handled = true;
    const int choice = CSettingMgr::GetInstance().GetSettingClose();
    if (choice == 2) {
        handled = ExitWarning();
        return 0;
    }
    if (choice != 0 || wparam != 1) {
        // Closing from the task bar or the window manager never asks.
        HideToTray(true);
        return 0;
    }
    PULIB::ShowWindowToFront(wnd_);
    if (!msg_boxes_ || GetChildWindow(ChildWindowKind::kCloseChoice) != HWND{}) {
        return 0;  // the box is open already
    }
    msg_boxes_->ShowCloseChoice();
    if (CSettingMgr::GetInstance().GetSettingClose() == 2) {
        Post(WM_CLOSE, 0, 0);
        return 0;
    }
    HideToTray(false);
    return 0;
}

void CLauncherWnd::HideToTray(bool through_host) {
    if (!tray_.IsShown()) {
        // Hidden without a tray icon the window could only come back through a second start: it stays in
        // the task bar instead.
        TLOGI("no tray on this desktop: the launcher window is minimised instead of hidden");
        if (IsWindow(wnd_) && !IsIconic(wnd_)) {
            SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
        }
        Post(kMsgCarousel, 0, 0);
        return;
    }
    hidden_to_tray_ = true;
    if (through_host && host_.hide_app) {
        host_.hide_app();
    } else {
        HideChildWindows();
    }
}

bool CLauncherWnd::ExitWarning() {
    const wchar_t* key = nullptr;
    int style = kBoxOkCancel;
    bool can_end = true;
    if (Ask(host_.is_game_running)) {
        key = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING";
    } else if (Ask(host_.is_game_installing)) {
        key = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_INSTALLING";
        style = kBoxOk;
        can_end = false;
    } else if (Ask(host_.is_repair_checking)) {
        key = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_REPAIRING";
        style = kBoxOk;
        can_end = false;
    } else if (IsIdle()) {
        if (host_.exit_app) {
            host_.exit_app();
        }
        return false;
    } else {
        key = L"WARNING_FOR_EXITING_LAUNCHER";
    }
    const int result = ShowWarningBox(Text(L"WARNING"), Text(key), style, nullptr);
    // What runs may have changed while the box was open.
    if (result == 1 && can_end && !Ask(host_.is_game_installing) && !Ask(host_.is_repair_checking)) {
        if (Ask(host_.is_game_running) && host_.shutdown_game) {
            host_.shutdown_game(kShutdownForExit);
        }
        Post(WM_CLOSE, 0, kCloseAtOnce);
    }
    return true;
}

void CLauncherWnd::RestartWarning() {
    const wchar_t* key = nullptr;
    bool can_restart = true;
    if (Ask(host_.is_game_running)) {
        key = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING";
    } else if (Ask(host_.is_game_installing)) {
        key = L"WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_INSTALLING";
        can_restart = false;
    } else if (IsIdle()) {
        if (host_.restart_app) {
            host_.restart_app(std::wstring());
        }
        return;
    } else {
        key = L"WARNING_FOR_EXITING_LAUNCHER";
    }
    const int result = ShowWarningBox(Text(L"WARNING"), Text(key), kBoxOkCancel, nullptr);
    if (result == 1 && can_restart && !Ask(host_.is_game_installing)) {
        if (Ask(host_.is_game_running) && host_.shutdown_game) {
            host_.shutdown_game(kShutdownForExit);
        }
        Post(kMsgRestart, 0, 0);
    }
}

// ---- tray ----

void CLauncherWnd::AddTrayIcon() {
    tray_added_ = true;  // followed from now on, also while the desktop shows no tray
    if (!tray_.Add()) {
        // A desktop without a tray is no fault: the window is minimised instead of hidden.
        TLOG(tray_.LastError() == DuiLib::kTrayErrorNoTray ? 4 : 5, "tray icon show failed,code=%lu.",
             tray_.LastError());
    }
}

void CLauncherWnd::OnTrayMessage(LPARAM mouse) {
    switch (mouse) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            OnMenuOpen();
            break;
        case WM_RBUTTONUP: {
            const POINT pt = GetTrayEventPoint();
            ShowTrayMenu(pt.x, pt.y);
            break;
        }
        case kTrayShownChanged:
            OnTrayShownChanged();
            break;
        default:
            break;
    }
}

void CLauncherWnd::OnTrayShownChanged() {
    if (tray_.IsShown()) {
        TLOGI("tray icon shown");
        return;
    }
    TLOGI("the desktop's tray went away");
    if (!hidden_to_tray_ || !IsWindow(wnd_) || IsWindowVisible(wnd_)) {
        return;
    }
    // Hidden by the close choice, the window would have no way back: it returns to the task bar.
    hidden_to_tray_ = false;
    TLOGI("no tray on this desktop: the launcher window is minimised instead of hidden");
    ShowWindow(true, false);
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
}

void CLauncherWnd::ShowTrayMenu(int x, int y) {
    CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(&check_info_);
    if (tray_menu_ && IsWindow(tray_menu_->GetHWND())) {
        tray_menu_->ShowWindow(false, false);
    }
    tray_menu_ = std::make_shared<CMenuWnd>();
    // Upwards from the point, as from a panel at the screen's bottom; the menu itself opens downwards from
    // a panel at the top and leftwards at the right edge, and stays inside the work area.
    if (!tray_menu_->Init(nullptr, L"XML_MENU_TRAY", POINT{x, y}, &m_pm, nullptr,
                          eMenuAlignment_Left | eMenuAlignment_Bottom)) {
        TLOGE("the tray menu cannot be built");
    }
}

}  // namespace GAMELAUNCHER
