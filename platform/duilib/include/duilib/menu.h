#pragma once
// Menus: CMenuWnd, a pop-up window that shows a menu skin, CMenuUI (the skin's <Menu>, the container of
// the entries) and CMenuElementUI (one entry; it may hold other controls).
//
// Opening: Init(owner element, skin, point, opener's paint manager, check map, alignment) builds the skin,
// sizes the window to its content (ResizeMenu) and shows it at the point. The alignment bits say which
// corner of the menu the point is asked to be: eMenuAlignment_Left | eMenuAlignment_Top (6) the top-left
// corner (the menu opens down and right from the point), eMenuAlignment_Left | eMenuAlignment_Bottom (18)
// the bottom-left (it opens upwards), Right the right edge. The menu stays inside the work area of the
// monitor that holds the point: on each axis it opens on the asked side when there is room there, else
// on the side with more room, and is then moved inside the work area (never resized). Entries may be
// added afterwards through GetMenuUI(); call ResizeMenu again then.
//
// Behaviour worth knowing:
// - Notifications of the menu's controls ("click" of an entry or of a button inside one) go to the opener's
//   paint manager, so they reach the opener's notify map. A click on an enabled entry (or a control in it)
//   then closes the menu. Nothing is forwarded once the opener's window is gone.
// - A disabled entry takes no click and sends nothing.
// - An entry whose name is in the check map toggles its checked flag there when clicked.
// - The menu closes (WM_CLOSE) when its window loses the focus, and posts kMenuMouseLeaveMessage (1029) to
//   its parent window (the opener's window) when the pointer leaves it; a post to a parent that is gone
//   is dropped.
// - Closing destroys the window only. The CMenuWnd object belongs to whoever holds it (usually a
//   std::shared_ptr of the opener) and ends with its last owner; the destructor destroys a window still
//   alive. A handler of a forwarded click runs inside the menu's input handling: it must not release the
//   last reference to that menu (replace it on a later message, as opening the next menu does).
//
// Threads: the UI thread of the opener.

#include <duilib/vertical_layout.h>
#include <duilib/window_impl_base.h>

#include <map>
#include <memory>

namespace DuiLib {

inline constexpr UINT eMenuAlignment_Left = 1u << 1;
inline constexpr UINT eMenuAlignment_Top = 1u << 2;
inline constexpr UINT eMenuAlignment_Right = 1u << 3;
inline constexpr UINT eMenuAlignment_Bottom = 1u << 4;

// Posted to the menu's parent window when the pointer leaves the menu.
inline constexpr UINT kMenuMouseLeaveMessage = 1029;

struct MenuItemInfo {
    CDuiString szName;
    bool bChecked = false;
};
// Check state of menu entries by entry name.
using MenuCheckInfo = std::map<CDuiString, MenuItemInfo>;

// The process's context-menu observer: it keeps the check map menus use when Init is given none.
class ContextMenuObserver {
public:
    // Not owned; the caller keeps it alive while menus may open (null: none).
    void SetMenuCheckInfo(MenuCheckInfo* info) { check_info_ = info; }
    MenuCheckInfo* GetMenuCheckInfo() const { return check_info_; }

private:
    MenuCheckInfo* check_info_ = nullptr;
};

class CMenuUI : public CVerticalLayoutUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    // The size the entries need: the widest entry plus the inset, the entries' heights added up.
    SIZE EstimateSize(SIZE available) override;
};

class CMenuElementUI : public CVerticalLayoutUI {
public:
    CMenuElementUI();
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool IsChecked() const { return checked_; }
    void SetChecked(bool checked);
    // The text is drawn in one line with an end ellipsis, inside the (scaled) text padding.
    int GetFont() const { return font_; }
    RECT GetTextPadding() const { return Scale(text_padding_); }
    // An entry of fixed height only: its fixed width, else its text's width plus the text padding.
    SIZE EstimateSize(SIZE available) override;

    bool Activate() override;
    void DoEvent(TEventUI& event) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintBkColor(IRenderContext& ctx) override;
    void PaintText(IRenderContext& ctx) override;

private:
    bool hot_ = false;
    bool checked_ = false;
    std::uint32_t hot_bk_color_ = 0;
    std::uint32_t text_color_ = 0;
    std::uint32_t disabled_text_color_ = 0xFFA0A0A0;
    int font_ = -1;
    RECT text_padding_;
};

class CMenuWnd : public WindowImplBase {
public:
    CMenuWnd();
    ~CMenuWnd() override;

    static ContextMenuObserver& GetGlobalContextMenuObserver();

    // Builds `xml` (a skin id, a file under the skin folder or XML text) and shows the menu at `point`
    // (screen coordinates). main_pm: the opener's paint manager (its window becomes the menu's parent);
    // check_info: null takes the observer's. False when the skin cannot be built or main_pm is null.
    bool Init(CMenuElementUI* owner, std::wstring_view xml, POINT point, CPaintManagerUI* main_pm,
              MenuCheckInfo* check_info = nullptr, UINT alignment = eMenuAlignment_Left | eMenuAlignment_Top);

    // The skin's menu container (the first CMenuUI of the tree); null once the window is closed.
    CMenuUI* GetMenuUI() const;
    // Sizes the window to the menu's content (the paint manager's initial size follows) and places it
    // again at the point with the alignment.
    void ResizeMenu();
    // Moves the menu's top-left corner to the point (screen coordinates), as it stands: nothing keeps it on
    // the screen. Opening at a point goes through the alignment instead.
    void SetPoint(POINT point);
    UINT GetAlignment() const { return alignment_; }
    void SetAlignment(UINT alignment) { alignment_ = alignment; }
    POINT GetBasePoint() const { return base_point_; }
    void SetBasePoint(POINT point) { base_point_ = point; }
    CMenuElementUI* GetOwnerElement() const { return owner_; }

    std::wstring_view GetWindowClassName() const override { return L"DuiMenuWnd"; }
    void Notify(TNotifyUI& msg) override;
    CControlUI* CreateControl(std::wstring_view class_name) override;

protected:
    CDuiString GetSkinFile() override { return xml_; }
    void OnFinalMessage(HWND wnd) override;
    LRESULT OnKillFocus(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnKeyDown(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    RECT PlacedRect(SIZE size) const;

    CDuiString xml_;
    CMenuElementUI* owner_ = nullptr;
    CPaintManagerUI* main_pm_ = nullptr;
    HWND main_wnd_{};
    MenuCheckInfo* check_info_ = nullptr;
    POINT base_point_;
    UINT alignment_ = eMenuAlignment_Left | eMenuAlignment_Top;
};

}  // namespace DuiLib
