/*
 * Builds the launcher's small popup dialogs: a general message box with OK and Cancel buttons, a
 * close-choice box that saves whether closing minimises or quits, and a modal update offer. Each
 * box is created through the base CWindowWnd::Create with a popup style, gets the main monitor's
 * DPI, and is then centred by PlaceOverOwner. Button clicks registered in NotifyMap, and the
 * Escape and Return keys, lead to Answer or Store. These run the caller's callback, if there is
 * one, and then Close with 1 for confirm or 0 otherwise. Creation hands back a raw pointer, or
 * nullptr after deleting the box when the window cannot be made.
 */
#include "ui/msg_boxes.h"

#include <duilib/display.h>
#include <duilib/option.h>

#include <utility>

#include "app/color_set.h"
#include "duilib/resource_manager.h"
#include "pulib/strings.h"
#include "pulib/text_fill.h"
#include "pulib/window_utils.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"

namespace GAMELAUNCHER {
namespace {

using namespace DuiLib;

// A visible popup with a dialog frame; CUpdateMsgBox::Create removes WS_VISIBLE so that box stays
// hidden until Show.
constexpr UINT kBoxStyle = WS_POPUPWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME;

// Creates box over owner at the main monitor's DPI; false (box deleted) when the window failed.
template <class Box>
Box* CreateBox(Box* box, HWND owner, std::wstring_view title) {
    // The base Create is named explicitly because the box classes declare their own static Create,
    // which would hide it.
    if (box->CWindowWnd::Create(owner, title, kBoxStyle, WS_EX_WINDOWEDGE) == HWND{}) {
        TLOGE(L"cannot create the %s window.", std::wstring(title).c_str());
        delete box;
        return nullptr;
    }
    // The DPI is applied only after the window exists, so the first layout uses the skin's
    // unscaled size; CUpdateMsgBox::Create resizes afterwards for this reason.
    box->GetPaintManager().SetDPI(GetMainMonitorDPI());
    return box;
}

// A control missing from the skin is skipped, so a layout without that label still opens.
void SetControlText(CPaintManagerUI& pm, const wchar_t* name, const std::wstring& text) {
    if (CControlUI* control = pm.FindControl(name))
        control->SetText(text);
}

// The box's own title when it has one, else the game's.
std::wstring BoxTitle(const std::wstring& own) {
    // An empty own title falls back to the game name's language text.
    return own.empty() ? GameTitleText() : own;
}

}  // namespace

std::wstring GameTitleText() {
    // The game name from the init manager is UTF-8 and is used as a key into the resource
    // manager's text table, not shown directly.
    const std::wstring key = PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetGameName());
    return CResourceManager::GetInstance()->GetText(key.c_str());
}

// A null control is ignored, so callers can pass a FindControl result without checking it.
void ApplyThemeTextColor(CControlUI* control) {
    if (control)
        control->SetAttribute(L"textcolor", GetAppColorSet().theme_color);
}

// Centres the box inside the rectangle that GetWindowMonitorRect gives for the owner, not over the
// owner window itself; without a valid owner or box rect, the box is only shown where it already
// is.
void PlaceOverOwner(HWND box, HWND owner) {
    RECT self{};
    if (!IsWindow(owner) || !GetWindowRect(box, &self)) {
        ShowWindow(box, true);
        return;
    }
    const auto own = PULIB::GetWindowMonitorRect(owner);
    const int cx = self.right - self.left;
    const int cy = self.bottom - self.top;
    // Example: a 1920x1080 rectangle at the origin and a 400x200 box give x = (1920 - 400) / 2 =
    // 760 and y = (1080 - 200) / 2 = 440.
    const int x = own.left + ((own.right - own.left) - cx) / 2;
    const int y = own.top + ((own.bottom - own.top) - cy) / 2;
    // SWP_SHOWWINDOW also makes the box visible, so moving it is enough to show a box that was
    // hidden.
    SetWindowPos(box, x, y, cx, cy, SWP_NOZORDER | SWP_SHOWWINDOW);
}

// ---- MsgBox, CVerMsgBox ----

MsgBox::MsgBox(std::wstring title, std::wstring text, int style, BoxAnswer answer, std::wstring ok_text,
               std::wstring cancel_text)
    : title_(std::move(title)),
      text_(std::move(text)),
      // A request without button bits still gets the confirming button, or nothing could close the box.
      style_((style & 3) != 0 ? (style & 3) : 1),
      answer_(std::move(answer)),
      ok_text_(std::move(ok_text)),
      cancel_text_(std::move(cancel_text)) {
    // Both buttons end in Answer, so a click and a key press give the callback the same result.
    NotifyMap()
        .On(L"click", L"btnOk", [this](TNotifyUI&) { Answer(true); })
        .On(L"click", L"btnCancel", [this](TNotifyUI&) { Answer(false); });
}

// This two-argument form always asks for both buttons, style 3.
MsgBox::MsgBox(std::wstring title, std::wstring text, BoxAnswer answer, std::wstring ok_text,
               std::wstring cancel_text)
    : MsgBox(std::move(title), std::move(text), 3, std::move(answer), std::move(ok_text),
             std::move(cancel_text)) {}

void MsgBox::InitWindow() {
    SetControlText(m_pm, L"lbTitle", title_);
    SetControlText(m_pm, L"lbMsg", text_);
    if (CControlUI* ok = m_pm.FindControl(L"btnOk")) {
        ok->SetText(ok_text_);
        // Bit 1 of the style shows the OK button and bit 2 shows Cancel; a hidden button keeps its
        // text but cannot be clicked.
        ok->SetVisible((style_ & 1) != 0);
    }
    if (CControlUI* cancel = m_pm.FindControl(L"btnCancel")) {
        cancel->SetText(cancel_text_);
        cancel->SetVisible((style_ & 2) != 0);
        ApplyThemeTextColor(cancel);
    }
}

// Escape confirms only when there is no Cancel button, so an OK-only box is still confirmed.
// Return confirms only when OK is shown. With style 2, both keys answer false. Returning 1 marks
// the key as handled.
LRESULT MsgBox::ResponseDefaultKeyEvent(WPARAM key) {
    const bool ok_shown = (style_ & 1) != 0;
    const bool cancel_shown = (style_ & 2) != 0;
    if (key == VK_ESCAPE) {
        Answer(!cancel_shown);
        return 1;
    }
    if (key == VK_RETURN) {
        Answer(ok_shown);
        return 1;
    }
    return 0;
}

// The callback runs before Close, so it still sees the box alive; Close gets 1 or 0 as the modal
// result.
void MsgBox::Answer(bool ok) {
    if (answer_)
        answer_(ok);
    Close(ok ? 1 : 0);
}

MsgBox* ShowMsgBox(HWND owner, const std::wstring& title, const std::wstring& text, int style,
                   BoxAnswer answer, const std::wstring& ok_text, const std::wstring& cancel_text) {
    // The window title follows BoxTitle, while lbTitle inside the box shows the given title even
    // when it is empty.
    MsgBox* box = CreateBox(new MsgBox(title, text, style, std::move(answer), ok_text, cancel_text), owner,
                            BoxTitle(title));
    if (!box)
        return nullptr;
    // The box is shown with focus before the owner is raised and the box is placed over it.
    box->ShowWindow(true, true);
    PULIB::ShowWindowToFront(owner);
    PlaceOverOwner(*box, owner);
    return box;
}

CVerMsgBox* CVerMsgBox::Create(HWND owner, const std::wstring& title, const std::wstring& text, int,
                               BoxAnswer answer, const std::wstring& ok_text,
                               const std::wstring& cancel_text) {
    // Unlike ShowMsgBox, no explicit ShowWindow is called: the window is created visible through
    // kBoxStyle, and PlaceOverOwner shows it again at its new place.
    CVerMsgBox* box = CreateBox(new CVerMsgBox(title, text, std::move(answer), ok_text, cancel_text), owner,
                                BoxTitle(title));
    if (!box)
        return nullptr;
    PULIB::ShowWindowToFront(owner);
    PlaceOverOwner(*box, owner);
    return box;
}

// ---- MsgCheckBox ----

MsgCheckBox::MsgCheckBox() {
    // Only OK stores the choice; there is no Cancel handler here, and Escape closes without
    // saving.
    NotifyMap().On(L"click", L"btnOk", [this](TNotifyUI&) { Store(); });
}

void MsgCheckBox::Store() {
    auto* minimise = dynamic_cast<COptionUI*>(m_pm.FindControl(L"cbMinimizeSys"));
    // The setting is 1 when the minimise option is selected and 2 otherwise, including when that
    // control is absent from the skin.
    CSettingMgr::GetInstance().SaveSettingClose(minimise && minimise->IsSelected() ? 1 : 2);
    Close(1);
}

// Return saves exactly as the OK button does; Escape closes with 0 and leaves the setting
// unchanged.
LRESULT MsgCheckBox::ResponseDefaultKeyEvent(WPARAM key) {
    if (key == VK_ESCAPE) {
        Close(0);
        return 1;
    }
    if (key == VK_RETURN) {
        Store();
        return 1;
    }
    return 0;
}

MsgCheckBox* MsgCheckBox::Create(HWND owner) {
    // The box is titled with the game's text and is shown only by the SWP_SHOWWINDOW in
    // PlaceOverOwner.
    MsgCheckBox* box = CreateBox(new MsgCheckBox(), owner, GameTitleText());
    if (box)
        PlaceOverOwner(*box, owner);
    return box;
}

void MsgCheckBox::InitWindow() {
    // Every open starts on minimise, whatever setting was saved before.
    Choose(true);
}

// The two options are kept mutually exclusive here by setting both, one to the opposite of the
// other.
void MsgCheckBox::Choose(bool minimise) {
    if (auto* cb = dynamic_cast<COptionUI*>(m_pm.FindControl(L"cbMinimizeSys")))
        cb->Selected(minimise, false);
    if (auto* cb = dynamic_cast<COptionUI*>(m_pm.FindControl(L"cbQuitLauncher")))
        cb->Selected(!minimise, false);
}

// The sender name is checked for any notification type, so a click on a label selects its option
// just as the checkbox does; every message still goes on to WindowImplBase::Notify.
void MsgCheckBox::Notify(TNotifyUI& msg) {
    if (msg.pSender) {
        const CDuiString& name = msg.pSender->GetName();
        if (name == L"cbMinimizeSys" || name == L"lbMinimizeSys")
            Choose(true);
        else if (name == L"cbQuitLauncher" || name == L"lbQuitLauncher")
            Choose(false);
    }
    WindowImplBase::Notify(msg);
}

// ---- CUpdateMsgBox ----

CUpdateMsgBox::CUpdateMsgBox(HWND owner, std::wstring version, BoxAnswer answer, std::wstring channel_name)
    : owner_(owner),
      version_(std::move(version)),
      answer_(std::move(answer)),
      channel_name_(std::move(channel_name)) {
    // The update button counts as accepting and Cancel as declining.
    NotifyMap()
        .On(L"click", L"btnUpdate", [this](TNotifyUI&) { Answer(true); })
        .On(L"click", L"btnCancel", [this](TNotifyUI&) { Answer(false); });
}

void CUpdateMsgBox::Answer(bool update) {
    // Once: a second click before the close is handled must not answer again.
    if (BoxAnswer answer = std::exchange(answer_, nullptr))
        answer(update);
    // Close is still called on a repeated click; only the callback is limited to once.
    Close(update ? 1 : 0);
}

// Return is swallowed without answering, so a stray Enter can never accept the update; only Escape
// or a button ends the box.
LRESULT CUpdateMsgBox::ResponseDefaultKeyEvent(WPARAM key) {
    if (key == VK_ESCAPE) {
        Answer(false);
        return 1;
    }
    return key == VK_RETURN ? 1 : 0;
}

CUpdateMsgBox* CUpdateMsgBox::Create(HWND owner, const std::wstring& version, BoxAnswer answer,
                                     const std::wstring& channel_name) {
    auto* box = new CUpdateMsgBox(owner, version, std::move(answer), channel_name);
    // The box is created hidden and is shown by Show, which also runs it modally.
    if (box->DuiLib::CWindowWnd::Create(owner, GameTitleText(), kBoxStyle & ~WS_VISIBLE, WS_EX_WINDOWEDGE) ==
        HWND{}) {
        TLOGE("cannot create the UpdateMsgBox window.");
        delete box;
        return nullptr;
    }
    box->GetPaintManager().SetDPI(GetMainMonitorDPI());
    // The window was made at the skin's unscaled size; at a larger scale its buttons would be cut off.
    const SIZE size = box->GetPaintManager().GetInitSize();
    RECT rc{};
    // The window keeps its position and only takes the skin's initial size, and only when that
    // size is positive and the rect can be read.
    if (size.cx > 0 && size.cy > 0 && GetWindowRect(box->GetHWND(), &rc))
        SetWindowPos(box->GetHWND(), rc.left, rc.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    return box;
}

void CUpdateMsgBox::InitWindow() {
    // The language text is filled, never used as a printf format: a stray conversion in a translation
    // must not read arguments that are not there.
    const std::wstring version =
        PULIB::FillTextArgs(CResourceManager::GetInstance()->GetText(L"LUANCHER_UPDATE_VERSION"), {version_});
    // An empty filled text leaves the skin's default label in place.
    if (!version.empty())
        SetControlText(m_pm, L"lbUpdateVersion", version);
    // Only whether the channel name is empty matters here; its content is never shown.
    if (!channel_name_.empty())
        SetControlText(m_pm, L"lbUpdateTips",
                       CResourceManager::GetInstance()->GetText(L"LAUNCHER_MIGRATE_ZQV_TIPS"));
}

// Show(false) hides the box and returns 0. Show(true) raises the box, centres it on owner_, and
// returns the modal result, which is the value Answer passed to Close: 1 to update, 0 otherwise.
UINT CUpdateMsgBox::Show(bool show) {
    if (!show) {
        ShowWindow(false);
        return 0;
    }
    PULIB::ShowWindowToFront(*this);
    PlaceOverOwner(*this, owner_);
    return ShowModal();
}

}  // namespace GAMELAUNCHER
