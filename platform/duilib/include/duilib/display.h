#pragma once
// The display the toolkit's windows live on: on screen (SDL2 video) or headless (no display: windows keep
// their message targets, paint managers and surfaces, take injected input, and run timers on winmsg's
// thread clock). Monitors and DPI come from the display, or from fakes when headless.
//
// The mode is chosen once per process, before the first window: SetDisplayMode(Auto) (the default) takes
// the screen of the display that is named (DISPLAY for X11, WAYLAND_DISPLAY for Wayland, or SDL's driver
// named by SDL_VIDEODRIVER). Headless is for what asks for it by name: SetDisplayMode(Headless), or
// VANTOR_HEADLESS=1 in the environment (tests that run the programs without a display). Anything else
// that gets no screen (none named, one that cannot be opened, one that does not answer within
// kDisplayAnswerLimit) runs headless too, with DisplayFailure telling why.
// Before SDL's video starts, one connection in this process learns whether the display answers (the X
// server's setup answer, or a Wayland round trip), under kDisplayAnswerLimit: SDL's own start, which opens
// the display again, would wait for good on a server that stays silent. Choose the mode before the program
// starts other threads: SDL's video start-up may fork a helper. Windows, the loop and input run on the
// thread that made the first window (SDL needs one video thread).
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

// How long the display has to answer the check's connection: a server that accepts the connection and
// never answers would hold the program for good. Ample for a busy X server, which answers in milliseconds.
inline constexpr std::chrono::seconds kDisplayAnswerLimit{10};

enum class DisplayMode { Auto, Headless, Screen };

// Chooses the mode; false once it is fixed (a window exists or IsHeadless was asked) and differs.
bool SetDisplayMode(DisplayMode mode);
// Fixes the mode on first use. Screen asked but not available: headless, with a log line.
bool IsHeadless();
// Fixes the mode like IsHeadless. Why the screen could not be had when it was asked for (Screen, or Auto
// without headless asked for by name): no display named, none reached, SDL's reason, or no answer in time;
// empty when the mode is the one asked for. A program that needs its window ends on it rather than run on
// unseen. It may hold text from the environment and from SDL: escape it (PULIB::EscapeForLog) for a log.
std::string DisplayFailure();
// The display the environment names, for messages: DISPLAY, else WAYLAND_DISPLAY; empty when neither. As
// the environment gives it: escape it (PULIB::EscapeForLog) for a log or a message.
std::string DisplayName();
// What a program that cannot have its window says of the display: `the display "<DisplayName>" cannot be
// opened (<failure>)`, the name and the failure escaped (PULIB::EscapeForLog), since both come from the
// environment and neither may start a line of its own.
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
