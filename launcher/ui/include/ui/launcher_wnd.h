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
//   on_progress        step text and percent; on_remaining_text the description; on_speed_text the
//                      speed: store what changed and post 1284, which sets the labels "lab_step",
//                      "lab_desc", "lab_speed" and the fill "lab_fg" over "lab_bg"
//   on_msg_box         type 0 posts 1285, type 1 posts 1299, each with a heap copy of the request (freed by
//                      the receiver, or by the message layer when the window is gone)
//   on_game_running    posts 1286 (wParam 1: the game started, 0: it ended); on_operation_finished
//                      posts 1287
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
// mode 4; every 5 minutes), centres the window and shows it.
//
// Home background (home_background.cpp): the root shows the cached record's static image, or plays its
// frames with timer 5 (stopped while minimised, going on with the next frame on restore). The home page's
// controls see every message after the window's own handling, every notification and mouse move before it,
// and every timer after the window's action.
//
// Clicks (notify map, type "click"): "btn_play" the options' on_play_clicked (in play state 7 after the
// host's install-folder choice, when it has one; a cancelled choice starts nothing); "btn_option" and
// "itemclick" on_option_clicked; "setbtn" the host's settings window; "menu_exit" posts WM_CLOSE with
// lParam 1; "menu_open" shows the window; any other the toolkit's buttons.
// Messages: 1285 and 1299 carry a message-box request, shown modally and answered through its callback
// (ui/msg_box_requests.h); 1282 shows and activates the window; 1283 frees the hand-over record it carries
// (the window does not use the command line); 1286 with a non-zero wParam asks the host to hide the
// application (hide_app; without it HideChildWindows), with 0 it shows the window again as the tray's
// "open" does and dispatches the game check (command 1, mode 1); WM_CLOSE asks the host to end the
// application, which posts WM_DESTROY; WM_DESTROY posts the quit message that ends the message loop.
// Minimising adds WS_CAPTION, a restore removes it again and shows the child windows (ShowChildWindows).
//
// Threads: the hooks run on any thread; they touch only the stored texts, percent and play state (under a
// lock, with atomic change bits) and post. Everything else runs on the window's thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "ui/base_window.h"
#include "ui/home_page.h"
#include "ui/play_button_state.h"
#include "winmsg/message.h"

namespace GAMELAUNCHER {

struct tagLauncherOption;
class CMsgBoxPresenter;

// What the main window asks of the application around it. Every member may be empty.
struct LauncherWndHost {
    // Hands the window and its activation and command-line message ids to the single-instance listener.
    std::function<void(winmsg::Handle window, const winmsg::MsgId& activate, const winmsg::MsgId& param)>
        bind_instance_window;
    // Runs command id (0 launcher check, 1 game check) with the mode as its payload.
    std::function<bool(int id, int mode)> dispatch_cmd;
    // The user closed the main window: ends the application.
    std::function<void()> exit_app;
    // The game started: hides the application's windows (the main window's HideChildWindows among them).
    std::function<void()> hide_app;
    // The home page: its content downloads and the hooks of its controls (ui/home_page.h).
    std::shared_ptr<IHomePage> home_page;
    // The install-folder dialog before a first download; true when the user chose a folder.
    std::function<bool(winmsg::Handle owner)> choose_install_dir;
    // The settings window, modal over owner.
    std::function<void(winmsg::Handle owner, bool idle)> open_settings;
};

class CLauncherWnd : public CBaseWindow, public std::enable_shared_from_this<CLauncherWnd> {
public:
    static constexpr DuiLib::UINT kMsgActivate = 1282;
    static constexpr DuiLib::UINT kMsgCommandLine = 1283;
    static constexpr DuiLib::UINT kMsgTextsChanged = 1284;
    static constexpr DuiLib::UINT kMsgBox = 1285;
    static constexpr DuiLib::UINT kMsgGameRunning = 1286;
    static constexpr DuiLib::UINT kMsgIdleChanged = 1287;
    static constexpr DuiLib::UINT kMsgHomeBackground = 1296;
    static constexpr DuiLib::UINT kMsgAnnReady = 1297;
    static constexpr DuiLib::UINT kMsgStateChanged = 1298;
    static constexpr DuiLib::UINT kMsgCheckBox = 1299;
    static constexpr DuiLib::UINT kMsgCarousel = 1301;
    static constexpr DuiLib::UINT kMsgRefreshHome = 1302;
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

    // Hooks (any thread).
    void OnLauncherStateChanged(emLauncherState state);
    void SetStepProgress(const std::wstring& text, int percent);
    void SetDescText(const std::wstring& text);
    void SetSpeedText(const std::wstring& text);
    void OnMsgBoxRequest(const tagMsgBoxInfo& info);

    // UI thread.
    void ApplyLauncherState();
    void ApplyTexts();
    // Hides the open message box and the main window, and stops the carousel (1301 with lParam 0).
    void HideChildWindows();
    // Brings the main window to the front (shown, not topmost) and shows the open message box again.
    void ShowChildWindows();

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

    std::weak_ptr<tagLauncherOption> options_;
    LauncherWndHost host_;
    // Shows the requested message boxes (1285, 1299) on this window's thread.
    std::unique_ptr<CMsgBoxPresenter> msg_boxes_;

    std::mutex texts_mutex_;  // guards the three texts and the target percent
    std::wstring step_text_;
    std::wstring speed_text_;
    std::wstring desc_text_;
    int target_percent_ = 0;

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
