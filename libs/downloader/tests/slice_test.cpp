/*
 * Tests Slice, which fetches one byte range of a file through a curl easy handle joined to a multi
 * handle and stores what arrives in the run's temporary file at the slice's begin plus the bytes
 * it has written. Each test builds a TestRun, a SliceManager whose temporary file exists, then
 * makes slices from an index, a begin, an end (-1 runs to the file's end) and the bytes already on
 * disk. Start must come before OnData and FlushCache, and Stop ends each slice. Deliveries pass
 * through a cache that OnData writes out when a delivery no longer fits, and later tests run whole
 * transfers against a local test server.
 */
#include "slice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "publisher/test_server.h"
#include "slice_manager.h"
#include "target_file.h"
#include "test_file_limit.h"
#include "test_support.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

using testing_support::Drive;
using testing_support::TestRun;

// Bytes that differ from position to position, so a misplaced block shows.
std::string Pattern(size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    uint32_t x = seed;
    for (char& c : out) {
        // Unsigned arithmetic wraps at 32 bits, so a seed always yields the same bytes; each byte
        // is the top byte of the state.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Start's arguments are the multi handle, a cache capacity, a speed limit (-1 for none) and a
// string passed as "" throughout.
TEST(SliceTest, TheRequestStartsAtTheFirstByteNotOnDisk) {
    TestRun run(10000);
    CURLM* multi = curl_multi_init();
    // Range 0..999 with 100 bytes on disk, so the request asks for 100-999.
    auto ranged = std::make_shared<Slice>(0, 0, 999, 100, run.manager);
    // Open-ended from 3000 with 500 bytes on disk, so the transfer resumes at 3000 + 500 = 3500.
    auto open_ended = std::make_shared<Slice>(1, 3000, -1, 500, run.manager);
    ASSERT_EQ(ranged->Start(multi, 0, -1, ""), SUCCESSED);
    ASSERT_EQ(open_ended->Start(multi, 0, 2000, ""), SUCCESSED);
    EXPECT_TRUE(run.log.VerboseHas("[downloader] CURLOPT_RANGE: 100-999."));
    EXPECT_TRUE(run.log.VerboseHas("[downloader] CURLOPT_RESUME_FROM_LARGE: 3500."));
    EXPECT_EQ(ranged->status(), Slice::kStarted);
    EXPECT_NE(ranged->Handle(), nullptr);
    char* back = nullptr;
    // The easy handle's private pointer points back at the slice that owns it.
    curl_easy_getinfo(ranged->Handle(), CURLINFO_PRIVATE, &back);
    EXPECT_EQ(reinterpret_cast<Slice*>(back), ranged.get());
    EXPECT_EQ(open_ended->SpeedLimit(), 2000);  // a start limit becomes the slice's limit
    // A negative maximum speed reads back as 0.
    open_ended->SetMaxSpeed(-1);
    EXPECT_EQ(open_ended->SpeedLimit(), 0);
    ranged->Stop(multi);
    open_ended->Stop(multi);
    // Stop releases the easy handle, so Handle() must be read before Stop wherever it is needed.
    EXPECT_EQ(ranged->Handle(), nullptr);
    EXPECT_EQ(ranged->status(), Slice::kStarted);  // stopping does not change the status
    curl_multi_cleanup(multi);
}

// A null multi handle makes curl_multi_add_handle fail, returning 1 (CURLM_BAD_HANDLE), which
// appears in the logged line.
TEST(SliceTest, AStartThatCannotJoinTheMultiHandleLeavesNothingBehind) {
    TestRun run(100);
    auto slice = std::make_shared<Slice>(0, 0, 99, 0, run.manager);
    EXPECT_EQ(slice->Start(nullptr, 64, -1, ""), ADD_CURL_HANDLE_FAILED);
    EXPECT_EQ(slice->status(), Slice::kStartFailed);
    EXPECT_EQ(slice->Handle(), nullptr);
    // The 64 bytes of cache asked for are given back when the start fails.
    EXPECT_EQ(slice->cacheCapacity(), 0);
    ASSERT_FALSE(run.log.Errors().empty());
    EXPECT_EQ(run.log.Errors().back(), "[downloader] curl_multi_add_handle failed: 1.");
}

// Each case gives the capacity asked, the capacity held and a list of delivery sizes, with the
// expected written and cached counts after each delivery.
TEST(SliceTest, CacheArithmetic) {
    constexpr int64_t KiB = 1024;
    const struct {
        const char* what;
        int64_t asked;  // the cache capacity given to Start
        int64_t held;   // the cache the slice takes (at most 256 KiB)
        std::vector<int64_t> deliveries;
        // written and cached after each delivery
        std::vector<std::pair<int64_t, int64_t>> after;
    } cases[] = {
        {"16 KiB blocks into 1 MiB asked, 256 KiB held: the 17th writes the full cache first", 1024 * KiB,
         256 * KiB, std::vector<int64_t>(17, 16 * KiB),
         [] {
             // Sixteen 16 KiB blocks fill the 256 KiB held exactly (16 × 16 = 256), so the 17th
             // cannot fit: the full cache goes to disk and the 17th block becomes the only cached
             // one.
             std::vector<std::pair<int64_t, int64_t>> a;
             for (int64_t i = 1; i <= 16; ++i)
                 a.emplace_back(0, i * 16 * KiB);
             a.emplace_back(256 * KiB, 16 * KiB);
             return a;
         }()},
        {"larger than the whole cache, cache empty: written directly", 1000, 1000, {1500}, {{1500, 0}}},
        {"no cache: every delivery directly", 0, 0, {300, 700, 16}, {{300, 0}, {1000, 0}, {1016, 0}}},
        {"does not fit: cache written, then refilled; too large: written after it",
         1000,
         1000,
         {600, 600, 1500, 400},
         {{0, 600}, {600, 600}, {2700, 0}, {2700, 400}}},
        {"exactly fills the cache", 1000, 1000, {400, 600, 1}, {{0, 400}, {0, 1000}, {1000, 1}}},
        {"a large delivery that would fit goes to the file after what is cached",
         256 * KiB,
         256 * KiB,
         {16 * KiB, 128 * KiB, 16 * KiB},
         {{0, 16 * KiB}, {144 * KiB, 0}, {144 * KiB, 16 * KiB}}},
    };
    for (const auto& c : cases) {
        // The file is 4 MiB, so the slice's range of about 3 MiB starting at 1000 fits inside it.
        TestRun run(4 * 1024 * KiB);
        CURLM* multi = curl_multi_init();
        const int64_t begin = 1000;  // the slice does not start at 0: offsets must be begin + written
        auto slice = std::make_shared<Slice>(0, begin, 3 * 1024 * KiB, 0, run.manager);
        ASSERT_EQ(slice->Start(multi, c.asked, -1, ""), SUCCESSED) << c.what;
        // In the first case, 1 MiB is asked but only 256 KiB is held.
        EXPECT_EQ(slice->cacheCapacity(), c.held);
        const std::string stream = Pattern(static_cast<size_t>(3 * 1024 * KiB));
        int64_t sent = 0;
        for (size_t i = 0; i < c.deliveries.size(); ++i) {
            ASSERT_TRUE(slice->OnData(stream.data() + sent, c.deliveries[i])) << c.what << " #" << i;
            sent += c.deliveries[i];
            EXPECT_EQ(std::make_pair(slice->written(), slice->cached()), c.after[i]) << c.what << " #" << i;
            EXPECT_EQ(slice->Downloaded(), sent);
        }
        // The temporary file starts zero-filled, so bytes still in the cache show up on disk as
        // zeros.
        const std::string before_flush = run.Temp();
        EXPECT_EQ(before_flush.substr(begin, slice->written()), stream.substr(0, slice->written())) << c.what;
        EXPECT_EQ(before_flush.substr(begin + slice->written(), slice->cached()),
                  std::string(slice->cached(), '\0'))
            << c.what << ": cached bytes are not on disk yet";

        // FlushCache writes the cached bytes right after the written ones, so written then equals
        // everything delivered.
        EXPECT_TRUE(slice->FlushCache());
        EXPECT_EQ(slice->written(), sent);
        EXPECT_EQ(slice->cached(), 0);
        EXPECT_TRUE(slice->FlushCache());  // nothing cached: nothing to do
        EXPECT_EQ(slice->written(), sent);
        const std::string after = run.Temp();
        // The 1000 bytes before begin stay zero, so nothing was written at an offset below the
        // slice's begin.
        EXPECT_EQ(after.substr(0, begin), std::string(begin, '\0')) << c.what;
        EXPECT_EQ(after.substr(begin, sent), stream.substr(0, sent)) << c.what;
        slice->Stop(multi);
        curl_multi_cleanup(multi);
    }
}

// A slice that was never started has no cache, and flushing it succeeds without writing.
TEST(SliceTest, FlushWithoutACacheDoesNothing) {
    TestRun run(100);
    Slice slice(0, 0, 99, 0, run.manager);  // never started: no cache
    EXPECT_TRUE(slice.FlushCache());
    EXPECT_EQ(slice.written(), 0);
}

// The file is 100 bytes: the ranged slice covers 0..49 and the open-ended one covers 50..99, 50
// bytes each.
TEST(SliceTest, NothingIsStoredPastTheEndOfTheRange) {
    TestRun run(100);
    CURLM* multi = curl_multi_init();
    auto ranged = std::make_shared<Slice>(0, 0, 49, 0, run.manager);
    auto open_ended = std::make_shared<Slice>(1, 50, -1, 0, run.manager);  // 50 bytes up to the file's end
    ASSERT_EQ(ranged->Start(multi, 16, -1, ""), SUCCESSED);
    ASSERT_EQ(open_ended->Start(multi, 0, -1, ""), SUCCESSED);
    const std::string data(64, 'x');
    // 30 + 20 = 50 bytes fill the ranged slice exactly, so it is complete and any further byte is
    // over its range.
    EXPECT_TRUE(ranged->OnData(data.data(), 30));
    EXPECT_TRUE(ranged->OnData(data.data(), 20));
    EXPECT_TRUE(ranged->IsComplete());
    EXPECT_FALSE(ranged->OnData(data.data(), 1));
    // 51 bytes exceed the open-ended slice's 50, so the whole delivery is refused and none of it
    // is counted.
    EXPECT_FALSE(open_ended->OnData(data.data(), 51));
    EXPECT_EQ(open_ended->Downloaded(), 0);
    EXPECT_FALSE(open_ended->OnData(data.data(), 1));  // refused for the rest of the transfer
    ASSERT_FALSE(run.log.Errors().empty());
    // The first error comes from the ranged slice: the 50 bytes it holds plus the 1 extra byte
    // make 51 of its 50.
    EXPECT_EQ(run.log.Errors()[0], "[downloader] Slice[0] received more than its range: 51/50.");
    ranged->Stop(multi);
    open_ended->Stop(multi);
    curl_multi_cleanup(multi);
}

// With a 4096-byte cache and the disk limited to 6000 bytes, the second delivery writes the first
// full cache (0..4095), and the third writes the second cache at 4096, where only 1904 bytes fit
// before the limit.
TEST(SliceTest, ADiskThatRefusesAWriteFailsTheDelivery) {
    TestRun run(16384);
    CURLM* multi = curl_multi_init();
    auto slice = std::make_shared<Slice>(0, 0, 16383, 0, run.manager);
    ASSERT_EQ(slice->Start(multi, 4096, -1, ""), SUCCESSED);
    const std::string data = Pattern(16384);
    testing_support::ScopedFileSizeLimit limit(6000);
    EXPECT_TRUE(slice->OnData(data.data(), 4096));
    EXPECT_TRUE(slice->OnData(data.data() + 4096, 4096));  // the first cache fill reaches the disk
    EXPECT_EQ(slice->written(), 4096);
    EXPECT_FALSE(slice->OnData(data.data() + 8192, 4096));  // the second only in part
    // After a short write, written counts only what reached the disk and the rest of the cache is
    // dropped.
    EXPECT_EQ(slice->written(), 6000);                      // exactly what is on disk
    EXPECT_EQ(slice->cached(), 0);
    // The next delivery would land at 6000, past the limit, so it fails too; Downloaded stays at
    // written plus cached, 6000 + 0.
    EXPECT_FALSE(slice->OnData(data.data() + 6000, 10));  // nothing more is stored at a shifted offset
    EXPECT_EQ(slice->Downloaded(), 6000);
    slice->Stop(multi);
    curl_multi_cleanup(multi);
    EXPECT_EQ(run.Temp().substr(0, 6000), data.substr(0, 6000));
}

// Four slices split 100000 bytes into three ranges of 30000 and an open-ended rest; slice 1 starts
// with 5000 bytes already on disk, which are written into the file first so that resuming is
// checked against the real content.
TEST(SliceTest, TransfersWriteEachRangeInPlace) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    const std::string source = Pattern(100000, 3);
    pub.Write("source.bin", source);
    TestRun run(100000, pub.Url("/source.bin"));
    // Slice 1 resumes: its first 5000 bytes are already in the file.
    ASSERT_EQ(run.manager->TempFile()->Write(30000, source.data() + 30000, 5000), 5000u);
    const std::vector<std::shared_ptr<Slice>> slices = {
        std::make_shared<Slice>(0, 0, 29999, 0, run.manager),
        std::make_shared<Slice>(1, 30000, 59999, 5000, run.manager),
        std::make_shared<Slice>(2, 60000, 89999, 0, run.manager),
        std::make_shared<Slice>(3, 90000, -1, 0, run.manager),
    };
    CURLM* multi = curl_multi_init();
    for (const auto& s : slices) {
        // Each slice gets a 10000-byte cache and no speed limit, and all of them share one multi
        // handle.
        ASSERT_EQ(s->Start(multi, 10000, -1, ""), SUCCESSED);
    }
    const auto results = Drive(multi);
    ASSERT_EQ(results.size(), slices.size());
    for (const auto& s : slices) {
        // Results are keyed by easy handle, so this lookup must come before Stop releases the
        // handle.
        EXPECT_EQ(results.at(s->Handle()), CURLE_OK) << s->index();
        EXPECT_TRUE(s->IsComplete()) << s->index();
        s->Stop(multi);
        EXPECT_EQ(s->written(), s->Length()) << s->index();
    }
    curl_multi_cleanup(multi);
    // The whole temporary file matching the source shows that each slice wrote only inside its own
    // range.
    EXPECT_TRUE(run.Temp() == source);
}

// A single open-ended slice with no cache writes each delivery directly, so the 50000-byte limit
// cuts off the transfer at exactly that offset.
TEST(SliceTest, ATransferWhoseWritesFailEndsWithAWriteError) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    const std::string source = Pattern(100000, 5);
    pub.Write("source.bin", source);
    TestRun run(100000, pub.Url("/source.bin"));
    auto slice = std::make_shared<Slice>(0, 0, -1, 0, run.manager);
    CURLM* multi = curl_multi_init();
    ASSERT_EQ(slice->Start(multi, 0, -1, ""), SUCCESSED);
    std::map<CURL*, CURLcode> results;
    {
        // The limit applies only while the transfer runs and is lifted before Stop and the file is
        // read back.
        testing_support::ScopedFileSizeLimit limit(50000);
        results = Drive(multi);
    }
    ASSERT_EQ(results.size(), 1u);
    // The refused write ends curl's transfer with CURLE_WRITE_ERROR, not with a network error.
    EXPECT_EQ(results.begin()->second, CURLE_WRITE_ERROR);
    EXPECT_FALSE(slice->IsComplete());
    slice->Stop(multi);
    // written equals exactly the bytes the disk accepted before the limit.
    EXPECT_EQ(slice->written(), 50000);
    EXPECT_EQ(run.Temp().substr(0, 50000), source.substr(0, 50000));
    curl_multi_cleanup(multi);
}

}  // namespace
}  // namespace DOWNLOADER
