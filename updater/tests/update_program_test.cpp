// The Update program run as a process, headless, in a temp program folder with its own home, runtime
// folder and registry, against a TLS publisher serving the vornway gateway and the SDK service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/signal_exit.h"
#include "duilib/display.h"
#include "publisher/test_server.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/process_list.h"
#include "pulib/registry.h"
#include "pulib/single_instance.h"
#include "sdkservice/sdk_service.h"
#include "testkit/hostile_file.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramAccess = "0123456789abcdef0123456789abcdef";
constexpr const char* kProgramSecret = "fedcba9876543210fedcba9876543210";
constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UpdateProgram : public ::testing::Test {
public:  // the case tables change the folder through the fixture
    void SetUp() override {
        ASSERT_TRUE(pub_.ok());
        base_ = pub_.Url("/");
        base_.pop_back();
        sdk_.SetVornway("uat", {200, Vornway()});
        sdk_.SetVornway("prod1", {200, Vornway()});
        sdk_.SetDeviceQuery(
            {.key_pairs = {{kProgramAccess, kProgramSecret}}, .raw_body = R"({"is_binded":false})"});
        sdk_.Install(pub_.server());
        LayProgram();
    }

    // A fresh program folder, with the vornway answers set anew.
    void LayProgram() {
        sdk_.SetVornway("uat", {200, Vornway()});
        fs::remove_all(program_);
        for (const fs::path& folder : {program_ / "resource/data", program_ / "resource/cer", home_, run_})
            fs::create_directories(folder);
        chmod(run_.c_str(), 0700);
        testkit::WriteFile(machine_id_, "0123456789abcdef0123456789abcdef\n");
        LayVersion("uat", 100);
        Scramble(std::string(R"({"app_name":"Demo","app_id":"1","game_id":"42","exe_name":"game",)") +
                     R"("game_name":"GAME_NAME","local":"en","sdk_region":"global",)" +
                     R"("nonprod_access_key":")" + kProgramAccess + R"(","nonprod_sign_secret":")" +
                     kProgramSecret + R"("})",
                 program_ / "resource/data/init.dat");
        testkit::WriteFile(program_ / "resource/data/endpoints.json",
                           R"({"domains": {"cn": ["https://127.0.0.1:9"], "brand": ["https://127.0.0.1:9"],
                                           "global": ["https://127.0.0.1:9"]},
                               "doh_servers": [],
                               "gateway": {"cn": ")" +
                               base_ + R"(", "brand": ")" + base_ + R"(", "global": ")" + base_ + R"("}})");
        fs::copy_file(pub_.ca_file(), program_ / "resource/cer/cacert.pem");
        testkit::WriteFile(program_ / "resource/res.xml", R"(<Res><Xml id="en" path="lang/en.json"/></Res>)");
        testkit::WriteFile(program_ / "resource/lang/en.json", R"({"GAME_NAME": "Demo Game"})");
    }

    // The shipped resources (the real skin, so the real window is made), with this folder's data files and
    // CA bundle kept.
    void LayShippedResources() {
        for (const auto& entry : fs::directory_iterator(VANTOR_RESOURCE_DIR))
            if (entry.path().filename() != "data" && entry.path().filename() != "cer")
                fs::copy(entry.path(), program_ / "resource" / entry.path().filename(),
                         fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    std::string Vornway() const {
        return R"({"base_url":{"sdk":")" + base_ + R"(","sdk_server_list":[")" + base_ +
               R"("]},"app_info":{"app_id":"1001","game_id":"42"}})";
    }
    void Scramble(const std::string& plain, const fs::path& out) {
        PULIB::CByteBuffer encoded;
        ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(plain, encoded));
        testkit::WriteFile(out, std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
    }
    void LayVersion(const std::string& env_id, int code) {
        Scramble(R"({"version": "1.0.0", "version_code": )" + std::to_string(code) +
                     R"(, "env": "test", "vorn_env_id": ")" + env_id + R"("})",
                 program_ / "resource/data/ver.dat");
    }

    // Where one updater runs: its program folder, home, runtime folder and output files. The test's own
    // is the fixture's; a case that runs several updaters at once gives each a place of its own.
    using Place = testkit::ProgramPlace;
    Place Own() const { return {program_, home_, run_, dir_.path() / "stdout.txt", stderr_}; }
    // A place of its own in the test's folder, with a copy of the program folder as laid out now.
    Place NewPlace(const std::string& name) const {
        return testkit::NewProgramPlace(dir_.path() / "places" / name, program_);
    }

    // Headless (asked for by name) unless a display is given, "" for none at all. With a display, without
    // a session bus (SDL's start would connect to the person's); with `more` entries ("NAME=value") on top.
    std::vector<std::string> Env(const std::optional<std::string>& display = std::nullopt,
                                 const std::optional<Place>& at = std::nullopt,
                                 const std::vector<std::string>& more = {}) const {
        const Place place = at.value_or(Own());
        std::vector<std::string> env{"VANTOR_PROGRAM_DIR=" + place.program.string(),
                                     "HOME=" + place.home.string(),
                                     "XDG_CONFIG_HOME=" + (place.home / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + place.run.string(),
                                     "VANTOR_REGISTRY_DIR=" + (place.home / "registry").string(),
                                     "VANTOR_MACHINE_ID_FILE=" + machine_id_.string()};
        if (!display) {
            env.push_back("VANTOR_HEADLESS=1");
        } else {
            if (!display->empty())
                env.push_back("DISPLAY=" + *display);
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (place.run / "no-bus").string());
        }
        env.insert(env.end(), more.begin(), more.end());
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" &&
                name != "VANTOR_HEADLESS" && name != "VANTOR_PROGRAM_DIR" && name != "HOME" &&
                name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" && name != "VANTOR_REGISTRY_DIR" &&
                name != "VANTOR_MACHINE_ID_FILE" && name != "XAUTHORITY" &&
                !(display && name == "DBUS_SESSION_BUS_ADDRESS"))
                env.push_back(entry);
        }
        return env;
    }
    // Starts Update with args at the place, its standard output and error into the place's out and err.
    pid_t StartAt(const Place& place, const std::vector<std::string>& args,
                  const std::optional<std::string>& display, const std::vector<std::string>& more = {}) {
        return testkit::Spawn(
            VANTOR_UPDATE_EXE,
            {.args = args, .env = Env(display, place, more), .output = place.out, .error = place.err});
    }

    // Runs Update with args (one argument each, as the launcher passes them) to its end; its exit code,
    // or -1 when it did not end in time. Its output goes to stderr_; with out named, its standard output goes
    // there and only its standard error to stderr_. Headless unless a display is given.
    int Run(const std::vector<std::string>& args, const fs::path& out = {},
            const std::optional<std::string>& display = std::nullopt) {
        testkit::SpawnOptions options{.args = args, .env = Env(display), .output = stderr_};
        if (!out.empty()) {
            options.output = out;
            options.error = stderr_;
        }
        return testkit::RunToExit(VANTOR_UPDATE_EXE, options, std::chrono::seconds(90));
    }

    static std::vector<std::string> Args(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--version=1.1.0",
                                      "--version_code=110",
                                      "--url=https://127.0.0.1:9/launcher/1.1.0/qds_setup",
                                      "--pack_size=4096",
                                      std::string("--pack_md5=") + kMd5,
                                      "--lang=en",
                                      "--is_backdoor=0",
                                      "--channel_name=",
                                      "--game_path=/home/u/My Games"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string Log(const std::string& env_id = "uat", const std::optional<Place>& at = std::nullopt) const {
        std::string all;
        const fs::path folder = at.value_or(Own()).home / ".vantor/launcher" / env_id;
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind("update_", 0) == 0)
                    all += ReadAll(entry.path());
        }
        return all;
    }
    void ClearLog() { fs::remove_all(home_ / ".vantor/launcher"); }

    testkit::TempDir dir_;
    fs::path program_ = dir_.path() / "program";
    fs::path home_ = dir_.path() / "home";
    fs::path run_ = dir_.path() / "run";
    fs::path machine_id_ = dir_.path() / "machine-id";
    fs::path stderr_ = dir_.path() / "stderr.txt";
    publisher::TestServer pub_{{.tls = true}};
    sdkservice::SdkService sdk_;
    std::string base_;
};

TEST_F(UpdateProgram, CommandLinesToExitCodeGatewayAndLog) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool runs;            // passes the checks and asks the gateway
        const char* refused;  // the option named on the standard error stream
        const char* log;      // a line of the log, when it runs
    };
    const Case cases[] = {
        {"no url", {"--version=1.1.0", "--version_code=110", "--pack_size=4096"}, false, "url", nullptr},
        {"pack_size 0", Args({"--pack_size=0"}), false, "pack_size", nullptr},
        {"pack_size -1", Args({"--pack_size=-1"}), false, "pack_size", nullptr},
        {"bad md5", Args({"--pack_md5=xyz"}), false, "pack_md5", nullptr},
        {"url with a blank", Args({"--url=https://127.0.0.1:9/a b"}), false, "url", nullptr},
        {"version code not a number", Args({"--version_code=1a0"}), false, nullptr,
         "launch update version illegal.cur_version: 1.0.0[100], update version: 1.1.0[0]"},
        {"an option twice", Args({"--version_code=50", "--version_code=120"}), true, nullptr,
         "start update launcher. update version is: 1.1.0[120]."},
        {"name and value apart", Args({"--version_code", "130"}), true, nullptr,
         "start update launcher. update version is: 1.1.0[130]."},
        {"game path with blanks, quotes, backslashes", Args({R"(--game_path=C:\My "Games"\ x)"}), true,
         nullptr, "show language is: en."},
        {"empty channel and language", Args({"--channel_name=", "--lang="}), true, nullptr,
         "show language is: en."},
        {"an option it does not know", Args({"--colour=red"}), true, nullptr, "argument ignored: --colour"},
        {"a stray word", Args({"stray"}), true, nullptr, "argument ignored: stray"},
        // One log line: the word's control characters are written as escapes.
        {"a word with a line break", Args({"w\r\nstart update launcher. forged\x7f"}), true, nullptr,
         "argument ignored: w\\r\\nstart update launcher. forged\\x7F"},
    };
    std::size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        EXPECT_EQ(Run(c.args), 0);
        const std::string err = ReadAll(stderr_);
        if (c.refused != nullptr) {
            EXPECT_NE(err.find(std::string("--") + c.refused + " "), std::string::npos) << err;
            EXPECT_EQ(Log(), "");
        }
        if (c.runs)
            ++requests;
        EXPECT_EQ(sdk_.VornwayRequests(), requests);
        if (c.log != nullptr) {
            EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
        }
    }
}

TEST_F(UpdateProgram, HelpGetsTheUsageBeforeAnythingRuns) {
    const fs::path out = dir_.path() / "stdout.txt";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, Args({"--help"}), Args({"--colour=red", "-h"})}) {
        SCOPED_TRACE(args.back());
        ClearLog();
        EXPECT_EQ(Run(args, out), 0);
        const std::string usage = ReadAll(out);
        EXPECT_NE(usage.find("Usage: Update --version=V --version_code=N --url=URL"), std::string::npos)
            << usage;
        EXPECT_NE(usage.find("  --pack_md5 "), std::string::npos) << usage;
        EXPECT_EQ(ReadAll(stderr_), "");
        // Nothing ran: no log, no lock, no gateway.
        EXPECT_EQ(Log(), "");
        EXPECT_EQ(sdk_.VornwayRequests(), 0u);
    }
}

// As the launcher's case: without a display it can open the updater would run where nobody sees it (the
// real window, made headless): it would end the launcher and start a new one unseen, or its failed
// download's box would wait for an answer for good. No display named, one that cannot be opened, one whose
// name would forge a log line, and those whose start can only wait, ended at the start's limit by the stall
// handler (a server that never answers, one that stops halfway through its answer, one that answers every
// other connection, the first or the second): it ends before its start-up, with 0 or, without the version
// file, 1. One updater each, all at once: the waits overlap.
TEST_F(UpdateProgram, WithoutADisplayItCanOpenTheStartEndsWithAClearMessage) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    LayShippedResources();
    // A set of displays for the starts with the version file and one for those without: a relay that
    // answers every other connection serves one program.
    testkit::UnusableDisplays displays[2];
    std::string error;
    for (testkit::UnusableDisplays& set : displays)
        ASSERT_TRUE(set.Start(xvfb, DuiLib::kDisplayStartLimit.count(), &error)) << error;
    struct Started {
        const testkit::UnusableDisplay* form;
        bool version_file;
        Place place;
        pid_t pid;
    };
    std::vector<Started> started;
    for (const bool version_file : {true, false}) {
        for (const testkit::UnusableDisplay& c : displays[version_file ? 0 : 1].forms()) {
            const Place place = NewPlace(std::to_string(started.size()));
            if (!version_file)
                fs::remove(place.program / "resource/data/ver.dat");
            started.push_back({&c, version_file, place, StartAt(place, Args({"--colour=red"}), c.display)});
        }
    }
    for (const Started& s : started) {
        const testkit::UnusableDisplay& c = *s.form;
        SCOPED_TRACE(c.display + (s.version_file ? "" : ", no version file"));
        EXPECT_EQ(testkit::WaitExit(s.pid, DuiLib::kDisplayStartLimit * 3), s.version_file ? 0 : 1);
        const std::string err = ReadAll(s.place.err);
        const std::string log = Log("uat", s.place);
        const std::string wanted =
            "The updater cannot open its window: the display \"" + c.shown + "\" cannot be opened (" + c.why;
        EXPECT_NE(err.find(wanted), std::string::npos) << err;
        // A line break in the display's name reaches neither as one: no line of its own starts there.
        const std::string forged = std::string("\n") + testkit::kForgedLogLine;
        EXPECT_EQ(err.find(forged), std::string::npos) << err;
        if (s.version_file) {
            EXPECT_NE(log.find(wanted), std::string::npos) << log;
            EXPECT_EQ(log.find(forged), std::string::npos) << log;
            EXPECT_NE(log.find("argument ignored: --colour"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        // It ended before the start-up (which takes the lock): the gateway was not asked, no lock was
        // taken (its file would be left in the runtime folder).
        EXPECT_EQ(log.find("start update launcher."), std::string::npos) << log;
        for (const auto& entry : fs::directory_iterator(s.place.run))
            EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    }
    EXPECT_EQ(sdk_.VornwayRequests(), 0u);
}

// As the launcher's case: a TCP display whose host name's lookup never answers is ended at the start's
// limit.
TEST_F(UpdateProgram, ADisplayWhoseHostNameLookupNeverAnswersEndsTheStartAtTheLimit) {
    const Place place = Own();
    std::string why_not;
    const pid_t pid =
        testkit::SpawnWithUnansweredNameLookups(VANTOR_UPDATE_EXE,
                                                {.args = Args({"--colour=red"}),
                                                 .env = Env(std::string(testkit::kUnansweredHost) + ":0"),
                                                 .output = place.out,
                                                 .error = place.err},
                                                &why_not);
    if (pid < 0) {
        GTEST_SKIP() << why_not;
    }
    EXPECT_EQ(testkit::WaitExit(pid, DuiLib::kDisplayStartLimit * 3), 0);
    const std::string wanted = "The updater cannot open its window: the display \"" +
                               std::string(testkit::kUnansweredHost) +
                               ":0\" cannot be opened (it did not answer within " +
                               std::to_string(DuiLib::kDisplayStartLimit.count()) + " seconds)";
    EXPECT_NE(ReadAll(place.err).find(wanted), std::string::npos) << ReadAll(place.err);
    EXPECT_NE(Log().find(wanted), std::string::npos) << Log();
    EXPECT_NE(Log().find("argument ignored: --colour"), std::string::npos) << Log();
    EXPECT_EQ(sdk_.VornwayRequests(), 0u);
}

// As the launcher's case: the displays every Xlib program opens are the updater's too (one forwarded by
// ssh -X, an Xvfb that resets when its last client leaves, where none of its connections may end before its
// window is up, one that answers each connection after 6 s). The real window shows on each, all at once,
// and SIGTERM ends them normally.
TEST_F(UpdateProgram, EveryDisplayThatXlibOpensShowsTheWindow) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    const std::string xauth = testkit::FindProgram("xauth");
    if (xvfb.empty() || xauth.empty()) {
        GTEST_SKIP() << "Xvfb or xauth is not installed (Debian packages xvfb, xauth)";
    }
    LayShippedResources();
    testkit::UsableDisplays displays;
    std::string error;
    ASSERT_TRUE(displays.Start(xvfb, xauth, std::chrono::seconds(6), &error)) << error;
    std::vector<std::pair<Place, pid_t>> started;
    for (const testkit::UsableDisplay& d : displays.forms()) {
        const Place place = NewPlace(std::to_string(started.size()));
        started.emplace_back(place, StartAt(place, Args(), d.display, d.env));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const testkit::UsableDisplay& d = displays.forms()[i];
        const auto& [place, pid] = started[i];
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(testkit::WindowShowsThrough(d, pid, DuiLib::kDisplayStartLimit * 3))
            << ReadAll(place.err) << Log("uat", place);
        EXPECT_EQ(d.relay->Ended(), 0) << "a connection of the updater ended before its window was up";
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const auto& [place, pid] = started[i];
        SCOPED_TRACE(displays.forms()[i].name);
        kill(pid, SIGTERM);
        EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), 0);
        EXPECT_EQ(ReadAll(place.err).find("cannot open its window"), std::string::npos) << ReadAll(place.err);
        EXPECT_NE(Log("uat", place).find("show language is: en."), std::string::npos) << Log("uat", place);
    }
}

// The toolkit's line once the display's start is over: the first frame of the window is shown.
constexpr const char* kFirstFrameShown = "the display's start is over: the first frame is shown";

// Whether the process's window is mapped on the X server `display` (by the process's own _NET_WM_PID).
bool WindowShows(const std::string& display, pid_t pid) {
    return testkit::WaitUntil([&] { return !testkit::MappedWindows(display, pid).empty(); }, {},
                              DuiLib::kDisplayStartLimit * 3);
}

// As the launcher's case: a server that stops answering after SDL's start and before the first frame (at
// the window's making, its map, either shared-memory attach of its first frame, and between those: the
// monitors' queries, the window's centring, the event pump of the loop's first turns), or
// whose connection ends there, ends the start with the refusal and 0, the lock going with the process; a
// start killed while the server made it wait on its shared memory leaves no segment; the next start in
// each place shows its window.
TEST_F(UpdateProgram, ADisplayThatStopsAnsweringBeforeTheFirstFrameEndsTheStart) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    LayShippedResources();
    testkit::StoppingDisplays displays;
    std::string error;
    ASSERT_TRUE(
        displays.Start(xvfb, DuiLib::kDisplayStartLimit.count(), &error, {testkit::PumpOfTheFirstTurns()}))
        << error;
    std::vector<std::pair<Place, pid_t>> started;
    for (const testkit::StoppingDisplay& d : displays.forms()) {
        const Place place = NewPlace(std::to_string(started.size()));
        started.emplace_back(place, StartAt(place, Args(), d.display));
    }
    // Killed while the attach of SDL's own segment waits (before the start's limit ends it).
    std::vector<pid_t> pids;
    for (const auto& [place, pid] : started) {
        pids.push_back(pid);
    }
    ASSERT_TRUE(displays.KillTheHeld(pids, DuiLib::kDisplayStartLimit * 3));
    for (std::size_t i = 0; i < started.size(); ++i) {
        const testkit::StoppingDisplay& d = displays.forms()[i];
        const auto& [place, pid] = started[i];
        SCOPED_TRACE(d.name);
        if (d.killed) {
            EXPECT_EQ(testkit::WaitExit(pid), 128 + SIGKILL);
        } else {
            EXPECT_EQ(testkit::WaitExit(pid, DuiLib::kDisplayStartLimit * 3), 0);
            const std::string wanted = "The updater cannot open its window: the display \"" + d.display +
                                       "\" cannot be opened (" + d.why;
            EXPECT_NE(ReadAll(place.err).find(wanted), std::string::npos) << ReadAll(place.err);
            EXPECT_NE(Log("uat", place).find(wanted), std::string::npos) << Log("uat", place);
        }
        EXPECT_EQ(testkit::SharedMemoryLeftBy(pid), std::vector<int>{}) << "a segment of the start is left";
    }
    std::vector<pid_t> again;
    for (const auto& [place, pid] : started) {
        again.push_back(StartAt(place, Args(), displays.server()));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const Place& place = started[i].first;
        SCOPED_TRACE(displays.forms()[i].name);
        EXPECT_TRUE(WindowShows(displays.server(), again[i])) << ReadAll(place.err) << Log("uat", place);
        kill(again[i], SIGTERM);
        EXPECT_EQ(testkit::WaitExit(again[i], std::chrono::seconds(60)), 0);
    }
}

// As the launcher's case: SIGTERM ends an updater whose server stopped answering under its window within
// the end's bound, and the next start shows its window once the server answers again.
TEST_F(UpdateProgram, ASignalEndsAnUpdaterWhoseDisplayStoppedAnsweringWithinItsBound) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    LayShippedResources();
    testkit::Xvfb server;
    std::string error;
    ASSERT_TRUE(server.Start(xvfb, &error)) << error;
    pid_t pid = StartAt(Own(), Args(), server.display());
    ASSERT_TRUE(WindowShows(server.display(), pid)) << ReadAll(stderr_) << Log();
    ASSERT_TRUE(testkit::WaitUntil([&] { return Log().find(kFirstFrameShown) != std::string::npos; }))
        << Log();
    server.Signal(SIGSTOP);
    kill(pid, SIGTERM);
    EXPECT_EQ(testkit::WaitExit(pid, GAMELAUNCHER::SignalExit::kEndLimit * 3),
              GAMELAUNCHER::SignalExit::kForcedEndCode)
        << ReadAll(stderr_);
    EXPECT_NE(Log().find("the program did not end within 10 seconds of SIGTERM"), std::string::npos) << Log();
    // SDL's segment of the window surface goes once the server lets go of it.
    EXPECT_EQ(testkit::SharedMemoryLeftBy(pid), std::vector<int>{});
    server.Signal(SIGCONT);
    pid = StartAt(Own(), Args(), server.display());
    EXPECT_TRUE(WindowShows(server.display(), pid)) << ReadAll(stderr_) << Log();
    kill(pid, SIGTERM);
    EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), 0);
}

TEST_F(UpdateProgram, StartUpRunsInOrderAndEndsWithTheExit) {
    ASSERT_EQ(Run(Args()), 0);
    const std::string log = Log();
    std::size_t at = 0;
    for (const char* step :
         {"start update launcher. update version is: 1.1.0[110].", "show language is: en.", "exit update."}) {
        const std::size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log;
        at = found;
    }
    EXPECT_NE(log.find("CUpdateApp::Init"), std::string::npos);
    EXPECT_EQ(sdk_.VornwayRequests(), 1u);
    // The device query ran once and its new GUID was stored for the vornway app id.
    ASSERT_EQ(sdk_.DeviceQueries().size(), 1u);
    EXPECT_TRUE(sdk_.DeviceQueries()[0].signature_ok);
    EXPECT_EQ(sdk_.DeviceQueries()[0].form.at("app_id"), "1001");
    EXPECT_NE(ReadAll(home_ / "registry/HKEY_CURRENT_USER.json").find("v2"), std::string::npos);
    for (const char* secret : {kProgramAccess, kProgramSecret})
        EXPECT_EQ(log.find(secret), std::string::npos);
}

// A run ended while its installer ran, or killed, left the installer and its download's files in the
// program folder. The next start removes exactly those, in the folders of the updater's form: nothing of
// the launcher's own files under temp/launcher, nothing through a link, and nothing of an installer that
// still runs from its folder.
TEST_F(UpdateProgram, AStartRemovesTheInstallerFilesEarlierRunsLeftAndNothingElse) {
    const fs::path base = program_ / "temp/launcher";
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"100/qds_setup", true},
        {"100/qds_setup.tmp", true},
        {"100/qds_setup.dlindex", true},
        {"100/qds_setup.dlindex.next", true},
        {"100/qds_setup.dlindex.tmp-0a1b2c3d", true},
        {"101/qds_setup", true},
        {"101/0123456789abcdef0123456789abcdef/bg.png", false},  // the launcher's background of version 101
        {"102/qds_setup.bak", false},
        {"102/notes.txt", false},
        {"102/qds_setup.dlindex.tmp-0A1B2C3D", false},
        {"1.2.0/qds_setup", false},
        {"ann_image_temp/qds_setup", false},
        {"qds_setup", false},
    };
    for (const auto& file : files)
        testkit::WriteFile(base / file.name, "left");
    testkit::WriteFile(dir_.path() / "elsewhere/qds_setup", "not the program folder's");
    fs::create_directory_symlink(dir_.path() / "elsewhere", base / "103");
    // A killed run's installer still running from its folder.
    fs::create_directories(base / "104");
    fs::copy_file(VANTOR_STUB_PROGRAM, base / "104/qds_setup");
    const pid_t installer = testkit::Spawn((base / "104/qds_setup").string(),
                                           {.env = std::vector<std::string>{"VANTOR_STUB_SLEEP_MS=120000"}});
    ASSERT_GT(installer, 0);
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return PULIB::IsProcessRunning(L"qds_setup", (base / "104").wstring()); }));

    EXPECT_EQ(Run(Args()), 0);
    for (const auto& file : files)
        EXPECT_EQ(fs::exists(base / file.name), !file.removed) << file.name;
    EXPECT_FALSE(fs::exists(base / "100"));  // emptied: the folder goes too
    EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere/qds_setup"));
    EXPECT_TRUE(fs::exists(base / "104/qds_setup"));
    EXPECT_NE(
        Log().find("removed the installer file an earlier run left: " + (base / "100/qds_setup").string()),
        std::string::npos)
        << Log();
    kill(installer, SIGKILL);
    testkit::WaitExit(installer);
}

TEST_F(UpdateProgram, StartUpFailures) {
    struct Case {
        const char* name;
        void (*spoil)(UpdateProgram&);
        int code;
        bool asks_gateway;
        const char* log;  // null: nothing logged
    };
    const Case cases[] = {
        {"no ver.dat", [](UpdateProgram& t) { fs::remove(t.program_ / "resource/data/ver.dat"); }, 1, false,
         nullptr},
        {"same version code", [](UpdateProgram& t) { t.LayVersion("uat", 110); }, 0, false,
         "launch update version illegal.cur_version: 1.0.0[110], update version: 1.1.0[110]"},
        {"no init.dat", [](UpdateProgram& t) { fs::remove(t.program_ / "resource/data/init.dat"); }, 0, false,
         "init.dat is not exist."},
        {"vornway 404",
         [](UpdateProgram& t) {
             t.sdk_.SetVornway("uat", {404, "{}"});
         },
         0, true, "request vornway failed."},
        {"vornway empty",
         [](UpdateProgram& t) {
             t.sdk_.SetVornway("uat", {200, ""});
         },
         0, true, "request vornway failed."},
        {"vornway not JSON",
         [](UpdateProgram& t) {
             t.sdk_.SetVornway("uat", {200, "<html>"});
         },
         0, true, "request vornway failed."},
    };
    std::size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayProgram();
        c.spoil(*this);
        ClearLog();
        EXPECT_EQ(Run(Args()), c.code);
        if (c.asks_gateway)
            ++requests;
        EXPECT_EQ(sdk_.VornwayRequests(), requests);
        if (c.log != nullptr) {
            EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
        } else {
            EXPECT_EQ(Log(), "");
        }
        EXPECT_EQ(Log().find("show language is"), std::string::npos);
    }
}

TEST_F(UpdateProgram, AHeldLockStopsTheUpdaterOfThatEnvironmentOnly) {
    testkit::ScopedEnv runtime{"XDG_RUNTIME_DIR", run_.string()};
    PULIB::CInstanceLock held("LauncherUpdateApp_uat");
    ASSERT_EQ(held.Check(), 0);
    ASSERT_TRUE(held.HoldsLock());
    // The updater that holds the lock may be downloading or running this installer: it stays.
    testkit::WriteFile(program_ / "temp/launcher/100/qds_setup.tmp", "being downloaded");
    EXPECT_EQ(Run(Args()), 0);
    EXPECT_EQ(sdk_.VornwayRequests(), 0u);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(fs::exists(program_ / "temp/launcher/100/qds_setup.tmp"));
    LayVersion("prod1", 100);
    EXPECT_EQ(Run(Args()), 0);
    EXPECT_EQ(sdk_.VornwayRequests(), 1u);
    EXPECT_NE(Log("prod1").find("show language is: en."), std::string::npos) << Log("prod1");
}

}  // namespace

// The program as it ships: the real skin and the update window made by CUpdateApp, downloading the
// installer from the deployment's host, running it and starting the new launcher of the install folder.
class UpdateProgramFlow : public UpdateProgram {
protected:
    // The launcher's install at `install` as its installer registers it, in the registry of the place.
    static void RegisterInstall(const Place& place, const fs::path& install) {
        testkit::ScopedEnv registry("VANTOR_REGISTRY_DIR", (place.home / "registry").string());
        PULIB::CRegistry keys;
        const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{uat}_is1";
        ASSERT_EQ(keys.WriteValue(key, L"InstallLocation", install.wstring(), PULIB::kRegSz), 0u);
        ASSERT_EQ(keys.WriteValue(key, L"LauncherName", L"vantorLauncher", PULIB::kRegSz), 0u);
    }
    // The shipped resources, with the publisher as every host of the deployment.
    void LayDeploymentHost() {
        LayShippedResources();
        testkit::WriteFile(program_ / "resource/data/endpoints.json",
                           R"({"domains": {"cn": [")" + base_ + R"("], "brand": [")" + base_ +
                               R"("], "global": [")" + base_ + R"("]}, "doh_servers": [],
                           "gateway": {"cn": ")" +
                               base_ + R"(", "brand": ")" + base_ + R"(", "global": ")" + base_ + R"("}})");
    }
    // The arguments of a download of a 64 MiB installer that the publisher sends at 1 MiB a second: long
    // enough for anything to happen in its middle.
    std::vector<std::string> ThrottledInstallerArgs() {
        constexpr std::uint64_t kSize = 64 << 20;
        const fs::path pack = pub_.WritePattern("launcher/1.1.0/qds_setup", kSize);
        pub_->faults().Set("/launcher/1.1.0/qds_setup",
                           {.method = "GET", .throttle_bytes_per_second = 1 << 20});
        return Args({"--url=https://127.0.0.1:9/launcher/1.1.0/qds_setup",
                     "--pack_size=" + std::to_string(kSize),
                     "--pack_md5=" + PULIB::FileMd5Hex(pack.wstring())});
    }
};

// An X server that ends under the updater's window in the middle of its download (ended by a logout, or
// killed) ends the updater by itself, in order, as any stop does: the download stops and its files go,
// nothing is installed or started, and no crash or crash report. Xlib's own handling called exit() under
// the updater's threads and windows.
TEST_F(UpdateProgramFlow, AnXServerThatEndsInTheMiddleOfTheDownloadEndsTheUpdaterInOrder) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    LayDeploymentHost();
    const std::vector<std::string> args = ThrottledInstallerArgs();
    struct Run {
        int signal;
        testkit::Xvfb server;
        Place place;
        pid_t pid = -1;
    };
    Run runs[] = {{SIGTERM, {}, NewPlace("term")}, {SIGKILL, {}, NewPlace("kill")}};
    for (Run& r : runs) {
        std::string error;
        ASSERT_TRUE(r.server.Start(xvfb, &error)) << error;
        const fs::path install = r.place.home / "installed";
        fs::create_directories(install);
        ASSERT_NO_FATAL_FAILURE(RegisterInstall(r.place, install));
        r.pid = StartAt(r.place, args, r.server.display());
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.signal);
        ASSERT_TRUE(WindowShows(r.server.display(), r.pid)) << ReadAll(r.place.err) << Log("uat", r.place);
        ASSERT_TRUE(testkit::WaitUntil([&] {
            return Log("uat", r.place).find(kFirstFrameShown) != std::string::npos;
        })) << Log("uat", r.place);
        // The download runs once its resume index is there.
        ASSERT_TRUE(testkit::WaitForFile(r.place.program / "temp/launcher/110/qds_setup.dlindex",
                                         std::chrono::seconds(60)))
            << Log("uat", r.place);
        r.server.Signal(r.signal);
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.signal);
        EXPECT_EQ(testkit::WaitExit(r.pid, std::chrono::seconds(60)), 0) << ReadAll(r.place.err);
        const std::string log = Log("uat", r.place);
        std::size_t at = 0;
        for (const char* step :
             {"the connection to the display", "ending on the loss of the display.", "exit update."}) {
            at = log.find(step, at);
            EXPECT_NE(at, std::string::npos) << step << "\n" << log;
        }
        EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
        // What a stop removes: the installer, its data and its resume index.
        for (const char* suffix : {"", ".tmp", ".dlindex"}) {
            EXPECT_FALSE(fs::exists(r.place.program / ("temp/launcher/110/qds_setup" + std::string(suffix))))
                << suffix;
        }
        const fs::path dumps = r.place.home / ".vantor/launcher/dump";
        for (const auto& entry :
             fs::directory_iterator(dumps, fs::directory_options::skip_permission_denied)) {
            ADD_FAILURE() << "a crash report: " << ReadAll(entry.path());
        }
    }
}

// As the launcher's case: a disk of its log that blocks (a FIFO in place of the log file) holds the updater
// neither in the middle of its download nor at its start: SIGTERM ends it within the end's bound, and the
// forced end says why on the standard error stream, also before the file log started.
TEST_F(UpdateProgramFlow, ASignalEndsTheUpdaterWithinItsBoundWhileTheDiskOfItsLogBlocks) {
    LayDeploymentHost();
    const std::vector<std::string> args = ThrottledInstallerArgs();
    struct Held {
        const char* name;
        // The FIFO has a reader that reads nothing: the log's writes block. Else it has none: its open does.
        bool with_reader;
        Place place;
        std::vector<std::unique_ptr<testkit::BlockingFile>> disk{};
        pid_t pid = -1;
    };
    Held held[] = {{"writes", true, NewPlace("writes")}, {"open", false, NewPlace("open")}};
    for (Held& h : held) {
        for (const fs::path& file :
             testkit::DatedLogFiles(h.place.home / ".vantor/launcher/uat", "update_")) {
            h.disk.push_back(std::make_unique<testkit::BlockingFile>(file, h.with_reader));
        }
        h.pid = StartAt(h.place, args, std::nullopt);
    }
    for (Held& h : held) {
        SCOPED_TRACE(h.name);
        if (h.with_reader) {
            // The download runs once its resume index is there.
            ASSERT_TRUE(testkit::WaitForFile(h.place.program / "temp/launcher/110/qds_setup.dlindex",
                                             std::chrono::seconds(60)))
                << ReadAll(h.place.err);
        } else {
            // It has taken the signal over; the log's open then holds it.
            ASSERT_TRUE(testkit::WaitUntil([&] { return testkit::BlocksSignal(h.pid, SIGTERM); }, {},
                                           std::chrono::seconds(60)));
        }
        kill(h.pid, SIGTERM);
    }
    for (Held& h : held) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(testkit::WaitExit(h.pid, GAMELAUNCHER::SignalExit::kEndLimit * 3),
                  GAMELAUNCHER::SignalExit::kForcedEndCode)
            << ReadAll(h.place.err);
        EXPECT_NE(
            ReadAll(h.place.err)
                .find("Update: the program did not end within 10 seconds of SIGTERM: it ends now, as a kill "
                      "would end it"),
            std::string::npos)
            << ReadAll(h.place.err);
    }
}

TEST_F(UpdateProgramFlow, TheRealWindowDownloadsInstallsAndStartsTheLauncher) {
    LayDeploymentHost();
    const std::string stub = ReadAll(VANTOR_STUB_PROGRAM);
    pub_.Write("launcher/1.1.0/qds_setup", stub);
    const fs::path install = dir_.path() / "installed";
    fs::create_directories(install);
    fs::copy_file(VANTOR_STUB_PROGRAM, install / "vantorLauncher");
    const fs::path record = dir_.path() / "record.txt";
    testkit::ScopedEnv record_env("VANTOR_STUB_RECORD", record.string());
    ASSERT_NO_FATAL_FAILURE(RegisterInstall(Own(), install));
    EXPECT_EQ(Run(Args({"--url=https://127.0.0.1:9/launcher/1.1.0/qds_setup",
                        "--pack_size=" + std::to_string(stub.size()),
                        "--pack_md5=" + PULIB::FileMd5Hex(fs::path(VANTOR_STUB_PROGRAM).wstring())})),
              0);
    std::vector<std::string> lines;
    ASSERT_TRUE(testkit::WaitUntil([&] {
        std::ifstream in(record);
        lines.clear();
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines.size() == 2;
    })) << Log();
    EXPECT_EQ(lines[0], "qds_setup\t--silent=1\t--install_path=" + install.string() + "\t--source=launcher");
    EXPECT_EQ(lines[1], "vantorLauncher");
    const std::string log = Log();
    EXPECT_NE(log.find("download launcher package finish.url: " + base_ +
                       "/launcher/1.1.0/qds_setup, "
                       "retry_count: 1, result: 0"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(program_ / "temp/launcher/110/qds_setup"));
}
