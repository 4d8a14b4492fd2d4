#pragma once
// The display the toolkit's windows live on: on screen (SDL2 video) or headless (no display: windows keep
// their message targets, paint managers and surfaces, take injected input, and run timers on winmsg's
// thread clock). Monitors and DPI come from the display, or from fakes when headless.
//
// The mode is chosen once per process, before the first window: SetDisplayMode(Auto) (the default) takes
// the screen of the display that is named (DISPLAY for X11, WAYLAND_DISPLAY for Wayland, or SDL's driver
// named by SDL_VIDEODRIVER). Headless is for what asks for it by name: SetDisplayMode(Headless), or
// VANTOR_HEADLESS=1 in the environment (tests that run the programs without a display). Anything else
// that gets no screen (none named, one that cannot be opened) runs headless too, with DisplayFailure
// telling why.
// The display is opened by SDL's own video start alone, as Xlib opens it (the cookie of XAUTHORITY, the
// host name's lookup of a TCP display), with no connection of the toolkit's before it: a check's
// connection would be refused where Xlib's is taken (an SSH client's forwarding wants the cookie), and its
// close could make a server without other clients reset under SDL's connections.
// The display's start is SDL's video start and then the first window made, mapped and drawn once. It waits
// for the X server in calls nothing cancels (the name lookup, each connection's setup answer, every round
// trip and wait for an event after it, a write the server does not take, whoever calls them: SDL's start
// and event pump, the monitors and DPI, a window's making, placement and map, the shared-memory test and
// the first frame's image), so the start runs under a watchdog: the time during which any thread of the
// program waits for the server (every wait of libxcb, through which Xlib waits), or SDL's start and the
// first window's steps run, counts against kDisplayStartLimit (the program's own work between them does
// not), and when it is spent while a wait still runs, the watchdog's thread calls the program's stall
// handler (SetDisplayStallHandler), which ends the process with its refusal. A system box shown during the
// start (ShowSystemMessageBox: zenity shows it, in a process of its own) waits for the player as long as the
// server answers a probe of the toolkit's, once a second on a connection of its own; a probe left
// unanswered counts as a wait. Where SDL's start fails, a diagnosis (one connection per server, after the
// failure and within the same limit) words why. Choose the mode before the program starts other threads:
// SDL's video start-up may fork a helper (the watchdog's thread allocates nothing and holds no lock others
// need while it waits, and a wait is counted without a lock). Windows, the loop and input run on the thread
// that made the first window (SDL needs one video thread).
//
// A display that goes away (its server ended, a logout, an ssh -X session closed) or an X error of a request
// ends no program by itself: Xlib would call exit() under the program's threads. The connection's loss is
// logged once, every Xlib call on it returns from then on, and the toolkit runs headless: it makes no further
// call of SDL's video (windows keep their message targets and paint managers, nothing reaches a screen, the
// loops wait on their queues alone, SDL's windows are left to the process's end). Lost before the start's
// first frame, it ends the start as a stall does ("the connection to it was lost"); after it, the program's
// display-lost handler runs (SetDisplayLostHandler), or without one the UI thread's loops end as on a quit
// with code 0. An X error of a request is logged once per kind (error, request and minor code), its texts
// escaped, and the program goes on.
//
// DPI: the environment variable VANTOR_DPI (a number, 96 = 100 %) overrides what the display reports.
// The screen's DPI is rounded to the nearest quarter step of 96 (96, 120, 144...), as desktops offer them.
//
// Threads: everything here may be called from any thread.

#include <duilib/ui_types.h>

#include <chrono>
#include <string>
#include <vector>

namespace DuiLib {

// How long the display's start may wait for its server, every wait of it together (the host name's lookup,
// each of SDL's connections and every round trip on them, the diagnosis of a failure, the first window's
// making, placement, map and first frame, the event pump until then, a system box's probe): a server that
// accepts a connection and never answers, or stops answering halfway, would hold the program for good. Ample
// for a busy or slowly forwarded X server, which answers each connection within seconds at worst.
inline constexpr std::chrono::seconds kDisplayStartLimit{30};

// The program's end when the display's start has not ended within kDisplayStartLimit, with the failure
// "it did not answer within 30 seconds", or when the display was lost during the start ("the connection to
// it was lost"). It runs on the watchdog's thread while a thread of the program still waits for the server
// (the one that asked for the display, or another), perhaps holding the display's lock: it must call nothing
// of the display but DisplayRefusal and DisplayName (IsHeadless, DisplayFailure, ShowSystemMessageBox or a
// window would wait for good), say the refusal as the program's own refusals do, and end the process
// (std::_Exit with the program's code; other threads of the program may run by then). Without a handler, or
// when it returns, the toolkit writes the refusal to standard error and ends the process with exit code 1.
using DisplayStallHandler = void (*)(const std::string& failure);
// Sets the handler (nullptr: none); a start that stalls calls the one set then. Any thread.
void SetDisplayStallHandler(DisplayStallHandler handler);

// What the program does when its display is lost after the start: ask for its orderly end (the toolkit
// runs headless meanwhile). It runs once, on whichever thread met the loss (inside Xlib, which returns once
// it does): it must only ask, never wait for the end or touch a window. Without a handler the UI thread's
// loops end as on a quit with code 0.
using DisplayLostHandler = void (*)();
// Sets the handler (nullptr: none). Any thread.
void SetDisplayLostHandler(DisplayLostHandler handler);
// Whether the connection to the display was lost (then IsHeadless is true). Any thread.
bool DisplayLost();

enum class DisplayMode { Auto, Headless, Screen };

// Chooses the mode; false once it is fixed (a window exists or IsHeadless was asked) and differs.
bool SetDisplayMode(DisplayMode mode);
// Fixes the mode on first use. Screen asked but not available: headless, with a log line. True from the
// display's loss on.
bool IsHeadless();
// Fixes the mode like IsHeadless. Why the screen could not be had when it was asked for (Screen, or Auto
// without headless asked for by name): no display named, none reached (the diagnosis's reason), or SDL's
// reason; empty when the mode is the one asked for. A program that needs its window ends on it rather than
// run on unseen. It may hold text from the environment and from SDL: escape it (PULIB::EscapeForLog) for a
// log.
std::string DisplayFailure();
// The display the environment names, for messages: DISPLAY, else WAYLAND_DISPLAY; empty when neither. As
// the environment gives it: escape it (PULIB::EscapeForLog) for a log or a message.
std::string DisplayName();
// What a program that cannot have its window says of the display: `the display "<DisplayName>" cannot be
// opened (<failure>)`, the name and the failure escaped (PULIB::EscapeForLog), since both come from the
// environment and neither may start a line of its own. Takes no lock: the stall handler may use it.
std::string DisplayRefusal(const std::string& failure);

struct MonitorInfo {
    RECT rcMonitor;  // screen coordinates
    RECT rcWork;     // the part not taken by panels
    int dpi = 96;
    bool primary = false;
};

// The monitors, the primary first; never empty (a 1920x1080 monitor at 96 DPI when nothing is known).
std::vector<MonitorInfo> GetMonitors();
// Replaces the monitors of the headless display (tests); an empty list restores the default.
void SetFakeMonitors(std::vector<MonitorInfo> monitors);
// The monitor holding the point, else the nearest one.
MonitorInfo MonitorFromPoint(POINT pt);
// The monitor holding most of the rectangle, else the nearest one.
MonitorInfo MonitorFromRect(const RECT& rc);
// DPI of the primary monitor after the VANTOR_DPI override.
int GetMainMonitorDPI();

}  // namespace DuiLib
