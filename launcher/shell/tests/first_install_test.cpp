// The first install through the application object, headless: on a fresh program folder (play state 7) a
// click on play opens the install-folder dialog; OK stores the folder as the game folder and starts the
// game install, Cancel stores nothing and starts nothing. The main window shows only once its first layout
// has centred it. The upgrade managers are the controller's fakes.
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <duilib/input.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "e2e/testing/skin_points.h"
#include "null_app_delegate.h"
#include "pulib/encrypted_file.h"
#include "pulib/strings.h"
#include "shell/launcher_app.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "ui/launcher_wnd.h"
#include "ui/testing/fake_upgrade_managers.h"
#include "ui/testing/modal_actor.h"
#include "winmsg/loop.h"

namespace {

namespace fs = std::filesystem;
using namespace DuiLib;
using namespace GAMELAUNCHER;

void Pump() {
    winmsg::Message message;
    while (winmsg::PeekMessage(&message)) {
        winmsg::DispatchMessage(message);
    }
}

// The game needs a few MiB, so the dialog's free-space check passes on any test machine.
class SmallGameManager : public FakeGameUpgradeManager {
public:
    std::string GetTargetDiskSize() override { return "0.01"; }
};

class FirstInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        SetTrayHost(std::make_shared<FakeTrayHost>());  // never the person's session bus
        const fs::path resource = program_ / "resource";
        fs::create_directories(resource);
        fs::copy(VANTOR_RESOURCE_DIR, resource, fs::copy_options::recursive);
        // Where the dialog's OK lies in its window, from its skin.
        std::string error;
        ASSERT_TRUE(e2e::ControlCentre(resource, L"XML_GAMEDIR_SELECT_BOX", L"btnOk", &ok_, &error)) << error;
        ASSERT_TRUE(e2e::ControlCentre(resource, L"XML_GAMEDIR_SELECT_BOX", L"btnCancel", &cancel_, &error))
            << error;
        Scramble(R"({"version": "1.0.0", "version_code": 100, "env": "test", "vorn_env_id": "uat"})",
                 resource / "data/ver.dat");
        Scramble(R"({"app_name": "Demo", "app_id": "1", "game_id": "42", "exe_name": "game",
                     "game_name": "GAME_NAME", "local": "en", "language_list": [{"en": "English"}]})",
                 resource / "data/init.dat");
        // Every service address on a closed loopback port: nothing leaves the machine.
        testkit::WriteFile(resource / "data/endpoints.json", R"({
          "ipl_hosts": {"cn": "https://127.0.0.1:9", "brand": "https://127.0.0.1:9", "global": "https://127.0.0.1:9"},
          "domains": {"cn": ["https://127.0.0.1:9"], "brand": ["https://127.0.0.1:9"], "global": ["https://127.0.0.1:9"]},
          "doh_servers": [],
          "gateway": {"cn": "https://127.0.0.1:9", "brand": "https://127.0.0.1:9", "global": "https://127.0.0.1:9"}})");
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resource.string()) + L"/");
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(L"res.xml"));

        UpgradeCtrlWiring wiring;
        wiring.make_game_manager = [this] { return game_; };
        wiring.make_launcher_manager = [] { return std::make_shared<FakeLauncherUpgradeManager>(); };
        wiring.game_runner = std::make_shared<FakeGameRunner>();
        app_ = std::make_unique<LauncherApp>(LauncherAppWiring{std::make_shared<NullAppDelegate>(), wiring});
        ASSERT_TRUE(app_->Init(nullptr));
        window_ = app_->ShowLauncherWnd();
        ASSERT_NE(window_, winmsg::kNullHandle);
        shown_at_creation_ = IsWindowVisible(window_);
        Pump();
        app_->GetMainWindow()->GetPaintManager().RunLoopTurnWork();
        // The game check found no game.
        app_->GetOptions()->SetLauncherState(GAME_PRE_DOWNLOAD);
        Pump();
        ASSERT_EQ(app_->GetMainWindow()->GetPlayState(), 7);
    }
    void TearDown() override {
        if (app_) {
            app_->ExitApp(false);
            Pump();
        }
        app_.reset();
        SetTrayHost(nullptr);
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::Term();
    }

    static void Scramble(const std::string& plain, const fs::path& out) {
        PULIB::CByteBuffer encoded;
        ASSERT_TRUE(PULIB::IEncryptedFile::EncodeBuffer(plain, encoded));
        testkit::WriteFile(out, std::string(reinterpret_cast<const char*>(encoded.data), encoded.size));
    }

    // Clicks play; while the dialog runs modally, clicks the point of it. Answers whether a dialog showed.
    bool PlayAndClickInTheDialog(e2e::Point at) {
        bool shown = false;
        std::function<void()> action = [&] {
            RECT rc{};
            ASSERT_TRUE(GetWindowRect(window_, &rc));
            // The dialog lies over the middle of the main window, above it.
            const HWND dialog = WindowFromPoint(POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
            ASSERT_NE(dialog, window_);
            ASSERT_EQ(GetWindowOwner(dialog), window_);
            shown = true;
            InjectClick(dialog, POINT{at.x, at.y});
        };
        // The action runs inside the dialog's modal loop, once the dialog is up and laid out.
        ModalActor actor;
        actor.After(std::chrono::milliseconds(50), std::move(action));
        CPaintManagerUI& pm = app_->GetMainWindow()->GetPaintManager();
        pm.SendNotify(pm.FindControl(L"btn_play"), DUI_MSGTYPE_CLICK);
        Pump();
        return shown;
    }

    testkit::TempDir dir_;
    fs::path program_ = dir_.path() / "program";
    testkit::ScopedEnv program_env_{"VANTOR_PROGRAM_DIR", program_.string()};
    testkit::ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
    testkit::ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()};
    testkit::ScopedEnv registry_env_{"VANTOR_REGISTRY_DIR", (dir_.path() / "home/registry").string()};
    e2e::Point ok_;
    e2e::Point cancel_;
    std::shared_ptr<SmallGameManager> game_ = std::make_shared<SmallGameManager>();
    std::unique_ptr<LauncherApp> app_;
    winmsg::Handle window_{};
    bool shown_at_creation_ = true;
};

std::vector<std::string> Starts(const FakeCallLog& log) {
    std::vector<std::string> starts;
    for (const std::string& call : log.Calls()) {
        if (call.rfind("Start ", 0) == 0) {
            starts.push_back(call);
        }
    }
    return starts;
}

// Shown before its first layout, the window stood at the default place until that layout centred it, and a
// click given it there in the meantime landed beside it.
TEST_F(FirstInstall, TheMainWindowFirstShowsWhereItStays) {
    EXPECT_FALSE(shown_at_creation_);
    ASSERT_TRUE(IsWindowVisible(window_));
    RECT rc{};
    ASSERT_TRUE(GetWindowRect(window_, &rc));
    const RECT work = MonitorFromRect(rc).rcWork;
    EXPECT_EQ(rc.left - work.left, work.right - rc.right);
    EXPECT_EQ(rc.top - work.top, work.bottom - rc.bottom);
}

TEST_F(FirstInstall, CancelInTheDialogStoresNothingAndOkStoresTheFolderAndStartsTheInstall) {
    const std::wstring suggested = CSettingMgr::GetInstance().GetDefaultPathForGame();
    ASSERT_TRUE(PlayAndClickInTheDialog(cancel_));
    EXPECT_EQ(CSettingMgr::GetInstance().GetGamePath(), L"");
    EXPECT_TRUE(Starts(*game_).empty());

    ASSERT_TRUE(PlayAndClickInTheDialog(ok_));
    EXPECT_EQ(CSettingMgr::GetInstance().GetGamePath(), suggested);
    EXPECT_EQ(Starts(*game_), (std::vector<std::string>{"Start 0"}));
}

}  // namespace
