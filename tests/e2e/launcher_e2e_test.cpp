// The launcher program with the demo content against the local publisher, on an X server of the test's own:
// the window shows, the launcher check reaches the publisher, and SIGTERM (the program's normal end) ends it
// with code 0. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "publisher/test_server.h"
#include "sdkservice/sdk_service.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"
#include "x_windows.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kPolicy = "/p/pcsdk/launcher2/1001/demo/0/launcher/";
// Generous: the program may be a sanitizer build on a busy machine.
constexpr std::chrono::seconds kTimeout{60};

// Runs the demo content generator as scripts/demo does; answers its exit code.
int Generate(const fs::path& out, const std::string& base_url) {
    const std::string command = std::string("'") + DEMOCONTENT_SCRIPT + "' --build '" + DEMO_BUILD_DIR +
                                "' --out '" + out.string() + "' --base-url '" + base_url +
                                "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This process's environment with the given entries put first in place of their names' values.
std::vector<std::string> Environment(const std::vector<std::string>& own) {
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = name == "WAYLAND_DISPLAY=";
        for (const auto& o : own) {
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    return env;
}

pid_t Spawn(const std::string& exe, const std::vector<std::string>& env, const fs::path& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (FILE* out = std::freopen(log.c_str(), "w", stdout)) {
            ::dup2(::fileno(out), 2);
        }
        std::vector<char*> envp;
        for (const auto& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

// The exit code (128 + signal when killed), or -1 when the process did not end in time (it is killed then).
int WaitExit(pid_t pid, std::chrono::seconds timeout) {
    int status = 0;
    const bool ended =
        testkit::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, timeout);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The paths the publisher was asked for, for failure messages.
std::string RequestedPaths(publisher::TestServer& pub) {
    std::string paths;
    for (const auto& request : pub->log().Entries()) {
        paths += request.method + " " + request.path + "\n";
    }
    return paths;
}

TEST(LauncherEndToEnd, ShowsItsWindowChecksAgainstThePublisherAndEndsOnSigterm) {
    const std::string xvfb_program = testkit::FindProgram("Xvfb");
    if (xvfb_program.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::TempDir dir;
    const fs::path out = dir.path() / "demo";
    fs::create_directories(out / "publisher");
    // The publisher serves the root the generator lays out (it replaces the folder in place).
    publisher::TestServer pub{{.root = out / "publisher", .tls = true}};
    ASSERT_TRUE(pub.ok());
    std::string base = pub.Url("/");
    base.pop_back();
    ASSERT_EQ(Generate(out, base), 0);
    // The SDK routes with the options the demo gives them (the gateway's vornway answer among them).
    sdkservice::ServiceOptions sdk_options;
    std::string error;
    ASSERT_TRUE(sdkservice::LoadServiceOptions(out / "services/sdk.json", sdk_options, error)) << error;
    sdkservice::SdkService sdk(sdk_options);
    sdk.Install(pub.server());
    const fs::path program = out / "program";
    ASSERT_TRUE(fs::is_regular_file(program / "vantorLauncher"));
    fs::copy_file(pub.ca_file(), program / "resource/cer/cacert.pem", fs::copy_options::overwrite_existing);

    testkit::Xvfb xvfb;
    ASSERT_TRUE(xvfb.Start(xvfb_program, &error, "1600x900x24")) << error;
    const fs::path home = dir.path() / "home";
    const fs::path run = dir.path() / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    const fs::path log = dir.path() / "launcher.log";
    const pid_t launcher =
        Spawn((program / "vantorLauncher").string(),
              Environment({"DISPLAY=" + xvfb.display(), "VANTOR_PROGRAM_DIR=" + program.string(),
                           "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                           "XDG_RUNTIME_DIR=" + run.string(),
                           "VANTOR_REGISTRY_DIR=" + (home / "registry").string()}),
              log);
    ASSERT_GT(launcher, 0);

    // The main window is mapped at the skin's size.
    e2e::WindowSize window;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            window = e2e::LargestMappedWindow(xvfb.display());
            return window.width >= 1340 && window.height >= 752;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, kTimeout))
        << "largest window " << window.width << "x" << window.height << "; log " << testkit::ReadFile(log);
    // The launcher check asks the publisher for the launcher manifest.
    EXPECT_TRUE(pub->log().WaitFor(std::string(kPolicy) + "launcher.json", 1, kTimeout))
        << testkit::ReadFile(log) << RequestedPaths(pub);
    // The game check (gamepack.json) and the gateway's vornway request are not made by this program's
    // start-up yet; their checks join here once it makes them.

    ASSERT_EQ(::kill(launcher, SIGTERM), 0);
    EXPECT_EQ(WaitExit(launcher, kTimeout), 0) << testkit::ReadFile(log);
}

}  // namespace
