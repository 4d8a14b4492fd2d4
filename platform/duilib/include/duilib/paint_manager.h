#pragma once
// CPaintManagerUI: the per-window half of the toolkit. It owns the window's control tree and knows its
// controls by name, its option groups, its focus, fonts and class defaults, its DPI scale, what needs a
// new layout and what needs painting, and it delivers notifications to the window.
//
// Threads: a manager has a home thread, the thread that created it; everything but the static skin-folder
// settings is called there (checked by assertions in debug builds). Controls attached to it follow the
// same rule.
//
// One loop turn of a window ends with RunLoopTurnWork (or its parts): queued notifications are delivered,
// removed controls are destroyed, the layout is brought up to date. Painting then covers the dirty region.
//
// Shutdown: the destructor destroys the tree (after dropping queued notifications); notifiers are not told.

#include <duilib/control.h>
#include <duilib/image.h>
#include <duilib/notify.h>
#include <duilib/render.h>
#include <duilib/ui_types.h>
#include <winmsg/message.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace DuiLib {

namespace detail {
class ToolTip;
class ImagePrefetcher;
}  // namespace detail

struct TFontInfo {
    CDuiString sFontName;
    int iSize = 12;
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
};

// The DPI scale of one window: percentages of 96 DPI.
class CDPI {
public:
    // DPI of the main monitor; 96 until a display reports another value.
    static int GetMainMonitorDPI();
    int GetDPI() const { return dpi_; }
    void SetDPI(int dpi);
    // 100 at 96 DPI, 150 at 144 DPI.
    int GetScale() const { return scale_; }
    void SetScale(int percent);
    int Scale(int value) const { return MulDiv(value, scale_, 100); }
    RECT Scale(RECT rc) const {
        return RECT{Scale(rc.left), Scale(rc.top), Scale(rc.right), Scale(rc.bottom)};
    }
    SIZE Scale(SIZE sz) const { return SIZE{Scale(sz.cx), Scale(sz.cy)}; }

private:
    int dpi_ = 96;
    int scale_ = 100;
};

// Counts of CPaintManagerUI::PrefetchImage: images decoded ahead, taken by the cache, and decoded into the
// surface of an image the cache had freed.
struct ImagePrefetchStats {
    std::size_t decoded = 0;
    std::size_t taken = 0;
    std::size_t reused = 0;
};

class CPaintManagerUI {
public:
    // Milliseconds, for notification time stamps; replaceable so tests are deterministic.
    using Clock = std::function<std::uint64_t()>;

    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Process-wide skin settings, set at start-up (any thread; guarded).
    // The program folder, with a trailing "/".
    static void SetInstancePath(std::wstring_view path);
    static CDuiString GetInstancePath();
    // The skin folder, with a trailing "/": skin files and res.xml paths are relative to it.
    static void SetResourcePath(std::wstring_view path);
    static CDuiString GetResourcePath();

    // --- window -------------------------------------------------------------------------------------
    SIZE GetClientSize() const { return client_size_; }
    // The window's client area changed; the next layout fills it.
    void SetClientSize(SIZE size);
    // Attributes of the skin's <Window> element, kept for the window.
    SIZE GetInitSize() const { return dpi_.Scale(init_size_); }  // scaled
    void SetInitSize(int cx, int cy) { init_size_ = SIZE{cx, cy}; }
    RECT GetCaptionRect() const { return dpi_.Scale(caption_); }
    void SetCaptionRect(RECT rc) { caption_ = rc; }
    RECT GetSizeBox() const { return dpi_.Scale(size_box_); }
    void SetSizeBox(RECT rc) { size_box_ = rc; }
    SIZE GetRoundCorner() const { return dpi_.Scale(round_corner_); }
    void SetRoundCorner(SIZE sz) { round_corner_ = sz; }
    SIZE GetMinInfo() const { return dpi_.Scale(min_info_); }
    void SetMinInfo(SIZE sz) { min_info_ = sz; }
    SIZE GetMaxInfo() const { return dpi_.Scale(max_info_); }
    void SetMaxInfo(SIZE sz) { max_info_ = sz; }
    int GetOpacity() const { return opacity_; }
    void SetOpacity(int alpha) { opacity_ = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha); }
    bool IsLayered() const { return layered_; }
    void SetLayered(bool on) { layered_ = on; }
    bool IsNoActivate() const { return no_activate_; }
    void SetNoActivate(bool on) { no_activate_ = on; }
    bool IsShowUpdateRect() const { return show_update_rect_; }
    void SetShowUpdateRect(bool on) { show_update_rect_ = on; }
    std::uint32_t GetDefaultFontColor() const { return default_font_color_; }
    void SetDefaultFontColor(std::uint32_t argb) { default_font_color_ = argb; }
    std::uint32_t GetDefaultDisabledColor() const { return default_disabled_color_; }
    void SetDefaultDisabledColor(std::uint32_t argb) { default_disabled_color_ = argb; }
    std::uint32_t GetDefaultSelectedBkColor() const { return default_selected_bk_color_; }
    void SetDefaultSelectedBkColor(std::uint32_t argb) { default_selected_bk_color_ = argb; }

    // --- DPI ----------------------------------------------------------------------------------------
    CDPI* GetDPIObj() { return &dpi_; }
    const CDPI* GetDPIObj() const { return &dpi_; }
    // Changes the scale; the whole tree is laid out again.
    void SetDPI(int dpi);
    int GetScale() const { return dpi_.GetScale(); }

    // --- control tree -------------------------------------------------------------------------------
    // Makes `root` the window's tree: attaches every control, registers names and option groups.
    // Replaces (and destroys, at the end of the loop turn) a previous tree. False for a null root.
    bool AttachDialog(std::unique_ptr<CControlUI> root);
    CControlUI* GetRoot() const { return root_.get(); }
    // Registers a control that joined the tree (called by SetManager with init).
    void InitControl(CControlUI* control);
    // Forgets a control that leaves the tree: its name, option group, focus, queued notifications.
    void ReapObjects(CControlUI* control);
    // Keeps a control that left the tree until the end of the loop turn, then destroys it, so a
    // handler may remove the control whose notification it is handling.
    void AddDelayedCleanup(std::unique_ptr<CControlUI> control);
    void ProcessDelayedCleanup();

    // The control of that name (the first one attached wins; when it leaves the tree, the first other
    // control of that name in tree order), or null.
    CControlUI* FindControl(std::wstring_view name) const;
    // The topmost visible, mouse-enabled control under the point (client coordinates), or null.
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindSubControlByName(CControlUI* parent, std::wstring_view name) const;
    CControlUI* FindSubControlByPoint(CControlUI* parent, POINT pt) const;
    // Every control below `parent` (itself included) whose class is `class_name` ("ButtonUI").
    std::vector<CControlUI*> FindSubControlsByClass(CControlUI* parent, std::wstring_view class_name) const;
    // Called by SetName.
    void RenameControl(CControlUI* control, std::wstring_view old_name);

    // Options of one group; a selected option deselects the others of its group.
    void AddOptionGroup(std::wstring_view group, CControlUI* control);
    const std::vector<CControlUI*>* GetOptionGroup(std::wstring_view group) const;
    void RemoveOptionGroup(std::wstring_view group, CControlUI* control);

    // --- focus --------------------------------------------------------------------------------------
    CControlUI* GetFocus() const { return focus_; }
    // Moves the focus (null: nobody): the old control gets a kill-focus event and "killfocus", the new
    // one a set-focus event and "setfocus". Hidden, disabled or foreign controls cannot take it.
    void SetFocus(CControlUI* control);

    // --- notifications ------------------------------------------------------------------------------
    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    // Delivers to every notifier now (async false) or queues it for the end of the loop turn.
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* sender, std::wstring_view type, WPARAM wparam = 0, LPARAM lparam = 0,
                    bool async = false);
    // Delivers the queued notifications, in order. Those queued meanwhile wait for the next call.
    void ProcessAsyncNotify();
    bool HasQueuedNotify() const { return !async_notify_.empty(); }
    // Called when queued work appears, so the window can ask its loop for a turn.
    void SetWakeHandler(std::function<void()> wake) { wake_ = std::move(wake); }
    // Pointer position used for notifications.
    POINT GetMousePos() const { return mouse_pos_; }
    void SetMousePos(POINT pt) { mouse_pos_ = pt; }
    void SetClock(Clock clock) { clock_ = std::move(clock); }
    std::uint64_t Now() const;

    // --- layout and painting ------------------------------------------------------------------------
    void NeedUpdate();
    bool IsUpdateNeeded() const { return update_needed_; }
    // Lays out what needs it; the first layout after AttachDialog sends "windowinit". True when
    // something was laid out.
    bool UpdateLayout();
    // Grows the dirty region.
    void Invalidate();
    void Invalidate(const RECT& rc);
    const RECT& GetDirtyRect() const { return dirty_; }
    // Paints the dirty region through ctx and clears it.
    void Paint(IRenderContext& ctx);
    // Queued notifications, removed controls, layout: the work at the end of every loop turn.
    void RunLoopTurnWork();

    // --- fonts, class defaults, text measuring ------------------------------------------------------
    void AddFont(int id, TFontInfo font, bool is_default);
    const TFontInfo* GetFontInfo(int id) const;  // -1 or an unknown id: the default font
    // Attribute list applied to every control built from the element `element` ("Button", "Option").
    void AddDefaultAttributeList(std::wstring_view element, std::wstring_view attributes);
    const CDuiString* GetDefaultAttributeList(std::wstring_view element) const;
    void SetTextMeasurer(ITextMeasurer* measurer) { measurer_ = measurer; }
    // {0, 0} while no measurer is installed.
    SIZE MeasureText(int font, std::wstring_view text, unsigned style, int width = 0) const;

    // --- images (image_cache.cpp) -------------------------------------------------------------------
    // Decoded images are cached by name: one cache per manager and one shared by every window (the shared
    // cache belongs to the thread that used it first). The caches are used on the UI thread only
    // (asserted). A name is a res.xml `Image` id, else a file under the skin folder (joined as an untrusted
    // path), or an absolute path (downloaded files). Numbered resources do not exist here: a non-empty
    // resource type gives null.
    //
    // The cached image of that name in this window's cache, then in the shared cache; null when neither
    // has it. Never loads anything.
    const TImageInfo* GetImage(std::wstring_view name) const;
    // GetImage, else AddImage into this window's cache (the shared cache when the window forces shared
    // resources), handing on `old_image`. A cached image is returned as it is and nothing is freed.
    const TImageInfo* GetImageEx(std::wstring_view name, const wchar_t* type = nullptr,
                                 std::uint32_t mask = 0, bool use_hsl = false, bool gdiplus = false,
                                 void* instance = nullptr, CDuiString old_image = {});
    // Decodes the image into the shared cache (`shared` or forced) or this window's cache. The target
    // cache's entry under `name` is replaced, and its entry under `old_image` (when given) is freed. A
    // missing "a@150.png" is retried once as "a.png" and cached under the name asked for. When decoding
    // fails the caches stay as they were and the result is null.
    const TImageInfo* AddImage(std::wstring_view name, const wchar_t* type, std::uint32_t mask, bool use_hsl,
                               bool gdiplus, bool shared, void* instance = nullptr,
                               CDuiString old_image = {});
    // Frees one cached image (false: none of that name in the chosen cache) or all of this window's.
    bool RemoveImage(std::wstring_view name, bool shared = false);
    void RemoveAllImages();
    static void RemoveAllSharedImages();
    // Images then go to the shared cache.
    void SetForceUseSharedRes(bool on) { force_shared_res_ = on; }
    bool IsForceUseSharedRes() const { return force_shared_res_; }
    // Whether the chosen cache holds the name.
    bool IsImageCached(std::wstring_view name, bool shared = false) const;
    // Decodes the image `name` (a PNG, JPEG or icon file, no colour mask) on the toolkit's decoding thread
    // ahead of its use: the next AddImage of that name in this manager takes the decoded image, waiting
    // for it while it is still being decoded, and decodes it itself when the prefetch failed. Meant for
    // the next frame of an animation, asked for one tick ahead. Once a manager prefetches, the images its
    // caches free through `old_image` are kept (one at most) and the next frames are decoded into their
    // surfaces, so an animation allocates nothing per frame. The file is read when its decode runs.
    // Nothing happens for a name that cannot name a file or is cached already.
    void PrefetchImage(std::wstring_view name);
    // Where the prefetched image `name` differs from the image prefetched before it, in image pixels (empty:
    // nowhere), waiting while it is being decoded; `size` is its size. False when it is not prefetched (or
    // taken already), could not be decoded, or differs from the one before in size or format. A frame
    // animation repaints only this part of its control.
    bool GetPrefetchedChange(std::wstring_view name, RECT& changed, SIZE& size);
    // What the prefetching did so far (all zero before the first PrefetchImage).
    ImagePrefetchStats GetImagePrefetchStats() const;

    // True on the home thread.
    bool IsHomeThread() const { return std::this_thread::get_id() == home_; }

    // --- window, input, timers, loop (paint_manager_input.cpp, message_loop.cpp) ----------------------
    // The window this manager paints; control timers are timers of that window.
    void Init(winmsg::Handle wnd) { paint_wnd_ = wnd; }
    winmsg::Handle GetPaintWindow() const { return paint_wnd_; }
    // Turns the window's mouse, keyboard, focus and timer messages into control events: hover (enter,
    // leave), the press of a control (it takes the focus and the capture: it alone sees the moves until
    // the release), the release (a click when it lands on the pressed control), double clicks, the wheel
    // to the control under the pointer (WM_MOUSEWHEEL's point is in screen coordinates), keys and text
    // to the focused control, control timers to their control. A lost capture (WM_CAPTURECHANGED,
    // WM_KILLFOCUS) releases the pressed control with a ButtonUp at {-1, -1}, outside every control. A
    // window disabled (WM_ENABLE 0, under a modal window) loses its hot control as if the pointer had left;
    // after a release whose click let the pointer leave, nothing is hot until the pointer moves again.
    // True when the message was consumed (`result` holds the answer).
    bool MessageHandler(std::uint32_t msg, WPARAM wparam, LPARAM lparam, winmsg::LResult& result);
    CControlUI* GetHoverControl() const { return hover_; }
    CControlUI* GetCaptureControl() const { return pushed_; }
    // A timer of `control` (UIEvent::Timer with wParam = id every `elapse_ms`); replaces one of the same
    // control and id. False without a window.
    bool SetTimer(CControlUI* control, unsigned id, unsigned elapse_ms);
    bool KillTimer(CControlUI* control, unsigned id);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();
    // Tooltips (tooltip.cpp): when the pointer rests on a control with a tooltip for the delay (500 ms by
    // default, on the window's timer clock), its text shows in a small pop-up near the pointer, without
    // taking the focus; leaving the control, a press, a release or the loss of the focus hides it.
    void SetToolTipDelay(unsigned ms) { tooltip_delay_ms_ = ms; }
    // The tooltip window while it shows, else a null handle; and its text.
    winmsg::Handle GetToolTipWindow() const;
    CDuiString GetToolTipText() const;
    // Runs the calling thread's UI loop until a quit (winmsg::PostQuitMessage) and returns its code.
    static int MessageLoop();
    // Destroys the windows the calling thread still has and, when none is left, closes the display (the
    // next window opens it again); call after MessageLoop.
    static void Term();

private:
    void ReapInput(CControlUI* control);
    void TrackToolTip();
    void HideToolTip();
    bool OnToolTipTimer(WPARAM timer_key);
    std::shared_ptr<detail::ToolTip> tooltip_;
    CControlUI* tooltip_control_ = nullptr;
    unsigned tooltip_delay_ms_ = 500;
    void ReleaseCapture();
    void TrackHover(POINT pt);
    struct ControlTimer {
        CControlUI* control = nullptr;
        unsigned id = 0;
        std::uint64_t key = 0;  // the window timer's id
    };
    winmsg::Handle paint_wnd_{};
    CControlUI* hover_ = nullptr;
    CControlUI* pushed_ = nullptr;
    // Counts the times the pointer left the window (a leave, or the window disabled under a modal one).
    std::uint64_t pointer_left_ = 0;
    std::vector<ControlTimer> timers_;
    std::uint64_t next_timer_key_ = 0;

    void AssertHomeThread() const;
    void Deliver(TNotifyUI& msg);

    std::thread::id home_;
    SIZE client_size_;
    SIZE init_size_;
    RECT caption_;
    RECT size_box_;
    SIZE round_corner_;
    SIZE min_info_;
    SIZE max_info_;
    int opacity_ = 255;
    bool layered_ = false;
    bool no_activate_ = false;
    bool show_update_rect_ = false;
    std::uint32_t default_font_color_ = 0xFF000000;
    std::uint32_t default_disabled_color_ = 0xFFA7A6AA;
    std::uint32_t default_selected_bk_color_ = 0xFFBAE4FF;
    CDPI dpi_;

    std::unique_ptr<CControlUI> root_;
    bool first_layout_ = true;
    bool update_needed_ = false;
    RECT dirty_;
    mutable std::unordered_map<CDuiString, CControlUI*> names_;  // a cache of the tree's names
    std::map<CDuiString, std::vector<CControlUI*>, std::less<>> option_groups_;
    CControlUI* focus_ = nullptr;
    std::vector<INotifyUI*> notifiers_;
    std::vector<TNotifyUI> async_notify_;
    std::vector<TNotifyUI>* in_flight_ = nullptr;  // the queued batch being delivered
    std::size_t in_flight_next_ = 0;               // its first entry not delivered yet
    int delivering_ = 0;
    std::vector<std::unique_ptr<CControlUI>> delayed_cleanup_;
    std::function<void()> wake_;
    POINT mouse_pos_;
    Clock clock_;

    std::map<int, TFontInfo> fonts_;
    int default_font_ = -1;
    std::map<CDuiString, CDuiString, std::less<>> default_attributes_;
    ITextMeasurer* measurer_ = nullptr;

    std::unordered_map<CDuiString, std::unique_ptr<TImageInfo>, TImageNameHash, std::equal_to<>> images_;
    bool force_shared_res_ = false;
    std::unique_ptr<detail::ImagePrefetcher> prefetch_;  // made at the first PrefetchImage
};

}  // namespace DuiLib
