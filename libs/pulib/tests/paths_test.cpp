/*
 * Checks pulib's path helpers against fixed inputs and against the live process environment.
 * Table-driven cases run each string helper over forward and back slashes, trailing separators,
 * dot files and empty text. The later tests use ScopedEnv to set or clear a variable for the
 * length of a block. That lets the program-folder and special-folder results be compared both with
 * their environment defaults and with overrides. The mount-point, shared-library and executable
 * checks read the running system, so they rely on Linux paths such as /proc.
 */
#include "pulib/paths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// NormalizePath works in place. A run of separators of either kind becomes one '/', so a leading
// double backslash turns into a single leading slash. A trailing separator, a plain name and empty
// text are kept as they are.
TEST(Paths, NormalizePathUsesOneForwardSlash) {
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"C:/a//b\\\\\\c", L"C:/a/b/c"},
        {L"\\\\server\\share\\x", L"/server/share/x"},
        {L"/a/b/", L"/a/b/"},
        {L"name", L"name"},
        {L"", L""},
    };
    // Each input is copied because NormalizePath rewrites its argument. The printed input then
    // names the failing case.
    for (const auto& c : cases) {
        std::wstring path = c.in;
        PULIB::NormalizePath(path);
        EXPECT_EQ(path, c.out) << testing::PrintToString(c.in);
    }
}

TEST(Paths, SplittingHelpersAcceptBothSeparators) {
    using Fn = std::wstring (*)(const std::wstring&);
    // The rows show the split rules. GetParentDir drops the last component but keeps the parent's
    // slash, so '/a/b/' gives '/a/' and '/' gives empty. GetDirPart drops that slash except at the
    // root. GetFileExtW gives no dot, and '.cfg' has no extension unless a folder precedes it.
    // GetFileExtensionW keeps the dot and the letter case. AppendBackslash adds '/' only when
    // neither separator already ends the path.
    const struct {
        const char* name;
        Fn fn;
        std::wstring in, out;
    } cases[] = {
        {"GetParentDir", PULIB::GetParentDir, L"/a/b/", L"/a/"},
        {"GetParentDir", PULIB::GetParentDir, L"C:\\a\\b", L"C:/a/"},
        {"GetParentDir", PULIB::GetParentDir, L"/a/b.txt", L"/a/"},
        {"GetParentDir", PULIB::GetParentDir, L"/a", L"/"},
        {"GetParentDir", PULIB::GetParentDir, L"/", L""},
        {"GetParentDir", PULIB::GetParentDir, L"name.txt", L""},
        {"GetParentDir", PULIB::GetParentDir, L"", L""},
        {"GetDirPart", PULIB::GetDirPart, L"/a/b/", L"/a/b"},
        {"GetDirPart", PULIB::GetDirPart, L"C:\\a\\b.txt", L"C:/a"},
        {"GetDirPart", PULIB::GetDirPart, L"/prog", L"/"},
        {"GetDirPart", PULIB::GetDirPart, L"prog", L""},
        {"GetFileName", PULIB::GetFileName, L"/a/", L""},
        {"GetFileName", PULIB::GetFileName, L"C:\\a\\b.txt", L"b.txt"},
        {"GetFileName", PULIB::GetFileName, L"readme", L"readme"},
        {"GetLastPathComponent", PULIB::GetLastPathComponent, L"/a/b//", L"b"},
        {"GetLastPathComponent", PULIB::GetLastPathComponent, L"C:\\a\\", L"a"},
        {"GetLastPathComponent", PULIB::GetLastPathComponent, L"\\\\", L""},
        {"GetFileStem", PULIB::GetFileStem, L"C:\\a\\b.tar.gz", L"b.tar"},
        {"GetFileStem", PULIB::GetFileStem, L"/a.b/c", L"c"},
        {"GetFileStem", PULIB::GetFileStem, L"/a/.cfg", L""},
        {"GetFileStem", PULIB::GetFileStem, L"/a/", L""},
        {"GetFileExtW", PULIB::GetFileExtW, L"/a/b.tar.gz", L"gz"},
        {"GetFileExtW", PULIB::GetFileExtW, L".cfg", L""},
        {"GetFileExtW", PULIB::GetFileExtW, L"/a/.cfg", L"cfg"},
        {"GetFileExtW", PULIB::GetFileExtW, L"C:\\a.b\\c", L""},
        {"GetFileExtW", PULIB::GetFileExtW, L"a.", L""},
        {"GetFileExtW", PULIB::GetFileExtW, L"pack.zip", L"zip"},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"pack.zip", L".zip"},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"PACK.ZIP", L".ZIP"},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"a.tar.gz", L".gz"},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"d\\.cfg", L""},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"a.b\\c", L""},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"a.", L"."},
        {"GetFileExtensionW", PULIB::GetFileExtensionW, L"", L""},
        {"AppendBackslash", PULIB::AppendBackslash, L"/a", L"/a/"},
        {"AppendBackslash", PULIB::AppendBackslash, L"/a/", L"/a/"},
        {"AppendBackslash", PULIB::AppendBackslash, L"C:\\a\\", L"C:\\a\\"},
        {"AppendBackslash", PULIB::AppendBackslash, L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fn(c.in), c.out) << c.name << " of " << testing::PrintToString(c.in);
    }
    // The narrow-string GetFileExtension has a different signature, so it is checked once, outside
    // the wide table.
    EXPECT_EQ(PULIB::GetFileExtension("dir\\pack.7z"), ".7z");
}

// GetDriveRoot answers only for absolute POSIX paths. It gives the mount point holding the path,
// with a trailing slash. That is why '/proc/self/status' gives '/proc/', while a name that merely
// begins with 'proc' gives '/'. Drive-letter and relative paths give empty.
TEST(Paths, DriveRootIsTheMountPointOfAnAbsolutePath) {
    EXPECT_EQ(PULIB::GetDriveRoot(L"/"), L"/");
    EXPECT_EQ(PULIB::GetDriveRoot(L"/proc/self/status"), L"/proc/");
    EXPECT_EQ(PULIB::GetDriveRoot(L"/procfs-not-a-mount/x"), L"/");
    EXPECT_EQ(PULIB::GetDriveRoot(L"d:\\games"), L"");
    EXPECT_EQ(PULIB::GetDriveRoot(L"relative/x"), L"");
}

// Clearing VANTOR_PROGRAM_DIR makes the answer come from the running executable. GetModuleDir has
// no trailing slash and GetCurrentModuleFolder is the same text with one. When the variable is
// set, its doubled trailing slash is trimmed from both.
TEST(Paths, ProgramFolderComesFromTheExecutableUnlessOverridden) {
    {
        testkit::ScopedEnv unset("VANTOR_PROGRAM_DIR", std::nullopt);
        const std::wstring dir = PULIB::GetModuleDir();
        ASSERT_FALSE(dir.empty());
        EXPECT_NE(dir.back(), L'/');
        EXPECT_EQ(PULIB::GetCurrentModuleFolder(), dir + L"/");
        // fs::equivalent compares the files themselves, so it holds even if the folder is spelled
        // differently from the link's target.
        EXPECT_TRUE(fs::equivalent(fs::path(dir) / PULIB::GetCurrentModuleName(), "/proc/self/exe"));
    }
    testkit::TempDir tmp;
    testkit::ScopedEnv program_dir("VANTOR_PROGRAM_DIR", tmp.path().string() + "//");
    EXPECT_EQ(PULIB::GetModuleDir(), tmp.path().wstring());
    EXPECT_EQ(PULIB::GetCurrentModuleFolder(), tmp.path().wstring() + L"/");
}

// getpid is looked up with RTLD_DEFAULT so that the address lies inside the C library rather than
// in the test binary.
TEST(Paths, ModuleOfAnAddressInASharedLibrary) {
    const void* in_libc = dlsym(RTLD_DEFAULT, "getpid");
    ASSERT_NE(in_libc, nullptr);
    // rfind at position 0 is a prefix test, so a versioned file name such as libc.so.6 passes.
    EXPECT_EQ(PULIB::GetModuleNameOf(in_libc).rfind(L"libc.so", 0), 0u);
    const std::wstring folder = PULIB::GetModuleFolderOf(in_libc);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), L'/');
    EXPECT_EQ(folder.back(), L'/');
    EXPECT_TRUE(fs::exists(folder + PULIB::GetModuleNameOf(in_libc)));
    // An address in the test program itself names the program.
    static int in_program = 0;
    // A null address stands for the main program here, so both calls must give the same name.
    EXPECT_EQ(PULIB::GetModuleNameOf(&in_program), PULIB::GetModuleNameOf(nullptr));
}

// HOME has one trailing slash, TMPDIR has two and XDG_CONFIG_HOME is cleared. The expected values
// therefore show that the profile loses its final slash and the temp folder keeps exactly one.
TEST(Paths, SpecialFoldersFollowHomeAndXdgVariables) {
    testkit::ScopedEnv home("HOME", "/home/player/");
    testkit::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    testkit::ScopedEnv tmpdir("TMPDIR", "/var/tmp/x//");
    EXPECT_EQ(PULIB::GetUserProfileDir(), L"/home/player");
    EXPECT_EQ(PULIB::GetTempDir(), L"/var/tmp/x/");
    // With no XDG_CONFIG_HOME, the app-data parent falls back to the home folder.
    EXPECT_EQ(PULIB::GetAppDataParentDir(), L"/home/player/");
    {
        testkit::ScopedEnv relative_tmp("TMPDIR", "tmp");
        // A relative TMPDIR is ignored in favour of /tmp/.
        EXPECT_EQ(PULIB::GetTempDir(), L"/tmp/");
    }
    {
        testkit::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg/roaming");
        // The result is the parent of the variable's folder, not the variable itself.
        EXPECT_EQ(PULIB::GetAppDataParentDir(), L"/cfg/");
    }
    {
        testkit::ScopedEnv relative_xdg("XDG_CONFIG_HOME", "relative/cfg");
        // A relative XDG_CONFIG_HOME is ignored, just as a relative TMPDIR is.
        EXPECT_EQ(PULIB::GetAppDataParentDir(), L"/home/player/");
    }
    const std::wstring launcher = PULIB::GetAppDataLauncherDir();
    EXPECT_EQ(launcher.front(), L'/');
    EXPECT_TRUE(launcher.ends_with(L"/.vantor/launcher/")) << testing::PrintToString(launcher);
    // A second call must give the same text, so the launcher folder does not change between calls.
    EXPECT_EQ(PULIB::GetAppDataLauncherDir(), launcher);
    EXPECT_FALSE(PULIB::GetCommonAppDataDir().empty());
}

}  // namespace
