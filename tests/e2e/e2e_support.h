#pragma once
// What the end-to-end tests share: the demo content laid out as scripts/demo lays it, served by the
// publisher (with the SDK and telemetry routes, as in the demo) over HTTPS, an X server of the test's own,
// and the launcher program started from the demo's program folder with a home, runtime and registry folder of
// the test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "publisher/test_server.h"
#include "sdkservice/sdk_service.h"
#include "slsservice/sls_service.h"
#include "testkit/session_bus.h"
#include "testkit/temp_dir.h"
#include "testkit/xvfb.h"

namespace e2e {

namespace fs = std::filesystem;

// Generous: the programs may be sanitizer builds on a busy machine.
constexpr std::chrono::seconds kTimeout{60};
// The size of the demo's X screen.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;

// This process's environment with the given entries put first in place of their names' values (and
// without WAYLAND_DISPLAY).
std::vector<std::string> Environment(const std::vector<std::string>& own);
// Starts exe with the arguments args and the environment env, its standard output and error going to log;
// answers its pid, or -1 when it cannot start.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& env, const fs::path& log,
            const std::vector<std::string>& args = {});
// The exit code (128 + signal when killed), or -1 when the process did not end in time (it is killed then).
int WaitExit(pid_t pid, std::chrono::seconds timeout);
// The paths the publisher was asked for, one "METHOD path" a line, for failure messages.
std::string RequestedPaths(publisher::TestServer& pub);
// The ids of the processes whose program file is program (the path they were started from), from /proc.
// The updater and the launcher it starts are not the test's children: see PR_SET_CHILD_SUBREAPER.
std::vector<pid_t> ProcessesOf(const fs::path& program);
// The programs' file logs below a home folder (<home>/.vantor/launcher/demo/), every run's, of the files
// whose names start with prefix ("main_", "update_"; empty: all); empty when there are none.
std::string FileLogs(const fs::path& home, const std::string& prefix = "");
// What a failure message adds about a process that may hang: nothing when it has ended, else its threads'
// call stacks (by gdb, when it is installed and may attach).
std::string StacksIfRunning(pid_t pid);

// One telemetry event as the log store received it: its event name and its custom content (the event's
// own keys and the hub's common ones, "app_version" among them).
struct Event {
    std::string name;
    nlohmann::json content;
};
// Every event the store has received, in the order the batches arrived.
std::vector<Event> Events(const slsservice::SlsService& sls);
// The events' "name/action" texts, for failure messages.
std::string Describe(const std::vector<Event>& events);

// The demo set up for one test. Prepare lays out the content in a temp folder, starts the publisher with
// the SDK routes, the X server and a session bus of the test's own (no tray watcher on it unless the test
// starts one); StartLauncher runs the launcher on that X server and bus.
class DemoSetup {
public:
    DemoSetup();
    ~DemoSetup();

    // False with a message in error when a step fails.
    // generator_options are further options of the content generator (" --offer-launcher-update"). With
    // demo_game_dir the settings offer games() as the game folder, outside the program folder, as
    // scripts/demo lays it out.
    bool Prepare(const std::string& xvfb_program, std::string* error,
                 const std::string& generator_options = "", bool demo_game_dir = false);
    // The environment of a program of the demo: this process's, with the test's X server, program folder,
    // home, runtime, registry and bus folders, and extra entries first, in place of those of the same name.
    std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra = {}) const;
    // The launcher with this test's folders, extra entries first in its environment; log() gets its output.
    pid_t StartLauncher(const std::vector<std::string>& extra = {});
    // The pid of the launcher started last (-1 before the first).
    pid_t last_launcher() const { return last_launcher_; }

    publisher::TestServer& pub() { return *pub_; }
    const std::string& display() const { return xvfb_.display(); }
    const testkit::Xvfb& xvfb() const { return xvfb_; }
    // What the X server wrote.
    fs::path xvfb_log() const { return dir_.path() / "xvfb.log"; }
    // The session bus's address (a bus that does not exist when dbus-daemon is not installed).
    const std::string& bus_address() const { return bus_address_; }
    const fs::path& out() const { return out_; }
    fs::path program() const { return out_ / "program"; }
    // The programs' registry folder (VANTOR_REGISTRY_DIR): the layout's, where the installer of an offering
    // layout (" --offer-launcher-update") wrote the launcher's uninstall key.
    fs::path registry() const { return out_ / "registry"; }
    // The telemetry store the programs report to.
    slsservice::SlsService& sls() { return *sls_; }
    // The launcher's home folder (its file logs are in .vantor/launcher/<env>/).
    fs::path home() const { return dir_.path() / "home"; }
    // The folder scripts/demo offers as the game folder (build/demo/games/starfall there).
    fs::path games() const { return dir_.path() / "games" / "starfall"; }
    const fs::path& log() const { return log_; }

private:
    testkit::TempDir dir_;
    fs::path out_;
    fs::path log_;
    pid_t last_launcher_ = -1;
    std::unique_ptr<publisher::TestServer> pub_;
    std::unique_ptr<sdkservice::SdkService> sdk_;
    std::unique_ptr<slsservice::SlsService> sls_;
    testkit::Xvfb xvfb_;
    std::unique_ptr<testkit::PrivateBus> bus_;
    std::string bus_address_;
};

}  // namespace e2e
