// scripts/demo's helpers (scripts/demo-programs) against the real things they read: the single-instance
// locks the launcher and the updater take (through the same library), and a build's target list as long
// as cmake's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "pulib/single_instance.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What bash prints running script after sourcing the helpers (with pipefail, as scripts/demo runs), the
// exit status last ("... status N").
std::string RunHelpers(const std::string& script) {
    testkit::TempDir dir;
    const fs::path file = dir.path() / "script";
    testkit::WriteFile(file, "set -euo pipefail\n. '" + std::string(DEMO_SCRIPTS_DIR) + "/demo-programs'\n" +
                                 script + "\necho status 0\n");
    const std::string command = "bash '" + file.string() + "' 2>&1 || echo status $?";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, n);
    }
    return out;
}

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(run_);
        chmod(run_.c_str(), 0700);
    }

    testkit::TempDir dir_;
    fs::path run_ = dir_.path() / "run";
    // The programs and the helpers find the lock folder alike.
    testkit::ScopedEnv runtime_{"XDG_RUNTIME_DIR", run_.string()};
};

TEST_F(DemoScript, TheProgramsAreFollowedByTheLocksTheyHold) {
    const std::string self = std::to_string(getpid()) + "\n";
    for (const std::string env_id : {"demo", "a b/\xC3\xA9"}) {
        SCOPED_TRACE(env_id);
        const std::string pids = "program_pids '" + env_id + "'";
        EXPECT_EQ(RunHelpers(pids), "status 0\n") << "nothing runs yet";
        {
            PULIB::CSingleInstance launcher(L"QOR_PCGAMELAUNCHER", env_id);
            ASSERT_EQ(launcher.Check(), 0);
            ASSERT_TRUE(launcher.HoldsLock());
            EXPECT_EQ(RunHelpers(pids), self + "status 0\n") << "the launcher";
            EXPECT_EQ(RunHelpers("program_pids other"), "status 0\n") << "another environment's programs";
        }
        {
            PULIB::CInstanceLock updater("LauncherUpdateApp_" + env_id);
            ASSERT_EQ(updater.Check(), 0);
            ASSERT_TRUE(updater.HoldsLock());
            EXPECT_EQ(RunHelpers(pids), self + "status 0\n") << "the updater";
            // Looking does not take the lock: a launcher starting meanwhile would think another one runs.
            PULIB::CInstanceLock again("LauncherUpdateApp_" + env_id);
            EXPECT_EQ(again.Check(), -1);
        }
        EXPECT_EQ(RunHelpers(pids + "; wait_programs_end '" + env_id + "' 0"), "status 0\n") << "all ended";
    }
}

}  // namespace
