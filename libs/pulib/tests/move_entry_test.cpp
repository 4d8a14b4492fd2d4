// Moving entries within one file system and across two (/dev/shm when it is another one): files, links and
// folders arrive whole, the replace rule holds, and a move that cannot be made leaves the source.
#include "pulib/move_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A folder on another file system than the temp folder's, removed at scope exit; empty when there is none.
struct OtherFileSystem {
    explicit OtherFileSystem(const fs::path& here) {
        struct stat a {};
        struct stat b {};
        const fs::path shm = "/dev/shm";
        if (access(shm.c_str(), W_OK) == 0 && stat(shm.c_str(), &a) == 0 && stat(here.c_str(), &b) == 0 &&
            a.st_dev != b.st_dev) {
            path = shm / ("vantor-move-" + std::to_string(getpid()));
            fs::create_directories(path);
        }
    }
    ~OtherFileSystem() {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST(MoveEntry, FilesLinksAndFoldersArriveWholeOnOneAndAcrossTwoFileSystems) {
    testkit::TempDir dir;
    OtherFileSystem other(dir.path());
    std::vector<fs::path> targets = {dir.path() / "here"};
    if (!other.path.empty())
        targets.push_back(other.path);
    for (const fs::path& base : targets) {
        SCOPED_TRACE(base.string());
        fs::create_directories(base);
        const fs::path source = dir.path() / "src";
        testkit::WriteFile(source / "file.txt", "file");
        testkit::WriteFile(source / "folder" / "inner" / "a.txt", "a");
        fs::create_symlink("file.txt", source / "link");

        EXPECT_FALSE(PULIB::MoveEntry((source / "file.txt").string(), (base / "file.txt").string(), false));
        EXPECT_FALSE(PULIB::MoveEntry((source / "link").string(), (base / "link").string(), false));
        EXPECT_FALSE(PULIB::MoveEntry((source / "folder").string(), (base / "folder").string(), false));
        EXPECT_EQ(testkit::ReadFile(base / "file.txt"), "file");
        EXPECT_EQ(fs::read_symlink(base / "link"), "file.txt");
        EXPECT_EQ(testkit::ReadFile(base / "folder" / "inner" / "a.txt"), "a");
        EXPECT_TRUE(fs::is_empty(source)) << "every source is gone";
        EXPECT_FALSE(fs::exists(base / "file.txt.vantor-move"));

        // The replace rule: without it nothing at the target is replaced and the source stays.
        testkit::WriteFile(source / "file.txt", "newer");
        EXPECT_EQ(PULIB::MoveEntry((source / "file.txt").string(), (base / "file.txt").string(), false),
                  std::errc::file_exists);
        EXPECT_EQ(testkit::ReadFile(source / "file.txt"), "newer");
        EXPECT_FALSE(PULIB::MoveEntry((source / "file.txt").string(), (base / "file.txt").string(), true));
        EXPECT_EQ(testkit::ReadFile(base / "file.txt"), "newer");
        fs::remove_all(source);
    }
    // A source that is not there: its error, and nothing made.
    EXPECT_EQ(PULIB::MoveEntry((dir.path() / "none").string(), (dir.path() / "here" / "x").string(), true),
              std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir.path() / "here" / "x"));
}

}  // namespace
