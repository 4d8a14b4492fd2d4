#pragma once
// The system's own message box, for messages before any skinned window exists (start-up failures): on
// screen a simple box with an OK button, waiting until it is closed; without a display the text goes to
// standard error. Either way the text is logged. During the display's start (display.h) the box waits for
// the player as long as the server answers, and its server's stop ends the start at its limit.
//
// The box is zenity's ("zenity --error"), a program of its own started as an own process of the program
// (PULIB::StartOwnProcess, pulib/process.h), never a fork of it: it ends with the program however the
// program ends (also at the start's limit, or by a forced end), and the program's end
// (PULIB::EndOwnProcesses, which a signal's end runs first) closes it at once; the call then returns. It
// holds neither the instance lock nor the hand-over socket, and a signal to the program's process group
// reaches the program alone. A box that could not start (no zenity), or that ended other than by its OK
// button, also writes the text to standard error.
//
// Threads: any thread (the box is modal on the calling thread, and tied to it).

#include <string_view>

namespace DuiLib {

// False when no box could be shown (the text was written to standard error instead).
bool ShowSystemMessageBox(std::string_view caption, std::string_view text);

}  // namespace DuiLib
