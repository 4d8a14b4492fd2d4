// The program's two pack manifests read from the save folder of a temp program folder.

#include "upgrade/upgrade_pack_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/temp_dir.h"

namespace {

// Each test gets its own temp folder, with VANTOR_PROGRAM_DIR pointing at it for the test's
// lifetime. dir_ must stay declared before env_, because env_'s initializer reads dir_.path().
class UpgradePackFilesTest : public ::testing::Test {
protected:
    std::filesystem::path Save(const std::string& name) const { return dir_.path() / "save" / name; }

    testkit::TempDir dir_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
};

// Both paths must come from the program folder in the environment. The two singletons then read
// their own files independently, so each keeps its own latest code.
TEST_F(UpgradePackFilesTest, EachManifestHasItsFileInTheSaveFolder) {
    EXPECT_EQ(CGameUpgradePack::GetInstance().GetFilePath(), Save("gamepack.json").wstring());
    EXPECT_EQ(CLauncherUpgradePack::GetInstance().GetFilePath(), Save("launcher.json").wstring());

    testkit::WriteFile(Save("gamepack.json"), R"([{"version_code": 130}])");
    testkit::WriteFile(Save("launcher.json"), R"([{"version_code": 7}])");
    ASSERT_TRUE(CGameUpgradePack::GetInstance().Init(false, 0));
    ASSERT_TRUE(CLauncherUpgradePack::GetInstance().Init(false, 0));
    EXPECT_EQ(CGameUpgradePack::GetInstance().latest_info().version_code, 130);
    EXPECT_EQ(CLauncherUpgradePack::GetInstance().latest_info().version_code, 7);
}

TEST_F(UpgradePackFilesTest, VersionTests) {
    struct Case {
        const char* what;
        const char* manifest;
        int code;
        bool has_new;
        bool force;
    };
    // In the force cases, 130 is not below the forced 120, so only a new version is reported. From
    // 119 the update is also forced. The last case pairs the lowest int with the highest: with a
    // signed compare, -2147483648 is below 2147483647, so an update is both new and forced.
    const Case cases[] = {
        {"the latest entry's own code", R"([{"version_code": 130}, {"version_code": 140}])", 130, false,
         false},
        {"one below the latest", R"([{"version_code": 130}])", 129, true, false},
        {"only strategy 2, from -1", R"([{"version_code": 5, "update_strategy": 2}])", -1, true, false},
        {"only strategy 2, at its own code", R"([{"version_code": 5, "update_strategy": 2}])", 5, false,
         false},
        {"a force pick of 120 against 130",
         R"([{"version_code": 140}, {"version_code": 120, "update_strategy": 1}])", 130, true, false},
        {"a force pick of 120 against 119",
         R"([{"version_code": 140}, {"version_code": 120, "update_strategy": 1}])", 119, true, true},
        {"an empty manifest, from -1", "[]", -1, false, false},
        {"an empty manifest, at 0", "[]", 0, false, false},
        {"the widest codes are compared signed", R"([{"version_code": 2147483647, "update_strategy": 1}])",
         -2147483647 - 1, true, true},
    };
    // The same singleton is reused for every case. Each Init re-reads the rewritten file, so one
    // case's state must not leak into the next.
    CGameUpgradePack& pack = CGameUpgradePack::GetInstance();
    for (const Case& c : cases) {
        testkit::WriteFile(Save("gamepack.json"), c.manifest);
        ASSERT_TRUE(pack.Init(false, 0)) << c.what;
        EXPECT_EQ(pack.HasNewVersion(c.code), c.has_new) << c.what;
        EXPECT_EQ(pack.NeedForceUpdate(c.code), c.force) << c.what;
    }
}

}  // namespace
