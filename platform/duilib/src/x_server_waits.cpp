// Every wait for the X server during the display's start counts against its limit, whoever sends the
// request: SDL's start and its event pump, the toolkit's monitors and DPI, a window's placement, and calls
// added later. Xlib (libX11 1.8) waits for nothing itself: every wait goes through libxcb (a connection's
// setup with the host name's lookup, the write of requests, the wait for a reply or an event), and so do
// the extension libraries, which send through Xlib. The program's own definitions of libxcb's calls that
// can wait, which Xlib calls in place of libxcb's since the executable exports them (the linker exports a
// definition that a library of the link refers to; the rest are named for export in CMakeLists.txt), run
// libxcb's inside a DisplayStartStep. While no start runs, the step is a single atomic load.
//
// They may run on any thread, and in a child that a library forks meanwhile: the step takes no lock and
// allocates nothing, and libxcb's calls are looked up once, before the start (ResolveServerWaits), never in
// such a child.
//
// A system box of the start is shown by another process (ServerProbe in display_internal.h): a probe of a
// connection of its own waits for the server meanwhile.

#include <dlfcn.h>
#include <sys/uio.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "display_internal.h"

namespace DuiLib::detail {
namespace {

// libxcb's calls, looked up once.
struct Xcb {
    decltype(&::xcb_connect) connect;
    decltype(&::xcb_connect_to_display_with_auth_info) connect_to_display_with_auth_info;
    decltype(&::xcb_connect_to_fd) connect_to_fd;
    decltype(&::xcb_flush) flush;
    decltype(&::xcb_get_maximum_request_length) get_maximum_request_length;
    decltype(&::xcb_get_extension_data) get_extension_data;
    decltype(&::xcb_generate_id) generate_id;
    decltype(&::xcb_wait_for_event) wait_for_event;
    decltype(&::xcb_wait_for_special_event) wait_for_special_event;
    decltype(&::xcb_wait_for_reply) wait_for_reply;
    decltype(&::xcb_wait_for_reply64) wait_for_reply64;
    decltype(&::xcb_request_check) request_check;
    decltype(&::xcb_writev) writev;
    decltype(&::xcb_take_socket) take_socket;
    decltype(&::xcb_send_request) send_request;
    decltype(&::xcb_send_request64) send_request64;
    decltype(&::xcb_send_request_with_fds) send_request_with_fds;
    decltype(&::xcb_send_request_with_fds64) send_request_with_fds64;
};

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

const Xcb& Libxcb() {
    static const Xcb xcb{
        Next<decltype(Xcb::connect)>("xcb_connect"),
        Next<decltype(Xcb::connect_to_display_with_auth_info)>("xcb_connect_to_display_with_auth_info"),
        Next<decltype(Xcb::connect_to_fd)>("xcb_connect_to_fd"),
        Next<decltype(Xcb::flush)>("xcb_flush"),
        Next<decltype(Xcb::get_maximum_request_length)>("xcb_get_maximum_request_length"),
        Next<decltype(Xcb::get_extension_data)>("xcb_get_extension_data"),
        Next<decltype(Xcb::generate_id)>("xcb_generate_id"),
        Next<decltype(Xcb::wait_for_event)>("xcb_wait_for_event"),
        Next<decltype(Xcb::wait_for_special_event)>("xcb_wait_for_special_event"),
        Next<decltype(Xcb::wait_for_reply)>("xcb_wait_for_reply"),
        Next<decltype(Xcb::wait_for_reply64)>("xcb_wait_for_reply64"),
        Next<decltype(Xcb::request_check)>("xcb_request_check"),
        Next<decltype(Xcb::writev)>("xcb_writev"),
        Next<decltype(Xcb::take_socket)>("xcb_take_socket"),
        Next<decltype(Xcb::send_request)>("xcb_send_request"),
        Next<decltype(Xcb::send_request64)>("xcb_send_request64"),
        Next<decltype(Xcb::send_request_with_fds)>("xcb_send_request_with_fds"),
        Next<decltype(Xcb::send_request_with_fds64)>("xcb_send_request_with_fds64"),
    };
    return xcb;
}

// libxcb's call `call` as a step of the start; what a failed call returns when libxcb has none (no program
// that uses Xlib lacks it).
template <typename F, typename... Args>
auto Counted(F call, decltype(call(std::declval<Args>()...)) failed, Args... args) {
    if (call == nullptr) {
        return failed;
    }
    const DisplayStartStep step;
    return call(args...);
}

// How often the probe of a start's system box asks the server for an answer.
constexpr std::chrono::seconds kProbeInterval{1};

}  // namespace

void ResolveServerWaits() {
    Libxcb();
}

struct ServerProbe::Running {
    Display* display = nullptr;
    std::mutex lock;
    std::condition_variable stop_asked;
    bool stop = false;
    std::thread thread;
};

ServerProbe::ServerProbe() {
    if (!DisplayStartRunning()) {
        return;
    }
    // Opened here, before the box's process is forked: the probe's thread then only sends round trips on a
    // connection of its own, which takes no lock a child could inherit held.
    Display* display = nullptr;
    {
        const ProbeWait wait;
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        return;
    }
    running_ = new Running;
    running_->display = display;
    running_->thread = std::thread([r = running_] {
        std::unique_lock lock(r->lock);
        while (!r->stop_asked.wait_for(lock, kProbeInterval, [r] { return r->stop; })) {
            lock.unlock();
            {
                const ProbeWait wait;
                XSync(r->display, False);
            }
            lock.lock();
        }
    });
}

ServerProbe::~ServerProbe() {
    if (running_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(running_->lock);
        running_->stop = true;
    }
    running_->stop_asked.notify_all();
    // A round trip that never comes back holds the join until the start's limit ends the process.
    running_->thread.join();
    {
        const ProbeWait wait;
        XCloseDisplay(running_->display);
    }
    delete running_;
}

}  // namespace DuiLib::detail

using DuiLib::detail::Counted;
using DuiLib::detail::Libxcb;

extern "C" xcb_connection_t* xcb_connect(const char* name, int* screen) {
    return Counted(Libxcb().connect, nullptr, name, screen);
}

extern "C" xcb_connection_t* xcb_connect_to_display_with_auth_info(const char* name, xcb_auth_info_t* auth,
                                                                   int* screen) {
    return Counted(Libxcb().connect_to_display_with_auth_info, nullptr, name, auth, screen);
}

extern "C" xcb_connection_t* xcb_connect_to_fd(int fd, xcb_auth_info_t* auth) {
    return Counted(Libxcb().connect_to_fd, nullptr, fd, auth);
}

extern "C" int xcb_flush(xcb_connection_t* c) {
    return Counted(Libxcb().flush, 0, c);
}

extern "C" std::uint32_t xcb_get_maximum_request_length(xcb_connection_t* c) {
    return Counted(Libxcb().get_maximum_request_length, std::uint32_t{0}, c);
}

extern "C" const xcb_query_extension_reply_t* xcb_get_extension_data(xcb_connection_t* c,
                                                                     xcb_extension_t* ext) {
    return Counted(Libxcb().get_extension_data, nullptr, c, ext);
}

extern "C" std::uint32_t xcb_generate_id(xcb_connection_t* c) {
    return Counted(Libxcb().generate_id, static_cast<std::uint32_t>(-1), c);
}

extern "C" xcb_generic_event_t* xcb_wait_for_event(xcb_connection_t* c) {
    return Counted(Libxcb().wait_for_event, nullptr, c);
}

extern "C" xcb_generic_event_t* xcb_wait_for_special_event(xcb_connection_t* c, xcb_special_event_t* se) {
    return Counted(Libxcb().wait_for_special_event, nullptr, c, se);
}

extern "C" void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request, xcb_generic_error_t** e) {
    return Counted(Libxcb().wait_for_reply, nullptr, c, request, e);
}

extern "C" void* xcb_wait_for_reply64(xcb_connection_t* c, std::uint64_t request, xcb_generic_error_t** e) {
    return Counted(Libxcb().wait_for_reply64, nullptr, c, request, e);
}

extern "C" xcb_generic_error_t* xcb_request_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    return Counted(Libxcb().request_check, nullptr, c, cookie);
}

extern "C" int xcb_writev(xcb_connection_t* c, struct iovec* vector, int count, std::uint64_t requests) {
    return Counted(Libxcb().writev, 0, c, vector, count, requests);
}

extern "C" int xcb_take_socket(xcb_connection_t* c, void (*return_socket)(void* closure), void* closure,
                               int flags, std::uint64_t* sent) {
    return Counted(Libxcb().take_socket, 0, c, return_socket, closure, flags, sent);
}

extern "C" unsigned int xcb_send_request(xcb_connection_t* c, int flags, struct iovec* vector,
                                         const xcb_protocol_request_t* request) {
    return Counted(Libxcb().send_request, 0u, c, flags, vector, request);
}

extern "C" std::uint64_t xcb_send_request64(xcb_connection_t* c, int flags, struct iovec* vector,
                                            const xcb_protocol_request_t* request) {
    return Counted(Libxcb().send_request64, std::uint64_t{0}, c, flags, vector, request);
}

extern "C" unsigned int xcb_send_request_with_fds(xcb_connection_t* c, int flags, struct iovec* vector,
                                                  const xcb_protocol_request_t* request, unsigned int num_fds,
                                                  int* fds) {
    return Counted(Libxcb().send_request_with_fds, 0u, c, flags, vector, request, num_fds, fds);
}

extern "C" std::uint64_t xcb_send_request_with_fds64(xcb_connection_t* c, int flags, struct iovec* vector,
                                                     const xcb_protocol_request_t* request,
                                                     unsigned int num_fds, int* fds) {
    return Counted(Libxcb().send_request_with_fds64, std::uint64_t{0}, c, flags, vector, request, num_fds,
                   fds);
}
