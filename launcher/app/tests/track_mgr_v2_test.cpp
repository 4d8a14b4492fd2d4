// The telemetry hub with a recording sink: common fields, key order, ownership of posted events, the
// messages that change common fields, text hygiene and the hub's lifetime.

#include "app/track_mgr_v2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launcher_exit_action.h"
#include "tqn/conf.h"
#include "tqn/sls/sls_reporter.h"
#include "winmsg/winmsg.h"

namespace {

using namespace std::chrono_literals;
// One bound for every wait on the sink: a hub that never reports fails the wait after 30 s instead
// of hanging the test.
constexpr auto kWait = 30s;

// One call of the hub's sink: the event's name and its JSON content as text.
struct Reported {
    std::string name;
    std::string content;
};

// Keeps what the hub reports; any thread may wait for a count.
class RecordingSink {
public:
    // The callback captures this recorder by pointer, so the recorder must outlive the hub's last
    // report. The fixture declares sink_ before hub_, so hub_ is destroyed first.
    CTrackMgrV2::Sink sink() {
        return [this](const std::string& name, const std::string& content) {
            std::lock_guard lock(mu_);
            reports_.push_back({name, content});
            // Notifies under the lock, so a waiter cannot miss a report that lands between its
            // check and its wait.
            cv_.notify_all();
        };
    }
    // Counts are cumulative: callers pass the total they expect, such as before + 1, not a delta.
    // The result is false if that total is not reached within kWait.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kWait, [&] { return reports_.size() >= count; });
    }
    std::vector<Reported> reports() {
        std::lock_guard lock(mu_);
        return reports_;
    }
    // Returns an empty Reported when nothing has arrived, so a caller that parses it gets a parse
    // error from the JSON library rather than touching an empty vector.
    Reported last() {
        std::lock_guard lock(mu_);
        return reports_.empty() ? Reported{} : reports_.back();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Reported> reports_;
};

// An event that counts its destructions.
class CountedAction : public INAction {
public:
    // Each destruction increments the shared counter, so a test can tell how many events the hub
    // freed.
    CountedAction(std::string action, std::atomic<int>& deleted)
        : INAction("launcher_test", std::move(action)), deleted_(deleted) {}
    ~CountedAction() override { ++deleted_; }

private:
    // A reference: the counter must outlive every CountedAction that refers to it.
    std::atomic<int>& deleted_;
};

class GidAction : public INAction {
public:
    GidAction() : INAction("launcher_test", "own_gid") {}
    // Puts its own gid into the JSON, so a test can show that the hub's gid replaces it.
    nlohmann::json ToJson() const override {
        nlohmann::json value = INAction::ToJson();
        value["gid"] = "from-the-event";
        return value;
    }
};

class ThrowingAction : public INAction {
public:
    // ToJson always throws; the test sends it to show that one broken event does not stop the hub
    // from reporting later ones.
    nlohmann::json ToJson() const override { throw std::runtime_error("broken event"); }
};

class Hub : public CTrackMgrV2 {};

class TrackMgrV2Test : public ::testing::Test {
protected:
    // The hub is stopped before the configuration is restored, since messages such as
    // PostAppVersion change the process-wide tqn::Conf.
    void TearDown() override {
        hub_.Stop();
        tqn::Conf::Instance()->Set(saved_conf_);
    }

    // env "prod" with test_flag false yields launch phase "1". The remaining arguments become the
    // common fields: "2.0.1"/201, "1.5.0", "gid-1", "3.3.0"/330.
    void Start(const std::string& env = "prod", bool test_flag = false) {
        ASSERT_TRUE(hub_.Init(sink_.sink(), env, "2.0.1", 201, "1.5.0", "gid-1", "3.3.0", 330, test_flag));
    }

    // Posts one event behind what was posted before (a send would overtake posts) and gives back its
    // content once reported.
    nlohmann::json Probe(std::unique_ptr<INAction> event = std::make_unique<INAction>("launcher_test",
                                                                                      "probe")) {
        // Since posts are handled in order, the newest report after the wait is this probe's own.
        const std::size_t before = sink_.reports().size();
        EXPECT_TRUE(hub_.PostEvent(std::move(event)));
        EXPECT_TRUE(sink_.WaitFor(before + 1));
        return nlohmann::json::parse(sink_.last().content);
    }

    // Taken when the fixture is built, before the test body can change the configuration.
    tqn::Conf saved_conf_ = tqn::Conf::Instance()->Get();
    RecordingSink sink_;
    Hub hub_;
};

// 4 threads post 50 events each, 200 in all. Each action name "t-i" is unique, so a lost or
// doubled event shows up in the counts below.
TEST_F(TrackMgrV2Test, EventsFromFourThreadsArriveOnceWithTheirKeysAndTheCommonKeysInOrder) {
    Start();
    constexpr int kThreads = 4, kPerThread = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto event =
                    std::make_unique<INAction>("launcher_test", std::to_string(t) + "-" + std::to_string(i));
                event->extend = "x";
                event->result = i;
                event->reason = "é";
                EXPECT_TRUE(hub_.PostEvent(std::move(event)));
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    // Posting returns before the report is made, so the test waits for all 200 before reading.
    ASSERT_TRUE(sink_.WaitFor(kThreads * kPerThread));

    std::map<std::string, int> seen;
    // The expected order is alphabetical. ordered_json keeps the order of the text as the hub
    // wrote it, so this checks the hub's own key order.
    const std::vector<std::string> expected_keys = {
        "action", "app_version",  "app_version_code", "extend", "game_version", "game_version_code",
        "gid",    "launch_phase", "launcher_version", "reason", "result",       "vorn_env_id"};
    for (const auto& report : sink_.reports()) {
        EXPECT_EQ(report.name, "launcher_test");
        const auto ordered = nlohmann::ordered_json::parse(report.content);
        std::vector<std::string> keys;
        for (const auto& item : ordered.items())
            keys.push_back(item.key());
        ASSERT_EQ(keys, expected_keys) << report.content;
        EXPECT_EQ(ordered.dump(), report.content);  // compact, UTF-8 unescaped
        EXPECT_NE(report.content.find("\"reason\":\"é\""), std::string::npos);
        ++seen[ordered["action"].get<std::string>()];
    }
    // 200 distinct actions, each seen exactly once.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (const auto& [action, count] : seen)
        EXPECT_EQ(count, 1) << action;
}

// wParam 0 means the sender keeps the event; wParam 1 hands it to the hub to delete.
TEST_F(TrackMgrV2Test, WParamDecidesWhoFreesTheEventAndANullEventIsIgnored) {
    Start();
    std::atomic<int> deleted = 0;
    CountedAction kept("kept", deleted);
    const winmsg::Handle window = hub_.GetWindow();
    auto lparam = reinterpret_cast<winmsg::LParam>(&kept);
    // A send with wParam 0 returns after handling. The stack object kept is reported but not
    // deleted, so it can be changed and posted again.
    ASSERT_TRUE(winmsg::SendMessage(window, CTrackMgrV2::kReportEvent, 0, lparam));
    kept.result = 2;  // the sender keeps it and may change and post it again once handled
    ASSERT_TRUE(winmsg::PostMessage(window, CTrackMgrV2::kReportEvent, 0, lparam));
    ASSERT_TRUE(sink_.WaitFor(2));
    // kept was neither deleted nor copied: its later change to result 2 shows up in the second
    // report.
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(nlohmann::json::parse(sink_.reports()[1].content)["result"], 2);

    // Handed over with wParam 1: the hub frees it once reported. The following SendEvent frees its
    // event too, which gives deleted == 2.
    auto* handed = new CountedAction("handed", deleted);
    ASSERT_TRUE(
        winmsg::PostMessage(window, CTrackMgrV2::kReportEvent, 1, reinterpret_cast<winmsg::LParam>(handed)));
    ASSERT_TRUE(sink_.WaitFor(3));
    ASSERT_TRUE(hub_.SendEvent(std::make_unique<CountedAction>("sent", deleted)));
    EXPECT_EQ(deleted, 2);

    winmsg::LResult result = -1;
    // wParam 1 with a null lParam is answered with 0 and reports nothing. The count stays at 4:
    // kept twice, handed, sent.
    ASSERT_TRUE(winmsg::SendMessage(window, CTrackMgrV2::kReportEvent, 1, 0, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sink_.reports().size(), 4u);
}

// One Init call's arguments plus the launch phase expected from its env and test flag.
struct InitCase {
    const char* env;
    bool test_flag;
    const char* app_version;
    std::int64_t app_code;
    const char* launcher_version;
    const char* gid;
    const char* game_version;
    std::int64_t game_code;
    const char* phase;
};

// Empty versions are expected back as "-1" and negative codes as 0. The phase is "1" for "prod"
// and "global-prod-1" without the test flag, and "2" for "prod" with the flag, for "dev" and for
// an empty env.
TEST_F(TrackMgrV2Test, InitCopiesOnlyGivenValuesAndSetsTheLaunchPhase) {
    const InitCase cases[] = {
        {"prod", false, "", 0, "", "", "", 0, "1"},
        {"prod", true, "", -5, "", "", "", -1, "2"},
        {"dev", false, "2.0", 20, "1.0", "g", "3.0", 30, "2"},
        {"", false, "", 0, "", "", "", 0, "2"},
        {"global-prod-1", false, "", 0, "", "", "", 0, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env) + (c.test_flag ? " test" : ""));
        RecordingSink sink;
        // A new hub and sink for each case, because Init succeeds only once per hub.
        Hub hub;
        ASSERT_TRUE(hub.Init(sink.sink(), c.env, c.app_version, c.app_code, c.launcher_version, c.gid,
                             c.game_version, c.game_code, c.test_flag));
        ASSERT_TRUE(hub.SendEvent(std::make_unique<INAction>("launcher_test", "probe")));
        const auto content = nlohmann::json::parse(sink.last().content);
        // Any empty text falls back to "-1", as in the first case's app_version.
        const auto text_or = [](const char* given, const char* fallback) {
            return std::string(*given ? given : fallback);
        };
        EXPECT_EQ(content["vorn_env_id"], c.env);
        EXPECT_EQ(content["app_version"], text_or(c.app_version, "-1"));
        EXPECT_EQ(content["launcher_version"], text_or(c.launcher_version, "-1"));
        EXPECT_EQ(content["game_version"], text_or(c.game_version, "-1"));
        EXPECT_EQ(content["gid"], c.gid);
        EXPECT_EQ(content["app_version_code"], std::max<std::int64_t>(c.app_code, 0));
        EXPECT_EQ(content["game_version_code"], std::max<std::int64_t>(c.game_code, 0));
        EXPECT_EQ(content["launch_phase"], c.phase);
    }
}

TEST_F(TrackMgrV2Test, MessagesChangeTheCommonFieldsAndTheSharedConfiguration) {
    Start();
    ASSERT_TRUE(hub_.PostGameVersion("4.0.0", 400));
    ASSERT_TRUE(hub_.PostAppVersion("2.1.0", "1.6.0", 210));
    ASSERT_TRUE(hub_.PostGid("gid-2"));
    // A raw phase message with wParam 7. The probe below expects phase "2", where Start alone gave
    // "1".
    ASSERT_TRUE(winmsg::PostMessage(hub_.GetWindow(), CTrackMgrV2::kLaunchPhase, 7, 0));
    // Null payloads are ignored.
    for (winmsg::MsgId id : {CTrackMgrV2::kGameVersion, CTrackMgrV2::kAppVersion, CTrackMgrV2::kGid})
        ASSERT_TRUE(winmsg::PostMessage(hub_.GetWindow(), id, 1, 0));

    auto content = Probe();
    EXPECT_EQ(content["game_version"], "4.0.0");
    EXPECT_EQ(content["game_version_code"], 400);
    EXPECT_EQ(content["app_version"], "2.1.0");
    EXPECT_EQ(content["app_version_code"], 210);
    EXPECT_EQ(content["launcher_version"], "1.6.0");
    EXPECT_EQ(content["gid"], "gid-2");
    EXPECT_EQ(content["launch_phase"], "2");
    // The app version and gid messages also update the shared configuration; the user agent is
    // rebuilt as "launcher/v" plus the app version.
    const tqn::Conf conf = tqn::Conf::Instance()->Get();
    EXPECT_EQ(conf.app_version, "2.1.0");
    EXPECT_EQ(conf.user_agent, "launcher/v2.1.0");
    EXPECT_EQ(conf.gid, "gid-2");

    ASSERT_TRUE(hub_.PostLaunchPhase(false));
    EXPECT_EQ(Probe()["launch_phase"], "1");

    // The hub's gid wins over an event's own.
    EXPECT_EQ(Probe(std::make_unique<GidAction>())["gid"], "gid-2");
}

// Tabs and newlines become blanks in both the name and the action. The backslashes in extend are
// literal characters, not breaks, and must stay untouched.
TEST_F(TrackMgrV2Test, BreaksBecomeBlanksPathsStayValidAndBadTextsDoNotStopTheHub) {
    Start();
    auto broken = std::make_unique<INAction>("launcher\ttest\n", "click\nplay\tnow");
    broken->extend = R"(C:\new\tables)";
    ASSERT_TRUE(hub_.SendEvent(std::move(broken)));
    Reported report = sink_.last();
    EXPECT_EQ(report.name, "launcher test ");
    auto content = nlohmann::json::parse(report.content);
    EXPECT_EQ(content["action"], "click play now");
    EXPECT_EQ(content["extend"], R"(C:\new\tables)");

    // A throwing event still counts as sent; nothing is checked about what it reported.
    ASSERT_TRUE(hub_.SendEvent(std::make_unique<ThrowingAction>()));
    // "\xff" is never valid UTF-8, and "\xc3(" is a lead byte without its continuation. Each is
    // expected back as U+FFFD, bytes EF BF BD.
    auto bad = std::make_unique<INAction>("bad\xff", "a\xc3(b");
    ASSERT_TRUE(hub_.SendEvent(std::move(bad)));
    report = sink_.last();
    EXPECT_EQ(report.name, "bad\xEF\xBF\xBD");
    EXPECT_EQ(nlohmann::json::parse(report.content)["action"], "a\xEF\xBF\xBD(b");

    // A probe after all of this shows the hub still reporting.
    EXPECT_EQ(Probe()["action"], "probe");
}

// Before Init, sends and posts return false, yet the two events are still freed.
TEST_F(TrackMgrV2Test, SendsAndPostsOutsideTheHubsLifeFailAtOnceAndFreeTheEvent) {
    std::atomic<int> deleted = 0;
    EXPECT_FALSE(hub_.SendEvent(std::make_unique<CountedAction>("early", deleted)));
    EXPECT_FALSE(hub_.PostEvent(std::make_unique<CountedAction>("early", deleted)));
    EXPECT_FALSE(hub_.PostGid("gid"));
    EXPECT_EQ(deleted, 2);

    Start();
    // A second Init on a running hub fails and leaves it running.
    EXPECT_FALSE(hub_.Init(sink_.sink(), "dev", "", 0, "", "", "", 0, false));  // once only
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(hub_.PostEvent(std::make_unique<CountedAction>("queued", deleted)));
    // Stop reports everything queued before it: 20 reports, and 22 destructions counting the two
    // early events.
    hub_.Stop();
    EXPECT_EQ(sink_.reports().size(), 20u);  // what was queued before Stop got reported
    EXPECT_EQ(deleted, 22);

    // After Stop every call fails. Only the CountedAction adds to the count (23);
    // LauncherExitAction has no counter.
    EXPECT_FALSE(hub_.SendEvent(std::make_unique<LauncherExitAction>()));
    EXPECT_FALSE(hub_.PostEvent(std::make_unique<CountedAction>("late", deleted)));
    EXPECT_FALSE(hub_.PostGameVersion("1", 1));
    EXPECT_FALSE(hub_.PostLaunchPhase(true));
    EXPECT_EQ(deleted, 23);
    EXPECT_FALSE(hub_.Init(sink_.sink(), "dev", "", 0, "", "", "", 0, false));
}

// The reporter has no client, so it refuses every report, yet SendEvent still returns true. After
// reset, the hub is not holding the reporter alive: the second event is dropped and freed, 2 in
// all.
TEST(TrackMgrV2ReporterTest, EventsForAReporterThatIsGoneAreDroppedAndFreed) {
    std::atomic<int> deleted = 0;
    auto reporter = std::make_shared<tqn::sls::SLSReporter>();  // no client: its ReportEvent refuses
    Hub hub;
    ASSERT_TRUE(hub.Init(reporter, "prod", "", 0, "", "", "", 0, false));
    EXPECT_TRUE(hub.SendEvent(std::make_unique<CountedAction>("no client", deleted)));
    reporter.reset();
    EXPECT_TRUE(hub.SendEvent(std::make_unique<CountedAction>("no reporter", deleted)));
    EXPECT_EQ(deleted, 2);
}

}  // namespace
