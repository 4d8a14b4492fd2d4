/*
 * Reads and writes clipboard text. In headless mode a process-wide static wide string holds the
 * text; otherwise the text goes through SDL as UTF-8 and is converted back to wide text when read.
 */
#include <SDL.h>
#include <duilib/clipboard.h>
#include <duilib/display.h>
#include <pulib/strings.h>

namespace DuiLib {

namespace {

std::wstring& HeadlessClipboard() {
    static std::wstring text;
    return text;
}

}  // namespace

bool SetClipboardText(std::wstring_view text) {
    if (IsHeadless()) {
        HeadlessClipboard() = std::wstring(text);
        return true;
    }
    return SDL_SetClipboardText(PULIB::WideToUtf8(std::wstring(text)).c_str()) == 0;
}

std::wstring GetClipboardText() {
    if (IsHeadless()) {
        return HeadlessClipboard();
    }
    char* text = SDL_GetClipboardText();
    // A null result from SDL yields an empty string, the same as an empty clipboard.
    if (!text) {
        return {};
    }
    std::wstring wide = PULIB::Utf8ToWide(text);
    // SDL allocates the returned buffer, so it is freed once the conversion has copied it.
    SDL_free(text);
    return wide;
}

}  // namespace DuiLib
