#pragma once
// The clipboard's text: the desktop's on screen, one kept by the process when headless (tests).
//
// Threads: the UI thread.

#include <string>
#include <string_view>

namespace DuiLib {

bool SetClipboardText(std::wstring_view text);
// Empty when the clipboard holds no text.
std::wstring GetClipboardText();

}  // namespace DuiLib
