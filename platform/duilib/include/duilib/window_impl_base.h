#pragma once
// WindowImplBase: the base of every skinned window. It builds its skin when the window is created, keeps
// the paint manager, routes notifications through the notify map, and gives each window message a
// virtual slot a window may override.
//
// Message order (HandleMessage): WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCHITTEST, WM_SIZE, WM_SYSCOMMAND,
// WM_KEYDOWN, WM_KILLFOCUS, WM_SETFOCUS, the mouse buttons, WM_MOUSEMOVE and WM_MOUSEWHEEL go to their
// On... slot first; a slot that leaves the handled flag false (most do by default, OnClose included) lets
// the message go on to HandleCustomMessage, then to the paint manager's input handling (controls), then
// to the default window procedure. So raw mouse and wheel messages reach the window before its controls,
// and Close(code) arrives in HandleCustomMessage as WM_CLOSE with wParam = code.
//
// Creation (WM_CREATE): the skin (GetSkinFile: a skin-file id, a path under the skin folder or XML text)
// is built with the window as the builder's callback; the window takes the skin's size (DPI-scaled) and
// keeps its position; then InitWindow runs. A skin that cannot be built fails the creation.
//
// Hit test (on screen: dragging and resizing of frameless windows): inside the skin's size box at the
// edges: the resize codes (not while maximised); inside the caption rectangle (left, top and bottom from
// the window's top-left, right from its right edge): HTCAPTION, unless the control under the point takes
// input (a button, option, edit, combo or list); else HTCLIENT.
//
// Default clicks: "closebtn" closes with IDOK, "minbtn", "maxbtn" and "restorebtn" send the system
// commands.
//
// Threads: the window's thread.

#include <duilib/control.h>
#include <duilib/dialog_builder.h>
#include <duilib/notify.h>
#include <duilib/paint_manager.h>
#include <duilib/resource_manager.h>
#include <duilib/window.h>

#include <optional>

namespace DuiLib {

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    virtual void InitWindow() {}
    void OnFinalMessage(HWND wnd) override;
    void Notify(TNotifyUI& msg) override;

    CPaintManagerUI& GetPaintManager() { return m_pm; }

    CControlUI* CreateControl(std::wstring_view class_name) override;
    std::optional<CDuiString> QueryControlText(const wchar_t* id, const wchar_t* type) override;

protected:
    virtual CDuiString GetSkinFile() = 0;
    virtual CDuiString GetSkinFolder() { return {}; }
    virtual UINT GetStyle() const;

    virtual void OnClick(TNotifyUI& msg);
    // VK_RETURN and VK_ESCAPE: FALSE (0) lets them through.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wparam);

    virtual LRESULT OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnNcHitTest(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnSize(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnKeyDown(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnKillFocus(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnSetFocus(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnLButtonDown(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnLButtonUp(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnMouseMove(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT OnMouseWheel(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled);
    LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

    CPaintManagerUI* GetPaintManagerForLoop() override { return &m_pm; }

    CPaintManagerUI m_pm;

private:
    void UpdateMaxRestoreButtons();
};

}  // namespace DuiLib
