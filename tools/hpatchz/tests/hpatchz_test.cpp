/*
 * Runs the hpatchz program as a child process on patches made by zstd --patch-from, and checks its
 * exit code, its whole printed output and the file it writes. The fixture writes a seeded old file
 * and a new file that differs from it in a few places, and MakePatch turns the pair into
 * file.patch for each test to apply. RunProgram collects standard output and error until the pipe
 * closes, and only then waits for the exit.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pulib/process.h"
#include "testkit/hostile_file.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    // Stays -1 when the program cannot start, does not exit within the wait, or its exit code
    // cannot be read.
    int exit_code = -1;
    std::string output;  // standard output and error together
};

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run;
    int fd = -1;
    int error = 0;
    PULIB::ProcessHandle child = PULIB::StartProcessWithOutput(program, args, "", &fd, &error, true);
    if (!child) {
        ADD_FAILURE() << "cannot start " << program << ": " << error;
        return run;
    }
    char buffer[4096];
    ssize_t n = 0;
    // Reads to the end before waiting, because a child that prints more than the pipe holds would
    // block on its write and never exit.
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    uint32_t code = 0;
    if (child.Wait(60000) == PULIB::ProcessHandle::WaitResult::kExited && child.GetExitCode(&code)) {
        run.exit_code = static_cast<int>(code);
    }
    return run;
}

ToolRun Hpatchz(const std::vector<std::string>& args) {
    return RunProgram(HPATCHZ_PROGRAM, args);
}

std::string RandomBytes(size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, and each byte is the low 8 bits of one
    // 32-bit draw.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// An old file, a new one that differs from it in a few places, and zstd's patch between them.
class HpatchzTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_bytes_ = RandomBytes(1 << 20, 1);
        new_bytes_ = old_bytes_;
        // 1 << 20 is 1048576 bytes. The stretches at 1000, 100328, … 994280 (one every 99328
        // bytes, 11 in all) are overwritten with 300 bytes seeded by their offset, so each stretch
        // differs and the size is unchanged.
        for (size_t at = 1000; at < new_bytes_.size(); at += 97 * 1024) {
            new_bytes_.replace(at, 300, RandomBytes(300, static_cast<unsigned>(at)));
        }
        // Makes the new file 13 bytes longer, so the patch must also produce bytes the old file
        // lacks.
        new_bytes_ += "appended tail";
        testkit::WriteFile(Path("old.bin"), old_bytes_);
        testkit::WriteFile(Path("target.bin"), new_bytes_);
    }

    std::string Path(const std::string& name) const { return dir_.Sub(name); }

    void MakePatch(const std::vector<std::string>& extra) {
        // -q keeps zstd quiet and -f lets each call overwrite file.patch. Extra options go before
        // the input file.
        std::vector<std::string> args = {"-q", "-f", "--patch-from=" + Path("old.bin")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {Path("target.bin"), "-o", Path("file.patch")});
        ASSERT_EQ(RunProgram("zstd", args).exit_code, 0);
    }

    // Nothing that could pass for the patched file: no NEW, no temporary file beside it.
    void ExpectNoNewFile() const {
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            // rfind with position 0 matches only names that start with "new", whatever follows.
            EXPECT_EQ(entry.path().filename().string().rfind("new", 0), std::string::npos) << entry.path();
        }
    }

    testkit::TempDir dir_;
    std::string old_bytes_;
    std::string new_bytes_;
};

TEST_F(HpatchzTest, AppliesZstdPatchesByteExactWithTheMarker) {
    // The same pair is patched three ways: zstd's defaults, a 2 GiB window (--long=31) and level
    // 19. Each pass overwrites file.patch.
    for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"--long=31"}, {"-19"}}) {
        MakePatch(extra);
        // The output path holds a space and must still name one file.
        const ToolRun run = Hpatchz({Path("old.bin"), Path("file.patch"), Path("new bin")});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output, "patch ok!\n");
        EXPECT_TRUE(testkit::ReadFile(Path("new bin")) == new_bytes_);
        fs::remove(Path("new bin"));
    }
}

// NEW of every name length up to the longest a file system takes (the merge's output of a game file of 242
// or 244 bytes is 246 or 248): the temporary file beside it fits, and is gone once NEW is in place.
TEST_F(HpatchzTest, PatchesIntoANewFileOfTheLongestNames) {
    MakePatch({});
    for (const std::size_t length : {235, 236, 246, 248, 255}) {
        SCOPED_TRACE(length);
        // The name is "new-" plus length - 4 x's, so its length is the number itself; for example,
        // 255 gives "new-" and 251 x's.
        const std::string name = "new-" + std::string(length - 4, 'x');
        const ToolRun run = Hpatchz({Path("old.bin"), Path("file.patch"), Path(name)});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output, "patch ok!\n");
        EXPECT_TRUE(testkit::ReadFile(Path(name)) == new_bytes_);
        // Removing NEW first lets ExpectNoNewFile see any temporary file that was left behind.
        fs::remove(Path(name));
        ExpectNoNewFile();
    }
}

TEST_F(HpatchzTest, FailuresPrintAReasonAndLeaveNoNewFile) {
    MakePatch({});
    const std::string patch = testkit::ReadFile(Path("file.patch"));
    // Broken patches: the first half, all but the last 3 bytes, 4 extra bytes, and an empty file.
    testkit::WriteFile(Path("truncated.patch"), patch.substr(0, patch.size() / 2));
    testkit::WriteFile(Path("tail.patch"), patch.substr(0, patch.size() - 3));
    testkit::WriteFile(Path("longer.patch"), patch + "more");
    testkit::WriteFile(Path("empty.patch"), "");
    std::string other_old = old_bytes_;
    // XOR with 0x55 always changes the byte. Offset 5000 lies outside the stretches SetUp
    // rewrites, so it is in a part the new file shares with the old one.
    other_old[5000] ^= 0x55;
    testkit::WriteFile(Path("other_old.bin"), other_old);

    // A FIFO (which no one writes) or a device in the game folder is refused before it is read.
    testkit::PlantHostile(Path("fifo.bin"), testkit::Hostile::kFifo);
    testkit::PlantHostile(Path("fifo.patch"), testkit::Hostile::kFifo);
    testkit::PlantHostile(Path("zero.bin"), testkit::Hostile::kLinkToDevZero);
    testkit::PlantHostile(Path("zero.patch"), testkit::Hostile::kLinkToDevZero);

    const std::string old_file = Path("old.bin");
    const std::string new_file = Path("new.bin");
    const std::vector<std::vector<std::string>> cases = {
        {Path("other_old.bin"), Path("file.patch"), new_file},  // the patch was made for another file
        {old_file, Path("truncated.patch"), new_file},
        {old_file, Path("tail.patch"), new_file},
        {old_file, Path("longer.patch"), new_file},
        {old_file, Path("empty.patch"), new_file},
        {old_file, Path("missing.patch"), new_file},
        {Path("missing.bin"), Path("file.patch"), new_file},
        {Path("fifo.bin"), Path("file.patch"), new_file},
        {old_file, Path("fifo.patch"), new_file},
        {Path("zero.bin"), Path("file.patch"), new_file},
        {old_file, Path("zero.patch"), new_file},
        {old_file, Path("file.patch")},
        {old_file, Path("file.patch"), ""},
        {},
        {old_file, Path("file.patch"), new_file, "extra"},
    };
    for (const auto& args : cases) {
        const ToolRun run = Hpatchz(args);
        EXPECT_NE(run.exit_code, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(run.output.find("patch ok!"), std::string::npos) << run.output;
        EXPECT_FALSE(run.output.empty()) << ::testing::PrintToString(args);
        ExpectNoNewFile();
    }
}

}  // namespace
