#pragma once
// CLauncherWnd: the launcher's main window (class "LauncherWnd", skin "XML_LAUNCHER"). It does no upgrade
// work: the upgrade side reaches it through hooks it binds into the launcher options record while it
// initialises, each of which only stores what it is given and posts a message to the window; everything
// that touches controls runs in the message handlers on the UI thread.
//
// Hooks bound (with no options record nothing is bound and the play, option and settings clicks do
// nothing):
//   on_state_changed   play-button state (ui/play_button_state.h): when the mapped state differs, store it
//                      and post 1298, which applies it
//   on_progress        step text and percent (SetStepProgress): posts 1288 (wParam 1), which steps the bar
//                      and starts timer 2, then 1284, which sets the labels; on_remaining_text the
//                      description and on_speed_text the speed post 1284
//   on_msg_box         type 0 posts 1285, type 1 posts 1299, each with a heap copy of the request (freed by
//                      the receiver, or by the message layer when the window is gone)
//   on_game_running    posts 1286 (wParam 1: the game started, 0: it ended); the same hook as
//                      on_flag_changed
//   on_idle_changed, on_operation_finished   post 1287
//
// Start-up (InitWindow): icon, the single-instance listener bound to this window (activation 1282,
// command line 1283), the text query interface, the hooks (and the option state of the moment shown), the
// home page attached (ui/home_page.h), the title, the home background and the home page's cached content,
// the one-shot install-folder fix-up (RunPatchGameDir over lau::StorageMgr::Instance), then the home content
// sequence: the resource configuration, and only when it loaded, the background (1296 when new, after the
// download hosts re-read the configuration), announcements (1297), toolbar (1303) and navigation links
// (1304), in that order on the worker of the sequence. Whatever the configuration's outcome, its completion
// dispatches the launcher check (command 0, mode 0), which runs the game check after it: the checks always
// run at start. Without a home page the check is dispatched at once. 1302 runs the sequence again without
// the check. OnWindowInitDone starts the periodic checks (timer 3: command 0 mode 2; timer 4: command 1
// mode 4; every 5 minutes, each dispatched only while the options are idle, so no check starts while an
// upgrade or the game runs), centres the window and shows it. The tray icon is added after the cached
// content (title as tip, resource/img/icon.ico; a desktop without a tray is logged and the window goes on).
//
// Messages (HandleCustomMessage):
//   WM_DESTROY  removes the tray icon, stops the bar's timer and posts the quit message
//   WM_CLOSE    wParam 1 from the skin's close button; lParam bit 2 ends at once (the host's exit_app,
//               then the default close destroys the window), bit 1 ends with the exit warning; else the
//               close choice of the settings (setting_close_): 0 asks with the close-choice box when the
//               close button was clicked and hides to the tray without asking otherwise, 2 ends with the
//               exit warning, 1 and any other value hide to the tray
//   1125        restart: wParam 0 at once (restart_app), 1 with the restart warning
//   1126        posts the page-launch usage event ("launcher_login", "page_launch") to the telemetry hub
//               (CTrackMgrV2::GetInstance())
//   1281        the tray icon: a click or double click opens the window (as "menu_open"), a right click
//               opens the menu "XML_MENU_TRAY" with its bottom-left corner at the click's point; the tray
//               coming or going (DuiLib::kTrayShownChanged) is followed, see below
//   1282        a second start: posts 1302 when the window is hidden, shows it with its children, starts
//               the carousel (1301, lParam 1)
//   1283        frees the hand-over record it carries (the window does not use the command line)
//   1284        sets the labels "lab_step", "lab_desc", "lab_speed" that changed
//   1285, 1299  a message-box request, shown modally and answered through its callback
//               (ui/msg_box_requests.h)
//   1286        wParam non-zero: the host's hide_app (without it HideChildWindows); 0: the window comes
//               back as with "menu_open" and the game check (command 1, mode 1) is dispatched
//   1287        hands the options' idle flag to the open children that take it (the settings window)
//   1288        steps the bar once and runs (wParam 1) or stops its timer 2; the bar ("lab_fg" over
//               "lab_bg", float percent) moves by 5 every 30 ms towards the target, jumps back to a
//               lower one at once, and after reaching 100 starts the next move from 0
//   1298        applies the play-button state
//   1127        the launcher update offer (ShowLauncherUpdateBox, launcher_wnd_update.cpp): wParam a heap
//               UpgradePackInfo the window frees on every path. While the options are idle and no update
//               box is kept, CUpdateMsgBox is made over the window and kept; it runs modally at once when
//               the window is visible and not minimised, else the window's next show (its first one
//               after the making included) or ShowChildWindows brings it later through 1310. Otherwise
//               the offer is dropped (the next check offers again). Cancel ends the
//               launcher (WM_CLOSE, lParam 2); Update sends "start_transfer" (with a channel), tries the
//               host's hand-over, then the host's updater start, and ends the launcher only after one of
//               them started. A box closed another way answers nothing.
//   1310        runs the kept update box modally, when the window is visible and not minimised
//
// Exit warning (title "WARNING", buttons "OK" and "CANCEL"), in this order: the game runs:
// "WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING", OK and Cancel, OK stops the game (reason 1) and ends;
// installing: "..._BUT_GAME_INSTALLING", OK only, ends nothing; repair check: "..._BUT_GAME_REPAIRING", OK
// only, ends nothing; idle: ends at once without a box; else "WARNING_FOR_EXITING_LAUNCHER", OK ends. The
// restart warning is the same without the repair row, always with both buttons, and restarts instead.
// OK ends only when, once the box is answered, nothing installs or checks the repair.
//
// No tray: wherever the close choice would hide the window to the tray and the desktop shows no tray icon
// now (no StatusNotifierWatcher, or one without a host), the window is minimised instead, so it stays in
// the task bar (a second start brings it back too). When the tray goes away while the close choice keeps
// the window hidden, the window comes back minimised. A hide while the game runs (1286) stays a hide.
//
// Child windows: every open child of the six kinds of ui/child_windows.h is registered with the window
// (RegisterChildWindow, a scoped handle); the boxes the window opens itself register on their own, the
// application registers the install-folder dialog and the settings window. HideChildWindows hides them
// and the window; ShowChildWindows brings the window to the front and shows them again.
//
// Home background (home_background.cpp): the root shows the cached record's static image, or plays its
// frames with timer 5 (stopped while minimised, going on with the next frame on restore). The home page's
// controls see every message after the window's own handling, every notification and mouse move before it,
// and every timer after the window's action.
//
// Clicks (notify map, type "click"): "btn_play" the options' on_play_clicked (in play state 7 after the
// host's install-folder choice, when it has one; a cancelled choice starts nothing); "btn_option" and
// "itemclick" on_option_clicked; "setbtn" the host's settings window; "menu_exit" posts WM_CLOSE with
// lParam 1; "menu_open" brings the window back (posts 1302, 1301 with lParam 1 and the page-launch event,
// then ShowChildWindows); any other the toolkit's buttons (the close button closes with wParam 1).
// Minimising adds WS_CAPTION, a restore removes it again and shows the child windows (ShowChildWindows).
//
// Threads: the hooks run on any thread; they touch only the stored texts, percent and play state (under a
// lock, with atomic change bits) and post. Everything else runs on the window's thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <duilib/menu.h>
#include <duilib/tray_icon.h>

#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "ui/base_window.h"
#include "ui/child_windows.h"
#include "ui/home_page.h"
#include "ui/play_button_state.h"
#include "winmsg/message.h"

struct UpgradePackInfo;

namespace GAMELAUNCHER {

struct tagLauncherOption;
class CMsgBoxPresenter;

// What the main window asks of the application around it. Every member may be empty.
struct LauncherWndHost {
    // Hands the window and its activation and command-line message ids to the single-instance listener.
    std::function<void(winmsg::Handle window, const winmsg::MsgId& activate, const winmsg::MsgId& param)>
        bind_instance_window;
    // The command line a second start handed over (its program first), on the UI thread.
    std::function<void(const std::string& command_line)> command_line_received;
    // Runs command id (0 launcher check, 1 game check) with the mode as its payload.
    std::function<bool(int id, int mode)> dispatch_cmd;
    // Ends the application (ExitApp(false)): the close choice and the exit warning.
    std::function<void()> exit_app;
    // Hides the application's windows to the tray (ExitApp(true), the main window's HideChildWindows among
    // them): the game started, or the close choice hides.
    std::function<void()> hide_app;
    // Ends the application and starts it again with the parameters (RestartApp): message 1125.
    std::function<void(const std::wstring& parameters)> restart_app;
    // What the exit and restart warnings ask (each empty: false).
    std::function<bool()> is_game_running;
    std::function<bool()> is_game_installing;
    std::function<bool()> is_repair_checking;
    // The options' idle flag (IsOptionFlagSet); empty: the window's own options record.
    std::function<bool()> is_option_flag_set;
    // Stops the running game with the reason (1: the launcher ends).
    std::function<void(int reason)> shutdown_game;
    // Downloads the resource configuration of the home content and then calls done(ok) on any thread.
    std::function<void(std::function<void(bool ok)> done)> download_res_config;
    // The home page: its content downloads and the hooks of its controls (ui/home_page.h).
    std::shared_ptr<IHomePage> home_page;
    // The install-folder dialog before a first download; true when the user chose a folder.
    std::function<bool(winmsg::Handle owner)> choose_install_dir;
    // The settings window, modal over owner.
    std::function<void(winmsg::Handle owner, bool idle)> open_settings;
    // The resource configuration's channel name (CResConfigMgr::GetChannelName); empty: none.
    std::function<std::string()> channel_name;
    // The hand-over to the other platform of the channel (CheckAndRunZqvProcess): true once it started.
    std::function<bool(const std::string& channel)> run_zqv_process;
    // Starts the updater (CUpgradeCtrl::RunUpdateProcess): true once it started; a failure reports itself.
    std::function<bool()> run_update_process;
};

class CLauncherWnd : public CBaseWindow, public std::enable_shared_from_this<CLauncherWnd> {
public:
    static constexpr DuiLib::UINT kMsgRestart = 1125;
    static constexpr DuiLib::UINT kMsgLauncherUpdate = 1127;
    static constexpr DuiLib::UINT kMsgShowUpdateBox = 1310;
    static constexpr DuiLib::UINT kMsgPageLaunch = 1126;
    static constexpr DuiLib::UINT kMsgTray = DuiLib::kTrayCallbackMessage;  // 1281
    static constexpr DuiLib::UINT kMsgActivate = 1282;
    static constexpr DuiLib::UINT kMsgCommandLine = 1283;
    static constexpr DuiLib::UINT kMsgTextsChanged = 1284;
    static constexpr DuiLib::UINT kMsgBox = 1285;
    static constexpr DuiLib::UINT kMsgGameRunning = 1286;
    static constexpr DuiLib::UINT kMsgIdleChanged = 1287;
    static constexpr DuiLib::UINT kMsgProgressStep = 1288;
    static constexpr DuiLib::UINT kMsgHomeBackground = 1296;
    static constexpr DuiLib::UINT kMsgAnnReady = 1297;
    static constexpr DuiLib::UINT kMsgStateChanged = 1298;
    static constexpr DuiLib::UINT kMsgCheckBox = 1299;
    static constexpr DuiLib::UINT kMsgCarousel = 1301;
    static constexpr DuiLib::UINT kMsgRefreshHome = 1302;
    static constexpr std::uintptr_t kTimerProgress = 2;
    static constexpr int kProgressPeriodMs = 30;
    static constexpr int kProgressStep = 5;
    static constexpr DuiLib::UINT kMsgToolbarReady = 1303;
    static constexpr DuiLib::UINT kMsgNavigationLinkReady = 1304;
    static constexpr std::uintptr_t kTimerLauncherCheck = 3;
    static constexpr std::uintptr_t kTimerGameCheck = 4;
    static constexpr std::uintptr_t kTimerFrame = 5;
    static constexpr int kCheckPeriodMs = 300000;

    CLauncherWnd(const std::shared_ptr<tagLauncherOption>& options, LauncherWndHost host);
    ~CLauncherWnd() override;

    std::wstring_view GetWindowClassName() const override { return L"LauncherWnd"; }
    DuiLib::UINT GetClassStyle() const override { return DuiLib::CS_DBLCLKS; }

    std::shared_ptr<tagLauncherOption> GetOptions() const { return options_.lock(); }
    // The language text of init.dat's game_name, or the name itself.
    std::wstring GetTitleText() const;
    PlayButtonState GetPlayState() const { return play_state_.load(); }
    // The requested message box running modally over the window now, or null (UI thread).
    DuiLib::WindowImplBase* OpenMsgBox() const;
    // The open child of the kind, or a null handle (UI thread).
    DuiLib::HWND GetChildWindow(ChildWindowKind kind) const { return children_.Get(kind); }
    // Registers an open child window for as long as the handle lives (UI thread; ui/child_windows.h).
    [[nodiscard]] ChildWindows::Registration RegisterChildWindow(ChildWindowKind kind, DuiLib::HWND window,
                                                                 ChildWindowHooks hooks = {});
    // The bar's shown percent (UI thread).
    int GetShownPercent() const { return shown_percent_; }
    // The tray icon's record (UI thread).
    const DuiLib::TrayIcon& GetTrayIcon() const { return tray_; }
    // The tray menu opened last (null before the first); UI thread.
    const std::shared_ptr<DuiLib::CMenuWnd>& GetTrayMenu() const { return tray_menu_; }

    // Hooks (any thread).
    void OnLauncherStateChanged(emLauncherState state);
    void SetStepProgress(const std::wstring& text, int percent);
    void SetDescText(const std::wstring& text);
    void SetSpeedText(const std::wstring& text);
    void OnMsgBoxRequest(const tagMsgBoxInfo& info);

    // UI thread.
    void ApplyLauncherState();
    // Sets the labels whose texts changed (message 1284).
    void ApplyProgressTexts();
    // One step of the bar towards the target percent (timer 2).
    void StepProgressBar();
    // Starts timer 2 (30 ms) when it does not run (true), or kills it (false).
    void SetProgressTimer(bool run);
    // Hides the open child windows and the main window, and stops the carousel (1301 with lParam 0).
    void HideChildWindows();
    // Brings the main window to the front (shown, not topmost) and shows the open child windows again.
    void ShowChildWindows();
    // A modal MsgBox over the window with the text keys of its buttons; 0 without showing anything when
    // one is open already, else the modal result (1 OK).
    int ShowMessageBox(const std::wstring& title, const std::wstring& text, int style,
                       std::function<void(bool)> answer, const std::wstring& ok_key,
                       const std::wstring& cancel_key);
    // ShowMessageBox with "OK" and "CANCEL".
    int ShowWarningBox(const std::wstring& title, const std::wstring& text, int style,
                       std::function<void(bool)> answer);
    // Message 1127: takes the heap entry in wparam (0: nothing) and offers it (see above).
    void ShowLauncherUpdateBox(DuiLib::WPARAM wparam);
    // The kept launcher update box, or null (UI thread).
    DuiLib::WindowImplBase* LauncherUpdateBox() const;
    // Opens the tray menu "XML_MENU_TRAY" upwards and rightwards from the screen point, on the other side of
    // it where the work area has no room (below a panel at the top, left of a point at the right edge),
    // always inside the work area.
    void ShowTrayMenu(int x, int y);

    void InitWindow() override;
    void OnWindowInitDone() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(std::wstring_view class_name) override;

    // Home background (UI thread). The record of the current language (CSettingMgr::GetBgImgInfo) names a
    // static image or one frame of an animation; see home_background.cpp for the rules.
    void UpdateWindowHomeBackground();
    // Timer 5: the next frame, naming the previous one as the image the toolkit may free.
    void StepBackgroundFrame();
    // The record asks for an animation and the frame folder holds exactly its frame count.
    bool IsFrameAnimationReady();
    // run: starts timer 5 with the frame period when it does not run and the period is above 0; else stops
    // it.
    void SetFrameTimer(bool run);
    bool IsFrameTimerRunning() const { return frame_timer_running_; }
    // "<frame folder>launcher_bg_frame<index>.png".
    std::wstring FramePath(int index) const;
    int GetFramePeriod() const { return frame_period_ms_; }
    int GetFrameIndex() const { return frame_index_; }
    // Fetches the home content again (message 1302); the launcher check only when asked.
    void RefreshHomeContent(bool launcher_check);

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_LAUNCHER"; }
    DuiLib::LRESULT OnSize(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                           bool& handled) override;
    DuiLib::LRESULT OnSysCommand(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                 bool& handled) override;
    DuiLib::LRESULT OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                bool& handled) override;
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override;

private:
    static constexpr unsigned kStepChanged = 1;
    static constexpr unsigned kDescChanged = 2;
    static constexpr unsigned kSpeedChanged = 4;
    static constexpr unsigned kStateChanged = 8;

    void BindHooks(tagLauncherOption& options);
    void BuildUI();
    void AddTrayIcon();
    DuiLib::LRESULT OnCloseMessage(DuiLib::WPARAM wparam, DuiLib::LPARAM lparam, bool& handled);
    // The exit warning; false when the launcher ends at once (the caller leaves the close unhandled).
    bool ExitWarning();
    void RestartWarning();
    // Hides to the tray, or minimises when the desktop shows no tray icon now.
    void HideToTray(bool through_host);
    void OnTrayMessage(DuiLib::LPARAM mouse);
    void OnTrayShownChanged();
    bool IsIdle() const;
    void PostPageLaunch();
    void OnTimer(std::uintptr_t id);
    void StartHomeContent(bool launcher_check);
    // The window's messages after its own table go to the home page's controls.
    bool ForwardToHomePage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam, bool& handled);
    void Dispatch(int id, int mode);
    void Post(DuiLib::UINT msg, DuiLib::WPARAM wparam = 0, DuiLib::LPARAM lparam = 0);
    // Stores text in *field under the lock; true when it differed.
    bool StoreText(std::wstring* field, const std::wstring& text);

    void OnBtnPlay();
    void OnBtnOption();
    void OnBtnSetting();
    void OnMenuOpen();
    void OnGameRunning(bool hide);
    // The answer of the update box to the offer of entry.
    void OnLauncherUpdateAnswer(bool update, const UpgradePackInfo& entry);
    // Runs the kept update box (1310) when the window is visible and not minimised.
    void RunLauncherUpdateBox();
    // The window has shown: a kept update box that does not run is run through 1310.
    void ShowKeptUpdateBoxLater();

    std::weak_ptr<tagLauncherOption> options_;
    LauncherWndHost host_;
    // Shows the requested message boxes (1285, 1299) on this window's thread.
    std::unique_ptr<CMsgBoxPresenter> msg_boxes_;

    std::mutex texts_mutex_;  // guards the three texts and the target percent
    std::wstring step_text_;
    std::wstring speed_text_;
    std::wstring desc_text_;
    int target_percent_ = 0;

    int shown_percent_ = 0;
    bool progress_timer_ = false;

    ChildWindows children_;
    DuiLib::TrayIcon tray_;
    bool tray_added_ = false;
    // The close choice hid the window to the tray: it comes back minimised when the tray goes.
    bool hidden_to_tray_ = false;
    std::shared_ptr<DuiLib::CMenuWnd> tray_menu_;
    DuiLib::MenuCheckInfo check_info_;
    // Home background: timer 5 and the frame sequence.
    bool frame_timer_running_ = false;
    int frame_index_ = 0;
    int prev_frame_index_ = 0;
    std::wstring frame_folder_;  // with a trailing "/"
    int frame_count_ = 0;
    int frame_period_ms_ = 0;

    std::atomic<PlayButtonState> play_state_{kNoPlayButtonState};
    std::atomic<unsigned> change_flags_{0};
    // Whether the window lives: hooks post only then.
    std::atomic<bool> alive_{false};
};

}  // namespace GAMELAUNCHER
