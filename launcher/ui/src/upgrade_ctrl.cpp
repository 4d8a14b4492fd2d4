/*
 * Connects the launcher UI to the game and launcher upgrade managers that the wiring factories
 * build. Init hooks the play and option buttons through weak pointers on the host's launcher
 * options; the handlers read the shared launcher_state and dispatch to a manager or the game
 * runner. Launcher update checks answer through callbacks that post a launch phase and update
 * offers as window messages. When the main window is not set yet, these results are kept under
 * window_mutex_ and SetWindows posts them later. Questions to the user go out through the host's
 * on_msg_box, and their answers come back to member functions. Because weak_from_this is used
 * throughout, the controller must be owned by a shared_ptr, or every callback does nothing.
 */
#include "ui/upgrade_ctrl.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/launcher_option.h"
#include "app/n_action.h"
#include "duilib/resource_manager.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "ui/upgrade_ctrl_texts.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_pack.h"
#include "upgrade/upgrade_stores.h"
#include "winmsg/target.h"

namespace GAMELAUNCHER {
namespace {

tagLauncherOption* Options(const std::shared_ptr<um::UpgradeHost>& host) {
    // A null host gives null options, and every caller checks for that before using them.
    return host ? &host->Options() : nullptr;
}

}  // namespace

CUpgradeCtrl::CUpgradeCtrl(UpgradeCtrlWiring wiring) : wiring_(std::move(wiring)) {}

CUpgradeCtrl::~CUpgradeCtrl() = default;

void CUpgradeCtrl::SetWindows(winmsg::Handle main_window, winmsg::Handle track_window) {
    // The kept results are moved out under the lock but posted only after it is released, so a
    // slow post never holds window_mutex_.
    std::unique_ptr<UpgradePackInfo> kept;
    int kept_phase = kNoLaunchPhase;
    {
        std::lock_guard lock(window_mutex_);
        main_window_ = main_window;
        track_window_ = track_window;
        // A null main window only updates the handles; anything kept stays kept for a later call.
        if (main_window != winmsg::kNullHandle) {
            kept = std::move(kept_offer_);
            kept_phase = std::exchange(kept_launch_phase_, kNoLaunchPhase);
        }
    }
    // The launch phase is posted before the kept offer, in the same order a live check would
    // produce them.
    if (kept_phase != kNoLaunchPhase)
        PostLaunch(main_window, track_window, kept_phase);
    if (kept && !PostOfferTo(main_window, std::move(kept)))
        TLOGW("post kept launcher update offer failed.");
}

void CUpgradeCtrl::PostLaunch(winmsg::Handle main_window, winmsg::Handle track_window, int phase) {
    // The phase goes to the track window as wparam, then a bare event goes to the main window; a
    // failed post is only logged, never retried.
    if (!winmsg::PostMessage(track_window, kLaunchPhaseMsg, static_cast<winmsg::WParam>(phase), 0))
        TLOGW("post launch phase failed.");
    if (!winmsg::PostMessage(main_window, kLaunchTrackMsg, 0, 0))
        TLOGW("post launch event failed.");
}

winmsg::Handle CUpgradeCtrl::MainWindow() {
    std::lock_guard lock(window_mutex_);
    return main_window_;
}

void CUpgradeCtrl::Init() {
    FUNC_TRACE();
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    tagLauncherOption* option = Options(host);
    if (!option) {
        TLOGE("no launcher options, nothing to init.");
        return;
    }
    // The option callbacks hold only a weak pointer, so a click after the controller is gone does
    // nothing.
    const std::weak_ptr<CUpgradeCtrl> weak = weak_from_this();
    option->on_play_clicked = [weak] {
        if (const std::shared_ptr<CUpgradeCtrl> self = weak.lock())
            self->OnBtnPlay();
    };
    option->on_option_clicked = [weak] {
        if (const std::shared_ptr<CUpgradeCtrl> self = weak.lock())
            self->OnBtnOption();
    };

    // Either factory may be absent; the manager then stays null, and the methods that use it log
    // or return defaults.
    game_mgr_ = wiring_.make_game_manager ? wiring_.make_game_manager() : nullptr;
    launcher_mgr_ = wiring_.make_launcher_manager ? wiring_.make_launcher_manager() : nullptr;
    if (game_mgr_ && wiring_.subscribe_game_manager)
        wiring_.subscribe_game_manager(game_mgr_);
    um::SetUpgradeTexts(std::make_shared<CUpgradeCtrlTexts>());

    const std::int64_t kib_per_second = CSettingMgr::GetInstance().GetDownloadSpeedValue();
    // Example: a saved value of 500 becomes 512000 bytes per second.
    SetMaxDownloadSpeed(kib_per_second * 1024);
}

void CUpgradeCtrl::Uninit() {
    FUNC_TRACE();
    // Both managers are stopped, but the pointers are kept, so later calls still reach the stopped
    // managers.
    if (game_mgr_)
        game_mgr_->Stop();
    if (launcher_mgr_)
        launcher_mgr_->Stop();
}

void CUpgradeCtrl::OnBtnPlay() {
    FUNC_TRACE();
    const int state = GetCurrentStatus();
    TLOGV("option state = %d.", state);
    if (!game_mgr_) {
        TLOGE("no game upgrade manager.");
        return;
    }
    // The single play button means start, play, pause, resume or recover depending on the state;
    // states such as installing or running ignore the click.
    switch (state) {
        case GAME_CHECK_FAILED:
        case GAME_PRE_DOWNLOAD:
        case GAME_CHECK_UPDATE:
        case GAME_INSTALL_FAILED:
            // The play button starts with 0, whereas the compatibility update confirmed through
            // the option button starts with 1.
            game_mgr_->Start(0);
            break;
        case GAME_CHECK_COMPA_UPDATE:
        case GAME_INSTALL_SUCC:
            RunGame();
            break;
        case GAME_DOWNLOADING:
            game_mgr_->Pause();
            break;
        case GAME_PAUSED:
            game_mgr_->Resume();
            break;
        case CONTINUE_DOWNLOADING:
            game_mgr_->Recover();
            break;
        default:
            break;
    }
}

void CUpgradeCtrl::OnBtnOption() {
    const int state = GetCurrentStatus();
    if (state == GAME_CHECK_COMPA_UPDATE) {
        // The compatibility update starts only after the user confirms in the message box; the
        // answer arrives later, through OnCompaUpdateAnswer.
        Ask(L"UPDATE_PROMPT", L"ASK_GAME_COMPA_UPDATE",
            [](CUpgradeCtrl& self, int answer) { self.OnCompaUpdateAnswer(answer); });
    } else if (state == GAME_RUNNING) {
        // After the game is shut down, a game update check runs with mode 0.
        ShutdownGame(2);
        CheckForcedUpdateGame(0);
    }
}

void CUpgradeCtrl::OnCompaUpdateAnswer(int answer) {
    // Only an answer with bit 0 set counts as confirmation.
    if ((answer & 1) && game_mgr_)
        game_mgr_->Start(1);
}

std::uint16_t CUpgradeCtrl::GetCurrentStatus() const {
    const tagLauncherOption* option = Options(um::GetUpgradeHost());
    // Without a host, the state reads as 0.
    return option ? option->launcher_state.load() : 0;
}

bool CUpgradeCtrl::IsGameRunning() const {
    const std::uint16_t state = GetCurrentStatus();
    return state == GAME_STARTING || state == GAME_RUNNING;
}

bool CUpgradeCtrl::IsGameInstalling() const {
    const std::uint16_t state = GetCurrentStatus();
    return state == GAME_INSTALLING || state == GAME_RESOURCES_PREPARING;
}

bool CUpgradeCtrl::IsRepairChecking() const {
    return GetCurrentStatus() == CHECK_FILE_RESOURCES;
}

bool CUpgradeCtrl::SetMaxDownloadSpeed(std::int64_t bytes_per_second) {
    FUNC_TRACE();
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    tagLauncherOption* option = Options(host);
    // The exchange makes the compare-and-store one step, so two callers with the same new limit call the
    // manager once.
    if (option && option->max_download_speed.exchange(bytes_per_second) != bytes_per_second && game_mgr_)
        game_mgr_->SetDownloadSpeed(bytes_per_second);
    // Returns true even when there is no host or the limit was unchanged.
    return true;
}

std::wstring CUpgradeCtrl::GetTargetDiskSize() {
    FUNC_TRACE();
    // Without a game manager, the size text is empty.
    return game_mgr_ ? PULIB::Utf8ToWide(game_mgr_->GetTargetDiskSize()) : std::wstring();
}

bool CUpgradeCtrl::RunUpdateProcess() {
    return launcher_mgr_ ? launcher_mgr_->RunUpdateProcess() : false;
}

bool CUpgradeCtrl::RunGame() {
    FUNC_TRACE();
    return wiring_.game_runner ? wiring_.game_runner->RunGame() : false;
}

void CUpgradeCtrl::ShutdownGame(int reason) {
    FUNC_TRACE();
    if (wiring_.game_runner)
        wiring_.game_runner->ShutdownGame(reason);
}

void CUpgradeCtrl::CheckForcedUpdateGame(int mode) {
    FUNC_TRACE();
    if (!game_mgr_) {
        TLOGE("no game upgrade manager.");
        return;
    }
    // Mode 4 selects the silent game check; every other mode is passed through to CheckUpdate.
    if (mode == 4)
        game_mgr_->CheckUpdateBySilent();
    else
        game_mgr_->CheckUpdate({}, mode);
}

void CUpgradeCtrl::CheckForcedUpdateLauncher(int mode) {
    FUNC_TRACE();
    // Mode 1 is an interactive launcher check and mode 2 a silent one; any other mode runs a
    // silent launcher check plus a game check with mode 0.
    if (mode == 1) {
        if (launcher_mgr_)
            launcher_mgr_->CheckUpdate(MakeLauncherCallback(mode));
    } else if (mode == 2) {
        if (launcher_mgr_)
            launcher_mgr_->CheckUpdateBySilent(MakeLauncherCallback(mode));
    } else {
        if (launcher_mgr_)
            launcher_mgr_->CheckUpdateBySilent(MakeLauncherCallback(mode));
        if (game_mgr_)
            game_mgr_->CheckUpdate({}, 0);
    }
}

LauncherCheckCallback CUpgradeCtrl::MakeLauncherCallback(int mode) {
    const std::weak_ptr<CUpgradeCtrl> weak = weak_from_this();
    // The mode is captured so that OnLauncherChecked knows which kind of check answered; a
    // controller that is already gone drops the answer.
    return [weak, mode](const UpgradePackInfo& entry) {
        if (const std::shared_ptr<CUpgradeCtrl> self = weak.lock())
            self->OnLauncherChecked(mode, entry);
    };
}

void CUpgradeCtrl::OnLauncherChecked(int mode, const UpgradePackInfo& entry) {
    // Mode 1 posts the offer without comparing versions, since the user asked for the check.
    if (mode == 1) {
        PostLauncherOffer(entry);
        return;
    }
    const std::shared_ptr<um::UpgradeStores> stores = um::GetUpgradeStores();
    const std::int32_t current_code = stores->GetLauncherVersionCode();
    if (mode == 0) {
        // Example: with the current code 120 and an entry of 110, the entry is older, so the phase
        // is 1; phase 1 also follows from the launcher endpoint being on or an environment id
        // without "prod".
        const bool second_phase = um::GetUpgradeEndpoints()->IsLauncherOn() ||
                                  (entry.version_code > 0 && entry.version_code < current_code) ||
                                  stores->GetVornEnvId().find("prod") == std::string::npos;
        const int phase = second_phase ? 1 : 0;
        winmsg::Handle main_window = winmsg::kNullHandle;
        winmsg::Handle track_window = winmsg::kNullHandle;
        {
            std::lock_guard lock(window_mutex_);
            main_window = main_window_;
            track_window = track_window_;
            if (main_window == winmsg::kNullHandle) {
                // As the offer: the check answered before the main window was made.
                TLOGI("launch phase and launch event kept until the main window is made.");
                // A later check overwrites a kept phase, whereas a kept offer is never replaced.
                kept_launch_phase_ = phase;
            }
        }
        if (main_window != winmsg::kNullHandle)
            PostLaunch(main_window, track_window, phase);
    }
    // Modes other than 1 offer only a newer launcher. Example: with current 120 and an entry of
    // 125, the offer is posted; with an entry of 120, it is not.
    if (current_code < entry.version_code)
        PostLauncherOffer(entry);
}

void CUpgradeCtrl::PostLauncherOffer(const UpgradePackInfo& entry) {
    // The entry is borrowed for the callback's duration, so a heap copy is made to outlive it
    // inside a message.
    std::unique_ptr<UpgradePackInfo> copy = entry.Clone();
    winmsg::Handle window = winmsg::kNullHandle;
    {
        std::lock_guard lock(window_mutex_);
        window = main_window_;
        if (window == winmsg::kNullHandle) {
            // The check answered before the main window was made: SetWindows hands the offer over.
            if (kept_offer_) {
                TLOGW("launcher update offer %s dropped: one is kept already.", entry.version.c_str());
            } else {
                TLOGI("launcher update offer %s kept until the main window is made.", entry.version.c_str());
                kept_offer_ = std::move(copy);
            }
            return;
        }
    }
    if (!PostOfferTo(window, std::move(copy)))
        TLOGW("post launcher update offer failed.");
}

bool CUpgradeCtrl::PostOfferTo(winmsg::Handle window, std::unique_ptr<UpgradePackInfo> copy) {
    // The raw copy travels as wparam, together with the lambda that deletes it; when posting
    // fails, it is freed here, so the copy is never lost.
    UpgradePackInfo* raw = copy.release();
    const bool posted = winmsg::PostMessage(window, kLauncherUpdateMsg, reinterpret_cast<winmsg::WParam>(raw),
                                            0, [raw] { delete raw; });
    if (!posted)
        delete raw;
    return posted;
}

bool CUpgradeCtrl::ShowRepairGameDialogBox() {
    FUNC_TRACE();
    // Always returns true; the repair runs only later, when the answer reaches RepairGame.
    Ask(L"HINT", L"HINT_CONTENT", [](CUpgradeCtrl& self, int answer) { self.RepairGame(answer); });
    return true;
}

void CUpgradeCtrl::Ask(const wchar_t* title_key, const wchar_t* text_key,
                       void (*on_answer)(CUpgradeCtrl&, int)) {
    tagMsgBoxInfo info;
    DuiLib::CResourceManager* texts = DuiLib::CResourceManager::GetInstance();
    info.title = texts->GetText(title_key);
    info.text = texts->GetText(text_key);
    // Both buttons are requested, so the user can decline.
    info.style = 3;  // OK and Cancel
    const std::weak_ptr<CUpgradeCtrl> weak = weak_from_this();
    info.callback = [weak, on_answer](const int answer) {
        if (const std::shared_ptr<CUpgradeCtrl> self = weak.lock())
            on_answer(*self, answer);
    };
    NotifyMsgBox(info);
}

bool CUpgradeCtrl::RepairGame(int answer) {
    FUNC_TRACE();
    // A declined question changes nothing and posts no tracking.
    if (!(answer & 1))
        return false;
    if (!game_mgr_) {
        TLOGE("no game upgrade manager.");
        return false;
    }
    // The full answer is passed on, not just the confirm bit, and the tracking action is posted
    // only after the repair has been started.
    game_mgr_->RepairGame(answer);
    if (const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost())
        host->PostTrack(std::make_unique<INAction>("launcher_setting", "click_setting_confirm_repair"));
    return true;
}

void CUpgradeCtrl::NotifyMsgBox(const tagMsgBoxInfo& info) {
    FUNC_TRACE();
    const std::shared_ptr<um::UpgradeHost> host = um::GetUpgradeHost();
    tagLauncherOption* option = Options(host);
    // Without a host or an on_msg_box handler, the question is dropped and its callback never
    // runs.
    if (option && option->on_msg_box)
        option->on_msg_box(info);
}

bool CUpgradeCtrl::Process(int, const std::string&, MsgPayload payload) {
    // Every payload is released and reported as handled, whatever the message id.
    payload.reset();
    return true;
}

}  // namespace GAMELAUNCHER
