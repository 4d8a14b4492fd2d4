#pragma once
// The mount table: which file systems are mounted where, and what kind of drive each one is.
//
// Windows names drives by letter and asks GetDriveTypeW what each one is; here a drive is a mount point,
// and its kind follows from the mount table (/proc/self/mounts): the file-system type tells network
// and optical file systems, a block device under /dev tells a local disk, and the kernel's "removable"
// flag of that device (/sys/class/block) tells a removable one from a fixed one. Everything else
// (proc, tmpfs, overlay, loop devices of packages, ...) is of kind kOther and is never a drive.
//
// The functions keep no state, may run on any thread, never log and never throw.

#include <functional>
#include <string>
#include <vector>

namespace PULIB {

// Drive kinds. The values 1 to 3 are the ones the launcher's stores report (1 fixed disk, 2 CD-ROM,
// 3 remote drive).
enum class DriveKind : int {
    kOther = 0,
    kFixed = 1,
    kOptical = 2,
    kRemote = 3,
    kRemovable = 4,
};

struct MountEntry {
    std::string device;       // "/dev/nvme0n1p2", "server:/export", "proc"
    std::string mount_point;  // "/", "/home", "/media/My Disk" (escapes undone)
    std::string fs_type;      // "ext4", "nfs4", "iso9660"
    DriveKind kind = DriveKind::kOther;

    bool operator==(const MountEntry&) const = default;
};

// Answers whether a block device ("/dev/sdb1") is removable.
using RemovableProbe = std::function<bool(const std::string& device)>;

// The kind of a mounted file system: kRemote for network file systems (nfs, cifs, sshfs, ...), kOptical
// for iso9660 and udf and for /dev/sr* devices, kFixed for other block devices under /dev (not loop,
// ram, zram or floppy devices) unless removable is true, then kRemovable; kOther for the rest.
DriveKind DriveKindOf(const std::string& device, const std::string& fs_type, bool removable);

// The entries of a /proc/self/mounts text in its order, octal escapes ("\040") undone. is_removable is
// asked for block devices only; without it no device is removable.
std::vector<MountEntry> ParseMountTable(const std::string& mounts, const RemovableProbe& is_removable = {});

// This process's mount table, removable devices told by /sys/class/block. Empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();

// Whether the kernel marks a block device removable, from a /sys/class/block-like folder: the
// device's own "removable" file, or for a partition its disk's. Symbolic links of the device
// (/dev/disk/by-uuid/...) are followed first.
bool IsRemovableBlockDevice(const std::string& device, const std::string& sys_class_block);

// The mount points of the fixed drives of a table, each device once (its first mount point), in table
// order.
std::vector<std::string> FixedDrives(const std::vector<MountEntry>& table);

// The mount point of a table that holds an absolute path: the longest mount point that is the path
// itself or a leading run of its components; "/" when none is. The path is taken lexically ("." and ".."
// resolved, symbolic links not followed).
std::string MountPointOf(const std::string& path, const std::vector<MountEntry>& table);

}  // namespace PULIB
