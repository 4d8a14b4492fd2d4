// The P2P download helper against fake SDK libraries in a temp program folder, with its events seen at a
// recording telemetry hub: opening and its failures, rewriting, closing.

#include "app/pcdn_helper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/back_door_mgr.h"
#include "app/track_mgr_v2.h"
#include "app_test_support.h"
#include "timber/memory_tree.h"
#include "tqn/conf.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One telemetry event as the hub hands it over: its name, and its content parsed as JSON.
struct Event {
    std::string name;
    nlohmann::json content;
};

class PcdnHub : public CTrackMgrV2 {};

class Helper : public CPCdnHelper {
public:
    // Passes the hub on, so every helper in a test reports to the fixture's hub.
    explicit Helper(CTrackMgrV2& hub) : CPCdnHelper(hub) {}
};

class PCdnHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library receives this IDFA on open, as the "open IDFA-1" lines in the SDK log show.
        tqn::Conf::Instance()->Update([](tqn::Conf& c) { c.idfa = "IDFA-1"; });
        ASSERT_TRUE(hub_.Init(
            [this](const std::string& name, const std::string& content) {
                // Records under the lock and wakes Events(), which waits for the marker.
                std::lock_guard lock(mu_);
                events_.push_back({name, nlohmann::json::parse(content)});
                cv_.notify_all();
            },
            "prod", "1.0.0", 1, "1.0.0", "gid", "2.0.0", 2, false));
    }
    void TearDown() override {
        // Stops the hub first, then clears any back-door setting a test made and restores the
        // configuration saved before SetUp.
        hub_.Stop();
        CBackDoorMgr::GetInstance().Parse("{}");
        tqn::Conf::Instance()->Set(saved_conf_);
    }

    // A new file each time: a library still mapped must not be overwritten in place.
    void InstallLibrary(const char* built) {
        fs::remove(program_.File("libxyvodsdk.so"));
        fs::copy_file(built, program_.File("libxyvodsdk.so"));
    }
    // The library writes one line per SDK call into sdk_log_, whose path it reads from
    // FAKE_XY_LOG.
    std::string SdkCalls() const { return testkit::ReadFile(sdk_log_); }

    // The helper's events so far: a marker posted behind them comes back last, so nothing is missed.
    std::vector<Event> Events() {
        EXPECT_TRUE(hub_.PostEvent(std::make_unique<INAction>("marker", "marker")));
        std::unique_lock lock(mu_);
        EXPECT_TRUE(
            cv_.wait_for(lock, 30s, [&] { return !events_.empty() && events_.back().name == "marker"; }));
        std::vector<Event> helper_events;
        for (const Event& event : events_) {
            if (event.name != "marker")
                helper_events.push_back(event);
        }
        // Cleared, so each call returns only the events since the previous call.
        events_.clear();
        return helper_events;
    }

    // Every helper event is pcdn_initial with the action pcdn_get_result; the url and version
    // fields are "-1" where the helper has no value for them.
    static void ExpectEvent(const Event& event, const std::string& function_name, int code,
                            const std::string& url, const std::string& version) {
        EXPECT_EQ(event.name, "pcdn_initial");
        EXPECT_EQ(event.content["action"], "pcdn_get_result");
        EXPECT_EQ(event.content["function_name"], function_name);
        EXPECT_EQ(event.content["result"], code);
        EXPECT_EQ(event.content["url"], url);
        EXPECT_EQ(event.content["version"], version);
    }

    // Captured when the fixture is built, before SetUp sets the IDFA, so that TearDown can restore
    // it.
    tqn::Conf saved_conf_ = tqn::Conf::Instance()->Get();
    app_test::ProgramDir program_;
    testkit::TempDir temp_;
    fs::path sdk_log_ = temp_.path() / "sdk.log";
    // Declared before hub_ and helper_, so the variable is set before they exist and stays set
    // until both are destroyed.
    testkit::ScopedEnv log_env_{"FAKE_XY_LOG", sdk_log_.string()};
    timber::ScopedMemoryTree logs_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    PcdnHub hub_;
    // Declared after hub_, so it is destroyed before the hub it reports to.
    Helper helper_{hub_};
};

TEST_F(PCdnHelperTest, WithoutTheLibraryInitFailsWithOneLineAndNoEvent) {
    EXPECT_FALSE(helper_.Init());
    EXPECT_EQ(
        logs_->count("xyvodsdk.dll file is not exist,path = " + program_.File("libxyvodsdk.so").string()),
        1u);
    // A missing library is only logged and produces no event.
    EXPECT_TRUE(Events().empty());
}

TEST_F(PCdnHelperTest, AFailedOpenIsReportedOnceAndUnloadsTheLibrary) {
    const struct {
        const char* library;  // null: a file that is no library
        const char* variable;
        const char* value;
        bool debug;
        const char* function_name;
        int code;
    } cases[] = {
        {nullptr, "FAKE_XY_OPEN", "0", false, "LoadLibrary", 126},
        {APP_FAKE_XYVODSDK, "FAKE_XY_OPEN", "5", false, "xy_open_sdk", 5},
        {APP_FAKE_XYVODSDK_NOVERSION, "FAKE_XY_OPEN", "0", false, "xy_get_version", 127},
        {APP_FAKE_XYVODSDK, "FAKE_XY_SET_CONFIG", "7", true, "xy_set_config_path", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function_name);
        // Removed for each case, so the unload check reads only this case's SDK calls.
        fs::remove(sdk_log_);
        testkit::ScopedEnv answer(c.variable, c.value);
        // pcdn_debug is on only for the set_config case, because only with it does the helper call
        // xy_set_config_path.
        CBackDoorMgr::GetInstance().Parse(c.debug ? R"({"pcdn_debug": 1})" : "{}");
        if (c.library != nullptr) {
            InstallLibrary(c.library);
        } else {
            fs::remove(program_.File("libxyvodsdk.so"));
            // A file that is present but is no library makes loading itself fail, which is
            // reported under LoadLibrary.
            program_.Write("libxyvodsdk.so", "not an ELF file");
        }
        // A new helper for each case, so no state from an earlier case carries over.
        Helper helper(hub_);
        EXPECT_FALSE(helper.Init());
        EXPECT_FALSE(helper.IsOpened());
        const std::vector<Event> events = Events();
        ASSERT_EQ(events.size(), 1u);
        // The open failed before any url or version was known, so both fields are "-1".
        ExpectEvent(events[0], c.function_name, c.code, "-1", "-1");
        if (c.library != nullptr) {
            // After a failed first open, the loaded library is unloaded again.
            EXPECT_NE(SdkCalls().find("unloaded\n"), std::string::npos) << SdkCalls();
        }
        // A helper that failed to open hands urls back unchanged.
        EXPECT_EQ(helper.RewriteDownloadUrl("http://h.test/a"), "http://h.test/a");
    }
}

TEST_F(PCdnHelperTest, ASecondInitAfterSuccessDoesNotTouchTheLibrary) {
    InstallLibrary(APP_FAKE_XYVODSDK);
    ASSERT_TRUE(helper_.Init());
    EXPECT_EQ(helper_.GetVersion(), "2.4.1");
    // No set_config_path call here, because pcdn_debug is off.
    EXPECT_EQ(SdkCalls(), "open IDFA-1\nget_version\n");  // no configuration folder without pcdn_debug
    EXPECT_TRUE(helper_.Init());
    // The second Init adds no SDK call.
    EXPECT_EQ(SdkCalls(), "open IDFA-1\nget_version\n");
    EXPECT_TRUE(Events().empty());
}

TEST_F(PCdnHelperTest, PcdnDebugHandsTheSaveFolderToTheSdkFirst) {
    CBackDoorMgr::GetInstance().Parse(R"({"pcdn_debug": 1})");
    InstallLibrary(APP_FAKE_XYVODSDK);
    ASSERT_TRUE(helper_.Init());
    // The program's save folder reaches the SDK before open.
    EXPECT_EQ(SdkCalls(),
              "set_config_path " + program_.File("save").string() + "\nopen IDFA-1\nget_version\n");
}

TEST_F(PCdnHelperTest, RewritingBeforeInitGivesTheUrlBackWithoutAnEvent) {
    EXPECT_EQ(helper_.RewriteDownloadUrl("http://h.test/a"), "http://h.test/a");
    EXPECT_TRUE(logs_->contains("pcdn not init."));
    EXPECT_TRUE(Events().empty());
}

TEST_F(PCdnHelperTest, ARewriteGivesTheSdkUrlOrOnFailureReportsAndGivesTheUrlBack) {
    InstallLibrary(APP_FAKE_XYVODSDK);
    ASSERT_TRUE(helper_.Init());
    const std::string url = "https://cdn.test/pack/game.zip?x=1";
    EXPECT_EQ(helper_.RewriteDownloadUrl(url), "http://127.0.0.1:9/pcdn?src=" + url);
    // The SDK gets the url with a length 100 above the url's own; this url has 34 characters, so
    // the line reads "rewrite", the url, "134 2".
    EXPECT_NE(SdkCalls().find("rewrite " + url + " " + std::to_string(url.size() + 100) + " 2\n"),
              std::string::npos);
    EXPECT_TRUE(logs_->contains("switch pcdn download.url = http://127.0.0.1:9/pcdn?src=" + url));
    // A successful rewrite reports nothing.
    EXPECT_TRUE(Events().empty());

    testkit::ScopedEnv failing("FAKE_XY_REWRITE", "9");
    // When the rewrite fails with 9, the url comes back unchanged, and that unchanged url is what
    // gets logged as switched.
    EXPECT_EQ(helper_.RewriteDownloadUrl(url), url);
    EXPECT_TRUE(logs_->contains("switch pcdn download.url = " + url));
    const std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // The event carries the url being rewritten and the version read at open.
    ExpectEvent(events[0], "xy_rewrite_url", 9, url, "2.4.1");
}

TEST_F(PCdnHelperTest, DestroyClosesOnlyAnOpenSdkReportsAFailedCloseAndKeepsTheLibrary) {
    // Destroy before any Init succeeds and reports nothing.
    EXPECT_TRUE(helper_.Destroy());
    EXPECT_TRUE(Events().empty());

    InstallLibrary(APP_FAKE_XYVODSDK);
    ASSERT_TRUE(helper_.Init());
    {
        testkit::ScopedEnv failing("FAKE_XY_CLOSE", "3");
        // Destroy returns true even when close fails; the failure becomes one event.
        EXPECT_TRUE(helper_.Destroy());
    }
    EXPECT_FALSE(helper_.IsOpened());
    const std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // The url field is "-1" for close, while the version read at open is known.
    ExpectEvent(events[0], "xy_close_sdk", 3, "-1", "2.4.1");
    EXPECT_EQ(helper_.RewriteDownloadUrl("http://h.test/a"), "http://h.test/a");

    // Still loaded: a new Init opens the SDK again in the same library.
    ASSERT_TRUE(helper_.Init());
    EXPECT_TRUE(helper_.Destroy());
    // Both rounds open, read the version and close in the same loaded library.
    EXPECT_EQ(SdkCalls(), "open IDFA-1\nget_version\nclose\nopen IDFA-1\nget_version\nclose\n");

    // An SDK that has run once is never unloaded, not even when a later open fails.
    testkit::ScopedEnv refusing("FAKE_XY_OPEN", "5");
    // This failed open after a successful run gives one event and no "unloaded" line.
    EXPECT_FALSE(helper_.Init());
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(SdkCalls().find("unloaded"), std::string::npos);
}

TEST_F(PCdnHelperTest, RewritesFromSeveralThreadsBesideDestroyAlwaysGiveAUsableUrl) {
    InstallLibrary(APP_FAKE_XYVODSDK);
    ASSERT_TRUE(helper_.Init());
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // Four threads make 50 rewrites each while Destroy runs; every answer must be the url
        // unchanged or the SDK's rewrite of it.
        workers.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string url = "http://h.test/" + std::to_string(t) + "/" + std::to_string(i);
                const std::string result = helper_.RewriteDownloadUrl(url);
                EXPECT_TRUE(result == url || result == "http://127.0.0.1:9/pcdn?src=" + url) << result;
            }
        });
    }
    helper_.Destroy();
    for (auto& worker : workers)
        worker.join();
    // Rewrites that fall after Destroy hand the url back without reporting any failure.
    EXPECT_TRUE(Events().empty());
}

}  // namespace
