#pragma once
// A virtual X server of a test's own: Xvfb picks a free display number itself (-displayfd) and tells it
// through a pipe, so tests running in parallel never share a display. Stopped by the destructor.

#include <sys/types.h>

#include <string>

namespace testkit {

// The full path of an executable `name` on PATH, empty when there is none.
std::string FindProgram(const char* name);

class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb();

    // Starts `program` (the Xvfb binary) with one screen of `screen` ("WIDTHxHEIGHTxDEPTH"), its messages
    // going to `log` (none kept when empty); false with a message in `error` when it does not start or
    // report its display within 10 s.
    bool Start(const std::string& program, std::string* error, const std::string& screen = "1280x1024x24",
               const std::string& log = "");
    // ":N" once started.
    const std::string& display() const { return display_; }
    // Whether the server started and has not ended.
    bool Running() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace testkit
