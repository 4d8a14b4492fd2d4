/*
 * Checks the mount and drive helpers against a fixed mount table text, a fake sysfs tree and the
 * live machine. The table text is parsed into entries with a drive kind. The fixed-drive list and
 * the mount point of a path both come from those entries. MakeDriveTable pairs the entries with a
 * free-space callback, and the best-drive and non-system-drive choosers read that table. Checks
 * against real file systems assert only relations, not fixed numbers.
 */
#include "pulib/drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "pulib/mount_table.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace PULIB {
namespace {

// A shift right by 10 turns bytes into KiB, so 30 * kGiB >> 10 is 31457280 KiB.
constexpr uint64_t kGiB = 1ull << 30;

// Lines in the /proc/mounts layout: device, mount point, type, options and two numbers.
// /dev/nvme0n1p2 is mounted twice so the fixed list can show a device only at its first mount
// point. The \040 escape stands for the space in /media/My Stick.
const char kMounts[] =
    "/dev/nvme0n1p2 / ext4 rw 0 0\n"
    "proc /proc proc rw 0 0\n"
    "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
    "/dev/sdc1 /srv/games xfs rw 0 0\n"
    "/dev/nvme0n1p2 /srv/bind ext4 rw 0 0\n"
    "/dev/sda1 /data ext4 rw 0 0\n"
    "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
    "server:/export /mnt/nfs nfs4 rw 0 0\n"
    "//host/share /mnt/smb cifs rw 0 0\n"
    "/dev/sdb1 /media/My\\040Stick vfat rw 0 0\n"
    "/dev/loop3 /snap/core squashfs ro 0 0\n"
    "overlay /var/lib/docker/x overlay rw 0 0\n";

std::vector<MountEntry> Mounts() {
    // The predicate answers the removable question for each device. Only /dev/sdb1 says yes, which
    // is what makes /media/My Stick removable while /dev/sda1 stays fixed.
    return ParseMountTable(kMounts, [](const std::string& device) { return device == "/dev/sdb1"; });
}

TEST(MountTable, KindsAndMountPoints) {
    const std::vector<MountEntry> table = Mounts();
    std::map<std::string, DriveKind> kinds;
    for (const MountEntry& entry : table)
        kinds[entry.mount_point] = entry.kind;
    EXPECT_EQ(kinds["/"], DriveKind::kFixed);
    EXPECT_EQ(kinds["/proc"], DriveKind::kOther);
    EXPECT_EQ(kinds["/media/cdrom"], DriveKind::kOptical);
    EXPECT_EQ(kinds["/mnt/nfs"], DriveKind::kRemote);
    EXPECT_EQ(kinds["/mnt/smb"], DriveKind::kRemote);
    EXPECT_EQ(kinds["/media/My Stick"], DriveKind::kRemovable);
    EXPECT_EQ(kinds["/snap/core"], DriveKind::kOther);
    EXPECT_EQ(kinds["/var/lib/docker/x"], DriveKind::kOther);
    // Each device once, at its first mount point; removable and optical drives are not fixed.
    EXPECT_EQ(FixedDrives(table), (std::vector<std::string>{"/", "/boot/efi", "/srv/games", "/data"}));

    // Lookups match whole path components. /database shares a prefix with /data but resolves to /,
    // and a trailing slash still finds /data. A path that climbs out of /boot/efi with .. is
    // expected at /.
    const struct {
        const char* path;
        const char* mount_point;
    } cases[] = {{"/", "/"},
                 {"/data", "/data"},
                 {"/data/", "/data"},
                 {"/data/x/y", "/data"},
                 {"/database", "/"},
                 {"/boot/efi/../x", "/"},
                 {"/media/My Stick/a", "/media/My Stick"}};
    for (const auto& c : cases)
        EXPECT_EQ(MountPointOf(c.path, table), c.mount_point) << c.path;
}

TEST(MountTable, RemovableFlagOfADiskOrItsPartition) {
    // A fake sysfs block directory: sdb carries removable 1 and sda carries 0. sdb1 is a link into
    // sdb/sdb1 with no flag of its own, so its answer has to come from the parent disk.
    testkit::TempDir sys;
    testkit::WriteFile(sys.path() / "sdb" / "removable", "1\n");
    testkit::WriteFile(sys.path() / "sda" / "removable", "0\n");
    std::filesystem::create_directories(sys.path() / "sdb" / "sdb1");
    std::filesystem::create_directory_symlink(sys.path() / "sdb" / "sdb1", sys.path() / "sdb1");
    EXPECT_TRUE(IsRemovableBlockDevice("/dev/sdb1", sys.path().string()));
    EXPECT_TRUE(IsRemovableBlockDevice("/dev/sdb", sys.path().string()));
    EXPECT_FALSE(IsRemovableBlockDevice("/dev/sda", sys.path().string()));
    // A device with no sysfs entry at all counts as not removable.
    EXPECT_FALSE(IsRemovableBlockDevice("/dev/nvme9n1", sys.path().string()));
}

DriveTable TableWith(std::map<std::wstring, uint64_t> free) {
    // operator[] gives 0 for a root the case leaves out, so unnamed drives have nothing free.
    // Roots other than / end in a slash.
    return MakeDriveTable(Mounts(), [&](const std::wstring& root) { return free[root]; });
}

TEST(Drives, BestFixedDrive) {
    // BestFixedDriveOf reports KiB and falls back to / when no fixed drive has at least 1 KiB,
    // while BestFixedDriveRootOf has no fall-back. In the third case /data/ has 1023 bytes, and
    // 1023 >> 10 is 0 KiB. So the KiB form gives / with 0, but the root form still picks /data/.
    // With nothing free anywhere, the root form returns false and an empty root.
    const struct {
        const char* what;
        std::map<std::wstring, uint64_t> free;
        std::wstring best, best_root;
        uint64_t best_kib;
    } cases[] = {
        {"most free wins",
         {{L"/", 5 * kGiB}, {L"/data/", 20 * kGiB}, {L"/srv/games/", 30 * kGiB}},
         L"/srv/games/",
         L"/srv/games/",
         30 * kGiB >> 10},
        {"a tie keeps the lower root",
         {{L"/", 5 * kGiB}, {L"/data/", 20 * kGiB}, {L"/srv/games/", 20 * kGiB}},
         L"/data/",
         L"/data/",
         20 * kGiB >> 10},
        {"below 1 KiB is never chosen; no system fall-back for the root form",
         {{L"/", 0}, {L"/data/", 1023}},
         L"/",
         L"/data/",
         0},
        {"nothing free at all", {}, L"/", L"", 0},
    };
    for (const auto& c : cases) {
        const DriveTable table = TableWith(c.free);
        std::wstring root;
        // Starts at 99 so the fall-back cases prove the result is written as 0.
        uint64_t kib = 99;
        EXPECT_TRUE(BestFixedDriveOf(table, root, kib)) << c.what;
        EXPECT_EQ(root, c.best) << c.what;
        EXPECT_EQ(kib, c.best_kib) << c.what;
        EXPECT_EQ(BestFixedDriveRootOf(table, root), !c.best_root.empty()) << c.what;
        EXPECT_EQ(root, c.best_root) << c.what;
    }
}

TEST(Drives, NonSystemDrive) {
    const std::map<std::wstring, uint64_t> free = {
        {L"/", 500 * kGiB}, {L"/boot/efi/", kGiB}, {L"/data/", 20 * kGiB}, {L"/srv/games/", 100 * kGiB}};
    const DriveTable table = TableWith(free);
    // The system drive is the one mounted at /, and the cases below expect it only when no other
    // drive qualifies.
    ASSERT_EQ(table.system.root, L"/");
    const struct {
        uint64_t minimum_gib;
        std::wstring root;
        uint64_t free_gib;
    } cases[] = {
        {0, L"/boot/efi/", 1},  // the lowest root above the minimum, never the system drive
        {1, L"/data/", 20},     // more than the minimum, not equal
        {50, L"/srv/games/", 100},
        {200, L"/", 500},  // a minimum above every other drive: the system drive
    };
    for (const auto& c : cases) {
        std::wstring root;
        // The minimum goes in through kib, 50 GiB becoming 52428800 KiB, and the same variable
        // carries the chosen drive's free KiB back out. A drive must have strictly more than the
        // minimum, so with 1 GiB required, /boot/efi/ and its exactly 1 GiB are passed over.
        uint64_t kib = c.minimum_gib * kGiB >> 10;
        uint64_t last = 0;
        EXPECT_TRUE(NonSystemDriveOf(table, root, kib, &last)) << c.minimum_gib;
        EXPECT_EQ(root, c.root) << c.minimum_gib;
        EXPECT_EQ(kib, c.free_gib * kGiB >> 10) << c.minimum_gib;
        EXPECT_EQ(last, 100 * kGiB >> 10) << c.minimum_gib;  // /srv/games/ is the last root in order
    }
    // The system drive even when it has less than the minimum.
    DriveTable small = TableWith({{L"/", kGiB}});
    std::wstring root;
    uint64_t kib = 10 * kGiB >> 10;
    EXPECT_TRUE(NonSystemDriveOf(small, root, kib, nullptr));
    EXPECT_EQ(root, L"/");
    EXPECT_EQ(kib, kGiB >> 10);
    // Without a system root there is nothing to fall back to, so the call fails.
    small.system.root.clear();
    EXPECT_FALSE(NonSystemDriveOf(small, root, kib, nullptr));
}

TEST(Drives, FreeSpaceOfAFolderYetToExist) {
    testkit::TempDir dir;
    uint64_t available = 0;
    uint64_t total = 0;
    // The folders below the temp dir do not exist yet, and the query is still expected to answer
    // for the file system that would hold them.
    ASSERT_TRUE(QueryDiskSpace(Utf8ToWide(dir.Sub("not/yet/made")), available, total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    // The same file system, whose free space may move a little between the two questions.
    const uint64_t again = GetDiskFreeBytes(Utf8ToWide(dir.Sub("not\\yet")));
    // 64ull << 20 is 64 MiB of slack for other writers between the two queries.
    EXPECT_LT(again > available ? again - available : available - again, 64ull << 20);
    // Set to 7 so the failing calls for a relative or empty path can be seen to leave the output
    // untouched. GetDiskFreeBytes reports the same failure as 0.
    available = 7;
    EXPECT_FALSE(QueryDiskSpace(L"relative/path", available, total));
    EXPECT_FALSE(QueryDiskSpace(L"", available, total));
    EXPECT_EQ(available, 7u);
    EXPECT_EQ(GetDiskFreeBytes(L"relative"), 0u);

    // The live table answers for "/" whatever this machine mounts.
    const DriveTable live = ReadDriveTable();
    EXPECT_EQ(live.system.root, L"/");
    std::wstring root;
    uint64_t kib = 0;
    EXPECT_TRUE(GetBestFixedDrive(root, kib));
    EXPECT_FALSE(root.empty());
}

}  // namespace
}  // namespace PULIB
