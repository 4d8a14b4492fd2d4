#pragma once
// GAMELAUNCHER::CGameRunner: the real GameRunner of the upgrade controller. It starts the installed game,
// hides the launcher while the game's processes run, watches them with the process monitor, and brings
// the launcher back when the last of them has ended; ShutdownGame ends them on request.
//
// RunGame (window thread): clears the idle flag and queues the start task on the application worker pool
// (um::UpgradeHost::PostTask); false at once, always. The start task:
//   - no game program: error 999, no state change, no hiding;
//   - else option state 16 (GAME_RUNNING), on_game_running(true), the program started with the
//     parameters of BuildGameParameters in the game folder. No process: the state returns to the one
//     before 16;
//   - success: "launcher_game_login"/"get_game_play_result" result 0, the monitor watches the game
//     (100 ms passes) and its children started from the game folder;
//   - any failure: the log line with the code, the same event with the code as result, the "RUN_PROMPT"
//     box with GAME_START_FAILED ("3003001", the code) through on_msg_box, on_game_running(false) so the
//     launcher never stays hidden, idle again.
// When every watched process has ended (monitor thread): on_game_running(false), the state before 16
// back, idle, ShutdownGame(3).
// ShutdownGame (reason 1 leaving, 2 option button, 3 the game ended; caller's thread): sends
// "launcher_game_logout"/"game_exit" with "type" = reason first, then ends every watched process and
// stops the monitor; idle again. It leaves the option state to its callers.
//
// The game's parameters are an argument vector: every value is quoted by the command-line rule
// (pulib/command_line.h), so no value can add an argument; a value holding NUL, CR or LF is refused and
// the start fails with code 87 (ERROR_INVALID_PARAMETER).
//
// Without an upgrade host (options record) RunGame does nothing and ShutdownGame sends nothing and leaves
// the monitor alone. Always held by a shared pointer: the start task and the game-end callback keep only a
// weak reference. Any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/launcher_state.h"
#include "ui/upgrade_ctrl_seams.h"

class ProcessMonitor;

namespace GAMELAUNCHER {

struct tagLauncherOption;

// What a game start reads from the stores.
struct GameLaunchValues {
    std::wstring exe_path;  // lau::StorageMgr::pathForGameExeFile
    std::wstring game_dir;  // the stored game folder (working folder, watched folder)
    std::string env_id;     // "vorn_env_id" of the launcher's version file
    std::string version;    // the installed game version of the settings
    std::string env;        // "env" of the launcher's version file
    std::string gid;        // the options' gid; its piece is left out when empty
    bool game_on = false;   // CBackDoorMgr::IsGameOn, the override flag of the failure text
};

// The values of the live stores and of option.
GameLaunchValues ReadGameLaunchValues(const tagLauncherOption& option);

// " --env_id=E --version=V --env=N" and " --gid=G" when G is not empty, each value quoted as needed.
// False, parameters untouched, when a value holds NUL, CR or LF.
bool BuildGameParameters(const GameLaunchValues& values, std::wstring* parameters);

class CGameRunner : public GameRunner, public std::enable_shared_from_this<CGameRunner> {
public:
    static constexpr int kGameMissing = 999;
    static constexpr int kBadParameter = 87;

    using ValuesSource = std::function<GameLaunchValues(const tagLauncherOption&)>;

    // monitor null: the process-wide ProcessMonitor; values empty: ReadGameLaunchValues.
    explicit CGameRunner(ProcessMonitor* monitor = nullptr, ValuesSource values = {});
    ~CGameRunner() override;

    bool RunGame() override;
    void ShutdownGame(int reason) override;

private:
    void StartTask();
    void OnGameEnded();
    void FailStart(tagLauncherOption& option, int code, const std::wstring& path, bool game_on);
    ProcessMonitor& Monitor();

    ProcessMonitor* const monitor_;
    const ValuesSource values_;
    std::atomic<emLauncherState> last_state_{emLauncherState{}};
};

}  // namespace GAMELAUNCHER
