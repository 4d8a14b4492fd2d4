#pragma once
// Real input on the demo's X server through xdotool, and the one way the end-to-end cases click or type.
//
// A window that is mapped does not yet take input: it may still move to its place (a dialog is centred
// over its owner after it first shows), it is black until its first frame, and its controls may be
// disabled until its start-up work is done. A click that lands then is lost without a trace. So every
// click waits until its target is ready (ClickStep::ready: drawn where it will stay), and the case names
// the click's effect (ClickStep::done: a dialog gone, a process started, a log line, a look), which alone
// tells whether the click went in: while the effect has not come and the target stands ready again, the
// same click goes again, a bounded number of times. A click whose repetition would do something else (a
// check box) is repeated only when its effect is missing after a while, and only on a target that still
// looks ready.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "e2e/testing/skin_points.h"
#include "x_windows.h"

namespace e2e {

// How many times one click goes at most, and how long each but the last waits for its effect before the
// target is looked at again (the last waits the whole time-out).
constexpr int kClickAttempts = 3;
constexpr std::chrono::seconds kClickEffect{10};

// One click of a case (with keys typed after it, where it has some), and what it is waited for.
struct ClickStep {
    // What the click does, for failure messages ("OK in the install-folder dialog").
    std::string what;
    // Holds once the target is drawn and takes input, and sets the screen point to click. Polled, and
    // asked again before every click (a window may have moved).
    std::function<bool(Point*)> ready;
    // The click's effect. Polled after each click; a click is repeated only while it does not hold.
    std::function<bool()> done;
    // What xdotool does with the pointer at the point: a click, or a click and keys.
    std::string actions = "click 1";
    // The pointer comes from a few pixels to the left first, for a control that takes a click only on an
    // entry it has seen the pointer enter (a menu).
    bool approach = false;
};

// A ready condition: the window that `window` finds (read anew at every poll; zero size while there is
// none) has stayed at one place and painted over three polls, and the area box of it (window
// coordinates) has kept one look that is not the black of an unpainted window; the point is the area's
// centre. For a control whose look changes by itself (an animation), the case writes its own.
std::function<bool(Point*)> AreaDrawn(std::string display, std::function<WindowRect()> window, Box box);

// Input on one display.
class Input {
public:
    Input() = default;
    Input(std::string display, std::string xdotool);

    // xdotool with arguments, for what clicks nothing (the pointer moved away, onto a button to hover it).
    // False when it fails.
    bool Xdotool(const std::string& arguments) const;
    // Waits for step.ready, clicks at its point and waits for step.done; when done has not come after
    // kClickEffect and the target is ready again, clicks again, kClickAttempts times at most. True once
    // done holds; false with the reason in why.
    bool Click(const ClickStep& step, std::string* why) const;

private:
    std::string display_;
    std::string xdotool_;
};

}  // namespace e2e
