#pragma once
// The launcher installer's work, run by its program (main.cpp) as
//
//   launcher_setup --silent=1 --install_path=<folder> --source=launcher
//
// Exactly these three arguments, in this order, with an absolute install folder; anything else exits
// kExitUsage without touching anything.
//
// Install(installer, folder):
//   1. the payload (setup_payload.h) is copied into a staging folder inside the install folder
//      (".launcher_setup.staging", left over from a killed run: removed first) and unpacked there with
//      PULIB::C7zUtils (which refuses absolute, "..", drive and linked entry paths); an entry that is not a
//      regular file or a folder (a link) fails the install;
//   2. each file is renamed into place, the old one (a running program too) first renamed into the
//      staging folder's backup; "resource/data/ver.dat" goes last, so until then the old version is the
//      one claimed, and a kill leaves whole files only;
//   3. the uninstall key HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\{<vorn_env_id of the
//      new ver.dat>}_is1" gets InstallLocation (the folder), LauncherName "vantorLauncher" and DisplayIcon
//      (the folder's vantorLauncher);
//   4. the staging folder is removed.
// A failure in 1-3 moves every old file back (byte for byte the files that were there) and removes the new
// ones it placed, then returns the failing step's exit code. Files the payload does not carry (save/,
// resource/cer/cacert.pem, ...) are never touched.
//
// Threads: the caller's; logs to the standard error stream.

#include <string>
#include <vector>

namespace launcher_setup {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPayload = 3;   // no payload, or it cannot be unpacked
inline constexpr int kExitPlace = 4;     // a file cannot be put in place
inline constexpr int kExitRegistry = 5;  // the uninstall key cannot be written

inline constexpr char kLauncherName[] = "vantorLauncher";
inline constexpr char kStagingName[] = ".launcher_setup.staging";

// The install folder from the three arguments (argv[1..]), or empty when they are not exactly right.
std::string InstallFolderFromArgs(const std::vector<std::string>& args);

int Install(const std::string& installer, const std::string& folder);

}  // namespace launcher_setup
