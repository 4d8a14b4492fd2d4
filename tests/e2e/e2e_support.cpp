/*
 * Holds helpers the end-to-end cases share, and DemoSetup, which lays out and serves a demo for
 * the launcher to run against. Prepare starts a TLS publisher over a temporary folder, runs the
 * content generator into that folder, installs the SDK and telemetry services on the publisher's
 * server from the service files the generator wrote, gives the launcher the publisher's CA, makes
 * home and runtime folders and a private bus, and starts Xvfb last. ProgramEnvironment and
 * StartLauncher then run the launcher on that display, home and bus. Events and Describe read what
 * the telemetry service received; ProcessesOf, FileLogs and StacksIfRunning gather evidence for
 * failure messages.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "democontent/run_generator.h"
#include "pulib/process_list.h"
#include "testkit/spawn.h"
#include "testkit/wait.h"

extern char** environ;

namespace e2e {

std::vector<std::string> Environment(const std::vector<std::string>& own) {
    // The caller's entries come first and win: an inherited entry is copied only when no own entry
    // starts with the same name and its '='.
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // With no '=', find answers npos and the name is empty; every own entry matches it, so
        // such an entry is dropped whenever own is not empty.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        // WAYLAND_DISPLAY is never passed on, so the child sees only the X display.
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

pid_t Spawn(const std::string& exe, const std::vector<std::string>& env, const fs::path& log,
            const std::vector<std::string>& args) {
    // The child's output goes to log.
    return testkit::Spawn(exe, {.args = args, .env = env, .output = log});
}

int WaitExit(pid_t pid, std::chrono::seconds timeout) {
    return testkit::WaitExit(pid, timeout);
}

std::string RequestedPaths(publisher::TestServer& pub) {
    std::string paths;
    for (const auto& request : pub->log().Entries()) {
        // One line per request, such as "GET /index.json".
        paths += request.method + " " + request.path + "\n";
    }
    return paths;
}

std::vector<pid_t> ProcessesOf(const fs::path& program) {
    std::vector<pid_t> pids;
    std::error_code ec;
    // The program path is resolved as far as it exists and compared as a wide string; on an error
    // the comparison simply finds nothing.
    const std::wstring image = fs::weakly_canonical(program, ec).wstring();
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names under /proc are process folders.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (PULIB::GetProcessImagePath(static_cast<std::uint32_t>(pid)) == image) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::string FileLogs(const fs::path& home, const std::string& prefix) {
    const fs::path folder = home / ".vantor/launcher/demo";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // rfind from position 0 is a starts-with test on the file name.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            files.push_back(entry.path());
        }
    }
    // In the order the runs wrote them: the names carry the start time.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& file : files) {
        all += testkit::ReadFile(file);
    }
    return all;
}

std::string StacksIfRunning(pid_t pid) {
    // A process that has ended adds nothing to the message.
    if (!testkit::ChildRunning(pid)) {
        return {};
    }
    const std::string gdb = testkit::FindProgram("gdb");
    if (gdb.empty()) {
        return "\n(the process still runs; install gdb to see where it waits)";
    }
    const std::string command =
        "'" + gdb + "' -batch -nx -p " + std::to_string(pid) + " -ex 'thread apply all bt 24' 2>/dev/null";
    std::string stacks;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char line[1024];
        // A line longer than the buffer arrives in pieces; only a piece that starts with "#" or
        // "Thread " is kept.
        while (std::fgets(line, sizeof line, out)) {
            // Only the threads and their frames, not gdb's own chatter.
            if (line[0] == '#' || std::strncmp(line, "Thread ", 7) == 0) {
                stacks += line;
            }
        }
        ::pclose(out);
    }
    // When popen fails, the heading comes with no stacks under it.
    return "\nthe process still runs; its threads:\n" + stacks;
}

std::vector<Event> Events(const slsservice::SlsService& sls) {
    std::vector<Event> events;
    for (const slsservice::ReceivedBatch& batch : sls.Batches()) {
        for (const logkit::LogRecord& record : batch.group.logs) {
            // Every record becomes an event, even one with no event_name, whose name then stays
            // empty.
            Event event;
            for (const auto& [key, value] : record.contents) {
                if (key == "event_name") {
                    event.name = value;
                } else if (key == "custom_content") {
                    // Parsing without exceptions leaves a discarded value for text that is not
                    // JSON, which Describe shows as "?".
                    event.content = nlohmann::json::parse(value, nullptr, false);
                }
            }
            events.push_back(std::move(event));
        }
    }
    return events;
}

std::string Describe(const std::vector<Event>& events) {
    std::string text = "events at the store:\n";
    for (const Event& e : events) {
        const auto field = [&](const char* key) {
            // dump writes JSON, so a string field shows with its quotes.
            return e.content.is_object() && e.content.contains(key) ? e.content[key].dump()
                                                                    : std::string("?");
        };
        text +=
            "  " + e.name + "/" + field("action") + " " + field("app_version") + " " + field("result") + "\n";
    }
    return text;
}

// Both paths are built from dir_, so dir_ must be declared before out_ and log_.
DemoSetup::DemoSetup() : out_(dir_.path() / "demo"), log_(dir_.path() / "launcher.log") {}

DemoSetup::~DemoSetup() = default;

bool DemoSetup::Prepare(const std::string& xvfb_program, std::string* error,
                        const std::string& generator_options, bool demo_game_dir) {
    // The publisher's root must exist before the server starts on it.
    fs::create_directories(out_ / "publisher");
    // The publisher serves the root the generator lays out (it replaces the folder in place).
    pub_ =
        std::make_unique<publisher::TestServer>(publisher::Options{.root = out_ / "publisher", .tls = true});
    if (!pub_->ok()) {
        *error = "the publisher did not start";
        return false;
    }
    std::string base = pub_->Url("/");
    // Removes the final "/" of the root URL, giving a base the generator can append paths to.
    base.pop_back();
    if (demo_game_dir) {
        fs::create_directories(games().parent_path());
    }
    // Any non-zero return is a failure; without demo_game_dir an empty path is passed.
    if (democontent::RunGenerator(out_, base, true, generator_options,
                                  demo_game_dir ? games() : fs::path()) != 0) {
        *error = "the demo content generator failed";
        return false;
    }
    // The SDK routes with the options the demo gives them (the gateway's vornway answer among them).
    sdkservice::ServiceOptions sdk_options;
    if (!sdkservice::LoadServiceOptions(out_ / "services/sdk.json", sdk_options, *error)) {
        return false;
    }
    sdk_ = std::make_unique<sdkservice::SdkService>(sdk_options);
    // Both services add their routes to the same server the publisher runs, so one address serves
    // content, SDK and telemetry.
    sdk_->Install(pub_->server());
    // The telemetry routes the demo's publisher serves (--sls-config), so the launcher reports as there.
    slsservice::ServiceOptions sls_options;
    if (!slsservice::LoadServiceOptions(out_ / "services/sls.json", sls_options, *error)) {
        return false;
    }
    sls_ = std::make_unique<slsservice::SlsService>(std::move(sls_options));
    sls_->Install(pub_->server());
    // Checked after the generator ran, since the program folder is among what it lays out.
    if (!fs::is_regular_file(program() / "vantorLauncher")) {
        *error = "the program folder has no vantorLauncher";
        return false;
    }
    // Overwritten each time, so the launcher trusts this run's publisher certificate.
    fs::copy_file(pub_->ca_file(), program() / "resource/cer/cacert.pem",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "run");
    // The runtime folder is made private to its owner, as XDG_RUNTIME_DIR is expected to be.
    fs::permissions(dir_.path() / "run", fs::perms::owner_all);
    // The launcher's tray icon goes to this bus, never to the session of the person running the tests.
    bus_ = std::make_unique<testkit::PrivateBus>();
    bus_address_ =
        bus_->Address().empty() ? "unix:path=" + (dir_.path() / "run" / "no-bus").string() : bus_->Address();
    return xvfb_.Start(xvfb_program, error,
                       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                       xvfb_log().string());
}

std::vector<std::string> DemoSetup::ProgramEnvironment(const std::vector<std::string>& extra) const {
    std::vector<std::string> own = extra;
    for (std::string entry :
         {"DISPLAY=" + xvfb_.display(), "VANTOR_PROGRAM_DIR=" + program().string(), "HOME=" + home().string(),
          "XDG_CONFIG_HOME=" + (home() / ".config").string(),
          "XDG_RUNTIME_DIR=" + (dir_.path() / "run").string(), "VANTOR_REGISTRY_DIR=" + registry().string(),
          "DBUS_SESSION_BUS_ADDRESS=" + bus_address_}) {
        // An extra entry of the same name stands in its place (a relay's display, say).
        const std::string name = entry.substr(0, entry.find('=') + 1);
        // An extra entry with the same name replaces the fixture's own value.
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& e) { return e.starts_with(name); })) {
            own.push_back(std::move(entry));
        }
    }
    // The result is then merged with the inherited environment, where these entries also win.
    return Environment(own);
}

pid_t DemoSetup::StartLauncher(const std::vector<std::string>& extra) {
    // Kept so Context can ask for the stacks of the last launcher started.
    last_launcher_ = Spawn((program() / "vantorLauncher").string(), ProgramEnvironment(extra), log_);
    return last_launcher_;
}

}  // namespace e2e
