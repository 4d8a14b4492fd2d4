/*
 * Tests TargetFile, the temporary file a download writes into. Create makes any missing folders
 * and replaces whatever is at the path with a regular file of the given size, filled with zeros;
 * Open reopens an existing file so a download can resume. Write stores bytes at an absolute offset
 * with no buffering, and Rename moves the file onto the target and closes it. CalcHash and CalcMd5
 * compute digests of the content. Create and Open are both refused while a stream is open, so
 * Close must come before either one.
 */
#include "downloader/target_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "downloader/downloader_private.h"
#include "test_file_limit.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

namespace fs = std::filesystem;

TEST(TargetFileTest, CreateAtSizeMakesFoldersAndZeroBytes) {
    testkit::TempDir dir;
    const struct {
        int64_t size;
        uintmax_t on_disk;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {15728641, 15728641}};
    for (const auto& c : cases) {
        const std::string path = dir.Sub("a/b/file.bin.tmp");
        // Old content is put there first, so the test shows that Create replaces it instead of
        // keeping it.
        testkit::WriteFile(path, "old content that must go");
        TargetFile file(path);
        ASSERT_TRUE(file.Create(c.size)) << c.size;
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(file.Position(), 0);
        EXPECT_EQ(fs::file_size(path), c.on_disk);
        EXPECT_EQ(file.Size(), static_cast<int64_t>(c.on_disk));
        // Only the small sizes are compared byte by byte, to keep the test quick.
        if (c.on_disk > 0 && c.on_disk < 100) {
            EXPECT_EQ(testkit::ReadFile(path), std::string(c.on_disk, '\0'));
        }
    }
    // None of this path's folders exist yet.
    TargetFile fresh(dir.Sub("new/deeper/file.tmp"));
    EXPECT_TRUE(fresh.Create(10));
    EXPECT_EQ(fs::file_size(dir.Sub("new/deeper/file.tmp")), 10u);
}

// What another user or program may have put where the temporary file goes.
struct Planted {
    const char* what;
    void (*plant)(const std::string& path, const std::string& victim);
};
// Each entry plants a different kind of file-system entry at the temporary file's path, pointing
// at or tied to a victim file.
const Planted kPlanted[] = {
    {"symbolic link",
     [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); }},
    {"hard link",
     [](const std::string& path, const std::string& victim) { fs::create_hard_link(victim, path); }},
    {"pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
};

TEST(TargetFileTest, APlantedEntryIsReplacedOnCreateAndRefusedOnOpen) {
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.what);
        testkit::TempDir dir;
        const std::string victim = dir.Sub("victim.txt");
        const std::string path = dir.Sub("f.bin.tmp");
        testkit::WriteFile(victim, std::string(25, 'v'));
        p.plant(path, victim);

        // Resuming does not write into it (and does not wait on a pipe).
        TargetFile resumed(path);
        // Opening for resume is refused for all three kinds, so nothing is written through them.
        EXPECT_FALSE(resumed.Open());

        TargetFile file(path);
        ASSERT_TRUE(file.Create(25));
        ASSERT_EQ(file.Write(0, "new", 3), 3u);
        file.Close();
        // The victim keeps its 25 'v' bytes, so Create did not write through the planted entry.
        EXPECT_EQ(testkit::ReadFile(victim), std::string(25, 'v'));
        // symlink_status does not follow links, so this checks the entry itself and not what it
        // points to.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        // A link count of 1 shows the file is new and no longer shares its data with the victim.
        EXPECT_EQ(fs::hard_link_count(path), 1u);
        EXPECT_EQ(testkit::ReadFile(path).substr(0, 3), "new");
    }
}

TEST(TargetFileTest, CreateOrOpenWhileOpenIsRefused) {
    testkit::TempDir dir;
    TargetFile file(dir.Sub("f.tmp"));
    ASSERT_TRUE(file.Create(4));
    ASSERT_EQ(file.Write(0, "abcd", 4), 4u);
    // Both calls are refused while the stream from the first Create is still open.
    EXPECT_FALSE(file.Create(8));
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(file.Size(), 4);  // the open stream is untouched
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open());  // reopening keeps the content
    EXPECT_EQ(file.Size(), 4);
    EXPECT_EQ(testkit::ReadFile(dir.Sub("f.tmp")), "abcd");

    TargetFile missing(dir.Sub("missing.tmp"));
    EXPECT_FALSE(missing.Open());
    // A file that could not be opened reports its size as -1.
    EXPECT_EQ(missing.Size(), -1);
    EXPECT_EQ(missing.Write(0, "x", 1), 0u);  // not open
}

TEST(TargetFileTest, WritesLandAtTheirOffsets) {
    testkit::TempDir dir;
    const std::string path = dir.Sub("f.tmp");
    TargetFile file(path);
    ASSERT_TRUE(file.Create(64));
    // A negative offset, null data and a zero length are each refused with 0, and the position
    // does not move.
    EXPECT_EQ(file.Write(-1, "x", 1), 0u);
    EXPECT_EQ(file.Write(0, nullptr, 1), 0u);
    EXPECT_EQ(file.Write(0, "x", 0), 0u);
    EXPECT_EQ(file.Position(), 0);

    EXPECT_EQ(file.Write(0, "0123456789", 10), 10u);
    EXPECT_EQ(file.Write(10, "abcdefghij", 10), 10u);
    // Position is the offset just past the last write: 10 + 10 = 20.
    EXPECT_EQ(file.Position(), 20);
    EXPECT_EQ(file.Write(50, "XYZ", 3), 3u);
    EXPECT_EQ(file.Position(), 53);
    EXPECT_EQ(file.Write(62, "tail", 4), 4u);  // past the end: the file grows
    EXPECT_EQ(file.Size(), 66);

    // The gaps between the writes, 20..49 and 53..61, stay zero from Create.
    std::string expected(66, '\0');
    expected.replace(0, 20, "0123456789abcdefghij");
    expected.replace(50, 3, "XYZ");
    expected.replace(62, 4, "tail");
    EXPECT_EQ(testkit::ReadFile(path), expected);  // unbuffered: in the file at once, while still open
}

TEST(TargetFileTest, AWriteTheDiskRefusesAnswersWhatTheFileTook) {
    testkit::TempDir dir;
    TargetFile file(dir.Sub("f.tmp"));
    ASSERT_TRUE(file.Create(16384));
    // With the disk limited to 4096 bytes, an 8192-byte write is cut to 4096, and the next write
    // at 4096 gets nothing.
    testing_support::ScopedFileSizeLimit limit(4096);
    const std::string block(8192, 'z');
    EXPECT_EQ(file.Write(0, block.data(), block.size()), 4096u);
    EXPECT_EQ(file.Write(4096, block.data(), 10), 0u);
    EXPECT_EQ(file.Position(), 4096);
}

TEST(TargetFileTest, RenameReplacesTheTargetAndCloses) {
    testkit::TempDir dir;
    const std::string temp = dir.Sub("f.bin.tmp");
    const std::string target = dir.Sub("f.bin");
    testkit::WriteFile(target, "an older version of the file");
    TargetFile file(temp);
    ASSERT_TRUE(file.Create(5));
    ASSERT_EQ(file.Write(0, "fresh", 5), 5u);
    // Rename replaces the existing target and leaves nothing at the temporary path.
    EXPECT_TRUE(file.Rename(target));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Path(), temp);  // keeps its old path
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(testkit::ReadFile(target), "fresh");

    // After a rename the old path holds nothing, so a second rename fails and creates nothing.
    EXPECT_FALSE(file.Rename(dir.Sub("again.bin")));  // nothing left to move
    EXPECT_FALSE(fs::exists(dir.Sub("again.bin")));
}

// "abc" is used because its SHA-256, MD5 and CRC32 digests are standard test vectors.
TEST(TargetFileTest, DigestsOpenOrClosedByTheConfiguredType) {
    testkit::TempDir dir;
    DownloaderPrivate owner;
    // The done event is unset, as it is during a run.
    owner.done_event.unset();
    TargetFile file(dir.Sub("f.tmp"));
    ASSERT_TRUE(file.Create(3));
    ASSERT_EQ(file.Write(0, "abc", 3), 3u);

    std::string out;
    owner.run.hash_type = SHA256;
    EXPECT_EQ(file.CalcHash(owner, out), SUCCESSED);
    EXPECT_EQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(file.CalcMd5(owner, out), SUCCESSED);  // MD5 whatever the type
    EXPECT_EQ(out, "900150983cd24fb0d6963f7d28e17f72");
    // The CRC32 check runs after Close, so digests work on a closed file as well as an open one.
    file.Close();
    owner.run.hash_type = CRC32;
    EXPECT_EQ(file.CalcHash(owner, out), SUCCESSED);
    EXPECT_EQ(out, "352441c2");

    // A hash type outside the handled ones fails and leaves the output string as it was.
    owner.run.hash_type = static_cast<HashType>(4);
    out = "untouched";
    EXPECT_EQ(file.CalcHash(owner, out), CALCULATE_HASH_FAILED);
    EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace DOWNLOADER
