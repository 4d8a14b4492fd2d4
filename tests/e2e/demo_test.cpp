/*
 * Gives the end-to-end cases a fixture that finds Xvfb and xdotool, keeps numbered screenshots in
 * a folder per suite or case, and turns skin control names into screen points, boxes and ready and
 * done conditions for clicks. Window finders are closures over the demo's display that are run
 * again on each poll, so a window that appears late or moves is found anew. Clicks and pointer
 * moves go through Input with the xdotool found in SetUp. A failed step adds a case failure
 * carrying a screenshot and Context(), which gathers the launcher's output, file log, windows and
 * stacks.
 */
#include "demo_test.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace e2e {

namespace fs = std::filesystem;

DemoTest::DemoTest(std::string artifacts, bool per_case)
    : artifacts_(fs::path(E2E_ARTIFACT_DIR) / std::move(artifacts)) {
    if (per_case) {
        // The fixture is built inside the running case, so current_test_info names it.
        artifacts_ /= ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
}

void DemoTest::SetUp() {
    xvfb_ = testkit::FindProgram("Xvfb");
    xdotool_ = testkit::FindProgram("xdotool");
    if (xvfb_.empty() || xdotool_.empty()) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed (Debian packages xvfb, xdotool)";
    }
    // Shots of an earlier run are cleared, so the numbering from shots_ starts anew.
    fs::remove_all(artifacts_);
    fs::create_directories(artifacts_);
}

void DemoTest::TearDown() {
    const char* keep = std::getenv("E2E_KEEP_SHOTS");
    // Only the exact value "1" keeps the shots of a passing case; any other value, such as "yes",
    // removes them.
    if (!HasFailure() && (keep == nullptr || std::string(keep) != "1")) {
        fs::remove_all(artifacts_);
    }
}

std::string DemoTest::Shot(const std::string& step) {
    // The counter goes up even when saving fails, so the third shot of step "click" is
    // "3-click.png" whatever happened to the first two.
    const std::string path = (artifacts_ / (std::to_string(++shots_) + "-" + step + ".png")).string();
    if (!SaveScreenPng(demo_.display(), path)) {
        // The message stands in for the path, so a failure text still says why no picture is
        // attached.
        return "(no screenshot: " + path + " cannot be written)";
    }
    return path;
}

bool DemoTest::Xdotool(const std::string& arguments) {
    return Input(demo_.display(), xdotool_).Xdotool(arguments);
}

bool DemoTest::Click(const ClickStep& step) {
    std::string why;
    if (Input(demo_.display(), xdotool_).Click(step, &why)) {
        return true;
    }
    // why comes from Input and tells which condition never held.
    ADD_FAILURE() << why << "; " << Shot("click") << Context();
    return false;
}

std::function<bool(Point*)> DemoTest::Drawn(std::function<WindowRect()> window, const wchar_t* skin,
                                            const wchar_t* control, int dy) {
    // A section scrolled down by dy moves its controls up, so both edges shift: with dy 40, a box
    // from 100 to 130 is looked for from 60 to 90.
    Box box = SkinBox(skin, control);
    box.top -= dy;
    box.bottom -= dy;
    return AreaDrawn(demo_.display(), std::move(window), box);
}

ClickStep DemoTest::NewLookStep(std::string what, std::function<WindowRect()> window, const wchar_t* skin,
                                const wchar_t* control, int dy, Box effect) {
    // Shared, so the ready and done lambdas, copied into the step, read and write the same kept
    // look.
    auto before = std::make_shared<Rgb>();
    const auto look = [this, window, effect](Rgb* now) { return LookOf(window, effect, now); };
    // A control under the pointer shows its hover look: both looks are read with the pointer away.
    // The look the effect differs from is the one before the first click: were it read again before a
    // later one, a first click that took effect late (a box ticked after the wait) would be undone by the
    // next, which would then count as the effect.
    auto taken = std::make_shared<bool>(false);
    auto drawn = Drawn(window, skin, control, dy);
    ClickStep step;
    step.what = std::move(what);
    step.ready = [this, drawn, look, before, taken](Point* at) {
        // The pointer goes to the corner first, so the control is judged drawn, and its look read,
        // without its hover look.
        if (!Xdotool("mousemove 0 0") || !drawn(at)) {
            return false;
        }
        *taken = *taken || look(before.get());
        return *taken;
    };
    step.done = [look, before] {
        Rgb now;
        // An unreadable look (no window) never counts as done.
        return look(&now) && now != *before;
    };
    // The pointer leaves after the click, so done compares the effect area without hover.
    step.actions = "click 1 mousemove 0 0";
    return step;
}

bool DemoTest::LookOf(const std::function<WindowRect()>& window, const Box& area, Rgb* look) {
    const WindowRect w = window();
    // A width of zero or less counts as no window found, so no colour is read.
    return w.width > 0 &&
           MeanColour(demo_.display(),
                      {w.x + area.left, w.y + area.top, area.right - area.left, area.bottom - area.top},
                      look);
}

std::function<WindowRect()> DemoTest::LauncherWindow(pid_t pid) {
    // The display is copied into the closure, so the finder can be called after this returns.
    return [display = demo_.display(), pid] { return LargestMappedWindow(display, pid); };
}

std::function<WindowRect()> DemoTest::WindowOfSize(int width, int height) {
    return [display = demo_.display(), width, height] {
        WindowRect found;
        for (const WindowRect& w : MappedWindows(display)) {
            if (w.width == width && w.height == height) {
                // A later match replaces an earlier one, so the last window of that size
                // MappedWindows lists is answered.
                found = w;
            }
        }
        return found;
    };
}

bool DemoTest::ControlPoint(const WindowRect& window, const wchar_t* skin, const wchar_t* control,
                            Point* at) {
    std::string error;
    if (!ControlCentre(demo_.program() / "resource", skin, control, at, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    // ControlCentre gives a point in window coordinates; the window's place makes it a screen
    // point.
    at->x += window.x;
    at->y += window.y;
    return true;
}

Box DemoTest::SkinBox(const wchar_t* skin, const wchar_t* control) {
    Box box;
    std::string error;
    // EXPECT_TRUE does not stop the case, so a missing control still returns box as it was
    // declared.
    EXPECT_TRUE(ControlBox(demo_.program() / "resource", skin, control, &box, &error)) << error;
    return box;
}

Point DemoTest::At(const WindowRect& window, const wchar_t* skin, const wchar_t* control, int dy) {
    const Box box = SkinBox(skin, control);
    // A box (100, 50)-(140, 70) in a window at 300, 200 with dy 10 gives (420, 250).
    return Point{window.x + (box.left + box.right) / 2, window.y + (box.top + box.bottom) / 2 - dy};
}

bool DemoTest::Wait(const std::function<bool()>& done) {
    return testkit::WaitUntil(done, {}, kTimeout, std::chrono::milliseconds(100));
}

bool DemoTest::MainWindowAtRest(WindowRect* main, pid_t pid) {
    *main = {};
    int same = 0;
    const bool shown = Wait([&] {
        const WindowRect now = LargestMappedWindow(demo_.display(), pid);
        // same counts consecutive polls with an unchanged place and width; any change starts it
        // again from zero.
        same = now.x == main->x && now.y == main->y && now.width == main->width ? same + 1 : 0;
        *main = now;
        // With polls every 100 ms, three unchanged readings mean the window kept its place for
        // about 300 ms after reaching the skin's size.
        return main->width >= kMainWidth && main->height >= kMainHeight && same >= 3;
    });
    if (!shown) {
        ADD_FAILURE() << "no main window; " << Shot("main-window") << Context();
    }
    return shown;
}

std::string DemoTest::Context() {
    std::string text = "\nlauncher output:\n" + testkit::ReadFile(demo_.log());
    // The end of its file log: where a start that never shows a window stopped.
    const std::string file_log = FileLogs(demo_.home(), "main_");
    constexpr std::size_t kTail = 6000;
    // A log of 10000 characters is cut to its last 6000, and the heading says so.
    text += "\nlauncher file log" + std::string(file_log.size() > kTail ? " (its end)" : "") + ":\n" +
            (file_log.size() > kTail ? file_log.substr(file_log.size() - kTail) : file_log);
    text += "\nmapped windows:";
    for (const WindowRect& w : MappedWindows(demo_.display())) {
        text += " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) +
                "+" + std::to_string(w.y);
    }
    // Asked only after the windows are listed, so it explains an empty list.
    if (!DisplayAnswers(demo_.display())) {
        text += "\nthe X server " + demo_.display() + " does not answer; it " +
                (demo_.xvfb().Running() ? "still runs" : "has ended") + "; it wrote:\n" +
                testkit::ReadFile(demo_.xvfb_log());
    }
    // The stacks come last, after everything else that was gathered.
    return text + StacksIfRunning(demo_.last_launcher());
}

}  // namespace e2e
