/*
 * Tests the file helpers against real files built in a fresh temporary directory for each test.
 * The areas covered are existence and type checks that accept both kinds of separator and
 * wildcards, directory creation, block copies with their step codes and Windows-style error
 * numbers, removal of files and trees, recursive listing, whole-file and capped reads, tail
 * offsets and tail copies, shell-style copy and trash, and hidden names. Each test makes its
 * fixtures with testkit and std::filesystem, calls PULIB, and then checks both the returned value
 * and what is on disk. The small helpers give wide paths, a root check and a repeatable byte
 * pattern.
 */
#include "pulib/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "pulib/paths.h"
#include "pulib/win32_error.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives the wide-string form of a path, which is the form every PULIB path argument here takes.
std::wstring W(const fs::path& p) {
    return p.wstring();
}

// Root ignores permission bits, so checks that rely on a read-only folder refusing a removal can
// only hold when the effective user id is not 0.
bool RunningAsRoot() {
    return geteuid() == 0;
}

// Fills size bytes by stepping through the lowercase letters by 7 (mod 26), so content is known
// and varies with offset: i = 0, 1, 2 give 'a', 'h', 'o'. No line feed or zero byte is ever
// produced.
std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return data;
}

TEST(Files, ExistenceTestsWithSeparatorsAndWildcards) {
    testkit::TempDir tmp;
    const fs::path d = tmp.path() / "data";
    testkit::WriteFile(d / "app.log", "x");
    testkit::WriteFile(d / "a.txt", "x");
    fs::create_directory(d / "sub");
    // The symlink to the data folder must count as a directory, so the checks follow links.
    fs::create_directory_symlink(d, tmp.path() / "link_to_data");

    // Each case gives a path and the expected IsFileExist and IsDirExist results. A trailing '/'
    // or '\\' is accepted, and '*' or '?' is matched against the folder's entries, so "su?" finds
    // the folder sub and "*.log" finds app.log.
    const struct {
        std::wstring path;
        bool file, dir;
    } cases[] = {
        {W(d), false, true},
        {W(d) + L"/", false, true},
        {W(d) + L"\\", false, true},
        {W(d / "app.log"), true, false},
        {W(d) + L"\\app.log", true, false},
        {W(d / "missing"), false, false},
        {W(d / "*.log"), true, false},
        {W(d / "?.txt"), true, false},
        {W(d / "*.none"), false, false},
        {W(d / "su?"), false, true},
        {W(tmp.path() / "link_to_data"), false, true},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        EXPECT_EQ(PULIB::IsFileExist(c.path), c.file);
        EXPECT_EQ(PULIB::IsDirExist(c.path), c.dir);
        // GetPathType gives 0 for any wildcard path, even one IsFileExist matches. Otherwise it
        // gives 2 for a directory, 1 for a file and 0 for nothing. For example, "*.log" expects 0
        // here although IsFileExist is true for it.
        EXPECT_EQ(PULIB::GetPathType(c.path.c_str()), c.path.find_first_of(L"*?") != std::wstring::npos ? 0
                                                      : c.dir                                           ? 2
                                                      : c.file                                          ? 1
                                                                                                        : 0);
    }
    EXPECT_TRUE(PULIB::IsFile(W(d / "a.txt").c_str()));
    EXPECT_FALSE(PULIB::IsFile(W(d).c_str()));
    // IsFile takes a raw pointer and must return false for null.
    EXPECT_FALSE(PULIB::IsFile(nullptr));
    EXPECT_TRUE(PULIB::IsRegularFile(W(d / "a.txt")));
    EXPECT_TRUE(PULIB::IsDirectory(W(d)));
    // An empty path is neither a regular file nor a directory.
    EXPECT_FALSE(PULIB::IsRegularFile(L""));
    EXPECT_FALSE(PULIB::IsDirectory(L""));
}

TEST(Files, FileInUseMeansItCannotBeOpenedForWriting) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "free.txt", "x");
    EXPECT_FALSE(PULIB::IsFileInUse(W(tmp.path() / "free.txt")));
    // A path that does not exist is reported as not in use.
    EXPECT_FALSE(PULIB::IsFileInUse(W(tmp.path() / "missing.txt")));
    // A running program's file cannot be opened for writing.
    EXPECT_TRUE(PULIB::IsFileInUse(PULIB::GetModuleFolderOf(nullptr) + PULIB::GetModuleNameOf(nullptr)));
}

TEST(Files, CreateDirsMakesEveryMissingLevelOnce) {
    testkit::TempDir tmp;
    fs::create_directory(tmp.path() / "a");
    // The path mixes '/' and '\\', so CreateDirs must split on both. Only b and c are missing
    // under the existing a.
    const std::wstring path = W(tmp.path()) + L"/a\\b/c";
    EXPECT_TRUE(PULIB::CreateDirs(path));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c"));
    EXPECT_FALSE(PULIB::CreateDirs(path));  // already there
    // An empty path has no level to create and gives false.
    EXPECT_FALSE(PULIB::CreateDirs(L""));
    // CreateDirectories keeps the same rule: true when it creates x/y, and false once both exist.
    EXPECT_TRUE(PULIB::CreateDirectories(W(tmp.path() / "x" / "y")));
    EXPECT_FALSE(PULIB::CreateDirectories(W(tmp.path() / "x" / "y")));
}

TEST(Files, BlockCopyProducesAnExactTarget) {
    testkit::TempDir tmp;
    // The cases cover an empty source, one partial block, three 4096-byte blocks plus 17 bytes
    // (12305 in all), and a short source over a 10000-byte target. That last case must end exactly
    // 5 bytes long, not as the old tail with a new head.
    const struct {
        const char* name;
        std::string source;
        std::string old_target;  // empty: no target before
    } cases[] = {
        {"empty", "", ""},
        {"small", "hello", ""},
        {"several blocks", Pattern(3 * 4096 + 17), ""},
        {"onto a longer file", "short", Pattern(10000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = tmp.path() / "src.bin";
        // The target sits under folders that do not exist yet, and each case uses its own name as
        // the file name.
        const fs::path dst = tmp.path() / "new" / "folder" / c.name;
        testkit::WriteFile(src, c.source);
        if (!c.old_target.empty()) {
            testkit::WriteFile(dst, c.old_target);
        }
        // The error starts as a sentinel. On success CopyFileByBlocksEx must leave it untouched,
        // so it still reads 12345 afterwards.
        std::uint32_t error = 12345;
        EXPECT_EQ(PULIB::CopyFileByBlocksEx(W(src), W(dst), &error), PULIB::kCopyOk);
        EXPECT_EQ(error, 12345u);
        EXPECT_EQ(testkit::ReadFile(dst), c.source);
        // CopyFileByBlocksFs is checked on the same source, writing beside the target under a .fs
        // suffix.
        EXPECT_TRUE(PULIB::CopyFileByBlocksFs(W(src), W(dst) + L".fs"));
        EXPECT_EQ(testkit::ReadFile(W(dst) + L".fs"), c.source);
    }
}

TEST(Files, BlockCopyOntoAReadOnlyTargetMakesItWritable) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "src", "new content");
    testkit::WriteFile(tmp.path() / "dst", "old");
    // The old target is made owner-read-only, yet the copy must still replace its content.
    fs::permissions(tmp.path() / "dst", fs::perms::owner_read);
    EXPECT_TRUE(PULIB::CopyFileByBlocks(W(tmp.path() / "src"), W(tmp.path() / "dst")));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "dst"), "new content");
}

TEST(Files, BlockCopyFailuresGiveTheirStepAndWindowsError) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "src", "data");
    // A named pipe with no writer, used as a source that is not a regular file.
    ASSERT_EQ(mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    // Each case names the step code and the Windows error the Ex variant reports. A missing file
    // and a missing parent folder give different errors, and a folder on either side gives access
    // denied.
    const struct {
        const char* name;
        std::wstring source, target;
        int code;
        std::uint32_t error;
    } cases[] = {
        // A FIFO (no writer ever comes) is refused at once, never waited on.
        {"source is a FIFO", W(tmp.path() / "fifo"), W(tmp.path() / "t0"), PULIB::kCopySourceOpenFailed,
         PULIB::kErrorAccessDenied},
        {"missing source", W(tmp.path() / "none"), W(tmp.path() / "t1"), PULIB::kCopySourceOpenFailed,
         PULIB::kErrorFileNotFound},
        {"source folder missing", W(tmp.path() / "no" / "none"), W(tmp.path() / "t2"),
         PULIB::kCopySourceOpenFailed, PULIB::kErrorPathNotFound},
        {"source is a folder", W(tmp.path()), W(tmp.path() / "t3"), PULIB::kCopySourceOpenFailed,
         PULIB::kErrorAccessDenied},
        {"target is the source", W(tmp.path() / "src"), W(tmp.path()) + L"/./src",
         PULIB::kCopyTargetCreateFailed, PULIB::kErrorAccessDenied},
        {"target is a folder", W(tmp.path() / "src"), W(tmp.path()), PULIB::kCopyTargetCreateFailed,
         PULIB::kErrorAccessDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t error = 0;
        // The error starts at 0, so any value it holds afterwards was written by the failed call.
        EXPECT_EQ(PULIB::CopyFileByBlocksEx(c.source, c.target, &error), c.code);
        EXPECT_EQ(error, c.error);
        // The bool variant must fail for the same inputs.
        EXPECT_FALSE(PULIB::CopyFileByBlocks(c.source, c.target));
    }
    // In the "target is the source" case, reached through "/./", the source must not be emptied
    // before the copy fails.
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "src"), "data");
    // A failed source open must leave no empty target behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "t1"));
    // CopyFileTail also refuses the FIFO and creates no target.
    EXPECT_FALSE(PULIB::CopyFileTail(W(tmp.path() / "fifo"), W(tmp.path() / "t4"), 3));
    EXPECT_FALSE(fs::exists(tmp.path() / "t4"));
}

TEST(Files, BlockCopyThatStopsEarlyLeavesNoTarget) {
    testkit::TempDir tmp;
    const fs::path src = tmp.path() / "big";
    const fs::path dst = tmp.path() / "copy";
    // 5 blocks of 4096 bytes (20480 bytes), so the copy must cross the 8192-byte limit set in the
    // child.
    testkit::WriteFile(src, Pattern(5 * 4096));
    // An older target exists, so the check below shows the copy removes it rather than leaving it
    // half written.
    testkit::WriteFile(dst, "previous");
    // In a child process, a file-size limit makes writes past 8 KiB fail (EFBIG).
    auto copy_with_size_limit = [&]() {
        // A write past the limit would otherwise raise SIGXFSZ and kill the child. Ignoring the
        // signal makes the write fail with EFBIG, which the copy must report as
        // kErrorFileTooLarge.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 8192 bytes. They live only in the forked child, so the test
        // process keeps its own limits.
        rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::uint32_t error = 0;
        const int code = PULIB::CopyFileByBlocksEx(W(src), W(dst), &error);
        // _exit leaves the child without running the test framework's teardown. Its code carries
        // the verdict: 0 only for kCopyStoppedEarly together with the file-too-large error.
        _exit(code == PULIB::kCopyStoppedEarly && error == PULIB::kErrorFileTooLarge ? 0 : 1);
    };
    // EXPECT_EXIT runs the lambda in a child process, so the signal and limit changes never reach
    // this process.
    EXPECT_EXIT(copy_with_size_limit(), testing::ExitedWithCode(0), "");
    // After stopping early, no target remains: neither a partial copy nor the previous file.
    EXPECT_FALSE(fs::exists(dst));
}

TEST(Files, RemoveFileCodes) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "f", "x");
    // A symlink whose target does not exist, so RemoveFile must unlink the link itself.
    fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");
    // -1 stands for a missing file or a null pointer, 0 for success, and any other failure comes
    // back as the Windows error number cast to int.
    EXPECT_EQ(PULIB::RemoveFile(W(tmp.path() / "missing").c_str()), -1);
    EXPECT_EQ(PULIB::RemoveFile(nullptr), -1);
    EXPECT_EQ(PULIB::RemoveFile(W(tmp.path() / "f").c_str()), 0);
    EXPECT_FALSE(fs::exists(tmp.path() / "f"));
    EXPECT_EQ(PULIB::RemoveFile(W(tmp.path() / "dangling").c_str()), 0);
    // A directory is not removed as a file and gives access denied.
    EXPECT_EQ(PULIB::RemoveFile(W(tmp.path()).c_str()), static_cast<int>(PULIB::kErrorAccessDenied));
    if (!RunningAsRoot()) {
        testkit::WriteFile(tmp.path() / "locked" / "f", "x");
        // Without write permission on its folder, the file inside cannot be unlinked.
        fs::permissions(tmp.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(PULIB::RemoveFile(W(tmp.path() / "locked" / "f").c_str()),
                  static_cast<int>(PULIB::kErrorAccessDenied));
    }
    // ShellDeleteFile treats a file that is already missing as deleted and returns true.
    EXPECT_TRUE(PULIB::ShellDeleteFile(W(tmp.path() / "missing")));
    testkit::WriteFile(tmp.path() / "g", "x");
    EXPECT_TRUE(PULIB::ShellDeleteFile(W(tmp.path() / "g")));
    EXPECT_FALSE(fs::exists(tmp.path() / "g"));
}

TEST(Files, RemovingATreeNeverFollowsLinksOut) {
    testkit::TempDir tmp;
    const fs::path tree = tmp.path() / "tree";
    testkit::WriteFile(tree / "top.txt", "x");
    testkit::WriteFile(tree / "a" / "b" / "deep.bin", "x");
    testkit::WriteFile(tree / "a" / "noext", "x");
    fs::create_directories(tree / "empty");
    testkit::WriteFile(tmp.path() / "keep" / "precious.txt", "keep me");
    // A link inside the tree points at a folder outside it. Removal must take away the link, not
    // the folder it leads to.
    fs::create_directory_symlink(tmp.path() / "keep", tree / "a" / "link_out");

    // With 0 as its second argument, RemoveDir leaves a folder that has content. Further down, 1
    // removes such a tree whole.
    PULIB::RemoveDir(W(tree), 0);
    EXPECT_TRUE(fs::exists(tree / "top.txt"));  // not empty: stays

    EXPECT_TRUE(PULIB::RemoveDirTree(W(tree)));
    EXPECT_FALSE(fs::exists(tree));
    // The file reached through the link must survive the tree's removal.
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "keep" / "precious.txt"), "keep me");

    testkit::WriteFile(tree / "x" / "y", "x");
    PULIB::RemoveDir(W(tree), 1);
    EXPECT_FALSE(fs::exists(tree));
}

TEST(Files, WalksListInTheirDocumentedOrder) {
    testkit::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    testkit::WriteFile(root / "launcher_bg_frame1.png", "x");
    testkit::WriteFile(root / "other.png", "x");
    testkit::WriteFile(root / "x" / "launcher_bg_frame2.png", "x");
    testkit::WriteFile(root / "x" / "y" / "launcher_bg_frame3", "x");
    testkit::WriteFile(root / "z" / "README", "x");

    std::vector<std::wstring> dirs;
    // Subfolders come level by level: x and z before x/y. The order inside a level is not fixed,
    // hence the sort.
    ASSERT_TRUE(PULIB::FindSubDirsRecursive(W(root), dirs, L"*"));
    ASSERT_EQ(dirs.size(), 3u);
    std::vector<std::wstring> first_level(dirs.begin(), dirs.begin() + 2);
    std::sort(first_level.begin(), first_level.end());
    EXPECT_EQ(first_level, (std::vector<std::wstring>{W(root / "x"), W(root / "z")}));
    EXPECT_EQ(dirs[2], W(root / "x" / "y"));

    // The stale entry shows the result vector is cleared before it is filled.
    std::vector<std::wstring> files{L"stale"};
    // A trailing separator on the root must be accepted.
    ASSERT_TRUE(PULIB::FindFilesRecursive(W(root) + L"/", files, L"*", L"*.*"));
    ASSERT_EQ(files.size(), 5u);  // "*.*" takes names without a dot too
    // The root's own files come after those of its subfolders, so the last two entries are the two
    // root files.
    std::vector<std::wstring> own(files.end() - 2, files.end());
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, (std::vector<std::wstring>{W(root / "launcher_bg_frame1.png"), W(root / "other.png")}));

    // CountFiles looks into subfolders: frame1 in the root, frame2 in x and frame3, which has no
    // extension, in x/y give 3. other.png and README do not match.
    EXPECT_EQ(PULIB::CountFiles(W(root), L"launcher_bg_frame*"), 3);
    EXPECT_EQ(PULIB::CountFilesRecursive(W(root)), 5);
    // A file given instead of a folder counts 0.
    EXPECT_EQ(PULIB::CountFilesRecursive(W(root / "other.png")), 0);
    // ListSubDirNames gives only first-level names, without their paths.
    EXPECT_EQ(PULIB::ListSubDirNames(W(root)), (std::vector<std::wstring>{L"x", L"z"}));
    // A missing folder gives false and leaves the vector empty, so the result of the earlier call
    // is gone.
    EXPECT_FALSE(PULIB::FindFiles(W(root / "missing"), files, L"*"));
    EXPECT_TRUE(files.empty());
}

TEST(Files, WholeFileReadWriteAndSize) {
    testkit::TempDir tmp;
    const std::wstring path = W(tmp.path() / "f.bin");
    ASSERT_TRUE(PULIB::WriteBufferToFile(path, "0123456789", 10));
    EXPECT_EQ(PULIB::GetFileSize(path), 10u);
    // With a null buffer and null capacity, ReadFileToBuffer returns the file's size.
    EXPECT_EQ(PULIB::ReadFileToBuffer(path, nullptr, nullptr, L"rb"), 10);

    char buffer[16] = {};
    std::size_t capacity = 4;
    // Capacity 4 copies just the first 4 bytes and returns 4. The buffer was zeroed, so the result
    // reads as the C string "0123".
    EXPECT_EQ(PULIB::ReadFileToBuffer(path, buffer, &capacity, L"rb"), 4);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(capacity, 4u);
    capacity = sizeof buffer;
    // A capacity above the file's size returns all 10 bytes.
    EXPECT_EQ(PULIB::ReadFileToBuffer(path, buffer, &capacity, L"rb"), 10);

    // An empty path, a missing file and a directory all give size 0 and a read of 0.
    for (const std::wstring& bad : {std::wstring(), W(tmp.path() / "missing"), W(tmp.path())}) {
        EXPECT_EQ(PULIB::GetFileSize(bad), 0u);
        EXPECT_EQ(PULIB::ReadFileToBuffer(bad, nullptr, nullptr, L"rb"), 0);
    }
    // Writing into a folder that does not exist fails.
    EXPECT_FALSE(PULIB::WriteBufferToFile(W(tmp.path() / "no" / "f"), "x", 1));
}

// The program's own files are read without blocking and without following a planted link: a FIFO would
// hang the reader forever, a link would read (or hide) a file elsewhere.
TEST(Files, RegularFileReaderRefusesWhatIsNotARegularFileOrTooLarge) {
    testkit::TempDir tmp;
    ASSERT_TRUE(PULIB::WriteBufferToFile(W(tmp.path() / "small"), "0123456789", 10));
    ASSERT_TRUE(PULIB::WriteBufferToFile(W(tmp.path() / "empty"), "", 0));
    ASSERT_EQ(mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(tmp.path() / "small", tmp.path() / "link");
    fs::create_directory(tmp.path() / "folder");
    using R = PULIB::ReadFileResult;
    // Each case gives the cap, the ReadRegularFile result and text, whether IsFile holds, and the
    // ReadSystemFile result and text. The cap is the largest size allowed, so 10 bytes fit a cap
    // of 10 but not a cap of 9.
    const struct {
        const char* name;
        std::size_t cap;
        R result;
        const char* text;
        bool is_file;
        R system;  // ReadSystemFile: the same, but a link is followed
        const char* system_text;
    } cases[] = {
        {"small", 10, R::kOk, "0123456789", true, R::kOk, "0123456789"},
        {"small", 9, R::kTooLarge, "", true, R::kTooLarge, ""},
        {"empty", 0, R::kOk, "", true, R::kOk, ""},
        {"fifo", 100, R::kNotRegular, "", false, R::kNotRegular, ""},
        {"link", 100, R::kNotRegular, "", true, R::kOk, "0123456789"},
        {"folder", 100, R::kNotRegular, "", false, R::kNotRegular, ""},
        {"missing", 100, R::kMissing, "", false, R::kMissing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = W(tmp.path() / c.name);
        // out starts stale to show that every result other than kOk leaves it empty.
        std::string out = "stale";
        EXPECT_EQ(PULIB::ReadRegularFile(path, c.cap, out), c.result);
        EXPECT_EQ(out, c.text);
        // IsFile follows a link to a regular file but is false for a FIFO or a folder.
        EXPECT_EQ(PULIB::IsFile(path.c_str()), c.is_file);
        // Every path refused as missing or not regular, the link included, must also read as 0
        // through ReadFileToBuffer.
        if (c.result != R::kOk && c.result != R::kTooLarge) {
            EXPECT_EQ(PULIB::ReadFileToBuffer(path, nullptr, nullptr, L"rb"), 0);
        }
        EXPECT_EQ(PULIB::ReadSystemFile(path, c.cap, out), c.system);
        EXPECT_EQ(out, c.system_text);
    }
    // Kernel tables report a size of 0 and are read to their end, within the cap.
    std::string status;
    // 1 << 20 is a 1 MiB cap, well above the status table's length. A 16-byte cap is below it, so
    // the second read is too large.
    EXPECT_EQ(PULIB::ReadSystemFile(L"/proc/self/status", 1 << 20, status), R::kOk);
    EXPECT_NE(status.find("\nUid:"), std::string::npos);
    EXPECT_EQ(PULIB::ReadSystemFile(L"/proc/self/status", 16, status), R::kTooLarge);
}

TEST(Files, TailOffsetCountsLineFeedsFromTheEnd) {
    testkit::TempDir tmp;
    // The pattern holds no line feed, so only the feeds placed at offsets 100 and 8999 count.
    std::string big = Pattern(9000);
    big[100] = '\n';
    big[5000] = '\0';  // a zero byte hides nothing
    big[8999] = '\n';
    // In "a\nb\nc\n" the feeds sit at 1, 3 and 5. One line gives offset 5, two give 3, three give
    // 1, and four (more than the file has) give 0; 0 lines or an empty file also give 0. For big,
    // two lines go back to the feed at 100, and the zero byte at 5000 is not a stop.
    const struct {
        std::string content;
        std::uint32_t lines, offset;
    } cases[] = {
        {"a\nb\nc\n", 1, 5}, {"a\nb\nc\n", 2, 3}, {"a\nb\nc\n", 3, 1}, {"a\nb\nc\n", 4, 0},
        {"a\nb\nc\n", 0, 0}, {"", 1, 0},          {big, 2, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        testkit::WriteFile(tmp.path() / "log", c.content);
        const int fd = open((tmp.path() / "log").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The descriptor starts at offset 2. Offsets must still be counted from the file's start,
        // and the position must be back at 2 afterwards.
        ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
        EXPECT_EQ(PULIB::GetTailOffset(fd, c.lines), c.offset);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
        close(fd);
    }
}

TEST(Files, CopyFileTailWritesTheLastLines) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "log", "a\nb\nc\n");
    // Two lines start at the second feed from the end, offset 3, so the tail is "\nc\n" with that
    // feed included.
    ASSERT_TRUE(PULIB::CopyFileTail(W(tmp.path() / "log"), W(tmp.path() / "tail"), 2));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "tail"), "\nc\n");
    // Asking for more lines than the file has copies the whole file.
    ASSERT_TRUE(PULIB::CopyFileTail(W(tmp.path() / "log"), W(tmp.path() / "all"), 9));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "all"), "a\nb\nc\n");
    // Fails when the target's folder does not exist, and when the source is missing.
    EXPECT_FALSE(PULIB::CopyFileTail(W(tmp.path() / "log"), W(tmp.path() / "no" / "tail"), 2));
    EXPECT_FALSE(PULIB::CopyFileTail(W(tmp.path() / "missing"), W(tmp.path() / "t"), 2));
}

TEST(Files, ShellCopyAndTrash) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "game" / "bin" / "a.dat", "A");
    testkit::WriteFile(tmp.path() / "game" / "b.dat", "B");
    fs::create_directory(tmp.path() / "backup");
    // Copying a folder onto an existing folder nests it inside, giving backup/game/bin/a.dat.
    ASSERT_TRUE(PULIB::ShellCopy(W(tmp.path() / "game").c_str(), W(tmp.path() / "backup").c_str()));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "backup" / "game" / "bin" / "a.dat"), "A");
    // Copying a file onto a new name makes the copy under that name.
    ASSERT_TRUE(PULIB::ShellCopy(W(tmp.path() / "game" / "b.dat").c_str(), W(tmp.path() / "b2.dat").c_str()));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "b2.dat"), "B");
    EXPECT_FALSE(PULIB::ShellCopy(nullptr, W(tmp.path()).c_str()));
    EXPECT_FALSE(PULIB::ShellCopy(W(tmp.path() / "missing").c_str(), W(tmp.path() / "x").c_str()));

    // Points the trash at tmp/share/Trash for this scope, so the test keeps out of the user's own
    // trash.
    testkit::ScopedEnv data_home("XDG_DATA_HOME", (tmp.path() / "share").string());
    // ShellDeletePath takes a list of paths, each ending in '\0', and the string's own terminator
    // then closes the list.
    const std::wstring list = W(tmp.path() / "game") + L'\0' + W(tmp.path() / "b2.dat") + L'\0';
    ASSERT_TRUE(PULIB::ShellDeletePath(list.c_str()));
    EXPECT_FALSE(fs::exists(tmp.path() / "game"));
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "share" / "Trash" / "files" / "game" / "bin" / "a.dat"), "A");
    // Each trashed entry gets a .trashinfo file whose Path= line holds its original absolute path.
    const std::string info = testkit::ReadFile(tmp.path() / "share" / "Trash" / "info" / "b2.dat.trashinfo");
    EXPECT_NE(info.find("Path=" + (tmp.path() / "b2.dat").string() + "\n"), std::string::npos) << info;
    // A second entry of the same name gets its own slot.
    testkit::WriteFile(tmp.path() / "b2.dat", "again");
    const std::wstring again = W(tmp.path() / "b2.dat") + L'\0';
    ASSERT_TRUE(PULIB::ShellDeletePath(again.c_str()));
    // The name b2.dat is already taken in the trash, so the second entry goes in as b2.dat.2.
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "share" / "Trash" / "files" / "b2.dat.2"), "again");
    const std::wstring missing = W(tmp.path() / "missing") + L'\0';
    // A path that does not exist makes the delete fail.
    EXPECT_FALSE(PULIB::ShellDeletePath(missing.c_str()));
}

TEST(Files, HiddenMeansADotName) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / ".hidden", "x");
    testkit::WriteFile(tmp.path() / "shown", "x");
    // SetFileHidden succeeds only for a name that already starts with a dot. It does not rename,
    // so "shown" stays where it is.
    EXPECT_TRUE(PULIB::SetFileHidden(W(tmp.path() / ".hidden").c_str()));
    EXPECT_FALSE(PULIB::SetFileHidden(W(tmp.path() / "shown").c_str()));
    EXPECT_TRUE(fs::exists(tmp.path() / "shown"));
    // A dot name that does not exist fails.
    EXPECT_FALSE(PULIB::SetFileHidden(W(tmp.path() / ".missing").c_str()));
}

}  // namespace
