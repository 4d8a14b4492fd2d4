#pragma once
// GAMELAUNCHER::emLauncherState: the launcher's state, a 16-bit value. It covers the play-button states and
// goes beyond them; the application's status queries read 12 and 19 as installing, 15 and 16 as game
// running and 20 as repair check. The named values come with the upgrade controller; until then a state
// is written as static_cast<emLauncherState>(n).

#include <cstdint>

namespace GAMELAUNCHER {

enum emLauncherState : std::uint16_t {};

}  // namespace GAMELAUNCHER
