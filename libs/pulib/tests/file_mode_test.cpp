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

// Under umask 027: a replaced file's bits stay (set-id bits dropped), a new file gets 0666 less the
// umask, and a program gets execute bits where it has read bits, less the umask.
TEST(FileMode, PlacedFileModeKeepsTheReplacedBitsAndMakesProgramsRunnable) {
    const testkit::ScopedUmask mask(027);
    ASSERT_EQ(PULIB::CurrentUmask(), 027u);
    testkit::TempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        bool program;
        std::optional<mode_t> replaced;
        mode_t placed;
    };
    const std::string elf = std::string("\x7f") + "ELF" + std::string(60, '\0');
    const std::vector<Case> cases = {
        {"elf_new", elf, true, std::nullopt, 0750},
        {"script_new", "#!/bin/sh\nexit 0\n", true, std::nullopt, 0750},
        {"data_new", "plain data", false, std::nullopt, 0640},
        {"empty_new", "", false, std::nullopt, 0640},
        {"hash_alone", "#", false, std::nullopt, 0640},
        {"elf_cut_short", std::string("\x7f") + "EL", false, std::nullopt, 0640},
        {"elf_over_lost_mode", elf, true, 0644, 0754},
        {"elf_over_private", elf, true, 0600, 0700},
        {"elf_over_setuid", elf, true, 04755, 0755},
        {"data_over_runnable", "plain data", false, 0755, 0755},
        {"data_over_private", "plain data", false, 0600, 0600},
        {"script_over_runnable", "#!/bin/sh\n", true, 0711, 0711},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp.path() / c.name;
        testkit::WriteFile(file, c.content);
        EXPECT_EQ(PULIB::IsProgramFile(file.string()), c.program);
        EXPECT_EQ(PULIB::PlacedFileMode(file.string(), c.replaced), c.placed);
    }
    // Content that cannot be read is no program.
    EXPECT_EQ(PULIB::PlacedFileMode((tmp.path() / "missing").string(), std::nullopt), 0640u);
    EXPECT_EQ(PULIB::PlacedFileMode(tmp.path().string(), 0644), 0644u);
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
