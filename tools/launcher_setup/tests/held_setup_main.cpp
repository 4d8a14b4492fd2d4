// launcher_setup_held: the launcher's installer for the tests, which can hold it at one step of its placement
// (a real installer has no such hold; this program is built for the tests only and never shipped).
//
//   VANTOR_SETUP_HOLD=STEP:N   holds at the N-th (from 0) call of the placement's step STEP (the steps of
//                              PULIB::SetPlacementHookForTesting: backup, place, commit, clean, undo)
//   VANTOR_SETUP_HELD=FILE     written once it holds there
//
// Held, it waits for a signal: SIGUSR1 lets it go on; SIGTERM, SIGINT or SIGHUP is left pending, as if it had
// come at that moment, and it goes on to the next point where the installer takes it; SIGKILL ends it there.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pulib/program_placement.h"
#include "setup_install.h"

namespace {

std::string hold_step;
int hold_at = -1;
int seen = 0;

void Hold(const char* step) {
    if (hold_step != step || seen++ != hold_at) {
        return;
    }
    if (const char* held = std::getenv("VANTOR_SETUP_HELD")) {
        std::ofstream(held) << "held\n";
    }
    sigset_t wait;
    sigemptyset(&wait);
    for (const int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&wait, signal);
    }
    // The installer blocks the three ending signals itself; SIGUSR1 is blocked in main.
    const int signal = sigwaitinfo(&wait, nullptr);
    if (signal > 0 && signal != SIGUSR1) {
        raise(signal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t go_on;
    sigemptyset(&go_on);
    sigaddset(&go_on, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go_on, nullptr);
    if (const char* hold = std::getenv("VANTOR_SETUP_HOLD")) {
        const std::string text = hold;
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            hold_step = text.substr(0, colon);
            hold_at = std::atoi(text.c_str() + colon + 1);
            PULIB::SetPlacementHookForTesting(&Hold);
        }
    }
    const std::string folder =
        launcher_setup::InstallFolderFromArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (folder.empty()) {
        return launcher_setup::kExitUsage;
    }
    return launcher_setup::Install("/proc/self/exe", folder);
}
