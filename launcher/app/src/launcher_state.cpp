/*
 * Maps a launcher state number to its text key by position, giving an empty view for numbers
 * outside 0 to kLauncherStateCount - 1.
 */
#include "app/launcher_state.h"

#include <array>

namespace GAMELAUNCHER {

std::wstring_view LauncherStateKey(int state) {
    // The key at position n belongs to state n, so the list must follow the enum's order; the
    // views point at string literals and stay valid for the program's life.
    static constexpr std::array<std::wstring_view, kLauncherStateCount> kKeys = {
        L"LAUNCHER_INIT",
        L"LAUNCHER_CHECKING_POLICY",
        L"LAUNCHER_CHECK_FAILED",
        L"LAUNCHER_CHECK_UPDATE",
        L"GAME_CHECKING_POLICY",
        L"GAME_CHECK_FAILED",
        L"GAME_PRE_DOWNLOAD",
        L"GAME_CHECK_UPDATE",
        L"GAME_CHECK_COMPA_UPDATE",
        L"GAME_DOWNLOADING",
        L"GAME_PAUSED",
        L"GAME_DOWNLOAD_SUCC",
        L"GAME_INSTALLING",
        L"GAME_INSTALL_SUCC",
        L"GAME_INSTALL_FAILED",
        L"GAME_STARTING",
        L"GAME_RUNNING",
        L"GAME_START_FAILED",
        L"CONTINUE_DOWNLOADING",
        L"GAME_RESOURCES_PREPARING",
        L"CHECK_FILE_RESOURCES",
    };
    if (state < 0 || state >= kLauncherStateCount)
        return {};
    return kKeys[static_cast<std::size_t>(state)];
}

}  // namespace GAMELAUNCHER
