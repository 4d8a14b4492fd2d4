/*
 * Implements list items and the containers that own them. An item, either a plain control or a
 * container, tracks its selection and its index, and asks its owner to select it when activated.
 * Owners keep cur_sel_ in step with insertions and removals and renumber their items after each
 * one. An item's colors, images and font come from the owner's shared TListInfoUI, which is filled
 * from "item*" attributes. CListUI scrolls the chosen item into view and then hands the selection
 * change to detail::SelectInOwner.
 */
#include <duilib/list.h>
#include <duilib/paint_manager.h>

#include "attr_parse.h"
#include "list_owner.h"

namespace DuiLib {

using detail::IEquals;
using detail::ParseBool;

// Returns null for a control that does not implement IListItemUI; owners reject such children.
IListItemUI* AsListItem(CControlUI* control) {
    return dynamic_cast<IListItemUI*>(control);
}

// Returns false for names it does not handle, so the caller can pass them to its base class.
// Alignment keeps only the center and right bits, so "left" clears both.
bool SetListInfoAttribute(TListInfoUI& info, std::wstring_view name, std::wstring_view value) {
    if (name == L"itemfont") {
        info.nFont = detail::ParseInt(value);
    } else if (name == L"itemalign") {
        const unsigned align = detail::ParseAlign(value).value_or(DT_LEFT);
        info.uTextStyle = (info.uTextStyle & ~(DT_CENTER | DT_RIGHT)) | (align & (DT_CENTER | DT_RIGHT));
    } else if (name == L"itemendellipsis") {
        info.uTextStyle =
            ParseBool(value) ? (info.uTextStyle | DT_END_ELLIPSIS) : (info.uTextStyle & ~DT_END_ELLIPSIS);
    } else if (name == L"itemtextpadding") {
        info.rcTextPadding = detail::ParseRect(value);
    } else if (name == L"itemtextcolor") {
        info.dwTextColor = detail::ColorValue(value);
    } else if (name == L"itembkcolor") {
        info.dwBkColor = detail::ColorValue(value);
    } else if (name == L"itembkimage") {
        info.sBkImage = CDuiString(value);
    } else if (name == L"itemselectedtextcolor") {
        info.dwSelectedTextColor = detail::ColorValue(value);
    } else if (name == L"itemselectedbkcolor") {
        info.dwSelectedBkColor = detail::ColorValue(value);
    } else if (name == L"itemselectedimage") {
        info.sSelectedImage = CDuiString(value);
    } else if (name == L"itemhottextcolor") {
        info.dwHotTextColor = detail::ColorValue(value);
    } else if (name == L"itemhotbkcolor") {
        info.dwHotBkColor = detail::ColorValue(value);
    } else if (name == L"itemhotimage") {
        info.sHotImage = CDuiString(value);
    } else if (name == L"itemdisabledtextcolor") {
        info.dwDisabledTextColor = detail::ColorValue(value);
    } else if (name == L"itemdisabledbkcolor") {
        info.dwDisabledBkColor = detail::ColorValue(value);
    } else if (name == L"itemdisabledimage") {
        info.sDisabledImage = CDuiString(value);
    } else if (name == L"itemlinecolor") {
        info.dwLineColor = detail::ColorValue(value);
    } else if (name == L"itemshowhtml") {
        info.bShowHtml = ParseBool(value);
    } else {
        return false;
    }
    return true;
}

// --- CListItemBase -------------------------------------------------------------------------------------

template <class Base>
void CListItemBase<Base>::Select(bool select) {
    // Repaints only when the state actually changes.
    if (select != selected_) {
        selected_ = select;
        this->Invalidate();
    }
}

template <class Base>
bool CListItemBase<Base>::Activate() {
    // When the base Activate refuses, no selection happens and false is returned.
    if (!CControlUI::Activate()) {
        return false;
    }
    if (owner_) {
        owner_->SelectItem(index_, true);
    }
    return true;
}

template <class Base>
void CListItemBase<Base>::DoEvent(TEventUI& event) {
    // On an enabled item, both a button down and a double click select it and are not passed on;
    // other events, and all events on disabled items, go to the base class.
    if ((event.Type == UIEvent::ButtonDown || event.Type == UIEvent::DblClick) && this->IsEnabled()) {
        Activate();
        return;
    }
    Base::DoEvent(event);
}

template <class Base>
bool CListItemBase<Base>::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"selected") {
        Select(ParseBool(value));
        return true;
    }
    return Base::SetAttribute(name, value);
}

// These explicit instantiations make the members defined here available for both item base
// classes.
template class CListItemBase<CControlUI>;
template class CListItemBase<CContainerUI>;

// --- CListElementUI ------------------------------------------------------------------------------------

std::wstring_view CListElementUI::GetClass() const {
    return L"ListElementUI";
}

CControlUI* CListElementUI::GetInterface(std::wstring_view name) {
    return (IEquals(name, L"ListItem") || IEquals(name, L"ListElement")) ? this
                                                                         : CControlUI::GetInterface(name);
}

void CListElementUI::PaintBkColor(IRenderContext& ctx) {
    if (owner_) {
        const TListInfoUI* info = owner_->GetListInfo();
        // Disabled takes priority over selected. A color of 0 paints no fill.
        const std::uint32_t color = !IsEnabled() ? info->dwDisabledBkColor
                                    : selected_  ? info->dwSelectedBkColor
                                                 : info->dwBkColor;
        if (color != 0) {
            ctx.FillRect(rc_item_, color);
        }
        // A disabled item still draws the selected or normal image, depending on its selection.
        const CDuiString& image = selected_ ? info->sSelectedImage : info->sBkImage;
        if (!image.empty()) {
            ctx.DrawImage(rc_item_, image);
        }
    }
    // The base background is painted afterwards, on top of the list's colors.
    CControlUI::PaintBkColor(ctx);
}

std::wstring_view CListLabelElementUI::GetClass() const {
    return L"ListLabelElementUI";
}

CControlUI* CListLabelElementUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"ListLabelElement") ? this : CListElementUI::GetInterface(name);
}

void CListLabelElementUI::SetFont(int font) {
    font_ = font;
    Invalidate();
}

bool CListLabelElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
    if (name == L"font") {
        SetFont(detail::ParseInt(value));
        return true;
    }
    return CListElementUI::SetAttribute(name, value);
}

void CListLabelElementUI::PaintText(IRenderContext& ctx) {
    const CDuiString text = GetText();
    if (text.empty() || !owner_) {
        return;
    }
    const TListInfoUI* info = owner_->GetListInfo();
    std::uint32_t color = !IsEnabled() ? info->dwDisabledTextColor
                          : selected_  ? info->dwSelectedTextColor
                                       : info->dwTextColor;
    // An unset disabled or selected color falls back to the normal text color.
    if (color == 0) {
        color = info->dwTextColor;
    }
    const RECT pad = Scale(info->rcTextPadding);
    // A negative item font means the list's font is used.
    ctx.DrawText(DeflateRect(rc_item_, pad), text, color, font_ >= 0 ? font_ : info->nFont, info->uTextStyle);
}

// --- CListContainerElementUI ---------------------------------------------------------------------------

std::wstring_view CListContainerElementUI::GetClass() const {
    return L"ListContainerElementUI";
}

CControlUI* CListContainerElementUI::GetInterface(std::wstring_view name) {
    return (IEquals(name, L"ListItem") || IEquals(name, L"ListContainerElement"))
               ? this
               : CContainerUI::GetInterface(name);
}

// --- CListOwnerBase ------------------------------------------------------------------------------------

template <class Base>
bool CListOwnerBase<Base>::AddAt(CControlUI* control, int index) {
    IListItemUI* item = AsListItem(control);
    // A control that is not a list item is rejected before it is inserted.
    if (!item || !Base::AddAt(control, index)) {
        return false;
    }
    item->SetOwner(this);
    // A selection at or after the insertion point moves down one place: cur_sel_ 2 with an insert
    // at 1 becomes 3. With no selection (-1), a non-negative index leaves it unchanged.
    if (cur_sel_ >= index) {
        ++cur_sel_;
    }
    Renumber();
    return true;
}

template <class Base>
bool CListOwnerBase<Base>::RemoveAt(int index, bool do_not_destroy) {
    // An item that is kept alive is detached from this owner before the base removes it.
    if (IListItemUI* item = AsListItem(this->GetItemAt(index)); item && do_not_destroy) {
        item->SetOwner(nullptr);
    }
    if (!Base::RemoveAt(index, do_not_destroy)) {
        return false;
    }
    // Removing the selected item clears the selection; removing an earlier item shifts it up:
    // cur_sel_ 4 with a removal at 1 becomes 3.
    if (index == cur_sel_) {
        cur_sel_ = -1;
    } else if (index < cur_sel_) {
        --cur_sel_;
    }
    Renumber();
    return true;
}

template <class Base>
void CListOwnerBase<Base>::RemoveAll() {
    cur_sel_ = -1;
    Base::RemoveAll();
}

template <class Base>
void CListOwnerBase<Base>::Renumber() {
    // Indexes follow child positions. Non-item children are skipped but still take up a position.
    for (int i = 0; i < this->GetCount(); ++i) {
        if (IListItemUI* item = AsListItem(this->GetItemAt(i))) {
            item->SetIndex(i);
        }
    }
}

template <class Base>
bool CListOwnerBase<Base>::SetAttribute(std::wstring_view name, std::wstring_view value) {
    // A changed item attribute repaints the whole owner, because every item reads the shared info.
    if (SetListInfoAttribute(info_, name, value)) {
        this->Invalidate();
        return true;
    }
    return Base::SetAttribute(name, value);
}

template class CListOwnerBase<CContainerUI>;
template class CListOwnerBase<CVerticalLayoutUI>;

// --- CListUI -------------------------------------------------------------------------------------------

CListUI::CListUI() = default;

std::wstring_view CListUI::GetClass() const {
    return L"ListUI";
}

CControlUI* CListUI::GetInterface(std::wstring_view name) {
    return IEquals(name, L"List") ? this : CVerticalLayoutUI::GetInterface(name);
}

bool CListUI::SelectItem(int index, bool take_focus, bool trigger_event) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    // Scrolls only when the selection changes. Focus is taken even when the index is already
    // selected.
    if (index != cur_sel_) {
        EnsureVisible(index);
    }
    if (take_focus) {
        SetFocus();
    }
    return detail::SelectInOwner(*this, cur_sel_, index, trigger_event);
}

void CListUI::EnsureVisible(int index) {
    CControlUI* item = GetItemAt(index);
    // Does nothing when the content does not scroll.
    if (!item || GetScrollRange().cy == 0) {
        return;
    }
    const RECT inner = InnerRect();
    const RECT& rc = item->GetPos();
    int delta = 0;
    if (rc.top < inner.top) {
        delta = rc.top - inner.top;
    } else if (rc.bottom > inner.bottom) {
        // The smaller value keeps the top visible when the item is taller than the view. With
        // inner 0..100: item 90..130 gives delta 30, aligning its bottom; item 50..250 gives 50,
        // aligning its top.
        delta = std::min(rc.bottom - inner.bottom, rc.top - inner.top);
    }
    if (delta != 0) {
        SetScrollPos(SIZE{GetScrollPos().cx, GetScrollPos().cy + delta});
    }
}

}  // namespace DuiLib
