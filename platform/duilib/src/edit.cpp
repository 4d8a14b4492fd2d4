#include <duilib/edit.h>
#include <duilib/paint_manager.h>
#include <duilib/window_messages.h>

#include <algorithm>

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

void CEditUI::DoEvent(TEventUI& event) {
    if (event.Type != UIEvent::Char && event.Type != UIEvent::KeyDown) {
        CLabelUI::DoEvent(event);
        return;
    }
    if (read_only_ || !IsEnabled()) {
        return;
    }
    CDuiString text = GetOriginText();
    if (event.Type == UIEvent::KeyDown) {
        if (event.wParam != VK_BACK || text.empty()) {
            return;
        }
        text.pop_back();
    } else {
        const wchar_t c = event.chKey;
        if (c < 0x20 || c == 0x7F || (number_only_ && (c < L'0' || c > L'9')) ||
            static_cast<int>(text.size()) >= max_char_) {
            return;
        }
        text.push_back(c);
    }
    SetText(text);
    if (manager_) {
        manager_->SendNotify(this, L"textchanged");
    }
}

void CEditUI::SetMaxChar(int max_char) {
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
    CDuiString text = GetText();
    std::uint32_t color = CurrentTextColor();
    if (text.empty()) {
        text = tip_value_;
        color = tip_value_color_;
    } else if (password_) {
        text.assign(text.size(), password_char_);
    }
    if (!text.empty()) {
        const RECT pad = GetTextPadding();
        ctx.DrawText(DeflateRect(rc_item_, pad), text, color, GetFont(), text_style_);
    }
}

}  // namespace DuiLib
