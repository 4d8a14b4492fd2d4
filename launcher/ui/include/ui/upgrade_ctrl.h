#pragma once
// GAMELAUNCHER::CUpgradeCtrl: the upgrade controller between the windows and the upgrade machinery. It
// owns the game and launcher upgrade managers (made by Init through UpgradeCtrlWiring), turns the play
// and option buttons into upgrade, pause, resume, recover, start and stop actions by option state, runs the
// game and launcher update checks and the repair, sends message-box requests to the main window, and
// builds the user texts the upgraders show (the static members, installed as um::UpgradeTexts by Init).
//
// It keeps no progress of its own: the option state and the progress live in the launcher options record
// of the application (um::GetUpgradeHost()->Options()). Without a host every operation behaves as "no
// options record": Init makes nothing, GetCurrentStatus answers 0, SetMaxDownloadSpeed only answers true,
// NotifyMsgBox drops the request.
//
// Always held by a shared pointer: Init binds the options' on_play_clicked and on_option_clicked hooks to a
// weak reference, so a click after the controller is gone does nothing. The launcher check callbacks hold
// a weak reference too.
//
// Windows: results reach the main window as posted window messages to the handle given with SetWindows:
//   1127  wParam a heap copy of the newest launcher version entry (UpgradePackInfo*), which the receiver
//         owns and deletes; a post that fails (the window gone) frees the copy
//   1126  wParam 0, lParam 0: the main window sends its launch event
// and 4029 (launch phase, wParam 1 or 0) goes to the telemetry hub's window. The check runs beside the
// window's making and may answer before it: what it sends while no main window is known is kept and posted
// when SetWindows names a main window: the offer (1127; the first one, a later one is dropped, as the window
// drops an offer while it keeps a box), and the launch phase with the launch event (the last ones).
//
// Threads: Init and Uninit run on the start-up thread; the buttons, OnBtnOption and the box answers on the
// window thread; the checks and text builders on any thread. The managers are made once in Init and
// released only at destruction; they are read without a lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "app/msg_handler.h"
#include "ui/upgrade_ctrl_seams.h"
#include "winmsg/message.h"

namespace GAMELAUNCHER {

struct tagLauncherOption;

class CUpgradeCtrl : public IMsgHandler,
                     public IUpgradeCommands,
                     public std::enable_shared_from_this<CUpgradeCtrl> {
public:
    static constexpr winmsg::MsgId kLaunchTrackMsg = 1126;     // main window: send the launch event
    static constexpr winmsg::MsgId kLauncherUpdateMsg = 1127;  // main window: offer the launcher update
    static constexpr winmsg::MsgId kLaunchPhaseMsg = 4029;     // telemetry hub: launch phase

    explicit CUpgradeCtrl(UpgradeCtrlWiring wiring);
    ~CUpgradeCtrl();
    CUpgradeCtrl(const CUpgradeCtrl&) = delete;
    CUpgradeCtrl& operator=(const CUpgradeCtrl&) = delete;

    // The main window and the telemetry hub's window; any thread, at any time. A kept offer goes to the
    // main window now.
    void SetWindows(winmsg::Handle main_window, winmsg::Handle track_window);

    // Binds the button hooks, makes both managers (releasing earlier ones), hands the game manager to the
    // bus, installs the user texts and applies the stored download speed limit (KiB/s from the settings).
    void Init();
    // Stops the game manager, then the launcher manager (each when it exists).
    void Uninit();

    // Play button by option state: 5, 6, 7, 14 Start(0); 8, 13 RunGame; 9 Pause; 10 Resume; 18 Recover;
    // any other state nothing.
    void OnBtnPlay();
    // Option button: state 8 asks whether to take the optional update (answer to OnCompaUpdateAnswer);
    // 16 ends the game (reason 2) and runs the game update check of mode 0; any other state nothing.
    void OnBtnOption();
    // Bit 0 set (OK): the game manager's Start(1).
    void OnCompaUpdateAnswer(int answer);

    // The option state; 0 without an options record.
    std::uint16_t GetCurrentStatus() const;
    bool IsGameRunning() const;     // state 15 or 16
    bool IsGameInstalling() const;  // state 12 or 19
    bool IsRepairChecking() const;  // state 20

    // Stores a changed limit in the options record and hands it to the game manager; the same limit again
    // calls nobody. Always true.
    bool SetMaxDownloadSpeed(std::int64_t bytes_per_second);
    // The game manager's disk size text of the target version; empty without a game manager.
    std::wstring GetTargetDiskSize();
    // The launcher manager's hand-over to the updater; false without a launcher manager.
    bool RunUpdateProcess();
    // Through the game runner; false and nothing without one.
    bool RunGame();
    void ShutdownGame(int reason);

    // Mode 4: the silent game check; any other mode: the game check of that mode.
    void CheckForcedUpdateGame(int mode) override;
    // Mode 1: interactive launcher check (always offers what it reports); 2: silent check, offers a
    // strictly newer launcher; any other: silent check that also reports the launch phase and the launch
    // event for mode 0 and offers a strictly newer launcher, then the game check of mode 0.
    void CheckForcedUpdateLauncher(int mode) override;
    // Asks "HINT" / "HINT_CONTENT" with OK and Cancel; the answer goes to RepairGame. Always true.
    bool ShowRepairGameDialogBox() override;
    // OK (bit 0 set): the game manager's repair and the "launcher_setting" usage event; true. Cancel: false.
    bool RepairGame(int answer);
    // Hands the request to the options' on_msg_box hook; dropped when there is none. The caller keeps its
    // request.
    void NotifyMsgBox(const tagMsgBoxInfo& info);

    // Bus subscriber: drops the payload and answers true (the game manager consumes the steps).
    bool Process(int id, const std::string& name, MsgPayload payload) override;

    // ---- User texts (no controller needed; any thread) ----
    // Text keys of download result codes: network failures "DOWNLOAD_NETWORK_ERROR", target and temp file
    // failures "DOWNLOAD_DISK_INSUFFICIENT", anything else "GAME_DOWNLOAD_FAILED".
    static std::wstring DownloadCodeToErrMsg(unsigned code);
    // 2003201 to 2003205 "GAME_INSTALL_FILE_EXCEPTION", 2003008 (um::kVersionNotSaved: the settings folder
    // cannot be written) "GAME_INSTALL_SAVE_FAILED", anything else "GAME_INSTALL_FAILED".
    static std::wstring ErrorCodeToErrMsg(unsigned code);
    // The language text of key followed by "( <env>_<o><code_text>_<number> )" with code, else
    // "( <env>_<o> )"; env is the launcher version file's "env", o is 1 with the override flag, else 0.
    static std::wstring FormatErrorText(const std::wstring& key, const std::wstring& code_text,
                                        unsigned long number, bool override_flag, bool with_code);
    // FormatErrorText with the key of the option state index; an index outside 0-20 takes an empty key
    // (logged as an error).
    static std::wstring FormatHintText(std::uint16_t index, const std::wstring& code_text,
                                       unsigned long number, bool override_flag, bool with_code);
    // "<state text>: <percent>%( <downloaded>/<total> )" in plain bytes; empty without a record.
    static std::wstring FormatSizeProgress(const tagLauncherOption* option);
    // "<state text>: <percent>%", with sizes followed by "( <downloaded>/<total> )" as PULIB::FormatSize
    // writes them; empty without a record.
    static std::wstring FormatProgress(const tagLauncherOption* option, bool with_sizes);

private:
    // Sends a question with OK and Cancel whose answer reaches on_answer while the controller lives.
    void Ask(const wchar_t* title_key, const wchar_t* text_key, void (*on_answer)(CUpgradeCtrl&, int));
    // The callback of a launcher check of the mode (A for 1, B for 2, C for the others).
    LauncherCheckCallback MakeLauncherCallback(int mode);
    void OnLauncherChecked(int mode, const UpgradePackInfo& entry);
    // Posts 1127 with a heap copy of entry, or keeps the copy while no main window is known; the copy is
    // freed when the post fails or is dropped.
    void PostLauncherOffer(const UpgradePackInfo& entry);
    // The main window's handle (null while none is known).
    winmsg::Handle MainWindow();
    // Posts the launch phase (4029) to track_window and the launch event (1126) to main_window.
    static void PostLaunch(winmsg::Handle main_window, winmsg::Handle track_window, int phase);
    // Posts 1127 with the copy to window; false, the copy freed, when it was not posted.
    static bool PostOfferTo(winmsg::Handle window, std::unique_ptr<UpgradePackInfo> copy);

    UpgradeCtrlWiring wiring_;
    std::shared_ptr<GameUpgradeManager> game_mgr_;
    std::shared_ptr<LauncherUpgradeManager> launcher_mgr_;
    static constexpr int kNoLaunchPhase = -1;
    // Guards the windows' handles and what is kept for them together: an answer either sees the main
    // window's handle or is kept where SetWindows finds it.
    std::mutex window_mutex_;
    winmsg::Handle main_window_{winmsg::kNullHandle};
    winmsg::Handle track_window_{winmsg::kNullHandle};
    std::unique_ptr<UpgradePackInfo> kept_offer_;
    int kept_launch_phase_ = kNoLaunchPhase;  // the launch phase to post, kNoLaunchPhase: none kept
};

}  // namespace GAMELAUNCHER
