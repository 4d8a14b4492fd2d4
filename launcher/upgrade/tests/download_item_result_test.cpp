// Download results, their usage event and the attempt list; the upgrade result texts.

#include "upgrade/download_item_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

#include "app/download_item.h"
#include "upgrade/upgrade_result_text.h"

namespace {

using namespace std::chrono_literals;
using Clock = CDownloadItemResult::Clock;

TEST(DownloadItemResultTest, StatsLeaveThePausedTimeOut) {
    CDownloadItemResult r;
    const Clock::time_point t0 = Clock::time_point{} + 1000s;
    r.downloaded_size = 10000000;
    r.start_time_ = t0;
    r.paused_seconds_ = 1;
    r.UpdateStats(t0 + 4s + 900ms);  // whole seconds, truncated
    EXPECT_EQ(r.duration, 3);
    EXPECT_EQ(r.speed_avg, 3333333);

    // A run that never started: the duration is minus the paused time and the speed stays.
    CDownloadItemResult never;
    never.speed_avg = 77;
    never.paused_seconds_ = 2;
    never.downloaded_size = 100;
    never.UpdateStats(t0);
    EXPECT_EQ(never.duration, -2);
    EXPECT_EQ(never.speed_avg, 77);

    // All of the run paused: no division by zero, speed kept.
    CDownloadItemResult paused;
    paused.start_time_ = t0;
    paused.paused_seconds_ = 5;
    paused.speed_avg = 9;
    paused.UpdateStats(t0 + 5s);
    EXPECT_EQ(paused.duration, 0);
    EXPECT_EQ(paused.speed_avg, 9);
}

TEST(DownloadItemResultTest, TheTrackEventHasItsKeysAndTypes) {
    CDownloadItemResult r;
    r.event_name = "launcher_game_update";
    r.action = "download";
    r.extend = "{}";
    r.result = 10028;
    r.reason = "slice failed";
    r.url = "https://cdn/a.bin";
    r.size = 1024;
    r.downloaded_size = 512;
    r.duration = 2;
    r.speed_avg = 256;

    // Reported through the base, as the hub does.
    std::unique_ptr<INAction> event = std::make_unique<CDownloadItemResult>(r);
    const nlohmann::json j = event->ToJson();
    EXPECT_EQ(
        j.dump(),
        R"({"action":"download","downloaded_size":512,"duration":2,"extend":"{}","reason":"slice failed",)"
        R"("result":10028,"size":1024.0,"speed_avg":256,"url":"https://cdn/a.bin"})");
    EXPECT_TRUE(j["size"].is_number_float());
    EXPECT_TRUE(j["downloaded_size"].is_number_integer());
    EXPECT_FALSE(j.contains("event_name"));

    // A copy carries everything, the timing fields included.
    r.start_time_ = Clock::time_point{} + 5s;
    const CDownloadItemResult copy(r);
    EXPECT_EQ(copy.ToJson(), r.ToJson());
    EXPECT_EQ(copy.start_time_, r.start_time_);

    const INAction base("launcher_click", "play");
    EXPECT_EQ(base.ToJson().dump(), R"({"action":"play","extend":"","reason":"","result":0})");
}

TEST(DownloadItemResultTest, AttemptsBecomeTheDetailsTextInRunOrder) {
    const std::vector<DownloadAttempt> attempts = {
        {"https://a/f", 10028, "", 1500},
        {"https://b/f", 10031, "", 20},
        {"https://c/f", 10012, "", 0},
    };
    EXPECT_EQ(DownloadAttemptsText(attempts),
              R"({"details":[{"duration":1500,"msg":"","result":10028,"url":"https://a/f"},)"
              R"({"duration":20,"msg":"","result":10031,"url":"https://b/f"},)"
              R"({"duration":0,"msg":"","result":10012,"url":"https://c/f"}]})");
    // A text that is not UTF-8 cannot be serialised: the failure is logged and "null" is what remains.
    EXPECT_EQ(DownloadAttemptsText({{"\xff", 1, "", 0}}), "null");
}

TEST(DownloadItemTest, ANewItemIsEmptyAndCopiesAreDeep) {
    GAMELAUNCHER::DownloadItem item;
    EXPECT_TRUE(item.url.empty() && item.md5.empty() && item.path.empty() && item.domains.empty());
    EXPECT_EQ(item.size, 0);
    EXPECT_FALSE(item.succeeded || item.is_zip);
    item.domains = {"a", "b"};
    GAMELAUNCHER::DownloadItem copy = item;
    copy.domains[0] = "z";
    EXPECT_EQ(item.domains[0], "a");
}

TEST(UpgradeResultTextTest, KnownCodesHaveTheirTextsOthersNone) {
    const std::pair<int, const char*> cases[] = {
        {0, "succeed"},
        {2003001, "gamepack parse failed"},
        {2003002, "gamepack download failed"},
        {2003003, "already lastest"},
        {2003004, "compat upgrade"},
        {2003005, "force upgrade"},
        {2003006, "first landing"},
        {2003007, "strategy invalid"},
        {2003022, "diff not supported(allow_diff_update=0)"},
        {2003024, "diff zero"},
        {2003202, "diff operation md5 not equal"},
        {2003203, "diff operation replace failed"},
        {2003204, "diff operation add failed"},
        {2003205, "diff operation removed failed"},
        // Codes without a text: between listed ones, the merge and operation codes, negatives.
        {2003008, ""},
        {2003023, ""},
        {2003201, ""},
        {2003303, ""},
        {-1000, ""},
        {9999, ""},
        {-1, ""},
        {std::numeric_limits<int>::min(), ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GameUpgradeResultText(code), text) << code;
}

}  // namespace
