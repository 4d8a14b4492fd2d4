/*
 * Implements option controls, which are buttons with a selected flag; given a group name, they act
 * as radio buttons. The paint manager keeps each group's member list, and selecting a member
 * deselects every other option in that list. A control joins its group when it gets a manager with
 * init set, or when its group name changes, and it leaves its old group only on that change. While
 * selected, the selected text color, images and background replace the button's own; each falls
 * back to the button's when unset (zero or empty). The check box here only adds its own class and
 * interface names.
 */
#include <duilib/option.h>
#include <duilib/paint_manager.h>

#include <algorithm>

#include "attr_parse.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;
using detail::ParseInt;

std::wstring_view COptionUI::GetClass() const {
    return L"OptionUI";
}

CControlUI* COptionUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"Option") ? this : CButtonUI::GetInterface(name);
}

// The button's own Activate decides first; after that an ungrouped option toggles, while a grouped
// one only selects. Clicking the already selected member therefore sends nothing, because Selected
// returns early when the value does not change.
bool COptionUI::Activate() {
    if (!CButtonUI::Activate()) {
        return false;
    }
    Selected(group_.empty() ? !selected_ : true);
    return true;
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    CButtonUI::SetManager(manager, parent, init);
    if (init) {
        JoinGroup();
    }
}

// The manager only registers the new group once one is set; with no manager yet, SetManager with
// init calls JoinGroup later.
void COptionUI::SetGroup(std::wstring_view group) {
    if (group == group_) {
        return;
    }
    if (manager_ && !group_.empty()) {
        manager_->RemoveOptionGroup(group_, this);
    }
    group_ = CDuiString(group);
    JoinGroup();
}

// A control that is already selected when it joins wins: the other members are deselected.
// AddOptionGroup ignores duplicates, so joining twice is harmless.
void COptionUI::JoinGroup() {
    if (manager_ && !group_.empty()) {
        manager_->AddOptionGroup(group_, this);
        if (selected_) {
            DeselectOthers();
        }
    }
}

void COptionUI::DeselectOthers() {
    if (!manager_ || group_.empty()) {
        return;
    }
    const auto* members = manager_->GetOptionGroup(group_);
    if (!members) {
        return;
    }
    const std::vector<CControlUI*> others = *members;  // a copy: deselecting does not change the group
    for (CControlUI* c : others) {
        // Members that are not options are skipped.
        auto* option = dynamic_cast<COptionUI*>(c);
        if (option && option != this) {
            // Deselecting sends no selectchanged and never calls DeselectOthers again, so the walk
            // does not recurse.
            option->Selected(false, false);
        }
    }
}

void COptionUI::Selected(bool selected, bool trigger_event) {
    if (selected == selected_) {
        return;
    }
    // The flag is set before the others are deselected, and the notification goes out last,
    // carrying wParam 1 when selected and 0 when cleared.
    selected_ = selected;
    if (selected_) {
        DeselectOthers();
    }
    Invalidate();
    if (trigger_event && manager_) {
        manager_->SendNotify(this, L"selectchanged", selected_ ? 1 : 0);
    }
}

void COptionUI::SetSelectedImage(std::wstring_view image) {
    selected_image_ = CDuiString(image);
    Invalidate();
}

void COptionUI::SetSelectedHotImage(std::wstring_view image) {
    selected_hot_image_ = CDuiString(image);
    Invalidate();
}

void COptionUI::SetSelectedForeImage(std::wstring_view image) {
    selected_fore_image_ = CDuiString(image);
    Invalidate();
}

void COptionUI::SetSelectedTextColor(std::uint32_t argb) {
    selected_text_color_ = argb;
    Invalidate();
}

void COptionUI::SetSelectedBkColor(std::uint32_t argb) {
    selected_bk_color_ = argb;
    Invalidate();
}

void COptionUI::SetSelectedFont(int font) {
    selected_font_ = font;
    Invalidate();
}

bool COptionUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"group") {
        SetGroup(value);
    } else if (name == L"selected") {
        // A selected value from markup sends no notification, but it still deselects the group's
        // other members once manager and group are known.
        Selected(ParseBool(value), false);
    } else if (name == L"selectedimage") {
        SetSelectedImage(value);
    } else if (name == L"selectedhotimage") {
        SetSelectedHotImage(value);
    } else if (name == L"selectedforeimage") {
        SetSelectedForeImage(value);
    } else if (name == L"selectedtextcolor") {
        SetSelectedTextColor(detail::ColorValue(value));
    } else if (name == L"selectedbkcolor") {
        SetSelectedBkColor(detail::ColorValue(value));
    } else if (name == L"selectedfont") {
        SetSelectedFont(ParseInt(value));
    } else {
        return CButtonUI::SetAttribute(name, value);
    }
    return true;
}

std::uint32_t COptionUI::CurrentTextColor() const {
    // Zero counts as unset. A disabled option also falls back to the button's color.
    if (selected_ && IsEnabled() && selected_text_color_ != 0) {
        return selected_text_color_;
    }
    return CButtonUI::CurrentTextColor();
}

const CDuiString& COptionUI::CurrentStatusImage() const {
    if (selected_ && IsEnabled()) {
        // A selected, hot option uses the hot image first, then the selected image, then the
        // button's image.
        if ((button_state_ & UISTATE_HOT) && !selected_hot_image_.empty()) {
            return selected_hot_image_;
        }
        if (!selected_image_.empty()) {
            return selected_image_;
        }
    }
    return CButtonUI::CurrentStatusImage();
}

void COptionUI::PaintBkColor(IRenderContext& ctx) {
    // Unlike the text color and the images, the selected background applies even when the control
    // is disabled.
    if (selected_ && selected_bk_color_ != 0) {
        ctx.FillRect(rc_item_, selected_bk_color_);
        return;
    }
    CButtonUI::PaintBkColor(ctx);
}

std::wstring_view CCheckBoxUI::GetClass() const {
    return L"CheckBoxUI";
}

CControlUI* CCheckBoxUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"CheckBox") ? this : COptionUI::GetInterface(name);
}

}  // namespace DuiLib
