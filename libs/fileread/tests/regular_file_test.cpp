// The bounded reader against what can lie at a path: regular files within and over the cap, kernel tables
// that report no size, and the hostile entries (FIFO, link to /dev/zero, sparse over-size file).

#include "fileread/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/hostile_file.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fileread::Links;
using fileread::ReadRegularFile;
using fileread::Result;

// The cap for every read here, also handed to PlantHostile.
constexpr std::size_t kCap = 1024;

// The FIFO is refused after fstat, because the non-blocking open returns without a writer. The
// device link fails at open with ELOOP under kRefuse; under kFollow, fstat finds a character
// device. The over-size file fails the st_size check before any read.
TEST(RegularFileTest, HostileEntriesAreRefusedAtOnceWithEitherLinkRule) {
    const testkit::TempDir dir;
    const struct {
        testkit::Hostile kind;
        Links links;
        Result expected;
    } cases[] = {
        {testkit::Hostile::kFifo, Links::kRefuse, Result::kNotRegular},
        {testkit::Hostile::kFifo, Links::kFollow, Result::kNotRegular},
        {testkit::Hostile::kLinkToDevZero, Links::kRefuse, Result::kNotRegular},
        {testkit::Hostile::kLinkToDevZero, Links::kFollow, Result::kNotRegular},
        {testkit::Hostile::kOverSize, Links::kRefuse, Result::kTooLarge},
        {testkit::Hostile::kOverSize, Links::kFollow, Result::kTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(testkit::HostileName(c.kind)) +
                     (c.links == Links::kFollow ? ", links followed" : ", links refused"));
        const fs::path path = dir.path() / "file";
        testkit::PlantHostile(path, c.kind, kCap);
        // Starting from "stale" shows that a failed read clears out.
        std::string out = "stale";
        Result result = Result::kOk;
        // The read runs inside ReturnsInTime, since these entries must be refused at once.
        ASSERT_TRUE(testkit::ReturnsInTime(
            [&] { result = ReadRegularFile(path.string(), kCap, out, c.links); }, path));
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(out.empty());
    }
}

TEST(RegularFileTest, RegularFilesLinksAndKernelTables) {
    const testkit::TempDir dir;
    testkit::WriteFile(dir.path() / "exact", std::string(kCap, 'x'));
    testkit::WriteFile(dir.path() / "empty", "");
    // The link points at the file that is exactly at the cap, so a followed link yields kCap
    // bytes.
    fs::create_symlink(dir.path() / "exact", dir.path() / "link");
    const struct {
        const char* what;
        std::string path;
        Links links;
        Result expected;
        std::size_t size;
    } cases[] = {
        {"a file at the cap", dir.Sub("exact"), Links::kRefuse, Result::kOk, kCap},
        {"an empty file", dir.Sub("empty"), Links::kRefuse, Result::kOk, 0},
        {"a link, refused", dir.Sub("link"), Links::kRefuse, Result::kNotRegular, 0},
        {"a link, followed", dir.Sub("link"), Links::kFollow, Result::kOk, kCap},
        {"nothing there", dir.Sub("none"), Links::kRefuse, Result::kMissing, 0},
        {"below a file", dir.Sub("exact/x"), Links::kRefuse, Result::kMissing, 0},
        {"a folder", dir.Sub(""), Links::kFollow, Result::kNotRegular, 0},
        {"an empty path", "", Links::kRefuse, Result::kMissing, 0},
    };
    // The expected size is 0 for every failing case, because out is cleared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "stale";
        EXPECT_EQ(ReadRegularFile(c.path, kCap, out, c.links), c.expected);
        EXPECT_EQ(out.size(), c.size);
    }
    // /proc reports a size of 0 and is read to its end, within the cap.
    std::string status;
    // /proc reports st_size 0, so the buffer grows in 64 KiB steps within the 1 MiB cap.
    ASSERT_EQ(ReadRegularFile("/proc/self/status", 1 << 20, status, Links::kFollow), Result::kOk);
    EXPECT_NE(status.find("Pid:"), std::string::npos);
    // With a cap of 16 the buffer fills, the probe reads another byte, and the earlier content in
    // status is cleared.
    EXPECT_EQ(ReadRegularFile("/proc/self/status", 16, status, Links::kFollow), Result::kTooLarge);
    EXPECT_TRUE(status.empty());
}

// The descriptor is handed to the caller with O_NONBLOCK cleared and FD_CLOEXEC set. st comes from
// its fstat, so it shows the 3 bytes written. The caller closes it.
TEST(RegularFileTest, OpenedDescriptorBlocksAgainAndNamesTheFile) {
    const testkit::TempDir dir;
    testkit::WriteFile(dir.path() / "f", "abc");
    struct stat st {};
    Result result = Result::kUnreadable;
    const int fd = fileread::OpenRegularFile(dir.Sub("f"), Links::kRefuse, st, result);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(result, Result::kOk);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    EXPECT_STREQ(fileread::Describe(Result::kNotRegular), "not a regular file");
}

}  // namespace
