/*
 * Tests the developer override reader. The first test drives Parse directly: which JSON values
 * switch options on, when a domain is accepted, how request URLs are built from the domain and the
 * version file's vorn_env_id, and what a later Parse keeps or resets. The second test drives Init
 * against save/envConfig.dat in a temp program folder. It covers a missing, empty, scrambled or
 * NUL-terminated file and the single log line that lists the active overrides.
 */
#include "app/back_door_mgr.h"

#include <gtest/gtest.h>

#include <string>

#include "app_test_support.h"
#include "timber/memory_tree.h"

namespace {

// Each case builds its own BackDoor, so no switch carries over from an earlier case.
struct BackDoor : CBackDoorMgr {};

// The path carries the "E" set as vorn_env_id in the version file; the URL getters put the domain
// before it, or nothing when the domain is empty.
const std::string kStable = "/api/v2/gamepack/version/stable_info/get?vorn_env_id=E";

TEST(BackDoorMgr, ReadingRulesQueriesAndUrls) {
    app_test::SetVersionFile(R"({"vorn_env_id": "E"})");
    struct Case {
        const char* text;
        bool launcher_on, game_on, pcdn_debug, check_game;
        const char* domain;
    };
    // Only true or a number equal to 1 switches on: 1.0 counts, while 1.5, 2, the string "1" and
    // 4294967297 (2^32 + 1, which does not wrap to 1) do not. game_on and launcher_on also need an
    // accepted domain, and a trailing // comment is tolerated.
    const Case cases[] = {
        // game_on without a domain switches nothing; pcdn_debug needs no domain.
        {R"({"game_on": 1})", false, false, false, false, ""},
        {R"({"pcdn_debug": 1})", false, false, true, false, ""},
        {R"({"game_on": true, "launcher_on": 1, "domain": "https://d.test"})", true, false, false, false,
         "https://d.test"},
        {R"({"game_on": 1.0, "disable_check_game": 1, "domain": "https://d.test"} // note)", false, true,
         false, true, "https://d.test"},
        {R"({"game_on": 1.5, "launcher_on": 2, "domain": "https://d.test"})", false, false, false, false,
         "https://d.test"},
        {R"({"game_on": "1", "launcher_on": 4294967297, "domain": "https://d.test"})", false, false, false,
         false, "https://d.test"},
        // A domain that is not https with a host is refused, and with it both manifest switches.
        {R"({"game_on": 1, "launcher_on": 1, "domain": "http://d.test"})", false, false, false, false, ""},
        {R"({"game_on": 1, "domain": "file:///tmp/manifests"})", false, false, false, false, ""},
        {R"({"game_on": 1, "domain": 7})", false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        BackDoor door;
        ASSERT_TRUE(door.Parse(c.text)) << c.text;
        EXPECT_EQ(door.IsLauncherOn(), c.launcher_on) << c.text;
        EXPECT_EQ(door.IsGameOn(), c.game_on) << c.text;
        EXPECT_EQ(door.IsPcdnDebug(), c.pcdn_debug) << c.text;
        EXPECT_EQ(door.IsDisableCheckGame(), c.check_game) << c.text;
        EXPECT_FALSE(door.IsDisableCheckCdn()) << c.text;
        EXPECT_EQ(door.GetDomain(), c.domain) << c.text;
        // With an empty domain the URL is just the path, so one expectation fits every case.
        EXPECT_EQ(door.GetStableInfoUrl(), c.domain + kStable) << c.text;
    }

    BackDoor door;
    ASSERT_TRUE(door.Parse(R"({"domain": "https://d.test:8443", "status": "", "game_private_domain": "x",
                               "upgrade_thread_num": 8, "disable_check_cdn": 1})"));
    // status is appended even when empty, leaving a trailing "status=", and the port stays in the
    // domain.
    EXPECT_EQ(door.GetGamePackVersionUrl(),
              "https://d.test:8443/api/v2/gamepack/version?vorn_env_id=E&status=");
    EXPECT_EQ(door.GetLauncherVersionUrl(),
              "https://d.test:8443/api/v2/launcher/version?vorn_env_id=E&status=");
    EXPECT_EQ(door.GetGamePrivateDomain(), "x");
    EXPECT_EQ(door.GetUpgradeThreadNum(), 8);
    EXPECT_TRUE(door.IsDisableCheckCdn());

    // A text that is not a JSON object keeps what was read before; a later valid one resets every member.
    timber::ScopedMemoryTree logs;
    // A text that is not a JSON object returns false, logs one line and leaves the earlier domain
    // in place.
    EXPECT_FALSE(door.Parse("[1]"));
    EXPECT_TRUE(logs->contains("envConfig.dat data is illegal."));
    EXPECT_EQ(door.GetDomain(), "https://d.test:8443");
    // A valid text resets every member it does not name, so the domain, private domain and
    // check-cdn switch fall back to empty or off.
    ASSERT_TRUE(door.Parse(R"({"status": "s"})"));
    EXPECT_EQ(door.GetDomain(), "");
    EXPECT_EQ(door.GetGamePrivateDomain(), "");
    EXPECT_FALSE(door.IsDisableCheckCdn());
    EXPECT_EQ(door.GetLauncherVersionUrl(), "/api/v2/launcher/version?vorn_env_id=E&status=s");
}

TEST(BackDoorMgr, InitReadsThePlainFileInTheSaveFolder) {
    app_test::SetVersionFile(R"({"vorn_env_id": "E"})");
    const app_test::ProgramDir dir;
    timber::ScopedMemoryTree logs;
    {
        BackDoor door;
        // With no file, Init returns false and logs that the file is absent.
        EXPECT_FALSE(door.Init());
        EXPECT_TRUE(logs->contains("envConfig.dat is not exist."));
    }
    {
        dir.Write("save/envConfig.dat", "");
        BackDoor door;
        // An empty file is refused separately from a missing one.
        EXPECT_FALSE(door.Init());
        EXPECT_TRUE(logs->contains("envConfig.dat data is empty."));
    }
    {
        // Saved in the scrambled format: not decoded, so nothing is switched on.
        struct Scrambled : PULIB::IEncryptedFile {
            std::wstring path;
            std::wstring GetFilePath() override { return path; }
        } writer;
        writer.path = dir.File("save/envConfig.dat").wstring();
        // The encrypted-file writer stores a text that Init does not read as JSON, so Init fails
        // and no switch is on.
        ASSERT_TRUE(writer.Save(R"({"game_on": 1, "pcdn_debug": 1, "domain": "https://d.test"})", true));
        BackDoor door;
        EXPECT_FALSE(door.Init());
        EXPECT_FALSE(door.IsGameOn());
        EXPECT_FALSE(door.IsPcdnDebug());
    }
    {
        logs->clear();
        // The bytes after the NUL are ignored, so the JSON before it is read and Init succeeds.
        dir.Write("save/envConfig.dat",
                  std::string(R"({"game_on": 1, "pcdn_debug": 1, "domain": "https://d.test",)"
                              R"( "game_private_domain": "https://p.test"})") +
                      std::string(1, '\0') + "trailing bytes");
        BackDoor door;
        EXPECT_TRUE(door.Init());
        EXPECT_TRUE(door.IsGameOn());
        EXPECT_TRUE(door.IsPcdnDebug());
        // One line lists the active overrides in this order; game_private_domain counts once it
        // holds any text.
        EXPECT_EQ(logs->count("developer override file envConfig.dat is active: game_on, pcdn_debug, "
                              "game_private_domain"),
                  1u);
    }
    {
        logs->clear();
        dir.Write("save/envConfig.dat", R"({"launcher_on": 0})");
        BackDoor door;
        // A file that switches nothing on still succeeds but logs no active line.
        EXPECT_TRUE(door.Init());
        EXPECT_FALSE(logs->contains("is active"));
    }
}

}  // namespace
