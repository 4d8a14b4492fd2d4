/*
 * Checks how CSettingMgr::Init takes values over from an older setting.ini and config.ini into
 * setting.dat, and how IniMgr reads and rewrites setting.ini. MigrateTest has each test write the
 * older files first. RunInit then builds the readers over those files and hands them to the
 * settings as migration sources. It also links the fake host back to the settings before Init
 * runs. The tests pin which keys come from which file, when the older files are deleted, what
 * happens when setting.dat cannot be written, and the profile-style parsing rules of IniMgr.
 */
#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "timber/memory_tree.h"

namespace store_test {
namespace {

class MigrateTest : public ProgramDirTest {
protected:
    // Makes the save folder up front, where the older files and setting.dat are placed.
    void SetUp() override { std::filesystem::create_directories(Path("save")); }

    // Builds the readers over the files written so far and runs Init, which migrates.
    bool RunInit() {
        ini_ = std::make_unique<FreshIni>();
        config_ = std::make_unique<FreshConfig>();
        settings_.SetMigrationSources(ini_.get(), config_.get());
        // Set before Init because the language hand-off during migration reaches
        // FakeHost::SaveLastLangName, which writes the code back into settings_ through this
        // pointer.
        host_->settings = &settings_;
        return settings_.Init();
    }

    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    // Declared after host_ so it installs a host that is already built; its destructor clears the
    // installed host when the fixture ends.
    ScopedHost scoped_host_{host_};
    FreshSettings settings_;
    std::unique_ptr<FreshIni> ini_;
    std::unique_ptr<FreshConfig> config_;
};

// Only DownloadSpeed=1 makes the stored DownloadSpeedValue count: 0 and 2 both give 0, while 1
// gives the 512 from the file.
TEST_F(MigrateTest, SpeedLimitCountsOnlyWhenSwitchedOnExactly) {
    const struct {
        int download_speed;
        int expected;
    } cases[] = {{0, 0}, {1, 512}, {2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download_speed);
        // Drops the setting.dat of the previous round, so each round runs Init against a freshly
        // written setting.ini; these locally built settings are not linked to the host.
        std::filesystem::remove(SettingFile());
        testkit::WriteFile(
            Path("save/setting.ini"),
            "[Setting]\nDownloadSpeed=" + std::to_string(c.download_speed) + "\nDownloadSpeedValue=512\n");
        FreshSettings settings;
        FreshIni ini;
        FreshConfig config;
        settings.SetMigrationSources(&ini, &config);
        EXPECT_TRUE(settings.Init());
        EXPECT_EQ(settings.GetDownloadSpeedValue(), c.expected);
    }
}

TEST_F(MigrateTest, TakesOverBothFilesAndDeletesThemOnceSettingDatReadsBack) {
    // Written with a UTF-8 byte-order mark and CRLF line ends, which the migration must read
    // through; the game_path here loses to the one in config.ini.
    testkit::WriteFile(Path("save/setting.ini"),
                       "\xEF\xBB\xBF[General]\r\ngame_path=/from/setting/ini\r\nuser_crash_guid=G-1\r\n"
                       "[AnnImageInfo]\r\nann_image_md5=abc\r\nann_image_size=77\r\n"
                       "[Setting]\r\nCloseSet=2\r\nAutoStart=1\r\nLanguage=de\r\n");
    testkit::WriteFile(Path("save/config.ini"),
                       "[General]\ngame_path=/games/x\ngame_version=1.0.3\ngame_ver=-7\n");

    EXPECT_TRUE(RunInit());

    SettingValues expected;
    expected.ann_info_md5_ = "abc";
    expected.ann_image_size_ = 77;
    expected.setting_close_ = 2;
    expected.auto_start_ = 1;
    expected.cur_language_ = "de";
    expected.user_crash_guid_ = "G-1";
    expected.game_path_ = "/games/x";  // from config.ini only
    expected.game_version_ = "1.0.3";
    expected.game_ver_code_ = -7;
    EXPECT_EQ(settings_.GetValues(), expected);
    // The migrated language reaches the host exactly once.
    EXPECT_EQ(host_->handed_off, std::vector<std::string>{"de"});
    // Both older files go once setting.dat has been written and reads back;
    // OlderFilesStayWhenSettingDatCannotBeWritten covers the opposite case.
    EXPECT_FALSE(std::filesystem::exists(Path("save/setting.ini")));
    EXPECT_FALSE(std::filesystem::exists(Path("save/config.ini")));

    // A manager with no migration sources gets the same values from setting.dat alone.
    FreshSettings reread;
    EXPECT_TRUE(reread.Init());
    EXPECT_EQ(reread.GetValues(), expected);
}

TEST_F(MigrateTest, EmptyLanguageIsNotHandedOffAndSettingIniGamePathIsNotTaken) {
    testkit::WriteFile(Path("save/setting.ini"), "[General]\ngame_path=/x\n[Setting]\nLanguage=\n");

    EXPECT_TRUE(RunInit());
    // An empty Language is not handed to the host, and a game_path found only in setting.ini is
    // dropped; without config.ini the version code stays at -1.
    EXPECT_TRUE(host_->handed_off.empty());
    EXPECT_EQ(settings_.GetCurLanguage(), "");
    EXPECT_EQ(settings_.GetGamePath(), L"");
    EXPECT_EQ(settings_.GetGameVerCode(), -1);
}

TEST_F(MigrateTest, OlderFilesStayWhenSettingDatCannotBeWritten) {
    testkit::WriteFile(Path("save/setting.ini"), "[Setting]\nCloseSet=1\n");
    testkit::WriteFile(Path("save/config.ini"), "[General]\ngame_ver=5\n");
    std::filesystem::create_directories(SettingFile() / "blocker");  // nothing can be renamed over it
    timber::ScopedMemoryTree logs;

    // Init still reports success when setting.dat cannot be saved: the migrated values stay in
    // memory, a log line records the failure and both older files stay in place.
    EXPECT_TRUE(RunInit());
    EXPECT_TRUE(logs->contains("setting.dat save failed"));
    EXPECT_TRUE(std::filesystem::exists(Path("save/setting.ini")));
    EXPECT_TRUE(std::filesystem::exists(Path("save/config.ini")));
    EXPECT_EQ(settings_.GetSettingClose(), 1);
}

// Pins how IniMgr reads setting.ini. Section and key names match regardless of case, and quotes
// around a value are dropped. Numbers take the leading digits after spaces and give 0 when there
// are none. A lone invalid UTF-8 byte becomes U+FFFD.
TEST(IniMgrTest, ReadsAsTheProfileFunctionsDo) {
    testkit::TempDir dir;
    testkit::ScopedEnv program_dir("VANTOR_PROGRAM_DIR", dir.path().string());
    const std::string long_guid(3000, 'g');
    testkit::WriteFile(dir.path() / "save/setting.ini",
                       "[general]\nUSER_CRASH_GUID=" + long_guid +
                           "\n[Setting]\nlanguage=\"fr\"\nCloseSet=  2x\nAutoStart=abc\nDownloadSpeed=-1\n"
                           "DownloadSpeedValue=\n[HomeBgImg]\nMd5=\xE9\n");
    FreshIni ini;

    // The 3000-character GUID is cut to kTextBuffer - 1 characters.
    EXPECT_EQ(ini.GetUserCrashGuid(), std::wstring(IniMgr::kTextBuffer - 1, L'g'));
    EXPECT_EQ(ini.GetCurLanguage(), L"fr");
    EXPECT_EQ(ini.GetSettingClose(), 2);
    EXPECT_EQ(ini.GetAutoStart(), 0);
    EXPECT_EQ(ini.GetDownloadSpeed(), -1);
    EXPECT_EQ(ini.GetDownloadSpeedValue(), 0);
    EXPECT_EQ(ini.GetBgImageMd5(), L"\uFFFD");
    // ReadString cuts the same value shorter, to kGenericTextBuffer - 1.
    EXPECT_EQ(ini.ReadString("General", "user_crash_guid").size(), IniMgr::kGenericTextBuffer - 1);
}

TEST(IniMgrTest, WriterChangesOneKeyAndKeepsTheRest) {
    testkit::TempDir dir;
    testkit::ScopedEnv program_dir("VANTOR_PROGRAM_DIR", dir.path().string());
    testkit::WriteFile(dir.path() / "save/setting.ini", "[Other]\nkeep=1\n[Setting]\nCloseSet=1\n");
    FreshIni ini;

    // Rewriting one key keeps the other section, prefixes a UTF-8 byte-order mark and leaves two
    // blank lines before [Setting]; the expected bytes are exact.
    ini.SaveSettingClose(-2);
    EXPECT_EQ(testkit::ReadFile(dir.path() / "save/setting.ini"),
              "\xEF\xBB\xBF[Other]\nkeep=1\n\n\n[Setting]\nCloseSet=-2\n");
}

}  // namespace
}  // namespace store_test
