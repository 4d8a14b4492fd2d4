#pragma once
// Why SDL's video start found no display it takes, learned after it failed: SDL says only "No available
// video device", or falls back to a driver nobody sees. Never asked before SDL's start, which must be the
// first to connect (internal to the display).

#include <chrono>
#include <string>

namespace DuiLib::detail {

// The failure of a start that did not return within kDisplayStartLimit: "it did not answer within 30
// seconds".
std::string NoAnswerFailure();

// Opens one connection to each display server SDL's video tries, in its order, until one answers: the X
// server of DISPLAY (its setup answer, whatever it says) and the Wayland compositor of WAYLAND_DISPLAY (a
// wl_display.sync round trip); with SDL_VIDEODRIVER, the drivers it lists, where a driver that needs no
// server ends the diagnosis. Why none could be reached ("the X server cannot be reached: Connection
// refused", "its name is not of the form [host]:number[.screen]", "its host cannot be found: ..."), joined
// by "; "; NoAnswerFailure() when one accepted the connection and did not answer by `deadline`; empty
// when a server answered, so that SDL's own reason stands. Nothing is kept open. Any thread; it waits until
// `deadline` at most, but for the name lookup of a TCP display's host, which nothing bounds: call it
// under the start's watchdog.
std::string DiagnoseDisplay(std::chrono::steady_clock::time_point deadline);

}  // namespace DuiLib::detail
