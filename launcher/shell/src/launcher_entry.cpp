#include "shell/launcher_entry.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/crash_dump.h"
#include "app/signal_exit.h"
#include "duilib/duilib.h"
#include "duilib/system_message_box.h"
#include "pulib/paths.h"
#include "pulib/single_instance.h"
#include "shell/launcher_app.h"
#include "store/launcher_ver_mgr.h"
#include "timber/timber.h"
#include "ui/button_ex.h"
#include "ui/launcher_wnd.h"

namespace GAMELAUNCHER {
namespace {

// A start-up failure before any skinned window: the system's box (standard error without a display).
void ShowStartupBox(const char* text, const char* caption) {
    TLOGE("%s", text);
    DuiLib::ShowSystemMessageBox(caption, text);
}

void SetupSkinResource() {
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath() + L"resource/");
    if (!DuiLib::CResourceManager::GetInstance()->LoadResource(L"res.xml")) {
        TLOGE("the skin's res.xml cannot be read");
    }
    LauncherApp::GetInstance().InitLanguage();
}

int Run() {
    SignalExit signals;
    if (!CLauncherVerMgr::GetInstance().Init()) {
        ShowStartupBox("ver.dat file does not exist", "message");
        return kExitNoVersionFile;
    }
    PULIB::CSingleInstance guard(L"QOR_PCGAMELAUNCHER", CLauncherVerMgr::GetInstance().GetVornEnvId());
    if (guard.Check() < 0) {
        guard.NotifyRunningInstance();
        return kExitAlreadyRunning;
    }
    InstallCrashDumpFilter();
    // The display connects before the start-up runs any thread: SDL's video start-up may fork a session-bus
    // helper, and a child forked while another thread holds an allocator lock can hang, and the parent
    // with it, waiting for its answer.
    DuiLib::IsHeadless();
    DuiLib::CPaintManagerUI::SetInstancePath(PULIB::GetModuleDir() + L"/");
    SetupSkinResource();
    LauncherApp& app = LauncherApp::GetInstance();
    if (!app.Init(&guard)) {
        return kExitInitFailed;
    }
    const std::string language = app.GetCurrLanguageValue();
    if (language.empty()) {
        ShowStartupBox("language is not exist.", "message");
        return kExitNoLanguage;
    }
    DuiLib::CResourceManager::GetInstance()->LoadLanguage(language.c_str());
    if (app.ShowLauncherWnd() == winmsg::kNullHandle) {
        app.ExitApp(false);
        return kExitInitFailed;
    }
    signals.Start([] {
        TLOGI("[launcher] ending on a signal");
        LauncherApp::GetInstance().ExitApp(false);
    });
    const int code = DuiLib::CPaintManagerUI::MessageLoop();
    TLOGI("[launcher] message loop ended (%d)", code);
    if (auto wnd = app.GetMainWindow()) {
        DuiLib::DestroyWindow(wnd->GetHWND());
    }
    DuiLib::CPaintManagerUI::Term();
    return kExitNormal;
}

}  // namespace

int RunLauncher(int, char**) {
    const int code = Run();
    // The start-up delegate's log end, after the last line of the exit rather than at its shutdown: the
    // log trees go, and the writer and flusher end now, with every line written, not at static destruction.
    lau::AppDelegate::EndLog();
    return code;
}

}  // namespace GAMELAUNCHER
