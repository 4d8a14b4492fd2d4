#pragma once
// CControlUI: one node of a window's control tree, and the base of every control.
//
// Contract:
// - A control belongs to at most one parent container, which owns it, and to at most one paint manager
//   (the window's). Once attached to a manager it is touched on that manager's home thread only.
// - Sizes, positions and paddings are stored at 100 % scale and read back scaled by the manager's DPI
//   (the getters named below say so). Without a manager they read back unscaled.
// - The text and the tooltip are shown as language texts (CResourceManager::GetText) when the control has
//   the attribute resourcetext="true"; GetText and GetToolTip return what is shown.
// - SetAttribute answers false for a name it does not know, so the skin builder can report it. Values are
//   read leniently: a number that cannot be read counts as 0.
// - Changes that move things call NeedUpdate/NeedParentUpdate; changes that only look different call
//   Invalidate. Neither lays out or paints at once: the paint manager does both once per loop turn.

#include <duilib/render.h>
#include <duilib/ui_types.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace DuiLib {

class CPaintManagerUI;
class CControlUI;

// Flags of FindControl.
inline constexpr unsigned UIFIND_ALL = 0x0;
inline constexpr unsigned UIFIND_VISIBLE = 0x1;          // skip hidden controls and everything inside them
inline constexpr unsigned UIFIND_ENABLED = 0x2;          // skip disabled controls and everything inside them
inline constexpr unsigned UIFIND_HITTEST = 0x4;          // only controls containing the point (mouse-enabled)
inline constexpr unsigned UIFIND_TOP_FIRST = 0x8;        // children in reverse order: the topmost first
inline constexpr unsigned UIFIND_ME_FIRST = 0x80000000;  // a container before its children

// Control states (for painting).
inline constexpr unsigned UISTATE_FOCUSED = 0x01;
inline constexpr unsigned UISTATE_SELECTED = 0x02;
inline constexpr unsigned UISTATE_DISABLED = 0x04;
inline constexpr unsigned UISTATE_HOT = 0x08;
inline constexpr unsigned UISTATE_PUSHED = 0x10;

enum class UIEvent {
    SetFocus,
    KillFocus,
    MouseEnter,
    MouseLeave,
    MouseMove,
    ButtonDown,
    ButtonUp,
    DblClick,
    RButtonDown,
    ScrollWheel,
    KeyDown,
    Char,
    Timer,
    SetCursor,
    // The input method's text being composed changed: lParam points to the text (const std::wstring*,
    // valid during the call), wParam is the cursor inside it. An empty text ends the composition.
    Composition,
};

// An input or state event delivered to one control (CControlUI::DoEvent).
struct TEventUI {
    UIEvent Type = UIEvent::MouseMove;
    CControlUI* pSender = nullptr;
    std::uint64_t dwTimestamp = 0;
    POINT ptMouse;
    wchar_t chKey = 0;
    unsigned wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class CControlUI {
public:
    // Answers whether a control is the one looked for.
    using FindPredicate = std::function<bool(CControlUI*)>;

    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // Class name without the leading "C" ("ControlUI", "ButtonUI"...).
    virtual std::wstring_view GetClass() const;
    // The control itself when it is of the named kind or derives from it ("Control", "Label", "Button",
    // "Container"...; case-insensitive), else null.
    virtual CControlUI* GetInterface(std::wstring_view name);

    const CDuiString& GetName() const { return name_; }
    // Renames the control; an attached control is registered under the new name when that name is free.
    void SetName(std::wstring_view name);

    CPaintManagerUI* GetManager() const { return manager_; }
    CControlUI* GetParent() const { return parent_; }
    // Attaches the control (a container: with everything inside it) to a manager and a parent; with init
    // the manager registers it (names, option groups) and DoInit runs once. Called by containers and the
    // paint manager.
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);

    // What the control shows: the text, or its language text when the control is a resource-text control.
    virtual CDuiString GetText() const;
    // The text as set, before any language lookup.
    const CDuiString& GetOriginText() const { return text_; }
    virtual void SetText(std::wstring_view text);
    CDuiString GetToolTip() const;
    void SetToolTip(std::wstring_view text);
    bool IsResourceText() const { return resource_text_; }
    void SetResourceText(bool on);

    const CDuiString& GetUserData() const { return user_data_; }
    void SetUserData(std::wstring_view data) { user_data_ = CDuiString(data); }
    std::uintptr_t GetTag() const { return tag_; }
    void SetTag(std::uintptr_t tag) { tag_ = tag; }

    // Visible when the control's own flag is set and every container above it is visible.
    virtual bool IsVisible() const { return visible_ && intern_visible_; }
    virtual void SetVisible(bool visible = true);
    // Set by the parent container: false while the parent (or one above it) is hidden.
    virtual void SetInternVisible(bool visible = true);
    virtual bool IsEnabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled = true);
    bool IsMouseEnabled() const { return mouse_enabled_; }
    void SetMouseEnabled(bool enabled) { mouse_enabled_ = enabled; }
    bool IsKeyboardEnabled() const { return keyboard_enabled_; }
    void SetKeyboardEnabled(bool enabled) { keyboard_enabled_ = enabled; }
    bool IsFocused() const { return focused_; }
    // Asks the manager to give this control the focus.
    void SetFocus();
    bool IsFloat() const { return float_; }
    void SetFloat(bool on);

    // Position in the window's client coordinates, set by the parent's layout.
    const RECT& GetPos() const { return rc_item_; }
    virtual void SetPos(RECT rc, bool need_invalidate = true);
    // Shifts the control (a container: with its children) without a new layout.
    virtual void Move(SIZE offset, bool need_invalidate = true);
    int GetWidth() const { return rc_item_.Width(); }
    int GetHeight() const { return rc_item_.Height(); }
    int GetX() const { return rc_item_.left; }
    int GetY() const { return rc_item_.top; }

    RECT GetPadding() const;  // scaled
    void SetPadding(RECT padding);
    SIZE GetFixedXY() const;  // scaled: a float control's offset from its parent's top-left corner
    void SetFixedXY(SIZE xy);
    int GetFixedWidth() const;  // scaled; 0: the layout decides
    void SetFixedWidth(int cx);
    int GetFixedHeight() const;  // scaled; 0: the layout decides
    void SetFixedHeight(int cy);
    int GetMinWidth() const;  // scaled
    void SetMinWidth(int cx);
    int GetMaxWidth() const;  // scaled
    void SetMaxWidth(int cx);
    int GetMinHeight() const;  // scaled
    void SetMinHeight(int cy);
    int GetMaxHeight() const;  // scaled
    void SetMaxHeight(int cy);
    // A float control with a float percent is placed by fractions of its parent's rectangle instead of
    // its fixed offset and size.
    TPercentInfo GetFloatPercent() const { return float_percent_; }
    bool HasFloatPercent() const { return has_float_percent_; }
    void SetFloatPercent(TPercentInfo percent);

    // The size the control asks of its parent's layout; 0 in a dimension: whatever the layout gives.
    virtual SIZE EstimateSize(SIZE available);

    std::uint32_t GetBkColor() const { return bk_color_; }
    void SetBkColor(std::uint32_t argb);
    std::uint32_t GetBorderColor() const { return border_color_; }
    void SetBorderColor(std::uint32_t argb);
    std::uint32_t GetFocusBorderColor() const { return focus_border_color_; }
    void SetFocusBorderColor(std::uint32_t argb);
    int GetBorderSize() const;  // scaled
    void SetBorderSize(int size);
    SIZE GetBorderRound() const;  // scaled
    void SetBorderRound(SIZE round);
    const CDuiString& GetBkImage() const { return bk_image_; }
    void SetBkImage(std::wstring_view image);
    // The same, repainting only `changed` (window coordinates) for an image that differs from the one it
    // replaces only there (the next frame of an animation); nothing outside it is repainted for the change.
    void SetBkImage(std::wstring_view image, const RECT& changed);
    int GetCursor() const { return cursor_; }
    void SetCursor(int cursor) { cursor_ = cursor; }

    // Reads one attribute; false when the name is unknown to this control.
    virtual bool SetAttribute(std::wstring_view name, std::wstring_view value);
    // Reads a list such as: name="value" other='value'. Unknown names are appended to `unknown` when
    // given; false when there was one, or when the list is malformed (nothing after the malformed part).
    bool ApplyAttributeList(std::wstring_view list, std::vector<CDuiString>* unknown = nullptr);

    void Invalidate();
    bool IsUpdateNeeded() const { return update_needed_; }
    // The control needs a new layout of itself (and its children).
    void NeedUpdate();
    // The control's size may have changed: its parent needs a new layout.
    void NeedParentUpdate();

    // What a click (or the keyboard) does; false when the control is hidden or disabled.
    virtual bool Activate();
    virtual void DoEvent(TEventUI& event);

    // The first control of this subtree (in the order the flags ask) that the predicate accepts and
    // that passes the flags; `pt` is used with UIFIND_HITTEST.
    virtual CControlUI* FindControl(const FindPredicate& pred, unsigned flags, POINT pt = {});

    // Paints the control where it meets rc_paint: background colour, background image, state images,
    // text, border. Containers then paint their children clipped to their own rectangle.
    virtual void DoPaint(IRenderContext& ctx, const RECT& rc_paint);
    virtual void PaintBkColor(IRenderContext& ctx);
    virtual void PaintBkImage(IRenderContext& ctx);
    virtual void PaintStatusImage(IRenderContext& ctx);
    virtual void PaintText(IRenderContext& ctx);
    virtual void PaintBorder(IRenderContext& ctx);

    // Runs DoInit once, when the control is first attached to a manager with init.
    void Init();

protected:
    // Called once after the control (with its children) is first attached to a manager.
    virtual void DoInit() {}
    // Scales a 100 % value by the manager's DPI (unscaled without a manager).
    int Scale(int value) const;
    RECT Scale(RECT rc) const;
    SIZE Scale(SIZE sz) const;

    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;
    RECT rc_item_;
    bool update_needed_ = true;
    bool focused_ = false;

private:
    CDuiString name_;
    CDuiString text_;
    CDuiString tooltip_;
    CDuiString user_data_;
    std::uintptr_t tag_ = 0;
    bool visible_ = true;
    bool intern_visible_ = true;
    bool enabled_ = true;
    bool mouse_enabled_ = true;
    bool keyboard_enabled_ = true;
    bool float_ = false;
    bool resource_text_ = false;
    bool inited_ = false;
    RECT padding_;
    SIZE fixed_xy_;
    SIZE fixed_;
    SIZE min_;
    SIZE max_{9999, 9999};
    TPercentInfo float_percent_;
    bool has_float_percent_ = false;
    std::uint32_t bk_color_ = 0;
    std::uint32_t border_color_ = 0;
    std::uint32_t focus_border_color_ = 0;
    int border_size_ = 0;
    SIZE border_round_;
    CDuiString bk_image_;
    int cursor_ = IDC_ARROW;
};

}  // namespace DuiLib
