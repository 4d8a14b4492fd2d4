/*
 * The launcher's main window. Worker threads reach it only through the hooks that BindHooks
 * installs on the launcher options: each hook stores its value under texts_mutex_ or in an atomic,
 * sets a bit in change_flags_ and posts a message, and the UI thread then applies only the parts
 * whose bits it clears. alive_ gates posting, so hooks that fire before InitWindow or after
 * WM_DESTROY post nothing. The window also runs the periodic launcher and game checks through
 * host_.dispatch_cmd, hides and restores its child windows around the game, and hands messages,
 * notifications and control creation to the optional home page first.
 */
#include "ui/launcher_wnd.h"

#include <winmsg/loop.h>
#include <winmsg/timer.h>

#include <chrono>
#include <utility>

#include "app/domain_delegate.h"
#include "app/launcher_option.h"
#include "app/track_mgr_v2.h"
#include "app/track_page_launch.h"
#include "pulib/single_instance.h"
#include "pulib/strings.h"
#include "pulib/window_utils.h"
#include "store/launcher_init_mgr.h"
#include "store/storage_mgr.h"
#include "timber/func_trace.h"
#include "timber/timber.h"
#include "ui/msg_box_requests.h"

namespace GAMELAUNCHER {
namespace {

using namespace DuiLib;

}  // namespace

CLauncherWnd::CLauncherWnd(const std::shared_ptr<tagLauncherOption>& options, LauncherWndHost host)
    : options_(options), host_(std::move(host)) {
    // Clicks are routed by control name; the tray menu's exit posts WM_CLOSE with lparam 1, and
    // the item click shares the option button's handler.
    NotifyMap()
        .On(DUI_MSGTYPE_CLICK, L"menu_exit", [this](TNotifyUI&) { Post(WM_CLOSE, 0, 1); })
        .On(DUI_MSGTYPE_CLICK, L"menu_open", [this](TNotifyUI&) { OnMenuOpen(); })
        .On(DUI_MSGTYPE_CLICK, L"btn_play", [this](TNotifyUI&) { OnBtnPlay(); })
        .On(DUI_MSGTYPE_CLICK, L"btn_option", [this](TNotifyUI&) { OnBtnOption(); })
        .On(DUI_MSGTYPE_CLICK, L"setbtn", [this](TNotifyUI&) { OnBtnSetting(); })
        .On(DUI_MSGTYPE_CLICK, L"itemclick", [this](TNotifyUI&) { OnBtnOption(); });
}

CLauncherWnd::~CLauncherWnd() {
    // alive_ is cleared first, so no hook posts to the window while it is torn down.
    alive_ = false;
    if (tray_added_) {
        tray_.Remove();
    }
    if (tray_menu_) {
        tray_menu_.reset();
    }
    // The global menu observer is cleared only while it still points at this window's check info,
    // so another window's setting is kept.
    if (CMenuWnd::GetGlobalContextMenuObserver().GetMenuCheckInfo() == &check_info_) {
        CMenuWnd::GetGlobalContextMenuObserver().SetMenuCheckInfo(nullptr);
    }
    CResourceManager::GetInstance()->RemoveTextQueryInterface(this);
}

std::wstring CLauncherWnd::GetTitleText() const {
    const std::wstring key = PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetGameName());
    return CResourceManager::GetInstance()->GetText(key.c_str());
}

WindowImplBase* CLauncherWnd::OpenMsgBox() const {
    // Null until InitWindow has made the presenter.
    return msg_boxes_ ? msg_boxes_->OpenBox() : nullptr;
}

ChildWindows::Registration CLauncherWnd::RegisterChildWindow(ChildWindowKind kind, HWND window,
                                                             ChildWindowHooks hooks) {
    return children_.Register(kind, window, std::move(hooks));
}

void CLauncherWnd::Post(UINT msg, WPARAM wparam, LPARAM lparam) {
    // Nothing is posted while alive_ is false, that is, before InitWindow and after WM_DESTROY.
    if (alive_) {
        PostMessage(msg, wparam, lparam);
    }
}

bool CLauncherWnd::StoreText(std::wstring* field, const std::wstring& text) {
    std::lock_guard lock(texts_mutex_);
    // Returns whether the text changed, so callers post only on a real change.
    if (*field == text) {
        return false;
    }
    *field = text;
    return true;
}

// ---- hooks (any thread) ----

void CLauncherWnd::OnLauncherStateChanged(emLauncherState state) {
    const PlayButtonState mapped = MapLauncherStateToPlayButton(state);
    // exchange both stores the new state and reports whether it differed, so the same state twice
    // in a row posts only once.
    if (play_state_.exchange(mapped) == mapped) {
        return;
    }
    // The flag is set before posting, so the UI thread finds it when the message arrives; several
    // changes before then share one apply.
    change_flags_.fetch_or(kStateChanged);
    Post(kMsgStateChanged);
}

void CLauncherWnd::SetStepProgress(const std::wstring& text, int percent) {
    if (!alive_) {
        return;
    }
    bool changed = false;
    {
        std::lock_guard lock(texts_mutex_);
        // Percent and text are compared and stored under the same lock the UI thread reads them
        // with, so it sees a matching pair.
        if (percent != target_percent_) {
            target_percent_ = percent;
            changed = true;
        }
        if (text != step_text_) {
            step_text_ = text;
            changed = true;
        }
    }
    if (changed) {
        change_flags_.fetch_or(kStepChanged);
        // wparam 1 starts the progress timer, so the bar keeps stepping toward the new target.
        Post(kMsgProgressStep, 1);
        Post(kMsgTextsChanged);
    }
}

void CLauncherWnd::SetDescText(const std::wstring& text) {
    if (StoreText(&desc_text_, text)) {
        change_flags_.fetch_or(kDescChanged);
        Post(kMsgTextsChanged);
    }
}

void CLauncherWnd::SetSpeedText(const std::wstring& text) {
    if (StoreText(&speed_text_, text)) {
        change_flags_.fetch_or(kSpeedChanged);
        Post(kMsgTextsChanged);
    }
}

void CLauncherWnd::OnMsgBoxRequest(const tagMsgBoxInfo& info) {
    if (!alive_) {
        // No window to show it: the request ends as if declined, so that a waiting sender goes on.
        if (info.callback) {
            info.callback(kMsgBoxAnswerCancel);
        }
        return;
    }
    PostMsgBoxRequest(wnd_, info);
}

// ---- UI thread ----

void CLauncherWnd::ApplyLauncherState() {
    // fetch_and clears the bit and returns the old flags in one step; a state change that races
    // this call sets the bit again and posts again, so no change is lost.
    if ((change_flags_.fetch_and(~kStateChanged) & kStateChanged) == 0) {
        return;
    }
    ApplyPlayButtonState(m_pm, play_state_.load(), ReadPlayButtonColors());
}

void CLauncherWnd::ApplyProgressTexts() {
    // All three bits are taken at once, and the texts are copied under the lock, so the lock is
    // not held during the toolkit calls below.
    const unsigned flags = change_flags_.fetch_and(~(kStepChanged | kDescChanged | kSpeedChanged));
    std::wstring step, desc, speed;
    {
        std::lock_guard lock(texts_mutex_);
        step = step_text_;
        desc = desc_text_;
        speed = speed_text_;
    }
    const auto set_text = [this](const wchar_t* name, const std::wstring& text) {
        if (CControlUI* label = m_pm.FindControl(name)) {
            label->SetText(text);
        }
    };
    if (flags & kStepChanged) {
        set_text(L"lab_step", step);
    }
    if (flags & kDescChanged) {
        set_text(L"lab_desc", desc);
    }
    if (flags & kSpeedChanged) {
        set_text(L"lab_speed", speed);
    }
}

void CLauncherWnd::StepProgressBar() {
    CControlUI* fill = m_pm.FindControl(L"lab_fg");
    if (!fill) {
        return;
    }
    int target = 0;
    {
        std::lock_guard lock(texts_mutex_);
        // The target is clamped to 0-100, so 130 gives 100 and -5 gives 0.
        target = target_percent_ < 0 ? 0 : (target_percent_ > 100 ? 100 : target_percent_);
    }
    int shown = shown_percent_;
    // The bar climbs by kProgressStep per tick, and a step that passes the target is cut back to
    // it on the next tick; a lower target is taken at once.
    if (shown < target) {
        shown += kProgressStep;
    } else if (shown > target) {
        shown = target;
    }
    if (shown == target) {
        // The timer stops as soon as the shown value equals the target.
        SetProgressTimer(false);
    }
    // A bar that reached 100 starts the next move from 0.
    shown_percent_ = shown_percent_ == 100 ? 0 : shown;
    fill->SetFloatPercent(TPercentInfo{0, 0, static_cast<double>(shown) / 100.0, 1.0});
}

void CLauncherWnd::SetProgressTimer(bool run) {
    if (run) {
        // progress_timer_ records that the timer is set, so a timer that is already running is not
        // set again.
        if (!progress_timer_) {
            progress_timer_ =
                winmsg::SetTimer(wnd_, kTimerProgress, std::chrono::milliseconds(kProgressPeriodMs));
        }
    } else if (progress_timer_) {
        winmsg::KillTimer(wnd_, kTimerProgress);
        progress_timer_ = false;
    }
}

void CLauncherWnd::HideChildWindows() {
    children_.HideAll();
    // Only a visible window is hidden. The carousel gets lparam 0 here, as on a minimize, and
    // lparam 1 when the window comes back.
    if (IsWindow(wnd_) && IsWindowVisible(wnd_)) {
        ShowWindow(false, false);
    }
    Post(kMsgCarousel, 0, 0);
}

void CLauncherWnd::ShowChildWindows() {
    if (!IsWindow(wnd_)) {
        return;
    }
    // Coming back by any path ends the hidden-to-tray state before the window is raised and every
    // child kind is shown.
    hidden_to_tray_ = false;
    PULIB::BringWindowToFront(wnd_, false);
    children_.ShowAll();
}

void CLauncherWnd::OnGameRunning(bool hide) {
    // hide is true when the game starts: the host may hide the whole application; otherwise only
    // this window and its children go.
    if (hide) {
        if (host_.hide_app) {
            host_.hide_app();
        } else {
            HideChildWindows();
        }
        return;
    }
    // The game has ended: the window comes back and the game is checked for updates.
    OnMenuOpen();
    Dispatch(1, 1);
}

void CLauncherWnd::BindHooks(tagLauncherOption& options) {
    // Each hook runs on whichever thread calls it and only stores values and posts; the hooks
    // capture this and rely on alive_, checked in Post, for when posting is allowed.
    options.on_progress = [this](const std::wstring& text, int percent) { SetStepProgress(text, percent); };
    options.on_remaining_text = [this](const std::wstring& text) { SetDescText(text); };
    options.on_speed_text = [this](const std::wstring& text) { SetSpeedText(text); };
    options.on_state_changed = [this](emLauncherState state) { OnLauncherStateChanged(state); };
    options.on_msg_box = [this](const tagMsgBoxInfo& info) { OnMsgBoxRequest(info); };
    // wparam carries hide as 0 or 1 for OnGameRunning.
    options.on_game_running = [this](bool hide) { Post(kMsgGameRunning, hide ? 1 : 0); };
    options.on_operation_finished = [this] { Post(kMsgIdleChanged); };
    options.on_idle_changed = [this] { Post(kMsgIdleChanged); };
}

void CLauncherWnd::InitWindow() {
    FUNC_TRACE();
    CBaseWindow::InitWindow();
    // The presenter and alive_ are set before BindHooks, so a request posted by the first hook
    // call finds a window able to handle it.
    msg_boxes_ = std::make_unique<CMsgBoxPresenter>(wnd_, &children_);
    alive_ = true;
    if (host_.bind_instance_window) {
        // The single-instance layer is told which messages mean activation and the command line of
        // a second start.
        host_.bind_instance_window(wnd_, kMsgActivate, kMsgCommandLine);
    }
    CResourceManager::GetInstance()->SetTextQueryInterface(this);
    if (auto options = GetOptions()) {
        BindHooks(*options);
        // The state of the moment, so the button is never blank before the first change.
        OnLauncherStateChanged(options->launcher_state.load());
    }
    if (host_.home_page) {
        host_.home_page->Attach(wnd_);
    }
    // BuildUI shows the cached background and home content first; StartHomeContent then fetches
    // fresh content and starts the launcher check.
    BuildUI();
    RunPatchGameDir();
    StartHomeContent(true);
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
}

void CLauncherWnd::BuildUI() {
    FUNC_TRACE();
    const std::wstring title = GetTitleText();
    if (CControlUI* label = m_pm.FindControl(L"wnd_title")) {
        // The title label shows the stored game name, while the window caption gets that name's
        // language text.
        label->SetText(PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetGameName()));
    }
    SetWindowText(wnd_, title);
    UpdateWindowHomeBackground();
    if (host_.home_page) {
        host_.home_page->LoadCachedContent(*this);
    }
    tray_.Init(wnd_, title, CPaintManagerUI::GetInstancePath() + L"resource/img/icon.ico");
    AddTrayIcon();
}

void CLauncherWnd::StartHomeContent(bool launcher_check) {
    // The launcher check (and the game check after it) must run at every start, also when the home
    // content cannot be fetched: the completion dispatches it whatever the outcome.
    std::weak_ptr<CLauncherWnd> weak = weak_from_this();
    const std::shared_ptr<IHomePage> home = host_.home_page;
    if (!home) {
        if (launcher_check) {
            Dispatch(0, 0);
        }
        return;
    }
    // The completions run on the worker of the sequence and only post to the window.
    const auto post_if = [weak](DuiLib::UINT msg) {
        return [weak, msg](bool ok) {
            if (auto self = weak.lock(); self && ok) {
                self->Post(msg);
            }
        };
    };
    // The launcher check is dispatched from this completion whatever ok is; the other downloads
    // start only after a good configuration.
    home->DownloadResConfig([weak, home, launcher_check, post_if](bool ok) {
        TLOGI("home content configuration ready: %d", ok ? 1 : 0);
        if (launcher_check) {
            if (auto self = weak.lock()) {
                self->Dispatch(0, 0);
            }
        }
        if (!ok) {
            return;
        }
        home->DownloadBgImage([weak](bool bg_ok) {
            // A new configuration may name other download hosts, whatever became of the background.
            CDomainDelegate::GetInstance().RefreshFromResConfig();
            if (auto self = weak.lock(); self && bg_ok) {
                self->Post(kMsgHomeBackground);
            }
        });
        // These three start beside the background download, and each posts its own ready message.
        home->PostAnnInfo(post_if(kMsgAnnReady));
        home->DownloadToolbarInfo(post_if(kMsgToolbarReady));
        home->DownloadNavigationLinkInfo(post_if(kMsgNavigationLinkReady));
    });
}

void CLauncherWnd::RefreshHomeContent(bool launcher_check) {
    // Without a home page nothing is refreshed, and no launcher check is dispatched from here
    // either.
    if (host_.home_page) {
        StartHomeContent(launcher_check);
    }
}

bool CLauncherWnd::ForwardToHomePage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    // True only when a home page exists and reports that it took the message.
    return host_.home_page && host_.home_page->HandleMessage(msg, wparam, lparam, handled);
}

void CLauncherWnd::Dispatch(int id, int mode) {
    if (host_.dispatch_cmd) {
        host_.dispatch_cmd(id, mode);
    }
}

void CLauncherWnd::OnWindowInitDone() {
    // Both periodic checks use kCheckPeriodMs; their timer ids tell them apart in OnTimer.
    winmsg::SetTimer(wnd_, kTimerLauncherCheck, std::chrono::milliseconds(kCheckPeriodMs));
    winmsg::SetTimer(wnd_, kTimerGameCheck, std::chrono::milliseconds(kCheckPeriodMs));
    CenterWindow();
    // The window is centred and shown only after the init notification has sized it to the scaled
    // skin size.
    ShowWindow(true, true);
}

void CLauncherWnd::Notify(TNotifyUI& msg) {
    if (host_.home_page) {
        // The home page sees every notification before the base handling, including the init one
        // that sizes the window.
        host_.home_page->Notify(msg);
    }
    CBaseWindow::Notify(msg);
}

CControlUI* CLauncherWnd::CreateControl(std::wstring_view class_name) {
    // The home-content controls ("AnnLayout", "ToolbarLayout", "NavigationLinkLayout") belong to the
    // home page; a class it does not know either goes to the skin builder, which reports it.
    if (host_.home_page) {
        if (CControlUI* control = host_.home_page->CreateControl(class_name, *this)) {
            return control;
        }
    }
    return CBaseWindow::CreateControl(class_name);
}

void CLauncherWnd::OnBtnPlay() {
    auto options = GetOptions();
    if (!options || !options->on_play_clicked) {
        return;
    }
    // In play state 7 the host's install-folder chooser runs first, and a false answer stops the
    // click.
    if (play_state_.load() == 7 && host_.choose_install_dir && !host_.choose_install_dir(wnd_)) {
        return;
    }
    options->on_play_clicked();
}

void CLauncherWnd::OnBtnOption() {
    auto options = GetOptions();
    if (options && options->on_option_clicked) {
        options->on_option_clicked();
    }
}

void CLauncherWnd::OnBtnSetting() {
    auto options = GetOptions();
    if (options && host_.open_settings) {
        // The settings window gets the idle flag of the moment.
        host_.open_settings(wnd_, options->idle.load());
    }
}

void CLauncherWnd::OnMenuOpen() {
    // The home refresh and the carousel restart go through posted messages; the page-launch event
    // is tracked and then the windows are shown.
    Post(kMsgRefreshHome);
    Post(kMsgCarousel, 0, 1);
    PostPageLaunch();
    ShowChildWindows();
}

void CLauncherWnd::PostPageLaunch() {
    CTrackMgrV2::GetInstance().PostEvent(std::make_unique<CTrackPageLaunch>());
}

bool CLauncherWnd::IsIdle() const {
    // A host idle check, when given, replaces the idle flag of the options.
    if (host_.is_option_flag_set) {
        return host_.is_option_flag_set();
    }
    auto options = GetOptions();
    return options && options->idle.load();
}

void CLauncherWnd::OnTimer(std::uintptr_t id) {
    // Ticks arrive here from the WM_TIMER case, and the home page gets the same tick afterwards.
    switch (id) {
        case kTimerProgress:
            StepProgressBar();
            break;
        case kTimerLauncherCheck:
            // Only while nothing runs: a check must not start beside an upgrade or the running game.
            if (GetOptions() && IsIdle()) {
                Dispatch(0, 2);
            }
            break;
        case kTimerGameCheck:
            if (GetOptions() && IsIdle()) {
                Dispatch(1, 4);
            }
            break;
        default:
            break;
    }
}

LRESULT CLauncherWnd::OnSize(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    CBaseWindow::OnSize(msg, wparam, lparam, handled);
    // Minimizing pauses the carousel and the frame animation; restoring resumes both, removes the
    // caption that OnSysCommand added for the minimize, and shows the children again.
    if (wparam == SIZE_MINIMIZED) {
        Post(kMsgCarousel, 0, 0);
        if (IsFrameAnimationReady()) {
            SetFrameTimer(false);
        }
    } else if (wparam == SIZE_RESTORED) {
        SetWindowStyle(wnd_, GetWindowStyle(wnd_) & ~WS_CAPTION);
        ShowChildWindows();
        Post(kMsgCarousel, 0, 1);
        // The sequence goes on where it stopped.
        if (IsFrameAnimationReady() && !frame_timer_running_ && frame_period_ms_ >= 1) {
            SetFrameTimer(true);
        }
    }
    // handled is reset to false, so the message still goes on to default handling.
    handled = false;
    return 0;
}

LRESULT CLauncherWnd::OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    if (wparam == SC_MINIMIZE) {
        // The caption style is added only for the minimize and removed again on SIZE_RESTORED in
        // OnSize.
        SetWindowStyle(wnd_, GetWindowStyle(wnd_) | WS_CAPTION);
    }
    return CBaseWindow::OnSysCommand(msg, wparam, lparam, handled);
}

LRESULT CLauncherWnd::OnMouseMove(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    if (host_.home_page) {
        host_.home_page->OnMouseMove(msg, wparam, lparam, handled);
    }
    handled = true;
    // The toolkit clears the flag again, so the move still reaches the controls.
    return CBaseWindow::OnMouseMove(msg, wparam, lparam, handled);
}

LRESULT CLauncherWnd::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    // Home page rows: the background is ready (1296), the home content is fetched again (1302), the frame
    // timer (5); each then goes on to the home page's controls.
    if (msg == kMsgHomeBackground) {
        UpdateWindowHomeBackground();
        handled = true;
        return ForwardToHomePage(msg, wparam, lparam, handled)
                   ? 0
                   : CBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
    }
    if (msg == kMsgRefreshHome) {
        // false: a refresh fetches the content again but does not run the launcher check a second
        // time.
        RefreshHomeContent(false);
        return ForwardToHomePage(msg, wparam, lparam, handled)
                   ? 0
                   : CBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
    }
    // The frame tick steps the background here and then still passes through the WM_TIMER case
    // below.
    if (msg == WM_TIMER && wparam == kTimerFrame) {
        StepBackgroundFrame();
    }
    switch (msg) {
        case WM_DESTROY:
            handled = true;
            // alive_ drops first, so no hook posts during the teardown; then the tray icon and
            // every timer go, and the message loop is told to quit.
            alive_ = false;
            if (std::exchange(tray_added_, false)) {
                tray_.Remove();
            }
            SetProgressTimer(false);
            winmsg::KillTimer(wnd_, kTimerLauncherCheck);
            winmsg::KillTimer(wnd_, kTimerGameCheck);
            SetFrameTimer(false);
            winmsg::PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            return OnCloseMessage(wparam, lparam, handled);
        case kMsgRestart:
            // wparam 0 restarts at once through the host with empty text; any other value shows
            // the restart warning.
            if (wparam == 0) {
                if (host_.restart_app) {
                    host_.restart_app(std::wstring());
                }
                return 0;
            }
            RestartWarning();
            handled = true;
            break;
        case WM_TIMER:
            OnTimer(wparam);
            if (host_.home_page) {
                host_.home_page->OnTimer(wparam);
            }
            break;
        case kMsgPageLaunch:
            PostPageLaunch();
            break;
        case kMsgTray:
            OnTrayMessage(lparam);
            handled = true;
            break;
        case kMsgActivate:
            // A hidden window's home content is fetched again as it comes back.
            if (!IsWindowVisible(wnd_)) {
                Post(kMsgRefreshHome);
            }
            ShowChildWindows();
            Post(kMsgCarousel, 0, 1);
            handled = true;
            break;
        case kMsgCommandLine: {
            // The record is ours; the window has no use for the command line, the application logs the
            // words it ignores.
            const auto record = PULIB::TakeSharedCmdLine(wparam);
            // Only the record's length is logged, not its text.
            TLOGI("command line of a second start received (%d bytes)", record ? record->length : 0);
            if (record && host_.command_line_received) {
                host_.command_line_received(record->text);
            }
            return 0;
        }
        case kMsgTextsChanged:
            ApplyProgressTexts();
            break;
        case kMsgBox:
        case kMsgCheckBox:
            // The presenter takes the request over, shows its box modally and answers it on every path.
            if (msg_boxes_) {
                msg_boxes_->HandleMessage(msg, wparam);
            } else {
                // Before InitWindow has made the presenter, a temporary one handles the request.
                CMsgBoxPresenter(wnd_).HandleMessage(msg, wparam);
            }
            // The message counts as handled only when it carried a request, that is, a nonzero
            // wparam.
            handled = wparam != 0;
            break;
        case kMsgGameRunning:
            OnGameRunning(wparam != 0);
            handled = true;
            break;
        case kMsgIdleChanged:
            if (auto options = GetOptions()) {
                // The children learn the idle state that the hooks announced, read again from the
                // options.
                children_.NotifyIdle(options->idle.load());
            }
            break;
        case kMsgProgressStep:
            StepProgressBar();
            // wparam 1 from SetStepProgress keeps the timer running until the bar reaches its
            // target; 0 stops it after this step.
            SetProgressTimer(wparam != 0);
            break;
        case kMsgStateChanged:
            ApplyLauncherState();
            break;
        case kMsgLauncherUpdate:
            ShowLauncherUpdateBox(wparam);
            handled = true;
            break;
        case kMsgShowUpdateBox:
            RunLauncherUpdateBox();
            handled = true;
            break;
        case WM_SHOWWINDOW:
            // Only a show, with a nonzero wparam, brings back a kept update box; a hide does
            // nothing here.
            if (wparam != 0) {
                ShowKeptUpdateBoxLater();
            }
            break;
        default:
            break;
    }
    // The home page's controls see every message after the table; one they mark handled ends here.
    if (ForwardToHomePage(msg, wparam, lparam, handled) || handled) {
        return 0;
    }
    return CBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
}

}  // namespace GAMELAUNCHER
