// The application's real object graph, as the program builds it: LauncherApp with its default upgrade
// managers, the production stores over the demo's program folder, the production endpoints (domains from
// endpoints.json, downloads through NetMgr, the P2P helper over a fake libxyvodsdk.so) and the publisher on
// two loopback hosts with TLS. Nothing in the upgrade path is a fake; only the start-up delegate is the
// null one (no file log, no telemetry), which no upgrade step reaches.
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "democontent/run_generator.h"
#include "home/res_config_mgr.h"
#include "null_app_delegate.h"
#include "publisher/test_server.h"
#include "pulib/strings.h"
#include "sdkservice/sdk_service.h"
#include "shell/launcher_app.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "ui/upgrade_ctrl.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgraders/testing/upgrader_kit.h"
#include "winmsg/loop.h"

namespace {

namespace fs = std::filesystem;
using namespace GAMELAUNCHER;
using namespace std::chrono_literals;

constexpr const char* kGameFiles = "game/1.0.0/files/";
constexpr auto kTimeout = 60s;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DuiLib::SetDisplayMode(DuiLib::DisplayMode::Headless));
        // The publisher serves the root the generator lays out (the generator replaces the folder in place).
        fs::create_directories(out_ / "publisher");
        pub_ = std::make_unique<publisher::TestServer>(publisher::Options{
            .root = out_ / "publisher", .addresses = {"127.0.0.1", "127.0.0.2"}, .tls = true});
        ASSERT_TRUE(pub_->ok());
        std::string base = pub_->Url("/");
        base.pop_back();
        ASSERT_EQ(democontent::RunGenerator(out_, base), 0);
        std::string error;
        sdkservice::ServiceOptions sdk_options;
        ASSERT_TRUE(sdkservice::LoadServiceOptions(out_ / "services/sdk.json", sdk_options, error)) << error;
        sdk_ = std::make_unique<sdkservice::SdkService>(sdk_options);
        sdk_->Install(pub_->server());
        fs::copy_file(pub_->ca_file(), program() / "resource/cer/cacert.pem",
                      fs::copy_options::overwrite_existing);
        DuiLib::CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide((program() / "resource").string()) + L"/");
        ASSERT_TRUE(DuiLib::CResourceManager::GetInstance()->LoadResource(L"res.xml"));
    }
    void TearDown() override {
        if (app_) {
            app_->ExitApp(false);
            Pump();
        }
        app_.reset();
        DuiLib::CResourceManager::GetInstance()->ResetResourceMap();
        DuiLib::CPaintManagerUI::Term();
    }

    fs::path program() const { return out_ / "program"; }
    fs::path published() const { return out_ / "publisher" / kGameFiles; }
    fs::path policy() const { return out_ / "publisher/p/pcsdk/launcher2/1001/demo/0/launcher"; }

    static void Pump() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message)) {
            winmsg::DispatchMessage(message);
        }
    }

    // The application as the program starts it, with the real upgrade managers; the launcher check counts
    // as done, as the main window's start-up check would leave it.
    void StartApp() {
        // As the program's entry: the version file is read before the application starts.
        ASSERT_TRUE(CLauncherVerMgr::GetInstance().Init());
        app_ = std::make_unique<LauncherApp>(LauncherAppWiring{std::make_shared<NullAppDelegate>(), {}});
        ASSERT_TRUE(app_->Init(nullptr));
        std::shared_ptr<tagLauncherOption> options = app_->GetOptions();
        options->launcher_checked = true;
        options->on_msg_box = [this](const tagMsgBoxInfo& info) {
            std::lock_guard lock(boxes_mutex_);
            boxes_.push_back(PULIB::WideToUtf8(info.text));
        };
    }

    std::uint16_t Status() const { return app_->GetUpgradeCtrl()->GetCurrentStatus(); }

    // Waits for the state with the application idle; the boxes shown so far explain a failure.
    ::testing::AssertionResult WaitForState(emLauncherState state) {
        const bool reached = testkit::WaitUntil([&] { return Status() == state && app_->IsOptionFlagSet(); },
                                                [] { Pump(); }, kTimeout);
        if (reached) {
            return ::testing::AssertionSuccess();
        }
        std::lock_guard lock(boxes_mutex_);
        std::string shown;
        for (const std::string& box : boxes_) {
            shown += "\n  box: " + box;
        }
        for (const publisher::Request& request : (*pub_)->log().Entries()) {
            shown += "\n  " + request.method + " " + request.host + " " + request.path + " " +
                     std::to_string(request.status);
        }
        return ::testing::AssertionFailure() << "state " << Status() << " instead of " << state << shown;
    }

    // The game check the main window runs at start-up.
    ::testing::AssertionResult CheckGame(emLauncherState expected) {
        app_->GetUpgradeCtrl()->CheckForcedUpdateGame(0);
        return WaitForState(expected);
    }

    // The published files copied into game/, one of them changed, recorded as installed at version 90.
    void LayOlderInstall(const std::string& changed) {
        fs::create_directories(game_);
        fs::copy(published(), game_, fs::copy_options::recursive);
        std::ofstream(game_ / changed, std::ios::binary | std::ios::trunc) << "an older text\n";
        nlohmann::json ver = nlohmann::json::parse(Read(game_ / "ver.dat"));
        ver["version"] = "0.9.0";
        ver["ver_code"] = "90";
        for (auto& record : ver["data"]) {
            if (record["path"] == changed) {
                record["md5"] = "0123456789abcdef0123456789abcdef";
            }
        }
        std::ofstream(game_ / "ver.dat", std::ios::trunc) << ver.dump();
        CSettingMgr::GetInstance().SaveGameInfo(game_.wstring(), L"0.9.0", 90);
    }

    std::vector<publisher::Request> Gets(const std::string& suffix) const {
        std::vector<publisher::Request> found;
        for (const publisher::Request& request : (*pub_)->log().Entries()) {
            if (request.method == "GET" && request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found.push_back(request);
            }
        }
        return found;
    }

    testkit::TempDir dir_;
    fs::path out_ = dir_.path() / "demo";
    fs::path game_ = dir_.path() / "games/starfall";
    std::unique_ptr<publisher::TestServer> pub_;
    std::unique_ptr<sdkservice::SdkService> sdk_;
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", (dir_.path() / "demo/program").string()};
    testkit::ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
    testkit::ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()};
    testkit::ScopedEnv registry_env_{"VANTOR_REGISTRY_DIR", (dir_.path() / "home/registry").string()};
    std::unique_ptr<LauncherApp> app_;
    std::mutex boxes_mutex_;
    std::vector<std::string> boxes_;
};

TEST_F(Composition, RepairWithoutTheGamesFileListFetchesThePublishedListAndRepairs) {
    StartApp();
    LayOlderInstall("data/readme.txt");
    CSettingMgr::GetInstance().SaveGameInfo(game_.wstring(), L"1.0.0", 100);
    fs::remove(game_ / "ver.dat");
    ASSERT_TRUE(CheckGame(GAME_INSTALL_SUCC));

    ASSERT_TRUE(app_->GetUpgradeCtrl()->RepairGame(1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return !app_->IsOptionFlagSet(); }, [] { Pump(); }, kTimeout));
    ASSERT_TRUE(WaitForState(GAME_INSTALL_SUCC));
    EXPECT_EQ(Read(game_ / "data/readme.txt"), Read(published() / "data/readme.txt"));
    EXPECT_FALSE(Gets(std::string(kGameFiles) + "ver.dat").empty());
    EXPECT_EQ(Gets(std::string(kGameFiles) + "data/readme.txt").size(), 1u);
}

TEST_F(Composition, FullInstallWithP2POnGoesThroughTheRewrittenAddress) {
    // P2P is the CDN type the resource configuration draws, and the manifest pushes it.
    nlohmann::json res = nlohmann::json::parse(Read(policy() / "res_config.json"));
    res["cdn"]["weights"] = nlohmann::json::array({nlohmann::json::array({2, 100})});
    std::ofstream(program() / "save/res_config.json") << res.dump();
    nlohmann::json packs = nlohmann::json::parse(Read(policy() / "gamepack.json"));
    packs[0]["pcdn_push"] = 2;  // the manifest's "push through P2P" value
    std::ofstream(policy() / "gamepack.json", std::ios::trunc) << packs.dump();
    fs::copy_file(APP_FAKE_XYVODSDK, program() / "libxyvodsdk.so");
    testkit::ScopedEnv rewrite_env{"FAKE_XY_REWRITE_HOST", (*pub_)->BaseUrl(1)};
    testkit::ScopedEnv log_env{"FAKE_XY_LOG", (dir_.path() / "xy.log").string()};

    StartApp();
    ASSERT_TRUE(CResConfigMgr::GetInstance().Init("en"));
    ASSERT_TRUE(CheckGame(GAME_PRE_DOWNLOAD));
    CSettingMgr::GetInstance().SaveGamePath(game_.wstring());
    app_->GetOptions()->on_play_clicked();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !app_->IsOptionFlagSet(); }, [] { Pump(); }, kTimeout));
    ASSERT_TRUE(WaitForState(GAME_INSTALL_SUCC));

    EXPECT_EQ(Read(game_ / "data/levels.json"), Read(published() / "data/levels.json"));
    const std::vector<publisher::Request> package = Gets("/game/1.0.0/gamepack.zip");
    ASSERT_FALSE(package.empty());
    for (const publisher::Request& request : package) {
        EXPECT_EQ(request.host, "127.0.0.2") << "the package was fetched past the P2P address";
    }
    EXPECT_NE(Read(dir_.path() / "xy.log").find("rewrite " + pub_->Url("/game/1.0.0/gamepack.zip")),
              std::string::npos);
}

TEST_F(Composition, FileDifferenceUpdateFetchesOnlyTheChangedFile) {
    // A forced update, so that play takes it.
    nlohmann::json packs = nlohmann::json::parse(Read(policy() / "gamepack.json"));
    packs[0]["update_strategy"] = 1;
    std::ofstream(policy() / "gamepack.json", std::ios::trunc) << packs.dump();
    StartApp();
    LayOlderInstall("data/readme.txt");
    ASSERT_TRUE(CheckGame(GAME_CHECK_UPDATE));
    app_->GetOptions()->on_play_clicked();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !app_->IsOptionFlagSet(); }, [] { Pump(); }, kTimeout));
    ASSERT_TRUE(WaitForState(GAME_INSTALL_SUCC));

    EXPECT_EQ(Read(game_ / "data/readme.txt"), Read(published() / "data/readme.txt"));
    EXPECT_EQ(Gets(std::string(kGameFiles) + "data/readme.txt").size(), 1u);
    EXPECT_TRUE(Gets("/game/1.0.0/gamepack.zip").empty());
    EXPECT_TRUE(Gets(std::string(kGameFiles) + "data/starfield.pak").empty());
    EXPECT_EQ(CSettingMgr::GetInstance().GetGameVerCode(), 100);
}

// A file-difference update whose version cannot be saved: once the update check has read the manifest,
// the program's save folder refuses every write (a file stands in its place, so root is refused too). The
// update ends in the failure state with the box of the upgrade's failure, which says why in the player's
// language; nothing says success.
TEST_F(Composition, AnUpdateWhoseVersionCannotBeSavedEndsInTheFailureStateWithTheReason) {
    nlohmann::json packs = nlohmann::json::parse(Read(policy() / "gamepack.json"));
    packs[0]["update_strategy"] = 1;
    std::ofstream(policy() / "gamepack.json", std::ios::trunc) << packs.dump();
    StartApp();
    // The texts of the player's language, as the program's entry loads them.
    const std::string language = app_->GetCurrLanguageValue();
    ASSERT_FALSE(language.empty());
    DuiLib::CResourceManager::GetInstance()->LoadLanguage(language.c_str());
    LayOlderInstall("data/readme.txt");
    ASSERT_TRUE(CheckGame(GAME_CHECK_UPDATE));
    ASSERT_TRUE(CSettingMgr::GetInstance().WaitSaved());
    fs::rename(program() / "save", dir_.path() / "save-aside");
    testkit::WriteFile(program() / "save", "not a folder");

    app_->GetOptions()->on_play_clicked();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !app_->IsOptionFlagSet(); }, [] { Pump(); }, kTimeout));
    ASSERT_TRUE(WaitForState(CONTINUE_DOWNLOADING));
    EXPECT_EQ(Read(game_ / "data/readme.txt"), Read(published() / "data/readme.txt"));
    // The upgrade shows its box after it has set the failure state and gone idle.
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            std::lock_guard lock(boxes_mutex_);
            return !boxes_.empty();
        },
        [] { Pump(); }, kTimeout));
    std::lock_guard lock(boxes_mutex_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("The installation failed: the settings folder cannot be written"),
              std::string::npos)
        << boxes_[0];
    EXPECT_NE(boxes_[0].find("2002103_2003008"), std::string::npos) << boxes_[0];
}

TEST_F(Composition, BinaryPatchUpdateMergesThePatchAndFetchesNoGameFile) {
    // 1.0.0 is a forced binary-patch update from the installed 90: an archive with the changed file's patch
    // (zstd --patch-from, as the patch tool reads it) and hdiff.dat naming the file and its new digest.
    using um::kit::UpgraderKit;
    const std::string changed = "data/readme.txt";
    StartApp();
    LayOlderInstall(changed);
    const fs::path work = dir_.path() / "patch";
    fs::create_directories(work);
    ASSERT_TRUE(um::kit::MakePatch(game_ / changed, published() / changed, work / "patch"));
    const nlohmann::json hdiff = {
        {"files", {{{"path", changed}, {"md5", UpgraderKit::Md5(Read(published() / changed))}}}}};
    const fs::path zip = out_ / "publisher/game/patches/90.zip";
    ASSERT_TRUE(um::kit::WriteZip(zip, {{changed + ".patch", Read(work / "patch")},
                                        {"hdiff.dat", UpgraderKit::Scrambled(hdiff.dump())}}));
    const std::string bytes = Read(zip);
    nlohmann::json packs = nlohmann::json::parse(Read(policy() / "gamepack.json"));
    packs[0]["update_strategy"] = 1;
    packs[0]["upgrade_type"] = 2;
    packs[0]["patches"] = nlohmann::json::array({{{"ver_code", 90},
                                                  {"url", pub_->Url("/game/patches/90.zip")},
                                                  {"md5", UpgraderKit::Md5(bytes)},
                                                  {"size", bytes.size()}}});
    std::ofstream(policy() / "gamepack.json", std::ios::trunc) << packs.dump();

    ASSERT_TRUE(CheckGame(GAME_CHECK_UPDATE));
    app_->GetOptions()->on_play_clicked();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !app_->IsOptionFlagSet(); }, [] { Pump(); }, kTimeout));
    ASSERT_TRUE(WaitForState(GAME_INSTALL_SUCC));

    EXPECT_EQ(Read(game_ / changed), Read(published() / changed));
    EXPECT_EQ(Read(game_ / "ver.dat"), Read(published() / "ver.dat"));
    EXPECT_EQ(Gets("/game/patches/90.zip").size(), 1u);
    EXPECT_TRUE(Gets("/game/1.0.0/gamepack.zip").empty());
    EXPECT_TRUE(Gets(std::string(kGameFiles) + changed).empty());
    EXPECT_EQ(CSettingMgr::GetInstance().GetGameVerCode(), 100);
}

TEST_F(Composition, TheChannelNameOfTheResourceConfigurationReachesTheEndpoints) {
    std::ofstream(program() / "save/res_config.json") << R"({"channel_name": "zqv-demo"})";
    StartApp();
    ASSERT_TRUE(CResConfigMgr::GetInstance().Init("en"));
    EXPECT_EQ(um::GetUpgradeEndpoints()->GetChannelName(), "zqv-demo");
    // With a channel the launcher check asks the migration policy folder.
    app_->GetUpgradeCtrl()->CheckForcedUpdateLauncher(2);
    EXPECT_TRUE((*pub_)->log().WaitUntil(
        [](const std::vector<publisher::Request>& entries) {
            for (const publisher::Request& request : entries) {
                if (request.path.find("/demo/1/launcher/launcher.json") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        kTimeout));
}

}  // namespace
