/*
 * Puts a shell script named xdg-open into a bin folder of its temporary directory, with a PATH
 * value that puts that folder first. Each call of the script appends one line with its arguments
 * to a log and exits with the code given. WaitForCall waits for a given line in that log.
 */
#include "testkit/fake_xdg_open.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testkit/wait.h"

namespace testkit {
namespace {

// When PATH is unset, the usual system folders follow the fake's folder, so other programs still
// resolve.
std::string PathWithFirst(const std::filesystem::path& bin) {
    const char* path = std::getenv("PATH");
    return bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace

FakeXdgOpen::FakeXdgOpen(int exit_code)
    : bin_(dir_.path() / "bin"), log_(dir_.path() / "calls.log"), path_("PATH", PathWithFirst(bin_)) {
    const std::filesystem::path script = bin_ / "xdg-open";
    // A call `xdg-open a b` appends "2|a|b"; a call with no arguments appends "0".
    WriteFile(script,
              "#!/bin/sh\n"
              "{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" +
                  log_.string() + "'\nexit " + std::to_string(exit_code) + "\n");
    chmod(script.c_str(), 0755);
}

std::string FakeXdgOpen::WaitForCall(const std::string& line) const {
    // The newline is part of the wait, so a line that only starts with `line` does not match; the
    // whole log is returned afterwards.
    WaitForText(log_, line + "\n", std::chrono::seconds(60));
    return ReadFile(log_);
}

}  // namespace testkit
