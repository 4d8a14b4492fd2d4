/*
 * Turns the text of /proc/self/mounts into MountEntry records and answers questions about them.
 * ParseMountTable splits each line into device, mount point and type, undoes the octal escapes,
 * and classes each entry through DriveKindOf, asking the removable probe only about disk devices.
 * ReadMountTable feeds it the live file and a probe that reads the removable flag under
 * /sys/class/block. FixedDrives and MountPointOf then only read the returned table.
 */
#include "pulib/mount_table.h"

#include <filesystem>
#include <set>
#include <sstream>
#include <string_view>

#include "pulib/strings.h"
#include "text_file.h"

namespace PULIB {
namespace {

// DriveKindOf matches these type names exactly, so a FUSE mount counts as remote only under one of
// the listed subtype names.
constexpr std::string_view kRemoteTypes[] = {
    "nfs",         "nfs4",        "cifs",     "smb3",      "smbfs", "ncpfs",      "afs",
    "9p",          "ceph",        "lustre",   "glusterfs", "davfs", "fuse.sshfs", "fuse.glusterfs",
    "fuse.davfs2", "fuse.rclone", "fuse.s3fs"};

// /proc/self/mounts writes blanks, tabs, line feeds and backslashes as octal escapes.
std::string UnescapeMountField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        // An escape is a backslash followed by three octal digits, weighted 64, 8 and 1: \040
        // gives 4*8 = 32, a blank. A backslash without three octal digits after it is copied as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsDiskDevice(const std::string& device) {
    if (!StartsWith(device, "/dev/"))
        return false;
    // Loop, RAM, zram and floppy nodes live under /dev/ but do not count as disks; the test is a
    // prefix, so /dev/loop0 and /dev/ram1 are both excluded.
    for (std::string_view excluded : {"/dev/loop", "/dev/ram", "/dev/zram", "/dev/fd"}) {
        if (StartsWith(device, excluded))
            return false;
    }
    return true;
}

bool IsComponentPrefix(const std::string& prefix, const std::string& path) {
    // The root contains every path. Any other prefix must end at a component boundary: /mnt/a
    // matches /mnt/a and /mnt/a/b but not /mnt/ab.
    if (prefix == "/")
        return true;
    return path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

DriveKind DriveKindOf(const std::string& device, const std::string& fs_type, bool removable) {
    // The order of the tests decides the kind. A remote type wins even over a /dev/ device, then
    // optical by type or a /dev/sr name, then disk devices split by the removable flag. Anything
    // else, such as tmpfs, is kOther.
    for (std::string_view remote : kRemoteTypes) {
        if (fs_type == remote)
            return DriveKind::kRemote;
    }
    if (fs_type == "iso9660" || fs_type == "udf" || StartsWith(device, "/dev/sr"))
        return DriveKind::kOptical;
    if (IsDiskDevice(device))
        return removable ? DriveKind::kRemovable : DriveKind::kFixed;
    return DriveKind::kOther;
}

std::vector<MountEntry> ParseMountTable(const std::string& mounts, const RemovableProbe& is_removable) {
    std::vector<MountEntry> table;
    std::istringstream lines(mounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        MountEntry entry;
        // Lines with fewer than three whitespace-separated fields are skipped. Splitting happens
        // before unescaping, so an escaped blank stays inside its field.
        if (!(fields >> entry.device >> entry.mount_point >> entry.fs_type))
            continue;
        entry.device = UnescapeMountField(entry.device);
        entry.mount_point = UnescapeMountField(entry.mount_point);
        entry.fs_type = UnescapeMountField(entry.fs_type);
        // The probe may be empty. It is asked only about /dev/ disk devices, never about pseudo
        // file systems.
        const bool removable = is_removable && IsDiskDevice(entry.device) && is_removable(entry.device);
        entry.kind = DriveKindOf(entry.device, entry.fs_type, removable);
        table.push_back(std::move(entry));
    }
    return table;
}

std::vector<MountEntry> ReadMountTable() {
    std::string mounts;
    // Its result is not checked: whatever text ends up in mounts is parsed, and empty text yields
    // an empty table.
    detail::ReadSystemTextFile("/proc/self/mounts", mounts);
    return ParseMountTable(
        mounts, [](const std::string& device) { return IsRemovableBlockDevice(device, "/sys/class/block"); });
}

bool IsRemovableBlockDevice(const std::string& device, const std::string& sys_class_block) {
    std::error_code ec;
    // A link such as a by-uuid name resolves to the real node, whose file name matches a
    // /sys/class/block entry; if resolution fails, the given name is used as is.
    std::filesystem::path resolved = std::filesystem::canonical(device, ec);
    if (ec)
        resolved = device;
    const std::filesystem::path entry = std::filesystem::path(sys_class_block) / resolved.filename();
    std::string flag = detail::ReadFirstLine((entry / "removable").string());
    if (flag.empty())
        flag = detail::ReadFirstLine((entry / ".." / "removable").string());  // a partition: its disk tells
    // Only the exact text "1" counts as removable; an empty or unreadable flag does not.
    return flag == "1";
}

std::vector<std::string> FixedDrives(const std::vector<MountEntry>& table) {
    std::vector<std::string> points;
    std::set<std::string> devices;
    for (const MountEntry& entry : table) {
        // Only the first mount of each fixed device is kept, so a disk mounted twice yields one
        // mount point, the earliest in table order.
        if (entry.kind == DriveKind::kFixed && devices.insert(entry.device).second)
            points.push_back(entry.mount_point);
    }
    return points;
}

std::string MountPointOf(const std::string& path, const std::vector<MountEntry>& table) {
    // /mnt/a/../b/ becomes /mnt/b. The path is not resolved against links or the working folder,
    // and the root keeps its single slash.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    std::string best = "/";
    for (const MountEntry& entry : table) {
        // The longest matching mount point wins, and the root is the fallback: with /, /home and
        // /home/u mounted, /home/u/x gives /home/u. If two mount points have the same length, the
        // earlier entry is kept.
        if (entry.mount_point.size() > best.size() && IsComponentPrefix(entry.mount_point, normal))
            best = entry.mount_point;
    }
    return best;
}

}  // namespace PULIB
