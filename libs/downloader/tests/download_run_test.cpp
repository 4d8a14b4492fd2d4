// Whole downloads against the local publisher service: slices, resume, control, verification and faults.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "downloader/downloader.h"
#include "downloader_private.h"
#include "entry_handler.h"
#include "file_digest.h"
#include "publisher/pattern_file.h"
#include "publisher/test_server.h"
#include "run_support.h"
#include "slice.h"
#include "slice_manager.h"
#include "test_support.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace DOWNLOADER {
namespace {

using publisher::Fault;
using publisher::IsPatternFile;
using testing_support::ErrorLines;
using testing_support::Exists;
using testing_support::GetRanges;
using testing_support::Outcome;
using testing_support::ReadIndex;
using testing_support::Watch;

std::string Md5Of(const std::filesystem::path& path) {
    std::string digest;
    EXPECT_EQ(CalcFileMd5(path.string(), nullptr, digest), SUCCESSED);
    return digest;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The ranges a run must ask for to complete what `index` records.
std::vector<std::string> MissingRanges(const ResumeIndex& index) {
    std::vector<std::string> ranges;
    for (const IndexSlice& s : index.slices) {
        const int64_t last = s.end >= 0 ? s.end : index.file_size - 1;
        if (s.begin + s.capacity > last) {
            continue;
        }
        ranges.push_back("bytes=" + std::to_string(s.begin + s.capacity) + "-" +
                         (s.end >= 0 ? std::to_string(s.end) : std::string()));
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

class DownloadRunTest : public ::testing::Test {
protected:
    void SetUp() override { Downloader::GlobalInit(); }
};

TEST_F(DownloadRunTest, FourSlicesOfALargeFileArriveWholeAndVerified) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 64 << 20;
    const auto served = pub.WritePattern("game/pack.bin", kSize);
    testkit::TempDir dir;
    const std::string target = dir.Sub("out/pack.bin");
    testkit::WriteFile(target, "an older version");  // replaced by the verified download

    Downloader d;
    ErrorLines errors;
    errors.Attach(d);
    ASSERT_EQ(d.setThreadNum(10), SUCCESSED);  // only 4 slices: 4 transfers
    ASSERT_EQ(d.setSlicePolicy(FIXED_SLICE_COUNT, 4), SUCCESSED);
    ASSERT_EQ(d.setDiskCacheSize(8 << 20), SUCCESSED);
    ASSERT_EQ(d.setHashVerifyPolicy(ALWAYS_VERIFY, MD5, Upper(Md5Of(served))), SUCCESSED);
    Watch watch;
    const auto future =
        d.start(pub.Url("/game/pack.bin"), target, watch.OnResult(), watch.OnProgress(), watch.OnSpeed());
    EXPECT_EQ(Outcome(future), SUCCESSED) << errors.All();

    EXPECT_EQ(watch.Results(), std::vector<Result>{SUCCESSED});
    EXPECT_FALSE(watch.LateReport());
    for (int64_t total : watch.Totals()) {
        EXPECT_EQ(total, kSize);
    }
    const auto progress = watch.Progress();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), kSize);  // the last report, made after the transfer, has the final figures
    EXPECT_TRUE(IsPatternFile(target, kSize));
    EXPECT_FALSE(Exists(target + ".tmp"));
    EXPECT_FALSE(Exists(target + ".dlindex"));
    EXPECT_EQ(d.state(), IDLE);
    EXPECT_EQ(d.originFileSize(), -1);

    const auto entries = pub->log().ForPath("/game/pack.bin");
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.method == "HEAD"; }),
              1);
    EXPECT_EQ(GetRanges(entries), (std::vector<std::string>{"bytes=0-16777215", "bytes=16777216-33554431",
                                                            "bytes=33554432-50331647", "bytes=50331648-"}));
}

TEST_F(DownloadRunTest, AStoppedRunResumesWithOnlyTheMissingRanges) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 8 << 20;
    pub.WritePattern("f.bin", kSize);
    pub->faults().Set("/f.bin", {.method = "GET", .throttle_bytes_per_second = 1 << 20});
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");

    Downloader d;
    ErrorLines errors;
    errors.Attach(d);
    Event stop;
    d.setThreadNum(4);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 4);
    d.setDiskCacheSize(4 << 20);
    d.setStopEvent(&stop);
    Watch watch;
    auto future = d.start(pub.Url("/f.bin"), target, watch.OnResult(), watch.OnProgress(), {});
    ASSERT_TRUE(watch.WaitProgress([&](const auto& p) { return !p.empty() && p.back() >= kSize / 2; }));
    stop.set();  // the caller's stop event ends the run as stop() does
    EXPECT_EQ(Outcome(future), CANCELED);
    EXPECT_EQ(watch.Results(), std::vector<Result>{CANCELED});
    EXPECT_FALSE(Exists(target));

    // The caches reached the file and the index says so: the next run asks only for the rest.
    const ResumeIndex index = ReadIndex(target);
    int64_t kept = 0;
    for (const auto& s : index.slices) {
        kept += s.capacity;
    }
    EXPECT_GE(kept, kSize / 2);
    EXPECT_LT(kept, kSize);
    const std::vector<std::string> missing = MissingRanges(index);
    ASSERT_FALSE(missing.empty());

    stop.unset();
    pub->faults().ClearAll();
    pub->log().Clear();
    watch.Reset();
    future = d.start(pub.Url("/f.bin"), target, watch.OnResult(), watch.OnProgress(), {});
    EXPECT_EQ(Outcome(future), SUCCESSED) << errors.All();
    EXPECT_TRUE(IsPatternFile(target, kSize));
    EXPECT_EQ(GetRanges(pub->log().ForPath("/f.bin")), missing);
}

// The index as the last durable save of a run left it, copied aside when that save has put it in place.
std::string g_index_path;
std::string g_index_copy;

void CopyIndexAside(int step) {
    if (step == 3) {
        g_index_copy = testkit::ReadFile(g_index_path);
    }
}

// A run killed at the end of a whole download: before the temporary file is renamed onto the target, or
// after it but before the index is removed. The next run finishes it with no byte fetched again (only the
// size request), the whole file checked by its digest, and nothing left beside it. A target of other bytes
// of the same size beside such an index is never taken: it is fetched afresh.
TEST_F(DownloadRunTest, ARunKilledAtItsEndIsFinishedByTheNextWithoutFetchingAgain) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 4 << 20;
    const auto served = pub.WritePattern("f.bin", kSize);
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");
    const struct {
        const char* name;
        std::function<void()> cut;  // turns a finished download into what the kill left
        bool fetched_again;
    } cases[] = {
        {"killed before the rename", [&] { std::filesystem::rename(target, target + ".tmp"); }, false},
        {"killed after the rename, before the index went", [] {}, false},
        {"another file of that size at the target",
         [&] { testkit::WriteFile(target, std::string(kSize, 'x')); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        d.setThreadNum(4);
        d.setSlicePolicy(FIXED_SLICE_COUNT, 4);
        d.setHashVerifyPolicy(ALWAYS_VERIFY, MD5, Md5Of(served));
        g_index_path = target + ".dlindex";
        g_index_copy.clear();
        SliceManager::SetDurableSaveHookForTesting(&CopyIndexAside);
        auto future = d.start(pub.Url("/f.bin"), target, {}, {}, {});
        EXPECT_EQ(Outcome(future), SUCCESSED) << errors.All();
        SliceManager::SetDurableSaveHookForTesting(nullptr);
        ASSERT_FALSE(g_index_copy.empty());
        ResumeIndex complete;
        std::string error;
        ASSERT_EQ(DecodeResumeIndex(g_index_copy, complete, error), IndexDecodeResult::kOk) << error;
        EXPECT_TRUE(MissingRanges(complete).empty())
            << "the index before the rename does not count every byte";

        testkit::WriteFile(target + ".dlindex", g_index_copy);
        c.cut();
        pub->log().Clear();
        future = d.start(pub.Url("/f.bin"), target, {}, {}, {});
        EXPECT_EQ(Outcome(future), SUCCESSED) << errors.All();
        EXPECT_TRUE(IsPatternFile(target, kSize));
        EXPECT_FALSE(Exists(target + ".tmp"));
        EXPECT_FALSE(Exists(target + ".dlindex"));
        EXPECT_FALSE(errors.Has("Temp file cannot read/write")) << errors.All();
        EXPECT_EQ(GetRanges(pub->log().ForPath("/f.bin")).empty(), !c.fetched_again) << errors.All();
    }
}

TEST_F(DownloadRunTest, PauseHoldsTheTransferResumeContinuesAndAStopWhilePausedEndsTheRun) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 8 << 20;
    pub.WritePattern("f.bin", kSize);
    pub->faults().Set("/f.bin", {.method = "GET", .throttle_bytes_per_second = 256 << 10});
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");

    Downloader d;
    ErrorLines errors;
    errors.Attach(d);
    d.setThreadNum(2);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 2);
    Watch watch;
    auto future = d.start(pub.Url("/f.bin"), target, watch.OnResult(), watch.OnProgress(), watch.OnSpeed());
    ASSERT_TRUE(watch.WaitProgress([](const auto& p) { return !p.empty() && p.back() > 0; }));
    ASSERT_TRUE(watch.WaitSpeed([](const auto& s) { return !s.empty() && s.back() > 0; }));

    d.pause(true);
    EXPECT_EQ(d.state(), PAUSED);
    // Once the run has seen the pause, nothing arrives any more: the reports stand still and the speed
    // drops to 0.
    ASSERT_TRUE(watch.WaitSpeed([](const auto& s) { return s.back() == 0; }));
    const size_t seen = watch.Progress().size();
    ASSERT_TRUE(watch.WaitProgress([&](const auto& p) { return p.size() >= seen + 3; }));
    const auto held = watch.Progress();
    EXPECT_EQ(held[seen], held[seen + 1]);
    EXPECT_EQ(held[seen + 1], held[seen + 2]);
    EXPECT_LT(held.back(), kSize);

    d.resume();
    EXPECT_EQ(d.state(), DOWNLOADING);
    ASSERT_TRUE(watch.WaitProgress([&](const auto& p) { return p.back() > held.back(); }));

    d.pause(true);
    d.stop();
    EXPECT_EQ(Outcome(future, std::chrono::seconds(20)), CANCELED);
    EXPECT_EQ(d.state(), IDLE);
    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(Exists(target + ".dlindex"));

    pub->faults().ClearAll();
    future = d.start(pub.Url("/f.bin"), target, {}, {}, {});
    EXPECT_EQ(Outcome(future), SUCCESSED) << errors.All();
    EXPECT_TRUE(IsPatternFile(target, kSize));
}

TEST_F(DownloadRunTest, AStopRightAfterStartIsNeverLost) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    pub.WritePattern("f.bin", 100000);
    testkit::TempDir dir;
    Downloader d;
    for (int i = 0; i < 5; ++i) {
        Watch watch;
        const std::string target = dir.Sub("f" + std::to_string(i) + ".bin");
        const auto future = d.start(pub.Url("/f.bin"), target, watch.OnResult(), {}, {});
        d.stop();
        EXPECT_EQ(Outcome(future), CANCELED) << i;
        EXPECT_EQ(watch.Results(), std::vector<Result>{CANCELED}) << i;
        EXPECT_FALSE(Exists(target)) << i;
    }
    // The downloader takes a new start after every run.
    const auto future = d.start(pub.Url("/f.bin"), dir.Sub("last.bin"), {}, {}, {});
    EXPECT_EQ(Outcome(future), SUCCESSED);
    EXPECT_TRUE(IsPatternFile(dir.Sub("last.bin"), 100000));
}

TEST_F(DownloadRunTest, StartRefusesWithoutUrlOrTargetAndWhileARunIsActive) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    pub.WritePattern("f.bin", 1 << 20);
    pub->faults().Set("/f.bin", {.method = "GET", .throttle_bytes_per_second = 64 << 10});
    testkit::TempDir dir;
    Downloader d;
    struct Case {
        std::string url;
        std::string target;
        Result expected;
    };
    for (const Case& c :
         {Case{"", dir.Sub("a.bin"), INVALID_URL}, Case{pub.Url("/f.bin"), "", INVALID_TARGET_FILE_PATH}}) {
        Watch watch;
        EXPECT_EQ(Outcome(d.start(c.url, c.target, watch.OnResult(), {}, {})), c.expected);
        EXPECT_EQ(watch.Results(), std::vector<Result>{c.expected});
        EXPECT_EQ(d.state(), IDLE);
    }

    Watch running;
    const auto future = d.start(pub.Url("/f.bin"), dir.Sub("f.bin"), running.OnResult(), {}, {});
    Watch refused;
    EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), dir.Sub("g.bin"), refused.OnResult(), {}, {})),
              ALREADY_DOWNLOADING);
    EXPECT_EQ(refused.Results(), std::vector<Result>{ALREADY_DOWNLOADING});
    EXPECT_EQ(d.targetFilePath(), dir.Sub("f.bin"));
    d.stop();
    EXPECT_EQ(Outcome(future), CANCELED);
    EXPECT_EQ(running.Results(), std::vector<Result>{CANCELED});
}

TEST_F(DownloadRunTest, AHashMismatchFailsAndTheNextRunStartsAfresh) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 1 << 20;
    testkit::TempDir dir;
    const auto good = dir.Sub("good.bin");
    ASSERT_TRUE(publisher::WritePatternFile(good, kSize));
    pub.WritePattern("f.bin", kSize, 7);  // a wrong file of the right size
    const std::string target = dir.Sub("out.bin");

    Downloader d;
    ErrorLines errors;
    errors.Attach(d);
    d.setThreadNum(4);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 4);
    d.setHashVerifyPolicy(ALWAYS_VERIFY, MD5, Md5Of(good));
    EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), HASH_VERIFY_NOT_PASS);
    EXPECT_TRUE(errors.Has("hash verify not pass"));
    EXPECT_FALSE(Exists(target));

    // The publisher now serves the right file. Every byte of the old one is on disk, but none can be
    // trusted: the next run fetches the whole file again.
    pub.WritePattern("f.bin", kSize);
    pub->log().Clear();
    EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), SUCCESSED) << errors.All();
    EXPECT_TRUE(IsPatternFile(target, kSize));
    EXPECT_EQ(GetRanges(pub->log().ForPath("/f.bin")),
              (std::vector<std::string>{"bytes=0-262143", "bytes=262144-524287", "bytes=524288-786431",
                                        "bytes=786432-"}));
}

// One misbehaving server per case: the run ends with the expected result, and the target is the whole
// file exactly when the result is SUCCESSED.
struct FaultCase {
    const char* name;
    publisher::Options options;
    std::function<void(publisher::TestServer&)> serve;  // after the file "f.bin" is written
    std::function<void(Downloader&, publisher::TestServer&)> configure;
    std::string path;  // requested path
    Result expected;
    int64_t size = 300000;
    std::optional<Result> next_run{};  // result of a second run after the faults are cleared
};

void Sliced(Downloader& d, publisher::TestServer&) {
    d.setThreadNum(3);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 3);
}

void SingleStream(Downloader& d, publisher::TestServer&) {
    d.setSlicePolicy(SINGLE_STREAM, 1);
}

TEST_F(DownloadRunTest, FaultsEndWithTheirResultAndNeverWithAWrongFile) {
    const auto fault = [](Fault f, std::string path = "/f.bin") {
        return [f, path](publisher::TestServer& pub) { pub->faults().Set(path, f); };
    };
    const auto expect = [](int64_t size, SizeCheck check) {
        return [size, check](Downloader& d, publisher::TestServer& pub) {
            Sliced(d, pub);
            d.setExpectedFileSize(size, check);
        };
    };
    const auto with_ca = [](Downloader& d, publisher::TestServer& pub) {
        Sliced(d, pub);
        d.setCAPath(pub.ca_file());
    };
    const FaultCase cases[] = {
        {"plain", {}, {}, Sliced, "/f.bin", SUCCESSED},
        {"no length at all", {}, fault({.chunked = true, .head_length = -1}), Sliced, "/f.bin", SUCCESSED},
        {"redirect answering with a zero length",
         {},
         [](publisher::TestServer& pub) {
             pub->faults().Set("/old.bin", {.redirect_to = "/f.bin"});
             pub->faults().Set("/f.bin", {.chunked = true, .head_length = -1});
         },
         Sliced,
         "/old.bin",
         SUCCESSED},
        {"no length, cut short",
         {},
         fault({.close_after_bytes = 100000, .chunked = true, .head_length = -1}),
         Sliced,
         "/f.bin",
         SLICE_DOWNLOAD_FAILED},
        {"HEAD fails",
         {},
         fault({.method = "HEAD", .status = 404}),
         Sliced,
         "/f.bin",
         FETCH_FILE_INFO_FAILED},
        {"404 body",
         {},
         fault({.method = "GET", .status = 404, .status_body = "no such file"}),
         Sliced,
         "/f.bin",
         SLICE_DOWNLOAD_FAILED},
        // The whole file for a range: the server serves no ranges, and one stream from byte 0 finishes.
        {"Range ignored", {}, fault({.method = "GET", .ignore_range = true}), Sliced, "/f.bin", SUCCESSED},
        {"HEAD tells another size",
         {},
         fault({.method = "HEAD", .head_length = 200000}),
         Sliced,
         "/f.bin",
         SLICE_DOWNLOAD_FAILED},
        {"connection dropped mid-slice",
         {},
         fault({.method = "GET", .times = 1, .close_after_bytes = 50000}),
         Sliced,
         "/f.bin",
         SLICE_DOWNLOAD_FAILED,
         300000,
         SUCCESSED},
        {"ranges refused", {}, fault({.accept_ranges_none = true}), Sliced, "/f.bin", SUCCESSED},
        {"empty file", {}, {}, Sliced, "/f.bin", SUCCESSED, 0},
        {"empty file, expected hash of other bytes",
         {},
         {},
         [](Downloader& d, publisher::TestServer& pub) {
             Sliced(d, pub);
             d.setHashVerifyPolicy(ALWAYS_VERIFY, MD5, "0cc175b9c0f1b6a831c399e269772661");  // MD5 of "a"
         },
         "/f.bin",
         HASH_VERIFY_NOT_PASS,
         0},
        {"TLS without the CA", {.tls = true}, {}, Sliced, "/f.bin", FETCH_FILE_INFO_FAILED},
        {"TLS with the caller's CA", {.tls = true}, {}, with_ca, "/f.bin", SUCCESSED},
        {"Content-MD5 checked",
         {.content_md5 = publisher::Md5Header::kHex},
         {},
         [](Downloader& d, publisher::TestServer& pub) {
             Sliced(d, pub);
             d.setContentMd5Enabled(true);
         },
         "/f.bin",
         SUCCESSED},
        {"Content-MD5 of other bytes",
         {},
         fault({.content_md5 = std::string("0cc175b9c0f1b6a831c399e269772661")}),
         [](Downloader& d, publisher::TestServer& pub) {
             Sliced(d, pub);
             d.setContentMd5Enabled(true);
         },
         "/f.bin",
         HASH_VERIFY_NOT_PASS},
        {"single stream", {}, {}, SingleStream, "/f.bin", SUCCESSED},
        {"single stream, 404 body",
         {},
         fault({.status = 404, .status_body = "no such file"}),
         SingleStream,
         "/f.bin",
         SLICE_DOWNLOAD_FAILED},
        {"single stream, cut short",
         {},
         fault({.close_after_bytes = 100000}),
         SingleStream,
         "/f.bin",
         SLICE_DOWNLOAD_FAILED},
        // The record says the file has fewer bytes than the server sends.
        {"announced above the expected size",
         {},
         {},
         expect(299999, SIZE_AT_MOST),
         "/f.bin",
         FILE_SIZE_REFUSED},
        {"announced below the exact size", {}, {}, expect(300001, SIZE_EXACT), "/f.bin", FILE_SIZE_REFUSED},
        {"announced at the exact size", {}, {}, expect(300000, SIZE_EXACT), "/f.bin", SUCCESSED},
        {"announced below the most", {}, {}, expect(300001, SIZE_AT_MOST), "/f.bin", SUCCESSED},
        {"no length, body above the expected size",
         {},
         fault({.chunked = true, .head_length = -1}),
         expect(11, SIZE_AT_MOST),
         "/f.bin",
         FILE_SIZE_REFUSED},
        {"single stream, body above the expected size",
         {},
         {},
         [](Downloader& d, publisher::TestServer& pub) {
             SingleStream(d, pub);
             d.setExpectedFileSize(11);
         },
         "/f.bin",
         FILE_SIZE_REFUSED},
        {"single stream, no length, body below the exact size",
         {},
         fault({.chunked = true, .head_length = -1}),
         [](Downloader& d, publisher::TestServer& pub) {
             SingleStream(d, pub);
             d.setExpectedFileSize(300001, SIZE_EXACT);
         },
         "/f.bin",
         FILE_SIZE_REFUSED},
        // A drip that would take minutes ends at the time limit, keeping what arrived for the next run.
        {"time limit",
         {},
         fault({.method = "GET", .throttle_bytes_per_second = 20000}),
         [](Downloader& d, publisher::TestServer& pub) {
             Sliced(d, pub);
             d.setTimeLimit(1);
         },
         "/f.bin",
         TIME_LIMIT_EXCEEDED,
         3000000,
         SUCCESSED},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        publisher::TestServer pub(c.options);
        ASSERT_TRUE(pub.ok());
        pub.WritePattern("f.bin", static_cast<uint64_t>(c.size));
        if (c.serve) {
            c.serve(pub);
        }
        testkit::TempDir dir;
        const std::string target = dir.Sub("out/f.bin");
        Downloader d;
        ErrorLines errors;
        errors.Attach(d);
        c.configure(d, pub);
        EXPECT_EQ(Outcome(d.start(pub.Url(c.path), target, {}, {}, {})), c.expected) << errors.All();
        if (c.expected == SUCCESSED) {
            EXPECT_TRUE(IsPatternFile(target, static_cast<uint64_t>(c.size)));
            EXPECT_FALSE(Exists(target + ".tmp"));
            EXPECT_FALSE(Exists(target + ".dlindex"));
        } else {
            EXPECT_FALSE(Exists(target));
            EXPECT_EQ(testkit::ReadFile(target + ".tmp").find("no such file"), std::string::npos);
        }
        if (c.expected == FILE_SIZE_REFUSED || c.expected == HASH_VERIFY_NOT_PASS) {
            // A body that fails its checks is not kept.
            EXPECT_FALSE(Exists(target + ".tmp"));
            EXPECT_FALSE(Exists(target + ".dlindex"));
        }
        if (c.next_run) {
            pub->faults().ClearAll();
            c.configure(d, pub);
            d.setTimeLimit(0);
            EXPECT_EQ(Outcome(d.start(pub.Url(c.path), target, {}, {}, {})), *c.next_run) << errors.All();
            EXPECT_TRUE(IsPatternFile(target, static_cast<uint64_t>(c.size)));
        }
    }
}

TEST_F(DownloadRunTest, ARedirectedDownloadAsksTheFinalUrlAndResumesThere) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 300000;
    pub.WritePattern("f.bin", kSize);
    pub->faults().Set("/old.bin", {.redirect_to = "/f.bin"});
    pub->faults().Set("/f.bin", {.method = "GET", .times = 1, .close_after_bytes = 30000});
    testkit::TempDir dir;
    const std::string target = dir.Sub("f.bin");
    Downloader d;
    d.setThreadNum(1);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 2);
    d.setDiskCacheSize(0);
    EXPECT_EQ(Outcome(d.start(pub.Url("/old.bin"), target, {}, {}, {})), SLICE_DOWNLOAD_FAILED);
    EXPECT_EQ(ReadIndex(target).redirect_url, pub.Url("/f.bin"));
    EXPECT_EQ(Outcome(d.start(pub.Url("/old.bin"), target, {}, {}, {})), SUCCESSED);
    EXPECT_TRUE(IsPatternFile(target, kSize));
    // The slices went straight to the final URL; only the size requests saw the redirect.
    for (const auto& entry : pub->log().ForPath("/old.bin")) {
        EXPECT_EQ(entry.method, "HEAD");
    }
    EXPECT_EQ(GetRanges(pub->log().ForPath("/f.bin")),
              (std::vector<std::string>{"bytes=0-149999", "bytes=150000-", "bytes=30000-149999"}));
}

TEST_F(DownloadRunTest, TheCertificateBundleBesideTheProgramIsUsedWhenNoneIsSet) {
    publisher::TestServer pub({.tls = true});
    ASSERT_TRUE(pub.ok());
    pub.WritePattern("f.bin", 100000);
    testkit::TempDir program;
    testkit::WriteFile(program.path() / "resource/cer/cacert.pem", testkit::ReadFile(pub.ca_file()));
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", program.path().string());
    testkit::TempDir dir;
    for (SlicePolicy policy : {FIXED_SLICE_COUNT, SINGLE_STREAM}) {
        Downloader d;
        d.setSlicePolicy(policy, 2);
        const std::string target = dir.Sub("f" + std::to_string(policy) + ".bin");
        EXPECT_EQ(Outcome(d.start(pub.Url("/f.bin"), target, {}, {}, {})), SUCCESSED) << policy;
        EXPECT_TRUE(IsPatternFile(target, 100000)) << policy;
    }
}

// Runs in turn hand their connection on through a shared cache; a run that finds the cache held by a run
// still going uses its own connection, and the cache keeps the holder's for the next run.
TEST_F(DownloadRunTest, AConnectionCacheCarriesTheConnectionToTheNextRunInTurn) {
    publisher::TestServer pub({.tls = true});
    ASSERT_TRUE(pub.ok());
    for (const char* name : {"a.bin", "b.bin", "slow.bin", "c.bin"}) {
        pub.WritePattern(name, 70000);
    }
    // The slow file's answer waits until the run beside it has ended.
    publisher::HeldAnswer slow_answer(
        pub.server(), "/slow.bin",
        {200, "application/octet-stream", testkit::ReadFile(pub.root() / "slow.bin"), {}});
    testkit::TempDir dir;
    const auto cache = std::make_shared<ConnectionCache>();
    const auto port_of = [&](const std::string& path) {
        const std::vector<publisher::Request> requests = pub->log().ForPath(path);
        return requests.size() == 1 ? requests[0].remote_port : -1;
    };
    const auto run = [&](const std::string& name, bool flush_folder) {
        auto d = std::make_unique<Downloader>();
        d->setSlicePolicy(SINGLE_STREAM, 1);
        d->setCAPath(pub.ca_file());
        EXPECT_EQ(d->setConnectionCache(cache), SUCCESSED);
        EXPECT_EQ(d->setTargetFolderFlush(flush_folder), SUCCESSED);
        const std::shared_future<Result> done = d->start(pub.Url("/" + name), dir.Sub(name), {}, {}, {});
        return std::make_pair(std::move(d), done);
    };

    auto a = run("a.bin", false);
    EXPECT_EQ(Outcome(a.second), SUCCESSED);
    auto b = run("b.bin", true);
    EXPECT_EQ(Outcome(b.second), SUCCESSED);
    EXPECT_EQ(port_of("/b.bin"), port_of("/a.bin"));

    auto slow = run("slow.bin", false);  // holds the cache while the server waits
    ASSERT_TRUE(slow_answer.WaitAsked());
    auto beside = run("c.bin", false);
    const Result beside_result = Outcome(beside.second);
    slow_answer.Release();
    EXPECT_EQ(beside_result, SUCCESSED);
    EXPECT_EQ(Outcome(slow.second), SUCCESSED);
    EXPECT_NE(port_of("/c.bin"), port_of("/slow.bin"));
    EXPECT_EQ(port_of("/slow.bin"), port_of("/a.bin"));

    const int kept = port_of("/slow.bin");
    pub->log().Clear();
    auto after = run("c.bin", true);
    EXPECT_EQ(Outcome(after.second), SUCCESSED);
    EXPECT_EQ(port_of("/c.bin"), kept);
    for (const char* name : {"a.bin", "b.bin", "slow.bin", "c.bin"}) {
        EXPECT_TRUE(IsPatternFile(dir.Sub(name), 70000)) << name;
    }
}

TEST_F(DownloadRunTest, TheSpeedLimitHoldsAndChangesWhileRunning) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSmall = 3 << 20;
    constexpr int64_t kLarge = 8 << 20;
    pub.WritePattern("small.bin", kSmall);
    pub.WritePattern("large.bin", kLarge);
    testkit::TempDir dir;

    // 3 MiB at 512 KiB/s: about 6 s; a run that ignored the limit would take a fraction of a second.
    Downloader limited;
    limited.setSlicePolicy(FIXED_SLICE_COUNT, 1);
    limited.setMaxDownloadSpeed(512 << 10);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(Outcome(limited.start(pub.Url("/small.bin"), dir.Sub("a.bin"), {}, {}, {})), SUCCESSED);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1500));
    EXPECT_TRUE(IsPatternFile(dir.Sub("a.bin"), kSmall));

    // A live change reaches the running transfers: the new limit is shared among the two that run, not
    // among all four slices; lifting it lets a download that would take minutes finish.
    Downloader d;
    d.setThreadNum(2);
    d.setSlicePolicy(FIXED_SLICE_COUNT, 4);
    d.setMaxDownloadSpeed(32 << 10);
    Watch watch;
    const auto future = d.start(pub.Url("/large.bin"), dir.Sub("b.bin"), {}, watch.OnProgress(), {});
    ASSERT_TRUE(watch.WaitProgress([](const auto& p) { return !p.empty() && p.back() > 0; }));
    const auto& slices = DownloaderTestPeer::State(d).entry_handler->GetSliceManager()->Slices();
    const auto active = [&] {
        return std::count_if(slices.begin(), slices.end(),
                             [](const auto& slice) { return slice->TransferActive(); });
    };
    // The second transfer starts once the first answer has shown that the server serves ranges.
    ASSERT_TRUE(testkit::WaitUntil([&] { return active() == 2; }));
    EXPECT_EQ(d.setMaxDownloadSpeed(20000), SUCCESSED);
    std::vector<int64_t> shares;
    for (const auto& slice : slices) {
        if (slice->TransferActive()) {
            shares.push_back(slice->SpeedLimit());
        }
    }
    EXPECT_EQ(shares, (std::vector<int64_t>{10000, 10000}));
    EXPECT_EQ(d.setMaxDownloadSpeed(0), SUCCESSED);
    EXPECT_EQ(Outcome(future, std::chrono::seconds(60)), SUCCESSED);
    EXPECT_TRUE(IsPatternFile(dir.Sub("b.bin"), kLarge));
}

// A small file under a limit takes the time the limit gives it: a transfer starts with no budget and takes
// nothing on credit, so a file of one delivery or less (every item of a list is a transfer of its own) is
// held like any other.
TEST_F(DownloadRunTest, ASmallFileTakesItsTimeUnderALimit) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    testkit::TempDir dir;
    const struct {
        const char* name;
        const char* file;
        int64_t size;
    } cases[] = {{"less than a delivery", "less.bin", 4 << 10},
                 {"one delivery", "one.bin", 16 << 10},
                 {"a few deliveries", "few.bin", 40 << 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pub.WritePattern(c.file, static_cast<uint64_t>(c.size));
        Downloader d;
        d.setSlicePolicy(FIXED_SLICE_COUNT, 1);
        d.setMaxDownloadSpeed(static_cast<int>(c.size));  // one second's worth
        const auto begun = std::chrono::steady_clock::now();
        const std::string target = dir.Sub(c.file);
        EXPECT_EQ(Outcome(d.start(pub.Url(std::string("/") + c.file), target, {}, {}, {})), SUCCESSED);
        EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
        EXPECT_TRUE(IsPatternFile(target, static_cast<uint64_t>(c.size)));
    }
}

// The limit by the limiter's own clock, moved by the test in quarter seconds over 30 s: after each step the
// file holds no more than the limit allows since the start, and once every transfer runs it takes what the
// limit gives (less at most one delivery per transfer that waits for its budget), so the rate holds over any
// stretch of time, not only on average. libcurl's own limit let a burst of 1.6 MB through at once and then
// held the transfer for seconds.
TEST_F(DownloadRunTest, TheLimitHoldsByTheLimitersClock) {
    publisher::TestServer pub;
    ASSERT_TRUE(pub.ok());
    constexpr int64_t kSize = 8 << 20;
    pub.WritePattern("limited.bin", kSize);
    testkit::TempDir dir;
    constexpr int64_t kRate = 200 << 10;
    constexpr int64_t kDelivery = 16 << 10;  // a limited transfer's read size
    constexpr int64_t kStepMs = 250;
    struct Case {
        const char* name;
        int threads;
        int slices;
    };
    for (const Case& c : {Case{"one transfer", 1, 1}, Case{"two transfers", 2, 2}}) {
        SCOPED_TRACE(c.name);
        tqn::ManualClock clock;
        Downloader d;
        d.setThreadNum(c.threads);
        d.setSlicePolicy(FIXED_SLICE_COUNT, c.slices);
        d.setMaxDownloadSpeed(static_cast<int>(kRate));
        DownloaderPrivate& state = DownloaderTestPeer::State(d);
        state.clock = &clock;
        const auto future =
            d.start(pub.Url("/limited.bin"), dir.Sub(std::string(c.name) + ".bin"), {}, {}, {});
        const auto manager = [&state] {
            std::lock_guard<std::mutex> lock(state.mutex);
            return state.entry_handler ? state.entry_handler->GetSliceManager() : nullptr;
        };
        const auto downloaded = [&] {
            const auto m = manager();
            return m ? m->Downloaded() : int64_t{0};
        };
        const auto active = [&] {
            const auto m = manager();
            return m ? std::count_if(m->Slices().begin(), m->Slices().end(),
                                     [](const auto& slice) { return slice->TransferActive(); })
                     : 0;
        };
        ASSERT_TRUE(testkit::WaitUntil([&] { return active() > 0; }));
        EXPECT_EQ(downloaded(), 0);  // nothing before the limit's clock has given any budget
        // The second transfer begins once the first answer has shown that the server serves ranges.
        int64_t ms = 0;
        while (active() < c.slices) {
            ASSERT_LT(ms, 5000);
            ms += kStepMs;
            clock.Advance(std::chrono::milliseconds(kStepMs));
            testkit::WaitUntil([&] { return active() == c.slices; }, {}, std::chrono::milliseconds(500));
            ASSERT_LE(downloaded(), kRate * ms / 1000) << ms << " ms";
        }
        const int64_t from_ms = ms;
        const auto slices = manager()->Slices();
        std::vector<int64_t> from;
        for (const auto& slice : slices) {
            from.push_back(slice->Downloaded());
        }
        const int64_t share = kRate / c.slices;
        for (; ms <= 30000; ms += kStepMs) {
            clock.Advance(std::chrono::milliseconds(kStepMs));
            const int64_t given = share * (ms + kStepMs - from_ms) / 1000 - kDelivery;
            for (size_t i = 0; i < slices.size(); ++i) {
                ASSERT_TRUE(testkit::WaitUntil([&] { return slices[i]->Downloaded() - from[i] >= given; }))
                    << ms << " ms, slice " << i << ": " << slices[i]->Downloaded() - from[i] << " of "
                    << given;
            }
            ASSERT_LE(downloaded(), kRate * (ms + kStepMs) / 1000) << ms << " ms";
        }
        d.setMaxDownloadSpeed(0);
        EXPECT_EQ(Outcome(future), SUCCESSED);
        // Deliveries held back and handed over again are stored once, in their place.
        EXPECT_TRUE(IsPatternFile(dir.Sub(std::string(c.name) + ".bin"), kSize));
    }
}

}  // namespace
}  // namespace DOWNLOADER
