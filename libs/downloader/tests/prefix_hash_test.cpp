// The digest of a file's contiguous start while its slices are written in any order, and a kill during a
// durable index save.

#include "prefix_hasher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "downloader/downloader.h"
#include "file_digest.h"
#include "publisher/pattern_file.h"
#include "publisher/test_server.h"
#include "run_support.h"
#include "slice_manager.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace DOWNLOADER {
namespace {

using testing_support::Outcome;

// Digests the whole file with CalcFileMd5 and fails the test if that call does not return
// SUCCESSED; this is the reference the prefix digest must equal.
std::string PrefixMd5Of(const std::string& path) {
    std::string digest;
    EXPECT_EQ(CalcFileMd5(path, nullptr, digest), SUCCESSED);
    return digest;
}

// All 24 orders of four slices run, each over a fresh zero-filled file, and after the last piece
// Finish must give the file's own MD5.
TEST(PrefixHasherTest, EqualsTheFilesMd5ForEverySliceOrder) {
    // Four slices of unequal length, each written in three pieces, the slices taking turns in every order.
    const std::vector<int64_t> lengths = {300001, 250000, 1, 400000};
    // The lengths sum to 950002 bytes, and slice 2 is a single byte.
    const int64_t size = std::accumulate(lengths.begin(), lengths.end(), int64_t{0});
    std::string data(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // A fixed pattern that depends on each byte's offset, so a byte written at the wrong
        // offset changes the digest.
        data[i] = static_cast<char>((i * 7919) >> 3);
    }
    std::vector<int64_t> begins;
    // Begins are the running sums of the lengths: 0, 300001, 550001, 550002.
    for (int64_t at = 0; const int64_t length : lengths) {
        begins.push_back(at);
        at += length;
    }
    std::vector<size_t> order = {0, 1, 2, 3};
    int orders = 0;
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                     std::to_string(order[3]));
        testkit::TempDir dir;
        const std::string path = dir.Sub("f.tmp");
        { std::ofstream(path, std::ios::binary).write(std::string(data.size(), '\0').data(), size); }
        std::mutex mutex;
        std::vector<int64_t> written(lengths.size(), 0);
        // The callback returns the end of the contiguous written start: it walks the slices in
        // file order and stops at the first one not yet full. With slice 0 full (300001) and slice
        // 1 at 83333, it gives 300001 + 83333 = 383334.
        PrefixHasher hasher(path, [&] {
            std::lock_guard<std::mutex> lock(mutex);
            int64_t end = 0;
            for (size_t s = 0; s < lengths.size(); ++s) {
                end = begins[s] + written[s];
                if (written[s] < lengths[s]) {
                    break;
                }
            }
            return end;
        });
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        for (int piece = 0; piece < 3; ++piece) {
            for (const size_t s : order) {
                const int64_t from = written[s];
                // Pieces end at a third, two thirds and the full length: 100000, 200000 and 300001
                // for slice 0, but 0, 0 and 1 for the one-byte slice, whose first two pieces write
                // nothing.
                const int64_t to = piece == 2 ? lengths[s] : lengths[s] * (piece + 1) / 3;
                file.seekp(begins[s] + from);
                file.write(data.data() + begins[s] + from, to - from);
                // The bytes are flushed to the file before the new length is published, so the
                // hasher never reads past what is on disk.
                file.flush();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    written[s] = to;
                }
                // Poke comes after the lock is released, because the callback takes the same
                // mutex.
                hasher.Poke();
            }
        }
        if (order == std::vector<size_t>{0, 1, 2, 3}) {
            // In file order the whole file is final as it is written: the thread digests all of it.
            testkit::WaitUntil([&] { return hasher.Hashed() >= size; }, {}, std::chrono::seconds(30));
            EXPECT_EQ(hasher.Hashed(), size);
        }
        std::string hex;
        // Finish with the full size and an empty stop callback must succeed and give the digest of
        // the entire file.
        ASSERT_TRUE(hasher.Finish(size, {}, hex));
        EXPECT_EQ(hex, PrefixMd5Of(path));
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    // next_permutation starting from sorted order visits each of the 4! = 24 orders once and then
    // returns false.
    EXPECT_EQ(orders, 24);
}

// Both hashers start with nothing digested, since their callbacks return 0.
TEST(PrefixHasherTest, AStopOrAShortFileFailsTheDigest) {
    testkit::TempDir dir;
    const std::string path = dir.Sub("f.tmp");
    { std::ofstream(path, std::ios::binary) << std::string(1000, 'x'); }
    std::string hex = "unchanged";
    PrefixHasher short_file(path, [] { return int64_t{0}; });
    // The file holds 1000 bytes, so a digest of 1001 cannot complete.
    EXPECT_FALSE(short_file.Finish(1001, {}, hex));
    PrefixHasher stopped(path, [] { return int64_t{0}; });
    // A stop callback that returns true ends the digest with a failure.
    EXPECT_FALSE(stopped.Finish(
        1000, [] { return true; }, hex));
    // Neither failure writes to the output string.
    EXPECT_EQ(hex, "unchanged");
}

// ---- A kill during a durable save ----

TEST(DurableSaveKillTest, AKillAtAnyStepOfADurableSaveResumesToTheSameFile) {
    // Global setup is done once, before any Downloader runs.
    Downloader::GlobalInit();
    constexpr uint64_t kSize = 3 << 20;
    // Each step is passed to the child, which is killed once its durable save reaches that step,
    // so each step gets its own kill and resume.
    for (const int step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        publisher::TestServer pub;
        ASSERT_TRUE(pub.ok());
        pub.WritePattern("f.bin", kSize);
        // Slow enough that the pause below comes while the slices still run.
        pub->faults().Set("/f.bin", {.method = "GET", .throttle_bytes_per_second = 400000});
        testkit::TempDir dir;
        const std::string target = dir.Sub("f.bin");
        // The downloading side runs as a program of its own and is killed once its save reaches the step.
        int pipe_fds[2];
        // Both ends are created close-on-exec; only the write end is then cleared, so the child
        // inherits that end alone.
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(pipe_fds[1], F_SETFD, 0), 0);  // the child's end stays open across the exec
        const std::string url = pub.Url("/f.bin");
        const std::string step_text = std::to_string(step);
        const std::string fd_text = std::to_string(pipe_fds[1]);
        const char* child_argv[] = {DURABLE_SAVE_CHILD, url.c_str(),     target.c_str(),
                                    step_text.c_str(),  fd_text.c_str(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, DURABLE_SAVE_CHILD, nullptr, nullptr, const_cast<char**>(child_argv),
                              environ),
                  0);
        // With the parent's write end closed, the child's copy is the only one: if the child exits
        // without writing, read sees end of file instead of blocking.
        close(pipe_fds[1]);
        char byte = 0;
        // Exactly one byte means the child reached the step; end of file or an error leaves this
        // false.
        const bool reached = read(pipe_fds[0], &byte, 1) == 1;
        close(pipe_fds[0]);
        // SIGKILL gives the child no chance to clean up, so the files stay as they were at that
        // step; waitpid reaps the child and yields the status reported below.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(reached) << "the child ended with " << status;

        // The throttle is lifted so the resume runs at full speed.
        pub->faults().ClearAll();
        Downloader d;
        d.setThreadNum(4);
        d.setSlicePolicy(FIXED_SLICE_COUNT, 4);
        // A new Downloader with four threads and four slices restarts the same URL into the same
        // target, and must succeed with the complete pattern of kSize bytes.
        EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), SUCCESSED);
        EXPECT_TRUE(publisher::IsPatternFile(target, kSize));
    }
}

}  // namespace
}  // namespace DOWNLOADER
