#pragma once
// The fixture of the end-to-end cases that a person's input drives: the demo (DemoSetup, prepared by each
// case with its own options), Xvfb and xdotool found (the case is skipped without them), real input through
// xdotool, and a screenshot of each step in a folder of the case's own below the artifact folder, kept when
// the case fails (or always with E2E_KEEP_SHOTS=1, to look at them).

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

#include "e2e/testing/skin_points.h"
#include "e2e_support.h"
#include "input.h"
#include "x_windows.h"

namespace e2e {

class DemoTest : public ::testing::Test {
protected:
    // The screenshots go to <artifact folder>/<artifacts>, and one folder further, named after the case,
    // with per_case (for suites whose cases would otherwise share one).
    explicit DemoTest(std::string artifacts, bool per_case = false);

    // Skips the case when Xvfb or xdotool is missing; a fixture that adds to it returns when IsSkipped().
    void SetUp() override;
    void TearDown() override;

    // A screenshot of the step; answers its path for failure messages.
    std::string Shot(const std::string& step);
    // Runs xdotool with arguments on the demo's display, for what clicks nothing (the pointer moved away or
    // onto a control to hover it); false when it fails. Clicks and keys go through Click.
    bool Xdotool(const std::string& arguments);
    // A click (and the keys it types) through Input::Click on the demo's display; a failure of the case,
    // with a screenshot and the context, when its effect never comes.
    bool Click(const ClickStep& step);
    // The ready condition of a control of skin in the window that window finds, its section scrolled by dy:
    // drawn at rest (AreaDrawn). A failure of the case when the skin has no such control.
    std::function<bool(Point*)> Drawn(std::function<WindowRect()> window, const wchar_t* skin,
                                      const wchar_t* control, int dy = 0);
    // A click on a control whose effect is its own new look, or that of an area of the same window (a box
    // ticked, a tab's section shown): the control drawn, with the pointer away from it, and the look of
    // effect (window coordinates) before the first click kept; done once the area, with the pointer away
    // again, looks otherwise.
    ClickStep NewLookStep(std::string what, std::function<WindowRect()> window, const wchar_t* skin,
                          const wchar_t* control, int dy, Box effect);
    // The mean colour of an area (window coordinates) of the window that window finds; false while there
    // is none.
    bool LookOf(const std::function<WindowRect()>& window, const Box& area, Rgb* look);
    // Finders of the window a click goes to: the largest window of the launcher pid (of any with 0), which
    // is the main window or a page over it; the topmost window of a size.
    std::function<WindowRect()> LauncherWindow(pid_t pid = 0);
    std::function<WindowRect()> WindowOfSize(int width, int height);
    // The screen point of a control of skin in a window at window's place; a failure of the case when the
    // skin has no such control.
    bool ControlPoint(const WindowRect& window, const wchar_t* skin, const wchar_t* control, Point* at);
    // The box of a control of skin (100 %); a failure of the case when the skin has no such control.
    Box SkinBox(const wchar_t* skin, const wchar_t* control);
    // The screen point of a control's centre in a window at window's place, its section scrolled by dy; a
    // failure of the case when the skin has no such control.
    Point At(const WindowRect& window, const wchar_t* skin, const wchar_t* control, int dy = 0);
    // Polls done every 100 ms until it holds, for kTimeout at most.
    static bool Wait(const std::function<bool()>& done);
    // Waits for the main window to show at the skin's size and come to rest (it is centred after it first
    // shows), and answers its place in main; false, and a failure of the case, when it never does. With a
    // pid, only the windows of that launcher count (another one's may still be on the screen).
    bool MainWindowAtRest(WindowRect* main, pid_t pid = 0);
    // What a failure message adds: the launcher's output, the end of its file log and, while the last one
    // started still runs, its threads' stacks.
    virtual std::string Context();

    std::string xvfb_;
    std::string xdotool_;
    std::filesystem::path artifacts_;
    int shots_ = 0;
    DemoSetup demo_;
};

// The main window's size in the skin (100 %).
constexpr int kMainWidth = 1340;
constexpr int kMainHeight = 752;

}  // namespace e2e
