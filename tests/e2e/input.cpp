/*
 * Builds ready conditions and drives clicks through xdotool on one X display. AreaDrawn returns a
 * poller that keeps its last look in a shared record and answers true only after kRestPolls
 * painted, unchanged polls in a row. Click polls the step's ready, sends one xdotool command with
 * the pointer move and the actions, then polls done, repeating the click up to kClickAttempts
 * times.
 */
#include "input.h"

#include <cstdlib>
#include <utility>

#include "e2e_support.h"
#include "testkit/wait.h"

namespace e2e {

namespace {

// Waiting for a click's effect polls at half this interval.
constexpr auto kPoll = std::chrono::milliseconds(100);
// Polls of one look that make a window and its control count as at rest.
constexpr int kRestPolls = 3;

bool Same(const WindowRect& a, const WindowRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A mapped window is black until its first frame.
bool Painted(const Rgb& c) {
    // The channel sum must pass 30, so a pixel of (10, 10, 10) still counts as unpainted.
    return c.r + c.g + c.b > 30;
}

}  // namespace

std::function<bool(Point*)> AreaDrawn(std::string display, std::function<WindowRect()> window, Box box) {
    struct Seen {
        WindowRect window;
        Rgb area;
        int polls = 0;
    };
    // Held by pointer so every copy of the returned std::function counts the same polls.
    auto seen = std::make_shared<Seen>();
    return [display = std::move(display), window = std::move(window), box, seen](Point* at) {
        const WindowRect now = window();
        const WindowRect area{now.x + box.left, now.y + box.top, box.right - box.left, box.bottom - box.top};
        Rgb whole;
        Rgb look;
        if (now.width <= 0 || !MeanColour(display, now, &whole) || !MeanColour(display, area, &look) ||
            !Painted(whole) || !Painted(look)) {
            // Any failed read or black look resets the count, so rest must be seen over
            // consecutive polls.
            seen->polls = 0;
            return false;
        }
        // Three identical polls count 1, 2, 3 and the third answers true; a moved window or
        // changed look restarts at 1.
        seen->polls = Same(now, seen->window) && look == seen->area ? seen->polls + 1 : 1;
        seen->window = now;
        seen->area = look;
        *at = {area.x + area.width / 2, area.y + area.height / 2};
        return seen->polls >= kRestPolls;
    };
}

Input::Input(std::string display, std::string xdotool)
    : display_(std::move(display)), xdotool_(std::move(xdotool)) {}

bool Input::Xdotool(const std::string& arguments) const {
    const std::string command =
        "DISPLAY=" + display_ + " '" + xdotool_ + "' " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool Input::Click(const ClickStep& step, std::string* why) const {
    for (int attempt = 1; attempt <= kClickAttempts; ++attempt) {
        Point at;
        bool came = false;
        // After a click the effect may come late, while the target is looked at again.
        if (!testkit::WaitUntil(
                [&] {
                    // Done is looked at only from the second attempt, once a click has gone in.
                    came = attempt > 1 && step.done();
                    return came || step.ready(&at);
                },
                {}, kTimeout, kPoll)) {
            *why = step.what + ": its target was never ready to take " +
                   (attempt == 1 ? "the click" : "click " + std::to_string(attempt));
            return false;
        }
        if (came) {
            return true;
        }
        const std::string point = std::to_string(at.x) + " " + std::to_string(at.y);
        const std::string approach =
            step.approach ? "mousemove " + std::to_string(at.x - 4) + " " + std::to_string(at.y) + " " : "";
        if (!Xdotool(approach + "mousemove " + point + " " + step.actions)) {
            *why = step.what + ": xdotool failed at " + point;
            return false;
        }
        // Only the last attempt waits the whole time-out; earlier ones give up after kClickEffect
        // and look at the target again.
        const auto effect = attempt == kClickAttempts ? std::chrono::milliseconds(kTimeout)
                                                      : std::chrono::milliseconds(kClickEffect);
        if (testkit::WaitUntil(step.done, {}, effect, kPoll / 2)) {
            return true;
        }
    }
    *why = step.what + ": no effect after " + std::to_string(kClickAttempts) + " clicks";
    return false;
}

}  // namespace e2e
