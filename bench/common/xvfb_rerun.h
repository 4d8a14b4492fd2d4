#pragma once
// For benchmarks that need an X server: without DISPLAY the benchmark runs itself again under
// "xvfb-run -a" on a 1920x1080 screen.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// Returns only when DISPLAY is set; otherwise replaces the process with xvfb-run and the same arguments,
// or, without xvfb-run, ends it with code 2 and a message.
inline void RerunUnderXvfbWithoutDisplay(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        return;
    }
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1920x1080x24")};
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "no DISPLAY and no xvfb-run (Debian package xvfb)\n");
    std::exit(2);
}

}  // namespace bench
