#pragma once
// lau::SetWnd: the launcher's settings page (class "SetWnd", skin "XML_SET"), run modally over the main
// window and laid exactly over it. One scrolling list (liSetting) holds the general, resources and
// version sections; the tabs selGeneral, selResource and selVersion follow the scroll position and scroll
// the list when picked.
//
// It shows and edits: start with the session (the autostart entry named after vorn_env_id), the close
// choice (minimise 1 / quit 2; a stored 0 shows as minimise; a click on either box or its caption picks
// that one and unticks the other, a click on the ticked box keeps it), the download speed limit (none, or
// 100..10240 KiB/s), the language of the next start; it shows the game folder, the versions and the
// copyright line; its actions: the launcher and game update checks (bus ids 0 mode 1 and 1 mode 2), the
// repair (command 3), the agreements (commands 5, 6), the log folder (id 12), clearing the saved login
// and locating an installed game (id 13, answered by message 1300). The non-visual rules live in
// lau::SettingWndCtrl, which the page registers under 12 and 13 while it is open.
//
// OK: SaveSettings, UpdateLanguage, closing sequence. Cancel, Close: closing sequence. Repair and the two
// update checks end like OK. Closing sequence: the game update check (1, mode 2) when a located game was
// taken, ids 12 and 13 unregistered, Close(1). A language other than the current one asks
// (CHANGE_LOCAL_LANG_TIPS): RESTART_NOW posts 1125 (wParam 1) to the owner, SAVE_ONLY keeps it for the
// next start; either way the options' next language becomes the choice.
//
// The page only unregisters the ids it registered, and also does so when it is destroyed without its
// closing sequence. A skin without cbMinimizeSys keeps the stored close choice.
//
// The main window: while the page is open, its idle changes (1287) call UpdateButtonsEnabled and its
// hiding and showing call ShowWindow.
//
// Threads: the UI thread.

#include <memory>
#include <string>

#include "home/setting_wnd_ctrl.h"
#include "ui/base_window.h"

namespace DuiLib {
class CCheckBoxUI;
class COptionUI;
class CEditUI;
class CListUI;
class CComboUI;
class CContainerUI;
class CControlUI;
class WindowImplBase;
}  // namespace DuiLib

namespace lau {

class SetWnd : public GAMELAUNCHER::CBaseWindow {
public:
    static constexpr DuiLib::UINT kMsgRestart = 1125;

    // Creates the page over owner and places it there, shown; null when the window cannot be made. The
    // caller runs it modally and deletes it.
    static SetWnd* Show(DuiLib::HWND owner, bool enable, std::shared_ptr<const SetWndHost> host);
    ~SetWnd() override;

    std::wstring_view GetWindowClassName() const override { return L"SetWnd"; }

    // Hides or shows the open message box, then the page.
    void ShowWindow(bool show);
    // Game actions need an operable game (the game update check also enable); the launcher check and
    // locating need enable.
    void UpdateButtonsEnabled(bool enable);

    void InitWindow() override;
    void OnWindowInitDone() override { LoadSettings(); }

    void LoadSettings();
    void ShowLauncherVersion();
    void ShowGameVersion();
    void ComfirmLanguageList();
    void SaveSettings();
    void ApplyAutoStart();
    void UpdateLanguage();
    void OnClearLogin();
    void OnFindLocalGame();

    // The message box running modally over the page now, or null.
    DuiLib::WindowImplBase* OpenMsgBox() const { return open_box_; }
    int SelectedLanguage() const { return selected_language_; }
    bool GameFound() const { return game_found_; }
    SettingWndCtrl& Controller() { return *ctrl_; }

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_SET"; }
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override;

private:
    SetWnd(DuiLib::HWND owner, std::shared_ptr<const SetWndHost> host);

    void Dispatch(int id, std::optional<int> mode);
    void Execute(int id);
    void Report(const char* action);
    void OnOk();
    void CloseSequence();
    void Unregister();
    int RunBox(const SetWndBox& box);
    void ScrollTo(int y);
    void OnScroll();
    void OnSpeedKillFocus();
    void ChooseClose(DuiLib::CCheckBoxUI* chosen, DuiLib::CCheckBoxUI* other);

    DuiLib::HWND owner_{};
    DuiLib::CCheckBoxUI* cb_auto_start_ = nullptr;
    DuiLib::CCheckBoxUI* cb_minimize_sys_ = nullptr;
    DuiLib::CCheckBoxUI* cb_quit_launcher_ = nullptr;
    DuiLib::COptionUI* cb_speed_non_ = nullptr;
    DuiLib::COptionUI* cb_speed_val_ = nullptr;
    DuiLib::CEditUI* ed_speed_val_ = nullptr;
    DuiLib::CListUI* li_setting_ = nullptr;
    DuiLib::CControlUI* el_general_ = nullptr;
    DuiLib::CControlUI* el_resource_ = nullptr;
    DuiLib::CControlUI* el_version_ = nullptr;
    DuiLib::COptionUI* sel_general_ = nullptr;
    DuiLib::COptionUI* sel_resource_ = nullptr;
    DuiLib::COptionUI* sel_version_ = nullptr;
    DuiLib::CControlUI* lb_game_folder_ = nullptr;
    DuiLib::CControlUI* copyright_label_ = nullptr;
    DuiLib::CControlUI* btn_recover_game_ = nullptr;
    DuiLib::CControlUI* btn_clear_login_ = nullptr;
    DuiLib::CControlUI* btn_find_local_game_ = nullptr;
    DuiLib::CControlUI* btn_upgrade_game_ = nullptr;
    DuiLib::CComboUI* lang_combo_ = nullptr;
    DuiLib::CContainerUI* lang_layout_ = nullptr;
    int selected_language_ = 0;
    bool game_found_ = false;
    DuiLib::WindowImplBase* open_box_ = nullptr;
    std::shared_ptr<const SetWndHost> host_;
    std::shared_ptr<SettingWndCtrl> ctrl_;
    bool registered_[2] = {false, false};  // ids 12 and 13
};

}  // namespace lau
