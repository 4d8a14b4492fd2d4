/*
 * Gives every launcher window its shared base behaviour: the program icon, a resize to the skin's
 * DPI-scaled size once the skin's init notification arrives, and three process-wide registered
 * messages (show toggle, language change, hide) that any top-level window answers. Notify sets
 * placed_ before the first resize, so OnSize leaves the size alone until the window has been
 * placed. Subclasses hook in through OnWindowInitDone and OnLanguageChanged.
 */
#include "ui/base_window.h"

#include <winmsg/registered.h>

#include "pulib/strings.h"

namespace GAMELAUNCHER {
namespace {

using namespace DuiLib;

// Fixed names, so the ids are the same for every window of the process.
const UINT kShowToggle = winmsg::RegisterMessage("{D17D208B-25FD-412C-8071-341234433333}");
const UINT kLanguageChanged = winmsg::RegisterMessage("{D17D208B-25FD-412C-8071-688123433333}");
const UINT kHide = winmsg::RegisterMessage("{D17D208B-25FD-412C-8071-4567126B1123}");

}  // namespace

UINT CBaseWindow::MsgShowToggle() {
    return kShowToggle;
}

UINT CBaseWindow::MsgLanguageChanged() {
    return kLanguageChanged;
}

UINT CBaseWindow::MsgHide() {
    return kHide;
}

void CBaseWindow::InitWindow() {
    SetWindowIcon();
}

void CBaseWindow::SetWindowIcon() {
    // The icon is loaded once into icon_, and later calls reuse that handle for both the big and
    // the small icon.
    if (!icon_) {
        icon_ = LoadIconFile(CPaintManagerUI::GetInstancePath() + L"resource/img/icon.ico");
    }
    const auto icon = reinterpret_cast<LPARAM>(icon_);
    SendMessage(WM_SETICON, ICON_BIG, icon);
    SendMessage(WM_SETICON, ICON_SMALL, icon);
}

void CBaseWindow::Notify(TNotifyUI& msg) {
    WindowImplBase::Notify(msg);
    if (msg.sType != DUI_MSGTYPE_WINDOWINIT) {
        return;
    }
    // From here on OnSize may snap the window back to the scaled size; resizes before the init
    // notification keep whatever size they set.
    placed_ = true;
    // The DPI is set before the resize, so GetInitSize in ApplyScaledInitSize returns the size
    // scaled for the main monitor.
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
    ApplyScaledInitSize();
    if (m_pm.GetRoot()) {
        m_pm.NeedUpdate();
    }
    OnWindowInitDone();
}

void CBaseWindow::ApplyScaledInitSize() {
    RECT rc;
    if (!GetWindowRect(wnd_, &rc)) {
        return;
    }
    // The manager's init size is the skin's size times its DPI scale.
    const SIZE size = m_pm.GetInitSize();
    SetWindowPos(wnd_, rc.left, rc.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CBaseWindow::OnSize(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    WindowImplBase::OnSize(msg, wparam, lparam, handled);
    // A minimized or maximized window keeps the size the system gave it; any other resize after
    // placement is set back to the scaled init size.
    if (placed_ && (GetWindowStyle(wnd_) & (WS_MINIMIZE | WS_MAXIMIZE)) == 0) {
        ApplyScaledInitSize();
    }
    return 0;
}

LRESULT CBaseWindow::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    // An id is compared only when it is nonzero, so a zero id never matches message 0.
    if (msg != 0 && msg == kShowToggle) {
        DuiLib::ShowWindow(wnd_, wparam != 0);
        shown_ = !shown_;
        handled = true;
        return 0;
    }
    if (msg != 0 && msg == kLanguageChanged) {
        // Texts are reloaded before the repaint, so the controls draw the new language's strings
        // before subclasses react.
        CResourceManager::GetInstance()->ReloadText();
        m_pm.Invalidate();
        m_pm.NeedUpdate();
        OnLanguageChanged();
        handled = true;
        return 0;
    }
    if (msg != 0 && msg == kHide) {
        ShowWindow(false, true);
        handled = true;
        return 0;
    }
    handled = false;
    return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
}

int CBaseWindow::BroadcastShowToggle() {
    // wparam is 1, asking the windows to show, while this window counts itself hidden, and 0
    // otherwise; each receiver flips its own shown_ when it handles the toggle.
    return BroadcastToTopLevelWindows(kShowToggle, shown_ ? 0 : 1, 0);
}

}  // namespace GAMELAUNCHER
