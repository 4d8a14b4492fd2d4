#include "pulib/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pulib/win32_error.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
    testkit::TempDir tmp;
    const fs::path file = tmp.path() / "settings.dat";
    testkit::WriteFile(file, "old content that is longer");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(PULIB::WriteFileAtomically(file.string(), "new", 3));
    EXPECT_EQ(testkit::ReadFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(PULIB::WriteFileAtomically(file.wstring(), "", 0));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(EntriesIn(tmp.path()), 1u);  // no temporary file left
}

TEST(AtomicFile, FailureLeavesTheTargetAndNoTemporaryFile) {
    testkit::TempDir tmp;
    std::uint32_t error = 0;
    EXPECT_FALSE(PULIB::WriteFileAtomically((tmp.path() / "no" / "f").string(), "x", 1, &error));
    EXPECT_EQ(error, PULIB::kErrorPathNotFound);

    // The rename fails when a folder stands at the target's name.
    fs::create_directories(tmp.path() / "taken" / "inner");
    EXPECT_FALSE(PULIB::WriteFileAtomically((tmp.path() / "taken").string(), "x", 1, &error));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "taken" / "inner"));
    EXPECT_EQ(EntriesIn(tmp.path()), 1u);
}

TEST(AtomicFile, PreparedFilesReplaceTheTargetInTheOrderTheyAreRenamed) {
    testkit::TempDir tmp;
    const fs::path file = tmp.path() / "settings.dat";
    testkit::WriteFile(file, "old");
    PULIB::PreparedFile first, second, dropped;
    ASSERT_TRUE(PULIB::PrepareFileReplace(file.string(), "first", 5, first));
    ASSERT_TRUE(PULIB::PrepareFileReplace(file.string(), "second", 6, second));
    ASSERT_TRUE(PULIB::PrepareFileReplace(file.string(), "dropped", 7, dropped));
    EXPECT_EQ(testkit::ReadFile(file), "old") << "nothing replaced before a rename";

    PULIB::DiscardPrepared(dropped);
    ASSERT_TRUE(PULIB::RenamePrepared(first));
    ASSERT_TRUE(PULIB::RenamePrepared(second));
    PULIB::FlushFolderOf(file.string());
    EXPECT_EQ(testkit::ReadFile(file), "second");
    EXPECT_EQ(EntriesIn(tmp.path()), 1u);
    EXPECT_FALSE(PULIB::RenamePrepared(second)) << "renamed already";
}

}  // namespace
