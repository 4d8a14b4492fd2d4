// The launcher self-update's usage events: names, actions, sources and the JSON keys the log service reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/track_launcher_transfer_result.h"
#include "app/track_launcher_transfer_start.h"
#include "app/track_updater_finish.h"

namespace {

// Four updater events share the version "1.1.0"/110. Each must carry the event name
// "launcher_update", update_source 2 and result 0.
TEST(UpdaterEvents, EachCarriesItsActionTheTargetVersionAndTheUpdatersSource) {
    struct Case {
        std::unique_ptr<CTrackLauncherBase> event;
        const char* action;
    };
    // Each event is held through the base class, so ToJson is reached through the base pointer.
    Case cases[] = {
        {std::make_unique<CTrackUpdaterShowPage>("1.1.0", 110), "page_update"},
        {std::make_unique<CTrackUpdaterStart>("1.1.0", 110), "click_launch_update_launcher"},
        {std::make_unique<CTrackUpdaterFinish>("1.1.0", 110), "get_launcher_update_result"},
        {std::make_unique<CTrackUpdaterOpen>("1.1.0", 110), "click_update_open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(c.event->event_name, "launcher_update");
        const nlohmann::json json = c.event->ToJson();
        EXPECT_EQ(json["action"], c.action);
        EXPECT_EQ(json["dest_app_version"], "1.1.0");
        EXPECT_EQ(json["dest_app_version_code"], 110);
        EXPECT_EQ(json["update_source"], 2);
        EXPECT_EQ(json["result"], 0);
        // The event name stays on the object and does not appear in the JSON; the hub's sink
        // receives the name separately from the content.
        EXPECT_FALSE(json.contains("event_name"));
    }
    // The launcher's own finish event keeps source 1.
    EXPECT_EQ(CTrackUpdaterFinish().ToJson()["update_source"], 1);
}

// Arguments in order: transfer source 1, channel "zqv", version "1.1.0", code 110. result is set
// after construction and must appear as 3.
TEST(UpdaterEvents, TheTransferResultUsesTheServicesKeySpelling) {
    CTrackLauncherTransferResult event(1, "zqv", "1.1.0", 110);
    event.result = 3;
    const nlohmann::json json = event.ToJson();
    EXPECT_EQ(event.event_name, "launcher_transfer");
    EXPECT_EQ(json["action"], "get_launcher_transfer_result");
    EXPECT_EQ(json["transfer_source"], 1);
    // The key is spelled "chanel_name", and "channel_name" must be absent.
    EXPECT_EQ(json["chanel_name"], "zqv");
    EXPECT_FALSE(json.contains("channel_name"));
    EXPECT_EQ(json["dest_app_version"], "1.1.0");
    EXPECT_EQ(json["dest_app_version_code"], 110);
    EXPECT_EQ(json["result"], 3);
}

// Both hand-over events of the launcher's update offer: the same four top-level keys with their types
// (the version code stays 64-bit), next to the base keys.
TEST(UpdaterEvents, TheOffersTransferEventsCarryTheFourKeysWithTheirTypes) {
    // 5000000000 is above both 2^31−1 and 2^32−1, so a 32-bit conversion anywhere along the path
    // would change it.
    constexpr std::int64_t kWide = 5000000000;  // does not fit 32 bits
    struct Case {
        std::unique_ptr<INAction> event;
        const char* action;
        int source;
    };
    // The start event takes no source argument and must report transfer_source 0; the result event
    // reports the 2 it was given.
    Case cases[] = {
        {std::make_unique<CTrackLauncherTransferStart>("chan-1", "1.1.0", kWide), "start_transfer", 0},
        {std::make_unique<CTrackLauncherTransferResult>(2, "chan-1", "1.1.0", kWide),
         "get_launcher_transfer_result", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(c.event->event_name, "launcher_transfer");
        const nlohmann::json json = c.event->ToJson();
        EXPECT_EQ(json["action"], c.action);
        ASSERT_TRUE(json["chanel_name"].is_string());
        EXPECT_EQ(json["chanel_name"], "chan-1");
        EXPECT_EQ(json["dest_app_version"], "1.1.0");
        ASSERT_TRUE(json["dest_app_version_code"].is_number_integer());
        EXPECT_EQ(json["dest_app_version_code"].get<std::int64_t>(), kWide);
        ASSERT_TRUE(json["transfer_source"].is_number_integer());
        EXPECT_EQ(json["transfer_source"], c.source);
        // The base keys must still be present beside the four transfer keys.
        for (const char* key : {"extend", "result", "reason"})
            EXPECT_TRUE(json.contains(key)) << key;
        EXPECT_FALSE(json.contains("channel_name"));
    }
}

}  // namespace
