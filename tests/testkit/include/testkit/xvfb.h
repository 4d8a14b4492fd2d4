#pragma once
// A virtual X server of a test's own: Xvfb picks a free display number itself (-displayfd) and tells it
// through a pipe, so tests running in parallel never share a display. Stopped by the destructor.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit/spawn.h"
#include "testkit/temp_dir.h"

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
    // report its display within 10 s. With -noreset unless `resets`: then it resets whenever its last
    // client leaves, as Xvfb started by default and a kiosk's server without a window manager do.
    bool Start(const std::string& program, std::string* error, const std::string& screen = "1280x1024x24",
               const std::string& log = "", bool resets = false);
    // ":N" once started.
    const std::string& display() const { return display_; }
    // Whether the server started and has not ended.
    bool Running() const;
    // Sends the server a signal: SIGTERM or SIGKILL end it (a logout, a crash), SIGSTOP holds it unanswering
    // until SIGCONT.
    void Signal(int signal) const;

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

// What a relay (XRelay) does with a connection it accepts; connections are counted from 0 as they come.
enum class XLink {
    kForward,  // forwarded to the relay's X server once the relay's delay has passed
    kHold,     // held open, unread and unanswered, as a stalled server or a dead forwarding channel does
    kStall,    // sent the first 64 bytes of a setup answer that announces more, then nothing, as a server
               // that stops halfway does
};

// A request a forwarded connection sends once its setup is through, as the relay sees it: the connection's
// number, the request's major code and its second byte (an extension's minor code, the request's number in
// the extension), and how many requests of that major and minor code came before it on any connection.
struct XRequest {
    int connection = 0;
    int major = 0;
    int minor = 0;
    int seen = 0;
};

// What a relay does with such a request.
enum class XRequestFate {
    kForward,
    // Neither it nor anything after it is forwarded, either way: the connection stays open, unanswered, as
    // on a server that stopped answering there (a stopped process, a dead forwarding channel).
    kStall,
    // As kStall, and the whole server stops answering with it, as a stopped process or a dead forwarding
    // channel does: nothing more is relayed either way on any connection, and new ones are held.
    kStop,
    // Forwarded with 255 as its minor code, which no extension of the server's has: the server refuses it
    // with BadRequest, as Xorg refuses MIT-SHM's attach to a client it counts as remote. For an extension's
    // request (major 128 and up).
    kRefuse,
    // Neither it nor anything after it is forwarded, and the connection ends, as when the server ends (a
    // logout, an ssh -X session closed).
    kEnd,
};

struct XRelayOptions {
    // How long a connection to forward waits before it is forwarded; its bytes wait unread until then.
    std::chrono::milliseconds delay{0};
    // What becomes of each connection, by its number; every one is forwarded when empty.
    std::function<XLink(int connection)> link{};
    // When not empty, the MIT-MAGIC-COOKIE-1 (16 bytes) that a connection to forward must carry in its setup
    // request, as the SSH client checks the connections to a display it forwards (ssh -X): one without it,
    // or with another, is closed unanswered; one with it is forwarded with its authorisation taken out.
    std::string cookie{};
    // Whether each connection to the server is made by a process named ssh, as the SSH client makes those
    // of a display it forwards: Xorg counts such a client as remote and refuses it MIT-SHM's shared memory
    // (its attach request fails with BadRequest), though its query answers that the server has it.
    bool as_ssh_client = false;
    // What becomes of each request of a forwarded connection, once its setup is through; every one is
    // forwarded when empty. Called on the relay's thread.
    std::function<XRequestFate(const XRequest& request)> request{};
};

// A fake X display in front of an X server of the test's own: a listener on 127.0.0.1, port 6000 + N, for
// the display "127.0.0.1:N", that does with each connection what its options say, forwarding to the local
// socket of the server (/tmp/.X11-unix/X<M> for ":M"). It counts the connections and those that ended (a
// side closed it, or the cookie was refused), so a test sees whether a client closed one before another
// came: a server without other clients resets then. Its thread relays until the object goes, which closes
// every connection.
class XRelay {
public:
    XRelay() = default;
    XRelay(const XRelay&) = delete;
    XRelay& operator=(const XRelay&) = delete;
    ~XRelay();

    // Listens on the first free display number from 100 on and relays to `target` (":M"; "" when no
    // connection is forwarded, and one to forward is closed); false with a message in error when no number
    // is free or the target is no local display.
    bool Start(const std::string& target, XRelayOptions options, std::string* error);
    // "127.0.0.1:N" once started.
    const std::string& display() const { return display_; }
    // The connections accepted so far.
    int Connections() const { return connections_.load(); }
    // The connections that have ended so far.
    int Ended() const { return ended_.load(); }
    // The connections stalled at a request so far (XRequestFate::kStall).
    int Stalled() const { return stalled_.load(); }

private:
    void Run(const std::stop_token& stop);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::string target_path_;
    XRelayOptions options_;
    std::string display_;
    std::atomic<int> connections_{0};
    std::atomic<int> ended_{0};
    std::atomic<int> stalled_{0};
    // Set once the thread waits for its first event: Start returns only then, so that a process forked
    // right after (a death test's child) never inherits a lock the thread's start-up held.
    std::atomic<bool> waiting_{false};
    std::jthread thread_;
};

// The requests of a program's first window after SDL's start, where a server that stops answering (or
// ends) holds or ends its start: the window's making (CreateWindow), its map (MapWindow), and its first
// frame's shared memory: the toolkit's test attach (MIT-SHM's first ShmAttach) and SDL's own segment (the
// second).
enum class XStep { kMaking, kMap, kSharedMemoryTest, kSharedMemory };

// A relay's XRelayOptions::request that does `fate` to the request of `step` (the first of its kind, for a
// relay that one program uses) and forwards every other; `shm_major` is the server's code of MIT-SHM
// (ExtensionMajor).
std::function<XRequestFate(const XRequest&)> AtStep(XStep step, int shm_major, XRequestFate fate);

// A relay's XRelayOptions::request that does `fate` to the core request of the code `major` (below 128)
// that `nth` others of its code came before on any connection, and forwards every other. For one relay.
std::function<XRequestFate(const XRequest&)> AtRequest(int major, int nth, XRequestFate fate);

// An X display that answers each connection only after a delay, as a slow server or a slow link does: an
// XRelay that forwards every connection once the delay has passed since it came.
class DelayedXServer : public XRelay {
public:
    bool Start(const std::string& target, std::chrono::milliseconds delay, std::string* error) {
        return XRelay::Start(target, {.delay = delay}, error);
    }
};

// A top-level window's place on the screen.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The major code the X server of `display` gives the extension `name` ("MIT-SHM"); -1 when it has none or
// the display cannot be opened.
int ExtensionMajor(const std::string& display, const char* name);

// The System V shared memory segments that the process `pid` made and left for good (their ids): those not
// marked for removal, which stay until the machine restarts. One marked goes once no process (the X server
// among them) has it attached.
std::vector<int> SharedMemoryLeftBy(pid_t pid);

// The top-level windows that are mapped (viewable) on `display`, bottom to top; empty when there is none
// or the display cannot be opened. With a pid, only those that process made (by their _NET_WM_PID, which
// SDL sets).
std::vector<WindowRect> MappedWindows(const std::string& display, pid_t pid = 0);

// A display a program cannot open, as its message shows it (escaped, so that it holds no line break), with
// the start of the reason the program gives in parentheses (up to where the system words it).
struct UnusableDisplay {
    std::string display;
    std::string shown;
    std::string why;
};
// A line no program writes: a display name that holds it would forge a line of the log.
inline constexpr const char kForgedLogLine[] = "2030-01-01 00:00:00.000 [E] forged display line";

// The ways a start finds no display it can open, with the servers they need (alive as long as the object):
// none named, a number no X server listens on, a name that holds a line break and a line (kForgedLogLine)
// after it, and those a start can only wait for, given up at the start's limit ("it did not answer within
// N seconds"): a server that accepts connections and never answers, one that sends 64 bytes of its answer
// and then nothing, and a relay that forwards every other connection to an Xvfb of its own and holds the
// others open unanswered, the first forwarded or the first held (a start that opens a connection of its own
// before its real ones gets through on the one and waits on the other).
class UnusableDisplays {
public:
    // Starts the servers (`xvfb`: the Xvfb program); `limit_seconds` is the start's limit. False with a
    // message in error.
    bool Start(const std::string& xvfb, long long limit_seconds, std::string* error);
    const std::vector<UnusableDisplay>& forms() const { return forms_; }

private:
    Xvfb server_;
    SilentXServer silent_;
    XRelay stalling_;
    XRelay first_forwarded_;
    XRelay first_held_;
    std::vector<UnusableDisplay> forms_;
};

// A display a program must open, where an earlier start failed or was slow: what to give the program
// (DISPLAY, and XAUTHORITY for the cookie), the X server behind it (":M", where its window shows) and the
// relay all its connections go through.
struct UsableDisplay {
    std::string name;     // for the test's trace
    std::string display;  // DISPLAY
    std::vector<std::string> env;
    std::string server;
    // No connection of the program may end before its window shows (Ended() stays 0): on the server that
    // resets, the next one would meet the reset; through the forwarder, an ended one was refused.
    const XRelay* relay = nullptr;
    // Whether the server counts the program as remote and grants it no shared memory (ssh -X).
    bool remote = false;
};

// Whether the window of the process `pid` shows on the server behind `display` within `limit`, looked for
// once two connections (SDL's) have come through its relay: a look of the test's own before would be the
// last client of a server that resets, and its end would reset it. False when the process ended first.
bool WindowShowsThrough(const UsableDisplay& display, pid_t pid, std::chrono::milliseconds limit);

// The displays a program must open, with the servers they need (alive as long as the object): through an
// SSH client's forwarding (ssh -X: an XRelay wanting the cookie that XAUTHORITY holds for the display, in
// the entry Xlib looks up for 127.0.0.1:N: the local family with this machine's name, and connecting to the
// server as the SSH client, which the server grants no shared memory), an Xvfb that resets
// when its last client leaves (as it starts by default) with only the program's connections, and a server
// that answers each connection after `delay`.
class UsableDisplays {
public:
    // `xvfb` and `xauth`: the programs (Debian packages xvfb, xauth). False with a message in error.
    bool Start(const std::string& xvfb, const std::string& xauth, std::chrono::milliseconds delay,
               std::string* error);
    const std::vector<UsableDisplay>& forms() const { return forms_; }

private:
    TempDir dir_;
    Xvfb server_;
    Xvfb resetting_;
    XRelay forwarder_;
    XRelay counter_;
    XRelay delayed_;
    std::vector<UsableDisplay> forms_;
};

// A display that a program opens and whose server stops answering, or whose connection ends, at a step of
// the program's first window (XStep): its name, what the trace calls it, the start of the reason the
// program gives when its start ends there (up to where the system words it), and the relay in front of
// the server.
struct StoppingDisplay {
    std::string name;
    std::string display;
    std::string why;
    const XRelay* relay = nullptr;
    // Whether the test kills the program held there (KillTheHeld) rather than wait for the start's limit:
    // a kill while the attach of SDL's own segment waits.
    bool killed = false;
};

// A request of a program's start where the server stops answering, for the program's own StoppingDisplays:
// what the trace calls it, and the relay's XRelayOptions::request that stalls it.
struct XStop {
    std::string name;
    std::function<XRequestFate(const XRequest&)> request;
};
// The event pump of the loop's first turns (SDL's query of the keyboard on the first window's focus), for
// a program whose first frame comes after it (the updater's; the launcher's comes before).
XStop PumpOfTheFirstTurns();

// One display for each step of XStep where the server stops answering ("it did not answer within N
// seconds"), one whose connection ends at the map ("the connection to it was lost"), one for each of the
// requests every program's start sends between those steps (the start-up's first two queries of the
// monitors, of the screen's work area; the first window's centring: QueryTree, TranslateCoordinates) where
// the server stops answering, and one for each of `more`. Each through a
// relay of its own in front of one Xvfb (-noreset), alive as long as the object. One program for each.
class StoppingDisplays {
public:
    // `xvfb`: the Xvfb program; `limit_seconds`: the start's limit. False with a message in error.
    bool Start(const std::string& xvfb, long long limit_seconds, std::string* error,
               const std::vector<XStop>& more = {});
    const std::vector<StoppingDisplay>& forms() const { return forms_; }
    // Kills (SIGKILL) each program started on a form that is `killed` (`pids` in the order of forms()) once
    // its relay holds it there; false when one is not held within `limit`.
    bool KillTheHeld(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) const;
    // The X server behind the relays (":M"), where a program's window would show.
    const std::string& server() const { return server_.display(); }

private:
    Xvfb server_;
    std::vector<std::unique_ptr<XRelay>> relays_;
    std::vector<StoppingDisplay> forms_;
};

// Starts exe as testkit::Spawn does, in network and mount namespaces of its own (as root, else through a
// user namespace) where every host name lookup waits unanswered: /etc/resolv.conf names a UDP listener on
// 127.0.0.1:53 of that namespace, held by the program, that never answers ("options timeout:30
// attempts:5", as a resolver with a dead server waits minutes), and /etc/nsswitch.conf asks files then DNS.
// Its pid; -1 with the reason in why_not when the namespaces cannot be made here.
pid_t SpawnWithUnansweredNameLookups(const std::string& exe, const SpawnOptions& options,
                                     std::string* why_not);
// A host name no lookup answers in those namespaces (it is in no hosts file).
inline constexpr const char kUnansweredHost[] = "x11.unanswered.test";

}  // namespace testkit
