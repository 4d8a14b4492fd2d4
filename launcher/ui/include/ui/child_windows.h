#pragma once
// The main window's open child windows, one of each kind at a time, so that the window can hide them with
// itself (the game starts, the close choice hides to the tray) and bring them back in a fixed order.
//
// Whoever runs a child window registers it for the time it is open and drops the registration when it
// closes; the registration is a scoped handle, so an early return or an exception cannot leave a dead
// window behind:
//
//   auto reg = main_wnd.RegisterChildWindow(ChildWindowKind::kInstallDir, box->GetHWND());
//   box->ShowModal();      // the registration ends with `reg`
//
// A registration may bring its own ways to show and hide the window (a box shown later through a message
// of the owner's) and a hook for the idle flag: the settings window registers its UpdateButtonsEnabled
// there, and the main window hands it the options' idle flag on every message 1287:
//
//   auto reg = main_wnd.RegisterChildWindow(ChildWindowKind::kSettings, page.GetHWND(),
//                                           {.idle_changed = [&page](bool idle) {
//                                               page.UpdateButtonsEnabled(idle); }});
//
// A second registration of a kind replaces the first until it ends; the first then is the one again
// (nested modal runs of one kind do not happen in the launcher, but nothing breaks if they do).
//
// Threads: the main window's thread only.

#include <duilib/window.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace GAMELAUNCHER {

enum class ChildWindowKind : std::size_t {
    kSettings,     // the settings window (lau::SetWnd)
    kCloseChoice,  // MsgCheckBox
    kMsgBox,       // MsgBox: requests (1285) and the exit and restart warnings
    kVerBox,       // CVerMsgBox (1299)
    kInstallDir,   // the install-folder dialog (GamedirSelectBox)
    kUpdateBox,    // the launcher update offer (CUpdateMsgBox)
};
inline constexpr std::size_t kChildWindowKinds = 6;

struct ChildWindowHooks {
    // Shows (true) or hides (false) the window; empty: the toolkit's ShowWindow on its handle.
    std::function<void(bool show)> show;
    // The options' idle flag changed (message 1287); empty: nothing.
    std::function<void(bool idle)> idle_changed;
};

class ChildWindows {
public:
    struct Entry {
        DuiLib::HWND window{};
        ChildWindowHooks hooks;
    };
    using Table = std::array<std::vector<std::shared_ptr<Entry>>, kChildWindowKinds>;

    // Ends the registration when it goes; movable, not copyable.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        // Ends it now.
        void Reset();
        explicit operator bool() const { return !owner_.expired(); }

    private:
        friend class ChildWindows;
        Registration(std::weak_ptr<Table> owner, ChildWindowKind kind, std::shared_ptr<Entry> entry);

        std::weak_ptr<Table> owner_;
        ChildWindowKind kind_ = ChildWindowKind::kSettings;
        std::shared_ptr<Entry> entry_;
    };

    ChildWindows();

    [[nodiscard]] Registration Register(ChildWindowKind kind, DuiLib::HWND window,
                                        ChildWindowHooks hooks = {});
    // The open window of the kind (the latest registration), or a null handle.
    DuiLib::HWND Get(ChildWindowKind kind) const;

    // Hides each open child: settings, close choice, message box, version box, install folder, update box.
    void HideAll();
    // Shows each open child: settings, install folder, close choice, message box, version box, update box.
    void ShowAll();
    // Hands the idle flag to every open child that has an idle hook.
    void NotifyIdle(bool idle);

private:
    void ShowKind(ChildWindowKind kind, bool show);

    // Shared with the registrations, which may outlive the owner (they then do nothing).
    std::shared_ptr<Table> table_;
};

}  // namespace GAMELAUNCHER
