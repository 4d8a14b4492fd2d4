// Stand-in for the patch tool in the patch-merge tests.
//
//   hpatchz OLD PATCH NEW
//
// "Applies" a patch by copying PATCH to NEW (the tests' patch files hold the new content). What it does
// besides comes from VANTOR_STUB_HPATCHZ_MODE:
//   ok        copies, prints "patch ok!"
//   nomarker  copies, prints something else
//   wrong     writes other content to NEW, prints "patch ok!"
//   split     copies, prints "patch o" and, a moment later in a second write, "k!"
//   hang      copies, prints "patch ok!", then sleeps with its output open (ended after 120 s at most)
//   silent    exits 3 without output and without NEW
//   killedonce  runs the real tool (HPATCHZ_PROGRAM) in its place, the first run (the log holds no
//               other) under a file-size limit of 64 KiB, past which the kernel kills it while it writes
//               (SIGXFSZ), as an out-of-memory kill would end it
// Each run appends its process id and a line end to the file named by VANTOR_STUB_HPATCHZ_LOG, if set.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void Say(const char* text) {
    if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) {
        std::exit(4);
    }
}

bool Copy(const char* from, const char* to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.good();
}

// The lines of the run log, this run's own included.
int RunsLogged(const char* log) {
    if (log == nullptr) {
        return 1;
    }
    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);
    if (argc != 4) {
        return 2;
    }
    const char* log = std::getenv("VANTOR_STUB_HPATCHZ_LOG");
    if (log != nullptr) {
        std::ofstream(log, std::ios::app) << getpid() << "\n";
    }
    const char* env_mode = std::getenv("VANTOR_STUB_HPATCHZ_MODE");
    const std::string mode = env_mode != nullptr ? env_mode : "ok";
    if (mode == "silent") {
        return 3;
    }
    if (mode == "killedonce") {
        if (RunsLogged(log) <= 1) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_DFL);
        }
        execv(HPATCHZ_PROGRAM, argv);
        return 6;
    }
    if (mode == "wrong") {
        std::ofstream(argv[3], std::ios::binary) << "not what the list expects";
    } else if (!Copy(argv[2], argv[3])) {
        return 5;
    }
    if (mode == "nomarker") {
        Say("done\n");
    } else if (mode == "split") {
        Say("applying... patch o");
        usleep(200 * 1000);
        Say("k!\n");
    } else {
        Say("patch ok!\n");
    }
    if (mode == "hang") {
        pause();
    }
    return 0;
}
