// The multi-downloader against the local publisher with two loopback hosts as the download domains, and
// its progress sampling on a fake clock.

#include "upgrade/multi_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download_test_support.h"
#include "pulib/atomic_file.h"
#include "upgrade/upgrade_process_mgr.h"

namespace um {
namespace {

using namespace std::chrono_literals;
using testing_support::Outcomes;
using testing_support::WaitUntil;

struct Report {
    std::int64_t total = 0, done = 0;
};

class MultiDownloaderTest : public testing_support::DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        CUpgradeProcessMgr::GetInstance().Remove();
    }

    bool Start(CMultiDownloader& md, std::vector<GAMELAUNCHER::DownloadItem> items, std::int64_t base = 0) {
        return md.Start(
            std::move(items),
            [this](std::int64_t total, std::int64_t done) {
                std::lock_guard lock(mutex_);
                reports_.push_back({total, done});
            },
            [this](std::int64_t speed) {
                std::lock_guard lock(mutex_);
                speeds_.push_back(speed);
            },
            [this](std::int32_t code, const std::string& text) {
                std::lock_guard lock(mutex_);
                batches_.emplace_back(code, text);
            },
            [this](const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result) {
                outcomes_.Add(item, result);
            },
            base);
    }
    std::vector<Report> Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<std::int64_t> Speeds() {
        std::lock_guard lock(mutex_);
        return speeds_;
    }
    std::vector<std::pair<int, std::string>> Batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    // The files recorded in save/gameupgrade.dat, read back from the file.
    static std::vector<GameFileInfo> Recorded() {
        CUpgradeProcessMgr::GetInstance().Load();
        return CUpgradeProcessMgr::GetInstance().downloaded_file();
    }

    std::mutex mutex_;
    std::vector<Report> reports_;
    std::vector<std::int64_t> speeds_;
    std::vector<std::pair<int, std::string>> batches_;
    Outcomes outcomes_;
};

TEST_F(MultiDownloaderTest, ManySmallItemsOnThreeWorkersArriveVerifiedAndRecordedOnce) {
    std::vector<GAMELAUNCHER::DownloadItem> items;
    std::int64_t total = 0;
    for (int i = 0; i < 12; ++i) {
        items.push_back(ServedItem("game/f" + std::to_string(i) + ".bin", (40 + i) << 10, i % 2,
                                   static_cast<std::uint32_t>(i)));
        total += items.back().size;
    }
    auto md = std::make_shared<CMultiDownloader>();
    md->SetThreadNum(3);
    md->SetRetryTimes(3);
    ASSERT_TRUE(Start(*md, items));
    ASSERT_TRUE(WaitUntil([this] { return !Batches().empty(); }));
    ASSERT_TRUE(host_->WaitIdle(10s));
    md->Stop();

    EXPECT_EQ(Batches(), (std::vector<std::pair<int, std::string>>{{0, "succeed"}}));
    EXPECT_EQ(outcomes_.Codes(), std::vector<int>(12, 0));
    EXPECT_EQ(md->GetTotalSize(), total);
    for (const auto& item : items)
        EXPECT_EQ(Md5Of(item.path), item.md5) << item.path;
    const auto reports = Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().total, total);
    EXPECT_EQ(reports.front().done, 0);
    EXPECT_EQ(reports.back().total, total);
    EXPECT_EQ(reports.back().done, total);

    const auto recorded = Recorded();
    std::set<std::string> paths;
    for (const auto& file : recorded) {
        paths.insert(file.path);
        EXPECT_TRUE(file.status);
    }
    EXPECT_EQ(recorded.size(), 12u);
    EXPECT_EQ(paths.size(), 12u);
}

// Each finished file is recorded in save/gameupgrade.dat from the download threads; the record is written
// and flushed on its writer's thread, never on a download thread.
struct RecordWrites {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
};
RecordWrites g_record_writes;

void NoteRecordWrite(const char* temp_path) {
    if (std::string(temp_path).find("gameupgrade.dat") == std::string::npos)
        return;
    std::lock_guard lock(g_record_writes.mutex);
    g_record_writes.threads.push_back(std::this_thread::get_id());
}

TEST_F(MultiDownloaderTest, RecordIsFlushedOnItsWriterThreadNeverOnADownloadThread) {
    {
        std::lock_guard lock(g_record_writes.mutex);
        g_record_writes.threads.clear();
    }
    PULIB::SetAtomicWriteHookForTesting(&NoteRecordWrite);
    std::vector<GAMELAUNCHER::DownloadItem> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(ServedItem("game/w" + std::to_string(i) + ".bin", 24 << 10));
    std::mutex threads_mutex;
    std::set<std::thread::id> download_threads;
    auto md = std::make_shared<CMultiDownloader>();
    md->SetThreadNum(3);
    const bool started = md->Start(
        items,
        [&](std::int64_t, std::int64_t) {
            std::lock_guard lock(threads_mutex);
            download_threads.insert(std::this_thread::get_id());
        },
        nullptr,
        [this](std::int32_t code, const std::string& text) {
            std::lock_guard lock(mutex_);
            batches_.emplace_back(code, text);
        },
        [this](const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result) {
            outcomes_.Add(item, result);
        },
        0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitUntil([this] { return !Batches().empty(); }));
    ASSERT_TRUE(host_->WaitIdle(10s));
    md->Stop();
    ASSERT_TRUE(CUpgradeProcessMgr::GetInstance().WaitSaved());
    PULIB::SetAtomicWriteHookForTesting(nullptr);

    EXPECT_EQ(Recorded().size(), 6u);
    const std::thread::id writer = CUpgradeProcessMgr::GetInstance().writer_thread_id();
    std::lock_guard lock(g_record_writes.mutex);
    ASSERT_FALSE(g_record_writes.threads.empty());
    for (const std::thread::id& id : g_record_writes.threads)
        EXPECT_EQ(id, writer);
    std::lock_guard threads_lock(threads_mutex);
    EXPECT_FALSE(download_threads.empty());
    EXPECT_EQ(download_threads.count(writer), 0u);
}

TEST_F(MultiDownloaderTest, ItemFailingForGoodStopsTheRunWithoutCompletion) {
    auto good = ServedItem("game/good.bin", 32 << 10);
    auto bad = ServedItem("game/bad.bin", 32 << 10);
    bad.md5 = "00000000000000000000000000000000";
    auto waiting = ServedItem("game/waiting.bin", 32 << 10);
    auto md = std::make_shared<CMultiDownloader>();
    ASSERT_TRUE(Start(*md, {good, bad, waiting}));
    ASSERT_TRUE(WaitUntil([this] { return outcomes_.Count() >= 2; }));
    md->Stop();  // joins the workers: nothing of the run is left to come
    ASSERT_TRUE(host_->WaitIdle(10s));

    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{0, DOWNLOADER::HASH_VERIFY_NOT_PASS}));
    EXPECT_TRUE(Batches().empty());
    EXPECT_EQ(pub_->log().Count("/game/waiting.bin"), 0u);
    const auto recorded = Recorded();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, good.path);
}

// A stopped run leaves the downloader's files; the next Start resumes from them and the stopped task's
// late report does not end the new run.
TEST_F(MultiDownloaderTest, StopTasksThenStartResumesFromTheDownloadedPart) {
    auto item = ServedItem("game/big.bin", 2 << 20);
    pub_->faults().Set("/game/big.bin", {.throttle_bytes_per_second = 512 << 10});
    auto md = std::make_shared<CMultiDownloader>();
    ASSERT_TRUE(Start(*md, {item}));
    ASSERT_TRUE(WaitUntil([&] {
        const auto tasks = md->GetTasks();
        return !tasks.empty() && tasks[0]->result().downloaded_size > (256 << 10);
    }));
    md->StopTasks();
    pub_->faults().Clear("/game/big.bin");

    ASSERT_TRUE(Start(*md, {item}));
    ASSERT_TRUE(WaitUntil([this] { return !Batches().empty(); }));
    ASSERT_TRUE(host_->WaitIdle(10s));
    md->Stop();

    EXPECT_EQ(Batches(), (std::vector<std::pair<int, std::string>>{{0, "succeed"}}));
    EXPECT_EQ(outcomes_.Codes(), (std::vector<int>{0}));
    EXPECT_EQ(Md5Of(item.path), item.md5);
    const auto gets = Gets("game/big.bin");
    ASSERT_GE(gets.size(), 2u);
    EXPECT_NE(gets.back().Range().rfind("bytes=0-", 0), 0u) << gets.back().Range();
}

TEST_F(MultiDownloaderTest, StopRightAfterStartEndsPromptlyAndDropsTheOwnerLetGoReportsNothing) {
    auto item = ServedItem("game/big.bin", 4 << 20);
    pub_->faults().Set("/game/big.bin", {.throttle_bytes_per_second = 64 << 10});
    auto md = std::make_shared<CMultiDownloader>();
    ASSERT_TRUE(Start(*md, {item}));
    md->Stop();
    EXPECT_TRUE(Batches().empty());

    // An owner that lets go without Stop: the queue is stopped with it and late reports find nobody.
    auto dropped = std::make_shared<CMultiDownloader>();
    ASSERT_TRUE(Start(*dropped, {item}));
    ASSERT_TRUE(pub_->log().WaitFor("/game/big.bin", 2, 10s));
    dropped.reset();
    ASSERT_TRUE(host_->WaitIdle(10s));
    EXPECT_EQ(outcomes_.Count(), 0u);
    EXPECT_TRUE(Batches().empty());
}

// The limit goes to the items that download, never to a worker without one: one item on three workers
// gets all of it, and of two items the one left after the other finished gets all of it again.
TEST_F(MultiDownloaderTest, TheLimitIsSharedAmongTheItemsThatDownload) {
    auto big = ServedItem("game/big.bin", 4 << 20);
    auto small = ServedItem("game/small.bin", 4 << 10);
    pub_->faults().Set("/game/big.bin", {.delay = 30s});  // stays running
    auto md = std::make_shared<CMultiDownloader>();
    md->SetThreadNum(3);
    md->SetDownloadSpeed(300000);
    ASSERT_TRUE(Start(*md, {big}));
    ASSERT_EQ(md->GetTasks().size(), 1u);
    EXPECT_EQ(md->GetTasks()[0]->max_download_speed(), 300000);
    md->Stop();

    ASSERT_TRUE(Start(*md, {big, small}));
    const auto tasks = md->GetTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->max_download_speed(), 150000);
    ASSERT_TRUE(WaitUntil([this] { return outcomes_.Count() == 1u; }));
    EXPECT_EQ(tasks[0]->max_download_speed(), 300000);
    md->Stop();
}

// A list longer than the workers shares the limit among the workers, not among all its items: with the
// first items held on the server (so none has finished), every task carries limit / workers, the list
// finishes, and each item that runs while another finishes keeps at least that share.
TEST_F(MultiDownloaderTest, ALongListSharesTheLimitAmongTheWorkersAndFinishes) {
    const struct {
        const char* name;
        int workers, items;
        std::int64_t limit, share;
    } rows[] = {
        {"one worker, a long list", 1, 8, 1 << 20, 1 << 20},
        {"three workers, more items than workers", 3, 9, 3000000, 1000000},
        {"three workers, fewer items", 3, 2, 300000, 150000},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++run;
        std::vector<GAMELAUNCHER::DownloadItem> items;
        std::vector<std::unique_ptr<publisher::HeldAnswer>> held;
        for (int i = 0; i < row.items; ++i) {
            const std::string relative = "game/run" + std::to_string(run) + "/f" + std::to_string(i) + ".bin";
            items.push_back(ServedItem(relative, 16 << 10, 0, static_cast<std::uint32_t>(i)));
            if (i < row.workers)
                held.push_back(std::make_unique<publisher::HeldAnswer>(
                    pub_.server(), "/" + relative,
                    publisher::Response{
                        200, "application/octet-stream", testkit::ReadFile(pub_.root() / relative), {}}));
        }
        auto md = std::make_shared<CMultiDownloader>();
        md->SetThreadNum(row.workers);
        md->SetDownloadSpeed(row.limit);
        std::mutex mutex;
        std::vector<std::int64_t> running_shares;
        std::vector<int> batches;
        Outcomes outcomes;
        const bool started = md->Start(
            items, nullptr, nullptr,
            [&](std::int32_t code, const std::string&) {
                std::lock_guard lock(mutex);
                batches.push_back(code);
            },
            [&, weak = std::weak_ptr<CMultiDownloader>(md)](const GAMELAUNCHER::DownloadItem& item,
                                                            CDownloadItemResult result) {
                if (const auto self = weak.lock()) {
                    std::lock_guard lock(mutex);
                    for (const auto& task : self->GetTasks())
                        if (task->InAttempt())
                            running_shares.push_back(task->max_download_speed());
                }
                outcomes.Add(item, result);
            },
            0);
        ASSERT_TRUE(started);
        for (auto& answer : held)
            ASSERT_TRUE(answer->WaitAsked());
        const auto tasks = md->GetTasks();
        ASSERT_EQ(tasks.size(), items.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            EXPECT_EQ(tasks[i]->max_download_speed(), row.share) << i;
            EXPECT_EQ(tasks[i]->InAttempt(), i < held.size()) << i;
        }
        for (auto& answer : held)
            answer->Release();
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex);
            return !batches.empty();
        }));
        ASSERT_TRUE(host_->WaitIdle(10s));
        md->Stop();

        EXPECT_EQ(outcomes.Codes(), std::vector<int>(items.size(), 0));
        for (const auto& item : items)
            EXPECT_EQ(Md5Of(item.path), item.md5) << item.path;
        std::lock_guard lock(mutex);
        EXPECT_EQ(batches, std::vector<int>{0});
        for (const std::int64_t share : running_shares) {
            EXPECT_GE(share, row.share);
            EXPECT_LE(share, row.limit);
        }
    }
}

// The player's limit holds for a whole list, whatever its files' sizes: files of one delivery (16 KiB) or a
// few, one after another on each worker, arrive no faster than the limit over the run. Every file is a
// transfer of its own: one that began with a free delivery, or ended with its last one unpaid, would let
// such files through unheld.
TEST_F(MultiDownloaderTest, AListOfSmallFilesArrivesNoFasterThanTheLimit) {
    const struct {
        const char* name;
        int workers, items;
        std::int64_t size, limit;
    } rows[] = {
        {"one worker, files of one delivery", 1, 8, 16 << 10, 64 << 10},
        {"three workers, files of four deliveries", 3, 6, 64 << 10, 192 << 10},
    };
    int run = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++run;
        std::vector<GAMELAUNCHER::DownloadItem> items;
        for (int i = 0; i < row.items; ++i)
            items.push_back(
                ServedItem("game/limited" + std::to_string(run) + "/f" + std::to_string(i) + ".bin", row.size,
                           0, static_cast<std::uint32_t>(i)));
        auto md = std::make_shared<CMultiDownloader>();
        md->SetThreadNum(row.workers);
        md->SetRetryTimes(3);
        md->SetDownloadSpeed(row.limit);
        {
            std::lock_guard lock(mutex_);
            batches_.clear();
        }
        const std::size_t before = outcomes_.Count();
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(Start(*md, items));
        ASSERT_TRUE(WaitUntil([this] { return !Batches().empty(); }, 60s));
        const auto took = std::chrono::steady_clock::now() - begun;
        ASSERT_TRUE(host_->WaitIdle(10s));
        md->Stop();

        EXPECT_EQ(Batches(), (std::vector<std::pair<int, std::string>>{{0, "succeed"}}));
        const auto codes = outcomes_.Codes();
        EXPECT_EQ(std::vector<int>(codes.begin() + static_cast<std::ptrdiff_t>(before), codes.end()),
                  std::vector<int>(items.size(), 0));
        for (const auto& item : items)
            EXPECT_EQ(Md5Of(item.path), item.md5) << item.path;
        // A loaded machine only makes the run slower: the rate over it may not pass the limit by 10 %.
        const std::int64_t bytes = row.size * row.items;
        const auto least = std::chrono::milliseconds(bytes * 1000 / (row.limit + row.limit / 10));
        EXPECT_GE(took, least) << bytes << " bytes at " << row.limit << " bytes/s";
    }
}

TEST_F(MultiDownloaderTest, EmptyListCompletesAtOnce) {
    auto md = std::make_shared<CMultiDownloader>();
    EXPECT_FALSE(Start(*md, {}));
    EXPECT_EQ(Batches(), (std::vector<std::pair<int, std::string>>{{0, "succeed"}}));
    EXPECT_EQ(md->GetTotalSize(), 0);
}

TEST(MultiDownloaderSpeed, LimitIsStoredAndSharedAmongBusyWorkers) {
    CMultiDownloader md;
    md.SetDownloadSpeed(0);
    EXPECT_EQ(md.GetDownloadSpeed(), -1);
    md.SetDownloadSpeed(3000000);
    EXPECT_EQ(md.GetDownloadSpeed(), 3000000);

    const struct {
        std::int64_t limit;
        int busy, threads;
        std::int64_t expected;
    } cases[] = {
        {3000000, 3, 3, 1000000}, {3000000, 0, 2, 1500000}, {-1, 0, 1, -1}, {-1, 2, 3, 0}, {7, 2, 0, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(SplitSpeedLimit(c.limit, c.busy, c.threads), c.expected) << c.limit << " " << c.busy;
}

// Progress and speed reach the owner at most once a second by the clock's ticks, with the 1,025 floor while
// the list is incomplete, one final report, and nothing while paused; steps of the wall clock change nothing.
TEST_F(MultiDownloaderTest, ProgressIsSampledOnceASecondWithOneFinalReport) {
    pub_->faults().Set("*", {.delay = 30s});  // the tasks never get far
    tqn::ManualClock clock;
    const auto set_now = [&clock](std::int64_t ms) {
        clock.Advance(std::chrono::milliseconds(ms) - clock.Elapsed());
    };
    set_now(10000);
    auto md = std::make_shared<CMultiDownloader>(clock);
    auto a = ServedItem("game/a.bin", 100);
    auto b = ServedItem("game/b.bin", 200);
    ASSERT_TRUE(Start(*md, {a, b}, 300));
    EXPECT_EQ(md->GetTotalSize(), 300);

    const struct {
        std::int64_t at, done;
        bool reported;
        std::int64_t speed;
    } samples[] = {
        {10400, 350, false, 0},   {10800, 400, false, 0},
        {11200, 450, true, 1025}, {12400, 420, true, 1025},  // the count fell: 0, raised to the floor
        {12500, 600, true, 1800},                            // full: reported at once, with its real speed
        {13700, 600, false, 0},                              // reported once only
        {13800, 550, true, 1025},                            // an item went back
        {13900, 600, true, 500},                             // full again: a final report again
    };
    std::size_t reports = 1;
    for (const auto& s : samples) {
        set_now(s.at);
        // The date is set between samples: the reports keep to the ticks.
        clock.StepWall(reports % 2 == 0 ? std::chrono::hours(-3) : std::chrono::hours(5));
        md->OnProgress(s.done, 600);
        if (s.reported) {
            ++reports;
            ASSERT_EQ(Reports().size(), reports) << s.at;
            EXPECT_EQ(Reports().back().done, s.done);
            EXPECT_EQ(Speeds().back(), s.speed) << s.at;
        }
        EXPECT_EQ(Reports().size(), reports) << s.at;
    }
    EXPECT_EQ(Reports().front().total, 600);
    EXPECT_EQ(Reports().front().done, 300);

    md->Pause();
    EXPECT_EQ(Reports().size(), reports + 1);
    set_now(20000);
    md->OnProgress(500, 600);
    EXPECT_EQ(Reports().size(), reports + 1);
    md->Resume();
    md->Stop();
}

}  // namespace
}  // namespace um
