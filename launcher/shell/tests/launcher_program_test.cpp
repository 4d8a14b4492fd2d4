// The launcher program run as a process against a temp program folder, headless: its exit paths, the
// hand-over to a running instance, and the exit order in its log. Plus the language choice and the
// application object's behaviour after its exit, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/signal_exit.h"
#include "duilib/display.h"
#include "null_app_delegate.h"
#include "publisher/test_server.h"
#include "pulib/encrypted_file.h"
#include "pulib/registry.h"
#include "sdkservice/sdk_service.h"
#include "shell/launcher_app.h"
#include "shell/launcher_entry.h"
#include "slsservice/sls_service.h"
#include "testkit/hostile_file.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "testkit/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace GAMELAUNCHER;

constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="1340,752">
  <VerticalLayout name="root" bkcolor="#FF202020">
    <Label name="wnd_title" height="40" textcolor="#FFFFFFFF"/>
    <Label name="lab_step" height="20"/>
    <HorizontalLayout name="h_layout_play" width="281" height="80">
      <Button name="btn_play" width="281"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

constexpr const char* kInit = R"({"app_name": "Demo", "app_id": "1", "game_id": "42", "exe_name": "game",
  "game_name": "GAME_NAME", "local": "en", "language_list": [{"en": "English"}]})";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program_ / "resource/data");
        fs::create_directories(home_);
        fs::create_directories(run_);
        chmod(run_.c_str(), 0700);
    }

    void Scramble(const std::string& plain, const fs::path& out) {
        PULIB::CByteBuffer encoded;
        ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(plain, encoded));
        testkit::WriteFile(out, std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
    }
    // A program folder with what the flags ask for. Every service address but the vornway gateway is on a
    // closed loopback port: nothing leaves the machine.
    // The program folder with the publisher as its gateway and SDK host (the vornway answer names it) and
    // the publisher's CA.
    void LayWithPublisher(publisher::TestServer& pub, sdkservice::SdkService& sdk) {
        std::string base = pub.Url("/");
        base.pop_back();
        sdk.SetVornway("uat", {200, R"({"base_url":{"sdk":")" + base + R"(","sdk_server_list":[")" + base +
                                        R"("]},"app_info":{"app_id":"1","game_id":"42"}})"});
        sdk.Install(pub.server());
        Lay(true, true, true, base);
        fs::create_directories(program_ / "resource/cer");
        fs::copy_file(pub.ca_file(), program_ / "resource/cer/cacert.pem");
    }
    void Lay(bool ver, bool init, bool lang, const std::string& gateway = "https://127.0.0.1:9") {
        if (ver) {
            Scramble(R"({"version": "1.0.0", "version_code": 100, "env": "test", "vorn_env_id": "uat"})",
                     program_ / "resource/data/ver.dat");
        }
        if (init) {
            Scramble(kInit, program_ / "resource/data/init.dat");
        }
        testkit::WriteFile(program_ / "resource/data/endpoints.json", R"({
          "ipl_hosts": {"cn": "https://127.0.0.1:9", "brand": "https://127.0.0.1:9", "global": "https://127.0.0.1:9"},
          "domains": {"cn": ["https://127.0.0.1:9"], "brand": ["https://127.0.0.1:9"], "global": ["https://127.0.0.1:9"]},
          "doh_servers": [],
          "gateway": {"cn": ")" + gateway + R"(", "brand": ")" + gateway + R"(", "global": ")" +
                                                                          gateway + R"("}})");
        testkit::WriteFile(
            program_ / "resource/res.xml",
            R"(<Res><Xml id="XML_LAUNCHER" path="skin/launcher.xml"/>)"
            R"(<Xml id="XML_LANG_LIST" path="lang/lang.xml"/><Xml id="en" path="lang/en.json"/></Res>)");
        testkit::WriteFile(program_ / "resource/skin/launcher.xml", kSkin);
        testkit::WriteFile(program_ / "resource/lang/lang.xml",
                           R"(<language><item key="en">English</item></language>)");
        if (lang) {
            testkit::WriteFile(program_ / "resource/lang/en.json", R"({"GAME_NAME": "Demo Game"})");
        }
    }
    // Where one launcher runs: its program folder, home, runtime folder and output files. The test's own
    // is the fixture's; a case that runs several launchers at once gives each a place of its own.
    using Place = testkit::ProgramPlace;
    Place Own() const { return {program_, home_, run_, out_, err_}; }
    // A place of its own in the test's folder, with a copy of the program folder as laid out now.
    Place NewPlace(const std::string& name) const {
        return testkit::NewProgramPlace(dir_.path() / "places" / name, program_);
    }
    // This process's environment (the sanitizer options included) without a display or session bus, with
    // the program, home, runtime and registry folders of the place; headless (asked for by name) unless a
    // display is given, "" for none at all; with `more` entries ("NAME=value") on top.
    std::vector<std::string> Env(std::optional<std::string> display = std::nullopt,
                                 const std::optional<Place>& at = std::nullopt,
                                 const std::vector<std::string>& more = {}) const {
        const Place place = at.value_or(Own());
        std::vector<std::string> env{
            "VANTOR_PROGRAM_DIR=" + place.program.string(), "HOME=" + place.home.string(),
            "XDG_CONFIG_HOME=" + (place.home / ".config").string(), "XDG_RUNTIME_DIR=" + place.run.string(),
            "VANTOR_REGISTRY_DIR=" + (place.home / "registry").string(),
            // A bus that is not there: the tray never reaches the person's session.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (place.run / "no-bus").string()};
        if (!display) {
            env.push_back("VANTOR_HEADLESS=1");
        } else if (!display->empty()) {
            env.push_back("DISPLAY=" + *display);
        }
        env.insert(env.end(), more.begin(), more.end());
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" &&
                name != "VANTOR_HEADLESS" && name != "VANTOR_PROGRAM_DIR" && name != "HOME" &&
                name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" && name != "VANTOR_REGISTRY_DIR" &&
                name != "DBUS_SESSION_BUS_ADDRESS" && name != "XAUTHORITY") {
                env.push_back(entry);
            }
        }
        return env;
    }
    pid_t Start(std::vector<std::string> args = {}) {
        return testkit::Spawn(VANTOR_LAUNCHER_EXE, {.args = std::move(args), .env = Env()});
    }
    // The launcher with its standard output and error into the place's out and err, headless unless a
    // display is given.
    pid_t StartCaptured(std::vector<std::string> args, std::optional<std::string> display = std::nullopt,
                        const std::optional<Place>& at = std::nullopt,
                        const std::vector<std::string>& more = {}) {
        const Place place = at.value_or(Own());
        return testkit::Spawn(VANTOR_LAUNCHER_EXE, {.args = std::move(args),
                                                    .env = Env(std::move(display), place, more),
                                                    .output = place.out,
                                                    .error = place.err});
    }
    // Waits for the running launcher's hand-over socket (the main window is up once it listens).
    bool WaitListening(std::chrono::seconds timeout = std::chrono::seconds(30),
                       const std::optional<Place>& at = std::nullopt) {
        const fs::path run = at.value_or(Own()).run;
        return testkit::WaitUntil(
            [&] {
                for (const auto& entry : fs::directory_iterator(run)) {
                    if (entry.is_socket()) {
                        return true;
                    }
                }
                return false;
            },
            {}, timeout);
    }
    std::string Log(const std::optional<Place>& at = std::nullopt) const {
        std::string all;
        const fs::path folder = at.value_or(Own()).home / ".vantor/launcher/uat";
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                all += ReadAll(entry.path());
            }
        }
        return all;
    }

    testkit::TempDir dir_;
    fs::path program_ = dir_.path() / "program";
    fs::path home_ = dir_.path() / "home";
    fs::path run_ = dir_.path() / "run";
    fs::path out_ = dir_.path() / "stdout.txt";
    fs::path err_ = dir_.path() / "stderr.txt";
};

TEST_F(LauncherProgram, StartUpFailuresEndWithTheirCodes) {
    struct Case {
        bool ver, init, lang;
        int code;
        // Written over the language file: a file that is no JSON object counts as none.
        const char* lang_text = nullptr;
    };
    for (const Case c : {Case{false, true, true, kExitNoVersionFile},
                         Case{true, false, true, kExitInitFailed}, Case{true, true, false, kExitNoLanguage},
                         Case{true, true, true, kExitNoLanguage, R"({"GAME_NAME": )"},
                         Case{true, true, true, kExitNoLanguage, R"(["GAME_NAME"])"}}) {
        SCOPED_TRACE(c.lang_text ? c.lang_text : std::to_string(c.code));
        fs::remove_all(program_ / "resource");
        fs::create_directories(program_ / "resource/data");
        Lay(c.ver, c.init, c.lang);
        if (c.lang_text) {
            testkit::WriteFile(program_ / "resource/lang/en.json", c.lang_text);
        }
        EXPECT_EQ(testkit::WaitExit(Start()), c.code);
        if (c.lang_text) {
            EXPECT_NE(Log().find("lang file is no JSON object, refused. name:en."), std::string::npos)
                << Log();
        }
    }
}

TEST_F(LauncherProgram, ASecondStartHandsOverAndASignalEndsTheFirstInOrder) {
    // The gateway's vornway answer makes the publisher the SDK host as well.
    publisher::TestServer pub{{.tls = true}};
    ASSERT_TRUE(pub.ok());
    sdkservice::SdkService sdk;
    LayWithPublisher(pub, sdk);
    const pid_t first = Start();
    ASSERT_TRUE(WaitListening()) << Log();
    EXPECT_EQ(testkit::WaitExit(Start({"--auto_start=1"})), kExitAlreadyRunning);
    // Arguments the launcher does not know are handed over all the same, and the running launcher logs
    // them as a start of its own would: the second start has no file log. A word with a line break stays
    // on its one line.
    EXPECT_EQ(testkit::WaitExit(Start({"--bogus", "w\r\n[launcher] init: forged\x1b[2J"})),
              kExitAlreadyRunning);
    for (const char* arg : {"--bogus", "w\\r\\n[launcher] init: forged\\x1B[2J"}) {
        EXPECT_TRUE(testkit::WaitUntil(
            [&] {
                return Log().find(std::string("[launcher] argument ignored: ") + arg) != std::string::npos;
            },
            {}, std::chrono::seconds(30), std::chrono::milliseconds(50)))
            << arg << "\n"
            << Log();
    }
    kill(first, SIGTERM);
    EXPECT_EQ(testkit::WaitExit(first), kExitNormal);
    const std::string log = Log();
    // Start-up, then the exit in its fixed order.
    std::size_t at = 0;
    for (const char* step :
         {"[launcher] init: delegate", "[launcher] init: settings", "[launcher] init: upgrade controller",
          "[launcher] call exit launcher (0)", "[launcher] exit: language saved",
          "[launcher] exit: single instance released", "[launcher] exit: upgrade controller stopped",
          "[launcher] exit: delegate shut down", "[launcher] exit: downloads stopped",
          "[launcher] exit: game watcher stopped", "[launcher] exit: worker pool stopped",
          "[launcher] exit: SDK requests stopped", "[launcher] message loop ended"}) {
        const std::size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log;
        at = found;
    }
    EXPECT_NE(log.find("command line of a second start"), std::string::npos);
    EXPECT_EQ(log.find("\n[launcher] init: forged"), std::string::npos) << log;
    EXPECT_EQ(log.find("argument ignored: --auto_start"), std::string::npos) << log;
    // The start-up delegate asked the gateway and, with the SDK address of its answer, the user agreement.
    EXPECT_EQ(sdk.VornwayRequests(), 1u);
    EXPECT_EQ(sdk.UserAgreementBodies(), std::vector<std::string>{R"({"app_id":1,"env_id":"uat"})"});
}

TEST_F(LauncherProgram, HelpGetsTheUsageBeforeAnythingRuns) {
    // No program folder at all: nothing of the start-up may run (it would end with "ver.dat file does not
    // exist" and 1).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
          std::vector<std::string>{"--auto_start=1", "--bogus", "--help"}}) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(testkit::WaitExit(StartCaptured(args)), kExitNormal);
        const std::string out = ReadAll(out_);
        EXPECT_NE(out.find("Usage: vantorLauncher [--auto_start=1]"), std::string::npos) << out;
        EXPECT_EQ(ReadAll(err_), "");
    }
}

TEST_F(LauncherProgram, ArgumentsItDoesNotKnowAreIgnoredWithAWarning) {
    // Without the language's text the start ends (159) once the log runs.
    Lay(true, true, false);
    EXPECT_EQ(testkit::WaitExit(StartCaptured(
                  {"--bogus", "-x", "stray", "--auto_start=1", "w\r\n[launcher] init: forged\x1b[2J"})),
              kExitNoLanguage);
    const std::string log = Log();
    // A word with a line break stays on its one line, its control characters written as escapes.
    for (const char* arg : {"--bogus", "-x", "stray", "w\\r\\n[launcher] init: forged\\x1B[2J"}) {
        EXPECT_NE(log.find(std::string("[launcher] argument ignored: ") + arg), std::string::npos)
            << arg << "\n"
            << log;
    }
    EXPECT_EQ(log.find("\n[launcher] init: forged"), std::string::npos) << log;
    EXPECT_EQ(log.find("argument ignored: --auto_start"), std::string::npos) << log;
}

// A start that fails once the set-up has begun (here without a readable skin, so without the language's
// text: 159) ends what the set-up started, its worker pools and its telemetry with the log producers, before
// the program's statics go, and reports no launcher exit: the launcher never ran. Two ways the telemetry is
// busy then, one start each:
// - the install GUID unknown: the device query is answered only while the program ends (held until the
//   exit has stopped the worker pool). Its handler reaches the reporter, whose log producers ask for tokens
//   through a function-static client: it must be done before the program's statics go, so its GUID line is
//   in the log, which ends last;
// - the GUID stored: the reporter's producers run from the start, so an exit event would reach the
//   publisher's log service.
TEST_F(LauncherProgram, AStartThatFailsAfterTheSetUpJoinsWhatItStartedAndReportsNoExit) {
    publisher::TestServer pub{{.tls = true}};
    ASSERT_TRUE(pub.ok());
    sdkservice::SdkService sdk;
    LayWithPublisher(pub, sdk);
    // An application key, so the telemetry's token requests are signed as the log service checks them.
    const std::string app_key = "00112233445566778899aabbccddeeff";
    std::string init = kInit;
    init.insert(init.rfind('}'), R"(, "nonprod_app_key": ")" + app_key + "\"");
    Scramble(init, program_ / "resource/data/init.dat");
    slsservice::SlsService sls({.app_id = 1, .app_key = app_key});
    sls.Install(pub.server());
    // Verbose: the GUID's handling and the log producers show in the log.
    testkit::WriteFile(home_ / ".vantor/cfg.data", R"({"trace_mode": 1})");
    // A skin description that cannot be read: no language list, so no language text.
    testkit::WriteFile(program_ / "resource/res.xml", "<Res>");

    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
        bool released = false;
    };
    const auto hold = std::make_shared<Hold>();
    // Whatever happens, no held answer outlasts the test.
    const std::shared_ptr<void> release_all(nullptr, [hold](void*) {
        {
            std::lock_guard lock(hold->mutex);
            hold->released = true;
        }
        hold->changed.notify_all();
    });
    const auto release = [&] {
        std::lock_guard lock(hold->mutex);
        hold->released = true;
        hold->changed.notify_all();
    };
    const auto answer = pub->routes().Find("POST", sdkservice::kQueryDevicePath);
    ASSERT_TRUE(answer);
    pub->routes().Add(
        "POST", sdkservice::kQueryDevicePath, [hold, answer](const publisher::Request& request) {
            std::unique_lock lock(hold->mutex);
            hold->asked = true;
            hold->changed.notify_all();
            hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
            lock.unlock();
            return (*answer)(request);
        });
    const auto check_end = [&](pid_t launcher) {
        EXPECT_EQ(testkit::WaitExit(launcher, std::chrono::seconds(60)), kExitNoLanguage);
        const std::string err = ReadAll(err_);
        EXPECT_NE(err.find("language is not exist."), std::string::npos) << err;
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
        const std::string log = Log();
        EXPECT_NE(log.find("envptr guid assigned"), std::string::npos) << log;
        EXPECT_EQ(log.find("[launcher] call exit launcher"), std::string::npos) << log;
        for (const auto& batch : sls.Batches()) {
            for (const auto& entry : batch.group.logs) {
                for (const auto& [key, value] : entry.contents) {
                    EXPECT_FALSE(key == "event_name" && value == "launcher_logout") << batch.logstore;
                }
            }
        }
    };
    {
        SCOPED_TRACE("the device query answered while the program ends");
        const pid_t launcher = StartCaptured({});
        EXPECT_TRUE(testkit::WaitUntil(
            [&] {
                std::lock_guard lock(hold->mutex);
                return hold->asked;
            },
            {}, std::chrono::seconds(30)))
            << Log();
        EXPECT_TRUE(testkit::WaitForText(err_, "language is not exist.", std::chrono::seconds(30)));
        EXPECT_TRUE(testkit::WaitUntil(
            [&] { return Log().find("[launcher] exit: worker pool stopped") != std::string::npos; }, {},
            std::chrono::seconds(30)))
            << Log();
        release();
        check_end(launcher);
    }
    {
        SCOPED_TRACE("the GUID stored, the log producers running");
        fs::remove_all(home_ / ".vantor/launcher");
        {
            testkit::ScopedEnv registry("VANTOR_REGISTRY_DIR", (home_ / "registry").string());
            PULIB::CRegistry keys;
            keys.SetRoot(PULIB::kHkeyCurrentUser);
            ASSERT_EQ(keys.WriteValue(L"SOFTWARE\\Microsoft\\zaphor\\1", L"InstallGuid",
                                      L"v2-0123456789abcdef0123456789abcdef", PULIB::kRegSz),
                      0u);
        }
        check_end(StartCaptured({}));
        EXPECT_NE(Log().find("log_config_pre: logstore=client-42"), std::string::npos) << Log();
        EXPECT_EQ(sdk.DeviceQueries().size(), 1u);  // the first start's only
    }
}

// A launcher without a display it can open would run where nobody sees it, and its instance lock would
// hand every later start over to it: it ends before it takes the lock, with one clear line on the standard
// error stream and in its log, which logs its ignored arguments too. No display named (headless is only
// for what asks for it by name), one that cannot be opened (the diagnosis after SDL's start says why), one
// whose name would forge a log line, and those whose start can only wait, ended at the start's limit by the
// stall handler: a server that never answers, one that stops halfway through its answer, and one that
// answers every other connection (the first, or the second). One launcher each, all at once: the waits
// overlap.
TEST_F(LauncherProgram, WithoutADisplayItCanOpenTheStartEndsBeforeTheLockWithAClearMessage) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    Lay(true, true, true);
    testkit::UnusableDisplays displays;
    std::string error;
    ASSERT_TRUE(displays.Start(xvfb, DuiLib::kDisplayStartLimit.count(), &error)) << error;
    std::vector<std::pair<Place, pid_t>> started;
    for (const testkit::UnusableDisplay& c : displays.forms()) {
        const Place place = NewPlace(std::to_string(started.size()));
        started.emplace_back(place, StartCaptured({"--bogus"}, c.display, place));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const testkit::UnusableDisplay& c = displays.forms()[i];
        const auto& [place, pid] = started[i];
        SCOPED_TRACE(c.display);
        EXPECT_EQ(testkit::WaitExit(pid, DuiLib::kDisplayStartLimit * 3), kExitInitFailed);
        const std::string err = ReadAll(place.err);
        const std::string log = Log(place);
        const std::string wanted =
            "The launcher cannot open its window: the display \"" + c.shown + "\" cannot be opened (" + c.why;
        EXPECT_NE(err.find(wanted), std::string::npos) << err;
        EXPECT_NE(log.find(wanted), std::string::npos) << log;
        EXPECT_NE(log.find("[launcher] argument ignored: --bogus"), std::string::npos) << log;
        // A line break in the display's name reaches neither as one: no line of its own starts there.
        const std::string forged = std::string("\n") + testkit::kForgedLogLine;
        EXPECT_EQ(err.find(forged), std::string::npos) << err;
        EXPECT_EQ(log.find(forged), std::string::npos) << log;
        // No instance lock was taken (its file would be left in the runtime folder): a later start is not
        // handed over to a launcher nobody sees.
        for (const auto& entry : fs::directory_iterator(place.run)) {
            EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
        }
    }
}

// A TCP display whose host name's lookup never answers (a resolver whose server is gone waits minutes):
// the lookup is part of the display's start, so the start's limit ends it, as a silent server.
TEST_F(LauncherProgram, ADisplayWhoseHostNameLookupNeverAnswersEndsTheStartAtTheLimit) {
    Lay(true, true, true);
    std::string why_not;
    const pid_t pid =
        testkit::SpawnWithUnansweredNameLookups(VANTOR_LAUNCHER_EXE,
                                                {.args = {"--bogus"},
                                                 .env = Env(std::string(testkit::kUnansweredHost) + ":0"),
                                                 .output = out_,
                                                 .error = err_},
                                                &why_not);
    if (pid < 0) {
        GTEST_SKIP() << why_not;
    }
    EXPECT_EQ(testkit::WaitExit(pid, DuiLib::kDisplayStartLimit * 3), kExitInitFailed);
    const std::string wanted = "The launcher cannot open its window: the display \"" +
                               std::string(testkit::kUnansweredHost) +
                               ":0\" cannot be opened (it did not answer within " +
                               std::to_string(DuiLib::kDisplayStartLimit.count()) + " seconds)";
    EXPECT_NE(ReadAll(err_).find(wanted), std::string::npos) << ReadAll(err_);
    EXPECT_NE(Log().find(wanted), std::string::npos) << Log();
    EXPECT_NE(Log().find("[launcher] argument ignored: --bogus"), std::string::npos) << Log();
}

// The displays every Xlib program opens are the launcher's too, where a connection of its own before SDL's
// made it fail or wait: one forwarded by ssh -X (its SSH client closes a connection without the cookie of
// XAUTHORITY), an Xvfb that resets when its last client leaves (no connection of the launcher may end before
// its window is up: the next would meet the reset), and one that answers each of SDL's connections after
// 6 s. The window shows on each, all at once, and SIGTERM ends them normally.
TEST_F(LauncherProgram, EveryDisplayThatXlibOpensShowsTheWindow) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    const std::string xauth = testkit::FindProgram("xauth");
    if (xvfb.empty() || xauth.empty()) {
        GTEST_SKIP() << "Xvfb or xauth is not installed (Debian packages xvfb, xauth)";
    }
    publisher::TestServer pub{{.tls = true}};
    ASSERT_TRUE(pub.ok());
    sdkservice::SdkService sdk;
    LayWithPublisher(pub, sdk);
    testkit::UsableDisplays displays;
    std::string error;
    ASSERT_TRUE(displays.Start(xvfb, xauth, std::chrono::seconds(6), &error)) << error;
    std::vector<std::pair<Place, pid_t>> started;
    for (const testkit::UsableDisplay& d : displays.forms()) {
        const Place place = NewPlace(std::to_string(started.size()));
        started.emplace_back(place, StartCaptured({}, d.display, place, d.env));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const testkit::UsableDisplay& d = displays.forms()[i];
        const auto& [place, pid] = started[i];
        SCOPED_TRACE(d.name);
        EXPECT_TRUE(testkit::WindowShowsThrough(d, pid, DuiLib::kDisplayStartLimit * 3))
            << ReadAll(place.err) << Log(place);
        EXPECT_EQ(d.relay->Ended(), 0) << "a connection of the launcher ended before its window was up";
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const auto& [place, pid] = started[i];
        SCOPED_TRACE(displays.forms()[i].name);
        kill(pid, SIGTERM);
        EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), kExitNormal);
        EXPECT_EQ(ReadAll(place.err).find("cannot open its window"), std::string::npos) << ReadAll(place.err);
    }
}

// Whether the process's window is mapped on the X server `display` (by the process's own _NET_WM_PID).
bool WindowShows(const std::string& display, pid_t pid,
                 std::chrono::milliseconds limit = DuiLib::kDisplayStartLimit * 3) {
    return testkit::WaitUntil([&] { return !testkit::MappedWindows(display, pid).empty(); }, {}, limit);
}

// The toolkit's line once the display's start is over: the first frame of the window is shown.
constexpr const char* kFirstFrameShown = "the display's start is over: the first frame is shown";

// The crash reports a place's launcher wrote (its dump folder).
std::vector<fs::path> CrashReports(const testkit::ProgramPlace& place) {
    std::vector<fs::path> reports;
    const fs::path folder = place.home / ".vantor/launcher/dump";
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            reports.push_back(entry.path());
        }
    }
    return reports;
}

// An X server that ends under the launcher's window (a logout or a closed ssh -X session end it with
// SIGTERM; a crash kills it) is an ordinary end of the session: the launcher ends by itself, in order (the
// normal exit, as on a signal) and without a crash or a crash report. Xlib's own handling called exit()
// under the launcher's threads and windows, and the static destructors freed what they still used.
TEST_F(LauncherProgram, AnXServerThatEndsEndsTheLauncherInOrder) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    publisher::TestServer pub{{.tls = true}};
    ASSERT_TRUE(pub.ok());
    sdkservice::SdkService sdk;
    LayWithPublisher(pub, sdk);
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
        r.pid = StartCaptured({}, r.server.display(), r.place);
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.signal);
        ASSERT_TRUE(WindowShows(r.server.display(), r.pid)) << ReadAll(r.place.err) << Log(r.place);
        ASSERT_TRUE(testkit::WaitUntil([&] {
            return Log(r.place).find(kFirstFrameShown) != std::string::npos;
        })) << Log(r.place);
        r.server.Signal(r.signal);
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.signal);
        EXPECT_EQ(testkit::WaitExit(r.pid, std::chrono::seconds(60)), kExitNormal) << ReadAll(r.place.err);
        const std::string log = Log(r.place);
        std::size_t at = 0;
        for (const char* step :
             {"the connection to the display", "[launcher] ending on the loss of the display",
              "[launcher] message loop ended"}) {
            at = log.find(step, at);
            EXPECT_NE(at, std::string::npos) << step << "\n" << log;
        }
        EXPECT_EQ(log.find("did not end within"), std::string::npos) << log;
        EXPECT_EQ(CrashReports(r.place), std::vector<fs::path>{});
    }
}

// A server may refuse a request the toolkit does not expect: here the attach of SDL's own shared memory,
// after the toolkit's test attach was granted. The error is logged once and the launcher goes on; Xlib's own
// handling called exit() under its threads.
TEST_F(LauncherProgram, AnXErrorOfARequestLeavesTheLauncherRunning) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    Lay(true, true, true);
    testkit::Xvfb server;
    std::string error;
    ASSERT_TRUE(server.Start(xvfb, &error)) << error;
    const int shm = testkit::ExtensionMajor(server.display(), "MIT-SHM");
    ASSERT_GE(shm, 128);
    testkit::XRelay relay;
    ASSERT_TRUE(relay.Start(
        server.display(),
        {.request = testkit::AtStep(testkit::XStep::kSharedMemory, shm, testkit::XRequestFate::kRefuse)},
        &error))
        << error;
    const pid_t pid = StartCaptured({}, relay.display());
    ASSERT_TRUE(WindowShows(server.display(), pid)) << ReadAll(err_) << Log();
    const std::string refused = "X error 1 (BadRequest";
    ASSERT_TRUE(testkit::WaitUntil([&] { return Log().find(refused) != std::string::npos; })) << Log();
    ASSERT_TRUE(testkit::WaitUntil([&] { return Log().find(kFirstFrameShown) != std::string::npos; }))
        << Log();
    kill(pid, SIGTERM);
    EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), kExitNormal) << ReadAll(err_);
    const std::string log = Log();
    EXPECT_EQ(log.find(refused), log.rfind(refused)) << "logged more than once:\n" << log;
    EXPECT_EQ(CrashReports(Own()), std::vector<fs::path>{});
}

// A server that stops answering after SDL's start and before the first frame (at the first window's making,
// its map, either shared-memory attach of its first frame, and between those: the start-up's queries of the
// monitors, for telemetry's screen size and the DPI, and the window's centring) held the launcher for good,
// its instance lock with it: every later start was handed over to it. The start's limit ends it with the
// refusal, and the process takes its lock along; one whose connection ends there ends at once. A start that
// was killed while the server made it wait on its shared memory leaves no segment. The next start in each
// place on a working display shows its window. And a start without its version file, whose box asks for a
// display that never answers, or whose server stops answering while the box comes up (in a process of its
// own), ends with its own line and code, not the toolkit's.
TEST_F(LauncherProgram, ADisplayThatStopsAnsweringBeforeTheFirstFrameEndsTheStart) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    Lay(true, true, true);
    testkit::StoppingDisplays displays;
    std::string error;
    ASSERT_TRUE(displays.Start(xvfb, DuiLib::kDisplayStartLimit.count(), &error)) << error;
    testkit::SilentXServer silent;
    ASSERT_TRUE(silent.Start(&error)) << error;
    std::vector<std::pair<Place, pid_t>> started;
    for (const testkit::StoppingDisplay& d : displays.forms()) {
        const Place place = NewPlace(std::to_string(started.size()));
        started.emplace_back(place, StartCaptured({}, d.display, place));
    }
    const Place no_version = NewPlace("no-version");
    fs::remove(no_version.program / "resource/data/ver.dat");
    const pid_t no_version_pid = StartCaptured({}, silent.display(), no_version);
    // The whole server stops at the box's window.
    constexpr int kCreateWindow = 1;
    testkit::XRelay stopping_at_box;
    ASSERT_TRUE(stopping_at_box.Start(
        displays.server(), {.request = testkit::AtRequest(kCreateWindow, 0, testkit::XRequestFate::kStop)},
        &error))
        << error;
    const Place no_version_box = NewPlace("no-version-box");
    fs::remove(no_version_box.program / "resource/data/ver.dat");
    const pid_t no_version_box_pid = StartCaptured({}, stopping_at_box.display(), no_version_box);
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
            EXPECT_EQ(testkit::WaitExit(pid, DuiLib::kDisplayStartLimit * 3), kExitInitFailed);
            const std::string wanted = "The launcher cannot open its window: the display \"" + d.display +
                                       "\" cannot be opened (" + d.why;
            EXPECT_NE(ReadAll(place.err).find(wanted), std::string::npos) << ReadAll(place.err);
            EXPECT_NE(Log(place).find(wanted), std::string::npos) << Log(place);
        }
        EXPECT_EQ(testkit::SharedMemoryLeftBy(pid), std::vector<int>{}) << "a segment of the start is left";
    }
    for (const auto& [place, pid, display] :
         {std::tuple{no_version, no_version_pid, silent.display()},
          std::tuple{no_version_box, no_version_box_pid, stopping_at_box.display()}}) {
        SCOPED_TRACE(display);
        EXPECT_EQ(testkit::WaitExit(pid, DuiLib::kDisplayStartLimit * 3), kExitNoVersionFile);
        const std::string err = ReadAll(place.err);
        EXPECT_NE(err.find("message: ver.dat file does not exist"), std::string::npos) << err;
        EXPECT_NE(err.find("message: The launcher cannot open its window: the display \"" + display +
                           "\" cannot be opened (it did not answer within"),
                  std::string::npos)
            << err;
    }
    // Each launcher held its lock until it ended: the next start in its place is not handed over.
    std::vector<pid_t> again;
    for (const auto& [place, pid] : started) {
        again.push_back(StartCaptured({}, displays.server(), place));
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        const Place& place = started[i].first;
        SCOPED_TRACE(displays.forms()[i].name);
        EXPECT_TRUE(WindowShows(displays.server(), again[i])) << ReadAll(place.err) << Log(place);
        kill(again[i], SIGTERM);
        EXPECT_EQ(testkit::WaitExit(again[i], std::chrono::seconds(60)), kExitNormal);
    }
}

// Whether every instance lock file in the place's runtime folder can be taken now: no process holds one.
bool LocksFree(const testkit::ProgramPlace& place) {
    for (const auto& entry : fs::directory_iterator(place.run)) {
        if (entry.path().extension() != ".lock") {
            continue;
        }
        const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (!taken) {
            return false;
        }
    }
    return true;
}

// A start-up box (no version file, no language text) is drawn by another process than the launcher: a fork
// of it (SDL's own box), or zenity, which SDL starts from such a fork where the server lacks the core fonts
// its own box draws with. That process outlived the launcher: with the launcher's signals blocked, parked
// by the display's loss handler it inherited, or waiting on a server that stopped, it kept the instance lock
// and every later start was handed over to it. Whatever ends the launcher while the box is up (its server
// ended or stopped, a signal) ends the box's process too: no process of the launcher's group is left, its
// lock is free, and the next start on a working display shows its window.
TEST_F(LauncherProgram, AStartUpBoxEndsWithTheLauncher) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    if (testkit::FindProgram("zenity").empty()) {
        GTEST_SKIP() << "zenity is not installed (Debian package zenity)";
    }
    Lay(true, true, true);
    enum class Missing { kVersionFile, kLanguageText };
    enum class End { kServerEnded, kServerStopped, kSigterm };
    struct Form {
        const char* name;
        Missing missing;
        // SDL's own box; else zenity's.
        bool core_fonts;
        End end;
        // The launcher's exit code: a forced end's, the start's limit's (151), the box's own (1, 159). A
        // server that ends under the language box ends the start either way, as whichever thread meets the
        // loss first decides: the box's wait, or the probe of the server that runs beside it.
        std::vector<int> codes;
        testkit::Xvfb server{};
        Place place{};
        pid_t pid = -1;
    };
    const int limit = kExitInitFailed;
    Form forms[] = {
        {"version box, server ended", Missing::kVersionFile, true, End::kServerEnded, {kExitNoVersionFile}},
        {"version box, server stopped",
         Missing::kVersionFile,
         true,
         End::kServerStopped,
         {kExitNoVersionFile}},
        {"language box, server ended",
         Missing::kLanguageText,
         true,
         End::kServerEnded,
         {limit, kExitNoLanguage}},
        {"language box, server stopped", Missing::kLanguageText, true, End::kServerStopped, {limit}},
        {"language box, SIGTERM", Missing::kLanguageText, true, End::kSigterm, {SignalExit::kForcedEndCode}},
        {"zenity's language box, server stopped",
         Missing::kLanguageText,
         false,
         End::kServerStopped,
         {limit}},
        {"zenity's version box, SIGTERM",
         Missing::kVersionFile,
         false,
         End::kSigterm,
         {SignalExit::kForcedEndCode}},
    };
    const auto missing_file = [](const Form& f) {
        return f.place.program /
               (f.missing == Missing::kVersionFile ? "resource/data/ver.dat" : "resource/lang/en.json");
    };
    for (Form& f : forms) {
        std::string error;
        ASSERT_TRUE(f.server.Start(xvfb, &error, "1280x1024x24", "", false, f.core_fonts)) << error;
        f.place = NewPlace(std::to_string(&f - forms));
        fs::rename(missing_file(f), f.place.program / "missing");
        f.pid = StartCaptured({}, f.server.display(), f.place);
    }
    for (Form& f : forms) {
        SCOPED_TRACE(f.name);
        // The box is the only window: the launcher's own comes after it.
        ASSERT_TRUE(testkit::WaitUntil([&] { return !testkit::MappedWindows(f.server.display()).empty(); },
                                       {}, DuiLib::kDisplayStartLimit * 3))
            << ReadAll(f.place.err) << Log(f.place);
        // The box's process takes the signals the launcher takes, by their default action: none blocked.
        for (const pid_t pid : testkit::RunningOf(f.pid)) {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
                EXPECT_TRUE(pid == f.pid || !testkit::BlocksSignal(pid, signal))
                    << signal << " " << testkit::DescribeProcess(pid);
            }
        }
        switch (f.end) {
            case End::kServerEnded:
                f.server.Signal(SIGTERM);
                break;
            case End::kServerStopped:
                f.server.Signal(SIGSTOP);
                break;
            case End::kSigterm:
                kill(f.pid, SIGTERM);
                break;
        }
    }
    for (Form& f : forms) {
        SCOPED_TRACE(f.name);
        const int code = testkit::WaitExit(f.pid, DuiLib::kDisplayStartLimit * 3);
        EXPECT_NE(std::find(f.codes.begin(), f.codes.end(), code), f.codes.end()) << code << "\n"
                                                                                  << ReadAll(f.place.err);
        // The box's process ends with the launcher, by the kernel: at once, but not in the same instant.
        EXPECT_TRUE(testkit::WaitUntil([&] { return testkit::RunningOf(f.pid).empty(); }, {},
                                       std::chrono::seconds(30)))
            << [&] {
                   std::string left;
                   for (const pid_t pid : testkit::RunningOf(f.pid)) {
                       left += testkit::DescribeProcess(pid) + "\n";
                   }
                   return left;
               }();
        EXPECT_TRUE(LocksFree(f.place));
        fs::rename(f.place.program / "missing", missing_file(f));
    }
    testkit::Xvfb working;
    std::string error;
    ASSERT_TRUE(working.Start(xvfb, &error)) << error;
    std::vector<pid_t> again;
    for (Form& f : forms) {
        again.push_back(StartCaptured({}, working.display(), f.place));
    }
    for (std::size_t i = 0; i < again.size(); ++i) {
        const Form& f = forms[i];
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(WindowShows(working.display(), again[i])) << ReadAll(f.place.err) << Log(f.place);
        kill(again[i], SIGTERM);
        EXPECT_EQ(testkit::WaitExit(again[i], std::chrono::seconds(60)), kExitNormal);
    }
}

// A server that stops answering while the launcher's window is up (stopped, its forwarding dead) leaves the
// launcher's UI thread waiting in Xlib for good, and the orderly end a signal asks for runs there: past
// its bound the launcher ends at once, its log written out, as a kill would end it. The next start shows its
// window once the server answers again.
TEST_F(LauncherProgram, ASignalEndsALauncherWhoseDisplayStoppedAnsweringWithinItsBound) {
    const std::string xvfb = testkit::FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    Lay(true, true, true);
    testkit::Xvfb server;
    std::string error;
    ASSERT_TRUE(server.Start(xvfb, &error)) << error;
    pid_t pid = StartCaptured({}, server.display());
    ASSERT_TRUE(WindowShows(server.display(), pid)) << ReadAll(err_) << Log();
    ASSERT_TRUE(testkit::WaitUntil([&] { return Log().find(kFirstFrameShown) != std::string::npos; }))
        << Log();
    server.Signal(SIGSTOP);
    kill(pid, SIGTERM);
    EXPECT_EQ(testkit::WaitExit(pid, SignalExit::kEndLimit * 3), SignalExit::kForcedEndCode) << ReadAll(err_);
    // The UI thread may have been waiting in Xlib before the signal came, and never began the end.
    const std::string log = Log();
    EXPECT_NE(log.find("the program did not end within 10 seconds of SIGTERM"), std::string::npos) << log;
    // SDL's segment of the window surface goes once the server lets go of it.
    EXPECT_EQ(testkit::SharedMemoryLeftBy(pid), std::vector<int>{});
    server.Signal(SIGCONT);
    pid = StartCaptured({}, server.display());
    EXPECT_TRUE(WindowShows(server.display(), pid)) << ReadAll(err_) << Log();
    kill(pid, SIGTERM);
    EXPECT_EQ(testkit::WaitExit(pid, std::chrono::seconds(60)), kExitNormal);
}

// A disk of its log that blocks (a FIFO in place of the log file) holds the launcher neither at its end nor
// at its start: SIGTERM ends it within the end's bound, and the forced end says why on the standard error
// stream, also before the file log started. The log's end waited for its stuck writer for good.
TEST_F(LauncherProgram, ASignalEndsTheLauncherWithinItsBoundWhileTheDiskOfItsLogBlocks) {
    Lay(true, true, true);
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
        for (const fs::path& file : testkit::DatedLogFiles(h.place.home / ".vantor/launcher/uat", "main_")) {
            h.disk.push_back(std::make_unique<testkit::BlockingFile>(file, h.with_reader));
        }
        h.pid = StartCaptured({}, std::nullopt, h.place);
    }
    for (Held& h : held) {
        SCOPED_TRACE(h.name);
        if (h.with_reader) {
            ASSERT_TRUE(WaitListening(std::chrono::seconds(60), h.place)) << ReadAll(h.place.err);
        } else {
            // It has taken the signal over; the log's open then holds it.
            ASSERT_TRUE(testkit::WaitUntil([&] { return testkit::BlocksSignal(h.pid, SIGTERM); }, {},
                                           std::chrono::seconds(60)));
        }
        kill(h.pid, SIGTERM);
    }
    for (Held& h : held) {
        SCOPED_TRACE(h.name);
        EXPECT_EQ(testkit::WaitExit(h.pid, SignalExit::kEndLimit * 3), SignalExit::kForcedEndCode)
            << ReadAll(h.place.err);
        EXPECT_NE(
            ReadAll(h.place.err)
                .find("vantorLauncher: the program did not end within 10 seconds of SIGTERM: it ends now, "
                      "as a kill would end it"),
            std::string::npos)
            << ReadAll(h.place.err);
    }
}

TEST(LanguageChoice, RegistrySettingsSystemAndLocalInTurn) {
    struct Case {
        LanguageChoiceInput in;
        LanguageChoice want;
    };
    const Case cases[] = {
        {{"", "", "fr", {"en", "fr"}, {}, "en"}, {"fr", false}},
        {{"de", "ja", "fr", {}, {}, "en"}, {"ja", true}},
        {{"de", "", "fr", {}, {}, "en"}, {"de", false}},
        {{"de", "de", "", {}, {}, "en"}, {"de", false}},
        {{"", "", "pl", {"en", "fr"}, {}, "local"}, {"local", false}},
        {{"", "", "", {"en"}, {}, "en"}, {"en", false}},
        {{"", "", "fr", {}, {"fr"}, "en"}, {"fr", false}},   // the skin's list when none is configured
        {{"", "", "fr", {}, {}, "en"}, {"en", false}},       // no list at all
        {{"", "", "fr", {"frx"}, {}, "en"}, {"en", false}},  // exact codes only
    };
    for (const Case& c : cases) {
        const LanguageChoice got = ChooseLanguage(c.in);
        EXPECT_EQ(got.code, c.want.code) << c.in.registry << "/" << c.in.settings << "/" << c.in.system;
        EXPECT_EQ(got.write_registry, c.want.write_registry) << c.in.registry << "/" << c.in.settings;
    }
}

TEST(LauncherAppObject, PostTaskAfterExitIsDroppedAndASecondExitDoesNothing) {
    auto delegate = std::make_shared<NullAppDelegate>();
    LauncherApp app(LauncherAppWiring{delegate, {}});
    EXPECT_FALSE(app.PostTask([] {}));  // no pool before Init
    app.ExitApp(true);                  // hiding only: not an exit
    EXPECT_FALSE(app.IsExiting());
    app.ExitApp(false);
    app.ExitApp(false);
    EXPECT_EQ(delegate->shutdowns, 1);
    bool ran = false;
    EXPECT_FALSE(app.PostTask([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(LauncherAppObject, ParseVerDatTakesOnlyStringValues) {
    testkit::TempDir dir;
    const fs::path file = dir.path() / "ver.dat";
    testkit::WriteFile(file, R"({"version": "1.2.3", "ver_code": 7})");
    std::string version, code = "keep";
    EXPECT_TRUE(LauncherApp::ParseVerDat(file.wstring(), version, code));
    EXPECT_EQ(version, "1.2.3");
    EXPECT_EQ(code, "keep");
    testkit::WriteFile(file, "not json");
    EXPECT_FALSE(LauncherApp::ParseVerDat(file.wstring(), version, code));
    EXPECT_FALSE(LauncherApp::ParseVerDat((dir.path() / "none").wstring(), version, code));

    // A game folder's version file may be scrambled.
    PULIB::CByteBuffer scrambled;
    ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(R"({"version": "1.0.5", "ver_code": "105"})", scrambled));
    testkit::WriteFile(file, std::string(reinterpret_cast<const char*>(scrambled.data), scrambled.size));
    EXPECT_TRUE(LauncherApp::ParseVerDat(file.wstring(), version, code));
    EXPECT_EQ(version, "1.0.5");
    EXPECT_EQ(code, "105");
}

TEST(LauncherAppObject, HandlersComeAndGoOnTheBus) {
    struct Handler : IMsgHandler {
        bool Handle(int id, MsgPayload payload) override {
            seen.push_back(std::to_string(id) + (PayloadAs<int>(payload) ? " mode" : " none"));
            return true;
        }
        std::vector<std::string> seen;
    };
    LauncherApp app(LauncherAppWiring{std::make_shared<NullAppDelegate>(), {}});
    auto handler = std::make_shared<Handler>();
    EXPECT_TRUE(app.RegisterCmd(12, handler));
    EXPECT_FALSE(app.RegisterCmd(12, std::make_shared<Handler>()));
    EXPECT_TRUE(app.DispatchCmd(12));
    EXPECT_TRUE(app.DispatchCmd(12, 2));
    app.UnregisterCmd(12);
    EXPECT_FALSE(app.DispatchCmd(12));
    EXPECT_EQ(handler->seen, (std::vector<std::string>{"12 none", "12 mode"}));
}

}  // namespace
