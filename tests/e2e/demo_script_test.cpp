// scripts/demo's helpers (scripts/demo-programs) against the real things they read: the processes of a
// program folder, the single-instance locks the launcher and the updater take (through the same library),
// and a build's target list as long as cmake's.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
look_programs() {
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

// The quiet seconds are counted in real time, to the hundredth of a second, not by the change of the wall
// clock's whole seconds, of which three can pass in a little over two: the look that finds the program ends
// late in a second (past .9), and the wait ends no sooner than QUIET (3) seconds after it.
TEST_F(DemoScript, TheQuietSecondsAreCountedInRealTime) {
    const std::string looks = R"sh(found=$(mktemp)
look_programs() {
  if [ ! -s "$found" ]; then
    while [ "$(date +%N)" -lt 900000000 ]; do sleep 0.01; done
    cut -d ' ' -f 1 /proc/uptime >"$found"
    echo 42
  fi
}
)sh";
    const std::string report = R"sh( || true
up=$(cut -d ' ' -f 1 /proc/uptime)
seen=$(cat "$found")
rm -f "$found"
echo "quiet $((10#${up/./} - 10#${seen/./}))")sh";
    for (const std::string wait : {"wait_programs_end program 3", "wait_with_programs program 3 60 false"}) {
        SCOPED_TRACE(wait);
        const std::string said = RunHelpers(looks + wait + report);
        int hundredths = -1;
        ASSERT_EQ(std::sscanf(said.c_str(), "quiet %d", &hundredths), 1) << said;
        EXPECT_GE(hundredths, 300) << said;
    }
}

// The updater's own file goes while it runs: the launcher's installer moves every file it replaces into
// .launcher_setup.staging/backup/ of the program folder and removes that folder, the running updater's among
// them, and the updater starts the new launcher some time after. A program once seen is followed by its pid
// until it ends, wherever its file has gone, so neither wait (for the programs' end, for the new launcher's
// window) takes that time for the end of the programs, though it lasts longer than the quiet seconds: the
// stand-in of the updater holds 6 s after its file went, the demo's waits take 3.
TEST_F(DemoScript, AnUpdaterWhoseFileTheInstallerMovedIsFollowedUntilItEnds) {
    // The new launcher is the updater's child; once that ends it comes to the test, which waits for it.
    struct Subreaper {
        Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
        ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } subreaper;
    const fs::path folder = dir_.path() / "program";
    fs::create_directories(folder);
    fs::copy_file(DEMO_PROGRAM_STUB, folder / "vantorLauncher");
    // Whether out holds text (times times), or the helpers have ended.
    const auto said_or_ended = [](const fs::path& out, const std::string& text, int times) {
        return [out, text, times] {
            const std::string said = ReadAll(out);
            std::size_t at = 0;
            for (int i = 0; i < times; ++i, ++at) {
                if ((at = said.find(text, at)) == std::string::npos) {
                    return said.find("status") != std::string::npos;
                }
            }
            return true;
        };
    };
    // Each wait says "returned" when it has seen the programs' end or the window, and what it says (times
    // times) once it has looked at the programs; the new launcher's window stands for its lock (the file
    // "locked" in its control folder).
    struct Case {
        std::string name;
        std::string wait;
        std::string looked;
        int times;
    };
    const Case cases[] = {
        {"end", "wait_programs_end '" + folder.string() + "' 3 runs", "runs", 1},
        // Between two calls of shown the wait looks at the programs.
        {"window",
         "shown() { echo looked; test -e '" + (dir_.path() / "window-launcher" / "locked").string() +
             "'; }\nwait_with_programs '" + folder.string() + "' 3 300 shown",
         "looked", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("the wait for the " + c.name);
        const fs::path control = dir_.path() / (c.name + "-updater");
        const fs::path next = dir_.path() / (c.name + "-launcher");
        fs::create_directories(control);
        fs::create_directories(next);
        fs::copy_file(DEMO_PROGRAM_STUB, folder / "Update", fs::copy_options::overwrite_existing);
        const pid_t updater =
            testkit::Spawn((folder / "Update").string(),
                           {.args = {"--hand-over", control.string(), "6000", "demo", next.string()}});
        ASSERT_GT(updater, 0);
        const fs::path out = dir_.path() / (c.name + ".txt");
        const pid_t helpers = StartHelpers(c.wait + " && echo returned", out);
        ASSERT_TRUE(testkit::WaitUntil(said_or_ended(out, c.looked, c.times), {}, std::chrono::seconds(30)))
            << ReadAll(out);
        testkit::WriteFile(control / "install", "");
        EXPECT_EQ(testkit::WaitExit(updater, std::chrono::seconds(60)), 0)
            << "the updater's hand-over failed";
        EXPECT_TRUE(testkit::ChildRunning(helpers))
            << "the wait ended while the updater ran on after its file went: " << ReadAll(out);
        const std::string launcher = testkit::ReadFile(control / "next");
        ASSERT_FALSE(launcher.empty());
        testkit::WriteFile(next / "take-lock", "");
        ASSERT_TRUE(testkit::WaitForFile(next / "locked", std::chrono::seconds(30)));
        testkit::WriteFile(next / "end", "");
        EXPECT_EQ(testkit::WaitExit(std::stoi(launcher)), 0) << "the new launcher ended on its own";
        EXPECT_EQ(testkit::WaitExit(helpers), 0);
        EXPECT_NE(ReadAll(out).find("returned\nstatus 0"), std::string::npos) << ReadAll(out);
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

// The demo says that the publisher offers a newer launcher, and takes the offer without a display, only when
// the update box will show: when the latest launcher of the publisher's manifest (its first entry) has a
// higher version code than the program folder's version file; after an update the folder holds the offered
// one and no box shows. A file that cannot be read is named, and no offer is claimed.
TEST_F(DemoScript, ANewerLauncherIsOfferedOnlyWhenTheProgramFolderHoldsAnOlderOne) {
    const std::string offering =
        R"([{"version": "1.1.0", "version_code": 110, "download_url": "https://127.0.0.1/launcher/1.1.0/qds_setup"},
            {"version": "1.0.0", "version_code": 100, "download_url": ""}])";
    const std::string installed_only = R"([{"version": "1.0.0", "version_code": 100, "download_url": ""}])";
    const auto version = [](const std::string& name, int code) {
        return R"({"version": ")" + name + R"(", "version_code": )" + std::to_string(code) +
               R"(, "env": "prod", "vorn_env_id": "demo"})";
    };
    const fs::path ver = dir_.path() / "ver.json";
    const fs::path manifest = dir_.path() / "launcher.json";
    // What it says: the offered version, or why it cannot tell (the reader's own words after "read: "), or
    // nothing; then its status.
    struct Case {
        std::string name;
        std::string ver;
        std::string manifest;
        std::string said;
        int status;
    };
    const Case cases[] = {
        {"the installed 1.0.0", version("1.0.0", 100), offering, "1.1.0\n", 0},
        {"1.1.0 after the update", version("1.1.0", 110), offering, "", 1},
        {"a launcher newer than the offered one", version("1.2.0", 120), offering, "", 1},
        {"a layout that offers nothing", version("1.0.0", 100), installed_only, "", 1},
        {"an empty manifest", version("1.0.0", 100), "[]", "", 1},
        {"a manifest that is no JSON", version("1.0.0", 100), "<html>",
         "demo: " + manifest.string() + " cannot be read: ", 1},
        {"a manifest that is no list", version("1.0.0", 100), R"({"version_code": 110})",
         "demo: " + manifest.string() + " is no list of launchers\n", 1},
        {"a latest entry without its code", version("1.0.0", 100), R"([{"version": "1.1.0"}])",
         "demo: " + manifest.string() + " holds no version code\n", 1},
        {"a version file without its code", R"({"version": "1.0.0"})", offering,
         "demo: " + ver.string() + " holds no version code\n", 1},
        {"no version file", "", offering, "demo: " + ver.string() + " cannot be read: ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ver);
        if (!c.ver.empty()) {
            testkit::WriteFile(ver, c.ver);
        }
        testkit::WriteFile(manifest, c.manifest);
        const std::string said =
            RunHelpers("launcher_offer '" + ver.string() + "' '" + manifest.string() + "'");
        EXPECT_TRUE(said.starts_with(c.said)) << said;
        EXPECT_TRUE(said.ends_with("status " + std::to_string(c.status) + "\n")) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.said.empty() ? 1 : 2) << said;
    }
}

}  // namespace
