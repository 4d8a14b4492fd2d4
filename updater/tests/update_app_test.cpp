// CUpdateApp's steps in process: download hosts, gid, language, the lock, the window seam and the exit.
// Each test runs in a process of its own (the toolkit, the stores and the deployment are process-wide).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/deployment_endpoints.h"
#include "duilib/duilib.h"
#include "n11/kv_pool.h"
#include "n11/nston.h"
#include "pulib/single_instance.h"
#include "store/launcher_init_mgr.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "tqn/utils/thread_pool.h"
#include "updater/update_app.h"
#include "updater_testing/test_update_wnd.h"

namespace {

namespace fs = std::filesystem;

class UpdateAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all);
    }

    // The skin folder with res.xml naming the given language files.
    void LaySkin(const std::vector<std::pair<std::string, std::string>>& languages) {
        std::string res = "<Res>";
        for (const auto& [code, text] : languages) {
            res += "<Xml id=\"" + code + "\" path=\"lang/" + code + ".json\"/>";
            testkit::WriteFile(dir_.path() / ("resource/lang/" + code + ".json"), text);
        }
        testkit::WriteFile(dir_.path() / "resource/res.xml", res + "</Res>");
        DuiLib::CPaintManagerUI::SetInstancePath(dir_.path().wstring() + L"/");
        app_.InitSkin();
    }

    testkit::TempDir dir_;
    testkit::ScopedEnv program_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
    testkit::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.Sub("run")};
    CUpdateApp app_;
};

TEST_F(UpdateAppTest, DownloadHostsByRegionAndBrand) {
    const GAMELAUNCHER::RegionalDomains& domains = GAMELAUNCHER::GetDeploymentEndpoints().domains;
    struct Case {
        const char* region;
        bool brand;
        const std::vector<std::string>& want;
    };
    for (const Case& c : {Case{"cn", true, domains.cn}, Case{"cn", false, domains.cn},
                          Case{"global", true, domains.brand}, Case{"", true, domains.brand},
                          Case{"global", false, domains.global}, Case{"CN", false, domains.global}}) {
        SCOPED_TRACE(std::string(c.region) + (c.brand ? " brand" : ""));
        app_.InitCdnHosts(c.region, c.brand);
        EXPECT_EQ(app_.GetCdnHosts(), c.want);
    }
    // The built-in tables keep the shapes of the three regions, every host over https.
    const GAMELAUNCHER::RegionalDomains builtin = GAMELAUNCHER::DefaultDeploymentEndpoints().domains;
    EXPECT_EQ(builtin.cn.size(), 3u);
    EXPECT_EQ(builtin.brand.size(), 2u);
    EXPECT_EQ(builtin.global.size(), 3u);
    for (const auto* table : {&builtin.cn, &builtin.brand, &builtin.global}) {
        for (const std::string& host : *table)
            EXPECT_EQ(host.rfind("https://", 0), 0u) << host;
    }
}

TEST_F(UpdateAppTest, CdnHostIndexWrapsAndAnEmptyListGivesNothing) {
    EXPECT_EQ(app_.GetCdnHost(0), "");
    EXPECT_EQ(app_.GetCdnHost(7), "");
    app_.InitCdnHosts("cn", false);
    const std::vector<std::string> hosts = app_.GetCdnHosts();
    ASSERT_FALSE(hosts.empty());
    for (unsigned i = 0; i < 2 * hosts.size() + 1; ++i)
        EXPECT_EQ(app_.GetCdnHost(i), hosts[i % hosts.size()]);
}

TEST_F(UpdateAppTest, GidFileMissingEmptyOrTakenByteForByte) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        std::string gid;
        const char* error;
    };
    for (const Case& c : {Case{"missing", nullptr, "", "gid file is not exist."},
                          Case{"empty", "", "", "gid file content is empty."},
                          Case{"raw", " g-1\r\n", " g-1\r\n", nullptr}}) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_.path() / "save/gid.txt");
        if (c.content != nullptr)
            testkit::WriteFile(dir_.path() / "save/gid.txt", c.content);
        timber::ScopedMemoryTree logs;
        app_.ReadGid();
        EXPECT_EQ(app_.GetGid(), c.gid);
        if (c.error != nullptr) {
            EXPECT_TRUE(logs->contains(c.error));
        } else {
            EXPECT_TRUE(logs->lines().empty());
        }
    }
    // A FIFO planted there is refused at once, never waited on.
    fs::remove(dir_.path() / "save/gid.txt");
    ASSERT_EQ(::mkfifo((dir_.path() / "save/gid.txt").c_str(), 0600), 0);
    timber::ScopedMemoryTree logs;
    app_.ReadGid();
    EXPECT_EQ(app_.GetGid(), "");
    EXPECT_TRUE(logs->contains("gid file is not exist."));
}

TEST_F(UpdateAppTest, AnEmptyLanguageIsEnglishAndAMissingFileGivesNoText) {
    LaySkin({{"en", R"({"GAME_NAME":"Demo Game"})"}, {"fr", ""}, {"it", R"({"GAME_NAME": )"}});
    timber::ScopedMemoryTree logs;
    EXPECT_EQ(app_.GetCurrLanguageValue(), R"({"GAME_NAME":"Demo Game"})");
    EXPECT_EQ(app_.GetLanguage(), "en");
    EXPECT_TRUE(logs->contains("show language is: en."));
    for (const char* code : {"fr", "de"}) {  // an empty file; no file named in res.xml
        SCOPED_TRACE(code);
        logs->clear();
        app_.SetLanguage(code);
        EXPECT_EQ(app_.GetCurrLanguageValue(), "");
        EXPECT_TRUE(logs->contains("get language resource failed."));
    }
    // A file that is no JSON object is refused as a missing one is, with a line of its own.
    logs->clear();
    app_.SetLanguage("it");
    EXPECT_EQ(app_.GetCurrLanguageValue(), "");
    EXPECT_TRUE(logs->contains("language file is no JSON object, refused"));
}

TEST_F(UpdateAppTest, OneUpdaterPerEnvironmentAndTheExitReleasesEverything) {
    ASSERT_TRUE(app_.CheckSingleInstance("uat"));
    CUpdateApp second;
    EXPECT_FALSE(second.CheckSingleInstance("uat"));
    EXPECT_TRUE(second.CheckSingleInstance("prod"));
    // The lock cannot be made at all: no folder of our own for it.
    {
        testkit::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", "/nonexistent"};
        testkit::ScopedEnv no_temp{"TMPDIR", "/nonexistent"};
        testkit::ScopedEnv no_home{"HOME", "/nonexistent"};
        CUpdateApp third;
        EXPECT_FALSE(third.CheckSingleInstance("dev"));
    }

    auto pool = n11::nston::Object<n11::KVPool>::instance();
    pool->create<tqn::utils::ThreadPool>("ThreadPool", 1);
    int loop_ends = 0;
    app_.SetEndLoop([&] { ++loop_ends; });
    app_.Exit();
    app_.Exit();
    EXPECT_EQ(loop_ends, 1);
    EXPECT_FALSE(pool->contains<tqn::utils::ThreadPool>("ThreadPool"));
    PULIB::CInstanceLock again("LauncherUpdateApp_uat");
    EXPECT_EQ(again.Check(), 0);
    EXPECT_TRUE(again.HoldsLock());
}

TEST_F(UpdateAppTest, TheWindowComesFromTheFactoryTitledWithTheGamesText) {
    ASSERT_TRUE(DuiLib::SetDisplayMode(DuiLib::DisplayMode::Headless));
    LaySkin({{"en", R"({"GAME_NAME":"Demo Game"})"}});
    DuiLib::CResourceManager::GetInstance()->LoadLanguage(app_.GetCurrLanguageValue().c_str());
    CLauncherInitMgr::GetInstance().Parse(R"({"app_name":"V","app_id":"1","game_id":"9","exe_name":"g",
                                             "game_name":"GAME_NAME"})");
    // Without a factory the updater window is made; this skin has no XML_UPDATE, so it cannot be created.
    EXPECT_FALSE(app_.ShowUpdateWnd());
    EXPECT_FALSE(app_.GetWindow());
    updater_testing::WindowRecord record;
    app_.SetWindowFactory([&] { return std::make_shared<updater_testing::TestUpdateWnd>(&record); });
    testkit::ScopedEnv dpi("VANTOR_DPI", "144");
    ASSERT_TRUE(app_.ShowUpdateWnd());
    // Laid out at the main monitor's scale.
    auto* skinned = dynamic_cast<DuiLib::WindowImplBase*>(app_.GetWindow().get());
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->GetPaintManager().GetScale(), 150);
    EXPECT_EQ(record.created, 1);
    EXPECT_EQ(record.title, L"Demo Game");
    // Visible once created (the visible bit comes after WM_CREATE).
    EXPECT_EQ(record.style & DuiLib::WS_OVERLAPPEDWINDOW, DuiLib::WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(record.ex_style & (DuiLib::WS_EX_APPWINDOW | DuiLib::WS_EX_STATICEDGE),
              DuiLib::WS_EX_APPWINDOW | DuiLib::WS_EX_STATICEDGE);
    ASSERT_TRUE(app_.GetWindow());
    EXPECT_TRUE(DuiLib::IsWindowVisible(app_.GetWindow()->GetHWND()));
    DuiLib::DestroyWindow(app_.GetWindow()->GetHWND());
}

}  // namespace
