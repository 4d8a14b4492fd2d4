/*
 * Tests the config.ini store inside a temporary program folder. It covers creation on first use,
 * reading keys in any letter case, keeping other keys when saving, refusing to overwrite an
 * unreadable file, deriving the default game path from the product name, and deciding whether the
 * game is installed. UseProduct rewrites the scrambled init.dat and reloads the process-wide
 * reader, so each test sets the product it needs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "settings_fixture.h"
#include "store/launcher_init_mgr.h"
#include "timber/memory_tree.h"

namespace store_test {
namespace {

class ConfigMgrTest : public ProgramDirTest {
protected:
    std::filesystem::path ConfigFile() const { return Path("save/config.ini"); }
    // The product configuration the process-wide reader holds from now on.
    void UseProduct(const std::string& app_name, const std::string& exe_name) {
        WriteScrambled(
            Path("resource/data/init.dat"),
            R"({"app_name":")" + app_name + R"(","game_id":"g","exe_name":")" + exe_name + R"("})");
        CLauncherInitMgr::GetInstance().Init();
    }
    std::wstring Wide(const std::filesystem::path& path) const { return PULIB::Utf8ToWide(path.string()); }
};

// With no file the load fails and logs it, and a file holding only a UTF-8 byte order mark is then
// written. The version code defaults to -1.
TEST_F(ConfigMgrTest, FirstUseCreatesAnEmptyFile) {
    std::filesystem::create_directories(Path("save"));
    timber::ScopedMemoryTree logs;
    FreshConfig config;

    EXPECT_TRUE(logs->contains("ini load failed:" + ConfigFile().string() + "."));
    EXPECT_EQ(testkit::ReadFile(ConfigFile()), "\xEF\xBB\xBF");
    EXPECT_TRUE(config.IsConfigExist());
    EXPECT_EQ(config.GetGamePath(), L"");
    EXPECT_EQ(config.GetGameVersion(), L"");
    EXPECT_EQ(config.GetGameVerCode(), -1);
}

// Keys match in any letter case. The version code is read like a stream extraction: leading digits
// count ("42abc" gives 42), no digits give 0, a leading space and a sign are accepted, and a
// missing key gives -1.
TEST_F(ConfigMgrTest, ReadsNamesInAnyCaseAndCodesAsAStreamDoes) {
    const struct {
        const char* line;
        int expected;
    } cases[] = {{"game_ver=42abc\n", 42}, {"GAME_VER=abc\n", 0}, {"game_ver= -3\n", -3}, {"", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testkit::WriteFile(ConfigFile(),
                           std::string("[general]\nGAME_PATH=/games/x\nGame_Version=1.2\n") + c.line);
        FreshConfig config;
        EXPECT_EQ(config.GetGamePath(), L"/games/x");
        EXPECT_EQ(config.GetGameVersion(), L"1.2");
        EXPECT_EQ(config.GetGameVerCode(), c.expected);
    }
}

// Bytes 0xF6 and 0xDF are not valid UTF-8, so each becomes U+FFFD, while the 0x65 after them reads
// as 'e'.
TEST_F(ConfigMgrTest, GamePathThatIsNotUtf8ReadsWithReplacementCharacters) {
    testkit::WriteFile(ConfigFile(), "[General]\ngame_path=/spiele/gr\xF6\xDF\x65\n");
    FreshConfig config;
    EXPECT_EQ(config.GetGamePath(), L"/spiele/gr\uFFFD\uFFFDe");
}

// The unchanged inode shows that setting an equal value does not rewrite the file. Saving adds the
// byte order mark, updates game_ver in place, appends the new keys to [General] and keeps [Other].
TEST_F(ConfigMgrTest, SaveKeepsOtherKeysAndWritesTheSignature) {
    testkit::WriteFile(ConfigFile(), "[General]\ngame_ver=3\nauto_startup=1\n[Other]\nx=y\n");
    FreshConfig config;

    const ino_t before = Inode(ConfigFile());
    config.SetGameVerCode(3);
    EXPECT_EQ(Inode(ConfigFile()), before) << "an unchanged value writes nothing";

    config.SaveData(L"2.0", 4, L"/g\u00e9");
    EXPECT_EQ(
        testkit::ReadFile(ConfigFile()),
        "\xEF\xBB\xBF[General]\ngame_ver=4\nauto_startup=1\ngame_version=2.0\ngame_path=/g\xC3\xA9\n\n\n"
        "[Other]\nx=y\n");
}

// Read permission is removed so the load fails, and a later setter must leave the file as it was.
// The test is skipped under root because root can still read the file.
TEST_F(ConfigMgrTest, AFileThatCannotBeReadIsNeverReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    testkit::WriteFile(ConfigFile(), "[General]\ngame_ver=3\n");
    std::filesystem::permissions(ConfigFile(), std::filesystem::perms::none);
    FreshConfig config;
    config.SetGameVerCode(9);
    std::filesystem::permissions(ConfigFile(), std::filesystem::perms::owner_all);
    EXPECT_EQ(testkit::ReadFile(ConfigFile()), "[General]\ngame_ver=3\n");
}

// With a blank product name, the instance method keeps the blank and gives "/ Game/game", while
// the static CConfigMgr method substitutes "Launcher" and logs the empty name.
TEST_F(ConfigMgrTest, DefaultGamePathComesFromTheProductName) {
    FreshSettings settings;
    UseProduct("Abc", "game.bin");
    EXPECT_EQ(settings.GetDefaultPathForGame(), Wide(Path("Abc Game/game")));
    EXPECT_EQ(CConfigMgr::GetDefaultPathForGame(), Wide(Path("Abc Game/game")));

    UseProduct("", "game.bin");
    timber::ScopedMemoryTree logs;
    EXPECT_EQ(settings.GetDefaultPathForGame(), Wide(dir_.path()) + L"/ Game/game");
    EXPECT_EQ(CConfigMgr::GetDefaultPathForGame(), Wide(Path("Launcher Game/game")));
    EXPECT_TRUE(logs->contains("app name is empty."));
}

// Installed requires a version code other than -1 and the product's executable inside the stored
// game path. An empty exe name is logged and counts as not installed.
TEST_F(ConfigMgrTest, GameIsInstalledOnlyWithAVersionCodeAndTheExecutable) {
    testkit::WriteFile(Path("game/game.bin"), "x");
    testkit::WriteFile(ConfigFile(), "[General]\ngame_path=" + Path("game").string() + "\ngame_ver=-1\n");
    FreshConfig config;
    UseProduct("Abc", "game.bin");
    EXPECT_FALSE(config.IsGameInstalled()) << "no version code";
    config.SetGameVerCode(1);
    EXPECT_TRUE(config.IsGameInstalled());
    UseProduct("Abc", "other.bin");
    EXPECT_FALSE(config.IsGameInstalled()) << "no executable";
    UseProduct("Abc", "");
    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(config.IsGameInstalled());
    EXPECT_TRUE(logs->contains("game exe name is empty."));
}

}  // namespace
}  // namespace store_test
