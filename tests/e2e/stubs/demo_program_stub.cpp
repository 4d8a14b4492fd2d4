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
//
//   demo_program_stub --hand-over CONTROL HOLD_MS ENV_ID NEXT_CONTROL
//
// An updater whose file the launcher's installer replaces: waits for CONTROL/install, then moves its own
// executable into .launcher_setup.staging/backup/ of its folder and removes that folder (the running file
// is gone, as a replaced program's old file goes with the installer's staging), holds HOLD_MS
// milliseconds, starts the launcher of its folder (vantorLauncher ENV_ID NEXT_CONTROL, a copy of this
// stand-in), writes its pid into CONTROL/next and ends with 0. 1 when CONTROL/install does not come within
// two minutes, 4 when the file cannot be moved or the launcher cannot start.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "pulib/single_instance.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::minutes kLimit{2};

int HandOver(const fs::path& control, const std::string& hold_ms, const std::string& env_id,
             const std::string& next_control) {
    if (!testkit::WaitForFile(control / "install", kLimit)) {
        return 1;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path staging = self.parent_path() / ".launcher_setup.staging";
    const fs::path backup = staging / "backup" / self.filename();
    fs::create_directories(backup.parent_path(), ec);
    fs::rename(self, backup, ec);
    if (ec || !fs::remove_all(staging, ec) || ec) {
        return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(hold_ms)));
    const pid_t next =
        testkit::Spawn((self.parent_path() / "vantorLauncher").string(), {.args = {env_id, next_control}});
    if (next <= 0) {
        return 4;
    }
    testkit::WriteFile(control / "next", std::to_string(next));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--hand-over") {
        return HandOver(argv[2], argv[3], argv[4], argv[5]);
    }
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
