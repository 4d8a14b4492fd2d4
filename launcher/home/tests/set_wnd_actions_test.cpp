#include "home/set_wnd_actions.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "app/back_door_mgr.h"
#include "pulib/files.h"
#include "set_wnd_test_support.h"
#include "store/setting_mgr.h"
#include "testkit/gate.h"
#include "testkit/wait.h"
#include "timber/memory_tree.h"
#include "upgrade/upgrade_process_mgr.h"

namespace {

namespace fs = std::filesystem;

class LoginClearingTest : public set_test::SettingsTest {
protected:
    fs::path base() const { return home_ / ".vantor"; }
    // A folder with a file and a sub-folder.
    void Fill(const fs::path& folder) {
        testkit::WriteFile(folder / "token.dat", "t");
        testkit::WriteFile(folder / "sub" / "more.dat", "m");
    }
};

TEST_F(LoginClearingTest, FoldersAreBuiltOnlyFromPlainIds) {
    struct Case {
        const char* app_id;
        const char* env_id;
        bool app_ok;
        bool env_ok;
    };
    for (const Case& c : {Case{"10086", "dev_env", true, true}, Case{"a.b-c_D9", "x", true, true},
                          Case{"", "dev", false, true}, Case{".", "..", false, false},
                          Case{"../x", "a/b", false, false}, Case{"a\\b", "dev env", false, false}}) {
        const lau::LoginFolders f = lau::GetLoginFolders(L"/h/", c.app_id, c.env_id);
        EXPECT_EQ(f.base, L"/h/.vantor/");
        EXPECT_EQ(f.app_folder, c.app_ok ? L"/h/.vantor/" + PULIB::Utf8ToWide(c.app_id) : L"") << c.app_id;
        EXPECT_EQ(f.env_cache, c.env_ok ? L"/h/.vantor/" + PULIB::Utf8ToWide(c.env_id) + L"/cache" : L"")
            << c.env_id;
        EXPECT_EQ(f.login_file, L"/h/.vantor/cache/acif.dat");
    }
}

// The application id comes from the server's gateway answer: it may not pick one of the launcher's own
// entries under .vantor (its logs and crash dumps, the single-instance folder, the login cache, the trace
// switch) or the environment's folder. Such an id clears nothing and says why.
TEST_F(LoginClearingTest, AnIdNamingTheLaunchersOwnFolderClearsNothing) {
    for (const char* app_id : {"launcher", "run", "cache", "cfg.data", "dev_env"}) {
        SCOPED_TRACE(app_id);
        Fill(base() / "launcher" / "dump");
        Fill(base() / "run");
        Fill(base() / "cache");
        testkit::WriteFile(base() / "cfg.data", "{\"trace_mode\": 1}");
        Fill(base() / "dev_env" / "logs");
        timber::ScopedMemoryTree logs;
        const auto folders = lau::GetLoginFolders(Wide(home_) + L"/", app_id, "dev_env");
        EXPECT_EQ(folders.app_folder, L"");
        EXPECT_TRUE(logs->contains("the application id \"" + std::string(app_id) +
                                   "\" names a folder the launcher keeps itself; it is not cleared."));
        lau::ClearLoginFolders(folders, 29000000);
        for (const char* kept : {"launcher/dump/token.dat", "run/token.dat", "cache/token.dat", "cfg.data",
                                 "dev_env/logs/token.dat"})
            EXPECT_TRUE(fs::exists(base() / kept)) << kept;
    }
    // Names near them are the application's own.
    for (const char* app_id : {"launcher2", "Cache", "cfg"})
        EXPECT_EQ(lau::GetLoginFolders(L"/h/", app_id, "dev_env").app_folder,
                  L"/h/.vantor/" + PULIB::Utf8ToWide(app_id));
}

TEST_F(LoginClearingTest, ExistingFoldersGoAndAMissingOneIsSkipped) {
    Fill(base() / "10086");
    Fill(base() / "other");
    const auto folders = lau::GetLoginFolders(Wide(home_) + L"/", "10086", "dev_env");
    lau::ClearLoginFolders(folders, 29000000);
    EXPECT_FALSE(fs::exists(base() / "10086"));
    EXPECT_FALSE(fs::exists(base() / "1008629000000"));
    EXPECT_TRUE(fs::exists(base() / "other" / "token.dat"));
}

TEST_F(LoginClearingTest, ALeftoverFromThisMinuteEndsTheTask) {
    Fill(base() / "dev_env" / "cache");
    Fill(base() / "10086");
    fs::create_directories(base() / "dev_env" / "cache29000000");  // empty: a plain rename would replace it
    lau::ClearLoginFolders(lau::GetLoginFolders(Wide(home_) + L"/", "10086", "dev_env"), 29000000);
    EXPECT_TRUE(fs::exists(base() / "dev_env" / "cache" / "token.dat"));
    EXPECT_TRUE(fs::is_empty(base() / "dev_env" / "cache29000000"));
    EXPECT_TRUE(fs::exists(base() / "10086" / "token.dat"));
}

TEST_F(LoginClearingTest, LinksAreRemovedNotFollowed) {
    const fs::path outside = dir_.path() / "outside";
    Fill(outside);
    Fill(base() / "10086");
    fs::create_directory_symlink(outside, base() / "10086" / "link");
    // An environment folder that leads out of .vantor is left alone.
    fs::create_directories(base());
    fs::create_directory_symlink(outside, base() / "dev_env");
    testkit::WriteFile(outside / "cache" / "keep.dat", "k");
    lau::ClearLoginFolders(lau::GetLoginFolders(Wide(home_) + L"/", "10086", "dev_env"), 29000000);
    EXPECT_TRUE(fs::exists(outside / "cache" / "keep.dat"));
    EXPECT_TRUE(fs::exists(outside / "token.dat"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "more.dat"));
    // The task ended at the environment folder: the application folder stays this time.
    EXPECT_TRUE(fs::exists(base() / "10086" / "token.dat"));
    fs::remove(base() / "dev_env");
    lau::ClearLoginFolders(lau::GetLoginFolders(Wide(home_) + L"/", "10086", "dev_env"), 29000001);
    EXPECT_FALSE(fs::exists(base() / "10086"));
    EXPECT_TRUE(fs::exists(outside / "token.dat"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "more.dat"));
}

class LocateGameTest : public set_test::SettingsTest {
protected:
    void TearDown() override { ASSERT_TRUE(CBackDoorMgr::GetInstance().Parse("{}")); }
    fs::path Game(const char* name, const char* ver_dat) {
        const fs::path folder = dir_.path() / name;
        testkit::WriteFile(folder / "game.bin", "#!/bin/sh\n");
        if (ver_dat)
            testkit::WriteFile(folder / "ver.dat", ver_dat);
        return folder;
    }
    // Renames into the save folder while action runs. The stores' writes are not waited for by their
    // callers: those handed over before are done first, those of the action before counting.
    static void Settle() {
        CSettingMgr::GetInstance().WaitSaved();
        CUpgradeProcessMgr::GetInstance().WaitSaved();
    }
    int SettingWrites(const std::function<void()>& action) {
        Settle();
        const int fd = inotify_init1(IN_NONBLOCK);
        EXPECT_GE(fd, 0);
        inotify_add_watch(fd, (program_ / "save").c_str(), IN_MOVED_TO);
        action();
        Settle();
        int writes = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                writes += event->len && std::string(event->name) == "setting.dat";
                p += sizeof(inotify_event) + event->len;
            }
        }
        close(fd);
        return writes;
    }
};

TEST_F(LocateGameTest, TheFolderIsTakenWithWhatItsVersionFileSays) {
    struct Case {
        const char* name;
        const char* ver_dat;
        const char* override_file;
        std::string version;
        std::int64_t code;
        bool reported;
    };
    for (const Case& c : {
             Case{"with version", R"({"version":"1.0.5","ver_code":"105"})", "{}", "1.0.5", 105, true},
             Case{"no version file", nullptr, "{}", "", 0, true},
             Case{"check switched off", nullptr, R"({"disable_check_game":1})", "test", 9999999, false},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CBackDoorMgr::GetInstance().Parse(c.override_file));
        testkit::WriteFile(program_ / "save" / "gameupgrade.dat", "x");
        recorder_.Drain();
        const fs::path folder = Game(c.name, c.ver_dat);
        auto host = MakeHost();
        EXPECT_EQ(SettingWrites([&] { EXPECT_TRUE(lau::TakeLocatedGame(Wide(folder), *host)); }), 1);
        CSettingMgr& settings = CSettingMgr::GetInstance();
        EXPECT_EQ(settings.GetGamePath(), Wide(folder));
        EXPECT_EQ(settings.GetGameVersion(), c.version);
        EXPECT_EQ(settings.GetGameVerCode(), c.code);
        EXPECT_EQ(settings.HasGameVerCode(), c.code > 0);
        EXPECT_FALSE(fs::exists(program_ / "save" / "gameupgrade.dat"));
        const auto events = recorder_.Drain();
        ASSERT_FALSE(events.empty());
        if (c.reported) {
            EXPECT_EQ(events.back().second["game_version"], c.version);
            EXPECT_EQ(events.back().second["game_version_code"], c.code);
        } else {
            EXPECT_EQ(events.back().second["game_version_code"], 0);
        }
    }
}

// Taking the folder saves the settings and forgets an interrupted upgrade: two files through two writers.
// Stopped while the settings' write is held just before its rename, the record is still there beside the
// old settings, so the next start still finds the upgrade it would otherwise lose.
TEST_F(LocateGameTest, TheInterruptedUpgradeIsForgottenOnlyOnceTheSettingsNameTheGame) {
    const fs::path record = program_ / "save" / "gameupgrade.dat";
    testkit::WriteFile(record, "x");
    const fs::path folder = Game("held", R"({"version":"1.0.5","ver_code":"105"})");
    auto host = MakeHost();
    Settle();
    PULIB::SetAtomicWriteHookForTesting(&testkit::Gate::Pass);
    bool record_at_stop = false;
    {
        testkit::ScopedClosedGate stopped;
        EXPECT_TRUE(lau::TakeLocatedGame(Wide(folder), *host));
        ASSERT_TRUE(testkit::Gate::Instance().WaitForHeld());
        // A removal that does not wait for the settings comes within moments of the hand-over.
        record_at_stop =
            !testkit::WaitUntil([&] { return !fs::exists(record); }, {}, std::chrono::seconds(1));
    }
    Settle();
    PULIB::SetAtomicWriteHookForTesting(nullptr);
    EXPECT_TRUE(record_at_stop) << "the record went before the settings named the game";
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(CSettingMgr::GetInstance().GetGamePath(), Wide(folder));
}

TEST_F(LocateGameTest, AFolderWithoutTheProgramChangesNothing) {
    CSettingMgr::GetInstance().SaveGameInfo(std::string("/kept"), "2.0", 200);
    testkit::WriteFile(program_ / "save" / "gameupgrade.dat", "x");
    const fs::path folder = dir_.path() / "empty";
    testkit::WriteFile(folder / "ver.dat", R"({"version":"9","ver_code":"9"})");
    auto host = MakeHost();
    EXPECT_EQ(SettingWrites([&] { EXPECT_FALSE(lau::TakeLocatedGame(Wide(folder), *host)); }), 0);
    EXPECT_EQ(CSettingMgr::GetInstance().GetGamePath(), L"/kept");
    EXPECT_EQ(CSettingMgr::GetInstance().GetGameVerCode(), 200);
    EXPECT_TRUE(fs::exists(program_ / "save" / "gameupgrade.dat"));
}

}  // namespace
