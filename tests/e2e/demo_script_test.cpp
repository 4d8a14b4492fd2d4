// scripts/demo's helpers (scripts/demo-programs) against the real things they read: the processes of a
// program folder, the single-instance locks the launcher and the updater take (through the same library),
// and a build's target list as long as cmake's.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "pulib/single_instance.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

namespace fs = std::filesystem;

// What bash prints running script after sourcing the helpers (with pipefail, as scripts/demo runs), the
// exit status last ("... status N").
void WriteHelperScript(const fs::path& file, const std::string& script) {
    testkit::WriteFile(file, "set -euo pipefail\n. '" + std::string(DEMO_SCRIPTS_DIR) + "/demo-programs'\n" +
                                 script + "\necho status 0\n");
}

std::string RunHelpers(const std::string& script) {
    testkit::TempDir dir;
    const fs::path file = dir.path() / "script";
    WriteHelperScript(file, script);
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

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(run_);
        chmod(run_.c_str(), 0700);
    }

    // The helpers running script in the background, their output (both streams) into out.
    pid_t StartHelpers(const std::string& script, const fs::path& out) {
        const fs::path file = dir_.path() / (out.filename().string() + ".sh");
        WriteHelperScript(file, script);
        return testkit::Spawn("/bin/bash", {.args = {file.string()}, .output = out});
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
        const std::string pids = "lock_holders '" + env_id + "'";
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
        EXPECT_EQ(RunHelpers(pids), "status 0\n") << "all ended";
    }
}

// A look at the processes can miss the program a hand-over starts (started after the look listed them, by
// one that ended before the look read its executable); the next look finds it. However long a look takes
// (here no quiet seconds at all), one look that finds nothing is not the end of the programs.
TEST_F(DemoScript, ALookThatMissesAHandOverIsNotTakenForTheEnd) {
    // The looks find a program, miss it, find it again, then find none twice.
    const std::string looks = R"(count=$(mktemp)
echo 0 >"$count"
program_pids() {
  local n=$(($(cat "$count") + 1))
  echo "$n" >"$count"
  case $n in 1 | 3) echo 42 ;; esac
}
)";
    const std::string report = " || true\necho \"looks $(cat \"$count\")\"\nrm -f \"$count\"";
    for (const std::string wait : {"wait_programs_end program 0", "wait_with_programs program 0 60 false"}) {
        SCOPED_TRACE(wait);
        EXPECT_EQ(RunHelpers(looks + wait + report), "looks 5\nstatus 0\n");
    }
}

// A launcher that takes its lock long after it started (its display answers late on a busy machine, as
// after the updater started it): the demo's waits (for the programs' end, for a window) follow it from its
// start, not from its lock, and the demo's stop asks it to end only once it holds its lock. The program
// folder holds a copy of a stand-in that takes the lock when the test says so.
TEST_F(DemoScript, ALauncherThatIsStartingIsWaitedForAndAskedToEndOnlyOnceItHoldsItsLock) {
    const fs::path folder = dir_.path() / "program";
    const fs::path control = dir_.path() / "control";
    fs::create_directories(folder);
    const fs::path launcher = folder / "vantorLauncher";
    fs::copy_file(DEMO_PROGRAM_STUB, launcher);
    const auto start = [&] {
        fs::remove_all(control);
        fs::create_directories(control);
        return testkit::Spawn(launcher.string(), {.args = {"demo", control.string()}});
    };
    const auto holds = [](const fs::path& out, const char* text) {
        return [out, text] { return ReadAll(out).find(text) != std::string::npos; };
    };

    {
        SCOPED_TRACE("the wait after the launcher's end");
        const pid_t program = start();
        ASSERT_GT(program, 0);
        // No quiet time: a wait that counted only lock holders would end at its first look.
        const fs::path out = dir_.path() / "wait.txt";
        const pid_t helpers =
            StartHelpers("wait_programs_end '" + folder.string() + "' 0 runs; echo returned", out);
        ASSERT_TRUE(testkit::WaitUntil([&] { return holds(out, "runs")() || holds(out, "returned")(); }, {},
                                       std::chrono::seconds(30)))
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out).find("returned"), std::string::npos)
            << "the wait ended while the launcher started";
        testkit::WriteFile(control / "take-lock", "");
        ASSERT_TRUE(testkit::WaitForFile(control / "locked", std::chrono::seconds(30)));
        EXPECT_TRUE(testkit::ChildRunning(helpers)) << "the wait ended while the launcher ran";
        testkit::WriteFile(control / "end", "");
        EXPECT_EQ(testkit::WaitExit(program), 0) << "the launcher ended on its own";
        EXPECT_EQ(testkit::WaitExit(helpers), 0);
        EXPECT_TRUE(holds(out, "returned")()) << ReadAll(out);
    }
    {
        SCOPED_TRACE("the wait for its window");
        const pid_t program = start();
        ASSERT_GT(program, 0);
        // The window stands for the lock: a look that finds neither goes on while the launcher starts.
        const fs::path out = dir_.path() / "window.txt";
        const pid_t helpers =
            StartHelpers("shown() { echo looked; test -e '" + (control / "locked").string() +
                             "'; }\nwait_with_programs '" + folder.string() + "' 0 120 shown && echo shown",
                         out);
        ASSERT_TRUE(testkit::WaitUntil(
            [&] {
                const std::string text = ReadAll(out);
                const std::size_t first = text.find("looked");
                return text.find("status") != std::string::npos ||
                       (first != std::string::npos && text.find("looked", first + 1) != std::string::npos);
            },
            {}, std::chrono::seconds(30)))
            << ReadAll(out);
        EXPECT_EQ(ReadAll(out).find("status"), std::string::npos)
            << "the wait ended while the launcher started";
        testkit::WriteFile(control / "take-lock", "");
        EXPECT_EQ(testkit::WaitExit(helpers), 0);
        EXPECT_TRUE(holds(out, "shown\nstatus 0")()) << ReadAll(out);
        testkit::WriteFile(control / "end", "");
        EXPECT_EQ(testkit::WaitExit(program), 0);
    }
    {
        SCOPED_TRACE("the demo's stop");
        const pid_t program = start();
        ASSERT_GT(program, 0);
        const fs::path out = dir_.path() / "stop.txt";
        const pid_t helpers = StartHelpers("end_programs '" + folder.string() + "' demo 120", out);
        ASSERT_TRUE(testkit::WaitUntil(holds(out, "is starting"), {}, std::chrono::seconds(30)))
            << ReadAll(out);
        testkit::WriteFile(control / "take-lock", "");
        EXPECT_EQ(testkit::WaitExit(program), 128 + SIGTERM) << "3: asked to end while it started";
        EXPECT_EQ(testkit::WaitExit(helpers), 0);
        EXPECT_TRUE(holds(out, "status 0")()) << ReadAll(out);
    }
}

// The demo's stop when a program of its folder never takes its lock: that one is left running and named,
// and a launcher of another folder (another install of the same environment) that holds the environment's
// lock is none of the demo's: it is neither asked to end nor killed.
TEST_F(DemoScript, TheStopSignalsOnlyTheProgramsOfItsOwnFolder) {
    const auto start = [&](const std::string& name) {
        const fs::path folder = dir_.path() / name;
        const fs::path control = dir_.path() / (name + "-control");
        fs::create_directories(folder);
        fs::create_directories(control);
        fs::copy_file(DEMO_PROGRAM_STUB, folder / "vantorLauncher");
        return std::make_pair(
            testkit::Spawn((folder / "vantorLauncher").string(), {.args = {"demo", control.string()}}),
            control);
    };
    const auto [other, other_control] = start("other");
    ASSERT_GT(other, 0);
    testkit::WriteFile(other_control / "take-lock", "");
    ASSERT_TRUE(testkit::WaitForFile(other_control / "locked", std::chrono::seconds(30)));
    const auto [stuck, stuck_control] = start("program");
    ASSERT_GT(stuck, 0);

    const fs::path out = dir_.path() / "stop.txt";
    const pid_t helpers =
        StartHelpers("stop_programs '" + (dir_.path() / "program").string() + "' demo 1", out);
    EXPECT_EQ(testkit::WaitExit(helpers), 0);
    const std::string said = ReadAll(out);
    EXPECT_NE(said.find("demo: left running (no lock taken in 1 s): pid " + std::to_string(stuck) + "\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("status 0"), std::string::npos) << said;

    // Each ends on its own: the stuck one takes its lock once the other's is free, never asked to end.
    testkit::WriteFile(other_control / "end", "");
    EXPECT_EQ(testkit::WaitExit(other), 0) << "the other folder's launcher was signalled";
    testkit::WriteFile(stuck_control / "take-lock", "");
    ASSERT_TRUE(testkit::WaitForFile(stuck_control / "locked", std::chrono::seconds(30)));
    testkit::WriteFile(stuck_control / "end", "");
    EXPECT_EQ(testkit::WaitExit(stuck), 0) << "3: asked to end while it started";
}

}  // namespace
