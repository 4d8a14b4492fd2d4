// The file-difference upgrader against the local publisher over HTTPS: v1 installed with its ver.dat, v2
// published as single files beside its ver.dat. Whole updates, the empty difference, the resume scan, a
// run killed in the middle of its download and recovered by a second process, and the failures with their
// boxes (download, apply, ver.dat install) and the retry box's two answers.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "downloader/downloader.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/strings.h"
#include "testkit/spawn.h"
#include "upgrade/download_item_result.h"
#include "upgrade/download_task.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrader_run_fixture.h"
#include "upgraders/game_upgrade_diff.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/testing/bus_upgrade_host.h"
#include "upgraders/testing/fake_upgrade_texts.h"
#include "upgraders/testing/upgrader_kit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using um::kit::UpgraderKit;

constexpr int kV1 = 100;

// A large file that stays the same, so the changed files are a small share of the full package.
std::string BasePak() {
    std::mt19937 random(42);
    std::string bytes(200000, 'a');
    for (char& c : bytes)
        c = static_cast<char>('a' + random() % 26);
    return bytes;
}

UpgraderKit::Tree V1() {
    return {{"base.pak", BasePak()},
            {"bin/game.exe", "exe v1"},
            {"data/maps/m1.map", "map one v1"},
            {"gone.txt", "dropped in v2"}};
}

UpgraderKit::Tree V2() {
    return {{"base.pak", BasePak()},
            {"bin/game.exe", "exe v2, longer"},
            {"data/maps/m1.map", "map one v2"},
            {"data/maps/m2.map", "map two, new"},
            {"new.txt", "added in v2"}};
}

GameVerInfo ListOf(const UpgraderKit::Tree& files, const std::string& version, int code) {
    GameVerInfo list;
    list.version = version;
    list.ver_code = std::to_string(code);
    for (const auto& [relative, bytes] : files)
        list.data.push_back(
            {relative, PULIB::Md5Hex(bytes), "", static_cast<std::int64_t>(bytes.size()), false});
    return list;
}

std::string ExtractPath(int code, const std::string& relative) {
    return "/packs/" + std::to_string(code) + "/extract/" + relative;
}

// The regular files below root are exactly expected, byte for byte.
void ExpectTreeIs(const fs::path& root, const UpgraderKit::Tree& expected) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            found.insert(fs::relative(entry.path(), root).generic_string());
    }
    std::set<std::string> names;
    for (const auto& [relative, bytes] : expected) {
        names.insert(relative);
        EXPECT_TRUE(testkit::ReadFile(root / relative) == bytes) << relative << " differs";
    }
    EXPECT_EQ(found, names);
}

class GameUpgradeDiffTest : public upgraders_test::UpgraderRunTest {
protected:
    GameUpgradeDiffTest() {
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kV1; });
        InstallV1();
    }

    void InstallV1() { Install(V1()); }

    // A game folder of exactly files and their ver.dat, as version 1.0.0.
    void Install(const UpgraderKit::Tree& files) {
        fs::remove_all(kit_.game_dir());
        for (const auto& [relative, bytes] : files)
            testkit::WriteFile(kit_.game_dir() / relative, bytes);
        testkit::WriteFile(kit_.game_dir() / "ver.dat",
                           UpgraderKit::ScrambledVerDat(ListOf(files, "1.0.0", kV1)));
    }

    // Publishes files as the whole package (for the full-package fall-back) and as single files beside
    // their ver.dat; the target as a manifest entry that allows difference updates gives it.
    UpgradePackInfo Publish(const UpgraderKit::Tree& files, const std::string& version, int code) {
        UpgradePackInfo pack =
            kit_.PublishZip(kit_.BuildZip("v" + std::to_string(code), files), version, code);
        for (const auto& [relative, bytes] : files)
            kit_.PublishText(ExtractPath(code, relative).substr(1), bytes);
        pack.upgrade_type = 1;
        pack.diff_rate = 65;
        return pack;
    }

    // Starts the manager towards pack and waits for state 13 or 18; then lets the last step finish.
    int Run(const UpgradePackInfo& pack) {
        mgr_->SetPackInfo(pack);
        mgr_->SetUpdateType(um::kUpdateTypeFull);
        EXPECT_TRUE(mgr_->Start(0));
        return WaitEnd();
    }
    std::string served_ver_dat(int code) {
        return testkit::ReadFile(kit_.pub().root() / ExtractPath(code, "ver.dat").substr(1));
    }

    // From no upgrade record and no sandbox, the update to pack of the installed version: straight on this
    // thread when kill_at is empty, else in the upgrade runner killed where it replaces the file named
    // kill_at (just before the rename) and recovered by a second runner.
    void UpdateOrKillAndRecover(const UpgradePackInfo& pack, const std::string& kill_at) {
        CUpgradeProcessMgr::GetInstance().Remove();
        CUpgradeProcessMgr::GetInstance().WaitSaved();
        fs::remove_all(sandbox());
        if (kill_at.empty()) {
            stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kV1; });
            ASSERT_EQ(Run(pack), 13);
            return;
        }
        um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
        args.installed_code = kV1;
        args.stop_at_write_of = kill_at;
        um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
        fs::remove(kit_.temp() / "runner.log");
        ASSERT_TRUE(runner.Start(args));
        ASSERT_TRUE(runner.WaitStopped(60s)) << runner.Output();
        runner.Kill();

        args.mode = "recover";
        args.stop_at_write_of.clear();
        um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
        fs::remove(kit_.temp() / "runner-again.log");
        ASSERT_TRUE(again.Start(args));
        ASSERT_EQ(again.Wait(60s), 0) << again.Output();
    }

    void ExpectV2Installed(int code, UpgraderKit::Tree expected = V2()) {
        expected["ver.dat"] = served_ver_dat(code);
        ExpectTreeIs(kit_.game_dir(), expected);
        EXPECT_EQ(stores_->Values().game_ver_code, code);
        EXPECT_EQ(stores_->Values().game_version, L"2.0.0");
        EXPECT_FALSE(fs::exists(record()));
    }
};

// v1 to v2: added, replaced and removed files, in a subfolder too. Only the changed files are fetched;
// the game folder is v2 byte for byte with v2's ver.dat, the version saved, the work gone. In the "uat"
// environment the sandbox stays.
TEST_F(GameUpgradeDiffTest, UpdatesToTheNewVersionFetchingOnlyTheChangedFiles) {
    for (const bool uat : {false, true}) {
        SCOPED_TRACE(uat ? "uat" : "live");
        const int code = uat ? 201 : 200;
        InstallV1();
        ClearSeen();
        kit_.pub()->log().Clear();
        stores_->Edit([&](um::FakeStoreValues& values) {
            values.game_ver_code = kV1;
            values.vorn_env_id = uat ? "uat" : "";
        });
        const UpgradePackInfo pack = Publish(V2(), "2.0.0", code);

        ASSERT_EQ(Run(pack), 13);
        EXPECT_EQ(states(), (std::vector<int>{4, 9, 12, 13}));
        EXPECT_TRUE(boxes().empty());
        ExpectV2Installed(code);
        EXPECT_EQ(kit_.Gets(ExtractPath(code, "base.pak")), 0u);
        for (const char* changed : {"bin/game.exe", "data/maps/m1.map", "data/maps/m2.map", "new.txt"})
            EXPECT_EQ(kit_.Gets(ExtractPath(code, changed)), 1u) << changed;
        EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(code, "v" + std::to_string(code) + ".zip")), 0u);
        EXPECT_EQ(fs::exists(sandbox()), uat);
        EXPECT_EQ(host_->game_versions().back(), (std::pair<std::string, std::int64_t>{"2.0.0", code}));
        const std::vector<std::string> actions = track_actions();
        ASSERT_GE(actions.size(), 2u);
        EXPECT_EQ(actions.front(), "launcher_game_update/click_launch_update_game");
        EXPECT_EQ(actions.back(), "launcher_game_update/get_game_update_result");
        fs::remove_all(sandbox());
    }
}

// The end of an update writes two files through two writers: the version into the settings, and the
// removal of the process record. The record goes only once the version is on disk, so a launcher ended
// between the two finds the record (beside the old version) and its next start finishes the update; the
// other order would leave the old version and no record. The settings' save is the fake's, and what the
// record's writer finds when it asks for it is what such a stop leaves on disk.
TEST_F(GameUpgradeDiffTest, TheRecordGoesOnlyOnceTheVersionIsOnDiskAndAStopBetweenRecovers) {
    const UpgradePackInfo pack = Publish(V2(), "2.0.0", 200);
    struct Stop {
        bool reached = false;
        std::string record;  // gameupgrade.dat's bytes then; empty when it was gone
    };
    auto stop = std::make_shared<Stop>();
    const fs::path record_file = record();
    stores_->Edit([&](um::FakeStoreValues& values) {
        values.game_info_saved = std::async(std::launch::deferred, [stop, record_file] {
                                     stop->reached = true;
                                     if (fs::exists(record_file))
                                         stop->record = testkit::ReadFile(record_file);
                                     return 0;
                                 }).share();
    });

    ASSERT_EQ(Run(pack), 13);
    ExpectV2Installed(200);
    ASSERT_TRUE(stop->reached) << "the record went without waiting for the version's save";
    ASSERT_FALSE(stop->record.empty()) << "the record was gone before the version was on disk";

    // The next start after a stop there: the record as it was, and the settings still with the old
    // version. It finds the process and ends it with the new version recorded and the record gone.
    testkit::WriteFile(record_file, stop->record);
    stores_->Edit([](um::FakeStoreValues& values) {
        values.game_ver_code = kV1;
        values.game_version = L"1.0.0";
        values.game_info_saved = {};
    });
    ClearSeen();
    ASSERT_TRUE(CUpgradeProcessMgr::GetInstance().CheckValid());
    ASSERT_TRUE(mgr_->Recover());
    EXPECT_EQ(WaitEnd(), 13);
    EXPECT_TRUE(boxes().empty());
    ExpectV2Installed(200);
}

// A program that v2 replaces keeps running, whatever its mode was (runnable, or lost to an earlier
// update), and one that v2 adds runs too; each is started from the game folder.
TEST_F(GameUpgradeDiffTest, ReplacedAndAddedProgramsRun) {
    const testkit::ScopedUmask mask(022);
    UpgraderKit::Tree v1 = V1();
    v1["bin/starfall"] = "#!/bin/sh\nexit 41\n";
    v1["bin/lost.sh"] = "#!/bin/sh\nexit 40\n";
    UpgraderKit::Tree v2 = V2();
    v2["bin/starfall"] = "#!/bin/sh\nexit 42\n";
    v2["bin/lost.sh"] = "#!/bin/sh\nexit 43\n";
    v2["bin/helper"] = testkit::ReadFile("/bin/false");
    Install(v1);
    ASSERT_EQ(chmod((kit_.game_dir() / "bin/starfall").c_str(), 0755), 0);
    ASSERT_EQ(chmod((kit_.game_dir() / "bin/lost.sh").c_str(), 0644), 0);
    const UpgradePackInfo pack = Publish(v2, "2.0.0", 200);

    ASSERT_EQ(Run(pack), 13);
    EXPECT_EQ(states(), (std::vector<int>{4, 9, 12, 13}));
    ExpectV2Installed(200, v2);
    EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/starfall").string()), 42);
    EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/lost.sh").string()), 43);
    EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/helper").string()), 1);
    EXPECT_EQ(testkit::ModeOf(kit_.game_dir() / "new.txt"), "0644");
}

// A difference with nothing to fetch goes from the start straight to the cleanup: the new ver.dat is
// installed and the version saved without a download.
TEST_F(GameUpgradeDiffTest, EmptyDifferenceGoesStraightToCleanup) {
    UpgraderKit::Tree same = V1();
    const UpgradePackInfo pack = Publish(same, "1.0.1", 101);
    // The probe's difference is empty, so it would not choose this upgrader by itself.
    mgr_->SetProbe([](um::CGameUpgradeMgr& mgr, std::function<void()> next, bool full_package) {
        mgr.Probe(
            [&mgr, next] {
                mgr.SetUpdateType(um::kUpdateTypeDiff);
                next();
            },
            full_package);
    });
    kit_.pub()->log().Clear();
    const std::size_t before = host_->published().size();

    ASSERT_EQ(Run(pack), 13);
    std::vector<std::string> steps;
    for (const std::string& name : published_names(before)) {
        if (name.rfind("GameUpgrade", 0) == 0 && name != um::kUpgradeProgress)
            steps.push_back(name);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{um::kStepStart, um::kStepCleanup}));
    for (const auto& [relative, bytes] : same)
        EXPECT_EQ(kit_.Gets(ExtractPath(101, relative)), 0u) << relative;
    EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / "ver.dat"), served_ver_dat(101));
    EXPECT_EQ(stores_->Values().game_ver_code, 101);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(sandbox()));
}

// The resume scan: four recorded downloads post 68, 76, 85, 93 and 100; a recorded file that no longer
// matches is fetched again, the others are not.
TEST_F(GameUpgradeDiffTest, ResumeScanCountsOnlyRecordedFilesThatStillMatch) {
    const UpgradePackInfo pack = Publish(V2(), "2.0.0", 200);
    ASSERT_TRUE(um::CGameVerOperator::GetInstance().CalcDifference(
        (kit_.game_dir() / "ver.dat").wstring(),
        (kit_.pub().root() / ExtractPath(200, "ver.dat").substr(1)).wstring(), pack.pack_size, nullptr,
        false));
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    process.Begin(pack, 3, 1, kUpgradeStageDownload);
    const fs::path dst = fs::path(um::CUpgradeSandbox::GetDstDir());
    const UpgraderKit::Tree v2 = V2();
    for (const char* name : {"bin/game.exe", "data/maps/m1.map", "data/maps/m2.map", "new.txt"}) {
        testkit::WriteFile(dst / name, v2.at(name));
        process.AddDownloadedFile({(dst / name).string(), PULIB::Md5Hex(v2.at(name)), "", 1, true});
    }
    process.Flush();
    testkit::WriteFile(dst / "new.txt", "damaged since");

    const std::size_t before = host_->published().size();
    auto upgrader = std::make_shared<um::CGameUpgradeDiff>(mgr_.get());
    int method = 3;
    ASSERT_TRUE(upgrader->Start(pack, method));
    upgrader->Start();
    std::vector<int> percents;
    const auto published = host_->published();
    for (std::size_t i = before; i < published.size(); ++i) {
        if (published[i].first == um::kUpgradeProgress)
            percents.push_back(*GAMELAUNCHER::PayloadAs<int>(published[i].second));
    }
    EXPECT_EQ(percents, (std::vector<int>{68, 76, 85, 93, 100}));
    EXPECT_EQ(published_names(before).back(), um::kStepDownload);
    std::vector<std::string> left;
    for (const GameFileInfo& file : um::CGameVerOperator::GetInstance().GetDiffFiles()) {
        if (!file.status)
            left.push_back(file.path);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"new.txt"}));
}

// A runner killed after part of many files arrived; a second runner recovers the saved process and fetches
// only the files that are not recorded or no longer match (one whose end was cut once it stood whole under
// its name may be taken without a fetch).
TEST_F(GameUpgradeDiffTest, KilledRunRecoversFetchingOnlyWhatIsMissing) {
    UpgraderKit::Tree v2 = V2();
    std::vector<std::string> extras;
    for (int i = 0; i < 10; ++i) {
        extras.push_back("extra/f" + std::to_string(i) + ".bin");
        v2[extras.back()] = std::string(16000, static_cast<char>('a' + i));
    }
    UpgradePackInfo pack = Publish(v2, "2.0.0", 300);
    pack.pack_size = 100 << 20;  // the changed files are a small share of the whole
    // One worker (init.dat's default): each file takes about a third of a second.
    for (const std::string& extra : extras)
        kit_.pub()->faults().Set(ExtractPath(300, extra),
                                 {.method = "GET", .times = -1, .throttle_bytes_per_second = 48 << 10});

    um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
    um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
    args.installed_code = kV1;
    ASSERT_TRUE(runner.Start(args));
    ASSERT_TRUE(um::kit::WaitUntil([&] { return kit_.RecordedDownloads().size() >= 5; }, 60s))
        << runner.Output();
    runner.Kill();
    const std::vector<GameFileInfo> recorded = kit_.RecordedDownloads();
    ASSERT_LT(recorded.size(), 14u) << "the run had finished";
    // A file whose download was cut at its end, once whole under its name, may be taken without a fetch.
    const fs::path dst = sandbox() / "dst";
    std::set<std::string> whole_at_kill;
    for (const auto& [relative, bytes] : v2) {
        if (fs::exists(dst / relative) && testkit::ReadFile(dst / relative) == bytes)
            whole_at_kill.insert(relative);
    }
    kit_.pub()->log().Clear();
    kit_.pub()->faults().ClearAll();
    // One recorded file no longer matches.
    testkit::WriteFile(recorded.front().path, "damaged after the kill");

    um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
    ASSERT_TRUE(again.Start(um::kit::RunnerArgs::For(kit_, pack, "recover")));
    ASSERT_EQ(again.Wait(60s), 0) << again.Output();
    std::set<std::string> kept;
    for (std::size_t i = 1; i < recorded.size(); ++i)
        kept.insert(fs::relative(fs::path(recorded[i].path), dst).generic_string());
    for (const auto& [relative, bytes] : v2) {
        if (relative == "base.pak")
            continue;
        if (kept.count(relative) != 0) {
            EXPECT_EQ(kit_.Gets(ExtractPath(300, relative)), 0u) << relative;
        } else if (whole_at_kill.count(relative) == 0) {
            EXPECT_GE(kit_.Gets(ExtractPath(300, relative)), 1u) << relative;
        }
    }
    EXPECT_EQ(
        kit_.Gets(ExtractPath(300, fs::relative(fs::path(recorded.front().path), dst).generic_string())), 1u);
    v2["ver.dat"] = served_ver_dat(300);
    ExpectTreeIs(kit_.game_dir(), v2);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(sandbox()));
}

// A runner killed at every file it replaces from the install state on (each game file copied into place,
// the record's steps, the new ver.dat, the settings), just before that file's rename: the next start ends
// with exactly v2, nothing of the copies' temporary files left in the game folder, and the record and the
// sandbox gone.
TEST_F(GameUpgradeDiffTest, KillsWhileItPlacesTheFilesRecoverWithNothingOfThePlacementLeft) {
    const UpgradePackInfo pack = Publish(V2(), "2.0.0", 200);
    std::vector<std::string> stops;
    for (int write = 1; write <= 16; ++write) {
        SCOPED_TRACE("at write " + std::to_string(write));
        CUpgradeProcessMgr::GetInstance().Remove();
        CUpgradeProcessMgr::GetInstance().WaitSaved();
        fs::remove_all(sandbox());
        InstallV1();
        um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
        args.installed_code = kV1;
        args.stop_at_write = write;

        um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
        fs::remove(kit_.temp() / "runner.log");
        ASSERT_TRUE(runner.Start(args));
        if (!runner.WaitStopped(60s)) {
            // Past the last write of the install: it ended whole by itself, and the sweep with it.
            ASSERT_EQ(runner.Wait(60s), 0) << runner.Output();
            ASSERT_GT(write, 1) << runner.Output();
            break;
        }
        runner.Kill();
        const std::string output = runner.Output();
        const std::size_t at = output.find("stopped at ");
        ASSERT_NE(at, std::string::npos) << output;
        stops.push_back(output.substr(at, output.find('\n', at) - at));

        args.mode = "recover";
        args.stop_at_write = -1;
        um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
        fs::remove(kit_.temp() / "runner-again.log");
        ASSERT_TRUE(again.Start(args));
        ASSERT_EQ(again.Wait(60s), 0) << stops.back() << "\n" << again.Output();
        UpgraderKit::Tree v2 = V2();
        v2["ver.dat"] = served_ver_dat(200);
        ExpectTreeIs(kit_.game_dir(), v2);
        EXPECT_FALSE(fs::exists(record())) << stops.back();
        EXPECT_FALSE(fs::exists(sandbox())) << stops.back();
    }
    // The sweep came past the copies of the game files and of the new list.
    const auto stopped_at = [&](const std::string& fragment) {
        return std::any_of(stops.begin(), stops.end(),
                           [&](const std::string& stop) { return stop.find(fragment) != std::string::npos; });
    };
    for (const char* placed : {"bin/game.exe.vantor-copy-", "data/maps/m2.map.vantor-copy-",
                               "new.txt.vantor-copy-", "/ver.dat.vantor-copy-"})
        EXPECT_TRUE(stopped_at(placed)) << placed << " " << testing::PrintToString(stops);
}

// A game whose versions both ship, unchanged, files named like a copy's temporary files beside the files the
// update replaces: the ".tmp-" form (an older launcher's copies used it) and even the copy's own form. And a
// player's files of the ".tmp-" form beside a replaced file and an added one, one of them a symbolic link.
// The update, straight or killed at a copy's rename (a game file's, the new list's) and recovered, ends with
// exactly the new version's listed files, its ver.dat and the player's files, and nothing of its copies.
TEST_F(GameUpgradeDiffTest, FilesNamedLikeACopysTemporariesStayThroughTheUpdate) {
    const UpgraderKit::Tree shipped = {
        {"data/m3.dat.tmp-abcdefgh", "the game's, beside m3.dat"},
        {"bin/game.tmp-20261216", "the game's, beside the game"},
        {"data/m3.dat.vantor-copy-abcdefgh", "the game's, in the copy's form"}};
    UpgraderKit::Tree v1 = shipped, v2 = shipped;
    v1.insert({{"base.pak", BasePak()}, {"bin/game", "game v1"}, {"data/m3.dat", "m3 v1"}});
    v2.insert(
        {{"base.pak", BasePak()}, {"bin/game", "game v2"}, {"data/m3.dat", "m3 v2"}, {"data/m4.dat", "m4"}});
    const UpgraderKit::Tree players = {{"bin/game.tmp-savegame", "the player's save"},
                                       {"data/m3.dat.tmp-20261216", "the player's notes"},
                                       {"data/m4.dat.tmp-0a1b2c3d", "the player's, beside an added file"}};
    const fs::path link = kit_.game_dir() / "data" / "m3.dat.tmp-zzzzzzzz";
    const UpgradePackInfo pack = Publish(v2, "2.0.0", 200);
    UpgraderKit::Tree expected = v2;
    expected.insert(players.begin(), players.end());
    expected["ver.dat"] = served_ver_dat(200);

    for (const char* kill_at : {"", "game", "m3.dat", "ver.dat"}) {
        SCOPED_TRACE(*kill_at == '\0' ? std::string("straight") : std::string("killed at ") + kill_at);
        Install(v1);
        for (const auto& [relative, bytes] : players)
            testkit::WriteFile(kit_.game_dir() / relative, bytes);
        fs::create_symlink("m3.dat.tmp-20261216", link);

        ASSERT_NO_FATAL_FAILURE(UpdateOrKillAndRecover(pack, kill_at));
        ExpectTreeIs(kit_.game_dir(), expected);
        // ExpectTreeIs leaves links out.
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(link, ec), "m3.dat.tmp-20261216") << ec.message();
        EXPECT_FALSE(fs::exists(record()));
    }
}

// Game files whose names are too long for the whole name of the copy's temporary beside them (242 bytes, and
// beginning alike): one replaced, one added. The update, straight or killed at the replaced file's rename and
// recovered, ends with exactly the new version and nothing of its copies.
TEST_F(GameUpgradeDiffTest, FilesOfLongNamesAreUpdatedAndNothingOfTheirCopiesStays) {
    const std::string replaced = std::string(236, 'l') + "-a.pak";
    const std::string added = std::string(236, 'l') + "-b.pak";
    const UpgraderKit::Tree v1 = {{"base.pak", BasePak()}, {"data/" + replaced, "long v1"}};
    const UpgraderKit::Tree v2 = {
        {"base.pak", BasePak()}, {"data/" + replaced, "long v2"}, {"data/" + added, "added"}};
    const UpgradePackInfo pack = Publish(v2, "2.0.0", 200);
    UpgraderKit::Tree expected = v2;
    expected["ver.dat"] = served_ver_dat(200);

    for (const std::string& kill_at : {std::string(), replaced}) {
        SCOPED_TRACE(kill_at.empty() ? "straight" : "killed at the copy");
        Install(v1);
        ASSERT_NO_FATAL_FAILURE(UpdateOrKillAndRecover(pack, kill_at));
        ExpectTreeIs(kit_.game_dir(), expected);
        EXPECT_FALSE(fs::exists(record()));
    }
}

// A file served with other bytes than its listed md5: the download fails with hint 2002201, status 18,
// and nothing of the game folder changes.
TEST_F(GameUpgradeDiffTest, AFileWithTheWrongMd5FailsTheDownload) {
    const UpgradePackInfo pack = Publish(V2(), "2.0.0", 200);
    kit_.PublishText(ExtractPath(200, "new.txt").substr(1), "not what the list says");
    UpgraderKit::Tree v1 = V1();
    v1["ver.dat"] = testkit::ReadFile(kit_.game_dir() / "ver.dat");

    ASSERT_EQ(Run(pack), 18);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, L"HINT");
    EXPECT_EQ(shown[0].style, 1);
    EXPECT_NE(shown[0].text.find(L"2002201"), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
    EXPECT_EQ(stores_->Values().game_ver_code, kV1);
    EXPECT_EQ(CUpgradeProcessMgr::GetInstance().stage(), kUpgradeStageDownload);
    ExpectTreeIs(kit_.game_dir(), v1);
}

// The apply fails: a folder stands where v2 adds a file (2003204), or the game's ver.dat cannot be
// replaced (2003203, the version stays unsaved). Both show the retry box; RETRY, once the folder is gone,
// applies again and finishes.
TEST_F(GameUpgradeDiffTest, FailedApplyShowsTheRetryBoxAndRetryFinishes) {
    struct Case {
        const char* name;
        fs::path in_the_way;
        int code;
    } cases[] = {
        {"folder where a file is added", kit_.game_dir() / "new.txt", 2003204},
        {"folder where ver.dat goes", kit_.game_dir() / "ver.dat", um::kDiffVerDatCopyFailed},
    };
    int code = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallV1();
        ClearSeen();
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kV1; });
        const UpgradePackInfo pack = Publish(V2(), "2.0.0", ++code);
        // The folder appears once the probe has read the installed list.
        auto once = std::make_shared<bool>(true);
        mgr_->SetProbe([once, c](um::CGameUpgradeMgr& mgr, std::function<void()> next, bool full_package) {
            mgr.Probe(
                [once, c, next] {
                    if (*once) {
                        *once = false;
                        fs::remove(c.in_the_way);
                        fs::create_directories(c.in_the_way / "inside");
                    }
                    next();
                },
                full_package);
        });

        ASSERT_EQ(Run(pack), 18);
        auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, 1);
        EXPECT_EQ(shown[0].title, L"HINT");
        EXPECT_EQ(shown[0].ok_text, L"RETRY");
        EXPECT_EQ(shown[0].cancel_text, L"DOWNLOAD_PACKAGE");
        const std::wstring expected = L"2002103_" + std::to_wstring(c.code);
        EXPECT_NE(shown[0].text.find(expected), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
        EXPECT_EQ(stores_->Values().game_ver_code, kV1);
        EXPECT_TRUE(fs::exists(record()));
        EXPECT_TRUE(fs::exists(sandbox() / "dst"));

        fs::remove_all(c.in_the_way);
        if (c.code == um::kDiffVerDatCopyFailed)
            testkit::WriteFile(c.in_the_way, UpgraderKit::ScrambledVerDat(ListOf(V1(), "1.0.0", kV1)));
        ClearSeen();
        kit_.pub()->log().Clear();
        ASSERT_TRUE(shown[0].callback);
        shown[0].callback(GAMELAUNCHER::kMsgBoxAnswerOk);
        ASSERT_EQ(WaitEnd(), 13);
        ExpectV2Installed(code);
        EXPECT_FALSE(fs::exists(sandbox()));
        // The files were already fetched.
        for (const char* changed : {"bin/game.exe", "data/maps/m1.map", "data/maps/m2.map", "new.txt"})
            EXPECT_EQ(kit_.Gets(ExtractPath(code, changed)), 0u) << changed;
    }
}

// An update whose version cannot be saved (a full or read-only settings folder; the record's save folder
// too, or not) ends like a failed apply: state 18 and the retry box with the reason's text and its code,
// never state 13 or the end of the operation. RETRY while the folder still refuses the save ends so again.
TEST_F(GameUpgradeDiffTest, AnUpdateWhoseVersionCannotBeSavedEndsAsAFailureWithTheReason) {
    const auto finished = std::make_shared<std::atomic<int>>(0);
    host_->Options().on_operation_finished = [finished] { ++*finished; };
    int code = 600;
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "the save folder refuses everything" : "only the settings are refused");
        InstallV1();
        ClearSeen();
        std::promise<int> failed;
        failed.set_value(112);  // ERROR_DISK_FULL
        stores_->Edit([&](um::FakeStoreValues& values) {
            values.game_ver_code = kV1;
            values.game_info_saved = failed.get_future().share();
        });
        if (whole_folder)
            BlockSaveFolder();
        const UpgradePackInfo pack = Publish(V2(), "2.0.0", ++code);

        for (const char* run : {"the update", "its retry"}) {
            SCOPED_TRACE(run);
            if (std::string(run) == "the update") {
                ASSERT_EQ(Run(pack), GAMELAUNCHER::CONTINUE_DOWNLOADING);
            } else {
                const auto shown = boxes();
                ASSERT_EQ(shown.size(), 1u);
                ClearSeen();
                stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kV1; });
                shown[0].callback(GAMELAUNCHER::kMsgBoxAnswerOk);
                ASSERT_EQ(WaitEnd(), GAMELAUNCHER::CONTINUE_DOWNLOADING);
            }
            const std::vector<int> seen = states();
            EXPECT_EQ(std::count(seen.begin(), seen.end(), GAMELAUNCHER::GAME_INSTALL_SUCC), 0)
                << ::testing::PrintToString(seen);
            const auto shown = boxes();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].type, 1);
            EXPECT_EQ(shown[0].title, L"HINT");
            EXPECT_EQ(shown[0].text, L"INSTALL_CODE_2003008 ( 2002103_2003008 b=0 )");
            EXPECT_EQ(shown[0].ok_text, L"RETRY");
            EXPECT_EQ(shown[0].cancel_text, L"DOWNLOAD_PACKAGE");
            ASSERT_TRUE(shown[0].callback);
            EXPECT_EQ(finished->load(), 0);
            EXPECT_NE(stores_->GameUpgradePack().installed_info().version_code, code);
        }
        if (whole_folder) {
            fs::remove(kit_.program_dir() / "save");
            fs::create_directories(kit_.program_dir() / "save");
        }
    }
}

// DOWNLOAD_PACKAGE removes the sandbox and the process record, then the full package follows.
TEST_F(GameUpgradeDiffTest, DownloadPackageAnswerFallsBackToTheFullPackage) {
    const UpgradePackInfo pack = Publish(V2(), "2.0.0", 500);
    fs::create_directories(kit_.game_dir() / "new.txt" / "inside");

    ASSERT_EQ(Run(pack), 18);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].callback);
    fs::remove_all(kit_.game_dir() / "new.txt");
    ClearSeen();
    // The worker waits while the answer runs, so what the answer removed is seen before the full package
    // starts.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(mgr_->PostTask([released] { released.wait_for(30s); }));
    shown[0].callback(GAMELAUNCHER::kMsgBoxAnswerCancel);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(sandbox()));
    release.set_value();
    ASSERT_EQ(WaitEnd(), 13);
    EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(500, "v500.zip")), 1u);
    EXPECT_EQ(stores_->Values().game_ver_code, 500);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(sandbox() / "dst"));
    for (const auto& [relative, bytes] : V2())
        EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / relative), bytes) << relative;
}

// A host switch (10034) and a success are no failures: no box, no state, the download goes on; any other
// code ends it with the download box.
TEST_F(GameUpgradeDiffTest, OnlyFinalItemFailuresEndTheDownload) {
    auto upgrader = std::make_shared<um::CGameUpgradeDiff>(mgr_.get());
    GAMELAUNCHER::DownloadItem item;
    item.path = "dst/new.txt";
    item.url = "https://127.0.0.1:1/new.txt";
    for (const int code : {0, um::kDownloadHostSwitched, 10012}) {
        CDownloadItemResult result;
        result.result = code;
        upgrader->OnDownloadItemResult(item, result);
    }
    Drain();
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"2002201_10012"), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
    EXPECT_EQ(states(), (std::vector<int>{18}));
}

// The download's workers come from init.dat's upgrade_thread_num: with three, three files are asked for at
// once (each answer waits until three were asked for at once, at most 10 s).
TEST_F(GameUpgradeDiffTest, DownloadWorkersComeFromInitDat) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        int in_flight = 0;
        int most = 0;
    };
    auto gate = std::make_shared<Gate>();
    stores_->Edit([](um::FakeStoreValues& values) { values.upgrade_thread_num = 3; });
    UpgraderKit::Tree v2 = V1();
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        v2[name] = std::string("content of ") + name;
    const UpgradePackInfo pack = Publish(v2, "1.1.0", 110);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        const std::string bytes = v2.at(name);
        kit_.pub()->routes().Add("GET", ExtractPath(110, name),
                                 [gate, bytes](const publisher::Request& request) {
                                     if (request.method == "GET") {
                                         std::unique_lock<std::mutex> lock(gate->mutex);
                                         gate->most = std::max(gate->most, ++gate->in_flight);
                                         gate->changed.notify_all();
                                         gate->changed.wait_for(lock, 10s, [&] { return gate->most >= 3; });
                                         --gate->in_flight;
                                     }
                                     publisher::Response response;
                                     response.content_type = "application/octet-stream";
                                     response.body = bytes;
                                     return response;
                                 });
    }

    ASSERT_EQ(Run(pack), 13);
    std::lock_guard<std::mutex> lock(gate->mutex);
    EXPECT_EQ(gate->most, 3);
    EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / "c.bin"), v2.at("c.bin"));
}

// An operation whose path leads out of the game folder is refused: the apply fails with its retry box and
// nothing is written outside the sandbox and the game folder.
TEST_F(GameUpgradeDiffTest, ARefusedPathEndsTheApplyWithItsBox) {
    const UpgradePackInfo pack = Publish(V2(), "2.0.0", 200);
    ASSERT_TRUE(um::CGameVerOperator::GetInstance().CalcDifference(
        (kit_.game_dir() / "ver.dat").wstring(),
        (kit_.pub().root() / ExtractPath(200, "ver.dat").substr(1)).wstring(), pack.pack_size, nullptr,
        false));
    testkit::WriteFile(sandbox() / "escape.txt", "planted");
    um::CGameVerOperator::GetInstance().SetOperations(
        {{"../escape.txt", PULIB::Md5Hex("planted"), "", 7, false, "add"}});
    auto upgrader = std::make_shared<um::CGameUpgradeDiff>(mgr_.get());
    int method = 3;
    ASSERT_TRUE(upgrader->Start(pack, method));
    upgrader->Install();
    Drain();

    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, 1);
    EXPECT_NE(shown[0].text.find(L"2002103_2003201"), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
    EXPECT_EQ(states().back(), 18);
    EXPECT_FALSE(fs::exists(kit_.game_dir().parent_path() / "escape.txt"));
    EXPECT_EQ(stores_->Values().game_ver_code, kV1);
}

}  // namespace
