#pragma once
// The launcher installer's work, run by its program (main.cpp) as
//
//   launcher_setup --silent=1 --install_path=<folder> --source=launcher
//
// Exactly these three arguments, in this order, with an absolute install folder; anything else exits
// kExitUsage without touching anything.
//
// Install(installer, folder), through PULIB::ProgramPlacement (pulib/program_placement.h):
//   1. takes the folder's placement lock (another installer placing there: kExitPlace, nothing touched) and
//      puts right the staging folder a killed run left (".launcher_setup.staging": undone, or finished when
//      it had passed its point of no return; never merely deleted, as it may hold the only copy of an old
//      file); then the payload (setup_payload.h) is copied into a new staging folder and unpacked there with
//      PULIB::C7zUtils (which refuses absolute, "..", drive and linked entry paths); an entry that is not a
//      regular file or a folder (a link) fails the install;
//   2. every old file the payload replaces is kept in the staging (a hard link), the journal says placing,
//      and each new file is renamed over the old one; "resource/data/ver.dat" goes last, so until then the
//      old version is the one claimed, and no moment leaves a path of the folder missing;
//   3. the uninstall key HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\{<vorn_env_id of the
//      new ver.dat>}_is1" gets InstallLocation (the folder), LauncherName "vantorLauncher" and DisplayIcon
//      (the folder's vantorLauncher); then the journal says placed: the point of no return;
//   4. the staging folder is removed.
// A failure in 1-3 puts every old file back (the very files that were there) and removes the new ones it
// placed and the folders it made, then returns the failing step's exit code. Files the payload does not
// carry (save/, resource/cer/cacert.pem, ...) are never touched.
//
// Signals: SIGTERM, SIGINT and SIGHUP (a kill, Ctrl-C, a closed terminal) are blocked for the whole run (and
// SIGPIPE ignored) and taken only between steps: during the unpacking, between files, and before the
// uninstall key is written. One that comes there undoes everything as a failure does and ends with
// kExitInterrupted, leaving no staging folder; one that comes later (while the key is written, or once the
// placement is past its point of no return) waits, and the installation finishes with kExitOk. A kill
// (SIGKILL, a power cut) leaves the staging to the next start of the installer, the launcher or the updater.
//
// Threads: the program's only thread (it blocks the signals for the threads it starts); logs to the standard
// error stream.

#include <string>
#include <vector>

#include "pulib/program_placement.h"

namespace launcher_setup {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPayload = 3;      // no payload, or it cannot be unpacked
inline constexpr int kExitPlace = 4;        // a file cannot be put in place
inline constexpr int kExitRegistry = 5;     // the uninstall key cannot be written
inline constexpr int kExitInterrupted = 6;  // a signal came before the point of no return: undone

inline constexpr char kLauncherName[] = "vantorLauncher";
inline constexpr const char* kStagingName = PULIB::kPlacementStagingName;

// The install folder from the three arguments (argv[1..]), or empty when they are not exactly right.
std::string InstallFolderFromArgs(const std::vector<std::string>& args);

int Install(const std::string& installer, const std::string& folder);

}  // namespace launcher_setup
