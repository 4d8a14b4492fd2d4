/*
 * Checks NetMgr against a local TLS test server: Post retries, get answers, downloads that write
 * their outcome into a DownloadItem, lists, connection reuse, calls made before Init, and StopAll.
 * The NetMgrTest fixture writes the server's CA certificate into the program folder as the bundle
 * the REST client trusts, then hands NetMgr a four-thread pool through Init. Callbacks arrive on
 * pool threads, so Calls collects them under a lock and lets the test wait, for up to 30 seconds,
 * until a given count has arrived. Drain stops the pool, so the assertions that follow it see no
 * late callback.
 */
#include "app/net_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "downloader/downloader.h"
#include "publisher/test_server.h"
#include "sdkutil/sign_text.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"
#include "tqn/utils/thread_pool.h"

namespace {

using GAMELAUNCHER::DownloadItem;
using GAMELAUNCHER::NetMgr;
using std::chrono::seconds;
namespace fs = std::filesystem;

// Calls recorded from other threads, with a bounded wait.
class Calls {
public:
    // Both callback kinds land here; an item callback stores its error code as the status and its
    // path as the body.
    void Add(std::int32_t status, const std::string& body) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
        bodies_.push_back(body);
        changed_.notify_all();
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns false if fewer than count calls arrived within 30 seconds, so a test can ASSERT
        // on it instead of blocking.
        return changed_.wait_for(lock, seconds(30), [&] { return statuses_.size() >= count; });
    }
    std::vector<std::int32_t> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    // The lambda captures this, so the Calls object must outlive every request that uses it.
    NetMgr::AnswerCallback Answer() {
        return [this](std::int32_t status, const std::string& body) { Add(status, body); };
    }
    NetMgr::ItemCallback Item() {
        return [this](const DownloadItem& item) { Add(item.error_code, item.path); };
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int32_t> statuses_;
    std::vector<std::string> bodies_;
};

class NetMgrTest : public ::testing::Test {
protected:
    // Runs once per suite, before any test downloads.
    static void SetUpTestSuite() { DOWNLOADER::Downloader::GlobalInit(); }

    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        std::ifstream ca(pub_.ca_file(), std::ios::binary);
        // Rewritten for every test, because the REST client trusts only the program's CA bundle
        // and each server has its own certificate.
        program_.Write("resource/cer/cacert.pem",
                       std::string((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>()));
        net_.Init(pool_);
    }
    // Ends every queued task: afterwards no callback can come any more.
    void Drain() { pool_->stop(false); }

    // Points at the server's /files/ route, writes into the program's out folder, checks the md5
    // only when one is given, and trusts the server's CA.
    DownloadItem Item(const std::string& path, const std::string& md5 = "") {
        DownloadItem item;
        item.url = pub_.Url("/files/" + path);
        item.path = (program_.File("out") / path).string();
        item.md5 = md5;
        item.ca_path = pub_.ca_file();
        return item;
    }

    app_test::ProgramDir program_;
    publisher::TestServer pub_{{.tls = true}};
    std::shared_ptr<tqn::utils::ThreadPool> pool_ = std::make_shared<tqn::utils::ThreadPool>(4);
    NetMgr net_;
};

TEST_F(NetMgrTest, PostTriesUpToFourTimesUntilStatus200) {
    struct Case {
        std::vector<int> statuses;
        std::size_t requests;
        int last;
    };
    // First case: five 500s are ready, but only four requests are made and 500 is reported. Second
    // case: a 500 and then a 200 stop after two requests, with 200 reported.
    for (const Case& c : {Case{{500, 500, 500, 500, 500}, 4, 500}, Case{{500, 200, 500}, 2, 200}}) {
        // A fresh server per case, so both its request log and its counter start from zero.
        publisher::TestServer pub({.tls = true});
        std::atomic<std::size_t> seen{0};
        pub->routes().Add("POST", "/api/post", [&](const publisher::Request& r) {
            // seen++ numbers the requests from zero, so request n gets statuses[n] and a body
            // ending in "#" followed by n+1.
            const std::size_t n = seen++;
            return publisher::Response::Json(r.Header("Content-Type") + " #" + std::to_string(n + 1),
                                             c.statuses[n]);
        });
        // The REST client trusts the program's CA bundle: this server's.
        std::ifstream ca(pub.ca_file(), std::ios::binary);
        program_.Write("resource/cer/cacert.pem",
                       std::string((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>()));
        Calls calls;
        net_.Post(pub.Url("/api/post"), R"({"k":1})", calls.Answer());
        ASSERT_TRUE(calls.WaitFor(1));
        EXPECT_EQ(pub->log().Count("/api/post"), c.requests);
        EXPECT_EQ(calls.statuses(), std::vector<std::int32_t>{c.last});
        // In the first case c.requests is 4, so "text/json #4" shows that the reported answer is
        // the last one, and that Post without a type sends text/json.
        EXPECT_EQ(calls.bodies().front(), "text/json #" + std::to_string(c.requests));
        // The first request carries the posted body unchanged.
        EXPECT_EQ(pub->log().ForPath("/api/post").front().body, R"({"k":1})");
    }
    Drain();
}

TEST_F(NetMgrTest, GetAnswersStatusAndBodyOrTheTransferError) {
    pub_->routes().Add("GET", "/api/get",
                       [](const publisher::Request&) { return publisher::Response::Json("{}"); });
    pub_->routes().Add("POST", "/api/typed", [](const publisher::Request& r) {
        return publisher::Response::Text(r.Header("Content-Type"));
    });
    Calls calls;
    net_.get(pub_.Url("/api/get"), calls.Answer());
    ASSERT_TRUE(calls.WaitFor(1));
    // The echoed header shows that an explicit content type is sent as given.
    net_.Post(pub_.Url("/api/typed"), "a=1", "application/x-www-form-urlencoded", calls.Answer());
    ASSERT_TRUE(calls.WaitFor(2));
    // Only the last request has the short time limit: a busy machine may take longer than it for a whole
    // request, but the server answers this one later still.
    net_.SetTimeoutsForTesting(1, 1);
    // The server holds its answer for 2500 ms, which the existing note places past the limit set
    // just above.
    pub_->faults().Set("/api/get", {.delay = std::chrono::milliseconds(2500)});
    net_.get(pub_.Url("/api/get"), calls.Answer());
    ASSERT_TRUE(calls.WaitFor(3));
    Drain();
    // When the transfer fails, the answer carries the transfer's error code and message in place
    // of an HTTP status and body.
    EXPECT_EQ(calls.statuses(), (std::vector<std::int32_t>{200, 200, 28}));
    EXPECT_EQ(calls.bodies(),
              (std::vector<std::string>{"{}", "application/x-www-form-urlencoded", "Timeout was reached"}));
}

TEST_F(NetMgrTest, DownloadWritesTheOutcomeIntoTheItem) {
    // 300000 bytes; the two size-limit cases sit exactly on this size and one byte below it.
    const std::string bytes(300000, 'x');
    pub_.Write("files/a.bin", bytes);
    struct Case {
        const char* name;
        std::string md5;
        DOWNLOADER::Result result;
        std::int64_t max_size = 0;
    };
    const Case cases[] = {
        {"matching MD5", md5_hex(bytes), DOWNLOADER::SUCCESSED},
        {"no MD5", "", DOWNLOADER::SUCCESSED},
        {"wrong MD5", "0123456789abcdef0123456789abcdef", DOWNLOADER::HASH_VERIFY_NOT_PASS},
        {"exactly the size limit", "", DOWNLOADER::SUCCESSED, 300000},
        {"over the size limit", md5_hex(bytes), DOWNLOADER::CANCELED, 299999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadItem item = Item("a.bin", c.md5);
        // Each case writes to its own file, named after the case, so a file left by an earlier
        // case cannot make a later check pass.
        item.path = (program_.File("out") / c.name).string();
        // Starts at 42 so the test sees Download set it: 100 on success, 0 otherwise.
        item.progress = 42;
        // The cases with 0 succeed, so 0 sets no limit; 300000 equals the file size and succeeds,
        // while 299999 cancels even though the MD5 matches.
        item.max_size = c.max_size;
        Calls finished;
        const auto result = net_.Download(item, {}, finished.Item());
        // Download blocks until the end, so the future it returns is ready with a zero wait.
        ASSERT_EQ(result.wait_for(seconds(0)), std::future_status::ready) << "Download returns after the end";
        EXPECT_EQ(result.get(), c.result);
        // One finished callback per download, whatever the outcome.
        EXPECT_EQ(finished.statuses().size(), 1u);
        const bool ok = c.result == DOWNLOADER::SUCCESSED;
        EXPECT_EQ(item.succeeded, ok);
        EXPECT_EQ(item.progress, ok ? 100 : 0);
        // error_code is 0 on success and otherwise equals the result, for example
        // HASH_VERIFY_NOT_PASS for the wrong MD5.
        EXPECT_EQ(item.error_code, ok ? 0 : c.result);
        EXPECT_EQ(fs::exists(item.path), ok);
        // No temporary or index file stays behind, whether the download succeeded or failed.
        EXPECT_FALSE(fs::exists(item.path + ".tmp"));
        EXPECT_FALSE(fs::exists(item.path + ".dlindex"));
    }
    const auto seen = pub_->log().ForPath("/files/a.bin");
    ASSERT_FALSE(seen.empty());
    // The last request, from the over-limit case, still carries NetMgr's user agent.
    EXPECT_EQ(seen.back().Header("User-Agent"), NetMgr::kUserAgent);
}

TEST_F(NetMgrTest, DownloadListRunsItemsInOrderAndReportsTheList) {
    pub_.Write("files/one.bin", std::string(1000, '1'));
    Calls finished;
    Calls lists;
    std::vector<DownloadItem> outcome;
    // The empty list never calls its list callback, so only the second list can satisfy WaitFor(1)
    // below.
    net_.DownloadList({}, {}, finished.Item(),
                      [&](const std::vector<DownloadItem>&) { lists.Add(0, "empty"); });
    net_.DownloadList({Item("missing.bin"), Item("one.bin")}, {}, finished.Item(),
                      [&](const std::vector<DownloadItem>& items) {
                          outcome = items;
                          lists.Add(0, "list");
                      });
    ASSERT_TRUE(lists.WaitFor(1));
    // Draining first gives any queued callback for the empty list the time to run, so its absence
    // from the bodies means something.
    Drain();
    EXPECT_EQ(lists.bodies(), std::vector<std::string>{"list"}) << "an empty list calls nothing";
    ASSERT_EQ(finished.bodies().size(), 2u);
    // Items run in list order, so the failing missing.bin reports first.
    EXPECT_NE(finished.bodies()[0].find("missing.bin"), std::string::npos) << "in list order";
    ASSERT_EQ(outcome.size(), 2u);
    EXPECT_FALSE(outcome[0].succeeded);
    // The missing file leaves a nonzero error code but does not stop the list: one.bin still
    // succeeds.
    EXPECT_NE(outcome[0].error_code, 0);
    EXPECT_TRUE(outcome[1].succeeded);
    EXPECT_EQ(outcome[1].progress, 100);
}

// Files fetched in turn from one host cost one handshake: each download goes over the connection the one
// before it left open. Downloads at the same time each have their own.
TEST_F(NetMgrTest, DownloadsInTurnShareOneConnectionAndDownloadsAtOnceDoNot) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        pub_.Write(std::string("files/") + name, std::string(5000, name[0]));
    }
    // Returns the client ports of the requests logged since the previous call and clears the log,
    // so each phase below is judged on its own requests only.
    const auto ports = [&] {
        std::vector<int> seen;
        for (const auto& request : pub_->log().Entries()) {
            seen.push_back(request.remote_port);
        }
        pub_->log().Clear();
        return seen;
    };
    Calls lists;
    std::vector<DownloadItem> outcome;
    net_.DownloadList({Item("a.bin"), Item("b.bin"), Item("c.bin")}, {}, {},
                      [&](const std::vector<DownloadItem>& items) {
                          outcome = items;
                          lists.Add(0, "list");
                      });
    ASSERT_TRUE(lists.WaitFor(1));
    for (const DownloadItem& item : outcome) {
        EXPECT_TRUE(item.succeeded) << item.path;
    }
    std::vector<int> list_ports = ports();
    ASSERT_EQ(list_ports.size(), 3u);
    // Three requests from one port mean one connection for the whole list.
    EXPECT_EQ(list_ports, std::vector<int>(3, list_ports[0]));

    std::vector<DownloadItem> items{Item("a.bin"), Item("b.bin")};
    // Runs the items in turn and returns after all of them, so the ports can be read at once.
    net_.DownloadAndWait(items);
    EXPECT_TRUE(items[0].succeeded && items[1].succeeded);
    const std::vector<int> waited_ports = ports();
    ASSERT_EQ(waited_ports.size(), 2u);
    EXPECT_EQ(waited_ports[0], waited_ports[1]);

    DownloadItem one = Item("a.bin");
    DownloadItem two = Item("b.bin");
    // Download blocks, so the second call starts only after the first has ended and can take over
    // its connection.
    net_.Download(one, {}, {});
    net_.Download(two, {}, {});
    const std::vector<int> single_ports = ports();
    ASSERT_EQ(single_ports.size(), 2u);
    EXPECT_EQ(single_ports[0], single_ports[1]);
    EXPECT_EQ(testkit::ReadFile(two.path), std::string(5000, 'b'));

    // The first holds its connection while the server holds its answer until the second has ended; the
    // second cannot have that connection.
    publisher::HeldAnswer answer(pub_.server(), "/files/held.bin",
                                 {200, "application/octet-stream", std::string(5000, 'h'), {}});
    Calls held;
    Calls finished;
    // Returns at once; the held answer keeps this download, and its connection, busy.
    net_.DownloadAsync(Item("held.bin"), {}, held.Item());
    // Waits until the server has the request, so the next download starts while the first is busy.
    ASSERT_TRUE(answer.WaitAsked());
    net_.DownloadAsync(Item("c.bin"), {}, finished.Item());
    // The outcome is kept and the answer released before asserting, so a failure cannot leave the
    // server holding the first download.
    const bool second_ended = finished.WaitFor(1);
    answer.Release();
    ASSERT_TRUE(second_ended);
    ASSERT_TRUE(held.WaitFor(1));
    EXPECT_EQ(held.statuses(), std::vector<std::int32_t>{0});
    EXPECT_EQ(finished.statuses(), std::vector<std::int32_t>{0});
    const std::vector<int> parallel_ports = ports();
    ASSERT_EQ(parallel_ports.size(), 2u);
    // Two ports: the download that ran beside the held one opened its own connection.
    EXPECT_NE(parallel_ports[0], parallel_ports[1]);
}

TEST_F(NetMgrTest, NothingRunsBeforeInit) {
    pub_.Write("files/one.bin", "1");
    // Never given a pool through Init.
    NetMgr fresh;
    Calls calls;
    fresh.get(pub_.Url("/files/one.bin"), calls.Answer());
    fresh.Post(pub_.Url("/files/one.bin"), "", calls.Answer());
    fresh.DownloadList({Item("one.bin")}, calls.Item(), calls.Item(), {});
    fresh.DownloadAsync(Item("one.bin"), calls.Item(), calls.Item());
    std::vector<DownloadItem> items{Item("one.bin")};
    fresh.DownloadAndWait(items);
    // Only the fixture's pool exists; draining it lets anything queued on it run before the
    // checks.
    Drain();
    EXPECT_TRUE(calls.statuses().empty());
    EXPECT_FALSE(items[0].succeeded);
    // No request reached the server at all: nothing was sent, rather than answered late.
    EXPECT_EQ(pub_->log().Count("/files/one.bin"), 0u);

    net_.Init(nullptr);
    net_.get(pub_.Url("/files/one.bin"), calls.Answer());
    EXPECT_TRUE(calls.statuses().empty()) << "a pool that is gone queues nothing";
}

TEST_F(NetMgrTest, StopAllEndsARunningDownloadAndTheOnesAfterIt) {
    // 8 << 20 is 8388608 bytes; at the throttle of 64 << 10 = 65536 bytes per second the download
    // would take 128 seconds, so it is still running when StopAll comes.
    pub_.WritePattern("files/big.bin", 8 << 20);
    pub_.Write("files/next.bin", "next");
    pub_->faults().Set("/files/big.bin", {.throttle_bytes_per_second = 64 << 10});
    Calls progress;
    Calls finished;
    net_.DownloadList({Item("big.bin"), Item("next.bin")}, progress.Item(), finished.Item(), {});
    // The first progress callback shows that the transfer has started before it is stopped.
    ASSERT_TRUE(progress.WaitFor(1)) << "the download is running";
    net_.StopAll();
    // Both items finish, each reporting CANCELED: the running one and the queued next.bin.
    ASSERT_TRUE(finished.WaitFor(2));
    Drain();
    EXPECT_EQ(finished.statuses(), (std::vector<std::int32_t>{DOWNLOADER::CANCELED, DOWNLOADER::CANCELED}));
    EXPECT_EQ(pub_->log().Count("/files/next.bin"), 0u) << "nothing starts after StopAll";
}

}  // namespace
