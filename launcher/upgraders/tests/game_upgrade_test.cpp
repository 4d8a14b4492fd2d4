// The step machine of the game upgraders and its track record, driven through the manager and a real
// command bus, with a fake clock where time matters.

#include "upgraders/game_upgrade.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "timber/memory_tree.h"
#include "upgraders/game_upgrade_diff.h"
#include "upgraders/game_upgrade_direct.h"
#include "upgraders/game_upgrade_patch.h"
#include "upgraders/game_upgrade_repair.h"
#include "upgraders/track_game_upgrade.h"
#include "upgraders_fixture.h"

namespace upgraders_test {
namespace {

TEST(TrackGameUpgrade, JsonHasItsKeysWithTheirTypes) {
    CTrackGameInstallResult track("http://h/game.zip", "1.2.0", 120, "sid", 1, 4,
                                  CTrackGameUpgrade::PackageSizeMb(1073741824));
    track.item_info_list.emplace_back();
    track.speed_avg = 2.0;
    track.result = 3;
    track.pause_start = 7;  // working values stay out of the JSON
    const nlohmann::json json = track.ToJson();

    // 1073741824 bytes is 1024 × 1048576, so PackageSizeMb keeps the size in megabytes as a
    // double, here 1024.0.
    EXPECT_EQ(track.package_size, 1024.0);
    EXPECT_EQ(track.event_name, "launcher_game_install");
    EXPECT_EQ(track.action, "get_game_download_result");
    for (const char* key : {"dest_version", "url", "session_id", "action", "extend", "reason"})
        EXPECT_TRUE(json.at(key).is_string()) << key;
    for (const char* key : {"dest_version_code", "downloaded_size", "duration", "total_duration",
                            "strategy_type", "update_type", "result"})
        EXPECT_TRUE(json.at(key).is_number_integer()) << key;
    for (const char* key : {"speed_avg", "package_size"})
        EXPECT_TRUE(json.at(key).is_number_float()) << key;
    EXPECT_TRUE(json.at("is_pcdn").is_boolean());
    ASSERT_TRUE(json.at("item_info_list").is_array());
    EXPECT_TRUE(json.at("item_info_list").at(0).contains("downloaded_size"));
    // Seventeen keys: the six strings, seven integers, two floats, the boolean and the list
    // checked above, so any key added to or dropped from ToJson fails here.
    EXPECT_EQ(json.size(), 17u);
    // The event name is not written into the JSON as a key.
    EXPECT_FALSE(json.contains("launcher_game_install"));

    // Clone returns a base pointer; the cast shows the derived type survives, and equal JSON shows
    // every written field came along.
    const std::unique_ptr<CTrackGameUpgrade> copy = track.Clone();
    EXPECT_NE(dynamic_cast<CTrackGameInstallResult*>(copy.get()), nullptr);
    EXPECT_EQ(copy->ToJson(), json);
}

// Drives a recording upgrader through the manager and the host's real command bus, checking which
// steps run, on which thread, and what they leave in the options and the track records.
class StepMachineTest : public UpgradersTest {
protected:
    // A manager whose start goes straight to its upgrader: the recording one.
    std::shared_ptr<RecordingUpgrader> StartRun() {
        mgr_->SetPackInfo(Target());
        EXPECT_TRUE(mgr_->Start(0));
        // Start hands the work to the worker, so draining it first makes sure the upgrader exists
        // and StartWith has run before made() is read.
        EXPECT_TRUE(DrainWorker());
        std::shared_ptr<RecordingUpgrader> upgrader = made();
        EXPECT_NE(upgrader, nullptr);
        return upgrader;
    }
    // Posts go through the real bus with a null payload; the id defaults to the upgrade message id
    // so a test can send another one to see it filtered out.
    void Post(const std::string& name, int id = um::kUpgradeMessageId) {
        host_->bus().Broadcast(id, name, nullptr);
    }
};

TEST_F(StepMachineTest, FirstStepRunsInlineTheOthersInOrderOnTheWorker) {
    timber::ScopedMemoryTree logs;
    std::shared_ptr<RecordingUpgrader> upgrader = StartRun();
    ASSERT_NE(upgrader, nullptr);
    // Download throws; the machine logs "exc->disk on fire" and still runs Install, Merge and
    // Cleanup, as the names below show.
    upgrader->throw_in_download = true;
    Options().idle = true;

    // Neither this post, the unknown name below nor the direct UpgradeCheck call adds a step to
    // the record.
    Post("GameUpgradeStart", 3);  // another id: ignored
    Post("GameUpgradeUnknown");
    EXPECT_TRUE(upgrader->Process(um::kUpgradeMessageId, "UpgradeCheck", nullptr));
    Post("GameUpgradeStart");
    // The start step clears the idle flag before the post returns.
    EXPECT_FALSE(Options().idle.load());
    Post("GameUpgradeDownload");
    Post("GameUpgradeInstall");
    Post("GameUpgradeMerge");
    Post("GameUpgradeCleanup");
    ASSERT_TRUE(DrainWorker());

    const std::vector<RecordingUpgrader::Step> steps = upgrader->steps();
    ASSERT_EQ(upgrader->names(), (std::vector<std::string>{"StartWith", "InitTrack", "Start", "Download",
                                                           "Install", "Merge", "Cleanup"}));
    // StartWith ran on the worker; InitTrack and Start run inline on the posting thread, and every
    // later step is queued to that same worker in the order posted.
    const std::thread::id worker = steps[0].thread;
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(steps[1].thread, std::this_thread::get_id());
    EXPECT_EQ(steps[2].thread, std::this_thread::get_id());
    for (std::size_t i = 3; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].thread, worker) << steps[i].name;
    EXPECT_TRUE(logs->contains("exc->disk on fire"));
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::GAME_INSTALLING);
    // Cleanup made the target the installed version.
    EXPECT_EQ(stores_->GameUpgradePack().installed_info().version_code, 120);
}

TEST_F(StepMachineTest, DownloadStepResetsProgressAndSpeedTextsShowTheirFormats) {
    std::shared_ptr<RecordingUpgrader> upgrader = StartRun();
    ASSERT_NE(upgrader, nullptr);
    std::vector<std::wstring> speed_texts;
    std::vector<std::wstring> remaining_texts;
    Options().on_speed_text = [&](const std::wstring& text) { speed_texts.push_back(text); };
    Options().on_remaining_text = [&](const std::wstring& text) { remaining_texts.push_back(text); };
    Options().total = 500;
    Options().downloaded = 400;
    Options().percent = 80;

    Post("GameUpgradeDownload");
    Post("GameUpgradeDownload");  // state already 9: the line is shown again all the same
    ASSERT_TRUE(DrainWorker());
    ASSERT_GE(progress().size(), 2u);
    // The download step shows a fresh line, 0% of 0/1 with percent 0, whatever the options held
    // before (80%, 400 of 500).
    EXPECT_EQ(progress().back(), std::make_pair(std::wstring(L"GAME_DOWNLOADING: 0%( 0/1 )"), 0));
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::GAME_DOWNLOADING);

    const std::size_t shown = progress().size();
    Post("GameUpgradeProgress");  // no payload: nothing
    EXPECT_EQ(shown, progress().size());
    // A payload of 150 is clamped, so the percent and the shown progress both stop at 100.
    host_->bus().Broadcast(um::kUpgradeMessageId, "GameUpgradeProgress", GAMELAUNCHER::MakePayload(150));
    EXPECT_EQ(Options().percent.load(), 100);
    EXPECT_EQ(progress().back().second, 100);

    upgrader->OnDownloadProgress(0, 10);  // no total: nothing
    // Total reads 100 here, not the 500 set before the download step, and the call with no total
    // leaves it so.
    EXPECT_EQ(Options().total.load(), 100);
    // Speed 0 on an unfinished download shows "0KB/S" and an unknown remaining time; a finished
    // one blanks both texts.
    upgrader->OnDownloadSpeed(0, false);
    EXPECT_EQ(speed_texts.back(), L"0KB/S");
    EXPECT_EQ(remaining_texts.back(), L"ESTIMATED_REMAINING_TIME: --:--:--");
    upgrader->OnDownloadSpeed(1000, true);
    EXPECT_EQ(speed_texts.back(), L"");
    EXPECT_EQ(remaining_texts.back(), L"");
}

TEST_F(StepMachineTest, PausesFoldOnTheClockAndTheHubGetsOwnedCopies) {
    std::shared_ptr<RecordingUpgrader> upgrader = StartRun();
    ASSERT_NE(upgrader, nullptr);
    tqn::ManualClock clock;
    upgrader->SetClock(clock);
    auto download = std::make_shared<CountingDownload>();
    upgrader->set_download(download);
    Post("GameUpgradeStart");
    upgrader->MarkDownloadStart();

    // Moves the fake clock to an absolute second, since Advance takes only a difference.
    const auto at = [&](std::int64_t seconds) {
        clock.Advance(std::chrono::seconds(seconds) - clock.Elapsed());
    };
    upgrader->Resume();  // no pause: nothing folded
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(upgrader->result_track()->paused_seconds, 0);
    at(10);
    upgrader->Pause();
    ASSERT_TRUE(DrainWorker());
    at(20);
    // Trace: pauses at 10 and 20, resume at 25, so 5 seconds fold, not 15; the download counts
    // both pauses and both resumes, this one and the earlier one.
    upgrader->Pause();  // overwrites the first pause's start
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(Options().launcher_state.load(), GAMELAUNCHER::GAME_PAUSED);
    at(25);
    upgrader->Resume();
    upgrader->SetDownloadSpeed(4096);
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(upgrader->result_track()->paused_seconds, 5);
    EXPECT_EQ(download->pauses, 2);
    EXPECT_EQ(download->resumes, 2);
    EXPECT_EQ(download->speed, 4096);

    at(40);
    // Started at 0 and stopped at 40 with 5 paused gives 35 seconds, and 7000 / 35 is 200.0 per
    // second.
    upgrader->FinishDownloadStats(7000);
    EXPECT_EQ(upgrader->result_track()->duration, 35);
    EXPECT_EQ(upgrader->result_track()->speed_avg, 200.0);
    at(50);
    upgrader->FinishDownloadStats(1);  // once only
    EXPECT_EQ(upgrader->result_track()->downloaded_size, 7000);

    // The report hands the result track on and clears it, so the second call finds nothing to
    // send.
    upgrader->ReportResultTrack(0, "ok", false);
    EXPECT_EQ(upgrader->result_track(), nullptr);
    upgrader->ReportResultTrack(1, "again", false);  // gone: nothing

    const std::vector<um::FakeUpgradeHost::Track> tracks = host_->tracks();
    std::vector<std::string> actions;
    for (const um::FakeUpgradeHost::Track& track : tracks)
        actions.push_back(track.json.at("action"));
    // The first Resume, though nothing was paused, still records a continue event; the last entry
    // is the report, unsent because of its false argument.
    EXPECT_EQ(actions, (std::vector<std::string>{"click_launch_continue_game", "click_launch_pause_game",
                                                 "click_launch_pause_game", "click_launch_continue_game",
                                                 "get_game_update_result"}));
    // 45 fits the 50 seconds on the clock at the report less the 5 paused.
    EXPECT_EQ(tracks.back().json.at("total_duration"), 45);
    EXPECT_FALSE(tracks.back().sent);
    // Each hub entry is its own object, distinct from the other and from the upgrader's pause
    // track, which is why owned[1] stays readable after the upgrader is reset below.
    const std::vector<const INAction*> owned = host_->owned_tracks();
    EXPECT_NE(owned[1], owned[2]);
    EXPECT_NE(owned[1], upgrader->pause_track());

    // Stop after the report: nothing left to report, the download still stops; the hub's copies outlive
    // the upgrader's records.
    upgrader->Stop();
    EXPECT_EQ(download->stops, 1);
    EXPECT_EQ(host_->tracks().size(), 5u);
    upgrader.reset();
    EXPECT_EQ(owned[1]->action, "click_launch_pause_game");
}

TEST_F(StepMachineTest, StopReportsTheRunAndWaitsForTheHub) {
    std::shared_ptr<RecordingUpgrader> upgrader = StartRun();
    ASSERT_NE(upgrader, nullptr);
    auto download = std::make_shared<CountingDownload>();
    upgrader->set_download(download);
    // Stop still stops the download even with no track to send.
    upgrader->Stop();  // before InitTrack: no event
    EXPECT_TRUE(host_->tracks().empty());
    EXPECT_EQ(download->stops, 1);

    Post("GameUpgradeStart");
    Options().downloaded = 3000;
    // After the start step, Stop sends a failed result (-1) carrying the options' downloaded
    // bytes, and drops the pause track.
    upgrader->Stop();
    const std::vector<um::FakeUpgradeHost::Track> tracks = host_->tracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_TRUE(tracks[0].sent);
    EXPECT_EQ(tracks[0].json.at("result"), -1);
    EXPECT_EQ(tracks[0].json.at("reason"), "game download stopped");
    EXPECT_EQ(tracks[0].json.at("downloaded_size"), 3000);
    EXPECT_EQ(upgrader->pause_track(), nullptr);
    EXPECT_EQ(download->stops, 2);
}

// Every upgrader opens a run only towards a version code above 0: refused, nothing is published and no
// process record is written.
TEST_F(StepMachineTest, UpgradersRefuseAVersionCodeNotAboveZero) {
    // Each upgrader with the method code it is started with, so every kind is checked against the
    // same refused target.
    const struct {
        const char* name;
        std::shared_ptr<um::IGameUpgrade> upgrader;
        int method;
    } cases[] = {
        {"direct", std::make_shared<um::CGameUpgradeDirect>(mgr_.get()), 1},
        {"diff", std::make_shared<um::CGameUpgradeDiff>(mgr_.get()), 3},
        {"patch", std::make_shared<um::CGameUpgradePatch>(mgr_.get()), 4},
        {"repair", std::make_shared<um::CGameUpgradeRepair>(mgr_.get()), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradePackInfo pack = Target();
        pack.version_code = 0;
        int method = c.method;
        EXPECT_FALSE(c.upgrader->Start(pack, method));
        EXPECT_TRUE(host_->published().empty());
        // The process record lives at app/save/gameupgrade.dat; a refused Start must not write it.
        EXPECT_FALSE(std::filesystem::exists(temp_.Sub("app/save/gameupgrade.dat")));
    }
}

}  // namespace
}  // namespace upgraders_test
