#pragma once
// GAMELAUNCHER::tagMsgBoxInfo: a request for a message box, handed to the options' on_msg_box hook by the
// upgraders, the upgrade managers and the upgrade controller. The main window copies it, shows the box on
// the user-interface thread, and the answer callback runs there. A plain value: copyable, owning its texts
// and its callback.

#include <functional>
#include <string>

namespace GAMELAUNCHER {

// The answers a box reports to the request's callback.
inline constexpr int kMsgBoxAnswerOk = 1;      // the confirming button closed the box
inline constexpr int kMsgBoxAnswerCancel = 2;  // the other button closed it

struct tagMsgBoxInfo {
    // 0 the general box (main window message 1285), 1 the two-choice box (message 1299); the main window
    // shows no other kind.
    int type = 0;
    // Title and message, already looked up in the language texts (and formatted) by the sender.
    std::wstring title;
    std::wstring text;
    // Language text ids of the confirming and the other button.
    std::wstring ok_text = L"OK";
    std::wstring cancel_text = L"CANCEL";
    // Button bits of the general box: bit 0 shows the confirming button, bit 1 the other one; higher bits
    // are ignored. The two-choice box always shows both. Notices use 1, questions 3. A request that sets
    // neither bit still gets the confirming button: a box always has a way to close it.
    int style = 1;
    // Called once with the answer: kMsgBoxAnswerOk (1) or kMsgBoxAnswerCancel (2). May be empty.
    std::function<void(const int)> callback;
};

}  // namespace GAMELAUNCHER
