#pragma once
// testkit::FakeXdgOpen: for the life of the object, a fake xdg-open stands first in PATH and appends one
// line per call to a log: its argument count and its arguments, each after a '|' ("1|https://h.test/"),
// then ends with the exit code it was made with (3, say, as xdg-open does on a desktop without a browser).
// Tests only; PATH is restored at scope exit.

#include <filesystem>
#include <string>

#include "testkit/temp_dir.h"

namespace testkit {

class FakeXdgOpen {
public:
    explicit FakeXdgOpen(int exit_code = 0);

    // Waits (up to 60 s) until the log holds line, then returns the whole log.
    std::string WaitForCall(const std::string& line) const;
    // The log as it stands.
    std::string Log() const { return ReadFile(log_); }
    // A temp folder of the fake's own, removed with it.
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::filesystem::path log_;
    ScopedEnv path_;
};

}  // namespace testkit
