// The order in which a durable index save reaches the disk. fsync is taken over for this test binary: it
// does the real flush and, while a test records, notes which file it flushed.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "slice_manager.h"
#include "target_file.h"
#include "test_support.h"
#include "testkit/temp_dir.h"

namespace {

std::atomic<bool> g_recording{false};
std::mutex g_mutex;
std::vector<std::string> g_flushed;

}  // namespace

extern "C" int fsync(int fd) {
    if (g_recording) {
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
        std::lock_guard lock(g_mutex);
        g_flushed.emplace_back(path, length > 0 ? static_cast<size_t>(length) : 0);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace DOWNLOADER {
namespace {

TEST(IndexFlushOrderTest, TheDataReachesTheDiskBeforeTheIndexThatCountsIt) {
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");
    auto state = testing_support::MakeRunState(target, "http://origin.example/f.bin");
    state->run.slice_policy = FIXED_SLICE_SIZE;
    state->run.slice_value = 10;
    auto manager = std::make_shared<SliceManager>(state.get(), "http://cdn.example/f.bin");
    manager->SetFileSize(25);
    ASSERT_EQ(manager->PlanSlices(true), SUCCESSED);
    const std::string bytes(10, 'a');
    ASSERT_EQ(manager->TempFile()->Write(0, bytes.data(), bytes.size()), bytes.size());

    g_recording = true;
    const bool saved = manager->SaveIndex(true);
    g_recording = false;
    ASSERT_TRUE(saved);
    std::lock_guard lock(g_mutex);
    ASSERT_GE(g_flushed.size(), 2u);
    EXPECT_EQ(g_flushed[0], target + ".tmp");
    // The index goes through a staging file of its own beside it ("<index>.tmp-XXXXXX").
    EXPECT_EQ(g_flushed[1].rfind(target + ".dlindex.tmp", 0), 0u) << g_flushed[1];
    g_flushed.clear();
}

}  // namespace
}  // namespace DOWNLOADER
