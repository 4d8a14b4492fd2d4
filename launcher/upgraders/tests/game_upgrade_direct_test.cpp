// The full-package upgrader against the local publisher over HTTPS: whole installs (one zip, a volume set),
// the resume scan, kept user data, failures (download, damaged and hostile packages) and a run killed in
// the middle of its download and recovered by a second process.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "downloader/downloader.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/strings.h"
#include "upgrade/game_data_remain_mgr.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/testing/fake_upgrade_endpoints.h"
#include "upgrade/testing/fake_upgrade_stores.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrader_run_fixture.h"
#include "upgraders/game_upgrade_direct.h"
#include "upgraders/game_upgrade_mgr.h"
#include "upgraders/testing/bus_upgrade_host.h"
#include "upgraders/testing/fake_upgrade_texts.h"
#include "upgraders/testing/upgrader_kit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using um::kit::UpgraderKit;

// A package of a few files with enough bytes that three volumes each hold a part of the data.
UpgraderKit::Tree GameFiles(const std::string& tag) {
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += std::to_string(i * 7919 % 10007) + tag;
    return {{"bin/game.exe", "exe " + tag}, {"data/big.pak", big}, {"readme.txt", "hello " + tag}};
}

// The bytes a download's resume index counts as written (0 without an index).
std::int64_t IndexedBytes(const fs::path& index) {
    const std::string text = testkit::ReadFile(index);
    const std::size_t json_at = text.find('{');
    if (json_at == std::string::npos)
        return 0;
    const auto json = nlohmann::json::parse(text.substr(json_at), nullptr, false);
    std::int64_t bytes = 0;
    if (json.is_object() && json.contains("slices") && json["slices"].is_array()) {
        for (const auto& slice : json["slices"])
            bytes += slice.value("capacity", std::int64_t{0});
    }
    return bytes;
}

void ExpectTree(const fs::path& root, const UpgraderKit::Tree& files) {
    for (const auto& [relative, bytes] : files)
        EXPECT_EQ(testkit::ReadFile(root / relative), bytes) << relative;
}

// Every file (and link) below root, relative, with its bytes: nothing more than files, nothing less.
void ExpectExactly(const fs::path& root, const UpgraderKit::Tree& files) {
    UpgraderKit::Tree found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_directory(error) || it->is_symlink(error))
            found[it->path().lexically_relative(root).generic_string()] =
                it->is_symlink(error) ? "@" + fs::read_symlink(it->path(), error).string()
                                      : testkit::ReadFile(it->path());
    }
    EXPECT_EQ(found, files);
}

// The game folder of an installed game whose Uninstall.json keeps the player's save and settings (and a
// file the player does not have).
void WriteOldGame(const fs::path& game) {
    testkit::WriteFile(game / "save/slot1.sav", "my progress");
    testkit::WriteFile(game / "Config/user.ini", "my settings");
    testkit::WriteFile(game / "old.bin", "from the old version");
    testkit::WriteFile(game / "Uninstall.json",
                       R"({"Userdata": ["save/slot1.sav", "Config/user.ini", "Config/absent.ini"]})");
}

class GameUpgradeDirectTest : public upgraders_test::UpgraderRunTest {
protected:
    // Starts the manager towards pack (seeded as the update check leaves it; null: the check has run) and
    // waits for the run's end: state 13 or 18; then lets the last step finish.
    int Install(const UpgradePackInfo* pack) {
        if (pack) {
            mgr_->SetPackInfo(*pack);
            mgr_->SetUpdateType(um::kUpdateTypeFull);
        }
        EXPECT_TRUE(mgr_->Start(0));
        return WaitEnd();
    }
};

// A check, then Start: a first installation into an empty game folder, from one zip and from three
// volumes. The package is named otherwise than "gamepack.zip": the upgrader extracts the file its
// download wrote.
TEST_F(GameUpgradeDirectTest, InstallsOneZipOrAVolumeSetIntoAnEmptyGameFolder) {
    for (const int volumes : {1, 3}) {
        SCOPED_TRACE(volumes);
        const UpgraderKit::Tree files = GameFiles("v" + std::to_string(volumes));
        const fs::path zip = kit_.BuildZip("game-1.2." + std::to_string(volumes), files);
        const int code = 120 + volumes;
        const UpgradePackInfo pack = volumes == 1 ? kit_.PublishZip(zip, "1.2.0", code)
                                                  : kit_.PublishVolumes(zip, volumes, "1.2.0", code);
        fs::remove_all(kit_.game_dir());
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = -1; });
        kit_.ServeManifest({pack});
        auto checked = std::make_shared<std::promise<void>>();
        mgr_->CheckUpdate([checked] { checked->set_value(); }, 0);
        ASSERT_EQ(checked->get_future().wait_for(30s), std::future_status::ready);
        EXPECT_EQ(mgr_->pack_info().version_code, code);
        EXPECT_EQ(states().back(), GAMELAUNCHER::GAME_PRE_DOWNLOAD);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.clear();
        }

        ASSERT_EQ(Install(nullptr), 13);
        EXPECT_EQ(states(), (std::vector<int>{4, 9, 11, 12, 13}));
        ExpectTree(kit_.game_dir(), files);
        EXPECT_EQ(stores_->Values().game_ver_code, code);
        EXPECT_EQ(stores_->Values().game_version, L"1.2.0");
        EXPECT_FALSE(fs::exists(kit_.temp_ver_dir(code)));
        EXPECT_FALSE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
        EXPECT_TRUE(boxes().empty());
        if (volumes == 1) {
            EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(code, zip.filename().string())), 1u);
        } else {
            for (const PackVolumeInfo& volume : pack.volumes)
                EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(code, volume.url)), 1u) << volume.url;
        }
        // The start record goes out first, the result record at the end of the extraction.
        const std::vector<std::string> actions = track_actions();
        ASSERT_GE(actions.size(), 2u);
        EXPECT_EQ(actions.front(), "launcher_game_install/click_launch_start_download");
        EXPECT_EQ(actions.back(), "launcher_game_install/get_game_download_result");
        EXPECT_EQ(host_->game_versions().back(), (std::pair<std::string, std::int64_t>{"1.2.0", code}));
    }
}

// Download hosts that refuse HEAD (405 and 501 from servers that serve only GET, 403 from a store of signed
// URLs) still give a whole install: the package's size comes from a GET of its first byte.
TEST_F(GameUpgradeDirectTest, InstallsFromHostsThatRefuseHead) {
    const UpgraderKit::Tree files = GameFiles("head");
    const fs::path zip = kit_.BuildZip("game-head", files);
    int code = 300;
    for (const int status : {405, 501, 403}) {
        SCOPED_TRACE(status);
        ++code;
        const UpgradePackInfo pack = kit_.PublishZip(zip, "3.0.0", code);
        const std::string path = UpgraderKit::PackPath(code, zip.filename().string());
        ClearSeen();
        CUpgradeProcessMgr::GetInstance().Remove();
        fs::remove_all(kit_.game_dir());
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = -1; });
        kit_.pub()->faults().Set("*", {.refuse_head = status});

        ASSERT_EQ(Install(&pack), 13);
        ExpectTree(kit_.game_dir(), files);
        EXPECT_EQ(stores_->Values().game_ver_code, code);
        EXPECT_TRUE(boxes().empty());
        const std::vector<publisher::Request> asked = kit_.pub()->log().ForPath(path);
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[0].method, "HEAD");
        EXPECT_EQ(asked[0].status, status);
        EXPECT_EQ(asked[1].method, "GET");
        EXPECT_EQ(asked[1].Range(), "bytes=0-0");
    }
}

// update_strategy 1 with a keep list: the old game folder moves aside, the listed files come back over
// what the package brought (the player's copy wins), the rest of the old folder goes once the install is
// whole. The package ships its own save/slot1.sav. Twice: on the host's pool, then with the pool refusing,
// so that a posted task runs at once (a restore started by the move would then come back before the
// extraction and be overwritten).
TEST_F(GameUpgradeDirectTest, ReinstallKeepsTheListedUserFilesOverThePackagesCopies) {
    UpgraderKit::Tree files = GameFiles("new");
    files["save/slot1.sav"] = "the package's empty save";
    UpgradePackInfo pack = kit_.PublishZip(kit_.BuildZip("full", files), "1.3.0", 130);
    pack.update_strategy = kUpdateStrategyForce;
    UpgraderKit::Tree expected = files;
    expected["save/slot1.sav"] = "my progress";

    for (const bool pool : {true, false}) {
        SCOPED_TRACE(pool ? "restore could run on the pool" : "pool tasks run at once");
        ClearSeen();
        CUpgradeProcessMgr::GetInstance().Remove();
        fs::remove_all(kit_.game_dir());
        testkit::WriteFile(kit_.game_dir() / "save/slot1.sav", "my progress");
        testkit::WriteFile(kit_.game_dir() / "Config/user.ini", "my settings");
        testkit::WriteFile(kit_.game_dir() / "old.bin", "from the old version");
        testkit::WriteFile(kit_.game_dir() / "Uninstall.json",
                           R"({"Userdata": ["save\\slot1.sav", "Config/user.ini"]})");
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = 110; });
        if (!pool)
            host_->RefuseTasks();  // PostHostTask then runs the task on the calling thread

        ASSERT_EQ(Install(&pack), 13);
        ExpectTree(kit_.game_dir(), expected);
        EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / "Config/user.ini"), "my settings");
        EXPECT_FALSE(fs::exists(kit_.game_dir() / "old.bin"));
        EXPECT_TRUE(um::CGameDataRemainMgr::GetInstance().moved_folder().empty());
        // Only the game folder is left beside it: the moved folder and the work folder are gone.
        EXPECT_FALSE(fs::exists(kit_.game_dir().parent_path() / "temp") &&
                     !fs::is_empty(kit_.game_dir().parent_path() / "temp"));
        // An update of an installed game reports the update records.
        EXPECT_EQ(track_actions().front(), "launcher_game_update/click_launch_update_game");
    }
}

// The work folder's name comes from the server's version code: a user's own folder of that name is
// neither filled nor deleted by the install, which takes the next name and deletes only that.
TEST_F(GameUpgradeDirectTest, UsersOwnFolderWithTheWorkFoldersNameStays) {
    const UpgraderKit::Tree files = GameFiles("new");
    const UpgradePackInfo pack = kit_.PublishZip(kit_.BuildZip("full", files), "1.3.0", 130);
    testkit::WriteFile(kit_.temp_ver_dir(130) / "holiday.jpg", "the user's photo");

    ASSERT_EQ(Install(&pack), 13);
    ExpectTree(kit_.game_dir(), files);
    EXPECT_EQ(testkit::ReadFile(kit_.temp_ver_dir(130) / "holiday.jpg"), "the user's photo");
    EXPECT_EQ(std::distance(fs::directory_iterator(kit_.temp_ver_dir(130)), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(kit_.temp_ver_dir(130).string() + "-1"));
}

// Failures end in state 18 with a box naming the hint; nothing is installed, and the files of an
// extraction failure (the archive, the moved-aside old folder) stay for the next attempt.
TEST_F(GameUpgradeDirectTest, FailuresShowTheirHintAndKeepTheOldFolder) {
    const fs::path good = kit_.BuildZip("good", GameFiles("x"));
    // Served but damaged: the listed digests are the damaged bytes', so the download succeeds.
    UpgradePackInfo damaged = kit_.PublishVolumes(good, 3, "2.0.0", 200);
    {
        const fs::path middle =
            kit_.pub().root() / UpgraderKit::PackPath(200, damaged.volumes[1].url).substr(1);
        std::string bytes = testkit::ReadFile(middle);
        std::fill(bytes.begin(), bytes.end(), 'Z');
        testkit::WriteFile(middle, bytes);
        damaged.volumes[1].md5 = PULIB::FileMd5Hex(middle.wstring());
    }
    const UpgradePackInfo hostile = kit_.PublishZip(kit_.BuildZip("hostile", {{"ok.txt", "fine"},
                                                                              {"../escape.txt", "out"},
                                                                              {"link", "@../../outside"},
                                                                              {"link/through.txt", "out"}}),
                                                    "2.1.0", 210);
    UpgradePackInfo missing = kit_.PublishZip(good, "2.2.0", 220);
    missing.download_url = kit_.pub().Url("/packs/220/nothing-here.zip");
    // A small package that unpacks to far more than the manifest says the game takes.
    UpgradePackInfo bomb = kit_.PublishZip(
        kit_.BuildZip("bomb", {{"ok.txt", "fine"}, {"zeros.bin", std::string(4 << 20, '\0')}}), "2.3.0", 230);
    bomb.disk_size = "1MB";
    // The server sends more than the record's size: the body is cut and not kept.
    UpgradePackInfo oversized = kit_.PublishZip(good, "2.4.0", 240);
    oversized.pack_size = 11;

    struct Case {
        const char* name;
        UpgradePackInfo pack;
        const wchar_t* hint;
        bool extracted;  // the download went through
    } cases[] = {
        {"damaged volume", damaged, L"2002104", true},
        {"hostile package", hostile, L"2002103", true},
        {"missing package", missing, L"2002101", false},
        {"package larger than its disk size", bomb, L"2002103", true},
        {"body larger than its record", oversized, L"2002101", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.clear();
            boxes_.clear();
        }
        CUpgradeProcessMgr::GetInstance().Remove();
        fs::remove_all(kit_.game_dir());
        testkit::WriteFile(kit_.game_dir() / "save/slot1.sav", "my progress");
        testkit::WriteFile(kit_.game_dir() / "Uninstall.json", R"({"Userdata": ["save/slot1.sav"]})");
        stores_->Edit([](um::FakeStoreValues& values) { values.game_ver_code = 110; });

        ASSERT_EQ(Install(&c.pack), 18);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(c.hint), std::wstring::npos) << PULIB::WideToUtf8(shown[0].text);
        EXPECT_EQ(shown[0].title, c.extracted ? L"DOWNLOAD_PROMPT" : L"HINT");
        EXPECT_EQ(stores_->Values().game_ver_code, 110);
        EXPECT_TRUE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
        const std::string stage = CUpgradeProcessMgr::GetInstance().stage();
        EXPECT_EQ(stage, c.extracted ? kUpgradeStageInstall : kUpgradeStageDownload);
        if (c.extracted) {
            // The old folder waits in the kept-data folder, whole.
            const std::wstring moved = um::CGameDataRemainMgr::GetInstance().moved_folder();
            ASSERT_FALSE(moved.empty());
            EXPECT_TRUE(fs::exists(fs::path(moved) / "Uninstall.json"));
            EXPECT_TRUE(fs::exists(kit_.temp_ver_dir(c.pack.version_code)));
        }
        host_->WaitIdle(10s);
        um::CGameDataRemainMgr::GetInstance().DropMovedFolder();
    }
    EXPECT_FALSE(fs::exists(kit_.game_dir() / "zeros.bin"));
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kit_.temp_ver_dir(240), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        EXPECT_EQ(it->path().string().find(".tmp"), std::string::npos) << it->path();
    // Nothing of the hostile package landed outside the game folder.
    EXPECT_FALSE(fs::exists(kit_.game_dir().parent_path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(kit_.temp() / "outside"));
    EXPECT_FALSE(fs::exists(kit_.temp() / "through.txt"));
}

TEST(ArchiveGameUpgradeTest, TheBudgetIsTheDiskSizeWithAQuarterMore) {
    constexpr std::uint64_t MiB = 1 << 20;
    const struct {
        const char* text;
        std::uint64_t budget;
    } cases[] = {
        {"3GB", 3840 * MiB},
        {"750 MB", 750 * MiB + 750 * MiB / 4},
        {"1.5G", 1920 * MiB},
        {"4096", 5120},
        {" 2 gib ", 2560 * MiB},
        {"", 0},
        {"GB", 0},
        {"3 parsecs", 0},
        {"99999999999999TB", std::uint64_t{1} << 62},
    };
    for (const auto& c : cases)
        EXPECT_EQ(um::IArchiveGameUpgrade::ExtractBudget(c.text), c.budget) << c.text;
}

// The resume scan: recorded downloads whose files still match count as done; the saved stage and the
// files left decide the next step.
TEST_F(GameUpgradeDirectTest, ResumeScanChoosesTheNextStepFromStageAndFiles) {
    endpoints_->Edit([](um::FakeEndpointValues& values) {
        values.domains = {"https://127.0.0.1:1", "https://127.0.0.2:1", "https://127.0.0.3:1",
                          "https://127.0.0.4:1"};
    });
    UpgradePackInfo pack;
    pack.version = "3.0.0";
    pack.version_code = 300;
    pack.download_url = "https://127.0.0.1:1/packs/300/game.zip";
    const fs::path folder = kit_.temp_ver_dir(300);
    ASSERT_TRUE(um::CUpgradeSandbox::PrepareWorkDir(folder.wstring()));  // an earlier run's, marked
    std::vector<GameFileInfo> recorded;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "game.zip.00" + std::to_string(i);
        testkit::WriteFile(folder / name, "volume " + std::to_string(i));
        const std::string md5 = PULIB::FileMd5Hex((folder / name).wstring());
        pack.volumes.push_back({name, md5, 8});
        recorded.push_back({(folder / name).string(), md5, "", 8, true});
    }

    struct Case {
        const char* stage;
        bool one_missing;
        const char* next;
        std::int64_t download_size;
    } cases[] = {
        {kUpgradeStageStart, false, um::kStepDownload, 0},
        {kUpgradeStageDownload, false, um::kStepDownload, 500},
        {kUpgradeStageInstall, false, um::kStepInstall, 0},
        {kUpgradeStageInstall, true, um::kStepDownload, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + (c.one_missing ? " one missing" : ""));
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        process.Remove();
        process.Begin(pack, 4, 0, c.stage);
        for (const GameFileInfo& file : recorded)
            process.AddDownloadedFile(file);
        process.SetDownloadSize(500);
        if (c.one_missing)
            fs::rename(folder / "game.zip.003", folder / "aside");

        const size_t before = host_->published().size();
        auto upgrader = std::make_shared<um::CGameUpgradeDirect>(mgr_.get());
        int method = 4;
        ASSERT_TRUE(upgrader->Start(pack, method));
        upgrader->Start();

        std::vector<int> percents;
        std::string last;
        const auto published = host_->published();
        for (size_t i = before; i < published.size(); ++i) {
            if (published[i].first == um::kUpgradeProgress)
                percents.push_back(*GAMELAUNCHER::PayloadAs<int>(published[i].second));
            last = published[i].first;
        }
        EXPECT_EQ(percents, (std::vector<int>{50, 62, 75, 87, 100}));
        EXPECT_EQ(last, c.next);
        EXPECT_EQ(process.download_size(), c.download_size);
        EXPECT_EQ(process.stage(), c.stage);  // Begin kept the saved process
        EXPECT_EQ(upgrader->dest_file_path(), (folder / "game.zip.001").wstring());
        if (c.one_missing)
            fs::rename(folder / "aside", folder / "game.zip.003");
    }
}

// A runner killed while the second volume downloads (throttled); a second runner recovers the saved
// process and fetches only what is missing: the rest of the second volume, from where it stopped.
// A reinstall that keeps the player's files, killed while it extracts: the folder the old game went to and
// the keep list are in the upgrade record, so the recovering run extracts again, brings the player's files
// back from that folder over the package's copies and only then deletes it.
TEST_F(GameUpgradeDirectTest, KilledKeepListInstallRecoversWithThePlayersFiles) {
    constexpr int kFiles = 4000;  // enough that a busy machine still sees the extraction under way
    UpgraderKit::Tree files;
    for (int i = 0; i < kFiles; ++i)
        files["data/f" + std::to_string(i) + ".bin"] = std::string(2000, static_cast<char>('a' + i % 26));
    files["save/slot1.sav"] = "the package's empty save";
    UpgradePackInfo pack = kit_.PublishZip(kit_.BuildZip("keep", files), "1.3.0", 130);
    pack.update_strategy = kUpdateStrategyForce;
    UpgraderKit::Tree expected = files;
    expected["save/slot1.sav"] = "my progress";
    const auto extracted = [&] {
        std::error_code error;
        int count = 0;
        for (fs::directory_iterator it(kit_.game_dir() / "data", error), end; !error && it != end;
             it.increment(error))
            ++count;
        return count;
    };
    // The runner stops itself at the point, so that the kill lands inside the extraction however busy the
    // machine is.
    const struct {
        const char* what;
        int install_percent;
    } points[] = {
        {"early in the extraction", 10},
        {"late in the extraction", 60},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.what);
        CUpgradeProcessMgr::GetInstance().Remove();
        fs::remove_all(kit_.game_dir());
        fs::remove_all(kit_.game_dir().parent_path() / "temp");
        testkit::WriteFile(kit_.game_dir() / "save/slot1.sav", "my progress");
        testkit::WriteFile(kit_.game_dir() / "old.bin", "from the old version");
        testkit::WriteFile(kit_.game_dir() / "Uninstall.json", R"({"Userdata": ["save/slot1.sav"]})");
        um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
        args.installed_code = 110;
        args.stop_at_install_percent = point.install_percent;

        um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
        ASSERT_TRUE(runner.Start(args));
        ASSERT_TRUE(runner.WaitStopped(60s)) << runner.Output();
        runner.Kill();
        ASSERT_LT(extracted(), kFiles) << "the extraction ended before the kill";

        args.mode = "recover";
        args.stop_at_install_percent = -1;
        um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
        ASSERT_TRUE(again.Start(args));
        ASSERT_EQ(again.Wait(60s), 0) << again.Output();
        EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / "save/slot1.sav"), "my progress");
        ExpectExactly(kit_.game_dir(), expected);
        // The moved folder went once the player's file was back; so did the work folder and the record.
        const fs::path temp = kit_.game_dir().parent_path() / "temp";
        EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
        EXPECT_FALSE(fs::exists(kit_.program_dir() / "save" / "gameupgrade.dat"));
    }
}

// A reinstall that keeps the player's files, killed in its last moments before and after it reported
// success: inside a file being extracted, at every file it replaces on disk from the install state on (the
// record's steps, the game folder's mark, each kept file copied back, the settings), and at state 13.
// Whatever the point, the next start ends with exactly the package and the player's files, the moved
// folder gone, and nothing downloaded again: a record at its cleanup stage tells of a whole install.
TEST_F(GameUpgradeDirectTest, KillsAroundTheEndOfAKeepListInstallRecoverWithoutADownload) {
    std::string big;  // one file that takes a while to write, so a kill can land inside it
    for (std::uint32_t seed = 1; big.size() < (1u << 20); seed = seed * 1664525u + 1013904223u)
        big.push_back(static_cast<char>('a' + (seed >> 24) % 26));
    const UpgraderKit::Tree files = {
        {"bin/game.exe", "exe"}, {"data/big.pak", big}, {"save/slot1.sav", "the package's empty save"}};
    const fs::path zip = kit_.BuildZip("keep-end", files);
    UpgradePackInfo pack = kit_.PublishZip(zip, "1.5.0", 150);
    pack.update_strategy = kUpdateStrategyForce;
    const std::string served = UpgraderKit::PackPath(150, zip.filename().string());
    UpgraderKit::Tree expected = files;
    expected["save/slot1.sav"] = "my progress";
    expected["Config/user.ini"] = "my settings";

    struct Point {
        std::string what;
        std::int64_t bytes = -1;
        int write = -1;
        int state = -1;
        std::string write_of = {};  // the settings' write races the record's last ones: named, not counted
    };
    std::vector<Point> points = {
        {.what = "inside a file being extracted", .bytes = 256 << 10},
        {.what = "at state 13", .state = 13},
        {.what = "at the settings' write of the version", .write_of = "setting.dat"}};
    for (int write = 1; write <= 16; ++write)
        points.push_back({.what = "at write " + std::to_string(write), .write = write});
    std::vector<std::string> stops;
    for (const Point& point : points) {
        SCOPED_TRACE(point.what);
        CUpgradeProcessMgr::GetInstance().Remove();
        CUpgradeProcessMgr::GetInstance().WaitSaved();
        fs::remove_all(kit_.game_dir());
        fs::remove_all(kit_.game_dir().parent_path() / "temp");
        WriteOldGame(kit_.game_dir());
        um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
        args.installed_code = 110;
        args.stop_at_bytes = point.bytes;
        args.stop_at_write = point.write;
        args.stop_at_state = point.state;
        args.stop_at_write_of = point.write_of;

        um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
        fs::remove(kit_.temp() / "runner.log");
        ASSERT_TRUE(runner.Start(args));
        if (!runner.WaitStopped(60s)) {
            // Past the last write of the install: it ended whole by itself, and the sweep with it.
            ASSERT_EQ(runner.Wait(60s), 0) << runner.Output();
            ASSERT_GT(point.write, 0) << runner.Output();
            ExpectExactly(kit_.game_dir(), expected);
            break;
        }
        runner.Kill();
        const std::string output = runner.Output();
        const std::size_t at = output.find("stopped at ");
        ASSERT_NE(at, std::string::npos) << output;
        stops.push_back(output.substr(at, output.find('\n', at) - at));

        kit_.pub()->log().Clear();
        args.mode = "recover";
        args.stop_at_bytes = args.stop_at_write = args.stop_at_state = -1;
        args.stop_at_write_of.clear();
        um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
        fs::remove(kit_.temp() / "runner-again.log");
        ASSERT_TRUE(again.Start(args));
        ASSERT_EQ(again.Wait(60s), 0) << stops.back() << "\n" << again.Output();
        ExpectExactly(kit_.game_dir(), expected);
        EXPECT_EQ(kit_.Gets(served), 0u) << stops.back();
        const fs::path temp = kit_.game_dir().parent_path() / "temp";
        EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp))
            << stops.back() << "\n"
            << [&] {
                   std::string listing;
                   std::error_code error;
                   for (auto it = fs::recursive_directory_iterator(temp, error);
                        !error && it != fs::recursive_directory_iterator(); it.increment(error))
                       listing += it->path().string() + "\n";
                   return listing + again.Output();
               }();
        EXPECT_FALSE(fs::exists(record())) << stops.back();
    }
    // The counted writes came past the kept files and the record's steps.
    const auto stopped_at = [&](const std::string& fragment) {
        return std::any_of(stops.begin(), stops.end(),
                           [&](const std::string& stop) { return stop.find(fragment) != std::string::npos; });
    };
    EXPECT_TRUE(stopped_at("Config/user.ini.vantor-copy-")) << testing::PrintToString(stops);
    EXPECT_TRUE(stopped_at("save/slot1.sav.vantor-copy-")) << testing::PrintToString(stops);
    EXPECT_TRUE(stopped_at("setting.dat.tmp-")) << testing::PrintToString(stops);
    EXPECT_TRUE(stopped_at("gameupgrade.dat.tmp-")) << testing::PrintToString(stops);
}

// A record is a file on disk (restored from a backup, damaged, written by another tool): the kept folder it
// names is taken up, and deleted once the player's files are back, only when it is this install's (beside
// the game folder, of the kept folder's form, marked by the move for the record's session). Any other is
// left as it is, and nothing of it is put over the player's files: another folder (marked with the
// session, but elsewhere), the game folder's parent, a link to a marked folder, a folder of the right form
// without the mark. Both where a recovery takes such a folder up: in the cleanup and in the install.
TEST_F(GameUpgradeDirectTest, ARecordNamingAFolderThatIsNotThisInstallsKeptFolderLeavesItAlone) {
    const UpgraderKit::Tree files = {{"bin/game.exe", "exe"}, {"save/slot1.sav", "the package's empty save"}};
    const fs::path zip = kit_.BuildZip("records", files);
    UpgradePackInfo pack = kit_.PublishZip(zip, "1.6.0", 160);
    pack.update_strategy = kUpdateStrategyForce;
    const fs::path games = kit_.game_dir().parent_path();
    const fs::path elsewhere = kit_.temp() / "elsewhere";
    const fs::path marked_target = kit_.temp() / "marked-target";

    const struct {
        const char* what;
        fs::path folder;
        bool ours;  // the kept folder the move made
    } cases[] = {
        {"another folder", elsewhere, false},
        {"the game folder's parent", games, false},
        {"a link to a marked folder", games / "temp" / "1700000001", false},
        {"a folder of the form without the mark", games / "temp" / "1700000002", false},
        {"the kept folder of this install", games / "temp" / "1700000003", true},
    };
    for (const char* stage : {kUpgradeStageCleanup, kUpgradeStageInstall}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(stage) + ": " + c.what);
            ClearSeen();
            CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
            process.Remove();
            process.WaitSaved();
            fs::remove_all(games);
            fs::remove_all(elsewhere);
            fs::remove_all(marked_target);
            testkit::WriteFile(games / "other game" / "save.dat", "another game's save");
            process.Begin(pack, 4, 0, kUpgradeStageStart);
            process.SetStage(stage);
            const std::string session = process.session_id();
            const auto mark = [&](const fs::path& folder) {
                testkit::WriteFile(folder / um::CGameDataRemainMgr::kMarkName, session);
            };
            if (std::string(stage) == kUpgradeStageCleanup) {
                // The install is whole: the package and the player's save, put back before the end.
                testkit::WriteFile(kit_.game_dir() / "bin/game.exe", "exe");
                testkit::WriteFile(kit_.game_dir() / "save/slot1.sav",
                                   c.ours ? "a copy cut short" : "my progress");
            } else {
                // Downloaded and recorded; the game folder is the old game (moved aside only when the
                // record's folder is this install's: then the extraction had begun).
                const fs::path work = kit_.temp_ver_dir(160);
                ASSERT_TRUE(um::CUpgradeSandbox::PrepareWorkDir(work.wstring()));
                fs::copy_file(zip, work / zip.filename(), fs::copy_options::overwrite_existing);
                process.AddDownloadedFile(
                    {(work / zip.filename()).string(), pack.pack_md5, "", pack.pack_size, true});
                if (c.ours)
                    testkit::WriteFile(kit_.game_dir() / "bin/game.exe", "half");
                else
                    WriteOldGame(kit_.game_dir());
            }
            if (c.folder == elsewhere) {
                testkit::WriteFile(elsewhere / "save/slot1.sav", "someone else's save");
                mark(elsewhere);
            } else if (c.folder.filename() == "1700000001") {
                testkit::WriteFile(marked_target / "save/slot1.sav", "someone else's save");
                mark(marked_target);
                fs::create_directories(c.folder.parent_path());
                fs::create_directory_symlink(marked_target, c.folder);
            } else if (c.folder.filename() == "1700000002") {
                testkit::WriteFile(c.folder / "save/slot1.sav", "someone else's save");
            } else if (c.ours) {
                testkit::WriteFile(c.folder / "save/slot1.sav", "my progress");
                testkit::WriteFile(c.folder / "Config/user.ini", "my settings");
                testkit::WriteFile(c.folder / "old.bin", "from the old version");
                mark(c.folder);
            }
            process.SetKeptFolder(c.folder.string(), {"save/slot1.sav", "Config/user.ini"});
            ASSERT_TRUE(process.WaitSaved());
            const auto snapshot = [&](const fs::path& root) {
                std::map<std::string, std::string> out;
                std::error_code error;
                for (auto it = fs::recursive_directory_iterator(root, error);
                     !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                    if (it->is_regular_file(error) && !it->is_symlink(error))
                        out[it->path().string()] = testkit::ReadFile(it->path());
                }
                return out;
            };
            const auto elsewhere_before = snapshot(kit_.temp() / "elsewhere");
            const auto target_before = snapshot(marked_target);
            const auto other_game_before = snapshot(games / "other game");
            kit_.pub()->log().Clear();

            ASSERT_TRUE(process.CheckValid());
            ASSERT_TRUE(mgr_->Recover());
            EXPECT_EQ(WaitEnd(), 13);
            EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(160, zip.filename().string())), 0u);
            EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / "save/slot1.sav"), "my progress");
            EXPECT_EQ(snapshot(elsewhere), elsewhere_before);
            EXPECT_EQ(snapshot(marked_target), target_before);
            EXPECT_EQ(snapshot(games / "other game"), other_game_before);
            EXPECT_TRUE(fs::exists(kit_.game_dir() / "bin/game.exe"));
            if (c.ours) {
                EXPECT_FALSE(fs::exists(c.folder));
                EXPECT_EQ(testkit::ReadFile(kit_.game_dir() / "Config/user.ini"), "my settings");
            } else if (c.folder.filename() == "1700000001") {
                EXPECT_TRUE(fs::is_symlink(c.folder));
            } else if (c.folder.filename() == "1700000002") {
                EXPECT_EQ(testkit::ReadFile(c.folder / "save/slot1.sav"), "someone else's save");
            }
            host_->WaitIdle(10s);
            um::CGameDataRemainMgr::GetInstance().DropMovedFolder();
        }
    }
}

// An install whose version cannot be saved (a full or read-only settings folder) is a failed install:
// state 18 and the "DOWNLOAD_PROMPT" box with the reason's text and its code, never state 13, the end of
// the operation or the target as the manifest's installed version. Its record stays at the cleanup stage,
// so the next start finishes the upgrade, downloading nothing.
TEST_F(GameUpgradeDirectTest, AnInstallWhoseVersionCannotBeSavedFailsAndIsFinishedByTheNextStart) {
    const UpgraderKit::Tree files = GameFiles("saved");
    const fs::path zip = kit_.BuildZip("saved", files);
    const UpgradePackInfo pack = kit_.PublishZip(zip, "1.4.0", 140);
    std::promise<int> failed;
    failed.set_value(112);  // ERROR_DISK_FULL
    stores_->Edit([&](um::FakeStoreValues& values) { values.game_info_saved = failed.get_future().share(); });
    const auto finished = std::make_shared<std::atomic<int>>(0);
    host_->Options().on_operation_finished = [finished] { ++*finished; };

    ASSERT_EQ(Install(&pack), GAMELAUNCHER::CONTINUE_DOWNLOADING);
    const std::vector<int> seen = states();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), GAMELAUNCHER::GAME_INSTALL_SUCC), 0)
        << ::testing::PrintToString(seen);
    ExpectTree(kit_.game_dir(), files);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, L"DOWNLOAD_PROMPT");
    EXPECT_EQ(boxes()[0].text, L"INSTALL_CODE_2003008 ( 2002103_2003008 b=0 )");
    EXPECT_EQ(finished->load(), 0);
    EXPECT_NE(stores_->GameUpgradePack().installed_info().version_code, 140);
    ASSERT_TRUE(fs::exists(record())) << "the record went although the version was not saved";

    // The next start: the settings hold the old version and take the new one now.
    stores_->Edit([](um::FakeStoreValues& values) {
        values.game_info_saved = {};
        values.game_ver_code = 110;
        values.game_version = L"1.1.0";
    });
    kit_.pub()->log().Clear();
    ClearSeen();
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    ASSERT_TRUE(process.CheckValid());
    EXPECT_EQ(process.stage(), kUpgradeStageCleanup);
    ASSERT_TRUE(mgr_->Recover());
    EXPECT_EQ(WaitEnd(), 13);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(finished->load(), 1);
    EXPECT_EQ(stores_->Values().game_ver_code, 140);
    EXPECT_EQ(stores_->Values().game_version, L"1.4.0");
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(kit_.Gets(UpgraderKit::PackPath(140, zip.filename().string())), 0u);
    ExpectExactly(kit_.game_dir(), files);
}

// On the program's own stores with no save folder to write into (a file stands in its place, so root is
// refused too): neither the version nor the record can be saved, and every start installs the whole game
// again and ends as a failure with the reason in its box, never as a success.
TEST_F(GameUpgradeDirectTest, EveryStartWithoutAWritableSaveFolderEndsAsAFailureWithTheReason) {
    const UpgraderKit::Tree files = GameFiles("unsaved");
    const UpgradePackInfo pack = kit_.PublishZip(kit_.BuildZip("unsaved", files), "1.5.0", 150);
    BlockSaveFolder();
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        um::kit::UpgradeRunner runner(kit_.temp() / ("runner-" + std::to_string(start) + ".log"));
        um::kit::RunnerArgs args = um::kit::RunnerArgs::For(kit_, pack, "start");
        args.installed_code = 110;
        ASSERT_TRUE(runner.Start(args));
        ASSERT_EQ(runner.Wait(60s), 1) << runner.Output();
        const std::string output = runner.Output();
        EXPECT_EQ(output.find("state 13"), std::string::npos) << output;
        EXPECT_NE(output.find("box INSTALL_CODE_2003008 ( 2002103_2003008 b=0 )"), std::string::npos)
            << output;
        ExpectTree(kit_.game_dir(), files);
        EXPECT_TRUE(fs::is_regular_file(kit_.program_dir() / "save"));
    }
}

// A download cut at its end once the package stood whole under its name, before the upgrade record had it
// (the record takes a finished file at most once a second): the next start finds it by its digest, as a
// recorded one, and installs it without fetching it again. A file there with other bytes is fetched.
TEST_F(GameUpgradeDirectTest, APackageWholeUnderItsNameIsNotFetchedAgain) {
    const UpgraderKit::Tree files = GameFiles("cut-end");
    const fs::path zip = kit_.BuildZip("cut-end", files);
    UpgradePackInfo pack = kit_.PublishZip(zip, "1.6.0", 160);
    pack.update_strategy = kUpdateStrategyForce;
    const std::string served = UpgraderKit::PackPath(160, zip.filename().string());
    mgr_->SetProbe([](um::CGameUpgradeMgr&, std::function<void()> next, bool) { next(); });
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the whole package" : "other bytes");
        fs::remove_all(kit_.game_dir());
        const fs::path folder = kit_.temp_ver_dir(160);
        fs::remove_all(folder);
        ASSERT_TRUE(um::CUpgradeSandbox::PrepareWorkDir(folder.wstring()));
        if (whole)
            fs::copy_file(zip, folder / zip.filename());
        else
            testkit::WriteFile(folder / zip.filename(), "not the package");
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        process.Remove();
        process.Begin(pack, 4, 0, kUpgradeStageDownload);
        process.Flush();
        process.WaitSaved();
        ASSERT_TRUE(process.CheckValid());
        kit_.pub()->log().Clear();
        ClearSeen();

        ASSERT_TRUE(mgr_->Recover());
        EXPECT_EQ(WaitEnd(), 13);
        ExpectExactly(kit_.game_dir(), files);
        if (whole)
            EXPECT_EQ(kit_.Gets(served), 0u);
        else
            EXPECT_GE(kit_.Gets(served), 1u);
        EXPECT_FALSE(fs::exists(record()));
    }
}

TEST_F(GameUpgradeDirectTest, KilledRunRecoversWithOnlyTheMissingRanges) {
    std::string big;
    for (std::int64_t i = 0; big.size() < 3 * 400000; ++i)
        big += std::to_string(i * 104729 % 1000003) + ",";
    const UpgraderKit::Tree files = {{"data/big.pak", big}, {"readme.txt", "recovered"}};
    const UpgradePackInfo pack = kit_.PublishVolumes(kit_.BuildZip("killed", files), 3, "4.0.0", 400);
    ASSERT_EQ(pack.volumes.size(), 3u);
    const std::string first = UpgraderKit::PackPath(400, pack.volumes[0].url);
    const std::string second = UpgraderKit::PackPath(400, pack.volumes[1].url);
    const std::string third = UpgraderKit::PackPath(400, pack.volumes[2].url);
    // The first and third finish within a second or so (the process record writes finished files at most
    // once a second; one held back goes with the next progress sample); the second crawls (about 45 s for
    // all of it), slowly enough that a loaded machine still sees it unfinished.
    kit_.pub()->faults().Set(first, {.method = "GET", .times = -1, .throttle_bytes_per_second = 1 << 20});
    kit_.pub()->faults().Set(third, {.method = "GET", .times = -1, .throttle_bytes_per_second = 200 << 10});
    kit_.pub()->faults().Set(second, {.method = "GET", .times = -1, .throttle_bytes_per_second = 4 << 10});

    const fs::path record = kit_.program_dir() / "save" / "gameupgrade.dat";
    const auto recorded_files = [&] { return kit_.RecordedDownloads().size(); };
    const fs::path index = kit_.temp_ver_dir(400) / (pack.volumes[1].url + ".dlindex");

    um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
    ASSERT_TRUE(runner.Start(um::kit::RunnerArgs::For(kit_, pack, "start")));
    ASSERT_TRUE(um::kit::WaitUntil([&] { return recorded_files() == 2 && IndexedBytes(index) > 0; }, 60s))
        << runner.Output();
    runner.Kill();
    kit_.pub()->log().Clear();
    kit_.pub()->faults().ClearAll();

    um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
    ASSERT_TRUE(again.Start(um::kit::RunnerArgs::For(kit_, pack, "recover")));
    ASSERT_EQ(again.Wait(60s), 0) << again.Output();
    EXPECT_EQ(kit_.Gets(first), 0u);
    EXPECT_EQ(kit_.Gets(third), 0u);
    auto requests = kit_.pub()->log().ForPath(second);
    std::erase_if(requests, [](const auto& request) { return request.method != "GET"; });
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.front().Range(), "") << "the second volume starts again from its beginning";
    EXPECT_NE(requests.front().Range(), "bytes=0-");
    ExpectExactly(kit_.game_dir(), files);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(kit_.temp_ver_dir(400)));
}

}  // namespace

namespace {

// A full install against servers that are not ours, through the upgrade runner: the first run is killed
// part-way (or fails), and the next run, against a server that ignores Range or compresses when asked,
// finishes with the exact game; a run that failed can be started again, with nothing deleted by hand.
TEST_F(GameUpgradeDirectTest, AKilledOrFailedInstallFinishesOnTheNextRunAgainstRealServers) {
    std::string big;
    for (std::int64_t i = 0; big.size() < 900000; ++i)
        big += std::to_string(i * 104729 % 1000003) + ",";
    const UpgraderKit::Tree files = {{"data/big.pak", big}, {"readme.txt", "real servers"}};
    const UpgradePackInfo pack = kit_.PublishZip(kit_.BuildZip("real", files), "5.0.0", 500);
    const std::string path = UpgraderKit::PackPath(500, fs::path(pack.download_url).filename().string());
    const fs::path index =
        kit_.temp_ver_dir(500) / (fs::path(pack.download_url).filename().string() + ".dlindex");

    struct Case {
        const char* name;
        bool kill;                // the first run is killed once part of the package is saved; else it fails
        publisher::Fault second;  // how the server answers the next run
        const char* second_mode;
    };
    const Case cases[] = {
        {"killed, then a server that ignores Range", true, {.ignore_range = true}, "recover"},
        {"killed, then a compressing server", true, {.gzip_when_asked = true}, "recover"},
        {"failed on cuts, started again", false, {}, "start"},
        {"failed on cuts, recovered", false, {}, "recover"},
        {"failed on a cut, started again on a server that ignores Range",
         false,
         {.ignore_range = true},
         "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUpgradeProcessMgr::GetInstance().Remove();
        fs::remove_all(kit_.game_dir());
        fs::remove_all(kit_.temp_ver_dir(500));
        kit_.pub()->faults().ClearAll();
        if (c.kill)
            kit_.pub()->faults().Set(path, {.method = "GET", .throttle_bytes_per_second = 20 << 10});
        else
            kit_.pub()->faults().Set(path, {.method = "GET", .close_after_bytes = 0});

        um::kit::UpgradeRunner runner(kit_.temp() / "runner.log");
        ASSERT_TRUE(runner.Start(um::kit::RunnerArgs::For(kit_, pack, "start")));
        if (c.kill) {
            ASSERT_TRUE(um::kit::WaitUntil([&] { return IndexedBytes(index) > 0; }, 60s)) << runner.Output();
            runner.Kill();
        } else {
            ASSERT_EQ(runner.Wait(60s), 1) << runner.Output();
        }
        kit_.pub()->faults().ClearAll();
        kit_.pub()->faults().Set(path, c.second);
        kit_.pub()->log().Clear();

        um::kit::UpgradeRunner again(kit_.temp() / "runner-again.log");
        ASSERT_TRUE(again.Start(um::kit::RunnerArgs::For(kit_, pack, c.second_mode)));
        ASSERT_EQ(again.Wait(60s), 0) << again.Output();
        EXPECT_GT(kit_.Gets(path), 0u);
        ExpectExactly(kit_.game_dir(), files);
        EXPECT_FALSE(fs::exists(kit_.temp_ver_dir(500)));
    }
}

}  // namespace
