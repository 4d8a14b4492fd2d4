#include <SDL.h>
#include <duilib/display.h>
#include <duilib/system_message_box.h>
#include <pulib/strings.h>
#include <timber/timber.h>

#include <cstdio>
#include <string>

#include "display_internal.h"

namespace DuiLib {

bool ShowSystemMessageBox(std::string_view caption, std::string_view text) {
    const std::string c(caption);
    const std::string t(text);
    TLOGE(L"%s: %s", PULIB::Utf8ToWide(c).c_str(), PULIB::Utf8ToWide(t).c_str());
    if (!IsHeadless()) {
        // During the display's start, the box's waits on the server (in the process that shows it) count
        // as the start's through a probe of the server.
        const detail::ServerProbe probe;
        if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, c.c_str(), t.c_str(), nullptr) == 0) {
            return true;
        }
    }
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    return false;
}

}  // namespace DuiLib
