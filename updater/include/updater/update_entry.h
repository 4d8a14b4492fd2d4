#pragma once
// The updater program's start-up sequence (the program's main only calls RunUpdater):
//
//   0. the options (updater/update_options.h): --help (or -h) prints the usage on the standard output and
//      exits 0; nothing else has run then. An option that is not one of the nine, and every other
//      argument, is ignored, with a warning line "argument ignored: ..." once the file log runs (its
//      control characters escaped, PULIB::EscapeForLog).
//   1. SIGTERM, SIGINT and SIGHUP are blocked and waited for (GAMELAUNCHER::SignalExit) before any other
//      thread starts; from the message loop on they, and the display's loss after the start, take the
//      normal exit (CUpdateApp::Exit; one that comes before waits for it); such an end that has not finished
//      within SignalExit::kEndLimit ends the process at once, with 0.
//   2. the crash-dump filter, with the file tag "update".
//   3. the options' values. A refused value: one line on the standard error stream
//      naming the option, exit 0, nothing else done. An option that cannot be read back: -1 (255).
//   4. the display connects (SDL's own start, as Xlib opens it; before the start-up runs any thread: the
//      video start-up may fork a helper). No display named (DISPLAY, WAYLAND_DISPLAY) or one that cannot
//      be opened -> "The updater cannot open its window: ..." on the standard error stream and in the file
//      log (started for it from the version file; without one -> 1), and 0: no window, no lock taken,
//      nothing ended or started. The display's start goes on to the window's first frame: when its waits
//      for the server have not ended within DuiLib::kDisplayStartLimit ("it did not answer within 30
//      seconds"), or the display is lost before ("the connection to it was lost"), it ends the same way,
//      with the same codes, from the toolkit's watchdog thread (the stall handler, std::_Exit; the lock,
//      taken by then when the window stalled, goes with the process). Headless only when asked for by
//      name (VANTOR_HEADLESS=1, for tests). The toolkit gets the program folder.
//   5. CUpdateApp::Init: no resource/data/ver.dat -> 1; any other failure -> 0.
//   6. CUpdateApp::ShowUpdateWnd (false -> CUpdateApp::Exit), the message loop, the toolkit's end; 0.
//
// Runs on the main thread, which becomes the UI thread.

namespace updater {

inline constexpr int kExitNormal = 0;
inline constexpr int kExitNoVersionFile = 1;
inline constexpr int kExitUnreadableOption = -1;

int RunUpdater(int argc, char** argv);

}  // namespace updater
