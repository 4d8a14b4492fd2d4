#pragma once
// Lists: CListUI (a vertical, scrollable list of items with one selection) and its items,
// CListLabelElementUI (a line of text) and CListContainerElementUI (an item holding other controls).
// CComboUI (combo.h) owns items of the same kinds.
//
// Selection: SelectItem(index) deselects the previous item, selects the new one and, when asked, sends
// "itemselect" from the owner (wParam: new index, lParam: previous index or -1). Selecting the selected
// item changes nothing and sends nothing; an index outside the items is refused. Items know their index;
// the owner renumbers them when items come and go. Only list items may be added to an owner.

#include <duilib/container.h>
#include <duilib/vertical_layout.h>

namespace DuiLib {

// How an owner's items look; shared by all its items.
struct TListInfoUI {
    int nFont = -1;
    unsigned uTextStyle = DT_VCENTER | DT_SINGLELINE;
    RECT rcTextPadding;
    std::uint32_t dwTextColor = 0;
    std::uint32_t dwBkColor = 0;
    CDuiString sBkImage;
    std::uint32_t dwSelectedTextColor = 0;
    std::uint32_t dwSelectedBkColor = 0;
    CDuiString sSelectedImage;
    std::uint32_t dwHotTextColor = 0;
    std::uint32_t dwHotBkColor = 0;
    CDuiString sHotImage;
    std::uint32_t dwDisabledTextColor = 0;
    std::uint32_t dwDisabledBkColor = 0;
    CDuiString sDisabledImage;
    std::uint32_t dwLineColor = 0;
    bool bShowHtml = false;
};

class IListOwnerUI {
public:
    virtual TListInfoUI* GetListInfo() = 0;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index, bool take_focus = false, bool trigger_event = true) = 0;

protected:
    ~IListOwnerUI() = default;
};

class IListItemUI {
public:
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int index) = 0;
    virtual IListOwnerUI* GetOwner() = 0;
    virtual void SetOwner(IListOwnerUI* owner) = 0;
    virtual bool IsSelected() const = 0;
    // Marks the item (no notification: the owner notifies).
    virtual void Select(bool select = true) = 0;

protected:
    ~IListItemUI() = default;
};

// Reads an "item..." attribute of a list or combo into `info`; false for another name.
bool SetListInfoAttribute(TListInfoUI& info, std::wstring_view name, std::wstring_view value);

// What every list item does, over the control class it derives from: it keeps its index, owner and
// selection; activating it selects it in its owner (with "itemselect"); the attribute "selected" marks it.
template <class Base>
class CListItemBase : public Base, public IListItemUI {
public:
    int GetIndex() const override { return index_; }
    void SetIndex(int index) override { index_ = index; }
    IListOwnerUI* GetOwner() override { return owner_; }
    void SetOwner(IListOwnerUI* owner) override { owner_ = owner; }
    bool IsSelected() const override { return selected_; }
    void Select(bool select = true) override;

    bool Activate() override;
    // A press on an enabled item selects it (Activate).
    void DoEvent(TEventUI& event) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

protected:
    int index_ = -1;
    IListOwnerUI* owner_ = nullptr;
    bool selected_ = false;
};

extern template class CListItemBase<CControlUI>;
extern template class CListItemBase<CContainerUI>;

class CListElementUI : public CListItemBase<CControlUI> {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    void PaintBkColor(IRenderContext& ctx) override;
};

class CListLabelElementUI : public CListElementUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    // The item's own font; -1 (the default): the owner's item font.
    int GetFont() const { return font_; }
    void SetFont(int font);

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintText(IRenderContext& ctx) override;

private:
    int font_ = -1;
};

class CListContainerElementUI : public CListItemBase<CContainerUI> {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
};

// What every owner of list items does, over the container class it derives from: it accepts only list items
// (IListItemUI), owns and numbers them, keeps its selection index on the same item as items come and go
// (-1 when the selected one goes), and reads the "item..." attributes into its TListInfoUI.
template <class Base>
class CListOwnerBase : public Base, public IListOwnerUI {
public:
    bool AddAt(CControlUI* control, int index) override;
    bool RemoveAt(int index, bool do_not_destroy = false) override;
    void RemoveAll() override;

    TListInfoUI* GetListInfo() override { return &info_; }
    int GetCurSel() const override { return cur_sel_; }

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

protected:
    TListInfoUI info_;
    int cur_sel_ = -1;

private:
    void Renumber();
};

extern template class CListOwnerBase<CContainerUI>;
extern template class CListOwnerBase<CVerticalLayoutUI>;

class CListUI : public CListOwnerBase<CVerticalLayoutUI> {
public:
    CListUI();

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    // With take_focus the list takes the focus; the item is scrolled into view.
    bool SelectItem(int index, bool take_focus = false, bool trigger_event = true) override;
    // Scrolls so the item is fully visible when it can be.
    void EnsureVisible(int index);
};

// The list item interface of a control, or null.
IListItemUI* AsListItem(CControlUI* control);

}  // namespace DuiLib
