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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "duilib/display.h"
#include "publisher/test_server.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/registry.h"
#include "pulib/single_instance.h"
#include "sdkservice/sdk_service.h"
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

    // Headless (asked for by name) unless a display is given, "" for none at all.
    std::vector<std::string> Env(const std::optional<std::string>& display = std::nullopt) const {
        std::vector<std::string> env{"VANTOR_PROGRAM_DIR=" + program_.string(),
                                     "HOME=" + home_.string(),
                                     "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + run_.string(),
                                     "VANTOR_REGISTRY_DIR=" + (home_ / "registry").string(),
                                     "VANTOR_MACHINE_ID_FILE=" + machine_id_.string()};
        if (!display)
            env.push_back("VANTOR_HEADLESS=1");
        else if (!display->empty())
            env.push_back("DISPLAY=" + *display);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" &&
                name != "VANTOR_HEADLESS" && name != "VANTOR_PROGRAM_DIR" && name != "HOME" &&
                name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" && name != "VANTOR_REGISTRY_DIR" &&
                name != "VANTOR_MACHINE_ID_FILE")
                env.push_back(entry);
        }
        return env;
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
        return testkit::RunToExit(VANTOR_UPDATE_EXE, options,
                                  DuiLib::kDisplayAnswerLimit + std::chrono::seconds(60));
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

    std::string Log(const std::string& env_id = "uat") const {
        std::string all;
        const fs::path folder = home_ / ".vantor/launcher" / env_id;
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
// download's box would wait for an answer for good. No display named, one that cannot be opened, one that
// accepts the connection and never answers (ended at the time limit), one whose name would forge a log
// line: it ends before its start-up.
TEST_F(UpdateProgram, WithoutADisplayItCanOpenTheStartEndsWithAClearMessage) {
    LayShippedResources();
    testkit::SilentXServer silent;
    std::string error;
    ASSERT_TRUE(silent.Start(&error)) << error;
    for (const testkit::UnusableDisplay& c :
         testkit::UnusableDisplays(silent, DuiLib::kDisplayAnswerLimit.count())) {
        SCOPED_TRACE(c.display);
        ClearLog();
        fs::remove_all(run_);
        fs::create_directories(run_);
        chmod(run_.c_str(), 0700);
        EXPECT_EQ(Run(Args({"--colour=red"}), dir_.path() / "stdout.txt", c.display), 0);
        const std::string wanted =
            "The updater cannot open its window: the display \"" + c.shown + "\" cannot be opened (" + c.why;
        EXPECT_NE(ReadAll(stderr_).find(wanted), std::string::npos) << ReadAll(stderr_);
        const std::string log = Log();
        EXPECT_NE(log.find(wanted), std::string::npos) << log;
        // A line break in the display's name reaches neither as one: no line of its own starts there.
        const std::string forged = std::string("\n") + testkit::kForgedLogLine;
        EXPECT_EQ(ReadAll(stderr_).find(forged), std::string::npos) << ReadAll(stderr_);
        EXPECT_EQ(log.find(forged), std::string::npos) << log;
        EXPECT_NE(log.find("argument ignored: --colour"), std::string::npos) << log;
        // It ended before the start-up (which takes the lock): the gateway was not asked, no lock was
        // taken (its file would be left in the runtime folder).
        EXPECT_EQ(log.find("start update launcher."), std::string::npos) << log;
        EXPECT_EQ(sdk_.VornwayRequests(), 0u);
        for (const auto& entry : fs::directory_iterator(run_))
            EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    }
    EXPECT_GE(silent.Connections(), 1);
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
    EXPECT_EQ(Run(Args()), 0);
    EXPECT_EQ(sdk_.VornwayRequests(), 0u);
    EXPECT_EQ(Log(), "");
    LayVersion("prod1", 100);
    EXPECT_EQ(Run(Args()), 0);
    EXPECT_EQ(sdk_.VornwayRequests(), 1u);
    EXPECT_NE(Log("prod1").find("show language is: en."), std::string::npos) << Log("prod1");
}

}  // namespace

// The program as it ships: the real skin and the update window made by CUpdateApp, downloading the
// installer from the deployment's host, running it and starting the new launcher of the install folder.
class UpdateProgramFlow : public UpdateProgram {};

TEST_F(UpdateProgramFlow, TheRealWindowDownloadsInstallsAndStartsTheLauncher) {
    LayShippedResources();
    testkit::WriteFile(program_ / "resource/data/endpoints.json",
                       R"({"domains": {"cn": [")" + base_ + R"("], "brand": [")" + base_ +
                           R"("], "global": [")" + base_ + R"("]}, "doh_servers": [],
                           "gateway": {"cn": ")" +
                           base_ + R"(", "brand": ")" + base_ + R"(", "global": ")" + base_ + R"("}})");
    const std::string stub = ReadAll(VANTOR_STUB_PROGRAM);
    pub_.Write("launcher/1.1.0/qds_setup", stub);
    const fs::path install = dir_.path() / "installed";
    fs::create_directories(install);
    fs::copy_file(VANTOR_STUB_PROGRAM, install / "vantorLauncher");
    const fs::path record = dir_.path() / "record.txt";
    testkit::ScopedEnv record_env("VANTOR_STUB_RECORD", record.string());
    {
        testkit::ScopedEnv registry("VANTOR_REGISTRY_DIR", (home_ / "registry").string());
        PULIB::CRegistry keys;
        const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{uat}_is1";
        ASSERT_EQ(keys.WriteValue(key, L"InstallLocation", install.wstring(), PULIB::kRegSz), 0u);
        ASSERT_EQ(keys.WriteValue(key, L"LauncherName", L"vantorLauncher", PULIB::kRegSz), 0u);
    }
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
