// The application object's start-up steps in process, over a temp program folder and the file-backed
// registry store: the gid file, the HTTP defaults, the language of a run with the registry, the download
// speed limit, the colour set, the control registered for the skins, and the restart.
#include <duilib/control_factory.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/color_set.h"
#include "app/launcher_option.h"
#include "null_app_delegate.h"
#include "pulib/encrypted_file.h"
#include "pulib/registry.h"
#include "pulib/single_instance.h"
#include "pulib/strings.h"
#include "shell/launcher_app.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "ui/testing/fake_upgrade_managers.h"
#include "winmsg/target.h"

namespace {

namespace fs = std::filesystem;
using namespace GAMELAUNCHER;

// The key under the current user that holds the launcher's "lang" value. RegistryLanguage and
// SetRegistryLanguage both use it, so each case reads back what it wrote.
constexpr const wchar_t* kLanguageKey = L"SOFTWARE\\Microsoft\\zaphor\\uat";

// Encodes the plain JSON with the encrypted-file encoder and writes the raw bytes. A failed ASSERT
// here returns only from this helper, so the caller goes on without the file.
void Scramble(const std::string& plain, const fs::path& out) {
    PULIB::CByteBuffer encoded;
    ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(plain, encoded));
    testkit::WriteFile(out, std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
}

// Members are built in declaration order, so dir_ exists before program_ and the ScopedEnv members
// use it. Each ScopedEnv points the launcher's folders into the temp folder for exactly the
// fixture's lifetime.
class AppStartUp : public ::testing::Test {
protected:
    // Lays only the data files and starts nothing, so a test can prepare first, as the restart
    // test does. The colours in init.dat are the ones the colour-set test expects back.
    void SetUp() override {
        ASSERT_TRUE(DuiLib::SetDisplayMode(DuiLib::DisplayMode::Headless));
        Scramble(R"({"version": "1.0.0", "version_code": 100, "env": "test", "vorn_env_id": "uat"})",
                 program_ / "resource/data/ver.dat");
        Scramble(R"({"app_name": "Demo", "app_id": "1", "game_id": "42", "exe_name": "game",
                     "game_name": "GAME_NAME", "local": "en", "language_list": [{"en": "English"}],
                     "colors": {"theme_color": "#FF112233", "text_color_normal": "#FF445566",
                                "text_color_disable": "#FF778899", "text_color_hot": "#FFAABBCC"}})",
                 program_ / "resource/data/init.dat");
        // Every service address on a closed loopback port: nothing leaves the machine.
        testkit::WriteFile(program_ / "resource/data/endpoints.json", R"({
          "ipl_hosts": {"cn": "https://127.0.0.1:9", "brand": "https://127.0.0.1:9", "global": "https://127.0.0.1:9"},
          "domains": {"cn": ["https://127.0.0.1:9"], "brand": ["https://127.0.0.1:9"], "global": ["https://127.0.0.1:9"]},
          "doh_servers": [],
          "gateway": {"cn": "https://127.0.0.1:9", "brand": "https://127.0.0.1:9", "global": "https://127.0.0.1:9"}})");
    }
    // Runs the exit only when Start made an application. A test that already exited gets a second
    // ExitApp, which LauncherAppObject's test shows does nothing.
    void TearDown() override {
        if (app_) {
            app_->ExitApp(false);
        }
    }

    // Fatal failures here end only Start, not the calling test, so later lines of a test can run
    // against a null app_.
    void Start() {
        // As the program's entry: the version file is read before the application starts.
        ASSERT_TRUE(CLauncherVerMgr::GetInstance().Init());
        UpgradeCtrlWiring wiring;
        // The game manager factory hands out the fixture's fake, so a test can read the calls the
        // application made on it.
        wiring.make_game_manager = [this] { return game_; };
        wiring.make_launcher_manager = [] { return std::make_shared<FakeLauncherUpgradeManager>(); };
        wiring.game_runner = std::make_shared<FakeGameRunner>();
        app_ = std::make_unique<LauncherApp>(LauncherAppWiring{std::make_shared<NullAppDelegate>(), wiring});
        ASSERT_TRUE(app_->Init(nullptr));
    }

    // Answers "(none)" when the read fails, so a missing value is told apart from an empty string.
    static std::wstring RegistryLanguage() {
        PULIB::CRegistry registry;
        registry.SetRoot(PULIB::kHkeyCurrentUser);
        std::wstring text;
        PULIB::DWORD type = 0;
        return registry.ReadString(kLanguageKey, L"lang", text, type) == 0 ? text : L"(none)";
    }
    static void SetRegistryLanguage(const std::wstring& code) {
        PULIB::CRegistry registry;
        registry.SetRoot(PULIB::kHkeyCurrentUser);
        ASSERT_EQ(registry.WriteValue(kLanguageKey, L"lang", code, PULIB::kRegSz), 0u);
    }

    testkit::TempDir dir_;
    fs::path program_ = dir_.path() / "program";
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_.string()};
    testkit::ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
    testkit::ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()};
    testkit::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
    testkit::ScopedEnv registry_env_{"VANTOR_REGISTRY_DIR", (dir_.path() / "home/registry").string()};
    std::shared_ptr<FakeGameUpgradeManager> game_ = std::make_shared<FakeGameUpgradeManager>();
    std::unique_ptr<LauncherApp> app_;
};

TEST_F(AppStartUp, GidFileAndHttpDefaults) {
    Start();
    struct Case {
        const char* content;  // null: no file
        std::string gid;
    };
    // Three cases: no file, an empty file, and content whose trailing newline is kept as read.
    for (const Case& c : {Case{nullptr, ""}, Case{"", ""}, Case{"g-42\n", "g-42\n"}}) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        // The file and the stored gid are cleared before every case, so no case sees the previous
        // one's gid.
        fs::remove(program_ / "save/gid.txt");
        app_->GetOptions()->SetGid("");
        if (c.content) {
            testkit::WriteFile(program_ / "save/gid.txt", c.content);
        }
        app_->ReadGid();
        EXPECT_EQ(app_->GetOptions()->GetGid(), c.gid);  // the bytes as they stand
    }

    const std::map<std::string, std::string> headers = app_->GetOptions()->GetDefaultHeaders();
    // The header map's keys carry their separator, and "Expect:" maps to an empty value.
    ASSERT_EQ(headers.count("User-Agent: "), 1u);
    EXPECT_NE(headers.at("User-Agent: ").find("Chrome/85.0.4183.102 Safari/537.36 launcher/v1.0.0"),
              std::string::npos);
    EXPECT_EQ(headers.at("Expect:"), "");
    EXPECT_EQ(app_->GetOptions()->GetCaFile(), (program_ / "resource/cer/cacert.pem").string());
    // A header already present is kept.
    app_->GetOptions()->AddDefaultHeader("User-Agent: ", "kept");
    app_->InitHttpDefaults();
    EXPECT_NE(app_->GetOptions()->GetDefaultHeaders().at("User-Agent: "), "kept");
}

TEST_F(AppStartUp, LanguageOfARunThroughTheRegistryStore) {
    Start();
    struct Case {
        std::wstring registry;  // empty: no value
        std::string settings;
        std::string want;
        std::wstring registry_after;
    };
    const Case cases[] = {
        {L"de", "ja", "ja", L"ja"},  // the settings win and are written back
        {L"de", "", "de", L"de"},    // nothing written
        {L"ja", "ja", "ja", L"ja"},
        {L"", "fr", "fr", L"(none)"},  // no registry value: none made
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Wiping the file-backed store's folder makes every case start with no registry value at
        // all.
        fs::remove_all(dir_.path() / "home/registry");
        if (!c.registry.empty()) {
            SetRegistryLanguage(c.registry);
        }
        // An empty string saves no settings language, which is the second and last cases'
        // situation.
        CSettingMgr::GetInstance().SaveCurLanguage(c.settings);
        EXPECT_EQ(app_->GetLastLangName(), c.want);
        EXPECT_EQ(RegistryLanguage(), c.registry_after);
    }
    // The exit writes the language chosen for the next start.
    app_->GetOptions()->SetNextLanguage("ko");
    app_->ExitApp(false);
    EXPECT_EQ(RegistryLanguage(), L"ko");
}

TEST_F(AppStartUp, DownloadSpeedLimitGoesToTheGameManagerInBytesPerSecond) {
    Start();
    struct Case {
        std::int32_t kib;
        std::int64_t bytes;
    };
    // A limit past 2 GiB/s wraps as the 32-bit shift does.
    for (const Case& c : {Case{512, 524288}, Case{3000000, -1222967296}}) {
        CSettingMgr::GetInstance().SaveDownloadSpeedValue(c.kib);
        app_->ApplyMaxDownloadSpeed();
        // Only the last entry of the fake's call log is checked, so each case judges just its own
        // SetDownloadSpeed call.
        const std::vector<std::string> calls = game_->Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "SetDownloadSpeed " + std::to_string(c.bytes));
    }
}

TEST_F(AppStartUp, ColourSetAndTheLaunchersButtonComeFromTheApplication) {
    Start();
    // The fields follow the order of the colours laid into init.dat by SetUp.
    const tagColorSet want{L"#FF112233", L"#FF445566", L"#FF778899", L"#FFAABBCC"};
    EXPECT_EQ(app_->GetColorInfo(), want);
    EXPECT_EQ(GetAppColorSet(), want);  // what the boxes ask
    // The factory makes this class only if Init registered it, so a null here means the
    // registration never ran.
    std::unique_ptr<DuiLib::CControlUI> button =
        DuiLib::CControlFactory::GetInstance()->CreateControl(L"CButtonExUI");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetClass(), L"CButtonExUI");
}

TEST_F(AppStartUp, RestartReleasesTheInstanceAndStartsTheProgramAgainWithItsParameters) {
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all);
    // The program started again is this process's program in the program folder: a stand-in that writes
    // down its arguments and whether the instance was free when it started.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path restarted = dir_.path() / "restarted.txt";
    // The script writes to a .tmp file and then renames it, so the wait below never reads a
    // half-written file.
    testkit::WriteFile(program_ / self.filename(), "#!/bin/sh\necho \"$@\" > '" + restarted.string() +
                                                       ".tmp' && mv '" + restarted.string() + ".tmp' '" +
                                                       restarted.string() + "'\n");
    fs::permissions(program_ / self.filename(), fs::perms::owner_all);
    // This guard takes the instance before the application starts. A Check of zero or more means
    // it was taken.
    PULIB::CSingleInstance guard(L"QOR_PCGAMELAUNCHER", "uat");
    ASSERT_GE(guard.Check(), 0);
    Start();
    // Handing the guard over lets RestartApp release it before starting the program again.
    app_->SetGuard(&guard);
    // The main window binds the listener, as it does when it starts.
    const winmsg::Handle window = winmsg::CreateTarget({});
    app_->BindInstanceWindow(window, 1282, 1283);
    app_->RestartApp(L"--lang=ja --page=2");
    EXPECT_TRUE(app_->IsExiting());
    // A second guard with the same name succeeds only if the restart released the first one.
    PULIB::CSingleInstance next(L"QOR_PCGAMELAUNCHER", "uat");
    EXPECT_GE(next.Check(), 0) << "the guard let the instance go for the new start";
    ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(restarted); }, {}, std::chrono::seconds(30)));
    // The trailing newline comes from the script's echo, not from the parameters.
    EXPECT_EQ(testkit::ReadFile(restarted), "--lang=ja --page=2\n");
    winmsg::DestroyTarget(window);
}

}  // namespace
