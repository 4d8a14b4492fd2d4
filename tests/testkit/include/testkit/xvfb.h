#pragma once
// A virtual X server of a test's own: Xvfb picks a free display number itself (-displayfd) and tells it
// through a pipe, so tests running in parallel never share a display. Stopped by the destructor.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// An X display that answers each connection only after a delay, as a slow server or a slow link does: a
// listener on 127.0.0.1, port 6000 + N, for the display "127.0.0.1:N", that forwards each connection it
// accepts to the local socket of an X server of the test's own (/tmp/.X11-unix/X<M> for ":M") once the
// delay has passed since it came; until then the client's bytes wait unread. Its thread forwards until the
// object goes, which closes every connection.
class DelayedXServer {
public:
    DelayedXServer() = default;
    DelayedXServer(const DelayedXServer&) = delete;
    DelayedXServer& operator=(const DelayedXServer&) = delete;
    ~DelayedXServer();

    // Listens on the first free display number from 100 on and forwards to `target` (":M"); false with a
    // message in error when no number is free or the target is no local display.
    bool Start(const std::string& target, std::chrono::milliseconds delay, std::string* error);
    // "127.0.0.1:N" once started.
    const std::string& display() const { return display_; }
    // The connections accepted so far.
    int Connections() const { return connections_.load(); }

private:
    void Forward(const std::stop_token& stop);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::string target_path_;
    std::chrono::milliseconds delay_{0};
    std::string display_;
    std::atomic<int> connections_{0};
    std::jthread thread_;
};

// A display a program cannot open, as its message shows it (escaped, so that it holds no line break), with
// the start of the reason the program gives in parentheses ("" where the system words it).
struct UnusableDisplay {
    std::string display;
    std::string shown;
    std::string why;
};
// A line no program writes: a display name that holds it would forge a line of the log.
inline constexpr const char kForgedLogLine[] = "2030-01-01 00:00:00.000 [E] forged display line";
// The ways a start finds no display: none named, a number no X server listens on, `silent`, which never
// answers and is given up after `answer_limit_seconds`, and a name that holds a line break and a line
// (kForgedLogLine) after it.
std::vector<UnusableDisplay> UnusableDisplays(const SilentXServer& silent, long long answer_limit_seconds);

}  // namespace testkit
