#pragma once
// CBaseWindow: the base of every top-level window of the launcher (main window, message boxes, settings,
// install-folder dialog). It adds to the toolkit's WindowImplBase:
//   - the window icon resource/img/icon.ico of the program folder, loaded at the first InitWindow and
//     kept (a file missing, unreadable or refused by the toolkit's image check leaves no icon, logged);
//   - placement at the skin's init size times the window's DPI scale once the skin reports "windowinit"
//     (the top-left corner stays), and the same size again after every size change to a state that is
//     neither minimised nor maximised (a restore included); then OnWindowInitDone;
//   - three messages registered under fixed names (MsgShowToggle, MsgLanguageChanged, MsgHide):
//       show toggle       shows the window when wParam is non-zero, else hides it; flips the shown flag
//                         (which records toggles, not visibility)
//       language changed  reloads the language texts, repaints everything, then OnLanguageChanged
//       hide              hides the window
//     They are window messages of this process: the message layer takes no message from another process.
//   - BroadcastShowToggle: asks every top-level window of the process to hide (this one shown) or show.
//
// A derived InitWindow calls CBaseWindow::InitWindow first, a derived Notify ends with CBaseWindow::Notify,
// and a derived HandleCustomMessage passes what it does not consume on.
//
// Threads: the window's thread (the message ids may be read anywhere).

#include <duilib/duilib.h>

namespace GAMELAUNCHER {

class CBaseWindow : public DuiLib::WindowImplBase {
public:
    CBaseWindow() = default;
    ~CBaseWindow() override = default;

    static DuiLib::UINT MsgShowToggle();
    static DuiLib::UINT MsgLanguageChanged();
    static DuiLib::UINT MsgHide();

    void InitWindow() override;  // SetWindowIcon
    void Notify(DuiLib::TNotifyUI& msg) override;

    virtual void OnLanguageChanged() {}
    // Number of windows the toggle was posted to.
    virtual int BroadcastShowToggle();
    virtual void OnWindowInitDone() {}

    bool IsShownFlag() const { return shown_; }
    bool IsPlaced() const { return placed_; }

protected:
    void SetWindowIcon();
    // Resizes to the skin's init size times the current scale, keeping the top-left corner.
    void ApplyScaledInitSize();

    DuiLib::LRESULT OnSize(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                           bool& handled) override;
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override;

private:
    bool shown_ = true;
    DuiLib::HICON icon_ = nullptr;
    bool placed_ = false;
};

}  // namespace GAMELAUNCHER
