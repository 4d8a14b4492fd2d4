/*
 * Checks the download retry policy. DecideAttemptEnd maps an owner's TransferRule and one
 * attempt's end (code, 1-based attempt number, online or not) to a verdict: a step, a host move, a
 * fresh start and a pause. RunAttemptLoop drives attempts through callbacks the caller supplies:
 * the request, the host switch, the network check, the pause, the stop check and the removal of
 * resume files. It logs each end under the caller's tag. The remaining tests cover the downloader
 * line forwarder, the shared downloader setup, and SlowHostWatch and RateSampler, which are given
 * explicit millisecond times and byte counts rather than reading a clock.
 */
#include "app/transfer_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "timber/memory_tree.h"

namespace {

using namespace std::chrono_literals;
using GAMELAUNCHER::AttemptEnd;
using GAMELAUNCHER::AttemptLoop;
using GAMELAUNCHER::AttemptStep;
using GAMELAUNCHER::DecideAttemptEnd;
using GAMELAUNCHER::LoopEnd;
using GAMELAUNCHER::RunAttemptLoop;
using GAMELAUNCHER::TransferRule;
namespace Rules = GAMELAUNCHER::TransferRules;

// Named codes from the downloader. The trailing numbers are those used in the case comments below.
constexpr int kCanceled = DOWNLOADER::CANCELED;                  // 10012
constexpr int kSliceFailed = DOWNLOADER::SLICE_DOWNLOAD_FAILED;  // 10028
constexpr int kInfoFailed = DOWNLOADER::FETCH_FILE_INFO_FAILED;  // 10031
constexpr int kUnknown = DOWNLOADER::UNKNOWN_ERROR;              // 10001
constexpr int kHashFailed = DOWNLOADER::HASH_VERIFY_NOT_PASS;    // 10029
constexpr int kHashBroken = DOWNLOADER::CALCULATE_HASH_FAILED;   // 10030
constexpr int kTooLarge = DOWNLOADER::FILE_SIZE_REFUSED;

// One expected verdict: the step, whether to move host, whether to start afresh, and the pause
// before the next attempt.
struct DecisionCase {
    const char* owner;
    TransferRule rule;
    int code;
    int attempt;
    bool online;
    AttemptStep step;
    bool next_host;
    bool fresh;
    std::chrono::milliseconds pause;
};

// Every owner's rule, as its own contract states it.
TEST(TransferPolicy, EachOwnersRuleDecidesWhatAnAttemptEndMeans) {
    // Each row gives the owner, rule, code, attempt number, online flag, then the expected step,
    // host move, fresh start and pause. For the manifest with 10028 online, the pause is 500 ms
    // after attempt 1 and 1500 ms after attempt 2, and it gives up at attempt 3. The same code
    // offline gives kOffline with no host move.
    const std::vector<DecisionCase> cases = {
        // The manifests (gamepack.json, launcher.json): 3 attempts with growing pauses; 10012 ends at once;
        // 10028 moves host (after the third attempt as well) and ends while offline; others keep the URL.
        {"manifest", Rules::Manifest(), 0, 1, true, AttemptStep::kDone, false, false, 0ms},
        {"manifest", Rules::Manifest(), kCanceled, 1, true, AttemptStep::kGiveUp, false, false, 0ms},
        {"manifest", Rules::Manifest(), kSliceFailed, 1, true, AttemptStep::kRetry, true, false, 500ms},
        {"manifest", Rules::Manifest(), kSliceFailed, 2, true, AttemptStep::kRetry, true, false, 1500ms},
        {"manifest", Rules::Manifest(), kSliceFailed, 3, true, AttemptStep::kGiveUp, true, false, 0ms},
        {"manifest", Rules::Manifest(), kSliceFailed, 2, false, AttemptStep::kOffline, false, false, 0ms},
        {"manifest", Rules::Manifest(), kInfoFailed, 1, false, AttemptStep::kRetry, false, false, 500ms},
        {"manifest", Rules::Manifest(), kTooLarge, 3, true, AttemptStep::kGiveUp, false, false, 0ms},
        // The game's file list: the same, but no host move after the third attempt.
        {"file list", Rules::FileList(), kSliceFailed, 2, true, AttemptStep::kRetry, true, false, 1500ms},
        {"file list", Rules::FileList(), kSliceFailed, 3, true, AttemptStep::kGiveUp, false, false, 0ms},
        {"file list", Rules::FileList(), kCanceled, 2, true, AttemptStep::kGiveUp, false, false, 0ms},
        {"file list", Rules::FileList(), kSliceFailed, 1, false, AttemptStep::kOffline, false, false, 0ms},
        // An upgrade item: 10031 and 10028 move host while the internet is reachable, stay offline; 10001
        // starts afresh; the task queue re-runs a canceled attempt only after a host switch; no pause.
        {"item", Rules::UpgradeItem(3), kInfoFailed, 1, true, AttemptStep::kRetry, true, false, 0ms},
        {"item", Rules::UpgradeItem(3), kSliceFailed, 1, false, AttemptStep::kRetry, false, false, 0ms},
        {"item", Rules::UpgradeItem(3), kSliceFailed, 3, true, AttemptStep::kGiveUp, true, false, 0ms},
        {"item", Rules::UpgradeItem(3), kUnknown, 1, true, AttemptStep::kRetry, false, true, 0ms},
        {"item", Rules::UpgradeItem(3), kCanceled, 1, true, AttemptStep::kRetry, false, false, 0ms},
        {"item", Rules::UpgradeItem(3), kTooLarge, 2, true, AttemptStep::kRetry, false, false, 0ms},
        {"item", Rules::UpgradeItem(5), kInfoFailed, 4, true, AttemptStep::kRetry, true, false, 0ms},
        // NetMgr: one attempt; a failed hash check starts the next download afresh.
        {"netmgr", Rules::NetMgrDownload(), 0, 1, true, AttemptStep::kDone, false, false, 0ms},
        {"netmgr", Rules::NetMgrDownload(), kHashFailed, 1, true, AttemptStep::kGiveUp, false, true, 0ms},
        {"netmgr", Rules::NetMgrDownload(), kHashBroken, 1, true, AttemptStep::kGiveUp, false, true, 0ms},
        {"netmgr", Rules::NetMgrDownload(), kSliceFailed, 1, true, AttemptStep::kGiveUp, false, false, 0ms},
        // The updater's installer: 10028 and 10031 move host, end the pass offline; no pause; 10012 retries.
        {"installer", Rules::Installer(), kInfoFailed, 1, true, AttemptStep::kRetry, true, false, 0ms},
        {"installer", Rules::Installer(), kSliceFailed, 2, false, AttemptStep::kOffline, false, false, 0ms},
        {"installer", Rules::Installer(), kCanceled, 1, true, AttemptStep::kRetry, false, false, 0ms},
        {"installer", Rules::Installer(), kHashFailed, 3, true, AttemptStep::kGiveUp, false, false, 0ms},
        // The home page's resource configuration: 10028 moves host (after the third attempt as well) and
        // ends offline; a file that cannot be used is fetched again from the same host; no pause.
        {"res config", Rules::ResConfig(), kSliceFailed, 1, true, AttemptStep::kRetry, true, false, 0ms},
        {"res config", Rules::ResConfig(), kSliceFailed, 3, true, AttemptStep::kGiveUp, true, false, 0ms},
        {"res config", Rules::ResConfig(), kSliceFailed, 1, false, AttemptStep::kOffline, false, false, 0ms},
        {"res config", Rules::ResConfig(), GAMELAUNCHER::kTransferUnusable, 2, true, AttemptStep::kRetry,
         false, false, 0ms},
        {"res config", Rules::ResConfig(), kInfoFailed, 3, true, AttemptStep::kGiveUp, false, false, 0ms},
    };
    for (const DecisionCase& c : cases) {
        // Only the decision function is checked here; no loop runs.
        const auto verdict = DecideAttemptEnd(c.rule, AttemptEnd{c.code, c.attempt, c.online});
        const std::string where = std::string(c.owner) + " code " + std::to_string(c.code) + " attempt " +
                                  std::to_string(c.attempt) + (c.online ? " online" : " offline");
        EXPECT_EQ(verdict.step, c.step) << where;
        EXPECT_EQ(verdict.next_host, c.next_host) << where;
        EXPECT_EQ(verdict.fresh, c.fresh) << where;
        EXPECT_EQ(verdict.pause, c.pause) << where;
    }
}

// Records what RunAttemptLoop asks for: each URL tried, each pause and each removal of resume
// files.
struct LoopFixture {
    std::vector<int> codes;  // the attempts' answers, in order
    std::vector<std::string> urls;
    std::vector<std::chrono::milliseconds> pauses;
    int removals = 0;

    // attempt records the URL and answers with the next code through at(). A loop that asks for
    // more attempts than there are codes throws out_of_range, which fails the test.
    AttemptLoop Make(TransferRule rule, bool online) {
        AttemptLoop loop;
        loop.rule = std::move(rule);
        loop.what = "test file";
        loop.attempt = [this](const std::string& url) {
            urls.push_back(url);
            return codes.at(urls.size() - 1);
        };
        // Appends "@attempt", so a host move is visible in the URLs: "u" after attempt 1 becomes
        // "u@1".
        loop.next_host = [](const std::string& url, int attempt) {
            return url + "@" + std::to_string(attempt);
        };
        loop.network_up = [online] { return online; };
        // Returning true lets the loop go on; AttemptLoopEnds swaps in one that returns false.
        loop.pause = [this](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
            return true;
        };
        loop.remove_resume_files = [this] { ++removals; };
        return loop;
    }
};

// With codes 10028, 10031, 10028 under the manifest rule, online: attempt 1 on "u" moves host to
// "u@1" and pauses 500 ms. Attempt 2 keeps "u@1" and pauses 1500 ms. Attempt 3 gives up.
TEST(TransferPolicy, AttemptLoopMovesHostsPausesAndLogsEachEndUnderItsOwner) {
    timber::ScopedMemoryTree logs;
    LoopFixture f;
    f.codes = {kSliceFailed, kInfoFailed, kSliceFailed};
    // The tag is made in this test function. The loop's lines are expected to carry this
    // function's name and this file, not those of the policy code.
    TRANSFER_LOG_TAG(tag);
    AttemptLoop loop = f.Make(Rules::Manifest(), true);
    loop.tag = tag;
    const LoopEnd end = RunAttemptLoop(loop, "u");

    EXPECT_EQ(end.step, AttemptStep::kGiveUp);
    EXPECT_EQ(end.code, kSliceFailed);
    EXPECT_EQ(end.attempts, 3);
    EXPECT_EQ(f.urls, (std::vector<std::string>{"u", "u@1", "u@1"}));
    EXPECT_EQ(end.last_url, "u@1") << "the URL asked last, not the host moved to after it";
    EXPECT_EQ(f.pauses, (std::vector<std::chrono::milliseconds>{500ms, 1500ms}));
    // The finish line names the last URL, the attempt count and the final code.
    ASSERT_TRUE(logs->contains("download test file finish.url: u@1, retry_count: 3, code: 10028"));
    const auto records = logs->records();
    for (const auto& record : records) {
        if (record.message.find("download test file") != std::string::npos) {
            EXPECT_EQ(record.level, timber::Info);
            EXPECT_NE(record.function.find("AttemptLoopMovesHostsPausesAndLogsEachEndUnderItsOwner"),
                      std::string::npos)
                << record.function;
            EXPECT_EQ(record.file, "transfer_policy_test.cpp");
        }
    }
}

// Rows cover: success on attempt 2; an immediate cancel; 10028 offline ending kOffline with its
// log line; a pause callback that stops, reported as a cancel after 1 attempt; an owner stop; and
// a hash failure under NetMgr that removes resume files once.
TEST(TransferPolicy, AttemptLoopEnds) {
    struct Case {
        const char* name;
        TransferRule rule;
        std::vector<int> codes;
        bool online;
        bool stop_pause;
        bool stop_after_failure;
        AttemptStep step;
        int code;
        int attempts;
        bool offline_line;
        int removals;
    };
    const std::vector<Case> cases = {
        {"success on the second",
         Rules::Manifest(),
         {kInfoFailed, 0},
         true,
         false,
         false,
         AttemptStep::kDone,
         0,
         2,
         false,
         0},
        {"cancel at once",
         Rules::Manifest(),
         {kCanceled},
         true,
         false,
         false,
         AttemptStep::kGiveUp,
         kCanceled,
         1,
         false,
         0},
        {"offline",
         Rules::Manifest(),
         {kSliceFailed},
         false,
         false,
         false,
         AttemptStep::kOffline,
         kSliceFailed,
         1,
         true,
         0},
        {"pause stopped",
         Rules::Manifest(),
         {kInfoFailed},
         true,
         true,
         false,
         AttemptStep::kGiveUp,
         kCanceled,
         1,
         false,
         0},
        {"owner stopped",
         Rules::Installer(),
         {kSliceFailed},
         false,
         false,
         true,
         AttemptStep::kGiveUp,
         kSliceFailed,
         1,
         false,
         0},
        {"fresh code",
         Rules::NetMgrDownload(),
         {kHashFailed},
         true,
         false,
         false,
         AttemptStep::kGiveUp,
         kHashFailed,
         1,
         false,
         1},
    };
    for (const Case& c : cases) {
        timber::ScopedMemoryTree logs;
        LoopFixture f;
        f.codes = c.codes;
        AttemptLoop loop = f.Make(c.rule, c.online);
        // A pause that answers false ends the loop as kGiveUp with kCanceled, not the attempt's
        // own 10031.
        if (c.stop_pause)
            loop.pause = [](std::chrono::milliseconds) { return false; };
        // For the installer offline, the row expects kGiveUp with the attempt's own code,
        // end.stopped set and no offline line, rather than kOffline.
        if (c.stop_after_failure)
            loop.stopped = [] { return true; };
        const LoopEnd end = RunAttemptLoop(loop, "u");
        EXPECT_EQ(end.step, c.step) << c.name;
        EXPECT_EQ(end.code, c.code) << c.name;
        EXPECT_EQ(end.attempts, c.attempts) << c.name;
        EXPECT_EQ(end.stopped, c.stop_after_failure) << c.name;
        // The offline line is logged only in the row that ends kOffline.
        EXPECT_EQ(logs->contains("network is not connetion."), c.offline_line) << c.name;
        EXPECT_EQ(f.removals, c.removals) << c.name;
    }
}

// true forwards at Error and false at Verbose. The "%" in the text must come through unchanged,
// and the record must name this test's function.
TEST(TransferPolicy, DownloaderLinesKeepTheirLevelAndOwner) {
    timber::ScopedMemoryTree logs;
    TRANSFER_LOG_TAG(tag);
    GAMELAUNCHER::ForwardDownloaderLine(tag, "slice 3 failed: 50%", true);
    GAMELAUNCHER::ForwardDownloaderLine(tag, "plan: 1 slice", false);
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, timber::Error);
    EXPECT_EQ(records[0].message, "slice 3 failed: 50%") << "the line is data, never a format";
    EXPECT_EQ(records[1].level, timber::Verbose);
    EXPECT_NE(records[1].function.find("DownloaderLinesKeepTheirLevelAndOwner"), std::string::npos);
}

// Applies one setup and reads it back. The expected results are: the shared disk cache size, 10
// threads, 3 file-info tries, one fixed slice, verification set to ALWAYS_VERIFY with the given
// md5, and exactly one User-Agent header with a fixed value.
TEST(TransferPolicy, SetUpGivesEveryDownloaderTheSameAgentAndCache) {
    DOWNLOADER::Downloader downloader;
    GAMELAUNCHER::TransferSetup setup;
    setup.slice_policy = DOWNLOADER::FIXED_SLICE_COUNT;
    setup.slice_value = 1;
    setup.connections = 10;
    setup.file_info_tries = 3;
    setup.md5 = "0123456789abcdef0123456789abcdef";
    GAMELAUNCHER::SetUpDownloader(downloader, setup);

    EXPECT_EQ(downloader.diskCacheSize(), GAMELAUNCHER::kTransferDiskCacheBytes);
    EXPECT_EQ(downloader.threadNum(), 10);
    EXPECT_EQ(downloader.fetchFileInfoRetryTimes(), 3);
    DOWNLOADER::SlicePolicy policy{};
    std::int64_t value = 0;
    downloader.slicePolicy(policy, value);
    EXPECT_EQ(policy, DOWNLOADER::FIXED_SLICE_COUNT);
    EXPECT_EQ(value, 1);
    DOWNLOADER::HashVerifyPolicy verify{};
    DOWNLOADER::HashType type{};
    std::string hash;
    downloader.hashVerifyPolicy(verify, type, hash);
    EXPECT_EQ(verify, DOWNLOADER::ALWAYS_VERIFY);
    EXPECT_EQ(hash, setup.md5);
    const auto headers = downloader.httpHeaders();
    ASSERT_EQ(headers.count("User-Agent"), 1u);
    EXPECT_EQ(headers.find("User-Agent")->second, "VantorLauncher/1.0 (Window; x86)");
}

// Restart(0) starts at t = 0. Three slow seconds give 3000 ms, not yet more than 3 s, and a fast
// second resets the count to 0. Three seconds with no bytes give 3000 ms again; at 8000 the count
// reaches 4000 and Sample returns true. After Skip(20000), the 20500 call comes within a second,
// so nothing is sampled, the 12 s gap is not counted and slow_ms stays 4000.
TEST(TransferPolicy, SlowHostWatchCountsOnlyContinuousSlowness) {
    // Threshold 10 KiB/s for more than 3 s; samples at most once a second.
    const GAMELAUNCHER::SlowHostRule rule{10, 3};
    GAMELAUNCHER::SlowHostWatch watch;
    watch.Restart(0);
    std::int64_t done = 0;
    EXPECT_FALSE(watch.Sample(rule, 500, done)) << "within the first second nothing is sampled";
    EXPECT_EQ(watch.slow_ms(), 0);
    for (std::int64_t t = 1000; t <= 3000; t += 1000) {
        done += 1024;  // 1 KiB/s: slow
        EXPECT_FALSE(watch.Sample(rule, t, done)) << t;
    }
    EXPECT_EQ(watch.slow_ms(), 3000);
    done += 20 * 1024;  // a fast second clears the slow time
    EXPECT_FALSE(watch.Sample(rule, 4000, done));
    EXPECT_EQ(watch.slow_ms(), 0);
    for (std::int64_t t = 5000; t <= 7000; t += 1000)
        EXPECT_FALSE(watch.Sample(rule, t, done)) << t;
    EXPECT_TRUE(watch.Sample(rule, 8000, done)) << "slow for 4 s, more than 3";
    watch.Skip(20000);  // a pause does not count as slow
    EXPECT_FALSE(watch.Sample(rule, 20500, done));
    EXPECT_EQ(watch.slow_ms(), 4000);
}

// The threshold is 10 × 1024 = 10240 bytes per second, and 0 s of allowed slowness means any slow
// second trips the watch. 10239 bytes in 1000 ms is slow and counts 1000 ms; 10240 and 10241 are
// not slow.
TEST(TransferPolicy, ATransferExactlyAtTheThresholdIsNotSlow) {
    const GAMELAUNCHER::SlowHostRule rule{10, 0};
    const struct {
        std::int64_t bytes_per_second;
        bool slow;
    } cases[] = {{10 * 1024 - 1, true}, {10 * 1024, false}, {10 * 1024 + 1, false}};
    for (const auto& c : cases) {
        GAMELAUNCHER::SlowHostWatch watch;
        watch.Restart(0, 0);
        EXPECT_EQ(watch.Sample(rule, 1000, c.bytes_per_second), c.slow) << c.bytes_per_second;
        EXPECT_EQ(watch.slow_ms(), c.slow ? 1000 : 0) << c.bytes_per_second;
    }
}

// The interval is 1000 ms from a start at t = 100 with a count of 0. At 900 only 800 ms have
// passed, so there is no sample. At 1100, 1000 ms have passed and the rate is 5000 per second. A
// forced take at 1300 comes at once, and its count fell from 5000 to 4000, so the rate is 0.
TEST(TransferPolicy, RateSamplerTakesAtMostOneSampleAnIntervalUnlessForced) {
    GAMELAUNCHER::RateSampler sampler(1000);
    sampler.Restart(100, 0);
    EXPECT_FALSE(sampler.Take(900, 5000));
    auto sample = sampler.Take(1100, 5000);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->elapsed_ms, 1000);
    EXPECT_EQ(sample->rate, 5000);
    sample = sampler.Take(1300, 4000, true);
    ASSERT_TRUE(sample) << "a forced sample (the final one) comes at once";
    EXPECT_EQ(sample->rate, 0) << "a count that went down is no negative rate";
}

}  // namespace
