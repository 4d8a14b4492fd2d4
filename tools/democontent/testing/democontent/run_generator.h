#pragma once
// Runs this build's demo content generator as scripts/demo does, for tests and benchmarks. The target that
// includes this defines DEMOCONTENT_SCRIPT (the generator) and DEMO_BUILD_DIR (the build tree it lays out
// the program folder from).
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#if !defined(DEMOCONTENT_SCRIPT) || !defined(DEMO_BUILD_DIR)
#error "define DEMOCONTENT_SCRIPT and DEMO_BUILD_DIR for the target"
#endif

namespace democontent {

// Lays out the program folder and publisher root under out, the publisher reached at base_url; answers
// the generator's exit code (-1 when it did not end normally). quiet drops its output; otherwise only its
// standard output is dropped and its errors reach the caller's.
// options are further options of the generator, each with its leading blank (" --offer-launcher-update").
// game_dir, when not empty, is the game folder the settings offer (scripts/demo passes one outside the
// program folder).
inline int RunGenerator(const std::filesystem::path& out, const std::string& base_url, bool quiet = true,
                        const std::string& options = "", const std::filesystem::path& game_dir = {}) {
    const std::string command = std::string("'") + DEMOCONTENT_SCRIPT + "' --build '" + DEMO_BUILD_DIR +
                                "' --out '" + out.string() + "' --base-url '" + base_url + "'" + options +
                                (game_dir.empty() ? "" : " --game-dir '" + game_dir.string() + "'") +
                                " >/dev/null" + (quiet ? " 2>&1" : "");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace democontent
