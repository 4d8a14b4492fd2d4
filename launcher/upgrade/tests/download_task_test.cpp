// The download task on a task queue of its own, against the local publisher with two loopback hosts as the
// download domains.

#include "upgrade/download_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>

#include <nlohmann/json.hpp>

#include "download_test_support.h"
#include "taskqueue/task_queue.h"
#include "timber/memory_tree.h"

namespace um {
namespace {

using namespace std::chrono_literals;
using testing_support::Outcomes;
using testing_support::WaitUntil;

// A clock whose ticks move two seconds at every read: each progress sample sees a long interval.
class TwoSecondsPerReadClock final : public tqn::Clock {
public:
    std::chrono::steady_clock::time_point Ticks() const override {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(2 * ++reads_));
    }
    std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
    int reads() const { return reads_.load(); }

private:
    mutable std::atomic<int> reads_{0};
};

class DownloadTaskTest : public testing_support::DownloadFixture {
protected:
    // A task for item, queued on its own one-worker queue; outcomes_ receives its reports.
    std::shared_ptr<CDownloadTask> Run(const GAMELAUNCHER::DownloadItem& item,
                                       const std::function<void(CDownloadTask&)>& configure = {}) {
        auto task = std::make_shared<CDownloadTask>();
        task->Init(
            item, nullptr, 0,
            [this](const GAMELAUNCHER::DownloadItem& done, CDownloadItemResult result) {
                outcomes_.Add(done, result);
            },
            "", 3);
        if (configure)
            configure(*task);
        batch_ = queue_.add({task});
        return task;
    }
    bool WaitEnded() {
        return WaitUntil([this] { return batch_ && batch_->isComplete(); });
    }
    nlohmann::json Details() {
        const auto results = outcomes_.Results();
        return results.empty() ? nlohmann::json() : nlohmann::json::parse(results.back().extend)["details"];
    }

    Outcomes outcomes_;
    n11::tq::TaskQueue queue_{1};
    std::shared_ptr<n11::tq::TaskBatch> batch_;
};

TEST(DownloadTaskHelpers, SpeedLimitIsClampedToIntAndSamplesNeverGoNegative) {
    const struct {
        std::int64_t limit;
        int expected;
    } limits[] = {{0, 0},
                  {-1, -1},
                  {1000, 1000},
                  {INT_MAX, INT_MAX},
                  {2147483648LL, INT_MAX},
                  {5000000000LL, INT_MAX},
                  {-5000000000LL, -1}};
    for (const auto& c : limits)
        EXPECT_EQ(ClampSpeedLimit(c.limit), c.expected) << c.limit;

    const struct {
        std::int64_t gain, elapsed, expected;
    } samples[] = {{3000, 1500, 2000}, {0, 1000, 0}, {-4000000, 1000, 0}, {500, 0, 0}};
    for (const auto& c : samples)
        EXPECT_EQ(SampleSpeed(c.gain, c.elapsed), c.expected) << c.gain << " / " << c.elapsed;

    // An attempt may take five minutes plus its size at 16 KiB/s, bounded for the downloader's int.
    const struct {
        std::int64_t size;
        int seconds;
    } limits_by_size[] = {{0, 300}, {-5, 300}, {11, 300}, {16384 * 100, 400}, {1LL << 62, INT_MAX}};
    for (const auto& c : limits_by_size)
        EXPECT_EQ(TransferTimeLimitSeconds(c.size), c.seconds) << c.size;
}

// The slow host is left once: the switch waits on a busy pool while later samples stay slow, yet only one
// is posted; then 10034 is reported, the slow host leaves the list, the download goes on from the other
// host with its attempts granted anew, and one final 0 follows. The other host serves the very file, or
// (true) its own copy of the bytes under other validators, as two nginx hosts do: the part is continued
// there either way, and the md5 checks the result.
class SlowHostSwitchTest : public DownloadTaskTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlowHostSwitchTest, SlowHostIsLeftOnceForTheOtherDomain) {
    SetParallelCount(2);
    endpoints_->Edit([this](FakeEndpointValues& v) {
        v.parallel = true;
        v.threshold = 1000000;  // KiB/s: every sample is slow
        v.duration = 1;
        v.use_counts[Base(0)] = 1;  // the planner counted the item's host
    });
    host_ = std::make_shared<FakeUpgradeHost>(1);
    SetUpgradeHost(host_);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    host_->PostTask([released] { released.wait_for(20s); });

    constexpr std::int64_t kSize = 2 << 20;
    auto item = ServedItem("game/big.bin", kSize, 0);
    pub_->faults().Set("/game/big.bin", {.throttle_bytes_per_second = 128 << 10}, "127.0.0.1");
    if (GetParam()) {
        pub_.WritePattern("game/big-copy.bin", kSize, 0);
        pub_->faults().Set("/game/big.bin", {.serve_path = "/game/big-copy.bin"}, "127.0.0.2");
    }

    TwoSecondsPerReadClock clock;
    auto task = Run(item, [&clock](CDownloadTask& t) { t.SetClock(clock); });
    // Several samples found the transfer slow while the first switch still waits for the pool.
    ASSERT_TRUE(WaitUntil([&] { return clock.reads() >= 5; }));
    EXPECT_EQ(host_->posted_tasks(), 2);
    release.set_value();

    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{kDownloadHostSwitched, 0}));
    EXPECT_EQ(task->attemptsLeft(), 2);  // 3 granted by the switch, one used since
    EXPECT_EQ(Md5Of(item.path), item.md5);
    EXPECT_EQ(endpoints_->Values().domains, (std::vector<std::string>{Base(1)}));

    const auto gets = Gets("game/big.bin");
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets.front().host, "127.0.0.1");
    EXPECT_EQ(gets.back().host, "127.0.0.2");
    const std::string resumed = gets.back().Range();
    EXPECT_TRUE(!resumed.empty() && resumed.rfind("bytes=0-", 0) != 0) << resumed;

    const auto details = Details();
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0]["result"], DOWNLOADER::CANCELED);
    EXPECT_EQ(details[0]["url"], item.url);
    EXPECT_EQ(details[1]["result"], 0);
    EXPECT_EQ(details[1]["url"], Base(1) + "/game/big.bin");
}

INSTANTIATE_TEST_SUITE_P(OtherHost, SlowHostSwitchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OwnCopy" : "SameFile";
                         });

// With no other domain the slow host is kept, however often the switch is asked for.
TEST_F(DownloadTaskTest, SlowHostIsKeptWhenNoOtherDomainIsFree) {
    SetParallelCount(2);
    endpoints_->Edit([this](FakeEndpointValues& v) {
        v.domains = {Base(0)};
        v.parallel = true;
        v.threshold = 1000000;
        v.duration = 1;
    });
    auto item = ServedItem("game/slow.bin", 300 << 10, 0);
    pub_->faults().Set("/game/slow.bin", {.throttle_bytes_per_second = 200 << 10});
    TwoSecondsPerReadClock clock;
    Run(item, [&clock](CDownloadTask& t) { t.SetClock(clock); });
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{0}));
    EXPECT_EQ(endpoints_->Values().domains, (std::vector<std::string>{Base(0)}));
    EXPECT_EQ(Md5Of(item.path), item.md5);
}

// The edges of the slow-host rule: a speed limit turns the host switch off (the player asked for a slow
// transfer), and so does a single parallel download. Every sample is slow, yet the host stays.
TEST_F(DownloadTaskTest, NoHostSwitchUnderASpeedLimitOrWithOneParallelDownload) {
    const struct {
        const char* what;
        int parallel;
        std::int64_t limit;  // bytes per second, 0 none
    } cases[] = {{"a speed limit", 2, 64 << 20}, {"one parallel download", 1, 0}};
    std::vector<int> codes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetParallelCount(c.parallel);
        endpoints_->Edit([this](FakeEndpointValues& v) {
            v.domains = {Base(0), Base(1)};
            v.parallel = true;
            v.threshold = 1000000;  // KiB/s: every sample is slow
            v.duration = 1;
        });
        auto item = ServedItem(std::string("game/edge-") + std::to_string(c.parallel) + ".bin", 300 << 10, 0);
        pub_->faults().Set("/game/edge-" + std::to_string(c.parallel) + ".bin",
                           {.throttle_bytes_per_second = 200 << 10});
        TwoSecondsPerReadClock clock;
        Run(item, [&](CDownloadTask& t) {
            t.SetClock(clock);
            t.SetMaxDownloadSpeed(c.limit);
        });
        ASSERT_TRUE(WaitEnded());
        codes.push_back(0);
        EXPECT_EQ(outcomes_.Codes(), codes) << "no 10034: the host was not switched";
        EXPECT_EQ(endpoints_->Values().domains, (std::vector<std::string>{Base(0), Base(1)}));
        EXPECT_EQ(Md5Of(item.path), item.md5);
        EXPECT_GE(clock.reads(), 2) << "the transfer was sampled";
    }
}

// Setting the date while a download runs changes nothing: the samples are timed by the monotonic ticks, so
// the wall clock's jumps of an hour back and forth neither make the host look slow nor stall the item.
TEST_F(DownloadTaskTest, WallClockStepsNeitherSwitchTheHostNorStallTheDownload) {
    class SteppingWallClock final : public tqn::Clock {
    public:
        std::chrono::steady_clock::time_point Ticks() const override {
            return std::chrono::steady_clock::now();
        }
        std::chrono::system_clock::time_point Now() const override {
            const auto step = ++reads_ % 2 == 0 ? std::chrono::hours(1) : -std::chrono::hours(1);
            return std::chrono::system_clock::now() + step;
        }

    private:
        mutable std::atomic<int> reads_{0};
    };
    SetParallelCount(2);
    endpoints_->Edit([](FakeEndpointValues& v) {
        v.parallel = true;
        v.threshold = 1;  // KiB/s: only a stalled or mistimed transfer is slow
        v.duration = 1;
    });
    auto item = ServedItem("game/stepped.bin", 512 << 10, 0);
    pub_->faults().Set("/game/stepped.bin", {.throttle_bytes_per_second = 192 << 10});
    SteppingWallClock clock;
    Run(item, [&clock](CDownloadTask& t) { t.SetClock(clock); });

    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{0}));
    EXPECT_EQ(Md5Of(item.path), item.md5);
    EXPECT_EQ(endpoints_->Values().domains, (std::vector<std::string>{Base(0), Base(1)}));
    for (const auto& get : Gets("game/stepped.bin"))
        EXPECT_EQ(get.host, "127.0.0.1");
}

TEST_F(DownloadTaskTest, MissingFileOnOneHostMovesTheItemToTheNextDomain) {
    auto item = ServedItem("game/a.bin", 64 << 10, 0);
    pub_->faults().Set("/game/a.bin", {.status = 404}, "127.0.0.1");
    Run(item);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{0}));
    EXPECT_EQ(endpoints_->Values().select_indexes, (std::vector<std::uint32_t>{1}));
    const auto details = Details();
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0]["result"], DOWNLOADER::FETCH_FILE_INFO_FAILED);
    EXPECT_EQ(details[0]["msg"], "");
    EXPECT_EQ(details[1]["url"], Base(1) + "/game/a.bin");
    EXPECT_EQ(Md5Of(item.path), item.md5);
}

TEST_F(DownloadTaskTest, NetworkDownGivesThreeImmediateAttemptsAndNoAttemptList) {
    PULIB::ScopedConnectivityProbe offline([] { return false; });
    timber::ScopedMemoryTree logs;
    auto item = ServedItem("game/a.bin", 1024, 0);
    auto task = Run(item);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{kDownloadNetworkDown}));
    EXPECT_EQ(outcomes_.Results().back().extend, "");
    EXPECT_TRUE(task->attempts().empty());
    EXPECT_EQ(task->attemptsLeft(), -1);  // three attempts used, the fourth refused
    int lines = 0;
    for (const auto& r : logs->records())
        lines += r.message.find("network is not connetion") != std::string::npos;
    EXPECT_EQ(lines, 3);
    EXPECT_TRUE(pub_->log().Entries().empty());
}

// A stop that arrives while an attempt is setting up finds no downloader yet; the attempt must not then
// run the whole file.
TEST_F(DownloadTaskTest, StopBeforeTheDownloaderStartsEndsTheAttemptAtOnce) {
    auto item = ServedItem("game/a.bin", 1 << 20, 0);
    std::shared_ptr<CDownloadTask> task = std::make_shared<CDownloadTask>();
    PULIB::ScopedConnectivityProbe stopping([&task] {
        task->stop();
        return true;
    });
    task->Init(
        item, nullptr, 0,
        [this](const GAMELAUNCHER::DownloadItem& done, CDownloadItemResult result) {
            outcomes_.Add(done, result);
        },
        "", 3);
    batch_ = queue_.add({task});
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{DOWNLOADER::CANCELED}));
    EXPECT_EQ(task->state(), n11::tq::Task::kStopped);
    EXPECT_TRUE(pub_->log().Entries().empty());
}

}  // namespace
}  // namespace um
