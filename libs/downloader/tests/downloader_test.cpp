/*
 * Tests the Downloader's settings, its pause, resume and stop calls, and its global init.
 * DownloaderTestPeer::State exposes the private DownloaderPrivate, so a test can attach an
 * EntryHandler in a chosen state and act as a live run without any network. The setter tests check
 * both the returned Result and the value stored afterwards. Together they show which values are
 * kept, which are corrected to a default and which are refused. They also show which setters are
 * blocked while a run is DOWNLOADING or PAUSED, and how a new speed limit reaches a running run's
 * slices.
 */
#include "downloader/downloader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "entry_handler.h"
#include "slice.h"
#include "slice_manager.h"
#include "test_support.h"
#include "testkit/temp_dir.h"

namespace DOWNLOADER {
namespace {

// Joins the two out-parameters of slicePolicy into "policy:value", with the enum printed as its
// integer, so rows of the table below compare a single string; FIXED_SLICE_SIZE with 10 prints
// "1:10".
std::string PolicyText(const Downloader& d) {
    SlicePolicy policy;
    int64_t value;
    d.slicePolicy(policy, value);
    return std::to_string(policy) + ":" + std::to_string(value);
}

// Same idea as PolicyText for the hash policy, type and hash text; an empty hash leaves a trailing
// colon, so the defaults print "0:0:".
std::string HashText(const Downloader& d) {
    HashVerifyPolicy policy;
    HashType type;
    std::string hash;
    d.hashVerifyPolicy(policy, type, hash);
    return std::to_string(policy) + ":" + std::to_string(type) + ":" + hash;
}

// 20971520 is 20 × 1048576, so the default disk cache is 20 MiB; -1 for speed and expiry and 8000
// for the timeout match the values the setters fall back to in the table below.
TEST(DownloaderSettingsTest, Defaults) {
    Downloader d;
    EXPECT_EQ(d.threadNum(), 1);
    EXPECT_EQ(d.diskCacheSize(), 20971520);
    EXPECT_EQ(d.maxDownloadSpeed(), -1);
    EXPECT_EQ(d.currentDownloadSpeed(), 0);
    EXPECT_EQ(d.tmpFileExpiredTime(), -1);
    EXPECT_EQ(d.fetchFileInfoRetryTimes(), 1);
    EXPECT_EQ(d.networkConnectionTimeout(), 8000);
    EXPECT_TRUE(d.redirectedUrlCheckEnabled());
    EXPECT_FALSE(d.contentMd5Enabled());
    EXPECT_EQ(d.stopEvent(), nullptr);
    EXPECT_EQ(PolicyText(d), "0:0");
    EXPECT_EQ(HashText(d), "0:0:");
    EXPECT_TRUE(d.httpHeaders().empty());
    EXPECT_EQ(d.url(), "");
    EXPECT_EQ(d.targetFilePath(), "");
    EXPECT_EQ(d.state(), IDLE);
    EXPECT_EQ(d.originFileSize(), -1);
    // With no run attached, the done event starts set; the control test below shows pause and stop
    // doing nothing while it is set.
    EXPECT_TRUE(DownloaderTestPeer::State(d).done_event.isSetted());
}

// One row of the setter table. "before" puts a non-default value in place first, so a refused set
// can be seen to leave that value rather than the default. "get" renders the stored value as text,
// so settings of different types share one table.
struct SetterCase {
    const char* what;
    std::function<void(Downloader&)> before;  // may be empty
    std::function<Result(Downloader&)> set;
    Result expected;
    std::function<std::string(const Downloader&)> get;
    std::string stored;
};

// Corrections seen in the rows: threads at or below 0 become 1 and above 100 are refused; a
// negative cache becomes 0; a speed at or below 0 becomes -1; a fixed size at or below 0 becomes
// 10485760; a fixed count at or below 0 becomes 1; AUTO_SLICE drops its value to 0; SINGLE_STREAM
// keeps even -7; a timeout at or below 0 becomes 8000; retries at or below 0 become 1; expiry is
// stored as given.
TEST(DownloaderSettingsTest, EverySetterAcceptsCorrectsOrRefuses) {
    const auto threads = [](const Downloader& d) { return std::to_string(d.threadNum()); };
    const auto cache = [](const Downloader& d) { return std::to_string(d.diskCacheSize()); };
    const auto speed = [](const Downloader& d) { return std::to_string(d.maxDownloadSpeed()); };
    const auto timeout = [](const Downloader& d) { return std::to_string(d.networkConnectionTimeout()); };
    const auto retries = [](const Downloader& d) { return std::to_string(d.fetchFileInfoRetryTimes()); };
    const auto expiry = [](const Downloader& d) { return std::to_string(d.tmpFileExpiredTime()); };
    // These two before-steps make refusals visible: a refused set must leave 7 threads, or "2:4",
    // instead of the defaults 1 or "0:0".
    const auto seven_threads = [](Downloader& d) { d.setThreadNum(7); };
    const auto count_of_four = [](Downloader& d) { d.setSlicePolicy(FIXED_SLICE_COUNT, 4); };
    const SetterCase cases[] = {
        {"threads 0", {}, [](Downloader& d) { return d.setThreadNum(0); }, SUCCESSED, threads, "1"},
        {"threads -3", {}, [](Downloader& d) { return d.setThreadNum(-3); }, SUCCESSED, threads, "1"},
        {"threads 1", {}, [](Downloader& d) { return d.setThreadNum(1); }, SUCCESSED, threads, "1"},
        {"threads 100", {}, [](Downloader& d) { return d.setThreadNum(100); }, SUCCESSED, threads, "100"},
        {"threads 101", seven_threads, [](Downloader& d) { return d.setThreadNum(101); }, INVALID_THREAD_NUM,
         threads, "7"},
        {"cache -1", {}, [](Downloader& d) { return d.setDiskCacheSize(-1); }, SUCCESSED, cache, "0"},
        {"cache 0", {}, [](Downloader& d) { return d.setDiskCacheSize(0); }, SUCCESSED, cache, "0"},
        {"cache 1 MiB",
         {},
         [](Downloader& d) { return d.setDiskCacheSize(1048576); },
         SUCCESSED,
         cache,
         "1048576"},
        {"speed 0", {}, [](Downloader& d) { return d.setMaxDownloadSpeed(0); }, SUCCESSED, speed, "-1"},
        {"speed -5", {}, [](Downloader& d) { return d.setMaxDownloadSpeed(-5); }, SUCCESSED, speed, "-1"},
        {"speed 1", {}, [](Downloader& d) { return d.setMaxDownloadSpeed(1); }, SUCCESSED, speed, "1"},
        {"auto 99",
         {},
         [](Downloader& d) { return d.setSlicePolicy(AUTO_SLICE, 99); },
         SUCCESSED,
         PolicyText,
         "0:0"},
        {"fixed size 0",
         {},
         [](Downloader& d) { return d.setSlicePolicy(FIXED_SLICE_SIZE, 0); },
         SUCCESSED,
         PolicyText,
         "1:10485760"},
        {"fixed size -1",
         {},
         [](Downloader& d) { return d.setSlicePolicy(FIXED_SLICE_SIZE, -1); },
         SUCCESSED,
         PolicyText,
         "1:10485760"},
        {"fixed size 10",
         {},
         [](Downloader& d) { return d.setSlicePolicy(FIXED_SLICE_SIZE, 10); },
         SUCCESSED,
         PolicyText,
         "1:10"},
        {"fixed count -3",
         {},
         [](Downloader& d) { return d.setSlicePolicy(FIXED_SLICE_COUNT, -3); },
         SUCCESSED,
         PolicyText,
         "2:1"},
        {"fixed count 0",
         {},
         [](Downloader& d) { return d.setSlicePolicy(FIXED_SLICE_COUNT, 0); },
         SUCCESSED,
         PolicyText,
         "2:1"},
        {"fixed count 4",
         {},
         [](Downloader& d) { return d.setSlicePolicy(FIXED_SLICE_COUNT, 4); },
         SUCCESSED,
         PolicyText,
         "2:4"},
        {"single stream -7",
         {},
         [](Downloader& d) { return d.setSlicePolicy(SINGLE_STREAM, -7); },
         SUCCESSED,
         PolicyText,
         "3:-7"},
        {"policy 7", count_of_four,
         [](Downloader& d) { return d.setSlicePolicy(static_cast<SlicePolicy>(7), 5); }, INVALID_SLICE_POLICY,
         PolicyText, "2:4"},
        {"policy -1", count_of_four,
         [](Downloader& d) { return d.setSlicePolicy(static_cast<SlicePolicy>(-1), 5); },
         INVALID_SLICE_POLICY, PolicyText, "2:4"},
        {"hash unchecked",
         {},
         [](Downloader& d) {
             // The enum values 9 and 7 lie outside the named ones, yet they are stored as given:
             // unlike setSlicePolicy, which refuses 7 and -1, setHashVerifyPolicy does no range
             // check.
             return d.setHashVerifyPolicy(static_cast<HashVerifyPolicy>(9), static_cast<HashType>(7), "ABC");
         },
         SUCCESSED,
         HashText,
         "9:7:ABC"},
        {"timeout 0",
         {},
         [](Downloader& d) { return d.setNetworkConnectionTimeout(0); },
         SUCCESSED,
         timeout,
         "8000"},
        {"timeout -1",
         {},
         [](Downloader& d) { return d.setNetworkConnectionTimeout(-1); },
         SUCCESSED,
         timeout,
         "8000"},
        {"timeout 1",
         {},
         [](Downloader& d) { return d.setNetworkConnectionTimeout(1); },
         SUCCESSED,
         timeout,
         "1"},
        {"retries 0",
         {},
         [](Downloader& d) { return d.setFetchFileInfoRetryTimes(0); },
         SUCCESSED,
         retries,
         "1"},
        {"retries -2",
         {},
         [](Downloader& d) { return d.setFetchFileInfoRetryTimes(-2); },
         SUCCESSED,
         retries,
         "1"},
        {"retries 3",
         {},
         [](Downloader& d) { return d.setFetchFileInfoRetryTimes(3); },
         SUCCESSED,
         retries,
         "3"},
        {"expiry -100",
         {},
         [](Downloader& d) { return d.setTmpFileExpiredTime(-100); },
         SUCCESSED,
         expiry,
         "-100"},
        {"expiry 0", {}, [](Downloader& d) { return d.setTmpFileExpiredTime(0); }, SUCCESSED, expiry, "0"},
        {"expiry 3600",
         {},
         [](Downloader& d) { return d.setTmpFileExpiredTime(3600); },
         SUCCESSED,
         expiry,
         "3600"},
    };
    // Each row gets its own Downloader, so nothing stored by an earlier row leaks into the next;
    // c.what names the row in any failure.
    for (const SetterCase& c : cases) {
        Downloader d;
        // Most rows leave "before" empty; calling an empty std::function would throw, hence the
        // check.
        if (c.before) {
            c.before(d);
        }
        EXPECT_EQ(c.set(d), c.expected) << c.what;
        EXPECT_EQ(c.get(d), c.stored) << c.what;
    }
}

// These setters store their value as given. setHttpHeaders replaces the whole multimap, which
// keeps duplicate keys such as the two "X" entries. setDohUrlList ignores an empty list but
// replaces the old list with any non-empty one.
TEST(DownloaderSettingsTest, PlainStoresAndTheDohListKeptOnEmpty) {
    Downloader d;
    // A reference into the private settings, so it sees every later store; ca_path is read through
    // it here.
    DownloaderSettings& s = DownloaderTestPeer::State(d).settings;
    Event stop;
    EXPECT_EQ(d.setRedirectedUrlCheckEnabled(false), SUCCESSED);
    EXPECT_EQ(d.setContentMd5Enabled(true), SUCCESSED);
    EXPECT_EQ(d.setCAPath("/ca.pem"), SUCCESSED);
    EXPECT_EQ(d.setStopEvent(&stop), SUCCESSED);
    EXPECT_EQ(d.setHttpHeaders({{"User-Agent", "a"}, {"X", "1"}, {"X", "2"}}), SUCCESSED);
    EXPECT_EQ(d.setHttpHeaders({{"User-Agent", "b"}}), SUCCESSED);  // replaces, not merges
    EXPECT_EQ(d.setDohUrlList({"https://doh.one/q", "https://doh.two/q"}), SUCCESSED);
    // Accepted with SUCCESSED, yet the two URLs set before stay in place, as the check of
    // doh_url_list below shows.
    EXPECT_EQ(d.setDohUrlList({}), SUCCESSED);
    EXPECT_FALSE(d.redirectedUrlCheckEnabled());
    EXPECT_TRUE(d.contentMd5Enabled());
    EXPECT_EQ(s.ca_path, "/ca.pem");
    EXPECT_EQ(d.stopEvent(), &stop);
    EXPECT_EQ(d.httpHeaders(), (std::multimap<std::string, std::string>{{"User-Agent", "b"}}));
    EXPECT_EQ(s.doh_url_list, (std::vector<std::string>{"https://doh.one/q", "https://doh.two/q"}));
    EXPECT_EQ(d.setDohUrlList({"https://doh.three/q"}), SUCCESSED);
    EXPECT_EQ(s.doh_url_list, (std::vector<std::string>{"https://doh.three/q"}));
}

// A downloader with a run in the given state, as the run would leave it.
EntryHandler* AttachRun(Downloader& d, DownloadState state) {
    // Builds the run's EntryHandler on the downloader's own private state and puts it in the given
    // state. For any non-IDLE state it also unsets done_event, as a live run would, because the
    // control calls look at that event.
    DownloaderPrivate& p = DownloaderTestPeer::State(d);
    p.entry_handler = std::make_unique<EntryHandler>(p);
    p.entry_handler->SetState(state);
    if (state != IDLE) {
        p.done_event.unset();
    }
    // The handler stays owned by p.entry_handler; the returned pointer is valid only while the
    // downloader lives.
    return p.entry_handler.get();
}

// Covers both active states. Thread count, disk cache and hash policy are refused with
// ALREADY_DOWNLOADING and keep their defaults, while slice policy and timeout still store.
TEST(DownloaderSettingsTest, GuardedSettersRefuseWhileARunIsActive) {
    for (DownloadState active : {DOWNLOADING, PAUSED}) {
        Downloader d;
        auto run = AttachRun(d, active);
        EXPECT_EQ(d.setThreadNum(5), ALREADY_DOWNLOADING);
        EXPECT_EQ(d.setThreadNum(500), ALREADY_DOWNLOADING);  // the guard comes before the range check
        EXPECT_EQ(d.setDiskCacheSize(1), ALREADY_DOWNLOADING);
        EXPECT_EQ(d.setHashVerifyPolicy(NO_VERIFY, SHA1, "ab"), ALREADY_DOWNLOADING);
        // The refused calls changed nothing: the defaults 1, 20 MiB and "0:0:" are still there.
        EXPECT_EQ(d.threadNum(), 1);
        EXPECT_EQ(d.diskCacheSize(), 20971520);
        EXPECT_EQ(HashText(d), "0:0:");
        // The unguarded ones still store.
        EXPECT_EQ(d.setSlicePolicy(FIXED_SLICE_SIZE, 10), SUCCESSED);
        // Like setSlicePolicy, this setter has no run guard and stores the value at once.
        EXPECT_EQ(d.setNetworkConnectionTimeout(5), SUCCESSED);
        EXPECT_EQ(PolicyText(d), "1:10");
        EXPECT_EQ(d.networkConnectionTimeout(), 5);

        run->SetState(IDLE);  // the run has ended
        // The guard follows the run's state alone: done_event is still unset from AttachRun, yet
        // the set now succeeds.
        EXPECT_EQ(d.setThreadNum(5), SUCCESSED);
        EXPECT_EQ(d.threadNum(), 5);
    }
}

// A speed limit set during a run is split evenly over the run's slices straight away. After the
// run goes IDLE the value is only stored.
TEST(DownloaderSettingsTest, SpeedLimitReachesAnActiveRunsSlicesAtOnce) {
    testkit::TempDir dir;
    Downloader d;
    DownloaderPrivate& p = DownloaderTestPeer::State(d);
    // The slice manager is built on p and plans from these run fields: slices of 10 bytes over a
    // 25-byte file give ceil(25/10) = 3 slices, as asserted below.
    p.run.target_file_path = dir.Sub("file.bin");
    p.run.slice_policy = FIXED_SLICE_SIZE;
    p.run.slice_value = 10;
    auto manager = std::make_shared<SliceManager>(&p, "");
    manager->SetFileSize(25);
    ASSERT_EQ(manager->PlanSlices(true), SUCCESSED);
    ASSERT_EQ(manager->Slices().size(), 3u);
    // The run is attached after planning, and SetSliceManager hands it the manager, which is how
    // setMaxDownloadSpeed reaches the slices.
    auto run = AttachRun(d, DOWNLOADING);
    run->SetSliceManager(manager);

    // Reads each slice's current limit, in slice order, at the moment it is called.
    const auto limits = [&] {
        std::vector<int64_t> out;
        for (const auto& s : manager->Slices()) {
            out.push_back(s->SpeedLimit());
        }
        return out;
    };
    EXPECT_EQ(d.setMaxDownloadSpeed(3000), SUCCESSED);
    // 3000 spread over 3 slices gives 1000 per slice.
    EXPECT_EQ(limits(), (std::vector<int64_t>{1000, 1000, 1000}));
    // Was -1 by default; with a run attached, the size comes from the run's manager, which was
    // given 25.
    EXPECT_EQ(d.originFileSize(), 25);
    EXPECT_EQ(d.setMaxDownloadSpeed(0), SUCCESSED);  // -1 / 3 rounds to 0: no limit
    EXPECT_EQ(limits(), (std::vector<int64_t>{0, 0, 0}));

    run->SetState(IDLE);
    EXPECT_EQ(d.setMaxDownloadSpeed(600), SUCCESSED);  // stored, but no run to hand it to
    EXPECT_EQ(d.maxDownloadSpeed(), 600);
    // The slices keep 0 because an IDLE run no longer receives the new limit.
    EXPECT_EQ(limits(), (std::vector<int64_t>{0, 0, 0}));
}

// Pause, resume and stop act only while a run is attached and its done event is unset. With no
// run, or with an ended run, all three change nothing.
TEST(DownloaderControlTest, PauseResumeStopActOnlyOnAnActiveRun) {
    Downloader d;
    d.pause(true);  // no run: nothing
    d.resume();
    d.stop();
    EXPECT_EQ(d.state(), IDLE);

    // Pausing moves the downloader to PAUSED and marks the handler paused; resume undoes both.
    auto run = AttachRun(d, DOWNLOADING);
    d.pause(false);  // the argument has no effect
    EXPECT_EQ(d.state(), PAUSED);
    EXPECT_TRUE(run->IsPaused());
    d.resume();
    EXPECT_EQ(d.state(), DOWNLOADING);
    EXPECT_FALSE(run->IsPaused());

    // Stop asks the handler to stop and also sets done_event itself, so anything waiting on the
    // downloader ends without waiting for the run.
    d.stop();
    EXPECT_TRUE(run->StopRequested());
    EXPECT_TRUE(DownloaderTestPeer::State(d).done_event.isSetted());

    // A run left IDLE with the done event set: every call is ignored and the handler's flags stay
    // false.
    Downloader ended;
    auto old = AttachRun(ended, IDLE);
    ended.pause(true);
    ended.stop();  // done event already set: nothing
    EXPECT_EQ(ended.state(), IDLE);
    EXPECT_FALSE(old->IsPaused());
    EXPECT_FALSE(old->StopRequested());
}

// GlobalInit may be called twice in a row. After it, a curl easy handle can be made and freed, and
// GlobalUnInit is called last.
TEST(DownloaderGlobalTest, InitOnceThenCleanUp) {
    Downloader::GlobalInit();
    Downloader::GlobalInit();  // later calls do nothing
    CURL* handle = curl_easy_init();
    EXPECT_NE(handle, nullptr);
    curl_easy_cleanup(handle);
    Downloader::GlobalUnInit();
}

}  // namespace
}  // namespace DOWNLOADER
