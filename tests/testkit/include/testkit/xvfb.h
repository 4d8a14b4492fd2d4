#pragma once
// A virtual X server of a test's own: Xvfb picks a free display number itself (-displayfd) and tells it
// through a pipe, so tests running in parallel never share a display. Stopped by the destructor.

#include <sys/types.h>

#include <string>
#include <vector>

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

// An X display that accepts connections and never answers, as a stalled server or a dead forwarding
// channel does: a listener on 127.0.0.1, port 6000 + N, for the display "127.0.0.1:N". Connections are
// accepted and held open, unanswered, until the object goes.
class SilentXServer {
public:
    SilentXServer() = default;
    SilentXServer(const SilentXServer&) = delete;
    SilentXServer& operator=(const SilentXServer&) = delete;
    ~SilentXServer();

    // Listens on the first free display number from 100 on; false with a message in error when none is.
    bool Start(std::string* error);
    // "127.0.0.1:N" once started.
    const std::string& display() const { return display_; }
    // The connections made so far (those already closed by their client included).
    int Connections();

private:
    int listen_fd_ = -1;
    std::vector<int> held_;
    std::string display_;
};

// A display a program cannot open, with the start of the reason the program gives in parentheses ("" where
// only the display's own library can tell).
struct UnusableDisplay {
    std::string display;
    std::string why;
};
// The three ways a start finds no display: none named, a number no X server listens on, and `silent`, which
// never answers and is given up after `answer_limit_seconds`.
std::vector<UnusableDisplay> UnusableDisplays(const SilentXServer& silent, long long answer_limit_seconds);

}  // namespace testkit
