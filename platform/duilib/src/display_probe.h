#pragma once
// Whether the display SDL's video is about to open answers, learned in this process before SDL tries:
// Xlib and libwayland wait for good for a server that accepts the connection and never answers (a
// stalled server, a dead forwarding channel), and nothing cancels that wait in the thread that makes it.
// Internal to the display.

#include <chrono>
#include <string>

namespace DuiLib::detail {

// Opens one connection to each display server SDL's video would try, in its order, until one answers:
// the X server of DISPLAY (its setup answer, whatever it says: a refusal for want of authorisation is an
// answer, and SDL's own start reports it) and the Wayland compositor of WAYLAND_DISPLAY (a wl_display.sync
// round trip); with SDL_VIDEODRIVER, the drivers it lists, where a driver that needs no server ends the
// check. Empty when a server answered within `limit`, counted for the whole check; else why not: "it did not
// answer within N seconds" when one accepted the connection and stayed silent (SDL would wait for it for
// good), else why none could be reached. Nothing is kept open. Any thread; it blocks for at most `limit`
// and the name lookup of a TCP display's host.
std::string CheckDisplayAnswers(std::chrono::seconds limit);

}  // namespace DuiLib::detail
