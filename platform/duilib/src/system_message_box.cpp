#include <duilib/display.h>
#include <duilib/system_message_box.h>
#include <pulib/process.h>
#include <pulib/strings.h>
#include <timber/timber.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "display_internal.h"

namespace DuiLib {
namespace {

constexpr uint32_t kOkPressed = 0;

}  // namespace

bool ShowSystemMessageBox(std::string_view caption, std::string_view text) {
    const std::string c(caption);
    const std::string t(text);
    TLOGE(L"%s: %s", PULIB::Utf8ToWide(c).c_str(), PULIB::Utf8ToWide(t).c_str());
    bool shown = false;
    uint32_t code = 0;
    if (!IsHeadless()) {
        // During the display's start, the box's waits on the server (in the process that shows it) count
        // as the start's through a probe of the server.
        const detail::ServerProbe probe;
        int error = 0;
        PULIB::ProcessHandle box = PULIB::StartOwnProcess(
            "zenity", {"--error", "--no-markup", "--title=" + c, "--text=" + t}, nullptr, &error);
        if (box) {
            shown = box.Wait(PULIB::kWaitInfinite) == PULIB::ProcessHandle::WaitResult::kExited &&
                    box.GetExitCode(&code);
        } else if (error != ECANCELED) {
            TLOGW("the message box cannot be shown: zenity cannot start (%s)", std::strerror(error));
        }
    }
    // A box that could not be shown, or that ended other than by its OK button (closed by the program's
    // end, its display gone), may not have been read: the text goes to standard error as well.
    if (!shown || code != kOkPressed) {
        std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    }
    return shown;
}

}  // namespace DuiLib
