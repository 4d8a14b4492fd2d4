/*
 * Builds a window's control tree from a skin file on WM_CREATE and routes its native messages.
 * HandleMessage sends each listed message to an overridable On* handler. Anything left unhandled
 * goes to HandleCustomMessage, then to the paint manager once it paints this window, then to
 * CWindowWnd. Control notifications arrive in Notify and are dispatched through the notify map,
 * where the constructor routes clicks to OnClick. OnNcHitTest turns the paint manager's size box
 * and caption rectangle into resize and drag hit codes, and OnFinalMessage undoes the
 * registrations OnCreate made.
 */
#include <duilib/window_impl_base.h>
#include <timber/timber.h>

#include "window_internal.h"

namespace DuiLib {

namespace {

// Controls that take the pointer themselves: the caption does not drag through them.
bool TakesInput(CControlUI* c) {
    // A control that answers to any of these interfaces keeps the press, so it stays a click
    // instead of starting a caption drag.
    for (const wchar_t* kind : {L"Button", L"Edit", L"Combo", L"List"}) {
        if (c->GetInterface(kind)) {
            return true;
        }
    }
    return false;
}

}  // namespace

WindowImplBase::WindowImplBase() {
    // Every click notification, from any control, reaches the overridable OnClick through the map
    // that Notify dispatches.
    NotifyMap().On(DUI_MSGTYPE_CLICK, [this](TNotifyUI& msg) { OnClick(msg); });
}

WindowImplBase::~WindowImplBase() {
    // While this class still exists, so its handlers see the last messages.
    if (IsWindow(wnd_)) {
        DestroyWindow(wnd_);
    }
}

// Removes this window as a notifier (added in OnCreate), along with its timers and its text query
// interface. Anything new registered in OnCreate needs undoing here.
void WindowImplBase::OnFinalMessage(HWND) {
    m_pm.RemoveNotifier(this);
    m_pm.RemoveAllTimers();
    CResourceManager::GetInstance()->RemoveTextQueryInterface(this);
}

void WindowImplBase::Notify(TNotifyUI& msg) {
    LoopDispatch(msg);
}

CControlUI* WindowImplBase::CreateControl(std::wstring_view) {
    return nullptr;
}

std::optional<CDuiString> WindowImplBase::QueryControlText(const wchar_t*, const wchar_t*) {
    return std::nullopt;
}

UINT WindowImplBase::GetStyle() const {
    return WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
}

// A notification with no sender is ignored. Names must match exactly, and any other name does
// nothing here.
void WindowImplBase::OnClick(TNotifyUI& msg) {
    if (!msg.pSender) {
        return;
    }
    const CDuiString& name = msg.pSender->GetName();
    if (name == L"closebtn") {
        Close(IDOK);
    } else if (name == L"minbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    } else if (name == L"maxbtn") {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
    } else if (name == L"restorebtn") {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    }
}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM) {
    return 0;
}

// The manager is initialised before the builder runs because the builder receives &m_pm. Returning
// -1 makes creation fail when the skin cannot be built.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
    handled = true;
    m_pm.Init(wnd_);
    m_pm.SetWakeHandler([] { detail::RequestTurn(); });
    CDialogBuilder builder;
    // For example, folder "skin" and file "main.xml" give "skin/main.xml". An empty folder leaves
    // just the file name.
    const CDuiString skin = GetSkinFolder().empty() ? GetSkinFile() : GetSkinFolder() + L"/" + GetSkinFile();
    auto root = builder.Create(skin.c_str(), nullptr, this, &m_pm);
    if (!root) {
        TLOGE(L"window %s: the skin %s cannot be built", CDuiString(GetWindowClassName()).c_str(),
              skin.c_str());
        return -1;
    }
    m_pm.AttachDialog(std::move(root));
    // Registered only after the dialog is attached, so notifications start once the tree exists.
    m_pm.AddNotifier(this);
    RECT rc;
    GetWindowRect(wnd_, &rc);
    const SIZE init = m_pm.GetInitSize();
    // The skin's initial size is applied only when both sides are positive; otherwise the created
    // size stays.
    if (init.cx > 0 && init.cy > 0) {
        SetWindowPos(wnd_, 0, 0, init.cx, init.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Read again because SetWindowPos may have changed the size. InitWindow runs last so overrides
    // see the built tree and final client size.
    GetWindowRect(wnd_, &rc);
    m_pm.SetClientSize(SIZE{rc.Width(), rc.Height()});
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lparam, bool& handled) {
    handled = true;
    POINT pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(wnd_, &pt);
    RECT client;
    GetClientRect(wnd_, &client);
    // A maximized window gets no resize borders. A box side of 0 disables that edge. For example,
    // with box.left = 4, box.top = 4 and the point at (2,1), the result is HTTOPLEFT.
    if (!IsZoomed(wnd_)) {
        const RECT box = m_pm.GetSizeBox();
        const bool left = box.left > 0 && pt.x < client.left + box.left;
        const bool right = box.right > 0 && pt.x >= client.right - box.right;
        if (box.top > 0 && pt.y < client.top + box.top) {
            return left ? HTTOPLEFT : (right ? HTTOPRIGHT : HTTOP);
        }
        if (box.bottom > 0 && pt.y >= client.bottom - box.bottom) {
            return left ? HTBOTTOMLEFT : (right ? HTBOTTOMRIGHT : HTBOTTOM);
        }
        if (left) {
            return HTLEFT;
        }
        if (right) {
            return HTRIGHT;
        }
    }
    const RECT caption = m_pm.GetCaptionRect();
    // Caption left and right are insets from the client edges, while top and bottom are measured
    // from the client top. A point over no control, or over an input control, stays HTCLIENT.
    if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
        pt.y < caption.bottom) {
        CControlUI* c = m_pm.FindControl(pt);
        if (c && !TakesInput(c)) {
            return HTCAPTION;
        }
    }
    return HTCLIENT;
}

void WindowImplBase::UpdateMaxRestoreButtons() {
    const bool zoomed = IsZoomed(wnd_);
    if (CControlUI* max = m_pm.FindControl(L"maxbtn")) {
        max->SetVisible(!zoomed);
    }
    if (CControlUI* restore = m_pm.FindControl(L"restorebtn")) {
        restore->SetVisible(zoomed);
    }
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    UpdateMaxRestoreButtons();
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM wparam, LPARAM, bool& handled) {
    // The low four bits of wparam are used by the system, so they are masked off before comparing.
    // Close is rerouted to WM_CLOSE so the OnClose path runs.
    if ((wparam & 0xFFF0) == SC_CLOSE) {
        handled = true;
        SendMessage(WM_CLOSE);
        return 0;
    }
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM wparam, LPARAM, bool& handled) {
    handled = false;
    // Only Enter and Escape reach ResponseDefaultKeyEvent. Its default of 0 leaves them unhandled,
    // so they pass on.
    if (wparam == VK_RETURN || wparam == VK_ESCAPE) {
        const LRESULT r = ResponseDefaultKeyEvent(wparam);
        handled = r != 0;
        return r;
    }
    return 0;
}

LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnLButtonUp(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::OnMouseWheel(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    // Each On* handler sets handled itself; messages not listed fall to false.
    bool handled = true;
    switch (msg) {
        case WM_CREATE:
            result = OnCreate(msg, wparam, lparam, handled);
            break;
        case WM_CLOSE:
            result = OnClose(msg, wparam, lparam, handled);
            break;
        case WM_DESTROY:
            result = OnDestroy(msg, wparam, lparam, handled);
            break;
        case WM_NCHITTEST:
            result = OnNcHitTest(msg, wparam, lparam, handled);
            break;
        case WM_SIZE:
            result = OnSize(msg, wparam, lparam, handled);
            break;
        case WM_SYSCOMMAND:
            result = OnSysCommand(msg, wparam, lparam, handled);
            break;
        case WM_KEYDOWN:
            result = OnKeyDown(msg, wparam, lparam, handled);
            break;
        case WM_KILLFOCUS:
            result = OnKillFocus(msg, wparam, lparam, handled);
            break;
        case WM_SETFOCUS:
            result = OnSetFocus(msg, wparam, lparam, handled);
            break;
        case WM_LBUTTONDOWN:
            result = OnLButtonDown(msg, wparam, lparam, handled);
            break;
        case WM_LBUTTONUP:
            result = OnLButtonUp(msg, wparam, lparam, handled);
            break;
        case WM_MOUSEMOVE:
            result = OnMouseMove(msg, wparam, lparam, handled);
            break;
        case WM_MOUSEWHEEL:
            result = OnMouseWheel(msg, wparam, lparam, handled);
            break;
        default:
            handled = false;
            break;
    }
    if (handled) {
        return result;
    }
    result = HandleCustomMessage(msg, wparam, lparam, handled);
    if (handled) {
        return result;
    }
    // The paint manager's paint window is checked against this window, so it is not consulted
    // until OnCreate has called Init with it.
    if (m_pm.GetPaintWindow() == wnd_ && m_pm.MessageHandler(msg, wparam, lparam, result)) {
        return result;
    }
    return CWindowWnd::HandleMessage(msg, wparam, lparam);
}

}  // namespace DuiLib
