// What Xlib does on an X error and on the loss of its connection, where its defaults call exit() under the
// program's threads (the static destructors then free what those threads still use).
//
// An X error of a request: SDL wakes a waiting loop by sending an event to one of the program's windows, and
// when that window is destroyed meanwhile the server answers BadWindow after the fact (seen when a message
// box closes while another thread posts to the loop); a server may refuse any other request too (an
// extension it offers and then refuses). Every such error is logged, once per kind (error code, request code
// and minor code: a kind that comes once comes again), and the program goes on. SDL reads some of those
// answers late, as late as when it closes its connection at exit, after it has put back the handler it found
// at its start: so this one is installed before SDL's video starts, and SDL's own handler hands errors on to
// it.
//
// The connection's loss (the server ended, a logout, an ssh -X session closed, the connection broke): Xlib
// calls the I/O error handler and then, per connection, an exit handler whose default ends the process.
// Every connection the process opens gets an exit handler that returns instead (the program's own
// XOpenDisplay, which SDL calls in place of libX11's since the executable exports it), and Xlib then returns
// from every call on that connection without waiting. The handler tells the display (NoteDisplayLost),
// which stops the toolkit's calls of SDL's video and has the program end in order.
//
// A child that a library forks without exec and that opens a connection of its own (SDL's X11 message box
// does; the toolkit shows its boxes through zenity instead) inherits the handlers. Its loss (the server
// ended, a logout) ends that child at once: the display and the program it would
// tell are the parent's, and the child has none of the parent's threads that end a program. An X error
// there is left unlogged: the log's locks are copies of the parent's, perhaps taken at the fork.

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <pulib/untrusted_text.h>
#include <timber/timber.h>
#include "display_internal.h"
#include "x_shared_memory.h"

namespace DuiLib::detail {
namespace {

// The kinds of error already logged.
struct LoggedErrors {
    std::mutex lock;
    std::set<std::uint32_t> kinds;
};

LoggedErrors& Logged() {
    static LoggedErrors logged;
    return logged;
}

// The server's words for an error code (extensions name theirs), escaped: an extension's texts are the
// server's.
std::string ErrorText(Display* display, int code) {
    char text[128] = {};
    XGetErrorText(display, code, text, sizeof text);
    return PULIB::EscapeForLog(text);
}

// The process that installed the handlers: the one whose display they tell about.
std::atomic<pid_t> handlers_owner{0};

// How a forked child whose own connection was lost ends: a failure, which its parent's wait reports.
constexpr int kChildDisplayLostExit = 1;

bool InForkedChild() {
    return getpid() != handlers_owner.load();
}

int OnXError(Display* display, XErrorEvent* error) {
    if (InForkedChild()) {
        return 0;
    }
    const std::uint32_t kind = static_cast<std::uint32_t>(error->error_code) << 24 |
                               static_cast<std::uint32_t>(error->request_code) << 16 | error->minor_code;
    {
        auto& logged = Logged();
        std::lock_guard lock(logged.lock);
        if (!logged.kinds.insert(kind).second) {
            return 0;
        }
    }
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        TLOGW("X error %d of request %d for window 0x%lx, which is gone; ignored (logged once)",
              static_cast<int>(error->error_code), static_cast<int>(error->request_code), error->resourceid);
        return 0;
    }
    TLOGE("X error %d (%s) of request %d.%d for resource 0x%lx; ignored, the program goes on (logged once)",
          static_cast<int>(error->error_code), ErrorText(display, error->error_code).c_str(),
          static_cast<int>(error->request_code), static_cast<int>(error->minor_code), error->resourceid);
    return 0;
}

int OnConnectionLost(Display*) {
    if (InForkedChild()) {
        _exit(kChildDisplayLostExit);
    }
    NoteDisplayLost();
    return 0;
}

// Per connection, after OnConnectionLost: returning makes Xlib return from the call that met the loss.
void GoOnAfterConnectionLost(Display*, void*) {}

void LogSharedMemoryRefused() {
    TLOGI(
        "the X server refuses shared memory to this program (a forwarded or remote display): windows are "
        "drawn without it");
}

}  // namespace

void InstallXErrorHandlers() {
    handlers_owner.store(getpid());
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnConnectionLost);
    SetSharedMemoryRefusedHook(&LogSharedMemoryRefused);
}

}  // namespace DuiLib::detail

extern "C" Display* XOpenDisplay(const char* name) {
    using Open = Display* (*)(const char*);
    static const auto libx11_open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "XOpenDisplay"));
    Display* display = libx11_open != nullptr ? libx11_open(name) : nullptr;
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, &DuiLib::detail::GoOnAfterConnectionLost, nullptr);
    }
    return display;
}
