// Windows on a real X server: the test starts its own Xvfb on a free display and reads the screen back.
// Skipped when Xvfb is not installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <pulib/window_seam.h>
#include <pulib/window_utils.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../window_test_support.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/xvfb.h"
#include "timber/memory_tree.h"
#include "winmsg/timer.h"
#include "x_screen.h"

namespace {

using namespace DuiLib;
using duitest::RunLoopUntil;
using duitest::ScreenPixel;
using duitest::TestWindow;
using testkit::FindProgram;

// Starts the X server of program and the toolkit's screen mode on it.
void StartScreen(testkit::Xvfb& server, const std::string& program) {
    std::string error;
    ASSERT_TRUE(server.Start(program, &error)) << error;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(SetDisplayMode(DisplayMode::Screen));
}

TEST(XvfbWindow, ABorderlessWindowPresentsItsFrameOnScreen) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    ASSERT_FALSE(IsHeadless());
    const auto monitors = GetMonitors();
    EXPECT_EQ(monitors.front().rcMonitor, (RECT{0, 0, 1280, 1024}));

    {
        TestWindow w(
            LR"(<Window size="200,100" caption="0,0,0,30">
          <VerticalLayout name="root" bkcolor="#FFFF0000">
            <Control height="30"/>
            <Control name="band" bkcolor="#FF0000FF"/>
          </VerticalLayout></Window>)");
        const HWND wnd = w.Create(HWND{}, L"xvfb", WS_POPUP | WS_VISIBLE, 0, 50, 60, 10, 10);
        ASSERT_NE(wnd, HWND{});
        EXPECT_NE(GetNativeWindowId(wnd), 0u);
        // PULIB sees the window and the X server's screen through the toolkit's seam.
        ASSERT_NE(PULIB::GetWindowSeam(), nullptr);
        EXPECT_EQ(PULIB::GetWindowSeam()->GetNativeId(wnd), GetNativeWindowId(wnd));
        EXPECT_EQ(PULIB::GetMonitorRectOfWindow(wnd), (PULIB::RECT{0, 0, 1280, 1024}));
        const std::string display = server.display();
        std::atomic<long> top{-1};
        std::atomic<long> band{-1};
        EXPECT_EQ(RunLoopUntil([&] {
                      top = ScreenPixel(display, 50 + 100, 60 + 10);
                      band = ScreenPixel(display, 50 + 100, 60 + 60);
                      return top == 0xFF0000 && band == 0x0000FF;
                  }),
                  0);
        EXPECT_EQ(top, 0xFF0000);
        EXPECT_EQ(band, 0x0000FF);
        EXPECT_GE(w.GetPresentedFrames(), 1u);
        // An owned window (a message box) is transient for its owner; a window without WS_POPUP (the
        // updater's) gets a frame, which does not change its client area.
        TestWindow box;
        ASSERT_NE(box.Create(wnd, L"box", WS_POPUP, 0), HWND{});
        EXPECT_EQ(duitest::TransientFor(display, GetNativeWindowId(box)), GetNativeWindowId(wnd));
        TestWindow framed;
        ASSERT_NE(framed.Create(HWND{}, L"framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 300, 300, 10, 10),
                  HWND{});
        EXPECT_NE(duitest::TransientFor(display, GetNativeWindowId(framed)), GetNativeWindowId(wnd));
        RECT rc;
        ASSERT_TRUE(GetWindowRect(framed, &rc));
        EXPECT_EQ(rc, (RECT{300, 300, 700, 600}));
        // The caption drags, the client area does not.
        EXPECT_EQ(w.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(60, 70)), HTCAPTION);
        EXPECT_EQ(w.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(60, 130)), HTCLIENT);
        w.on_custom = nullptr;
        CPaintManagerUI::Term();
        // The seam goes with the display.
        EXPECT_EQ(PULIB::GetWindowSeam(), nullptr);
    }
}

TEST(XvfbWindow, APostFromAnotherThreadDuringScreenInputIsServedWithoutFurtherInput) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    {
        constexpr UINT kFromWorker = WM_APP + 21;
        constexpr std::uintptr_t kGiveUp = 7;
        TestWindow w;
        const HWND wnd = w.Create(HWND{}, L"wake", WS_POPUP | WS_VISIBLE, 0, 100, 100, 10, 10);
        ASSERT_NE(wnd, HWND{});
        int served = 0;
        bool posted = false;
        w.on_custom = [&](UINT msg, WPARAM wparam, LPARAM, LRESULT&) {
            if (msg == WM_MOUSEMOVE && !posted) {
                // The pointer's event is being translated: a worker posts now, after this turn read the
                // queue, and its wake event lands among the screen events still being taken.
                posted = true;
                std::thread([wnd] { winmsg::PostMessage(wnd, kFromWorker, 0, 0); }).join();
            } else if (msg == kFromWorker) {
                ++served;
                winmsg::PostQuitMessage(0);
                return true;
            } else if (msg == WM_TIMER && wparam == kGiveUp) {
                winmsg::PostQuitMessage(1);  // no further wake: the post was left waiting
                return true;
            }
            return false;
        };
        EXPECT_EQ(RunLoopUntil([&] { return IsWindowVisible(wnd); }), 0);
        ASSERT_TRUE(duitest::MovePointer(server.display(), 150, 150));
        winmsg::SetTimer(wnd, kGiveUp, std::chrono::seconds(5));
        EXPECT_EQ(CPaintManagerUI::MessageLoop(), 0);
        EXPECT_TRUE(posted);
        EXPECT_EQ(served, 1);
        winmsg::KillTimer(wnd, kGiveUp);
        w.on_custom = nullptr;
        DestroyWindow(wnd);
        CPaintManagerUI::Term();
    }
}

}  // namespace

namespace {

// An X error about a window that is already gone (as when the loop's wake-up event reaches a window that a
// closing box just destroyed) is logged and dropped: Xlib's default handler would end the program.
TEST(XvfbWindow, AnXErrorAboutAWindowThatIsGoneDoesNotEndTheProgram) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    {
        TestWindow w(LR"(<Window size="100,50"><VerticalLayout bkcolor="#FF00FF00"/></Window>)");
        const HWND wnd = w.Create(HWND{}, L"gone", WS_POPUP | WS_VISIBLE, 0, 10, 10, 10, 10);
        ASSERT_NE(wnd, HWND{});
        // An id no client made: the server refuses the send after the fact, as it does for a window that a
        // closing box destroyed meanwhile.
        const unsigned long gone = GetNativeWindowId(wnd) + 0x7000;
        EXPECT_TRUE(duitest::SendEventToGoneWindow(server.display(), gone));
        w.on_custom = nullptr;
        // Closing the display at exit reads the answers still on its way (SDL's own wake-up connection may
        // hold such an error): the handler stays past it.
        CPaintManagerUI::Term();
        EXPECT_TRUE(duitest::SendEventToGoneWindow(server.display(), gone));
    }
}

}  // namespace

namespace {

// An X error of a request the toolkit does not expect (a server may refuse any request) is logged once per
// kind, and the program goes on: Xlib's default handler would end it with exit(), under its threads.
TEST(XvfbWindow, AnXErrorOfARequestIsLoggedOncePerKindAndTheProgramGoesOn) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    timber::ScopedMemoryTree logs;
    {
        TestWindow w(LR"(<Window size="100,50"><VerticalLayout bkcolor="#FF00FF00"/></Window>)");
        ASSERT_NE(w.Create(HWND{}, L"errors", WS_POPUP | WS_VISIBLE, 0, 10, 10, 10, 10), HWND{});
        EXPECT_TRUE(duitest::SendRefusedRequests(server.display(), 3));
        EXPECT_TRUE(duitest::SendRefusedRequests(server.display(), 2));
        EXPECT_EQ(logs->count("X error 4 (BadPixmap"), 1u) << ::testing::PrintToString(logs->messages());
        EXPECT_EQ(logs->count("X error 12 (BadColor"), 1u) << ::testing::PrintToString(logs->messages());
        // The window still draws.
        EXPECT_EQ(RunLoopUntil([&] { return w.GetPresentedFrames() >= 1; }), 0);
        w.on_custom = nullptr;
        CPaintManagerUI::Term();
    }
}

// The program's display-lost handler in LostDisplay: how often it ran.
std::atomic<int> lost_calls{0};

// An X server that ends under a shown window (a logout, an ssh -X session closed) ends no program: Xlib would
// call exit() under its threads. The loss is logged once, the program's handler runs (else the UI thread's
// loop ends as on a quit with code 0), and the toolkit runs headless from then on: windows are still made,
// shown, painted and destroyed, the loop still serves its queue and timers, and its end waits for nothing.
void LostDisplay(int signal, bool with_handler) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    timber::ScopedMemoryTree logs;
    if (with_handler) {
        SetDisplayLostHandler([] { ++lost_calls; });
    }
    {
        TestWindow w(LR"(<Window size="100,50"><VerticalLayout bkcolor="#FF00FF00"/></Window>)");
        const HWND wnd = w.Create(HWND{}, L"shown", WS_POPUP | WS_VISIBLE, 0, 10, 10, 10, 10);
        ASSERT_NE(wnd, HWND{});
        ASSERT_EQ(RunLoopUntil([&] { return w.GetPresentedFrames() >= 1; }), 0);
        ASSERT_FALSE(IsHeadless());
        server.Signal(signal);
        if (with_handler) {
            EXPECT_EQ(RunLoopUntil([] { return lost_calls.load() > 0; }, std::chrono::seconds(30)), 0);
        } else {
            constexpr std::uintptr_t kGiveUp = 3;
            winmsg::SetTimer(wnd, kGiveUp, std::chrono::seconds(30));
            w.on_custom = [&](UINT msg, WPARAM wparam, LPARAM, LRESULT&) {
                if (msg == WM_TIMER && wparam == kGiveUp) {
                    winmsg::PostQuitMessage(1);
                    return true;
                }
                return false;
            };
            EXPECT_EQ(CPaintManagerUI::MessageLoop(), 0);
            winmsg::KillTimer(wnd, kGiveUp);
            w.on_custom = nullptr;
        }
        EXPECT_TRUE(DisplayLost());
        EXPECT_TRUE(IsHeadless());
        EXPECT_EQ(logs->count("the connection to the display"), 1u)
            << ::testing::PrintToString(logs->messages());
        // Headless from now on.
        const std::size_t frames = w.GetPresentedFrames();
        TestWindow after(LR"(<Window size="80,40"><VerticalLayout bkcolor="#FF0000FF"/></Window>)");
        const HWND later = after.Create(wnd, L"after", WS_POPUP | WS_VISIBLE, 0, 30, 30, 10, 10);
        ASSERT_NE(later, HWND{});
        EXPECT_EQ(GetNativeWindowId(later), 0u);
        w.GetPaintManager().Invalidate();
        EXPECT_EQ(RunLoopUntil([&] { return w.GetPresentedFrames() > frames; }), 0);
        after.ShowWindow(false);
        DestroyWindow(later);
        w.on_custom = nullptr;
        DestroyWindow(wnd);
        CPaintManagerUI::Term();
    }
    EXPECT_EQ(lost_calls.load(), with_handler ? 1 : 0);
}

TEST(XvfbWindow, AServerThatEndsEndsNoProgramThroughItsHandler) {
    LostDisplay(SIGTERM, true);
}

TEST(XvfbWindow, AServerKilledEndsTheLoopWithoutAHandler) {
    LostDisplay(SIGKILL, false);
}

}  // namespace

namespace {

// Without a window manager SDL hands the X input focus to every window it shows. A window shown without the
// focus (a tooltip) must leave it where it is: an open menu closes when it loses the focus, so a tooltip
// coming up under the pointer used to close the menu the pointer was on its way to.
TEST(XvfbWindow, AWindowShownWithoutTheFocusLeavesItToTheOpenMenu) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    {
        const std::string display = server.display();
        TestWindow main(
            LR"(<Window size="400,300"><VerticalLayout bkcolor="#FF202020">
            <Button name="tipped" tooltip="A tip" width="100" height="40" bkcolor="#FF0000FF"/>
          </VerticalLayout></Window>)");
        const HWND wnd = main.Create(HWND{}, L"main", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300);
        ASSERT_NE(wnd, HWND{});
        main.GetPaintManager().SetToolTipDelay(50);
        auto menu = std::make_shared<CMenuWnd>();
        ASSERT_TRUE(
            menu->Init(nullptr,
                       LR"(<Window><Menu><MenuElement name="entry" text="Entry" width="120" height="30"/>
                                   </Menu></Window>)",
                       POINT{600, 100}, &main.GetPaintManager()));
        const unsigned long menu_native = GetNativeWindowId(menu->GetHWND());
        ASSERT_EQ(RunLoopUntil([&] { return duitest::FocusedWindow(display) == menu_native; }), 0);

        // The pointer rests on the tipped button of the window below the menu: its tooltip comes up.
        ASSERT_TRUE(duitest::MovePointer(display, 150, 120));
        ASSERT_EQ(RunLoopUntil([&] { return main.GetPaintManager().GetToolTipWindow() != HWND{}; }), 0);
        const HWND tip = main.GetPaintManager().GetToolTipWindow();
        const unsigned long tip_native = GetNativeWindowId(tip);
        // Whatever focus change the showing caused has reached the loop once the server answered a later
        // request and the loop ran a few more turns.
        EXPECT_EQ(duitest::FocusedWindow(display), menu_native);
        RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_NE(duitest::FocusedWindow(display), tip_native);
        EXPECT_TRUE(IsWindowVisible(tip));
        EXPECT_TRUE(IsWindow(menu->GetHWND())) << "the menu closed when the tooltip showed";
        EXPECT_EQ(duitest::FocusedWindow(display), menu_native);
        menu.reset();
        main.on_custom = nullptr;
        CPaintManagerUI::Term();
    }
}

// A window brought to the front keeps the windows it owns above it, in their order, as on Windows: a message
// box brings the main window to the front (it may be minimised or behind others), and the install-folder
// dialog open over the main window went behind it. Without a window manager nothing else keeps it up, and
// the person saw a main window that took no click. The main window is raised as the box does it (PULIB's
// ShowWindowToFront) and as the toolkit's own show does it.
TEST(XvfbWindow, AWindowBroughtToTheFrontKeepsTheWindowsItOwnsAboveIt) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    {
        const std::string display = server.display();
        TestWindow main(LR"(<Window size="600,400"><VerticalLayout bkcolor="#FFFF0000"/></Window>)");
        const HWND wnd = main.Create(HWND{}, L"main", WS_POPUP | WS_VISIBLE, 0, 100, 100, 600, 400);
        ASSERT_NE(wnd, HWND{});
        TestWindow dialog(LR"(<Window size="300,200"><VerticalLayout bkcolor="#FF0000FF"/></Window>)");
        ASSERT_NE(dialog.Create(wnd, L"dialog", WS_POPUP | WS_VISIBLE, 0, 200, 200, 300, 200), HWND{});
        TestWindow box(LR"(<Window size="100,60"><VerticalLayout bkcolor="#FF00FF00"/></Window>)");
        ASSERT_NE(box.Create(wnd, L"box", WS_POPUP | WS_VISIBLE, 0, 300, 250, 100, 60), HWND{});
        // Bottom to top on the server: main, dialog, box; and each shows its colour where it is on top.
        const auto stacked = [&] {
            const std::vector<testkit::WindowRect> order = testkit::MappedWindows(display);
            return order.size() == 3 && order[0].width == 600 && order[1].width == 300 &&
                   order[2].width == 100 && ScreenPixel(display, 120, 120) == 0xFF0000 &&
                   ScreenPixel(display, 220, 220) == 0x0000FF && ScreenPixel(display, 350, 280) == 0x00FF00;
        };
        ASSERT_EQ(RunLoopUntil(stacked), 0);

        for (const char* raise : {"ShowWindowToFront", "ShowWindow"}) {
            SCOPED_TRACE(raise);
            if (std::string(raise) == "ShowWindowToFront") {
                PULIB::ShowWindowToFront(wnd);
            } else {
                main.ShowWindow(true, true);
            }
            EXPECT_EQ(RunLoopUntil(stacked, std::chrono::seconds(2)), 0)
                << "the main window covers its dialog";
            EXPECT_TRUE(stacked());
            // The toolkit's own order agrees: a point of the dialog is the dialog's.
            EXPECT_EQ(WindowFromPoint(POINT{220, 220}), dialog.GetHWND());
            EXPECT_EQ(WindowFromPoint(POINT{350, 280}), box.GetHWND());
        }
        main.on_custom = nullptr;
        CPaintManagerUI::Term();
    }
}

}  // namespace

namespace {

// A window that goes away on a press (a drop-down list chooses on the press and closes) must leave the
// pointer's state whole. When the release reached the server while the window was still there, it used to
// go with the window, the button counted as held, and the next press anywhere was dropped: the OK clicked
// after choosing a language did nothing.
TEST(XvfbWindow, AWindowClosedByAPressLeavesTheNextClickWhole) {
    const std::string xvfb = FindProgram("Xvfb");
    const std::string xdotool = FindProgram("xdotool");
    if (xvfb.empty() || xdotool.empty()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
    }
    testkit::Xvfb server;
    ASSERT_NO_FATAL_FAILURE(StartScreen(server, xvfb));
    const auto pointer = [&](std::vector<std::string> arguments) {
        return testkit::RunToExit(xdotool, {.args = std::move(arguments)}) == 0;
    };
    {
        TestWindow main;
        const HWND wnd = main.Create(HWND{}, L"main", WS_POPUP | WS_VISIBLE, 0, 100, 100, 400, 300);
        ASSERT_NE(wnd, HWND{});
        TestWindow list(LR"(<Window size="100,60"><VerticalLayout bkcolor="#FF0000FF"/></Window>)");
        const HWND popup =
            list.Create(wnd, L"list", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, 150, 150, 100, 60);
        ASSERT_NE(popup, HWND{});
        list.on_custom = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
            if (msg == WM_LBUTTONDOWN) {
                list.Close(IDOK);
            } else if (msg == WM_CLOSE) {
                // The button comes up while the list is still there: the server hands the release to it.
                EXPECT_TRUE(pointer({"mouseup", "1"}));
            }
            return false;
        };
        std::vector<UINT> seen;
        main.on_custom = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
            if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) {
                seen.push_back(msg);
            }
            return false;
        };
        ASSERT_EQ(RunLoopUntil([&] { return IsWindowVisible(popup); }), 0);
        ASSERT_TRUE(pointer({"mousemove", "200", "180", "mousedown", "1"}));
        ASSERT_EQ(RunLoopUntil([&] { return !IsWindow(popup); }), 0);

        ASSERT_TRUE(pointer({"mousemove", "300", "300", "click", "1"}));
        EXPECT_EQ(RunLoopUntil([&] { return !seen.empty() && seen.back() == WM_LBUTTONUP; }), 0);
        EXPECT_EQ(seen, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}))
            << "the press of the click was lost";
        main.on_custom = nullptr;
        CPaintManagerUI::Term();
    }
}

}  // namespace

namespace {

// The displays every Xlib program opens, where a connection of the toolkit's own before SDL's made the
// start fail or slow, are taken and show the window: one forwarded by ssh -X, whose SSH client closes a
// connection without the cookie of XAUTHORITY; an Xvfb that resets when its last client leaves, where no
// connection of the start may end before SDL's are open (the next would meet the reset: a second lost, or
// the display refused); and one that answers each of SDL's connections (two, one after the other) after
// 6 s, within kDisplayStartLimit for the whole start.
TEST(XvfbWindow, EveryDisplayThatXlibOpensIsTakenAndShowsTheWindow) {
    const std::string xvfb = FindProgram("Xvfb");
    const std::string xauth = FindProgram("xauth");
    if (xvfb.empty() || xauth.empty()) {
        GTEST_SKIP() << "Xvfb or xauth is not installed (Debian packages xvfb, xauth)";
    }
    testkit::UsableDisplays displays;
    std::string error;
    ASSERT_TRUE(displays.Start(xvfb, xauth, std::chrono::seconds(6), &error)) << error;
    ::unsetenv("WAYLAND_DISPLAY");
    for (const testkit::UsableDisplay& display : displays.forms()) {
        SCOPED_TRACE(display.name);
        ::setenv("DISPLAY", display.display.c_str(), 1);
        ::unsetenv("XAUTHORITY");
        for (const std::string& entry : display.env) {
            const std::size_t is = entry.find('=');
            ::setenv(entry.substr(0, is).c_str(), entry.substr(is + 1).c_str(), 1);
        }
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Screen));
        ASSERT_FALSE(IsHeadless()) << DisplayFailure();
        EXPECT_EQ(DisplayFailure(), "");
        EXPECT_EQ(display.relay->Ended(), 0) << "a connection of the start ended before SDL's were open";
        TestWindow w(LR"(<Window size="120,80"><VerticalLayout bkcolor="#FF00FF00"/></Window>)");
        const HWND wnd = w.Create(HWND{}, L"taken", WS_POPUP | WS_VISIBLE, 0, 40, 40, 10, 10);
        ASSERT_NE(wnd, HWND{});
        // Read from the X server itself, not through the relay.
        std::atomic<long> pixel{-1};
        EXPECT_EQ(RunLoopUntil(
                      [&] {
                          pixel = ScreenPixel(display.server, 40 + 60, 40 + 40);
                          return pixel == 0x00FF00;
                      },
                      std::chrono::seconds(60)),
                  0);
        EXPECT_EQ(pixel, 0x00FF00);
        EXPECT_GE(display.relay->Connections(), 2);
        EXPECT_EQ(display.relay->Ended(), 0);
        // SDL was offered shared memory (MIT-SHM) where the server grants it, and not through ssh -X: the
        // server counts the SSH client as remote and refuses it the attach (BadRequest, which would have
        // ended the process at the window's first frame).
        EXPECT_EQ(duitest::SharedMemoryOffered(display.server), 1);
        if (display.remote) {
            EXPECT_EQ(duitest::SharedMemoryOffered(display.display), 0);
        }
        w.on_custom = nullptr;
        CPaintManagerUI::Term();
    }
    ::unsetenv("XAUTHORITY");
}

// The thread that asks for the display in StallingStartEnds: the handler runs on another.
std::thread::id display_asker;

// A start that waits for a server beyond kDisplayStartLimit (one that accepts the connection and never
// answers, one that stops halfway through its answer) ends the process: the program's stall handler, on the
// watchdog's thread, with the failure; without a handler the refusal on standard error and exit code 1. Run
// in a child process each (a death test), which the end is for.
void StallingStartEnds(testkit::XLink link, bool with_handler) {
    testkit::XRelay server;
    std::string error;
    ASSERT_TRUE(server.Start("", {.link = [link](int) { return link; }}, &error)) << error;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // The death test's child runs the case again, with a server of its own on another port.
    const std::string refusal =
        "the display \"127\\.0\\.0\\.1:[0-9]+\" cannot be opened \\(it did not answer within " +
        std::to_string(kDisplayStartLimit.count()) + " seconds\\)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (with_handler) {
        EXPECT_EXIT(
            {
                SetDisplayStallHandler([](const std::string& failure) {
                    std::fprintf(
                        stderr, "handler on %s thread: %s\n",
                        std::this_thread::get_id() == display_asker ? "the asking" : "the watchdog's",
                        DisplayRefusal(failure).c_str());
                    std::_Exit(7);
                });
                display_asker = std::this_thread::get_id();
                SetDisplayMode(DisplayMode::Screen);
                IsHeadless();
                std::_Exit(0);  // the start returned
            },
            ::testing::ExitedWithCode(7), "handler on the watchdog's thread: " + refusal);
    } else {
        EXPECT_EXIT(
            {
                SetDisplayMode(DisplayMode::Screen);
                IsHeadless();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), refusal);
    }
}

TEST(XvfbWindowDeathTest, AStartThatOutlastsTheLimitEndsThroughTheProgramsStallHandler) {
    StallingStartEnds(testkit::XLink::kHold, true);
}

TEST(XvfbWindowDeathTest, WithoutAStallHandlerAStartThatOutlastsTheLimitEndsWithCodeOne) {
    StallingStartEnds(testkit::XLink::kStall, false);
}

// A display that stops answering at the first window's making (its creation request), at its map, or at the
// shared-memory test of its first frame holds the start for good, and one whose connection ends there would
// have it go on without a display: the start's watchdog ends the process through the program's stall
// handler, within the limit, or at once for the lost connection. In a child process each (a death test).
void StartThatStopsAtItsFirstWindowEnds(testkit::XStep step, testkit::XRequestFate fate) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    // The child is this test program run again for the case alone (a child forked while the relay's thread
    // runs may start no thread under ThreadSanitizer, and SDL's start does). It starts no server of its own,
    // which its end would leave behind: the server and the relay serve it from here, through the DISPLAY it
    // inherits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testkit::Xvfb server;
    testkit::XRelay relay;
    if (!::testing::internal::InDeathTestChild()) {
        std::string error;
        ASSERT_TRUE(server.Start(xvfb, &error)) << error;
        const int shm = testkit::ExtensionMajor(server.display(), "MIT-SHM");
        ASSERT_GE(shm, 128);
        ASSERT_TRUE(relay.Start(server.display(), {.request = testkit::AtStep(step, shm, fate)}, &error))
            << error;
        ::setenv("DISPLAY", relay.display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    const std::string why =
        fate == testkit::XRequestFate::kEnd
            ? "the connection to it was lost"
            : "it did not answer within " + std::to_string(kDisplayStartLimit.count()) + " seconds";
    EXPECT_EXIT(
        {
            SetDisplayStallHandler([](const std::string& failure) {
                std::fprintf(stderr, "stall handler: %s\n", DisplayRefusal(failure).c_str());
                std::_Exit(7);
            });
            SetDisplayMode(DisplayMode::Screen);
            if (IsHeadless()) {
                std::_Exit(2);
            }
            TestWindow w(LR"(<Window size="100,50"><VerticalLayout bkcolor="#FF00FF00"/></Window>)");
            w.Create(HWND{}, L"first", WS_POPUP | WS_VISIBLE, 0, 10, 10, 10, 10);
            RunLoopUntil([&] { return w.GetPresentedFrames() >= 1; }, kDisplayStartLimit * 3);
            std::_Exit(0);  // the start ended
        },
        ::testing::ExitedWithCode(7),
        "stall handler: the display \"127\\.0\\.0\\.1:[0-9]+\" cannot be opened \\(" + why + "\\)");
}

TEST(XvfbWindowDeathTest, AServerThatStopsAnsweringAtTheFirstWindowsMakingEndsTheStart) {
    StartThatStopsAtItsFirstWindowEnds(testkit::XStep::kMaking, testkit::XRequestFate::kStall);
}

TEST(XvfbWindowDeathTest, AServerThatStopsAnsweringAtTheFirstMapEndsTheStart) {
    StartThatStopsAtItsFirstWindowEnds(testkit::XStep::kMap, testkit::XRequestFate::kStall);
}

TEST(XvfbWindowDeathTest, AServerThatStopsAnsweringAtTheFirstFramesSharedMemoryTestEndsTheStart) {
    StartThatStopsAtItsFirstWindowEnds(testkit::XStep::kSharedMemoryTest, testkit::XRequestFate::kStall);
}

TEST(XvfbWindowDeathTest, AConnectionThatEndsAtTheFirstMapEndsTheStartAtOnce) {
    StartThatStopsAtItsFirstWindowEnds(testkit::XStep::kMap, testkit::XRequestFate::kEnd);
}

}  // namespace

namespace {

// Every form of DISPLAY that names the test's X server is taken (locally by its socket, TCP through a
// forwarder without delay). The full path of a socket, as launchd writes it for XQuartz: Debian 12's Xlib
// does not read that form, so SDL's start refuses it there; the diagnosis after the failure reaches the
// server by that path, so SDL's reason stands.
TEST(XvfbWindow, EveryFormOfDisplayNameReachesItsServer) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    testkit::Xvfb server;
    std::string error;
    ASSERT_TRUE(server.Start(xvfb, &error)) << error;
    testkit::DelayedXServer tcp;
    ASSERT_TRUE(tcp.Start(server.display(), std::chrono::milliseconds(0), &error)) << error;
    const std::string number = server.display().substr(1);
    const std::string port_number = tcp.display().substr(tcp.display().find(':') + 1);
    testkit::TempDir dir;
    const std::filesystem::path full_path = dir.path() / ("org.xquartz:" + number);
    std::filesystem::create_symlink("/tmp/.X11-unix/X" + number, full_path);
    const std::string displays[] = {
        ":" + number,
        ":" + number + ".0",
        "unix:" + number,
        "unix/:" + number + ".0",
        tcp.display(),
        "tcp/" + tcp.display() + ".0",
        "localhost:" + port_number,
        // Last: a refused display fixes this process's mode for good.
        full_path.string() + ".0",
    };
    ::unsetenv("WAYLAND_DISPLAY");
    for (const std::string& display : displays) {
        SCOPED_TRACE(display);
        ::setenv("DISPLAY", display.c_str(), 1);
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Screen));
        if (IsHeadless()) {
            ASSERT_EQ(display, displays[std::size(displays) - 1]) << DisplayFailure();
            EXPECT_NE(DisplayFailure().find("only SDL's"), std::string::npos) << DisplayFailure();
        }
        CPaintManagerUI::Term();
    }
    EXPECT_GE(tcp.Connections(), 3);
}

}  // namespace
