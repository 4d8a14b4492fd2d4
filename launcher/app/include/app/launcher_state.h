#pragma once
// GAMELAUNCHER::emLauncherState: the launcher's option state, a 16-bit value that says what the launcher
// is doing (checking, downloading, paused, installing, ready, running, ...). The main window turns it into
// the look of its play button; the application's status queries read 12 and 19 as installing, 15 and 16
// as game running and 20 as repair check. The enumerator names are also the language text keys of the
// hint and progress texts (LauncherStateKey).

#include <cstdint>
#include <string_view>

namespace GAMELAUNCHER {

enum emLauncherState : std::uint16_t {
    LAUNCHER_INIT = 0,
    LAUNCHER_CHECKING_POLICY = 1,
    LAUNCHER_CHECK_FAILED = 2,
    LAUNCHER_CHECK_UPDATE = 3,
    GAME_CHECKING_POLICY = 4,
    GAME_CHECK_FAILED = 5,
    GAME_PRE_DOWNLOAD = 6,
    GAME_CHECK_UPDATE = 7,
    GAME_CHECK_COMPA_UPDATE = 8,
    GAME_DOWNLOADING = 9,
    GAME_PAUSED = 10,
    GAME_DOWNLOAD_SUCC = 11,
    GAME_INSTALLING = 12,
    GAME_INSTALL_SUCC = 13,
    GAME_INSTALL_FAILED = 14,
    GAME_STARTING = 15,
    GAME_RUNNING = 16,
    GAME_START_FAILED = 17,
    CONTINUE_DOWNLOADING = 18,
    GAME_RESOURCES_PREPARING = 19,
    CHECK_FILE_RESOURCES = 20,
};

// Number of named states (0 to 20).
inline constexpr int kLauncherStateCount = 21;

// The text key of a state ("LAUNCHER_INIT" for 0 ... "CHECK_FILE_RESOURCES" for 20); empty for any other
// value, which callers log as an error.
std::wstring_view LauncherStateKey(int state);

}  // namespace GAMELAUNCHER
