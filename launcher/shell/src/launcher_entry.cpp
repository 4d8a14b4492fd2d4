#include "shell/launcher_entry.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_delegate.h"
#include "app/crash_dump.h"
#include "app/signal_exit.h"
#include "duilib/display.h"
#include "duilib/duilib.h"
#include "duilib/system_message_box.h"
#include "filelog/file_log_setup.h"
#include "filelog/log_backend.h"
#include "pulib/command_line.h"
#include "pulib/forked_children.h"
#include "pulib/paths.h"
#include "pulib/program_placement.h"
#include "pulib/single_instance.h"
#include "pulib/untrusted_text.h"
#include "shell/launcher_app.h"
#include "store/launcher_ver_mgr.h"
#include "timber/timber.h"
#include "ui/button_ex.h"
#include "ui/launcher_wnd.h"

namespace GAMELAUNCHER {
namespace {

// A start-up failure before any skinned window: the system's box (standard error without a display). A
// signal's end (or the display's loss after the start) while it is up closes it; the launcher then ends as
// that end does, with its code, not the box's.
void ShowStartupBox(const char* text, const char* caption) {
    TLOGE("%s", text);
    DuiLib::ShowSystemMessageBox(caption, text);
}

constexpr const char kUsage[] =
    "Usage: vantorLauncher [--auto_start=1]\n"
    "The game launcher: installs, updates, repairs and starts the game, from the program folder it lies in\n"
    "(resource/data/ver.dat and init.dat). Its log is in ~/.vantor/launcher/<environment>/.\n"
    "\n"
    "  --auto_start=1  started with the desktop session (the settings page sets this up)\n"
    "  --help          this text\n";

bool IsLauncherOption(std::string_view arg) {
    return arg == "--auto_start" || arg.starts_with("--auto_start=");
}

// The options the launcher is started with: the session's auto-start entry passes --auto_start=1, and
// --help (or -h) prints the usage. Anything else is left alone rather than refused: the command line is
// also what a second start hands to the running launcher, and a word the launcher does not know must not
// keep it from doing so. What was left alone goes to ignored, for the log once it runs. -1: go on; else
// the exit code.
int CheckArguments(int argc, char** argv, std::vector<std::string>& ignored) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitNormal;
        }
        if (!IsLauncherOption(arg)) {
            ignored.emplace_back(arg);
        }
    }
    return -1;
}

// Said once the file log runs: before, a log line reaches no file. A word is anyone's: escaped, so that
// it cannot start a line of its own.
void LogIgnoredArguments(const std::vector<std::string>& ignored) {
    for (const std::string& arg : ignored) {
        TLOGW("[launcher] argument ignored: %s", PULIB::EscapeForLog(arg).c_str());
    }
}

// The box's text for a display the launcher cannot open.
std::string NoDisplayText(const std::string& failure) {
    return "The launcher cannot open its window: " + DuiLib::DisplayRefusal(failure) +
           ". Start it on a running desktop.";
}

// The launcher's refusal of a display it cannot open (none named, one that cannot be opened, one whose
// start did not answer in time or was lost), on both paths: the refusal after the display's start and the
// stall handler, which runs on the toolkit's watchdog thread while a step of the start still waits, so it
// shows no system box (the toolkit's display is not to be asked then) and a refused display could not show
// one anyway. It starts the file log and logs the ignored arguments unless the start-up did already, and
// says the box's text in the log and on the standard error stream as the box says it without a display.
// The display's name and the reason come from the environment: escaped (DisplayRefusal), so that neither
// can start a line of its own.
void SayNoDisplay(const std::string& failure, const std::vector<std::string>& ignored) {
    if (!timber::LogBackend{}.exists(timber::kFileLoggerName)) {
        try {
            lau::AppDelegate::StartLog();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vantorLauncher: the file log cannot be started: %s\n", e.what());
        }
        LogIgnoredArguments(ignored);
    }
    const std::string text = NoDisplayText(failure);
    TLOGE("%s", text.c_str());
    std::fprintf(stderr, "message: %s\n", text.c_str());
}

// What the stall handler needs, set before the display is first asked for and read only by the handler,
// which runs while the start that asked still waits: the ignored arguments, and whether the version file,
// which names the log's folder, was read (without it the start-up's box asked for the display).
const std::vector<std::string>* ignored_at_display_start = nullptr;
std::atomic<bool> version_file_read{false};

// The toolkit's stall handler: the display's start did not end within DuiLib::kDisplayStartLimit, or lost
// its display. Other threads of the start-up may run by then: the process ends without a destructor.
void EndOnDisplayStall(const std::string& failure) {
    if (!version_file_read.load()) {
        std::fprintf(stderr, "message: ver.dat file does not exist\nmessage: %s\n",
                     NoDisplayText(failure).c_str());
        std::_Exit(kExitNoVersionFile);
    }
    SayNoDisplay(failure, *ignored_at_display_start);
    lau::AppDelegate::EndLog();
    std::_Exit(kExitInitFailed);
}

// A launcher without a display it can open would run where nobody sees it, and its instance lock would
// hand every later start over to it: it ends before it takes the lock, and says why where the player and
// the log can see it.
bool DisplayOpens(const std::vector<std::string>& ignored) {
    const std::string failure = DuiLib::DisplayFailure();
    if (failure.empty()) {
        return true;
    }
    SayNoDisplay(failure, ignored);
    return false;
}

void SetupSkinResource() {
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath() + L"resource/");
    if (!DuiLib::CResourceManager::GetInstance()->LoadResource(L"res.xml")) {
        TLOGE("the skin's res.xml cannot be read");
    }
    LauncherApp::GetInstance().InitLanguage();
}

int Run(const std::vector<std::string>& ignored) {
    SignalExit signals;
    // Before anything asks for the display (the box of a missing version file does).
    ignored_at_display_start = &ignored;
    DuiLib::SetDisplayStallHandler(&EndOnDisplayStall);
    DuiLib::SetDisplayLostHandler(&SignalExit::EndOnDisplayLoss);
    if (!CLauncherVerMgr::GetInstance().Init()) {
        ShowStartupBox("ver.dat file does not exist", "message");
        return SignalExit::EndAsked() ? kExitNormal : kExitNoVersionFile;
    }
    version_file_read = true;
    // The display connects before the start-up runs any thread (the toolkit's watchdog, which bounds that
    // start, and the signals' thread wait without allocating or holding a lock others need): SDL's video
    // start-up may fork a session-bus helper, and a child forked while another thread holds an allocator lock
    // can hang, and the parent with it. And before the instance lock, which a launcher nobody sees must never
    // hold.
    if (!DisplayOpens(ignored)) {
        return kExitInitFailed;
    }
    PULIB::CSingleInstance guard(L"QOR_PCGAMELAUNCHER", CLauncherVerMgr::GetInstance().GetVornEnvId());
    if (guard.Check() < 0) {
        guard.NotifyRunningInstance();
        return kExitAlreadyRunning;
    }
    InstallCrashDumpFilter();
    DuiLib::CPaintManagerUI::SetInstancePath(PULIB::GetModuleDir() + L"/");
    SetupSkinResource();
    LauncherApp& app = LauncherApp::GetInstance();
    // From Init on the application runs worker pools and telemetry, and a request may still be answered
    // on one of them: every failed end of the start from here stops and joins them (without the exit
    // event: the launcher never ran) before the program's statics, which such an answer reaches, go.
    const bool ready = app.Init(&guard);
    LogIgnoredArguments(ignored);
    if (!ready) {
        app.EndFailedStart();
        return kExitInitFailed;
    }
    const std::string language = app.GetCurrLanguageValue();
    if (language.empty()) {
        ShowStartupBox("language is not exist.", "message");
        app.EndFailedStart();
        return SignalExit::EndAsked() ? kExitNormal : kExitNoLanguage;
    }
    DuiLib::CResourceManager::GetInstance()->LoadLanguage(language.c_str());
    if (app.ShowLauncherWnd() == winmsg::kNullHandle) {
        app.EndFailedStart();
        return kExitInitFailed;
    }
    signals.Start([](const char* cause) {
        TLOGI("[launcher] ending on %s", cause);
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

void LogHandedOverArguments(const std::string& command_line) {
    const std::vector<std::string> words = PULIB::SplitCommandLine(command_line);
    std::vector<std::string> ignored;
    // The first word is the program the second start ran.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!IsLauncherOption(words[i])) {
            ignored.push_back(words[i]);
        }
    }
    LogIgnoredArguments(ignored);
}

int RunLauncher(int argc, char** argv) {
    std::vector<std::string> ignored;
    if (const int code = CheckArguments(argc, argv, ignored); code >= 0) {
        return code;
    }
    // Before anything can fork (libdbus forks a helper during SDL's video start, and any library may fork):
    // such a child must end with the launcher, take the signals the launcher takes, and keep neither its lock
    // nor its hand-over socket.
    PULIB::GuardForkedChildren();
    // Before the version file is read: an installation killed while it placed its files is put right.
    PULIB::RecoverProgramFolderAtStart("vantorLauncher");
    const int code = Run(ignored);
    // The start-up delegate's log end, after the last line of the exit rather than at its shutdown: the
    // log trees go, and the writer and flusher end now, with every line written, not at static destruction.
    lau::AppDelegate::EndLog();
    return code;
}

}  // namespace GAMELAUNCHER
