// Tooltips of a paint manager: a timer on the window's clock, then a small pop-up that never takes the
// focus.
#include <duilib/display.h>
#include <duilib/label.h>
#include <duilib/paint_manager.h>
#include <duilib/window_impl_base.h>
#include <winmsg/timer.h>

#include <algorithm>

namespace DuiLib {

namespace detail {

namespace {

// Beside the control timers (above 32 bits) and the windows' own small ids.
constexpr std::uint64_t kToolTipTimer = (std::uint64_t{0x7001} << 40) | 1;

class ToolTipWnd : public WindowImplBase {
public:
    std::wstring_view GetWindowClassName() const override { return L"DuiToolTip"; }

protected:
    CDuiString GetSkinFile() override {
        return L"<Window><Label name=\"tip\" bkcolor=\"#FFFFFFE1\" bordercolor=\"#FF767676\" "
               L"bordersize=\"1\" "
               L"textpadding=\"6,3,6,3\" textcolor=\"#FF000000\"/></Window>";
    }
};

// The tooltip on screen among this thread's windows: one at a time, whichever window shows it. A window
// the pointer left without hearing of it (the leave went to a window under a modal one, say) would
// otherwise keep its tooltip up while another control shows its own.
thread_local ToolTip* t_shown = nullptr;

}  // namespace

class ToolTip {
public:
    explicit ToolTip(HWND owner) : owner_(owner) {}
    ~ToolTip() {
        winmsg::KillTimer(owner_, kToolTipTimer);
        if (t_shown == this) {
            t_shown = nullptr;
        }
    }

    // Hides the tooltip of another window of this thread, when one is up.
    static void HideOthers(const ToolTip* self) {
        if (t_shown != nullptr && t_shown != self) {
            t_shown->Hide();
        }
    }

    void Arm(unsigned ms) { winmsg::SetTimer(owner_, kToolTipTimer, std::chrono::milliseconds(ms)); }
    void Disarm() { winmsg::KillTimer(owner_, kToolTipTimer); }

    void Show(const CDuiString& text, POINT screen_pt, int dpi) {
        if (!IsWindow(wnd_.GetHWND())) {
            wnd_.GetPaintManager().SetDPI(dpi);
            if (wnd_.Create(owner_, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 1, 1) == HWND{}) {
                return;
            }
        }
        text_ = text;
        CPaintManagerUI& pm = wnd_.GetPaintManager();
        auto* label = static_cast<CLabelUI*>(pm.FindControl(L"tip"));
        if (!label) {
            return;
        }
        label->SetText(text);
        const RECT pad = label->GetTextPadding();
        const SIZE text_size = pm.MeasureText(label->GetFont(), text, DT_SINGLELINE | DT_NOPREFIX);
        const SIZE size{std::max(1, text_size.cx + pad.left + pad.right),
                        std::max(1, text_size.cy + pad.top + pad.bottom)};
        // Below and right of the pointer, kept on its monitor.
        const RECT work = MonitorFromPoint(screen_pt).rcWork;
        const int x = std::max(work.left, std::min(screen_pt.x + 12, work.right - size.cx));
        int y = screen_pt.y + 20;
        if (y + size.cy > work.bottom) {
            y = screen_pt.y - size.cy - 4;
        }
        SetWindowPos(wnd_.GetHWND(), x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        pm.SetClientSize(size);
        HideOthers(this);
        wnd_.ShowWindow(true, false);
        t_shown = this;
    }

    void Hide() {
        Disarm();
        if (t_shown == this) {
            t_shown = nullptr;
        }
        if (IsWindow(wnd_.GetHWND()) && IsWindowVisible(wnd_.GetHWND())) {
            wnd_.ShowWindow(false, false);
        }
    }

    HWND Window() const { return IsWindowVisible(wnd_.GetHWND()) ? wnd_.GetHWND() : HWND{}; }
    const CDuiString& Text() const { return text_; }

private:
    HWND owner_;
    ToolTipWnd wnd_;
    CDuiString text_;
};

}  // namespace detail

void CPaintManagerUI::TrackToolTip() {
    // The pointer is over this window now: a tooltip another window still shows belongs to nothing under it.
    detail::ToolTip::HideOthers(tooltip_.get());
    if (hover_ == tooltip_control_) {
        return;
    }
    HideToolTip();
    if (!hover_ || hover_->GetToolTip().empty() || paint_wnd_ == HWND{}) {
        return;
    }
    if (!tooltip_) {
        tooltip_ = std::make_shared<detail::ToolTip>(paint_wnd_);
    }
    tooltip_control_ = hover_;
    tooltip_->Arm(tooltip_delay_ms_);
}

void CPaintManagerUI::HideToolTip() {
    tooltip_control_ = nullptr;
    if (tooltip_) {
        tooltip_->Hide();
    }
}

bool CPaintManagerUI::OnToolTipTimer(WPARAM timer_key) {
    if (timer_key != detail::kToolTipTimer || !tooltip_) {
        return false;
    }
    tooltip_->Disarm();
    if (tooltip_control_ && tooltip_control_ == hover_) {
        POINT pt = mouse_pos_;
        ClientToScreen(paint_wnd_, &pt);
        tooltip_->Show(tooltip_control_->GetToolTip(), pt, dpi_.GetDPI());
    }
    return true;
}

winmsg::Handle CPaintManagerUI::GetToolTipWindow() const {
    return tooltip_ ? tooltip_->Window() : winmsg::Handle{};
}

CDuiString CPaintManagerUI::GetToolTipText() const {
    return tooltip_ && tooltip_->Window() != winmsg::Handle{} ? tooltip_->Text() : CDuiString();
}

}  // namespace DuiLib
