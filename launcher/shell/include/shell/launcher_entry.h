#pragma once
// The launcher program's start-up sequence (the program's main only calls RunLauncher).
//
//   0. the arguments: --help (or -h) prints the usage on the standard output and exits 0; nothing else
//      has run then. Every other argument but --auto_start[=n] is ignored (a second start hands it over
//      all the same), with a warning line "[launcher] argument ignored: ..." once the file log runs; a
//      second start has no file log, and the running launcher that receives its command line writes the
//      line for it (LogHandedOverArguments).
//      Then SIGTERM, SIGINT and SIGHUP are blocked and waited for (GAMELAUNCHER::SignalExit), and the
//      toolkit's stall and display-lost handlers are set, before anything asks for the display.
//   1. resource/data/ver.dat of the program folder: missing or unreadable -> the box "ver.dat file does not
//      exist" (caption "message") and exit code 1, before the single-instance check. A box whose display
//      stalls ends with that line and the refusal on the standard error stream, and 1.
//   2. the display connects (SDL's own start, as Xlib opens it), before any thread of the start-up runs
//      (the video start-up may fork a helper) and before the instance lock. No display named (DISPLAY,
//      WAYLAND_DISPLAY) or one that cannot be opened -> the box's text "The launcher cannot open its
//      window: ..." in the file log (which starts for it) and on the standard error stream, and 151, no
//      lock taken. The display's start goes on to the main window's first frame: when its waits for the
//      server have not ended within DuiLib::kDisplayStartLimit ("it did not answer within 30 seconds"), or
//      the display is lost before ("the connection to it was lost"), it ends the same way from the
//      toolkit's watchdog thread (the stall handler), with the file log ended and std::_Exit(151); the
//      instance lock, taken by then when the main window stalled, goes with the process. Headless only
//      when asked for by name (VANTOR_HEADLESS=1, for tests).
//   3. the single-instance guard "QOR_PCGAMELAUNCHER" for the version file's environment: another launcher
//      runs -> it comes to the front and receives this command line; exit code 152. Then the crash-dump
//      filter; SIGTERM, SIGINT and SIGHUP, and the display's loss after the start, end the program through
//      the normal exit (LauncherApp::ExitApp) once the loop runs (one that comes before waits for it); such
//      an end that has not finished within SignalExit::kEndLimit ends the process at once, with 0.
//   4. the skin: resource/ of the program folder with its res.xml, then the offered languages.
//   5. LauncherApp::Init false (also after a hand-over to the other platform) -> exit code 151.
//   6. the current language's text file missing or empty -> the box "language is not exist." and 159.
//   From 5 on, every failed end of the start goes through LauncherApp::EndFailedStart first: Init started
//   the worker pools and the telemetry, which are stopped and joined before the function returns, and no
//   exit event is sent for a launcher that never ran.
//   7. the main window and the message loop; every normal end -> 0.
// On every path the file log ends last (lau::AppDelegate::EndLog), after the program's last line. An
// ignored argument is logged with its control characters escaped (PULIB::EscapeForLog).
// The boxes are written to the standard error stream and the log (the toolkit has no system box yet).
//
// Runs on the main thread, which becomes the UI thread.

#include <string>

namespace GAMELAUNCHER {

inline constexpr int kExitNormal = 0;
inline constexpr int kExitNoVersionFile = 1;
inline constexpr int kExitInitFailed = 151;
inline constexpr int kExitAlreadyRunning = 152;
inline constexpr int kExitNoLanguage = 159;

int RunLauncher(int argc, char** argv);

// The running launcher's side of a hand-over: command_line is what a second start handed over (its program
// first, joined by PULIB::JoinCommandLine, cut at the record's length). Each word a start of its own would
// ignore gets the same escaped warning line in this launcher's log. UI thread.
void LogHandedOverArguments(const std::string& command_line);

}  // namespace GAMELAUNCHER
