/*
 * A single-line text edit control built on CLabelUI: caret_ and anchor_ are character indexes into
 * the label's text, and the selection lies between them in either order. Edits go through
 * ReplaceSel and DeleteSelection, which write the text with CLabelUI::SetText; user edits then
 * call Changed, which repaints and sends a text-changed notification. DoEvent sends mouse clicks
 * and drags to HitTest, keys to KeyDown, typed characters to ReplaceSel, and input-method text to
 * composition_, which is drawn at the caret but never stored in the text. Painting shows the tip
 * when empty, masks the text in password mode, and places selection, underline and caret with
 * TextX.
 */
#include <duilib/clipboard.h>
#include <duilib/edit.h>
#include <duilib/input.h>
#include <duilib/paint_manager.h>
#include <duilib/window_messages.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "attr_parse.h"
#include "state_image.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;
using detail::ParseInt;

CEditUI::CEditUI() {
    text_style_ = DT_SINGLELINE | DT_VCENTER;
    SetCursor(IDC_IBEAM);
}

std::wstring_view CEditUI::GetClass() const {
    return L"EditUI";
}

CControlUI* CEditUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Edit") ? this : CLabelUI::GetInterface(name);
}

namespace {

// UTF-16 units of a character (wchar_t holds whole code points here).
int Units(wchar_t c) {
    // A code point above 0xFFFF counts as two units, so max_char_ limits UTF-16 length: U+1F600
    // counts 2, 'a' counts 1.
    return static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
}

int Units(std::wstring_view text) {
    int n = 0;
    for (wchar_t c : text) {
        n += Units(c);
    }
    return n;
}

}  // namespace

void CEditUI::SetText(std::wstring_view text) {
    CLabelUI::SetText(text);
    // Moves caret and anchor to the end of the new text with nothing selected; "abc" gives both 3.
    caret_ = anchor_ = static_cast<int>(GetOriginText().size());
}

// The anchor lies after the caret after a leftward selection: anchor 5, caret 2 gives start 2, end
// 5.
void CEditUI::GetSel(int& start, int& end) const {
    start = std::min(anchor_, caret_);
    end = std::max(anchor_, caret_);
}

void CEditUI::SetSel(int anchor, int caret) {
    const int len = static_cast<int>(GetOriginText().size());
    anchor_ = std::clamp(anchor, 0, len);
    // A negative caret means the end of the text, so SetSel(0, -1) selects everything.
    caret_ = caret < 0 ? len : std::clamp(caret, 0, len);
    Invalidate();
}

void CEditUI::Changed() {
    Invalidate();
    if (manager_) {
        manager_->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
    }
}

void CEditUI::DeleteSelection() {
    int start = 0;
    int end = 0;
    GetSel(start, end);
    CDuiString text = GetOriginText();
    // Both indexes collapse to the start; callers call Changed themselves, as SetText here sends
    // no notification.
    text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    CLabelUI::SetText(text);
    caret_ = anchor_ = start;
}

bool CEditUI::ReplaceSel(std::wstring_view input) {
    if (read_only_ || !IsEnabled()) {
        return false;
    }
    // Stops at the first line break and drops control characters and DEL, plus, in number-only
    // mode, anything but ASCII digits: "12a3\n45" becomes "123".
    std::wstring accepted;
    for (wchar_t c : input) {
        if (c == L'\r' || c == L'\n') {
            break;  // one line: text after a line break is not taken
        }
        if (c < 0x20 || c == 0x7F || (number_only_ && (c < L'0' || c > L'9'))) {
            continue;
        }
        accepted.push_back(c);
    }
    int start = 0;
    int end = 0;
    GetSel(start, end);
    const CDuiString& text = GetOriginText();
    // Room is the limit less the units that remain once the selection is replaced: limit 10, text
    // of 8 units with 3 selected leaves 5; a text already over the limit leaves none.
    int room = max_char_ - (Units(text) - Units(std::wstring_view(text).substr(start, end - start)));
    std::size_t fit = 0;
    // Stops at the first character that does not fit, so a two-unit character at the edge is
    // dropped with everything after it.
    while (fit < accepted.size() && Units(accepted[fit]) <= room) {
        room -= Units(accepted[fit]);
        ++fit;
    }
    accepted.resize(fit);
    // Input that is refused whole leaves the selection as it was.
    if (accepted.empty() && (!input.empty() || start == end)) {
        return false;
    }
    // Nothing accepted reaches here only for empty input over a selection, which then just deletes
    // it.
    DeleteSelection();
    CDuiString next = GetOriginText();
    // DeleteSelection left caret_ at the selection's start; the caret ends after the inserted
    // text.
    next.insert(static_cast<std::size_t>(caret_), accepted);
    const int caret = caret_ + static_cast<int>(accepted.size());
    CLabelUI::SetText(next);
    caret_ = anchor_ = caret;
    Changed();
    return true;
}

void CEditUI::KeyDown(WPARAM vk) {
    const bool shift = IsKeyDown(VK_SHIFT);
    const bool control = IsKeyDown(VK_CONTROL);
    const int len = static_cast<int>(GetOriginText().size());
    int start = 0;
    int end = 0;
    GetSel(start, end);
    // Without Shift the anchor follows the caret and any selection collapses; with Shift the
    // selection extends.
    const auto move = [&](int to) {
        caret_ = std::clamp(to, 0, len);
        if (!shift) {
            anchor_ = caret_;
        }
        Invalidate();
    };
    switch (vk) {
        case VK_LEFT:
            // Without Shift, Left over a selection lands on its start and Right on its end, not
            // one step from the caret.
            move(!shift && start != end ? start : caret_ - 1);
            return;
        case VK_RIGHT:
            move(!shift && start != end ? end : caret_ + 1);
            return;
        case VK_HOME:
            move(0);
            return;
        case VK_END:
            move(len);
            return;
        default:
            break;
    }
    if (control && vk == 'A') {
        SetSel(0, -1);
        return;
    }
    if (control && (vk == 'C' || vk == 'X')) {
        // A password is never copied out.
        if (password_ || start == end) {
            return;
        }
        SetClipboardText(std::wstring_view(GetOriginText()).substr(start, end - start));
        // Cut copies even when read-only or disabled, but removes the text only when editing is
        // allowed.
        if (vk == 'X' && !read_only_ && IsEnabled()) {
            DeleteSelection();
            Changed();
        }
        return;
    }
    if (control && vk == 'V') {
        // Paste goes through ReplaceSel, so the same filters, length limit and cut at a line break
        // apply.
        ReplaceSel(GetClipboardText());
        return;
    }
    if ((vk != VK_BACK && vk != VK_DELETE) || read_only_ || !IsEnabled()) {
        return;
    }
    if (start == end) {
        if (vk == VK_BACK ? caret_ == 0 : caret_ == len) {
            return;
        }
        // With no selection the anchor moves one character back or forward, so DeleteSelection
        // removes that one character.
        anchor_ = vk == VK_BACK ? caret_ - 1 : caret_ + 1;
    }
    DeleteSelection();
    Changed();
}

CDuiString CEditUI::ShownText() const {
    CDuiString text = GetOriginText();
    if (password_) {
        // One mask character per stored character, so indexes into the shown text match the real
        // text.
        text.assign(text.size(), password_char_);
    }
    return text;
}

// The x of the boundary before character index, measured on the shown text from the left padding;
// index 0 or no manager gives the padding edge.
int CEditUI::TextX(int index) const {
    const RECT pad = GetTextPadding();
    int x = rc_item_.left + pad.left;
    if (manager_ && index > 0) {
        x += manager_
                 ->MeasureText(GetFont(), std::wstring_view(ShownText()).substr(0, index),
                               DT_SINGLELINE | DT_NOPREFIX)
                 .cx;
    }
    return x;
}

// Measures every prefix, one measure per character, and keeps the nearest boundary; on a tie the
// leftmost wins.
int CEditUI::HitTest(int x) const {
    const int len = static_cast<int>(GetOriginText().size());
    int best = 0;
    int best_dist = std::abs(x - TextX(0));
    for (int i = 1; i <= len; ++i) {
        const int dist = std::abs(x - TextX(i));
        if (dist < best_dist) {
            best = i;
            best_dist = dist;
        }
    }
    return best;
}

void CEditUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEvent::ButtonDown:
            if (IsEnabled()) {
                // Shift-click extends from the existing anchor; a plain click collapses the
                // selection at the hit.
                caret_ = HitTest(event.ptMouse.x);
                if (!IsKeyDown(VK_SHIFT)) {
                    anchor_ = caret_;
                }
                dragging_ = true;
                Invalidate();
            }
            return;
        case UIEvent::DblClick:
            SetSel(0, -1);
            return;
        case UIEvent::MouseMove:
            if (dragging_) {
                caret_ = HitTest(event.ptMouse.x);
                Invalidate();
            }
            return;
        case UIEvent::ButtonUp:
            dragging_ = false;
            return;
        case UIEvent::KillFocus:
            dragging_ = false;
            composition_.clear();
            CLabelUI::DoEvent(event);
            return;
        case UIEvent::Composition:
            if (!read_only_ && IsEnabled()) {
                // lParam points to the input method's current string, null for none; wParam is its
                // cursor within it.
                composition_ =
                    event.lParam ? *reinterpret_cast<const std::wstring*>(event.lParam) : std::wstring();
                composition_cursor_ = static_cast<int>(event.wParam);
                Invalidate();
            }
            return;
        case UIEvent::KeyDown:
            KeyDown(event.wParam);
            return;
        case UIEvent::Char:
            // Typed text commits the composition it came from.
            composition_.clear();
            if (event.chKey >= 0x20 && event.chKey != 0x7F) {
                ReplaceSel(std::wstring_view(&event.chKey, 1));
            }
            return;
        default:
            CLabelUI::DoEvent(event);
    }
}

void CEditUI::SetMaxChar(int max_char) {
    // A negative limit becomes 0, with which ReplaceSel takes nothing.
    max_char_ = max_char < 0 ? 0 : max_char;
}

void CEditUI::SetReadOnly(bool on) {
    read_only_ = on;
    Invalidate();
}

void CEditUI::SetPasswordMode(bool on) {
    password_ = on;
    Invalidate();
}

void CEditUI::SetPasswordChar(wchar_t c) {
    password_char_ = c;
    Invalidate();
}

void CEditUI::SetNumberOnly(bool on) {
    number_only_ = on;
}

void CEditUI::SetTipValue(std::wstring_view tip) {
    tip_value_ = CDuiString(tip);
    Invalidate();
}

bool CEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"readonly") {
        SetReadOnly(ParseBool(value));
    } else if (name == L"password") {
        SetPasswordMode(ParseBool(value));
    } else if (name == L"passwordchar") {
        // An empty value gives '*'; a longer value uses its first character.
        SetPasswordChar(value.empty() ? L'*' : value.front());
    } else if (name == L"maxchar") {
        SetMaxChar(ParseInt(value));
    } else if (name == L"numberonly") {
        SetNumberOnly(ParseBool(value));
    } else if (name == L"tipvalue") {
        SetTipValue(value);
    } else if (name == L"tipvaluecolor") {
        tip_value_color_ = detail::ColorValue(value);
    } else if (name == L"nativebkcolor") {
        native_bk_color_ = detail::ColorValue(value);
    } else if (name == L"normalimage") {
        normal_image_ = CDuiString(value);
    } else if (name == L"hotimage") {
        hot_image_ = CDuiString(value);
    } else if (name == L"focusedimage") {
        focused_image_ = CDuiString(value);
    } else if (name == L"disabledimage") {
        disabled_image_ = CDuiString(value);
    } else {
        return CLabelUI::SetAttribute(name, value);
    }
    return true;
}

void CEditUI::PaintStatusImage(IRenderContext& ctx) {
    detail::PaintDisabledOrFocusedImage(ctx, *this, normal_image_, focused_image_, disabled_image_);
    if (IsFocused() && native_bk_color_ != 0) {
        const RECT pad = GetTextPadding();
        ctx.FillRect(DeflateRect(rc_item_, pad), native_bk_color_);
    }
}

void CEditUI::PaintText(IRenderContext& ctx) {
    const RECT pad = GetTextPadding();
    const RECT rc = DeflateRect(rc_item_, pad);
    CDuiString text = ShownText();
    // The tip shows only while both the text and the composition are empty.
    if (text.empty() && composition_.empty()) {
        if (!tip_value_.empty()) {
            ctx.DrawText(rc, tip_value_, tip_value_color_, GetFont(), text_style_);
        }
    } else {
        int start = 0;
        int end = 0;
        GetSel(start, end);
        if (IsFocused() && start != end && composition_.empty()) {
            ctx.FillRect(RECT{TextX(start), rc.top, TextX(end), rc.bottom}, sel_bk_color_);
        }
        text.insert(static_cast<std::size_t>(caret_), composition_);
        ctx.DrawText(rc, text, CurrentTextColor(), GetFont(), text_style_ | DT_NOPREFIX);
    }
    if (IsFocused() && manager_) {
        int x = TextX(caret_);
        if (!composition_.empty()) {
            // The composition is underlined, the caret sits at the input method's cursor inside it.
            const std::wstring_view comp(composition_);
            const int w = manager_->MeasureText(GetFont(), comp, DT_SINGLELINE | DT_NOPREFIX).cx;
            // The underline sits at the bottom of a line box centred in rc: top plus half of the
            // height and the text's line height.
            const int baseline =
                rc.top + (rc.Height() + manager_->MeasureText(GetFont(), comp, DT_SINGLELINE).cy) / 2;
            ctx.FillRect(RECT{x, baseline, x + w, baseline + 1}, CurrentTextColor());
            const auto cursor =
                static_cast<std::size_t>(std::clamp(composition_cursor_, 0, static_cast<int>(comp.size())));
            x += manager_->MeasureText(GetFont(), comp.substr(0, cursor), DT_SINGLELINE | DT_NOPREFIX).cx;
        }
        // A one-pixel caret inset two pixels top and bottom, drawn opaque by setting the colour's
        // top byte.
        ctx.FillRect(RECT{x, rc.top + 2, x + 1, rc.bottom - 2}, CurrentTextColor() | 0xFF000000u);
    }
}

}  // namespace DuiLib
