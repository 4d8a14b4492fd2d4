#include "updater/update_entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/crash_dump.h"
#include "app/signal_exit.h"
#include "downloader/downloader.h"
#include "duilib/display.h"
#include "duilib/duilib.h"
#include "filelog/log_backend.h"
#include "pulib/forked_children.h"
#include "pulib/paths.h"
#include "pulib/program_placement.h"
#include "pulib/untrusted_text.h"
#include "store/launcher_ver_mgr.h"
#include "timber/timber.h"
#include "updater/update_app.h"
#include "updater/update_options.h"
#include "updater/update_wnd.h"

namespace updater {
namespace {

constexpr const char kUsage[] =
    "Usage: Update --version=V --version_code=N --url=URL --pack_size=BYTES --pack_md5=MD5 [--lang=L]\n"
    "              [--channel_name=C] [--game_path=DIR] [--is_backdoor=N]\n"
    "The launcher's updater. The launcher starts it with these options when it hands over to a newer\n"
    "version: it downloads that launcher's installer, checks its size and MD5, installs it into the\n"
    "program folder it lies in, and starts the new launcher. \"--name value\" is taken as well.\n"
    "\n"
    "  --version       the new launcher's version\n"
    "  --version_code  its version code, above the installed launcher's\n"
    "  --url           the installer's http or https address\n"
    "  --pack_size     the installer's size in bytes\n"
    "  --pack_md5      the installer's MD5, 32 hexadecimal digits\n"
    "  --lang          the language of the window\n"
    "  --channel_name  the launcher's channel\n"
    "  --game_path     the game folder\n"
    "  --is_backdoor   non-zero when the launcher runs with its back door on\n"
    "  --help          this text\n";

// Said once the file log runs: before, a log line reaches no file. A word is anyone's: escaped, so that
// it cannot start a line of its own.
void LogIgnoredArguments(const std::vector<std::string>& ignored) {
    for (const std::string& arg : ignored) {
        TLOGW("argument ignored: %s", PULIB::EscapeForLog(arg).c_str());
    }
}

// Without a display it can open (none named, one that cannot be opened, one whose start did not answer in
// time) the updater would run where nobody sees it: it would end the launcher and start a new one unseen,
// or its failure box would wait for an answer that never comes. It ends before the start-up takes the lock
// or touches anything (a start that stalls or loses its display at its first window ends after the set-up,
// from the watchdog: the lock goes with the process), and says why on the standard error stream and, once
// the version file names its folder, in the file log. The display's name and the reason come from the
// environment: escaped (DisplayRefusal), so that neither can start a line of its own. Both paths take it: the
// refusal after the display's start, and the stall handler on the toolkit's watchdog thread (it asks nothing
// of the display). The exit code: 0, as for any start that cannot go on; 1 without the version file, as the
// start-up gives.
int EndWithoutDisplay(const std::string& failure, const std::vector<std::string>& ignored) {
    const std::string text = "The updater cannot open its window: " + DuiLib::DisplayRefusal(failure) +
                             ". Start it on a running desktop.";
    std::fprintf(stderr, "Update: %s\n", text.c_str());
    // The start-up may have started the log already (a start that stalled at its window).
    if (!timber::LogBackend{}.exists(timber::kFileLoggerName)) {
        if (!CLauncherVerMgr::GetInstance().Init()) {
            return kExitNoVersionFile;
        }
        CUpdateApp::GetInstance().InitLogger();
        LogIgnoredArguments(ignored);
    }
    TLOGE("%s", text.c_str());
    lau::AppDelegate::EndLog();
    return kExitNormal;
}

// What the stall handler logs beside the failure: set before the display is asked for, read only by the
// handler, which runs while the start that asked still waits.
const std::vector<std::string>* ignored_at_display_start = nullptr;

// The toolkit's stall handler: the display's start did not end within DuiLib::kDisplayStartLimit, or lost
// its display. Other threads of the start-up may run by then: the process ends without a destructor.
void EndOnDisplayStall(const std::string& failure) {
    std::_Exit(EndWithoutDisplay(failure, *ignored_at_display_start));
}

}  // namespace

int RunUpdater(int argc, char** argv) {
    const ReadOptions options = ReadUpdateOptions(std::vector<std::string>(argv, argv + argc));
    if (options.outcome == OptionsOutcome::kHelp) {
        std::fputs(kUsage, stdout);
        return kExitNormal;
    }
    // Before anything can fork (SDL's video start may start a session bus through a fork of the program): a
    // forked child ends with the updater, takes the signals it takes and keeps none of its locks.
    PULIB::GuardForkedChildren();
    GAMELAUNCHER::SignalExit signals;
    DuiLib::SetDisplayLostHandler(&GAMELAUNCHER::SignalExit::EndOnDisplayLoss);
    InstallCrashDumpFilter(kUpdaterDumpTag);

    if (options.outcome == OptionsOutcome::kUnreadable) {
        return kExitUnreadableOption;
    }
    if (options.outcome == OptionsOutcome::kRefused) {
        std::fprintf(stderr, "Update: the option --%s is missing or refused.\n", options.refused.c_str());
        return kExitNormal;
    }
    // Before the version file is read: an installation killed while it placed its files is put right.
    PULIB::RecoverProgramFolderAtStart("Update");

    // The display connects before the start-up runs any thread (the toolkit's watchdog, which bounds that
    // start, and the signals' thread wait without allocating or holding a lock others need): a child forked
    // by the video start-up while another thread holds an allocator lock can hang, and the parent with it.
    ignored_at_display_start = &options.ignored;
    DuiLib::SetDisplayStallHandler(&EndOnDisplayStall);
    if (const std::string failure = DuiLib::DisplayFailure(); !failure.empty()) {
        return EndWithoutDisplay(failure, options.ignored);
    }
    DOWNLOADER::Downloader::GlobalInit();
    DuiLib::CPaintManagerUI::SetInstancePath(PULIB::GetModuleDir() + L"/");

    const GAMELAUNCHER::UpdaterValues& v = options.values;
    CUpdateApp& app = CUpdateApp::GetInstance();
    const bool ready = app.Init(v.version, v.version_code, v.url, v.pack_size, v.pack_md5, v.lang,
                                v.channel_name, v.game_path, v.is_backdoor);
    LogIgnoredArguments(options.ignored);
    if (!ready) {
        const bool no_version_file = app.LastInitResult() == CUpdateApp::kInitNoVersionFile;
        lau::AppDelegate::EndLog();
        return no_version_file ? kExitNoVersionFile : kExitNormal;
    }
    if (!app.ShowUpdateWnd()) {
        app.Exit();
        return kExitNormal;
    }
    signals.Start([](const char* cause) {
        TLOGI("ending on %s.", cause);
        // Through the window, so a download stops and the worker is joined before the program ends.
        auto window = CUpdateApp::GetInstance().GetWindow();
        if (!window || !window->PostMessage(CUpdateWnd::WM_UPDATE_EXIT)) {
            CUpdateApp::GetInstance().Exit();
        }
    });
    const int code = DuiLib::CPaintManagerUI::MessageLoop();
    if (auto window = app.GetWindow()) {
        DuiLib::DestroyWindow(window->GetHWND());
    }
    DuiLib::CPaintManagerUI::Term();
    DOWNLOADER::Downloader::GlobalUnInit();
    (void)code;
    return kExitNormal;
}

}  // namespace updater
