// Stand-in for the game in the process-monitor tests.
//
//   app_stub_game [--spawn PROGRAM]... [--report FILE]
//
// Starts each PROGRAM without arguments (a copy of this program then simply sleeps), writes its own id
// and then the ids of the programs it started, one per line, to FILE (through FILE.tmp, renamed, so a
// reader sees all or nothing), and sleeps until a signal ends it; after 120 s it ends by itself. The
// programs it started are collected by the system when they end.

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    signal(SIGCHLD, SIG_IGN);
    alarm(120);
    std::vector<std::string> programs;
    std::string report;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--spawn") {
            programs.push_back(argv[i + 1]);
        } else if (option == "--report") {
            report = argv[i + 1];
        } else {
            return 2;
        }
    }
    std::string ids = std::to_string(getpid()) + "\n";
    for (const std::string& program : programs) {
        pid_t child = 0;
        char* child_argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
            return 3;
        }
        ids += std::to_string(child) + "\n";
    }
    if (!report.empty()) {
        const std::string temp = report + ".tmp";
        FILE* out = fopen(temp.c_str(), "w");
        if (out == nullptr || fputs(ids.c_str(), out) < 0 || fclose(out) != 0 ||
            rename(temp.c_str(), report.c_str()) != 0) {
            return 4;
        }
    }
    for (;;) {
        pause();
    }
}
