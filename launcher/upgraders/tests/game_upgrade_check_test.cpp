// The checks of the game upgrade manager against the local publisher: the policy routes (gamepack.json,
// stable_info.json) on one loopback host, the extracted files (ver.dat) on three, the back door through the
// fake endpoints.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "downloader/downloader.h"
#include "publisher/test_server.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgraders_fixture.h"

namespace upgraders_test {
namespace {

namespace fs = std::filesystem;

// A file list (ver.dat) whose records are (path, md5, size).
std::string VerDat(const std::vector<std::tuple<std::string, std::string, std::int64_t>>& files) {
    nlohmann::json data = nlohmann::json::array();
    // A short md5 token is padded to a whole digest, which a file list requires.
    for (const auto& [path, md5, size] : files)
        data.push_back({{"path", path},
                        {"md5", md5 + std::string(32 - std::min<std::size_t>(md5.size(), 32), '0')},
                        {"size", size},
                        {"diff_md5", ""},
                        {"status", false}});
    return nlohmann::json{{"version", "1.3.0"}, {"ver_code", "130"}, {"data", data}}.dump();
}

class GameUpgradeCheckTest : public UpgradersTest {
protected:
    static void SetUpTestSuite() { DOWNLOADER::Downloader::GlobalInit(); }

    GameUpgradeCheckTest() {
        // Policy answers from routes; whatever the policy path is, its last part names the file.
        const publisher::Handler policy = [this](const publisher::Request& request) {
            std::unique_lock<std::mutex> lock(routes_mutex_);
            const std::string name = request.path.substr(request.path.rfind('/') + 1);
            if (name == held_) {  // answered once the test lets go (10 s at most)
                held_entered_ = true;
                released_cv_.notify_all();
                released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            }
            const auto found = answers_.find(name);
            if (found == answers_.end())
                return publisher::Response::Json("{}", 404);
            return publisher::Response::Json(found->second);
        };
        pub_->routes().Add("GET", "/p/*", policy);
        pub_->routes().Add("GET", "/d/*", policy);
        Options().ApplyEnv(pub_.server().BaseUrl(0));
        endpoints_->Edit([this](um::FakeEndpointValues& values) {
            values.domains = {pub_.server().BaseUrl(0), pub_.server().BaseUrl(1), pub_.server().BaseUrl(2)};
        });
        fs::create_directories(game_);
        stores_->Edit([this](um::FakeStoreValues& values) { values.game_path = game_.wstring(); });
        Options().launcher_checked = true;
    }

    void Answer(const std::string& name, const std::string& body) {
        std::lock_guard<std::mutex> lock(routes_mutex_);
        answers_[name] = body;
    }
    std::vector<publisher::Request> Requests(const std::string& name) {
        std::vector<publisher::Request> found;
        for (const publisher::Request& request : pub_->log().Entries()) {
            if (request.path.size() >= name.size() &&
                request.path.compare(request.path.size() - name.size(), name.size(), name) == 0)
                found.push_back(request);
        }
        return found;
    }
    // A manifest: the newest entry first.
    static std::string Manifest(const std::vector<std::pair<int, int>>& codes_and_strategy) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [code, strategy] : codes_and_strategy)
            entries.push_back({{"version", "1." + std::to_string(code)},
                               {"version_code", code},
                               {"update_strategy", strategy},
                               {"download_url", "https://127.0.0.1:1/game.zip"},
                               {"pack_md5", "0123456789abcdef0123456789abcdef"}});
        return entries.dump();
    }
    void SetInstalled(std::int64_t code) {
        stores_->Edit([&](um::FakeStoreValues& values) { values.game_ver_code = code; });
    }
    void CheckUpdate(int mode) {
        mgr_->CheckUpdate([this] { ++callbacks_; }, mode);
        ASSERT_TRUE(DrainWorker());
    }
    GAMELAUNCHER::emLauncherState State() { return Options().launcher_state.load(); }

    publisher::TestServer pub_{{.addresses = publisher::LoopbackHosts(3)}};
    const fs::path game_ = temp_.Sub("games/Title/game");
    std::mutex routes_mutex_;
    std::map<std::string, std::string> answers_;
    std::string held_;
    bool released_ = false;
    bool held_entered_ = false;
    std::condition_variable released_cv_;
    std::atomic<int> callbacks_{0};
};

TEST_F(GameUpgradeCheckTest, UpdateCheckFetchesTheManifestAndReportsFailures) {
    Answer("gamepack.json", Manifest({{130, 0}, {120, 0}}));
    CheckUpdate(0);
    CheckUpdate(1);
    const std::vector<publisher::Request> requests = Requests("gamepack.json");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[1].query, "29000000");  // the wall clock's minutes since 1970
    EXPECT_EQ(callbacks_, 2);
    EXPECT_EQ(State(), GAMELAUNCHER::GAME_PRE_DOWNLOAD);
    EXPECT_EQ(mgr_->pack_info().version_code, 130);
    EXPECT_EQ(progress().back().second, 100);

    // A manifest that does not parse (a game is installed), then no manifest at all (none installed).
    SetInstalled(120);
    Answer("gamepack.json", "not json");
    CheckUpdate(0);
    EXPECT_EQ(State(), GAMELAUNCHER::GAME_INSTALL_SUCC);
    SetInstalled(-1);
    Answer("gamepack.json", "");
    {
        std::lock_guard<std::mutex> lock(routes_mutex_);
        answers_.erase("gamepack.json");
    }
    const std::size_t asked = Requests("gamepack.json").size();
    CheckUpdate(0);
    EXPECT_EQ(State(), GAMELAUNCHER::GAME_CHECK_FAILED);
    EXPECT_EQ(Requests("gamepack.json").size(), asked + 3);  // three attempts
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0].title, L"UPDATE_PROMPT");
    EXPECT_EQ(boxes()[0].text, L"GAME_CHECK_FAILED ( 2002001_1 b=0 )");
    EXPECT_EQ(boxes()[1].text, L"GAME_CHECK_FAILED ( 2002001_0 b=0 )");
    for (const GAMELAUNCHER::tagMsgBoxInfo& box : boxes())
        EXPECT_EQ(box.style & 3, 1) << "the notice closes with OK";
    EXPECT_EQ(callbacks_, 2);
}

TEST_F(GameUpgradeCheckTest, WithoutDomainsTheManifestIsAskedAgainWhereItWas) {
    // No domain to move to: the next attempts must keep the address's host, not lose it.
    endpoints_->Edit([](um::FakeEndpointValues& values) { values.domains.clear(); });
    CheckUpdate(0);  // gamepack.json is not there: every attempt fails
    const std::vector<publisher::Request> requests = Requests("gamepack.json");
    ASSERT_EQ(requests.size(), 3u);
    for (const publisher::Request& request : requests)
        EXPECT_EQ(request.host, requests[0].host);
    EXPECT_EQ(State(), GAMELAUNCHER::GAME_CHECK_FAILED);
}

TEST_F(GameUpgradeCheckTest, BackDoorManifestIsWrappedAndWrittenWhole) {
    endpoints_->Edit([](um::FakeEndpointValues& values) {
        values.game_on = true;
        values.game_pack_version_url = "http://127.0.0.1:1/backdoor/gamepack";
        values.rest_answer = {200, R"({"code": 0, "data": )" + Manifest({{140, 1}}) + "}"};
    });
    CheckUpdate(0);
    EXPECT_EQ(endpoints_->Values().rest_urls,
              std::vector<std::string>{"http://127.0.0.1:1/backdoor/gamepack"});
    EXPECT_EQ(mgr_->pack_info().version_code, 140);
    bool saw_ten = false;
    for (const auto& [text, percent] : progress())
        saw_ten = saw_ten || percent == 10;
    EXPECT_TRUE(saw_ten);
    EXPECT_TRUE(Requests("gamepack.json").empty());

    // A body that cannot be written is a failure, and the old file stays.
    const std::string blocked = temp_.Sub("no_folder/gamepack.json");
    EXPECT_FALSE(mgr_->DownloadFileByBackdoor("http://127.0.0.1:1/x", blocked));
    EXPECT_FALSE(fs::exists(blocked));
    endpoints_->Edit([](um::FakeEndpointValues& values) { values.rest_answer = {404, "gone"}; });
    EXPECT_FALSE(mgr_->DownloadFileByBackdoor("http://127.0.0.1:1/x", temp_.Sub("app/save/x.json")));
}

// A manifest or file list is a few KiB; a server that sends hundreds of MiB gets neither the disk nor the
// memory to parse it.
TEST_F(GameUpgradeCheckTest, OversizedManifestsAreRefusedWhileTheyDownload) {
    const std::string big((4 << 20) + 1, ' ');
    pub_.Write("files/big.json", big);
    pub_.Write("files/small.json", "[]");
    const struct {
        const char* what;
        std::string url;
        DOWNLOADER::Result result;
        bool kept;
    } cases[] = {
        {"one byte over the cap", pub_.Url("/files/big.json"), DOWNLOADER::CANCELED, false},
        {"a small one", pub_.Url("/files/small.json"), DOWNLOADER::SUCCESSED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        timber::ScopedMemoryTree logs;
        const std::string path = temp_.Sub("app/save/answer.json");
        EXPECT_EQ(mgr_->DownloadFile(c.url, path, {}, {}).get(), c.result);
        EXPECT_EQ(fs::exists(path), c.kept);
        EXPECT_EQ(logs->contains("download refused, larger than 4194304 bytes: " + c.url), !c.kept);
    }
    // The back door's answer too.
    endpoints_->Edit([&](um::FakeEndpointValues& values) { values.rest_answer = {200, big}; });
    EXPECT_FALSE(mgr_->DownloadFileByBackdoor("https://127.0.0.1:1/x", temp_.Sub("app/save/x.json")));
    EXPECT_FALSE(fs::exists(temp_.Sub("app/save/x.json")));
}

// A hostile server answers a manifest with 300 MiB: with its length, without one (chunked), and without one
// slowly. The transfer stops at the cap, nothing is kept, and the check ends at once with its failure code
// instead of waiting for the whole body; a repair check goes on as without the file.
TEST_F(GameUpgradeCheckTest, AnOversizedManifestEndsTheCheckAtOnce) {
    constexpr std::uint64_t kHuge = std::uint64_t{300} << 20;
    // What the server has written when the client stops reading: the cap and the socket buffers on both
    // sides, far below the whole body.
    constexpr std::int64_t kStoppedBefore = std::int64_t{kHuge / 4};
    // Served from sparse files rather than the routes, so neither side holds the body in memory.
    pub_->routes().Remove("GET", "/p/*");
    pub_->routes().Remove("GET", "/d/*");
    const std::string base = pub_.server().BaseUrl(0);
    const std::string folder = Options().GetPolicyUrl().substr(base.size());  // "/p/.../launcher/"
    for (const char* name : {"gamepack.json", "stable_info.json"}) {
        const fs::path file = pub_.root() / (folder.substr(1) + name);
        fs::create_directories(file.parent_path());
        { std::ofstream(file.string()); }
        fs::resize_file(file, kHuge);
    }
    const struct {
        const char* what;
        publisher::Fault fault;
    } cases[] = {
        {"with its length", {}},
        {"chunked", {.chunked = true}},
        {"chunked and slow", {.throttle_bytes_per_second = 16 << 20, .chunked = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pub_->faults().Set(folder + "gamepack.json", c.fault);
        pub_->faults().Set(folder + "stable_info.json", c.fault);
        pub_->log().Clear();
        SetInstalled(-1);
        timber::ScopedMemoryTree logs;
        CheckUpdate(0);
        EXPECT_EQ(State(), GAMELAUNCHER::GAME_CHECK_FAILED);
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back().text, L"GAME_CHECK_FAILED ( 2002001_0 b=0 )");
        const std::vector<publisher::Request> asked = Requests("gamepack.json");
        ASSERT_EQ(asked.size(), 1u) << "no other host is tried for the same answer";
        EXPECT_LT(asked[0].body_sent, kStoppedBefore);
        EXPECT_TRUE(logs->contains("download refused, larger than 4194304 bytes"));

        // The repair check fetches stable_info.json the same way and goes on without it.
        const std::size_t reported = progress().size();
        ASSERT_TRUE(mgr_->RepairGame(2));
        ASSERT_TRUE(DrainWorker());
        bool went_on = false;
        for (std::size_t i = reported; i < progress().size(); ++i)
            went_on = went_on || progress()[i].second == 5;
        EXPECT_TRUE(went_on) << "the repair check ended at its first progress point";
        ASSERT_EQ(Requests("stable_info.json").size(), 1u);
        EXPECT_LT(Requests("stable_info.json")[0].body_sent, kStoppedBefore);
    }
}

TEST_F(GameUpgradeCheckTest, VersionCheckPicksTargetAndState) {
    struct Case {
        const char* what;
        bool valid_record;
        int cross_policy;
        int record_code;  // the interrupted target
        std::int64_t installed;
        std::vector<std::pair<int, int>> manifest;
        int target;
        GAMELAUNCHER::emLauncherState state;
    };
    const Case cases[] = {
        {"record, policy 0",
         true,
         0,
         125,
         120,
         {{130, 1}, {120, 0}},
         125,
         GAMELAUNCHER::CONTINUE_DOWNLOADING},
        {"record, policy 1, resumable",
         true,
         1,
         125,
         120,
         {{130, 1}, {120, 0}},
         130,
         GAMELAUNCHER::GAME_CHECK_UPDATE},
        {"record, policy 1, resumable, none installed",
         true,
         1,
         125,
         -1,
         {{130, 1}, {120, 0}},
         130,
         GAMELAUNCHER::GAME_PRE_DOWNLOAD},
        {"record, policy 1, not resumable",
         true,
         1,
         135,
         120,
         {{130, 1}, {120, 0}},
         135,
         GAMELAUNCHER::CONTINUE_DOWNLOADING},
        {"installed, newer forced",
         false,
         0,
         0,
         120,
         {{130, 1}, {120, 0}},
         130,
         GAMELAUNCHER::GAME_CHECK_UPDATE},
        {"installed, newer compatible",
         false,
         0,
         0,
         120,
         {{130, 0}, {120, 0}},
         130,
         GAMELAUNCHER::GAME_CHECK_COMPA_UPDATE},
        {"installed, latest", false, 0, 0, 130, {{130, 0}, {120, 0}}, 130, GAMELAUNCHER::GAME_INSTALL_SUCC},
        {"not installed", false, 0, 0, -1, {{130, 0}, {120, 1}}, 130, GAMELAUNCHER::GAME_PRE_DOWNLOAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
        process.Remove();
        if (c.valid_record) {
            UpgradePackInfo saved = Target();
            saved.version_code = c.record_code;
            process.Begin(saved, 4, 0, "GameUpgradeStart");
            process.SetStage("GameUpgradeDownload");
        }
        stores_->Edit([&](um::FakeStoreValues& values) {
            values.cross_version_policy = c.cross_policy;
            values.game_ver_code = c.installed;
        });
        ASSERT_TRUE(stores_->GameUpgradePack().Parse(Manifest(c.manifest), false, 0));
        Options().SetLauncherState(GAMELAUNCHER::LAUNCHER_INIT);
        mgr_->ApplyVersionCheck();
        EXPECT_EQ(mgr_->pack_info().version_code, c.target);
        EXPECT_EQ(State(), c.state);
    }
}

class ProbeTest : public GameUpgradeCheckTest {
protected:
    ProbeTest() {
        mgr_->SetProbe(nullptr);
        testkit::WriteFile(game_ / "ver.dat", VerDat({{"a.pak", "aa", 3500}, {"b.pak", "bb", 6500}}));
    }
    // Runs the real probe on the worker; true when it went on to its continuation.
    bool RunProbe(const UpgradePackInfo& info, bool full_package) {
        mgr_->SetPackInfo(info);
        auto went_on = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(mgr_->PostTask(
            [this, went_on, full_package] { mgr_->Probe([went_on] { *went_on = true; }, full_package); }));
        EXPECT_TRUE(DrainWorker());
        return *went_on;
    }
    UpgradePackInfo Extracted() const {
        UpgradePackInfo info = Target();
        info.extract_download_url = pub_.Url("/extract/", 0);
        info.pack_size = 10000;
        info.diff_rate = 65;
        return info;
    }
};

TEST_F(ProbeTest, DifferenceAndPatchesDecideTheUpdateType) {
    struct Case {
        const char* what;
        std::string new_list;
        int upgrade_type;
        bool full_package;
        std::vector<PackPatchInfo> patches;
        int type;
    };
    const std::string changed_6500 = VerDat({{"a.pak", "aa", 3500}, {"b.pak", "b2", 6500}});
    const std::string changed_6501 = VerDat({{"a.pak", "aa", 3500}, {"b.pak", "b2", 6501}});
    const std::string same = VerDat({{"a.pak", "aa", 3500}, {"b.pak", "bb", 6500}});
    const Case cases[] = {
        {"D = 65.0", changed_6500, 1, false, {}, 1},
        {"D = 65.01", changed_6501, 1, false, {}, 0},
        {"D = 0", same, 1, false, {}, 0},
        {"full-package mode", changed_6500, 1, true, {}, 0},
        {"patch for the installed code",
         same,
         2,
         false,
         {{120, "", "m", 1}, {120, "http://p/1.patch", "m", 1}},
         2},
        {"patch for another code", same, 2, false, {{110, "http://p/1.patch", "m", 1}}, 0},
        {"other upgrade type", changed_6500, 0, false, {}, 0},
    };
    SetInstalled(120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pub_.Write("extract/ver.dat", c.new_list);
        UpgradePackInfo info = Extracted();
        info.upgrade_type = c.upgrade_type;
        info.patches = c.patches;
        mgr_->SetUpdateType(11);
        EXPECT_TRUE(RunProbe(info, c.full_package));
        EXPECT_EQ(mgr_->update_type(), c.type);
    }
    std::vector<int> posted;
    for (const auto& [name, payload] : host_->published()) {
        if (const int* percent = GAMELAUNCHER::PayloadAs<int>(payload);
            name == "GameUpgradeProgress" && percent)
            posted.push_back(*percent);
    }
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[0], 7);
    EXPECT_EQ(posted[1], 10);
    EXPECT_TRUE(
        fs::exists(fs::path(PULIB::WideToUtf8(um::CUpgradeSandbox::GetRootDir())) / ".vantor-sandbox"));
}

TEST_F(ProbeTest, FailedFileListMovesHostsThenShowsTheHint) {
    Options().SetLauncherState(GAMELAUNCHER::GAME_CHECK_UPDATE);
    Options().SetLauncherState(GAMELAUNCHER::GAME_CHECKING_POLICY);
    Options().idle = false;
    EXPECT_FALSE(RunProbe(Extracted(), false));  // no ver.dat on any host
    EXPECT_EQ(endpoints_->Values().select_indexes, (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_EQ(Requests("ver.dat").size(), 3u);
    EXPECT_EQ(Requests("ver.dat")[0].host, "127.0.0.1");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, L"HINT");
    EXPECT_EQ(boxes()[0].text, L"DOWNLOAD_CODE_10028 ( 2002002_10028 b=0 )");
    EXPECT_EQ(boxes()[0].style & 3, 1) << "the notice closes with OK";
    EXPECT_EQ(State(), GAMELAUNCHER::GAME_CHECK_UPDATE);
    EXPECT_TRUE(Options().idle.load());

    mgr_->SetIsNetworkConnected([] { return false; });
    EXPECT_FALSE(RunProbe(Extracted(), false));
    EXPECT_EQ(Requests("ver.dat").size(), 4u);  // the first 10028 ends it

    // A cancelled download (here: after Stop) is not tried again and shows its code.
    mgr_->Stop();
    mgr_->SetPackInfo(Extracted());
    mgr_->Probe([] { ADD_FAILURE() << "went on after a cancelled download"; }, false);
    EXPECT_EQ(Requests("ver.dat").size(), 4u);
    EXPECT_EQ(boxes().back().text, L"DOWNLOAD_CODE_10012 ( 2002002_10012 b=0 )");
}

TEST_F(GameUpgradeCheckTest, RepairOfAnUnlistedVersionBecomesAFullReinstall) {
    std::vector<bool> full;
    mgr_->SetProbe([&](um::CGameUpgradeMgr&, std::function<void()> next, bool full_package) {
        full.push_back(full_package);
        next();
    });
    Answer("stable_info.json", R"({"code": 0, "data": {"version_code": 130}})");
    Answer("gamepack.json", Manifest({{130, 0}}));
    SetInstalled(120);  // not in the manifest
    testkit::WriteFile(fs::path(PULIB::WideToUtf8(stores_->GameUpgradePack().GetFilePath())),
                       Manifest({{130, 0}}));
    ASSERT_TRUE(stores_->GameUpgradePack().Init(false, 0));
    ASSERT_TRUE(mgr_->RepairGame());
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(Requests("stable_info.json").size(), 1u);
    EXPECT_EQ(full, std::vector<bool>{true});
    EXPECT_EQ(mgr_->pack_info().version_code, 130);
    ASSERT_FALSE(made_kinds().empty());
    EXPECT_EQ(made_kinds().back(), um::GameUpgraderKind::kDirect);
    EXPECT_EQ(made()->method(), 2);
}

TEST_F(GameUpgradeCheckTest, LauncherWaitEndsOnTimeAndOnStop) {
    Options().launcher_checked = false;
    Answer("gamepack.json", Manifest({{130, 0}}));
    mgr_->SetLauncherCheckWait(std::chrono::hours(1));
    const fs::path manifest = PULIB::WideToUtf8(stores_->GameUpgradePack().GetFilePath());
    // Once the manifest is on disk the check waits for the launcher check.
    auto wait_for_manifest = [&] { return testkit::WaitForFile(manifest, std::chrono::seconds(10)); };
    mgr_->CheckUpdate([this] { ++callbacks_; }, 0);
    ASSERT_TRUE(wait_for_manifest());
    EXPECT_EQ(callbacks_, 0) << "the check waits for the launcher check";
    // An hour on the manager's clock ends the wait (the check may not wait yet when the manifest appears,
    // so the clock moves on until it has gone on).
    testkit::WaitUntil([&] { return callbacks_ != 0; }, [&] { clock_.Advance(std::chrono::hours(1)); },
                       std::chrono::seconds(10));
    ASSERT_TRUE(DrainWorker());
    EXPECT_EQ(callbacks_, 1);  // went on as if the launcher check had finished

    fs::remove(manifest);
    mgr_->CheckUpdate([this] { ++callbacks_; }, 0);
    ASSERT_TRUE(wait_for_manifest());
    mgr_->Stop();  // returns although the launcher check never finishes
    EXPECT_EQ(callbacks_, 2);
}

TEST_F(GameUpgradeCheckTest, StopCancelsTheRepairCheckDownload) {
    {
        std::lock_guard<std::mutex> lock(routes_mutex_);
        held_ = "stable_info.json";
    }
    ASSERT_TRUE(mgr_->RepairGame(2));
    {
        std::unique_lock<std::mutex> lock(routes_mutex_);
        ASSERT_TRUE(released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return held_entered_; }));
    }
    mgr_->Stop();
    {
        std::lock_guard<std::mutex> lock(routes_mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
    EXPECT_EQ(State(), GAMELAUNCHER::CHECK_FILE_RESOURCES);
    EXPECT_TRUE(made_kinds().empty());
    EXPECT_EQ(progress().back().second, 1);  // ended before the second progress point
    // After Stop no download starts.
    EXPECT_EQ(
        mgr_->DownloadFile(pub_.Url("/d/x/stable_info.json"), temp_.Sub("app/save/late.json"), {}, {}).get(),
        DOWNLOADER::CANCELED);
}

}  // namespace
}  // namespace upgraders_test
