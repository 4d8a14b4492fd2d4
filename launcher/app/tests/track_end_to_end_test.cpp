// The telemetry hub in front of the reporter: an event sent through the hub reaches the publisher's log
// service over HTTPS with the hub's common fields and the tags the reporter copied from tqn::Conf.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/launcher_exit_action.h"
#include "app/track_mgr_v2.h"
#include "core_test/telemetry_test_base.h"

namespace {

// An empty subclass that adds no members, so the fixture can hold a CTrackMgrV2 object of its own.
class EndToEndHub : public CTrackMgrV2 {};

class TrackEndToEndTest : public core_test::TelemetryTestBase {
protected:
    // The base is set up with app id 9. The batch checked below is expected in logstore
    // "client-9".
    TrackEndToEndTest() : TelemetryTestBase({.app_id = 9, .app_key = kAppKey}) {}

    void SetUp() override {
        TelemetryTestBase::SetUp();
        // Fills the process-wide configuration that the reporter copies its tags from.
        // app_version, channel_id, lang (as the "language" tag) and game_id are all expected back
        // on the batch below.
        tqn::Conf::Instance()->Update([&](tqn::Conf& c) {
            c.app_id = "9";
            c.game_id = "9";
            c.sdk_env = "dev";
            c.user_agent = "launcher/v1.2.0";
            c.app_version = "1.2.0";
            c.channel_id = "self-zaphor-1";
            c.lang = "en";
            c.vorn_env_id = "dev-1";
        });
    }

    // Stops the hub first, while the reporter and the fake log service that the base set up still
    // exist.
    void TearDown() override {
        hub_.Stop();
        TelemetryTestBase::TearDown();
    }

    EndToEndHub hub_;
};

TEST_F(TrackEndToEndTest, AnEventSentThroughTheHubArrivesWithTheCommonFieldsAndTheCopiedTags) {
    // A real reporter, wired to the base's HTTP manager, so the event crosses the base's HTTPS
    // transport to the fake service sls_.
    reporter_ = std::make_shared<tqn::sls::SLSReporter>();
    ASSERT_TRUE(reporter_->Init());
    reporter_->SetHttpManager(manager_);
    reporter_->Config({}, "{}");
    // The arguments in order are: env "dev-1", app version "1.2.0" with code 120, launcher version
    // "1.2.0", gid "gid-9", game version "0.9.1" with code 91, and test flag false. Each reappears
    // as a common field in custom_content below, and launch_phase comes out "2".
    ASSERT_TRUE(hub_.Init(reporter_, "dev-1", "1.2.0", 120, "1.2.0", "gid-9", "0.9.1", 91, false));

    auto exit_event = std::make_unique<LauncherExitAction>();
    // The newline in the reason is expected back as a blank, giving "line one".
    exit_event->reason = "line\none";
    ASSERT_TRUE(hub_.SendEvent(std::move(exit_event)));
    // Pushes out what the reporter buffered, so the wait for one batch does not depend on the
    // reporter's own timing; it gives up after 30 s.
    reporter_->Flush();
    ASSERT_TRUE(sls_.WaitForBatches(1, std::chrono::seconds(30)));

    const auto batch = sls_.Batches().at(0);
    EXPECT_EQ(batch.logstore, "client-9");
    const std::map<std::string, std::string> tags(batch.group.tags.begin(), batch.group.tags.end());
    EXPECT_EQ(tags.at("app_version"), "1.2.0");
    EXPECT_EQ(tags.at("channel_id"), "self-zaphor-1");
    EXPECT_EQ(tags.at("language"), "en");
    EXPECT_EQ(tags.at("game_id"), "9");

    ASSERT_EQ(batch.group.logs.size(), 1u);
    const std::map<std::string, std::string> pairs(batch.group.logs[0].contents.begin(),
                                                   batch.group.logs[0].contents.end());
    // The service sees the event name "launcher_logout", while the action inside the content is
    // "launcher_exit".
    EXPECT_EQ(pairs.at("event_name"), "launcher_logout");
    EXPECT_EQ(pairs.at("app_id"), "9");
    const auto content = nlohmann::json::parse(pairs.at("custom_content"));
    // Both sides are parsed before comparing, so key order and spacing are not tested here; the
    // hub's own tests check key order.
    EXPECT_EQ(content, nlohmann::json::parse(R"({"action":"launcher_exit","extend":"","result":0,
        "reason":"line one","vorn_env_id":"dev-1","app_version":"1.2.0","app_version_code":120,
        "launcher_version":"1.2.0","game_version":"0.9.1","game_version_code":91,"gid":"gid-9",
        "launch_phase":"2"})"));
}

}  // namespace
