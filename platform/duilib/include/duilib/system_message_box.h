#pragma once
// The system's own message box, for messages before any skinned window exists (start-up failures): on
// screen a simple box with an OK button (SDL), waiting until it is closed; without a display the text goes
// to standard error. Either way the text is logged. During the display's start (display.h) the box waits
// for the player as long as the server answers, and its server's stop ends the start at its limit.
//
// SDL draws the box in a child process: zenity, or a fork of the program. The program ties such a child to
// itself (PULIB::GuardForkedChildren, pulib/forked_children.h): it ends with the program (also at the
// start's limit, or by a forced end), takes SIGTERM, SIGINT and SIGHUP by their default action, and holds
// neither the instance lock nor the hand-over socket. A forked box whose own connection is lost ends at once
// (x_errors.cpp); the call then answers false, the text on standard error.
//
// Threads: any thread that may show a window (on screen the box is modal on the calling thread).

#include <string_view>

namespace DuiLib {

// False when no box could be shown (the text was written to standard error instead).
bool ShowSystemMessageBox(std::string_view caption, std::string_view text);

}  // namespace DuiLib
