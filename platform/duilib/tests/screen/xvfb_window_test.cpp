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
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../window_test_support.h"
#include "x_screen.h"

extern char** environ;

namespace {

using namespace DuiLib;
using duitest::RunLoopUntil;
using duitest::ScreenPixel;
using duitest::TestWindow;

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// An Xvfb of our own: it picks a free display number itself (-displayfd) and tells it through a pipe.
class OwnXvfb {
public:
    bool Start(const std::string& program, std::string* error) {
        int fds[2];
        if (::pipe(fds) != 0) {
            *error = "pipe";
            return false;
        }
        const std::string fd_text = std::to_string(fds[1]);
        const char* argv[] = {program.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0",
                              "1280x1024x24",  "-nolisten",  "tcp",           nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            *error = "cannot start Xvfb";
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        for (int waited = 0; waited < 10000 && number.find('\n') == std::string::npos; waited += 100) {
            if (::poll(&p, 1, 100) > 0) {
                char buf[32];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                number.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            *error = "Xvfb did not report its display";
            return false;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~OwnXvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(XvfbWindow, ABorderlessWindowPresentsItsFrameOnScreen) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    OwnXvfb server;
    std::string error;
    ASSERT_TRUE(server.Start(xvfb, &error)) << error;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(SetDisplayMode(DisplayMode::Screen));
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

}  // namespace
