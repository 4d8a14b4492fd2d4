#include "pulib/file_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A replaced file's bits stay (set-id bits dropped), a new file gets 0666 less the umask, and a program gets
// execute bits where it has read bits, less the umask. No kept write bit outlives the umask, and a file
// that comes out runnable is never writable by group or world, whatever the file it replaces allowed: a
// game file left 0666 or 0777 by an older launcher must not give a program any local user can change.
TEST(FileMode, PlacedFileModeKeepsTheReplacedBitsAndMakesProgramsRunnable) {
    testkit::TempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        bool program;
        mode_t mask;
        std::optional<mode_t> replaced;
        mode_t placed;
    };
    const std::string elf = std::string("\x7f") + "ELF" + std::string(60, '\0');
    const std::string script = "#!/bin/sh\nexit 0\n";
    const std::string data = "plain data";
    const std::vector<Case> cases = {
        {"elf_new", elf, true, 027, std::nullopt, 0750},
        {"script_new", script, true, 027, std::nullopt, 0750},
        {"data_new", data, false, 027, std::nullopt, 0640},
        {"empty_new", "", false, 027, std::nullopt, 0640},
        {"hash_alone", "#", false, 027, std::nullopt, 0640},
        {"elf_cut_short", std::string("\x7f") + "EL", false, 027, std::nullopt, 0640},
        {"elf_over_lost_mode", elf, true, 027, 0644, 0754},
        {"elf_over_private", elf, true, 027, 0600, 0700},
        {"elf_over_setuid", elf, true, 027, 04755, 0755},
        {"data_over_runnable", data, false, 027, 0755, 0755},
        {"data_over_private", data, false, 027, 0600, 0600},
        {"script_over_runnable", "#!/bin/sh\n", true, 027, 0711, 0711},
        {"data_over_open_022", data, false, 022, 0666, 0644},
        {"data_over_open_077", data, false, 077, 0666, 0644},
        {"data_over_all_022", data, false, 022, 0777, 0755},
        {"data_over_all_077", data, false, 077, 0777, 0755},
        {"script_over_open_022", script, true, 022, 0666, 0755},
        {"script_over_open_077", script, true, 077, 0666, 0744},
        {"elf_over_all_022", elf, true, 022, 0777, 0755},
        {"elf_over_all_077", elf, true, 077, 0777, 0755},
        {"data_new_077", data, false, 077, std::nullopt, 0600},
        {"elf_new_077", elf, true, 077, std::nullopt, 0700},
        // A umask that lets group or world write: a data file keeps what it allows, a program never.
        {"data_over_open_000", data, false, 000, 0666, 0666},
        {"data_over_all_000", data, false, 000, 0777, 0755},
        {"elf_over_open_000", elf, true, 000, 0666, 0755},
        {"elf_over_group_002", elf, true, 002, 0775, 0755},
        {"elf_new_000", elf, true, 000, std::nullopt, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::ScopedUmask mask(c.mask);
        ASSERT_EQ(PULIB::CurrentUmask(), c.mask);
        const fs::path file = tmp.path() / c.name;
        testkit::WriteFile(file, c.content);
        EXPECT_EQ(PULIB::IsProgramFile(file.string()), c.program);
        EXPECT_EQ(PULIB::PlacedFileMode(file.string(), c.replaced, c.mask), c.placed);
    }
    // Content that cannot be read is no program.
    const testkit::ScopedUmask mask(027);
    EXPECT_EQ(PULIB::PlacedFileMode((tmp.path() / "missing").string(), std::nullopt, 027), 0640u);
    EXPECT_EQ(PULIB::PlacedFileMode(tmp.path().string(), 0644, 027), 0644u);
}

TEST(FileMode, RegularFileModeAnswersOnlyForRegularFiles) {
    testkit::TempDir tmp;
    const fs::path file = tmp.path() / "game";
    testkit::WriteFile(file, "x");
    ASSERT_EQ(chmod(file.c_str(), 04750), 0);
    EXPECT_EQ(PULIB::RegularFileMode(file.string()), std::optional<mode_t>(04750));
    fs::create_symlink(file, tmp.path() / "link");
    EXPECT_EQ(PULIB::RegularFileMode((tmp.path() / "link").string()), std::optional<mode_t>(04750));
    EXPECT_EQ(PULIB::RegularFileMode(tmp.path().string()), std::nullopt);
    EXPECT_EQ(PULIB::RegularFileMode((tmp.path() / "missing").string()), std::nullopt);
}

}  // namespace
