#pragma once
// lau::SettingWndCtrl: the window-free half of the settings window (home/set_wnd.h), and lau::SetWndHost,
// what the settings window and its controller ask of the application object.
//
// The controller answers two bus ids that the settings window registers for it while it is open:
//   12  open the launcher's log folder in the file browser (no options record: nothing)
//   13  create the game folder when it is missing, then start the folder picker ("SELECT_INSTALL_PATH")
//       on a thread of its own; a chosen folder goes back to the settings window as message 1300 with a
//       heap std::wstring in wParam, freed by the receiver or, when the window is gone, by the message
//       layer. The thread holds only copies of the window handle and its texts, never the controller, so
//       the page may close while the picker is open.
// Both answer false; other ids do nothing.
//
// Its rules: the speed limit lies in 100..10240 KiB/s (0 stored means no limit and shows as "100"); a new
// limit is stored and handed to the running download through the host; game actions are allowed only
// with an installed game version and outside the checking, downloading, installing and running states;
// the copyright text id follows init.dat's use_korvane.
//
// Threads: the UI thread, but for the picker thread of id 13.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/msg_handler.h"
#include "home/wnd_ctrl_base.h"
#include "winmsg/message.h"

class CTrackMgrV2;

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

namespace lau {

// A message box the settings window runs modally over itself.
struct SetWndBox {
    std::wstring title;
    std::wstring text;
    int style = 1;  // 1 OK only, 3 OK and Cancel
    std::wstring ok_text;
    std::wstring cancel_text;
};

// What the settings window needs of the application object. Members may be empty: the action that needs
// one then does nothing.
struct SetWndHost {
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options;
    // The command bus: register (false when the id is taken), unregister, subscribe.
    std::function<bool(int id, std::shared_ptr<GAMELAUNCHER::IMsgHandler> handler)> register_cmd;
    std::function<void(int id)> unregister_cmd;
    std::function<void(const std::shared_ptr<GAMELAUNCHER::IMsgHandler>& handler)> subscribe;
    // Runs the handler of id now with the mode as its int payload, or with none.
    std::function<bool(int id, std::optional<int> mode)> dispatch_cmd;
    std::function<bool(int id, const std::string& param1, const std::string& param2)> execute_cmd;
    // Queues a task on the application's workers; false when it was dropped.
    std::function<bool(std::function<void()> task)> post_task;
    // Hands the stored speed limit to the running download.
    std::function<void()> apply_max_download_speed;
    // Reads "version" and "ver_code" of a game version file.
    std::function<bool(const std::wstring& path, std::string& version, std::string& ver_code)> parse_ver_dat;
    // Starts a thread that runs task; empty: a detached std::thread.
    std::function<void(std::function<void()> task)> start_thread;
    // Runs box modally over owner; 1 for OK, 0 otherwise. Empty: the launcher's MsgBox.
    std::function<int(winmsg::Handle owner, const SetWndBox& box)> run_box;
    // The telemetry hub; null: the process's.
    CTrackMgrV2* hub = nullptr;
};

class SettingWndCtrl : public WndCtrlBase {
public:
    static constexpr winmsg::MsgId kMsgFolderPicked = 1300;
    static constexpr int kOpenLogDir = 12;
    static constexpr int kSelectInstallPath = 13;
    static constexpr int kMinSpeed = 100;
    static constexpr int kMaxSpeed = 10240;

    explicit SettingWndCtrl(std::shared_ptr<const SetWndHost> host);
    ~SettingWndCtrl() override;

    // The picker and its answer: start folder with its first "//" collapsed; a chosen folder is posted to
    // window as 1300 while the window exists.
    static void FindLocalGame(winmsg::Handle window, const std::wstring& title, const std::wstring& start);

    // "COPYRIGHT2" with use_korvane set, else "COPYRIGHT".
    static std::wstring GetCopyright();
    // value into 100..10240, text its decimal digits.
    static void ClampSpeedLimit(int& value, std::wstring& text);
    // A speed text read as the C runtime reads an int (blanks, sign, digits; none reads 0), saturating at
    // the int range instead of wrapping.
    static int ReadSpeedText(std::wstring_view text);
    // The stored limit, clamped, as text.
    std::wstring GetDownloadSpeedText() const;
    // Stores value (a positive one clamped first) and hands it to the running download.
    void SetDownloadSpeedLimit(int value) const;
    // The stored game folder, else the default install folder.
    std::wstring GetGameDir() const;
    // Whether repair, clearing and the game update check may run now.
    bool CanOperateGame() const;
    static bool CanOperateGame(const GAMELAUNCHER::tagLauncherOption* options);

    // The answer to ids 12 and 13.
    bool SelectInstallPath(int id, const GAMELAUNCHER::MsgPayload& payload);

protected:
    void OnAttach() override;
    bool OnMessage(int id, GAMELAUNCHER::MsgPayload payload) override;

private:
    std::shared_ptr<const SetWndHost> host_;
};

}  // namespace lau
