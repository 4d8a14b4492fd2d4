// SDL's windows without shared memory where the X server refuses it.
//
// SDL draws a window through MIT-SHM whenever XShmQueryExtension says the server has it, and
// takes only BadAccess as a refusal of its segment. Xorg answers the query for every client but refuses the
// attach with BadRequest to one it counts as remote: a client on another host, and one whose program is named
// ssh, which is what a display forwarded by ssh -X is to the server on the player's desktop. Xlib's default
// handler would then end the program at its first frame. So the program's own XShmQueryExtension, which SDL
// calls in place of libXext's, says yes only when the server attaches a test segment made as SDL makes its
// own; otherwise SDL draws with plain XPutImage.
//
// A segment is marked for removal before the server is asked to attach it (Linux lets the server attach a
// segment so marked while a process holds it): the program's own XShmAttach, which SDL calls in place of
// libXext's, does so for SDL's segments as well as for the test's. A segment left unmarked while the attach
// waits for the server's answer would outlive a program killed then, until the machine restarts; marked, it
// goes with the last process that holds it.
//
// Compiled into the toolkit and into the demo game, which draws through SDL too; it calls nothing of either.

#include "x_shared_memory.h"

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>

namespace DuiLib::detail {
namespace {

std::atomic<void (*)()> g_refused_hook{nullptr};
std::atomic<bool> g_refusal_said{false};

// The attach request of SharedMemoryAttaches, while it waits for the server's answer. SDL calls the query
// on the thread that owns its display; errors of other requests (earlier ones answered meanwhile included)
// and connections go to the handler found.
struct AttachTest {
    Display* display = nullptr;
    unsigned long serial = 0;
    bool refused = false;
    XErrorHandler found = nullptr;
};
AttachTest g_attach_test;

int OnAttachTestError(Display* display, XErrorEvent* error) {
    if (display == g_attach_test.display && error->serial == g_attach_test.serial) {
        g_attach_test.refused = true;
        return 0;
    }
    return g_attach_test.found ? g_attach_test.found(display, error) : 0;
}

bool SharedMemoryAttaches(Display* display) {
    // Mode 0777 as SDL's segment: a server that cannot learn the client's user (a TCP client) grants a
    // segment by its permissions for others. Marked for removal as soon as this process holds it.
    XShmSegmentInfo segment{};
    segment.shmid = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0777);
    if (segment.shmid < 0) {
        return false;
    }
    segment.shmaddr = static_cast<char*>(::shmat(segment.shmid, nullptr, 0));
    ::shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
        return false;
    }
    segment.readOnly = False;
    g_attach_test = {display, NextRequest(display), false, nullptr};
    g_attach_test.found = XSetErrorHandler(&OnAttachTestError);
    XShmAttach(display, &segment);
    XSync(display, False);
    XSetErrorHandler(g_attach_test.found);
    const bool attached = !g_attach_test.refused;
    if (attached) {
        XShmDetach(display, &segment);  // sent with the program's next requests
    }
    ::shmdt(segment.shmaddr);
    g_attach_test = {};
    return attached;
}

}  // namespace

void SetSharedMemoryRefusedHook(void (*hook)()) {
    g_refused_hook = hook;
}

}  // namespace DuiLib::detail

extern "C" Bool XShmQueryExtension(Display* display) {
    using DuiLib::detail::SharedMemoryAttaches;
    using Query = Bool (*)(Display*);
    static const auto libxext_query = reinterpret_cast<Query>(::dlsym(RTLD_NEXT, "XShmQueryExtension"));
    if (libxext_query == nullptr || !libxext_query(display)) {
        return False;
    }
    if (SharedMemoryAttaches(display)) {
        return True;
    }
    if (!DuiLib::detail::g_refusal_said.exchange(true)) {
        if (void (*hook)() = DuiLib::detail::g_refused_hook.load()) {
            hook();
        }
    }
    return False;
}

extern "C" Bool XShmAttach(Display* display, XShmSegmentInfo* segment) {
    using Attach = Bool (*)(Display*, XShmSegmentInfo*);
    static const auto libxext_attach = reinterpret_cast<Attach>(::dlsym(RTLD_NEXT, "XShmAttach"));
    if (libxext_attach == nullptr) {
        return False;
    }
    // SDL marks its segment only once the server has answered (and the test's is marked already).
    ::shmctl(segment->shmid, IPC_RMID, nullptr);
    return libxext_attach(display, segment);
}
