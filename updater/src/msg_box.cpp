/*
 * Builds and runs a small modal question box over an owner window. Show creates the box, sets its
 * message, shows or hides each button and relabels it, and places the box. The caller owns the
 * returned box, runs it with ShowModalAnswer and then deletes it. The constructor's notify map
 * turns the two button clicks into private close codes and rescales the layout once the window
 * initialises. ShowModalAnswer reduces every close to 1 for OK and 0 for anything else.
 */
#include "updater/msg_box.h"

#include "pulib/window_utils.h"

namespace {

// The close codes of the two buttons, apart from the toolkit's own (IDOK, IDCANCEL...), so that only the
// OK button confirms; every other close counts as 0.
constexpr DuiLib::UINT kAnswerOk = 1001;
constexpr DuiLib::UINT kAnswerCancel = 1000;

}  // namespace

CMsgBox* CMsgBox::Show(DuiLib::HWND owner, const std::wstring& text, bool cancel_visible, bool ok_visible,
                       const std::wstring& cancel_text, const std::wstring& ok_text) {
    // The box is heap-made. If Create fails, it is deleted here and nullptr is returned, so a
    // caller must test the result before running it.
    auto* box = new CMsgBox();
    const DuiLib::UINT style = DuiLib::WS_POPUP | DuiLib::WS_VISIBLE | DuiLib::WS_CLIPSIBLINGS |
                               DuiLib::WS_CLIPCHILDREN | DuiLib::WS_CAPTION | DuiLib::WS_SYSMENU;
    if (box->Create(owner, L"", style, DuiLib::WS_EX_WINDOWEDGE) == winmsg::kNullHandle) {
        delete box;
        return nullptr;
    }
    DuiLib::CPaintManagerUI& pm = box->GetPaintManager();
    if (DuiLib::CControlUI* cancel = pm.FindControl(L"btnCancel")) {
        cancel->SetVisible(cancel_visible);
        // An empty caption leaves the button with the skin's own text; only a non-empty one
        // replaces it.
        if (!cancel_text.empty()) {
            cancel->SetText(cancel_text);
        }
    }
    if (DuiLib::CControlUI* ok = pm.FindControl(L"btnOk")) {
        ok->SetVisible(ok_visible);
        if (!ok_text.empty()) {
            ok->SetText(ok_text);
        }
    }
    if (DuiLib::CControlUI* message = pm.FindControl(L"lbMsg")) {
        message->SetText(text);
    }
    const auto rc = PULIB::GetWindowMonitorRect(owner);
    // The box covers the owner's whole monitor rectangle only when the owner is a live window and
    // that rectangle has positive width and height. Otherwise the box keeps its own size and is
    // just shown.
    if (DuiLib::IsWindow(owner) && rc.right > rc.left && rc.bottom > rc.top) {
        DuiLib::SetWindowPos(box->GetHWND(), rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                             DuiLib::SWP_NOZORDER | DuiLib::SWP_SHOWWINDOW);
    } else {
        box->ShowWindow(true);
    }
    return box;
}

int CMsgBox::ShowModalAnswer() {
    // Example: an OK click closes with 1001, giving 1. Cancel (1000), the caption's close button,
    // or a Close(0) from outside all give 0.
    return ShowModal() == kAnswerOk ? 1 : 0;
}

void CMsgBox::InitWindow() {
    DuiLib::CPaintManagerUI& pm = GetPaintManager();
    if (DuiLib::CControlUI* title = pm.FindControl(L"lbTitle")) {
        // The title is the resource text named HINT in whatever language was loaded before the box
        // is created.
        title->SetText(DuiLib::CResourceManager::GetInstance()->GetText(L"HINT"));
    }
}

CMsgBox::CMsgBox() {
    NotifyMap()
        .On(L"click", L"btnOk", [this](DuiLib::TNotifyUI&) { Close(kAnswerOk); })
        .On(L"click", L"btnCancel", [this](DuiLib::TNotifyUI&) { Close(kAnswerCancel); })
        .On(DuiLib::DUI_MSGTYPE_WINDOWINIT, [this](DuiLib::TNotifyUI&) {
            // The box is laid out at the scale of the main monitor, as its owner is.
            m_pm.SetDPI(DuiLib::GetMainMonitorDPI());
            // The root can be null when no layout was loaded. NeedUpdate lays the tree out again
            // at the new scale.
            if (DuiLib::CControlUI* root = m_pm.GetRoot()) {
                root->NeedUpdate();
            }
        });
}

DuiLib::LRESULT CMsgBox::HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam) {
    if (msg == DuiLib::WM_NCLBUTTONDBLCLK) {
        return 0;  // no maximising by a double click on the caption
    }
    return WindowImplBase::HandleMessage(msg, wparam, lparam);
}
