// Asynchronous X errors about windows that are already gone. SDL wakes a waiting loop by sending an event to
// one of the program's windows; when that window is destroyed meanwhile, the server answers BadWindow after
// the fact, and Xlib's default handler would end the whole program with exit code 1 (seen when a message
// box closes while another thread posts to the loop). SDL sends those wake-ups on a connection of its own and
// reads the answer late, as late as when it closes that connection at exit, after it has put back the
// handler it found at its start: so this one is installed before SDL's video starts, and SDL's own handler
// hands errors on to it. Such errors are logged and dropped; every other error goes to the handler that was
// installed before.

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <timber/timber.h>
#include "display_internal.h"
#include "x_shared_memory.h"

namespace DuiLib::detail {
namespace {

XErrorHandler g_previous_handler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        TLOGW("X error %d of request %d for window 0x%lx, which is gone; ignored",
              static_cast<int>(error->error_code), static_cast<int>(error->request_code), error->resourceid);
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, error) : 0;
}

void LogSharedMemoryRefused() {
    TLOGI(
        "the X server refuses shared memory to this program (a forwarded or remote display): windows are "
        "drawn without it");
}

}  // namespace

void TolerateGoneWindowErrors() {
    const XErrorHandler previous = XSetErrorHandler(&OnXError);
    if (previous != &OnXError) {
        g_previous_handler = previous;
    }
    SetSharedMemoryRefusedHook(&LogSharedMemoryRefused);
}

}  // namespace DuiLib::detail
