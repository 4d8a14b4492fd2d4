/*
 * Places, removes and sweeps up the launcher installer that the updater downloads to
 * <program>/temp/launcher/<version_code>/qds_setup. RemoveInstaller deletes one installer, and its
 * version folder once that folder is empty. RemoveInstallerLeftovers goes through each numeric
 * version folder for the installer and its download side files. It skips any folder that an
 * installer still runs from. Filesystem calls take an error_code, so failures are logged or
 * ignored rather than thrown.
 */
#include "updater/installer_files.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "pulib/atomic_file.h"
#include "pulib/process_list.h"
#include "pulib/strings.h"
#include "timber/timber.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallerName = "qds_setup";

// "42" matches, while "", "42a" and "-1" do not, so only folders named by a version code are
// touched.
bool IsDigits(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Whether name is the installer or a file its download writes beside it.
bool IsInstallerFile(const std::string& name) {
    const std::string installer(kInstallerName);
    // Only exact names match: "qds_setup.old" or any other file in the folder stays.
    const std::string index = installer + ".dlindex";
    return name == installer || name == installer + ".tmp" || name == index || name == index + ".next" ||
           PULIB::IsReplaceTempName(name, index);
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder fails here and the sweep never
    // leaves the program folder through one; an error also yields false.
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

std::wstring InstallerPath(const std::wstring& program_dir, std::int32_t version_code) {
    // For example, "/opt/app" and 42 give "/opt/app/temp/launcher/42/qds_setup".
    return program_dir + L"/temp/launcher/" + std::to_wstring(version_code) + L"/" +
           PULIB::Utf8ToWide(std::string(kInstallerName));
}

void RemoveInstaller(const std::wstring& installer_path) {
    const fs::path installer(PULIB::WideToUtf8(installer_path));
    std::error_code ec;
    // A missing file is not an error here, so only a real failure is warned about.
    fs::remove(installer, ec);
    if (ec)
        TLOGW("cannot remove the installer %s: %s", installer.c_str(), ec.message().c_str());
    // Fails, and leaves it, when anything else is in it.
    fs::remove(installer.parent_path(), ec);
}

void RemoveInstallerLeftovers(const std::wstring& program_dir) {
    if (program_dir.empty())
        return;
    const fs::path program(PULIB::WideToUtf8(program_dir));
    const fs::path base = program / "temp" / "launcher";
    // A link at either level stops the whole sweep.
    if (!IsRealFolder(program / "temp") || !IsRealFolder(base))
        return;
    // Names are gathered first and removed afterwards: a folder is not changed while it is read.
    std::vector<fs::path> folders;
    std::error_code ec;
    // A read error ends the gathering, keeping the folders found so far.
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsDigits(it->path().filename().string()) && IsRealFolder(it->path()))
            folders.push_back(it->path());
    }
    for (const fs::path& folder : folders) {
        // Checked per folder, so an installer running from 42 does not stop the cleanup of 41.
        if (PULIB::IsProcessRunning(PULIB::Utf8ToWide(std::string(kInstallerName)),
                                    PULIB::Utf8ToWide(folder.string()))) {
            TLOGI("an installer still runs from %s; its files stay.", folder.c_str());
            continue;
        }
        std::vector<fs::path> files;
        std::error_code walk_ec;
        for (fs::directory_iterator it(folder, walk_ec), end; !walk_ec && it != end; it.increment(walk_ec)) {
            std::error_code type_ec;
            if (IsInstallerFile(it->path().filename().string()) &&
                it->symlink_status(type_ec).type() != fs::file_type::directory)
                files.push_back(it->path());
        }
        for (const fs::path& file : files) {
            std::error_code remove_ec;
            // False without an error means the file had already gone, which logs nothing.
            if (fs::remove(file, remove_ec))
                TLOGI("removed the installer file an earlier run left: %s", file.c_str());
            else if (remove_ec)
                TLOGW("cannot remove %s: %s", file.c_str(), remove_ec.message().c_str());
        }
        std::error_code empty_ec;
        // The folder goes only when the sweep left it empty.
        if (fs::is_empty(folder, empty_ec) && !empty_ec)
            fs::remove(folder, empty_ec);
    }
}

}  // namespace updater
