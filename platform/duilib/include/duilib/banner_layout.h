#pragma once
// CBannerLayoutUI: a tab layout whose change of item is a horizontal slide. SelectItem slides the chosen
// item in; the user can swipe the items with the left button. Skins create it with <BannerLayout>.
//
// Switching: SelectItem(index, backward) refuses (false) while the button is held inside the control,
// while an animation or a slide runs, and for an index outside the items; the current item gives true and
// does nothing. Otherwise the item at the index comes in (from the right, or from the left when
// backward), animation 21 runs 8 frames of 40 ms, and "bannerselect" is sent at once with wParam = the
// new index and lParam = the previous one. The selection (GetCurSel) changes when the animation stops.
// Per frame the outgoing item moves by the control's width / 8 (truncated toward zero) and the incoming
// one follows it at one width's distance; the last frame puts the incoming item on the control.
//
// Swiping: a press inside the control, then horizontal moves: the items follow the pointer, the item
// beyond in the direction of the last move (wrapping around the ends) coming in. At 100 px of movement
// (scaled by the window's DPI) "bannerselect" is sent (wParam: new index, lParam: current) and
// animation 22 slides the rest of the way; a release below that slides the items back with no
// notification. A control with one item ignores drags; a click without movement reaches the item. Once
// the items move, the item pressed is released without a click.
//
// The tab layout's immediate selection stays: CTabLayoutUI::SelectItem(index) shows an item at once and
// sends "tabselect" (used to show the first item after a rebuild).
//
// Re-entrancy: "bannerselect" handlers run while the control is switching. SelectItem called from one
// returns false; RemoveAll called from one is carried out when the handler returns. RemoveAll (or
// removing a moving item) stops both animations and keeps the selection within the items.
//
// Threads: the UI thread (the paint manager's home thread; asserted in debug builds).

#include <duilib/animation.h>
#include <duilib/tab_layout.h>

namespace DuiLib {

class CBannerLayoutUI : public CTabLayoutUI, public CUIAnimation {
public:
    static constexpr unsigned kSwitchAnimation = 21;
    static constexpr unsigned kSlideAnimation = 22;
    static constexpr int kFrames = 8;
    static constexpr unsigned kFrameMs = 40;
    static constexpr int kDragThreshold = 100;  // logical pixels
    static constexpr unsigned kPointerDown = 16;

    CBannerLayoutUI();
    ~CBannerLayoutUI() override;

    static CControlUI* CreateControl();

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    void DoEvent(TEventUI& event) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    bool SelectItem(int index, bool backward = false) override;
    using CTabLayoutUI::SelectItem;
    bool RemoveAt(int index, bool do_not_destroy = false) override;
    void RemoveAll() override;
    // Keeps the moving items where the animation put them.
    void SetPos(RECT rc, bool need_invalidate = true) override;

    // The left button went down inside the control and has not been released.
    bool IsMouseMove() const { return (pointer_flags_ & kPointerDown) != 0; }
    // From the first frame of an animation to its end.
    bool AnimationStarted() const { return animating_; }
    void OnTimer(unsigned id) { OnAnimationElapse(id); }

protected:
    void OnAnimationStep(int total, int current, unsigned id) override;
    void OnAnimationStart(unsigned id, bool first_loop) override;
    void OnAnimationStop(unsigned id) override;

private:
    void AssertUiThread() const;
    // Chooses the incoming (at `target`) and outgoing (the current) items; hides the others.
    void WalkItems(int target);
    // One frame: the outgoing item moves by -step, the incoming one follows it; `end` settles both.
    void Step(int step, bool end);
    // (Re)starts the animation `id`; without a window the move ends at once.
    void Run(unsigned id);
    // Sends "bannerselect" with the guard against re-entry; false when a RemoveAll asked for meanwhile
    // has been carried out (the switch is over).
    bool NotifySelect(int target, int previous);
    // Stops animations and the drag, and shows the selected item alone.
    void AbortMotion();
    void HandleMouseMove(const TEventUI& event);
    // Releases the control that the pointer pressed (a child item) without a click.
    void CancelItemPress(CControlUI* pressed);

    int direction_ = 1;
    CControlUI* incoming_ = nullptr;
    CControlUI* outgoing_ = nullptr;
    int target_index_ = 0;
    bool animating_ = false;
    unsigned pointer_flags_ = 0;
    int last_x_ = 0;
    int press_y_ = 0;
    int drag_distance_ = 0;
    bool slide_mode_ = false;
    int drag_threshold_ = kDragThreshold;
    bool notifying_ = false;
    bool remove_all_pending_ = false;
    bool cancelling_press_ = false;
};

}  // namespace DuiLib
