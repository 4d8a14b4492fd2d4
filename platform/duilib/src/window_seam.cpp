// PULIB's window seam answered from the toolkit's window registry.
//
// Questions are answered from the registry under its lock, on any thread. Actions run on the window's
// thread: inline when the caller is that thread, otherwise through a send that waits for it.
#include <duilib/display.h>
#include <duilib/window.h>
#include <pulib/window_seam.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "display_internal.h"
#include "window_internal.h"

namespace DuiLib {

namespace {

class ToolkitWindowSeam final : public PULIB::IWindowSeam {
public:
    bool GetWindowRect(HWND window, PULIB::RECT& out) override {
        RECT rc;
        if (!::DuiLib::GetWindowRect(window, &rc)) {
            return false;
        }
        out = PULIB::RECT{rc.left, rc.top, rc.right, rc.bottom};
        return true;
    }
    HWND GetOwner(HWND window) override { return GetWindowOwner(window); }
    bool IsVisible(HWND window) override { return IsWindowVisible(window); }
    bool IsMinimized(HWND window) override { return IsIconic(window); }
    std::uint64_t GetNativeId(HWND window) override { return GetNativeWindowId(window); }

    void Restore(HWND window) override {
        detail::RunOnWindowThread(window, [](CWindowWnd& w) {
            if (IsIconic(w.GetHWND())) {
                w.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
            }
        });
    }
    void Show(HWND window) override {
        // With the focus: a window brought back to the front is the one the person works in next (only a
        // window shown without it stays without it on X when there is no window manager).
        detail::RunOnWindowThread(window, [](CWindowWnd& w) { w.ShowWindow(true, true); });
    }
    void Raise(HWND window) override {
        detail::RunOnWindowThread(window, [](CWindowWnd& w) { WindowAccess::Raise(w); });
    }
    void SetTopmost(HWND window, bool topmost) override {
        detail::RunOnWindowThread(window, [topmost](CWindowWnd& w) { WindowAccess::SetTopmost(w, topmost); });
    }
    bool SetWindowSize(HWND window, int width, int height) override {
        if (width <= 0 || height <= 0) {
            return false;
        }
        bool sized = false;
        detail::RunOnWindowThread(window, [&](CWindowWnd& w) {
            sized =
                SetWindowPos(w.GetHWND(), 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        });
        return sized;
    }
    intptr_t SetUserData(HWND window, intptr_t value) override {
        return detail::ExchangeUserData(window, value);
    }

    std::vector<HWND> GetProcessWindows(std::uint32_t process_id) override {
        if (process_id != static_cast<std::uint32_t>(::getpid())) {
            return {};
        }
        return GetTopLevelWindows();
    }

    std::vector<PULIB::MonitorEntry> GetMonitors() override {
        std::vector<PULIB::MonitorEntry> out;
        std::uint64_t index = 0;
        for (const MonitorInfo& m : ::DuiLib::GetMonitors()) {
            PULIB::MonitorEntry e;
            e.monitor = index++;
            e.rect = PULIB::RECT{m.rcMonitor.left, m.rcMonitor.top, m.rcMonitor.right, m.rcMonitor.bottom};
            e.work_area = PULIB::RECT{m.rcWork.left, m.rcWork.top, m.rcWork.right, m.rcWork.bottom};
            e.primary = m.primary;
            out.push_back(e);
        }
        return out;
    }
    // Every window is laid out at the primary monitor's DPI, so the per-window answers stay the base's.
    int GetSystemDpi() override { return GetMainMonitorDPI(); }
};

struct Installed {
    std::mutex lock;
    std::shared_ptr<PULIB::IWindowSeam> seam;
};

Installed& Ours() {
    static auto* installed = new Installed;  // never destroyed: PULIB may ask while statics go away
    return *installed;
}

}  // namespace

namespace detail {

void InstallWindowSeam() {
    auto& o = Ours();
    std::lock_guard lock(o.lock);
    o.seam = std::make_shared<ToolkitWindowSeam>();
    PULIB::SetWindowSeam(o.seam);
}

void RemoveWindowSeam() {
    auto& o = Ours();
    std::lock_guard lock(o.lock);
    if (o.seam && PULIB::GetWindowSeam() == o.seam) {
        PULIB::SetWindowSeam(nullptr);
    }
    o.seam.reset();
}

}  // namespace detail

}  // namespace DuiLib
