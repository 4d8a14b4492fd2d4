#pragma once
// Reads the screen of an X server back (kept apart: Xlib's macros clash with GoogleTest's names).

#include <string>

namespace duitest {

// The colour the X server shows at a screen point, as 0xRRGGBB; -1 when it cannot be read.
long ScreenPixel(const std::string& display, int x, int y);
// Moves the X server's pointer to a screen point; false when the display cannot be opened.
bool MovePointer(const std::string& display, int x, int y);
// The window that `window` is transient for (WM_TRANSIENT_FOR), 0 when none.
unsigned long TransientFor(const std::string& display, unsigned long window);
// The window that has the X server's input focus; 0 when none or when the display cannot be opened.
unsigned long FocusedWindow(const std::string& display);
// Sends an event to window over a connection of its own and waits for the server's answer: true when the
// process is still running afterwards (the error went to the handler installed in the process).
bool SendEventToGoneWindow(const std::string& display, unsigned long window);
// Sends requests that the X server refuses, over a connection of its own: `times` frees of a pixmap and of
// a colour map that do not exist (BadPixmap and BadColor each time), and waits for the answers. True when
// the process is still running afterwards (the errors went to the handler installed in the process).
bool SendRefusedRequests(const std::string& display, int times);
// Whether the X server offers this process shared memory (MIT-SHM), as the toolkit answers SDL's question
// (XShmQueryExtension): 1 or 0; -1 when the display cannot be opened.
int SharedMemoryOffered(const std::string& display);

}  // namespace duitest
