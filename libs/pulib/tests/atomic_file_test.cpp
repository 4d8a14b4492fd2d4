#include "pulib/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "pulib/files.h"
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

namespace {

// A copy put in place: the target is the old file or the whole copy, keeps its permission bits, and a
// failure leaves it and no temporary file behind.
TEST(AtomicFile, CopyReplacesTheTargetWholeOrNotAtAll) {
    testkit::TempDir tmp;
    const fs::path source = tmp.path() / "source.bin";
    testkit::WriteFile(source, std::string(10000, 's'));
    const fs::perms exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

    const fs::path kept_mode = tmp.path() / "game" / "run.sh";
    testkit::WriteFile(kept_mode, "old");
    fs::permissions(kept_mode, exec);
    const fs::path linked = tmp.path() / "game" / "linked";
    testkit::WriteFile(tmp.path() / "elsewhere", "untouched");
    fs::create_symlink(tmp.path() / "elsewhere", linked);

    const struct {
        const char* what;
        fs::path source;
        fs::path target;
        int code;
        std::string content;  // of the target afterwards; empty: none there
    } cases[] = {
        {"new file in a new folder", source, tmp.path() / "new" / "sub" / "f.bin", PULIB::kCopyOk,
         std::string(10000, 's')},
        {"replaces and keeps the mode", source, kept_mode, PULIB::kCopyOk, std::string(10000, 's')},
        {"a link is replaced, not followed", source, linked, PULIB::kCopyOk, std::string(10000, 's')},
        {"missing source", tmp.path() / "absent", kept_mode, PULIB::kCopySourceOpenFailed,
         std::string(10000, 's')},
        {"a folder at the target", source, tmp.path() / "new" / "sub", PULIB::kCopyTargetCreateFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t error = 0;
        EXPECT_EQ(PULIB::CopyFileAtomically(c.source.wstring(), c.target.wstring(), &error), c.code);
        EXPECT_EQ(error != 0, c.code != PULIB::kCopyOk);
        if (!c.content.empty()) {
            EXPECT_EQ(testkit::ReadFile(c.target), c.content);
        }
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            EXPECT_EQ(entry.path().filename().string().find(".vantor-copy-"), std::string::npos)
                << entry.path();
    }
    EXPECT_EQ(fs::status(kept_mode).permissions() & fs::perms::all, exec);
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "elsewhere"), "untouched");
    EXPECT_EQ(testkit::ReadFile(source), std::string(10000, 's')) << "the source stays";
}

std::string g_temp_name;  // the last temporary file the hook saw, without folder

void NoteTemp(const char* temp_path) {
    g_temp_name = fs::path(temp_path).filename().string();
}

// A copy's temporary file has a name of its own, which a clean-up of a folder that is not the program's can
// tell from any ".tmp-" file there; a write's keeps the form its callers (the updater) know.
TEST(AtomicFile, AWriteAndACopyNameTheirTemporaryFilesEachInTheirOwnForm) {
    testkit::TempDir tmp;
    const fs::path target = tmp.path() / "m3.dat";
    testkit::WriteFile(tmp.path() / "source", "new");
    PULIB::SetAtomicWriteHookForTesting(&NoteTemp);
    ASSERT_EQ(PULIB::CopyFileAtomically((tmp.path() / "source").wstring(), target.wstring()), PULIB::kCopyOk);
    const std::string copy_temp = g_temp_name;
    ASSERT_TRUE(PULIB::WriteFileAtomically(target.string(), "x", 1));
    const std::string write_temp = g_temp_name;
    PULIB::SetAtomicWriteHookForTesting(nullptr);

    EXPECT_TRUE(PULIB::IsCopyTempName(copy_temp, "m3.dat")) << copy_temp;
    EXPECT_FALSE(PULIB::IsReplaceTempName(copy_temp, "m3.dat")) << copy_temp;
    EXPECT_TRUE(PULIB::IsReplaceTempName(write_temp, "m3.dat")) << write_temp;
    EXPECT_FALSE(PULIB::IsCopyTempName(write_temp, "m3.dat")) << write_temp;

    const struct {
        const char* name;
        bool copy;
    } names[] = {
        {"m3.dat.vantor-copy-0a1b2c3z", true},
        {"m3.dat.vantor-copy-0A1B2C3D", false},   // not the copy's alphabet
        {"m3.dat.vantor-copy-0a1b2c3", false},    // one character short
        {"m3.dat.vantor-copy-0a1b2c3d4", false},  // one too many
        {"m3.dat.tmp-0a1b2c3d", false},           // a write's, a game's or an older launcher's
        {"m4.dat.vantor-copy-0a1b2c3d", false},   // another file's
        {"m3.vantor-copy-0a1b2c3d", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(PULIB::IsCopyTempName(n.name, "m3.dat"), n.copy) << n.name;
    EXPECT_FALSE(PULIB::IsCopyTempName(".vantor-copy-0a1b2c3d", ""));
}

// A file of any name that fits is copied over, through a temporary file its clean-up knows: the whole name
// and the mark where they fit, a short form of the name where they would not (235 bytes on).
TEST(AtomicFile, ACopyReplacesAFileOfEveryNameThatFits) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "source", "new");
    PULIB::SetAtomicWriteHookForTesting(&NoteTemp);
    for (const std::size_t length : {234, 235, 242, 255}) {
        SCOPED_TRACE(length);
        const std::string name = "game-" + std::string(length - 9, 'x') + ".pak";
        const fs::path target = tmp.path() / "game" / name;
        testkit::WriteFile(target, "old");
        g_temp_name.clear();
        EXPECT_EQ(PULIB::CopyFileAtomically((tmp.path() / "source").wstring(), target.wstring()),
                  PULIB::kCopyOk);
        EXPECT_EQ(testkit::ReadFile(target), "new");
        EXPECT_TRUE(PULIB::IsCopyTempName(g_temp_name, name)) << g_temp_name;
        EXPECT_EQ(g_temp_name.rfind(name, 0) == 0, length <= 234) << g_temp_name;
        EXPECT_EQ(EntriesIn(target.parent_path()), 1u);
        fs::remove(target);
    }
    PULIB::SetAtomicWriteHookForTesting(nullptr);
}

}  // namespace
