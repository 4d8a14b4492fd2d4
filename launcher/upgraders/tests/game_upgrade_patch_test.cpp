// The binary-patch upgrader against the local publisher over HTTPS: v1 installed in a temp game folder, a
// v2 patch archive (hdiff.dat, "<file>.patch" made with zstd --patch-from, a new file) merged through the
// real patch tool; the resume rules, a run killed during the merge, the merge failures and their
// fall-backs.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "app/msg_box_info.h"
#include "pulib/strings.h"
#include "testkit/spawn.h"
#include "timber/memory_tree.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrader_run_fixture.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/game_upgrade_patch.h"
#include "upgraders/testing/upgrader_kit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using um::kit::UpgraderKit;

constexpr int kPatchV1 = 1;
constexpr int kV2 = 200;

std::string Bytes(const std::string& tag, std::size_t size) {
    std::string bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += std::to_string(i * 7919 % 10007) + tag;
    return bytes;
}

GameVerInfo PatchListOf(const UpgraderKit::Tree& files, int code) {
    GameVerInfo list;
    list.version = std::to_string(code);
    list.ver_code = std::to_string(code);
    for (const auto& [relative, bytes] : files)
        list.data.push_back(
            {relative, UpgraderKit::Md5(bytes), "", static_cast<std::int64_t>(bytes.size()), false});
    return list;
}

// The files of one game version: `changed` files that v2 patches, one kept, one v2 drops (v1) or adds (v2).
struct Versions {
    UpgraderKit::Tree v1;
    UpgraderKit::Tree v2;
    std::vector<std::string> changed;
};

Versions MakeVersions(int changed, std::size_t size) {
    Versions versions;
    for (int i = 0; i < changed; ++i) {
        const std::string name = "data/file" + std::to_string(i) + ".pak";
        const std::string old_bytes = Bytes("a" + std::to_string(i), size);
        versions.v1[name] = old_bytes;
        versions.v2[name] =
            old_bytes.substr(0, size / 2) + "patched" + std::to_string(i) + old_bytes.substr(size / 2);
        versions.changed.push_back(name);
    }
    versions.v1["readme.txt"] = versions.v2["readme.txt"] = "the same in both";
    versions.v1["old/gone.txt"] = "only in v1";
    versions.v2["new/added.txt"] = "only in v2";
    return versions;
}

class GameUpgradePatchTest : public upgraders_test::UpgraderRunTest {
protected:
    GameUpgradePatchTest() {
        fs::create_symlink(HPATCHZ_PROGRAM, kit_.program_dir() / "hpatchz");
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kPatchV1; });
        endpoints_->Edit([](um::FakeEndpointValues& values) { values.parallel = false; });
        // The patch upgrader is the real one; the manager's other upgraders are only noted.
        mgr_->SetUpgraderMaker([this](um::GameUpgraderKind kind, um::CGameUpgradeMgr& mgr) {
            std::lock_guard<std::mutex> lock(mutex_);
            kinds_.push_back(kind);
            return kind == um::GameUpgraderKind::kPatch ? um::MakeGameUpgrader(kind, mgr) : nullptr;
        });
    }

    // v1 in the game folder with its ver.dat; v2's file list published; the patch archive built from
    // hdiff (the list's JSON; empty: no hdiff.dat), served as "packs/200/patch-1.zip". The pack of v2.
    UpgradePackInfo Publish(const Versions& versions, const std::string& hdiff_text) {
        fs::remove_all(kit_.game_dir());
        for (const auto& [relative, bytes] : versions.v1)
            testkit::WriteFile(kit_.game_dir() / relative, bytes);
        testkit::WriteFile(kit_.game_dir() / "ver.dat",
                           UpgraderKit::ScrambledVerDat(PatchListOf(versions.v1, kPatchV1)));
        UpgradePackInfo pack = kit_.PublishZip(kit_.BuildZip("full", versions.v2), "2.0.0", kV2);

        UpgraderKit::Tree archive;
        const fs::path work = kit_.temp() / "patches";
        for (const std::string& name : versions.changed) {
            testkit::WriteFile(work / "old", versions.v1.at(name));
            testkit::WriteFile(work / "new", versions.v2.at(name));
            EXPECT_TRUE(um::kit::MakePatch(work / "old", work / "new", work / "patch")) << name;
            archive[name + ".patch"] = testkit::ReadFile(work / "patch");
        }
        archive["new/added.txt"] = versions.v2.at("new/added.txt");
        if (!hdiff_text.empty())
            archive["hdiff.dat"] = UpgraderKit::Scrambled(hdiff_text);
        const fs::path zip = kit_.BuildZip("patch-1", archive);
        const std::string bytes = testkit::ReadFile(zip);
        const std::string url = kit_.PublishText("packs/200/patch-1.zip", bytes);
        pack.upgrade_type = 2;
        pack.patches = {{kPatchV1, url, UpgraderKit::Md5(bytes), static_cast<std::int64_t>(bytes.size())}};
        return pack;
    }
    static std::string HDiff(const Versions& versions) {
        nlohmann::json files = nlohmann::json::array();
        for (const std::string& name : versions.changed)
            files.push_back({{"path", name}, {"md5", UpgraderKit::Md5(versions.v2.at(name))}});
        return nlohmann::json{{"files", files}}.dump();
    }

    // Starts the manager towards pack and waits for state 13 or 18, then lets the last step finish.
    int Run(const UpgradePackInfo& pack) {
        mgr_->SetPackInfo(pack);
        EXPECT_TRUE(mgr_->Start(0));
        return WaitEnd();
    }
    // The first end: a fall-back may go on to other states.
    int WaitEnd() {
        AwaitEnd();
        const std::vector<int> seen = states();
        const auto end = std::find_if(seen.begin(), seen.end(), [](int s) { return s == 13 || s == 18; });
        return end == seen.end() ? -1 : *end;
    }
    std::string BoxTexts() {
        std::string texts;
        for (const auto& box : boxes())
            texts += " box: " + PULIB::WideToUtf8(box.text);
        return texts;
    }
    std::vector<um::GameUpgraderKind> kinds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return kinds_;
    }
    // The game folder equals v2 (with v2's ver.dat) and holds nothing else.
    void ExpectV2(const Versions& versions) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(kit_.game_dir())) {
            if (entry.is_regular_file())
                found[fs::relative(entry.path(), kit_.game_dir()).generic_string()] =
                    testkit::ReadFile(entry.path());
        }
        std::map<std::string, std::string> expected(versions.v2.begin(), versions.v2.end());
        ASSERT_EQ(found.count("ver.dat"), 1u);
        EXPECT_EQ(found["ver.dat"], testkit::ReadFile(kit_.pub().root() / "packs/200/extract/ver.dat"));
        found.erase("ver.dat");
        EXPECT_EQ(found, expected);
    }

    std::vector<um::GameUpgraderKind> kinds_;
};

TEST_F(GameUpgradePatchTest, PatchesV1IntoV2ThroughThePatchTool) {
    const Versions versions = MakeVersions(3, 200000);
    const UpgradePackInfo pack = Publish(versions, HDiff(versions));

    ASSERT_EQ(Run(pack), 13) << ::testing::PrintToString(states()) << BoxTexts();
    EXPECT_EQ(states(), (std::vector<int>{4, 9, 11, 12, 19, 13}));
    ExpectV2(versions);
    EXPECT_EQ(stores_->Values().game_ver_code, kV2);
    EXPECT_EQ(stores_->Values().game_version, L"2.0.0");
    EXPECT_FALSE(fs::exists(PULIB::WideToUtf8(um::CUpgradeSandbox::GetPatchDir())));
    EXPECT_FALSE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(kinds(), (std::vector<um::GameUpgraderKind>{um::GameUpgraderKind::kPatch}));
    EXPECT_EQ(kit_.Gets("/packs/200/patch-1.zip"), 1u);
    EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(kV2, "full.zip")), 0u);

    const auto tracks = host_->tracks();
    ASSERT_GE(tracks.size(), 2u);
    EXPECT_EQ(tracks.front().json.value("action", ""), "click_launch_update_game");
    EXPECT_DOUBLE_EQ(tracks.front().json.value("package_size", 0.0),
                     static_cast<double>(pack.patches[0].size) / 1024 / 1024);
    EXPECT_EQ(tracks.front().json.value("url", ""), pack.patches[0].url);
    EXPECT_EQ(tracks.back().event_name, "launcher_game_update");
    EXPECT_EQ(tracks.back().json.value("action", ""), "get_game_update_result");
    EXPECT_EQ(tracks.back().json.value("result", -1), 0);
}

// A program that the patch changes runs afterwards, whether it was runnable or had lost its mode to an
// earlier update; each is started from the game folder.
TEST_F(GameUpgradePatchTest, PatchedProgramsRun) {
    const testkit::ScopedUmask mask(022);
    Versions versions = MakeVersions(1, 1000);
    for (const std::string name : {"bin/starfall", "bin/lost"}) {
        versions.v1[name] = testkit::ReadFile("/bin/true");
        versions.v2[name] = testkit::ReadFile("/bin/false");
        versions.changed.push_back(name);
    }
    const UpgradePackInfo pack = Publish(versions, HDiff(versions));
    ASSERT_EQ(chmod((kit_.game_dir() / "bin/starfall").c_str(), 0755), 0);
    ASSERT_EQ(chmod((kit_.game_dir() / "bin/lost").c_str(), 0644), 0);

    ASSERT_EQ(Run(pack), 13) << ::testing::PrintToString(states()) << BoxTexts();
    ExpectV2(versions);
    EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/starfall").string()), 1);
    EXPECT_EQ(testkit::RunToExit((kit_.game_dir() / "bin/lost").string()), 1);
}

// hdiff.dat missing: nothing to patch, a success. Unreadable: the merge fails with 2003305 and asks.
TEST_F(GameUpgradePatchTest, MissingListIsNothingToPatchAnInvalidOneAFailure) {
    Versions versions = MakeVersions(1, 1000);
    // Without patches the changed file is published as it stays.
    versions.v2[versions.changed[0]] = versions.v1[versions.changed[0]];
    {
        const UpgradePackInfo pack = Publish(versions, "");
        ASSERT_EQ(Run(pack), 13);
        EXPECT_EQ(stores_->Values().game_ver_code, kV2);
        EXPECT_TRUE(fs::exists(kit_.game_dir() / (versions.changed[0] + ".patch")));
        EXPECT_TRUE(boxes().empty());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.clear();
    }
    stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kPatchV1; });
    const UpgradePackInfo pack = Publish(versions, "this is not json");
    ASSERT_EQ(Run(pack), 18);
    EXPECT_EQ(stores_->Values().game_ver_code, kPatchV1);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"2002303_2003305"), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
    EXPECT_EQ(shown[0].style, 3);
    EXPECT_EQ(CUpgradeProcessMgr::GetInstance().stage(), kUpgradeStageMerge);
}

// A patch that yields a wrong file falls back at once: with a published file list the target counts as
// installed and a repair check follows; without one the full package.
TEST_F(GameUpgradePatchTest, WrongPatchedFileFallsBackWithoutABox) {
    for (const bool extract : {true, false}) {
        SCOPED_TRACE(extract);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.clear();
            kinds_.clear();
        }
        const std::size_t before = host_->published().size();
        stores_->Edit([](um::FakeStoreValues& values) {
            values.game_ver_code = kPatchV1;
            values.game_version = L"1";
        });
        const Versions versions = MakeVersions(1, 5000);
        nlohmann::json wrong = {
            {"files", {{{"path", versions.changed[0]}, {"md5", UpgraderKit::Md5("something else")}}}}};
        UpgradePackInfo pack = Publish(versions, wrong.dump());
        if (!extract) {
            // The first probe still finds the file list, then the address goes; later probes pass on.
            auto probed = std::make_shared<bool>(false);
            mgr_->SetProbe([probed](um::CGameUpgradeMgr& mgr, std::function<void()> next, bool full) {
                if (*probed)
                    return next();
                *probed = true;
                mgr.Probe(
                    [&mgr, next] {
                        UpgradePackInfo info = mgr.pack_info();
                        info.extract_download_url.clear();
                        mgr.SetPackInfo(info);
                        next();
                    },
                    full);
            });
        }
        ASSERT_EQ(Run(pack), 18);
        ASSERT_TRUE(um::kit::WaitUntil([&] { return kinds().size() >= 2; }, 30s));
        Drain();
        EXPECT_TRUE(boxes().empty());
        EXPECT_EQ(kinds().back(), um::GameUpgraderKind::kDirect);
        const auto names = published_names(before);
        const bool repaired = std::find(names.begin(), names.end(), um::kRepairCheck) != names.end();
        EXPECT_EQ(repaired, extract);
        EXPECT_EQ(stores_->Values().game_ver_code, extract ? kV2 : kPatchV1);
        EXPECT_FALSE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
        EXPECT_FALSE(fs::exists(PULIB::WideToUtf8(um::CUpgradeSandbox::GetPatchDir())));
        EXPECT_FALSE(fs::exists(kit_.game_dir() / "hdiff.dat"));
    }
}

// A patch whose version cannot be saved (a full or read-only save folder: the settings and the record
// refused) ends like a failed merge: state 18 and the box with the reason's text and its code, offering
// RETRY and the full package, never state 13 or the end of the operation; the game folder is v2.
TEST_F(GameUpgradePatchTest, APatchWhoseVersionCannotBeSavedEndsAsAFailureWithTheReason) {
    const Versions versions = MakeVersions(2, 5000);
    const UpgradePackInfo pack = Publish(versions, HDiff(versions));
    std::promise<int> failed;
    failed.set_value(112);  // ERROR_DISK_FULL
    stores_->Edit([&](um::FakeStoreValues& values) { values.game_info_saved = failed.get_future().share(); });
    BlockSaveFolder();
    const auto finished = std::make_shared<std::atomic<int>>(0);
    host_->Options().on_operation_finished = [finished] { ++*finished; };

    ASSERT_EQ(Run(pack), GAMELAUNCHER::CONTINUE_DOWNLOADING) << BoxTexts();
    EXPECT_EQ(states(), (std::vector<int>{4, 9, 11, 12, 19, 18}));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, L"HINT");
    EXPECT_EQ(shown[0].text, L"INSTALL_CODE_2003008 ( 2002303_2003008 b=0 )");
    EXPECT_EQ(shown[0].ok_text, L"RETRY");
    EXPECT_EQ(shown[0].cancel_text, L"DOWNLOAD_PACKAGE");
    EXPECT_EQ(finished->load(), 0);
    EXPECT_NE(stores_->GameUpgradePack().installed_info().version_code, kV2);
    for (const std::string& name : versions.changed)
        EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / name), versions.v2.at(name)) << name;
    EXPECT_EQ(kinds(), (std::vector<um::GameUpgraderKind>{um::GameUpgraderKind::kPatch}));
}

// The fall-back's version save fails (a full or read-only settings folder): the repair that follows saves
// the version again at its end, whether it fetched a file or found nothing to repair, and the record goes
// only once that save is on disk. With every save of the run failing, the record stays (the log says why)
// and the next start finishes the upgrade: the version saved, the record gone, the game v2, nothing left to
// recover or offer.
TEST_F(GameUpgradePatchTest, AFallBackWhoseVersionCannotBeSavedIsFinishedByTheNextStart) {
    mgr_->SetUpgraderMaker([this](um::GameUpgraderKind kind, um::CGameUpgradeMgr& mgr) {
        std::lock_guard<std::mutex> lock(mutex_);
        kinds_.push_back(kind);
        const bool real = kind == um::GameUpgraderKind::kPatch || kind == um::GameUpgraderKind::kRepair;
        return real ? um::MakeGameUpgrader(kind, mgr) : nullptr;
    });
    // The end of a run: the patch's success, or the end of the repair check that followed a fall-back.
    const auto ended = [this] {
        const std::vector<int> seen = states();
        const auto check = std::find(seen.rbegin(), seen.rend(), GAMELAUNCHER::CHECK_FILE_RESOURCES);
        const bool repair_ended = check != seen.rend() && check != seen.rbegin() &&
                                  (seen.back() == GAMELAUNCHER::GAME_INSTALL_SUCC ||
                                   seen.back() == GAMELAUNCHER::CONTINUE_DOWNLOADING);
        return repair_ended || (check == seen.rend() &&
                                std::count(seen.begin(), seen.end(), GAMELAUNCHER::GAME_INSTALL_SUCC));
    };
    const struct {
        const char* what;
        bool file_to_repair;  // a changed file deleted before the run, else hdiff.dat lists a file no version
                              // has
    } cases[] = {{"a file to repair", true}, {"nothing to repair", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSeen();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kinds_.clear();
        }
        std::promise<int> failed;
        failed.set_value(112);  // ERROR_DISK_FULL
        stores_->Edit([&](um::FakeStoreValues& values) {
            values.game_ver_code = kPatchV1;
            values.game_version = L"1";
            values.save_game_info_calls = 0;
            values.game_info_saved = failed.get_future().share();
        });
        const Versions versions = MakeVersions(2, 5000);
        nlohmann::json hdiff = nlohmann::json::parse(HDiff(versions));
        if (!c.file_to_repair)
            hdiff["files"].push_back({{"path", "data/none.pak"}, {"md5", UpgraderKit::Md5("none")}});
        UpgradePackInfo pack = Publish(versions, hdiff.dump());
        pack.allow_diff_update = true;
        for (const auto& [relative, bytes] : versions.v2)
            kit_.pub().Write("packs/200/extract/" + relative, bytes);
        if (c.file_to_repair)
            fs::remove(kit_.game_dir() / versions.changed[0]);

        {
            timber::ScopedMemoryTree logs;
            mgr_->SetPackInfo(pack);
            ASSERT_TRUE(mgr_->Start(0));
            ASSERT_TRUE(um::kit::WaitUntil(ended, 60s)) << ::testing::PrintToString(states()) << BoxTexts();
            Drain();
            EXPECT_EQ(kinds(), (std::vector<um::GameUpgraderKind>{um::GameUpgraderKind::kPatch,
                                                                  um::GameUpgraderKind::kRepair}));
            EXPECT_EQ(stores_->Values().save_game_info_calls, 2) << "the fall-back's and the repair's";
            ASSERT_TRUE(fs::exists(record())) << "the record went although the version was not saved";
            EXPECT_TRUE(logs->contains("the settings save that the end of the upgrade waited for failed"));
            // The repair's end tells the player why the update failed; nothing says success.
            const std::vector<int> seen = states();
            EXPECT_EQ(seen.back(), GAMELAUNCHER::CONTINUE_DOWNLOADING) << ::testing::PrintToString(seen);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), GAMELAUNCHER::GAME_INSTALL_SUCC), 0);
            const auto unsaved = unsaved_version_boxes();
            ASSERT_EQ(unsaved.size(), 1u) << BoxTexts();
            EXPECT_EQ(unsaved[0].text, L"INSTALL_CODE_2003008 ( 2002403_2003008 b=0 )");
        }

        // The next start: the settings hold the old version and take the new one now.
        stores_->Edit([](um::FakeStoreValues& values) {
            values.game_info_saved = {};
            values.game_ver_code = kPatchV1;
            values.game_version = L"1";
        });
        ClearSeen();
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        ASSERT_TRUE(process.CheckValid());
        ASSERT_TRUE(mgr_->Recover());
        ASSERT_TRUE(um::kit::WaitUntil(ended, 60s)) << ::testing::PrintToString(states()) << BoxTexts();
        Drain();
        EXPECT_EQ(stores_->Values().game_ver_code, kV2);
        EXPECT_EQ(stores_->Values().game_version, L"2.0.0");
        EXPECT_FALSE(fs::exists(record()));
        EXPECT_FALSE(process.CheckValid());
        ExpectV2(versions);
        EXPECT_TRUE(boxes().empty()) << BoxTexts();
    }
}

// The saved stage decides about an archive complete on disk: Start and Download fetch it again, a later
// stage extracts and merges it again without a download.
TEST_F(GameUpgradePatchTest, RecoverFetchesTheArchiveAgainOnlyFromTheDownloadStage) {
    const Versions versions = MakeVersions(2, 20000);
    struct Case {
        const char* stage;
        std::size_t gets;
    } cases[] = {{kUpgradeStageDownload, 1}, {kUpgradeStageMerge, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.clear();
        }
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = kPatchV1; });
        const UpgradePackInfo pack = Publish(versions, HDiff(versions));
        kit_.pub()->log().Clear();
        um::CUpgradeSandbox::Init();
        const fs::path archive = PULIB::WideToUtf8(um::CUpgradeSandbox::GetPatchDir()) + "/patch-1.zip";
        testkit::WriteFile(archive, testkit::ReadFile(kit_.temp() / "build" / "patch-1.zip"));
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        process.Remove();
        process.Begin(pack, 7, 2, c.stage);
        process.AddDownloadedFile({archive.string(), pack.patches[0].md5, "", pack.patches[0].size, true});
        process.Flush();

        ASSERT_TRUE(mgr_->Recover());
        ASSERT_EQ(WaitEnd(), 13) << ::testing::PrintToString(states()) << BoxTexts();
        EXPECT_EQ(kit_.Gets("/packs/200/patch-1.zip"), c.gets);
        ExpectV2(versions);
        EXPECT_FALSE(fs::exists(archive));
    }
}

// upgrade_runner killed while it merges many files; a second runner recovers from "GameUpgradeMerge",
// extracts again and finishes, and the files patched before the kill are not patched again.
TEST_F(GameUpgradePatchTest, KilledMergeRecoversWithoutPatchingAgain) {
    constexpr int kFiles = 12;
    const Versions versions = MakeVersions(kFiles, 20000);
    const UpgradePackInfo pack = Publish(versions, HDiff(versions));
    const auto patches_left = [&] {
        int left = 0;
        for (const std::string& name : versions.changed)
            left += fs::exists(kit_.game_dir() / (name + ".patch")) ? 1 : 0;
        return left;
    };

    um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
    args.installed_code = kPatchV1;
    um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
    ASSERT_TRUE(runner.Start(args));
    ASSERT_TRUE(um::kit::WaitUntil(
        [&] {
            if (runner.Output().find("state 19") == std::string::npos)
                return false;
            const int left = patches_left();
            return left > 0 && left < kFiles;
        },
        60s))
        << runner.Output();
    runner.Kill();
    ASSERT_GT(patches_left(), 0) << "the merge ended before the kill";
    ASSERT_TRUE(CUpgradeProcessMgr::GetInstance().CheckValid());
    EXPECT_EQ(CUpgradeProcessMgr::GetInstance().stage(), kUpgradeStageMerge);

    // The files already patched, by inode: a patch run would put a new file in their place.
    std::map<std::string, ino_t> patched;
    for (const std::string& name : versions.changed) {
        const fs::path file = kit_.game_dir() / name;
        struct stat info {};
        if (!fs::exists(kit_.game_dir() / (name + ".patch")) && ::stat(file.c_str(), &info) == 0)
            patched[name] = info.st_ino;
    }
    ASSERT_FALSE(patched.empty());

    args.mode = "recover";
    um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
    ASSERT_TRUE(again.Start(args));
    ASSERT_EQ(again.Wait(60s), 0) << again.Output();
    const std::string output = again.Output();
    EXPECT_NE(output.find("state 12"), std::string::npos) << "extracted again";
    EXPECT_NE(output.find("state 19"), std::string::npos) << "merged again";
    ExpectV2(versions);
    for (const auto& [name, inode] : patched) {
        struct stat info {};
        ASSERT_EQ(::stat((kit_.game_dir() / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_ino, inode) << name << " was patched again";
    }
    EXPECT_FALSE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
}

// The merge's codes: a missing game file and a wrong result fall back at once; any other code asks, and
// the answer retries (Recover: the patch upgrader again) or takes the fall-back (here the full package).
TEST_F(GameUpgradePatchTest, MergeResultTable) {
    mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
    mgr_->SetUpgraderMaker([this](um::GameUpgraderKind kind, um::CGameUpgradeMgr&) {
        std::lock_guard<std::mutex> lock(mutex_);
        kinds_.push_back(kind);
        return std::shared_ptr<um::IGameUpgrade>();
    });
    UpgradePackInfo pack;
    pack.version = "2.0.0";
    pack.version_code = kV2;
    pack.download_url = "https://127.0.0.1:1/packs/200/full.zip";
    pack.upgrade_type = 2;
    pack.patches = {{kPatchV1, "https://127.0.0.1:1/packs/200/patch-1.zip", "00", 10}};
    mgr_->SetPackInfo(pack);
    constexpr int kNoBox = -1;
    struct Case {
        int code;
        int answer;  // kNoBox: no box expected
        um::GameUpgraderKind next;
    } cases[] = {
        {um::kMergeGameFileMissing, kNoBox, um::GameUpgraderKind::kDirect},
        {um::kMergeHashFailed, kNoBox, um::GameUpgraderKind::kDirect},
        {um::kMergeCopyFailed, GAMELAUNCHER::kMsgBoxAnswerOk, um::GameUpgraderKind::kPatch},
        {um::kMergeCopyFailed, GAMELAUNCHER::kMsgBoxAnswerCancel, um::GameUpgraderKind::kDirect},
        {um::kMergeNotReady, GAMELAUNCHER::kMsgBoxAnswerOk, um::GameUpgraderKind::kPatch},
        {um::kMergeNotReady, GAMELAUNCHER::kMsgBoxAnswerCancel, um::GameUpgraderKind::kDirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " answer " + std::to_string(c.answer));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            boxes_.clear();
            kinds_.clear();
        }
        CUpgradeProcessMgr::GetInstance().Remove();
        auto upgrader = std::make_shared<um::CGameUpgradePatch>(mgr_.get());
        int method = 7;
        ASSERT_TRUE(upgrader->Start(pack, method));
        upgrader->Start();
        ASSERT_TRUE(mgr_->PostTask([upgrader, code = c.code] { upgrader->OnMergeResult(code, "merge"); }));
        Drain();
        const auto shown = boxes();
        if (c.answer == kNoBox) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].style, 3);
            EXPECT_EQ(shown[0].ok_text, L"RETRY");
            EXPECT_EQ(shown[0].cancel_text, L"DOWNLOAD_PACKAGE");
            EXPECT_NE(shown[0].text.find(L"MERGE_FILES_ERROR_1 ( 2002303_" + std::to_wstring(c.code)),
                      std::wstring::npos)
                << PULIB::WideToUtf8(shown[0].text);
            EXPECT_TRUE(kinds().empty()) << "nothing goes on before the answer";
            shown[0].callback(c.answer);
        }
        ASSERT_TRUE(um::kit::WaitUntil([&] { return !kinds().empty(); }, 10s));
        EXPECT_EQ(kinds(), std::vector<um::GameUpgraderKind>{c.next});
        EXPECT_EQ(stores_->Values().game_ver_code, kPatchV1);
    }
}

// The fall-back with a file list whose ver.dat cannot be installed takes the full package: a repair would
// check the folder against the old list.
TEST_F(GameUpgradePatchTest, FallBackWithoutTheNewListTakesTheFullPackage) {
    mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
    mgr_->SetUpgraderMaker([this](um::GameUpgraderKind kind, um::CGameUpgradeMgr&) {
        std::lock_guard<std::mutex> lock(mutex_);
        kinds_.push_back(kind);
        return std::shared_ptr<um::IGameUpgrade>();
    });
    UpgradePackInfo pack;
    pack.version = "2.0.0";
    pack.version_code = kV2;
    pack.download_url = "https://127.0.0.1:1/packs/200/full.zip";
    pack.extract_download_url = "https://127.0.0.1:1/packs/200/extract/";
    pack.patches = {{kPatchV1, "https://127.0.0.1:1/packs/200/patch-1.zip", "00", 10}};
    mgr_->SetPackInfo(pack);
    const std::size_t before = host_->published().size();
    auto upgrader = std::make_shared<um::CGameUpgradePatch>(mgr_.get());
    int method = 7;
    ASSERT_TRUE(upgrader->Start(pack, method));
    ASSERT_TRUE(mgr_->PostTask([upgrader] { upgrader->OnMergeResult(um::kMergeHashFailed, "merge"); }));
    ASSERT_TRUE(um::kit::WaitUntil([&] { return !kinds().empty(); }, 10s));
    EXPECT_EQ(kinds(), std::vector<um::GameUpgraderKind>{um::GameUpgraderKind::kDirect});
    const auto names = published_names(before);
    EXPECT_EQ(std::find(names.begin(), names.end(), um::kRepairCheck), names.end());
    EXPECT_EQ(stores_->Values().game_ver_code, kPatchV1);
}

// The ver.dat of the new version cannot be installed at the end: no version is recorded over the old list;
// the run ends as a merge failure that can be retried.
TEST_F(GameUpgradePatchTest, CleanupWithoutTheNewListFailsInsteadOfSavingTheVersion) {
    UpgradePackInfo pack;
    pack.version = "2.0.0";
    pack.version_code = kV2;
    pack.patches = {{kPatchV1, "https://127.0.0.1:1/packs/200/patch-1.zip", "00", 10}};
    auto upgrader = std::make_shared<um::CGameUpgradePatch>(mgr_.get());
    int method = 7;
    ASSERT_TRUE(upgrader->Start(pack, method));
    upgrader->Start();
    ASSERT_TRUE(mgr_->PostTask([upgrader] { upgrader->Cleanup(); }));
    Drain();
    ASSERT_FALSE(states().empty());
    EXPECT_EQ(states().back(), GAMELAUNCHER::CONTINUE_DOWNLOADING);
    EXPECT_EQ(stores_->Values().game_ver_code, kPatchV1);
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"2002303_2003304"), std::wstring::npos);
    EXPECT_TRUE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
}

TEST_F(GameUpgradePatchTest, StartPicksTheFirstPatchForTheInstalledVersion) {
    UpgradePackInfo pack;
    pack.version = "2.0.0";
    pack.version_code = kV2;
    pack.patches = {{100, "https://h/p100.zip", "a", 1},
                    {101, "https://h/p101-first.zip", "b", 2},
                    {101, "https://h/p101-second.zip", "c", 3}};
    struct Case {
        std::int64_t installed;
        std::string url;
    } cases[] = {{101, "https://h/p101-first.zip"}, {102, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        CUpgradeProcessMgr::GetInstance().Remove();
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_ver_code = c.installed; });
        auto upgrader = std::make_shared<um::CGameUpgradePatch>(mgr_.get());
        int method = 7;
        ASSERT_TRUE(upgrader->Start(pack, method));
        EXPECT_EQ(upgrader->patch_info().url, c.url);
        EXPECT_EQ(upgrader->patch_info().ver_code, c.url.empty() ? 0 : 101);
    }
    pack.version_code = 0;
    auto upgrader = std::make_shared<um::CGameUpgradePatch>(mgr_.get());
    int method = 7;
    CUpgradeProcessMgr::GetInstance().Remove();
    EXPECT_FALSE(upgrader->Start(pack, method));
    ASSERT_TRUE(CUpgradeProcessMgr::GetInstance().WaitSaved());  // the removal is the writer's
    EXPECT_FALSE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
}

}  // namespace
