#pragma once
// Where the updater keeps the launcher's installer it downloads, and the removal of what an earlier run
// left there.
//
// The installer of version code n is "<program folder>/temp/launcher/<n>/qds_setup"; its download writes
// beside it "qds_setup.tmp" and the resume index "qds_setup.dlindex" with the index's own temporary files
// ("qds_setup.dlindex.next", and "qds_setup.dlindex.tmp-" with eight characters of 0-9 a-z). The launcher
// keeps files of its own under "temp/launcher" too (images, in folders of other names and shapes), so only
// these names are ever removed, never a folder's other content.
//
// RemoveInstallerLeftovers: in every folder "<program folder>/temp/launcher/<digits>" (a real folder, not
// a link, below a "temp/launcher" that is a real folder inside the program folder), the files of those
// names are removed, unless an installer started from that very folder still runs (a run of the updater
// that was killed leaves its installer running on its own); the folder goes too once it is empty. Each
// removal is logged. For the updater's start, once its lock is held: no other updater of the install is
// downloading or installing then.

#include <cstdint>
#include <string>

namespace updater {

std::wstring InstallerPath(const std::wstring& program_dir, std::int32_t version_code);
// Removes the installer at installer_path, and its folder when that is empty then.
void RemoveInstaller(const std::wstring& installer_path);
void RemoveInstallerLeftovers(const std::wstring& program_dir);

}  // namespace updater
