/*
 * Reports free space on mounted file systems and picks drives by it. QueryDiskSpace climbs from an
 * absolute path to its nearest existing ancestor and asks statvfs for that file system's figures.
 * MakeDriveTable records the root file system as the system entry and each fixed mount as a root
 * with its free bytes, sorted by root. The free-space function is a parameter, so a table can also
 * be built from given data. The selection functions work on a table, and their public wrappers
 * read the live mount table on every call.
 */
#include "pulib/drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>

#include "pulib/paths.h"
#include "pulib/strings.h"

namespace PULIB {
namespace {

constexpr wchar_t kSystemRoot[] = L"/";

uint64_t Kib(uint64_t bytes) {
    return bytes >> 10;
}

}  // namespace

bool QueryDiskSpace(const std::wstring& path, uint64_t& available_bytes, uint64_t& total_bytes) {
    std::wstring copy = path;
    NormalizePath(copy);
    // Relative paths are refused.
    if (copy.empty() || copy[0] != L'/')
        return false;
    std::filesystem::path existing = WideToUtf8(copy);
    std::error_code ec;
    // A path not yet created, such as /data/new/dir, is measured on /data; the loop ends at "/",
    // which has no relative part.
    while (!std::filesystem::exists(existing, ec) && existing.has_relative_path())
        existing = existing.parent_path();
    struct statvfs st {};
    if (::statvfs(existing.c_str(), &st) != 0)
        return false;
    // f_bavail counts the blocks open to unprivileged users; both counts are in units of f_frsize.
    available_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
}

uint64_t GetDiskFreeBytes(const std::wstring& folder) {
    uint64_t available = 0;
    uint64_t total = 0;
    // 0 means either failure or a full file system.
    return QueryDiskSpace(folder, available, total) ? available : 0;
}

DriveTable MakeDriveTable(const std::vector<MountEntry>& mounts,
                          const std::function<uint64_t(const std::wstring& root)>& free_bytes) {
    DriveTable drives;
    drives.system = {kSystemRoot, free_bytes(kSystemRoot)};
    std::vector<std::wstring> roots;
    for (const std::string& point : FixedDrives(mounts))
        roots.push_back(AppendBackslash(Utf8ToWide(point)));
    std::sort(roots.begin(), roots.end());
    for (const std::wstring& root : roots)
        drives.fixed.push_back({root, root == kSystemRoot ? drives.system.free_bytes : free_bytes(root)});
    return drives;
}

DriveTable ReadDriveTable() {
    return MakeDriveTable(ReadMountTable(), GetDiskFreeBytes);
}

// Picks the fixed drive with the most free KiB, the first on ties; if none has any free KiB it
// falls back to the system entry, and it always returns true.
bool BestFixedDriveOf(const DriveTable& drives, std::wstring& root, uint64_t& free_kib) {
    const DriveSpace* best = nullptr;
    uint64_t best_kib = 0;
    for (const DriveSpace& drive : drives.fixed) {
        if (Kib(drive.free_bytes) > best_kib) {
            best_kib = Kib(drive.free_bytes);
            best = &drive;
        }
    }
    root = best != nullptr ? best->root : drives.system.root;
    free_kib = best != nullptr ? best_kib : Kib(drives.system.free_bytes);
    return true;
}

// Compares whole bytes, not KiB; false with an empty root when no fixed drive has any free bytes.
bool BestFixedDriveRootOf(const DriveTable& drives, std::wstring& root) {
    const DriveSpace* best = nullptr;
    uint64_t best_bytes = 0;
    for (const DriveSpace& drive : drives.fixed) {
        if (drive.free_bytes > best_bytes) {
            best_bytes = drive.free_bytes;
            best = &drive;
        }
    }
    root = best != nullptr ? best->root : std::wstring();
    return best != nullptr;
}

// free_kib is both the minimum to beat and the result: the first fixed drive other than the system
// root with more KiB free wins, else the system entry; last_kib ends as the last fixed drive's
// KiB.
bool NonSystemDriveOf(const DriveTable& drives, std::wstring& root, uint64_t& free_kib, uint64_t* last_kib) {
    // The fixed drives are in ascending order already: the first that qualifies is the lowest root.
    const DriveSpace* chosen = &drives.system;
    for (const DriveSpace& drive : drives.fixed) {
        if (last_kib != nullptr)
            *last_kib = Kib(drive.free_bytes);
        if (chosen == &drives.system && Kib(drive.free_bytes) > free_kib && drive.root != drives.system.root)
            chosen = &drive;
    }
    root = chosen->root;
    if (root.empty())
        return false;
    free_kib = Kib(chosen->free_bytes);
    return true;
}

bool GetBestFixedDrive(std::wstring& root, uint64_t& free_kib) {
    return BestFixedDriveOf(ReadDriveTable(), root, free_kib);
}

bool GetBestFixedDriveRoot(std::wstring& root) {
    return BestFixedDriveRootOf(ReadDriveTable(), root);
}

bool FindNonSystemDrive(std::wstring& root, uint64_t& free_kib) {
    return NonSystemDriveOf(ReadDriveTable(), root, free_kib, nullptr);
}

bool FindNonSystemDriveEx(std::wstring& root, uint64_t& free_kib, uint64_t& last_kib) {
    return NonSystemDriveOf(ReadDriveTable(), root, free_kib, &last_kib);
}

bool FindNonSystemDriveKeepCase(std::wstring& root, uint64_t& free_kib, uint64_t& last_kib) {
    return NonSystemDriveOf(ReadDriveTable(), root, free_kib, &last_kib);
}

}  // namespace PULIB
