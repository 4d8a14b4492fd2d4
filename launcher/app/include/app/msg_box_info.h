#pragma once
// GAMELAUNCHER::tagMsgBoxInfo: a request for a message box, handed to the options' on_msg_box hook by the
// upgraders, the upgrade managers and the upgrade controller. The main window shows the box on the
// user-interface thread, and the answer receiver runs there.

#include <functional>
#include <string>

namespace GAMELAUNCHER {

struct tagMsgBoxInfo {
    // 0 the plain message box (main window message 1285), 1 the question box (message 1299); the main
    // window ignores other kinds.
    int kind = 0;
    std::wstring title;
    std::wstring message;
    // Language text keys of the two buttons.
    std::wstring ok_text_key = L"OK";
    std::wstring cancel_text_key = L"CANCEL";
    // Bit 0 shows the OK button, bit 1 the other one.
    int buttons = 0;
    // Called with true for the OK button and false for the other; may be empty.
    std::function<void(bool)> on_answer;
};

}  // namespace GAMELAUNCHER
