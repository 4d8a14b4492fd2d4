// The repair upgrader against the local publisher over HTTPS: a game folder installed at v2 and then
// damaged, an intact folder, a missing file list (fetched, or failing), the resume scan of earlier
// downloads, a copy failure with both answers of its box, and a run killed in the middle of its download
// and recovered by a second process.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/net_mgr.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/strings.h"
#include "testkit/spawn.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrader_run_fixture.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/game_upgrade_repair.h"
#include "upgraders/testing/upgrader_kit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using um::kit::UpgraderKit;

// The endpoints of the tests with the launcher's real downloads (NetMgr) in place of the recording fake.
class NetEndpoints : public um::FakeUpgradeEndpoints {
public:
    int Download(GAMELAUNCHER::DownloadItem& item) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(item);
        }
        GAMELAUNCHER::NetMgr net;
        return static_cast<int>(net.Download(item, {}, {}).get());
    }
    std::vector<GAMELAUNCHER::DownloadItem> items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::vector<GAMELAUNCHER::DownloadItem> items_;
};

UpgraderKit::Tree GameV2() {
    std::string big;
    for (int i = 0; big.size() < 200000; ++i)
        big += std::to_string(i * 7919 % 10007) + ",";
    return {{"bin/game.exe", "exe v2"},
            {"data/big.pak", big},
            {"data/level1.map", "level one v2"},
            {"data/level2.map", "level two v2"},
            {"readme.txt", "hello v2"}};
}

std::string Extracted(int code, const std::string& relative) {
    return "/packs/" + std::to_string(code) + "/extract/" + relative;
}

// The extracted files requested with GET, the file list excepted.
std::vector<std::string> FetchedFiles(UpgraderKit& kit, int code, const UpgraderKit::Tree& files) {
    std::vector<std::string> fetched;
    for (const auto& [relative, bytes] : files) {
        if (kit.Gets(Extracted(code, relative)) > 0)
            fetched.push_back(relative);
    }
    return fetched;
}

void ExpectRepairedTree(const fs::path& root, const UpgraderKit::Tree& files) {
    for (const auto& [relative, bytes] : files)
        EXPECT_EQ(testkit::ReadFile(root / relative), bytes) << relative;
}

class GameUpgradeRepairTest : public upgraders_test::UpgraderRun<NetEndpoints> {
protected:
    GameUpgradeRepairTest() {
        stores_->Edit([](um::FakeStoreValues& values) { values.upgrade_thread_num = 3; });
        endpoints_->Edit([](um::FakeEndpointValues& values) { values.parallel = false; });
        pack_ = PublishInstalled(files_, "2.0.0", kCode);
    }

    // Publishes tree as version code (package, single files and file list), serves the manifest of it and
    // installs it as the game, with its file list.
    UpgradePackInfo PublishInstalled(const UpgraderKit::Tree& tree, const std::string& version, int code) {
        UpgradePackInfo pack =
            kit_.PublishZip(kit_.BuildZip("v" + std::to_string(code), tree), version, code);
        pack.allow_diff_update = true;
        for (const auto& [relative, bytes] : tree)
            kit_.pub().Write(Extracted(code, relative).substr(1), bytes);
        kit_.ServeManifest({pack});
        fs::remove_all(kit_.game_dir());
        for (const auto& [relative, bytes] : tree)
            testkit::WriteFile(kit_.game_dir() / relative, bytes);
        fs::copy_file(kit_.pub().root() / Extracted(code, "ver.dat").substr(1), game_ver_dat());
        stores_->Edit([&](um::FakeStoreValues& values) {
            values.game_ver_code = code;
            values.game_version = PULIB::Utf8ToWide(version);
        });
        return pack;
    }

    fs::path game_ver_dat() const { return kit_.game_dir() / "ver.dat"; }

    // The update check (it reads the manifest and leaves the installed entry at state 13), then the user's
    // repair; waits until the state comes back to 13 or ends at 18, or a box asks for an answer.
    int Repair(bool real_probe = true) {
        auto checked = std::make_shared<std::promise<void>>();
        mgr_->CheckUpdate([checked] { checked->set_value(); }, 0);
        EXPECT_EQ(checked->get_future().wait_for(30s), std::future_status::ready);
        Drain();
        if (!real_probe)
            mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
        ClearSeen();
        kit_.pub()->log().Clear();
        published_before_ = host_->published().size();
        EXPECT_TRUE(mgr_->RepairGame());
        return WaitEnd();
    }
    // Ends at state 13 or 18, or when a box asks for an answer.
    int WaitEnd() { return AwaitEnd(true) ? states().back() : -1; }
    // Names and percentages published since the repair began.
    std::vector<std::string> published_steps() { return published_names(published_before_); }
    std::vector<int> published_progress() {
        std::vector<int> percents;
        const auto published = host_->published();
        for (std::size_t i = published_before_; i < published.size(); ++i) {
            if (published[i].first == um::kUpgradeProgress)
                percents.push_back(*GAMELAUNCHER::PayloadAs<int>(published[i].second));
        }
        return percents;
    }
    void Damage() {
        testkit::WriteFile(kit_.game_dir() / "data/level1.map", "broken");
        testkit::WriteFile(kit_.game_dir() / "readme.txt", "hello v1");
        fs::remove(kit_.game_dir() / "data/level2.map");
    }

    static constexpr int kCode = 200;
    const UpgraderKit::Tree files_ = GameV2();
    UpgradePackInfo pack_;
    std::size_t published_before_ = 0;
};

// Two files changed and one deleted: exactly those three are fetched and copied in, the installed version
// stays, and nothing of the run is left but in the "uat" environment, which keeps the sandbox.
TEST_F(GameUpgradeRepairTest, RepairsChangedAndMissingFiles) {
    for (const bool uat : {false, true}) {
        SCOPED_TRACE(uat ? "uat" : "prod");
        stores_->Edit([uat](um::FakeStoreValues& values) { values.vorn_env_id = uat ? "uat" : ""; });
        Damage();

        ASSERT_EQ(Repair(), 13);
        EXPECT_EQ(states(), (std::vector<int>{20, 9, 12, 13}));
        ExpectRepairedTree(kit_.game_dir(), files_);
        EXPECT_EQ(FetchedFiles(kit_, kCode, files_),
                  (std::vector<std::string>{"data/level1.map", "data/level2.map", "readme.txt"}));
        EXPECT_TRUE(boxes().empty());
        EXPECT_EQ(stores_->Values().save_game_info_calls, 0);
        EXPECT_EQ(stores_->Values().game_ver_code, kCode);
        EXPECT_EQ(host_->game_versions().back(), (std::pair<std::string, std::int64_t>{"2.0.0", kCode}));
        EXPECT_EQ(host_->Options().percent.load(), 100);
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_EQ(fs::exists(sandbox() / "dst" / "readme.txt"), uat);
        const auto steps = published_steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), um::kStepMerge), 0);
        fs::remove_all(sandbox());
    }
}

// The check's operations: "replace" for the changed files, "add" for the missing one, in file order, and
// its progress from 10 to 60 only moving forward.
TEST_F(GameUpgradeRepairTest, CheckPlansReplaceAndAdd) {
    Damage();
    auto upgrader = std::make_shared<um::CGameUpgradeRepair>(mgr_.get());
    int method = 2;
    ASSERT_TRUE(upgrader->Start(pack_, method));
    upgrader->Start();
    std::vector<std::pair<std::string, std::string>> ops;
    for (const um::FileOperation& op : um::CGameVerOperator::GetInstance().GetOperations())
        ops.emplace_back(op.path, op.op);
    EXPECT_EQ(ops,
              (std::vector<std::pair<std::string, std::string>>{
                  {"data/level1.map", "replace"}, {"data/level2.map", "add"}, {"readme.txt", "replace"}}));
    const std::vector<int> percents = published_progress();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.front(), 20);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(published_steps().back(), um::kStepDownload);
}

// The game's programs come back runnable, whether they were deleted, damaged in place, or left intact
// without their execute bits (what an earlier repair left); each is started from the game folder.
TEST_F(GameUpgradeRepairTest, RepairedProgramsRun) {
    const testkit::ScopedUmask mask(022);
    UpgraderKit::Tree tree = files_;
    tree["bin/starfall"] = testkit::ReadFile("/bin/false");
    tree["bin/launch.sh"] = "#!/bin/sh\nexit 42\n";
    PublishInstalled(tree, "2.0.0", kCode);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> harm;
    };
    const std::vector<Case> cases = {
        {"deleted", [](const fs::path& program) { fs::remove(program); }},
        {"damaged in place", [](const fs::path& program) { testkit::WriteFile(program, "broken"); }},
        {"mode lost", [](const fs::path& program) { ASSERT_EQ(chmod(program.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* program : {"bin/starfall", "bin/launch.sh"}) {
            ASSERT_EQ(chmod((kit_.game_dir() / program).c_str(), 0755), 0);
            c.harm(kit_.game_dir() / program);
        }
        ASSERT_EQ(Repair(), 13);
        ExpectRepairedTree(kit_.game_dir(), tree);
        EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/starfall").string()), 1);
        EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/launch.sh").string()), 42);
    }
}

// An intact folder: nothing fetched, the records dropped, the state back to the one before the check.
TEST_F(GameUpgradeRepairTest, IntactFolderNeedsNoRepair) {
    ASSERT_EQ(Repair(), 13);
    EXPECT_EQ(states(), (std::vector<int>{20, 13}));
    EXPECT_TRUE(FetchedFiles(kit_, kCode, files_).empty());
    const auto steps = published_steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), um::kStepDownload), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), um::kStepInstall), 0);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(sandbox()));
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(host_->game_versions().empty());
}

// The repair that follows a patch's fall-back finishes that upgrade: recovered from its record, it saves
// the record's target version at its end, whether it repaired a file or found nothing to repair, and its
// record goes. A repair the user started leaves the installed version as it is.
TEST_F(GameUpgradeRepairTest, OnlyTheRepairAfterAPatchSavesTheVersion) {
    mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
    for (const int method : {2, um::kRepairAfterPatchMethod}) {
        for (const bool damaged : {true, false}) {
            SCOPED_TRACE(std::to_string(method) + (damaged ? " damaged" : " intact"));
            if (damaged)
                Damage();
            auto checked = std::make_shared<std::promise<void>>();
            mgr_->CheckUpdate([checked] { checked->set_value(); }, 0);
            ASSERT_EQ(checked->get_future().wait_for(30s), std::future_status::ready);
            Drain();
            ClearSeen();
            kit_.pub()->log().Clear();
            // What the settings hold apart from the record's target, so a save of it shows.
            stores_->Edit([](um::FakeStoreValues& values) {
                values.game_ver_code = 150;
                values.game_version = L"1.5.0";
                values.save_game_info_calls = 0;
            });
            CUpgradeProcessMgr::GetInstance().Begin(pack_, method, um::kUpdateTypeRepair,
                                                    kUpgradeStageDownload);

            ASSERT_TRUE(mgr_->Recover());
            ASSERT_EQ(WaitEnd(), 13);
            ExpectRepairedTree(kit_.game_dir(), files_);
            EXPECT_EQ(FetchedFiles(kit_, kCode, files_).empty(), !damaged);
            const bool saves = method == um::kRepairAfterPatchMethod;
            EXPECT_EQ(stores_->Values().save_game_info_calls, saves ? 1 : 0);
            EXPECT_EQ(stores_->Values().game_ver_code, saves ? kCode : 150);
            EXPECT_EQ(stores_->Values().game_version, saves ? L"2.0.0" : L"1.5.0");
            EXPECT_FALSE(fs::exists(record()));
            stores_->Edit([](um::FakeStoreValues& values) {
                values.game_ver_code = kCode;
                values.game_version = L"2.0.0";
            });
        }
    }
}

// The repair that follows a patch's fall-back, when the version it saves again cannot be saved either (a
// full or read-only settings folder), ends like a failed copy, whether it repaired a file or found nothing
// to repair: state 18 and the retry box with the reason's text and its code, never state 13 or the end of
// the operation. The record stays for the next start.
TEST_F(GameUpgradeRepairTest, ARepairAfterAPatchWhoseVersionCannotBeSavedEndsAsAFailure) {
    mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
    const auto finished = std::make_shared<std::atomic<int>>(0);
    host_->Options().on_operation_finished = [finished] { ++*finished; };
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        if (damaged)
            Damage();
        auto checked = std::make_shared<std::promise<void>>();
        mgr_->CheckUpdate([checked] { checked->set_value(); }, 0);
        ASSERT_EQ(checked->get_future().wait_for(30s), std::future_status::ready);
        Drain();
        ClearSeen();
        std::promise<int> failed;
        failed.set_value(112);  // ERROR_DISK_FULL
        stores_->Edit([&](um::FakeStoreValues& values) {
            values.game_ver_code = 150;
            values.game_version = L"1.5.0";
            values.game_info_saved = failed.get_future().share();
        });
        CUpgradeProcessMgr::GetInstance().Begin(pack_, um::kRepairAfterPatchMethod, um::kUpdateTypeRepair,
                                                kUpgradeStageDownload);

        ASSERT_TRUE(mgr_->Recover());
        ASSERT_EQ(WaitEnd(), GAMELAUNCHER::CONTINUE_DOWNLOADING);
        const std::vector<int> seen = states();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), GAMELAUNCHER::GAME_INSTALL_SUCC), 0)
            << ::testing::PrintToString(seen);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].type, 1);
        EXPECT_EQ(shown[0].text, L"INSTALL_CODE_2003008 ( 2002403_2003008 b=0 )");
        EXPECT_EQ(shown[0].ok_text, L"RETRY");
        EXPECT_EQ(finished->load(), 0);
        ExpectRepairedTree(kit_.game_dir(), files_);
        EXPECT_TRUE(fs::exists(record()));
        stores_->Edit([](um::FakeStoreValues& values) { values.game_info_saved = {}; });
    }
}

// The game's ver.dat deleted or unreadable: the published one is fetched over it (over HTTPS with the
// options' CA bundle), progress 10 is posted and the check runs on it.
TEST_F(GameUpgradeRepairTest, MissingFileListIsFetched) {
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable" : "missing");
        if (unreadable)
            testkit::WriteFile(game_ver_dat(), "not a file list");
        else
            fs::remove(game_ver_dat());
        fs::remove(kit_.game_dir() / "readme.txt");

        ASSERT_EQ(Repair(false), 13);
        EXPECT_EQ(testkit::ReadFile(game_ver_dat()),
                  testkit::ReadFile(kit_.pub().root() / Extracted(kCode, "ver.dat").substr(1)));
        ExpectRepairedTree(kit_.game_dir(), files_);
        EXPECT_EQ(FetchedFiles(kit_, kCode, files_), std::vector<std::string>{"readme.txt"});
        const std::vector<int> percents = published_progress();
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), 10);
        const auto fetches = endpoints_->items();
        ASSERT_FALSE(fetches.empty());
        EXPECT_EQ(fetches.back().url, kit_.Domains()[0] + Extracted(kCode, "ver.dat"));
        EXPECT_EQ(fetches.back().ca_path, kit_.CaFile());
        EXPECT_TRUE(fetches.back().md5.empty());
    }
}

// A file list that cannot be had (not served, or served unreadable): one box with hint 2002401, state 18,
// no further step; an unreadable fetched list stays in the game folder, whole.
TEST_F(GameUpgradeRepairTest, FileListThatCannotBeHadEndsTheCheck) {
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "unreadable" : "not served");
        fs::remove(game_ver_dat());
        if (served)
            kit_.PublishText(Extracted(kCode, "ver.dat").substr(1), "garbage list");
        else
            kit_.pub()->faults().Set(Extracted(kCode, "ver.dat"), {.times = -1, .status = 404});

        ASSERT_EQ(Repair(false), 18);
        EXPECT_EQ(states(), (std::vector<int>{20, 18}));
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(L"2002401"), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
        EXPECT_EQ(shown[0].title, L"HINT");
        EXPECT_EQ(shown[0].style, 1);
        const auto steps = published_steps();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), um::kStepDownload), 0);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), um::kStepInstall), 0);
        EXPECT_EQ(CUpgradeProcessMgr::GetInstance().stage(), kUpgradeStageStart);
        if (served)
            EXPECT_EQ(testkit::ReadFile(game_ver_dat()), "garbage list");
        else
            EXPECT_FALSE(fs::exists(game_ver_dat()));
        kit_.pub()->faults().ClearAll();
        CUpgradeProcessMgr::GetInstance().Remove();
    }
}

// The resume scan: three earlier downloads that still match post 81, 92, 103 and then 100, and count as
// done; only the remaining file is fetched.
TEST_F(GameUpgradeRepairTest, ResumeScanSkipsMatchingDownloads) {
    Damage();
    testkit::WriteFile(kit_.game_dir() / "bin/game.exe", "exe broken");
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    process.Begin(pack_, 2, um::kUpdateTypeRepair, kUpgradeStageStart);
    ASSERT_TRUE(um::CUpgradeSandbox::Init());  // the earlier run's sandbox, marked
    const fs::path dst = PULIB::WideToUtf8(um::CUpgradeSandbox::GetDstDir());
    for (const std::string relative : {"data/level1.map", "data/level2.map", "readme.txt"}) {
        testkit::WriteFile(dst / relative, files_.at(relative));
        process.AddDownloadedFile({(dst / relative).string(), PULIB::FileMd5Hex((dst / relative).wstring()),
                                   "", static_cast<std::int64_t>(files_.at(relative).size()), true});
    }
    process.SetStage(kUpgradeStageDownload);
    mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.clear();
    }
    published_before_ = host_->published().size();
    ASSERT_TRUE(mgr_->Recover());
    ASSERT_EQ(WaitEnd(), 13);
    std::vector<int> scan;
    for (const int percent : published_progress()) {
        if (percent > 70)
            scan.push_back(percent);
    }
    EXPECT_EQ(scan, (std::vector<int>{81, 92, 103, 100}));
    EXPECT_EQ(FetchedFiles(kit_, kCode, files_), std::vector<std::string>{"bin/game.exe"});
    ExpectRepairedTree(kit_.game_dir(), files_);
}

// A folder where a missing file goes: the copy fails with the retry box (hint 2002403). "RETRY" recovers
// and repairs once the folder is gone; "DOWNLOAD_PACKAGE" removes the sandbox and the full package
// replaces the game.
TEST_F(GameUpgradeRepairTest, CopyFailureOffersRetryOrThePackage) {
    for (const int answer : {GAMELAUNCHER::kMsgBoxAnswerOk, GAMELAUNCHER::kMsgBoxAnswerCancel}) {
        SCOPED_TRACE(answer);
        Damage();
        fs::create_directories(kit_.game_dir() / "data/level2.map/blocker");

        ASSERT_EQ(Repair(), 18);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(L"2002403"), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
        EXPECT_EQ(shown[0].type, 1);
        EXPECT_EQ(shown[0].style, 3);
        EXPECT_EQ(shown[0].ok_text, L"RETRY");
        EXPECT_EQ(shown[0].cancel_text, L"DOWNLOAD_PACKAGE");
        EXPECT_EQ(CUpgradeProcessMgr::GetInstance().stage(), kUpgradeStageInstall);
        EXPECT_TRUE(fs::exists(sandbox() / "dst" / "data/level2.map"));

        fs::remove_all(kit_.game_dir() / "data/level2.map");
        ClearSeen();
        kit_.pub()->log().Clear();
        ASSERT_TRUE(shown[0].callback);
        shown[0].callback(answer);
        ASSERT_EQ(WaitEnd(), 13);
        ExpectRepairedTree(kit_.game_dir(), files_);
        EXPECT_FALSE(fs::exists(record()));
        const std::size_t package_gets = kit_.Gets(UpgraderKit::PackPath(kCode, "v200.zip"));
        if (answer == GAMELAUNCHER::kMsgBoxAnswerOk) {
            EXPECT_EQ(package_gets, 0u);
            EXPECT_FALSE(fs::exists(sandbox()));
        } else {
            EXPECT_EQ(package_gets, 1u);
            EXPECT_TRUE(FetchedFiles(kit_, kCode, files_).empty());
        }
    }
}

// A runner killed while many damaged files download one at a time (throttled); a second runner recovers:
// its check runs again, and the files recorded as fetched that still match are not fetched again.
TEST_F(GameUpgradeRepairTest, KilledRunRecoversWithoutFetchingRecordedFiles) {
    UpgraderKit::Tree tree;
    for (int i = 0; i < 10; ++i) {
        std::string bytes;
        for (int j = 0; bytes.size() < 48000; ++j)
            bytes += std::to_string((i + 3) * j % 9973) + ";";
        tree["data/part" + std::to_string(i) + ".pak"] = bytes;
    }
    tree["readme.txt"] = "many parts";
    const UpgradePackInfo pack = PublishInstalled(tree, "3.0.0", 300);
    for (const auto& [relative, bytes] : tree) {
        if (relative != "readme.txt")
            testkit::WriteFile(kit_.game_dir() / relative, "damaged");
        kit_.pub()->faults().Set(Extracted(300, relative),
                                 {.method = "GET", .times = -1, .throttle_bytes_per_second = 48000});
    }
    // A repair opened by the user's repair check, as Recover finds it.
    CUpgradeProcessMgr::GetInstance().Begin(pack, 2, um::kUpdateTypeRepair, kUpgradeStageStart);

    // The files the saved process records as fetched (paths relative to the download folder).
    const auto recorded = [&]() {
        std::vector<std::string> names;
        PULIB::CByteBuffer file;
        PULIB::CByteBuffer plain;
        if (!PULIB::IEncryptedFile::ReadWholeFile(record().wstring(), file) ||
            !PULIB::IEncryptedFile::DecodeBuffer(file.data, file.size, plain))
            return names;
        const auto json = nlohmann::json::parse(std::string(reinterpret_cast<char*>(plain.data), plain.size),
                                                nullptr, false);
        if (!json.is_object() || !json.contains("downloaded_file_"))
            return names;
        for (const auto& entry : json["downloaded_file_"])
            names.push_back(
                fs::path(entry.value("path", "")).lexically_relative(sandbox() / "dst").generic_string());
        return names;
    };
    um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
    ASSERT_TRUE(runner.Start(um::kit::RunnerArgs::For(kit_, pack, "recover")));
    ASSERT_TRUE(um::kit::WaitUntil([&] { return recorded().size() >= 3; }, 60s)) << runner.Output();
    runner.Kill();
    const std::vector<std::string> fetched_before = recorded();
    ASSERT_LT(fetched_before.size(), 10u);
    kit_.pub()->log().Clear();
    kit_.pub()->faults().ClearAll();

    um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
    ASSERT_TRUE(again.Start(um::kit::RunnerArgs::For(kit_, pack, "recover")));
    ASSERT_EQ(again.Wait(60s), 0) << again.Output();
    for (const auto& [relative, bytes] : tree) {
        const bool before =
            std::find(fetched_before.begin(), fetched_before.end(), relative) != fetched_before.end();
        if (relative == "readme.txt" || before)
            EXPECT_EQ(kit_.Gets(Extracted(300, relative)), 0u) << relative;
        else
            EXPECT_GE(kit_.Gets(Extracted(300, relative)), 1u) << relative;
    }
    ExpectRepairedTree(kit_.game_dir(), tree);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(sandbox()));
}

}  // namespace
