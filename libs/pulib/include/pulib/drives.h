#pragma once
// Free disk space, and choosing a drive by its free space.
//
// A drive is a mount point (mount_table.h); its root is the mount point followed by "/" ("/",
// "/home/", "/media/data/"). The system drive is the one of "/". The drives examined are the fixed
// drives of the mount table, in ascending order of their roots (where Windows went from A to Z);
// removable, optical and network drives are never chosen. Roots keep their case: paths here are
// case-sensitive.
//
// Free space is what the calling user may use (statvfs f_bavail x f_frsize) on the file system that
// holds a path; for a path that does not exist yet, its nearest existing parent folder is asked, so a
// folder still to be created counts on the file system that will hold it. The drive-choosing functions
// compare and report free space in KiB (bytes >> 10).
//
// Every choosing function has a form over a given DriveTable for tests and for callers that hold
// their own table; the live forms read the mount table and ask each drive once.
//
// The functions keep no state, may run on any thread, never log and never throw.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pulib/mount_table.h"

namespace PULIB {

// Available and total bytes of the file system that holds path ("\" taken as "/"). false, with both
// outputs untouched, for an empty or relative path or when the query fails.
bool QueryDiskSpace(const std::wstring& path, uint64_t& available_bytes, uint64_t& total_bytes);
// The available bytes of QueryDiskSpace; 0 when it fails.
uint64_t GetDiskFreeBytes(const std::wstring& folder);

struct DriveSpace {
    std::wstring root;        // mount point with a trailing "/"
    uint64_t free_bytes = 0;  // available bytes; 0 when the query failed
};
struct DriveTable {
    DriveSpace system;              // the drive of "/"
    std::vector<DriveSpace> fixed;  // fixed drives, ascending by root
};

// The table of this machine.
DriveTable ReadDriveTable();
// The table of given mounts, with free space from free_bytes (called once per drive).
DriveTable MakeDriveTable(const std::vector<MountEntry>& mounts,
                          const std::function<uint64_t(const std::wstring& root)>& free_bytes);

// The fixed drive with the most free KiB (ties keep the earlier drive; less than 1 KiB free is never
// chosen); when there is none, the system drive with its free KiB. Always true.
bool GetBestFixedDrive(std::wstring& root, uint64_t& free_kib);
bool BestFixedDriveOf(const DriveTable& drives, std::wstring& root, uint64_t& free_kib);

// The root of the fixed drive with the most free bytes (ties keep the earlier); true when one has free
// space above 0, otherwise root is empty and the result false. No system-drive fall-back.
bool GetBestFixedDriveRoot(std::wstring& root);
bool BestFixedDriveRootOf(const DriveTable& drives, std::wstring& root);

// The first root, in ascending order, of the fixed drives other than the system drive with more than
// free_kib (in) KiB free; when there is none, the system drive whatever its free space. free_kib
// (out) receives the chosen drive's free KiB. last_kib (may be null) receives the free KiB of the last
// fixed drive examined (unchanged when there is none). false only when the chosen root is empty.
// FindNonSystemDrive, FindNonSystemDriveEx and FindNonSystemDriveKeepCase are one function here:
// roots are never case-folded.
bool FindNonSystemDrive(std::wstring& root, uint64_t& free_kib);
bool FindNonSystemDriveEx(std::wstring& root, uint64_t& free_kib, uint64_t& last_kib);
bool FindNonSystemDriveKeepCase(std::wstring& root, uint64_t& free_kib, uint64_t& last_kib);
bool NonSystemDriveOf(const DriveTable& drives, std::wstring& root, uint64_t& free_kib, uint64_t* last_kib);

}  // namespace PULIB
