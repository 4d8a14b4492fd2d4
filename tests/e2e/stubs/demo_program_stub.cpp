// Stand-in for a program of the demo's program folder in the test of scripts/demo-programs: a copy of it
// lies in a temp program folder, so its executable is there, as a launcher's is.
//
//   demo_program_stub ENV_ID CONTROL
//
// A launcher that is slow to start: waits for the file CONTROL/take-lock, then takes the launcher's
// single-instance lock of the environment ENV_ID and writes CONTROL/locked, waits for CONTROL/end and ends
// with 0. 1 when a file does not come within two minutes, 2 when the lock cannot be taken. A SIGTERM that
// comes before it holds its lock ends it with 3 once it is told to take it; after, SIGTERM ends it as the
// default action does (128 + SIGTERM to the test).

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "pulib/single_instance.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 1;
    }
    const std::filesystem::path control = argv[2];
    // Held back rather than acted on, so that a signal sent while it starts is told apart from one sent
    // once it holds its lock however late the stub runs.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    constexpr std::chrono::minutes kLimit{2};
    if (!testkit::WaitForFile(control / "take-lock", kLimit)) {
        return 1;
    }
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGTERM) == 1) {
        return 3;
    }
    PULIB::CSingleInstance guard(L"QOR_PCGAMELAUNCHER", argv[1]);
    if (guard.Check() != 0 || !guard.HoldsLock()) {
        return 2;
    }
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    testkit::WriteFile(control / "locked", "");
    return testkit::WaitForFile(control / "end", kLimit) ? 0 : 1;
}
