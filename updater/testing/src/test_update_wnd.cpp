/*
 * Gives the test window an inline one-label skin and, when the window is created, counts the
 * creation and records its title and styles before the base class handles the message.
 */
#include "updater_testing/test_update_wnd.h"

namespace updater_testing {

DuiLib::CDuiString TestUpdateWnd::GetSkinFile() {
    return L"<Window size=\"480,240\"><VerticalLayout bkcolor=\"#FF202020\">"
           L"<Label name=\"lab_title\" text=\"test update window\" textcolor=\"#FFFFFFFF\"/>"
           L"</VerticalLayout></Window>";
}

DuiLib::LRESULT TestUpdateWnd::OnCreate(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) {
    // With a null record the window is created without recording anything.
    if (record_ != nullptr) {
        ++record_->created;
        record_->title = DuiLib::GetWindowText(GetHWND());
        record_->style = DuiLib::GetWindowStyle(GetHWND());
        record_->ex_style = DuiLib::GetWindowExStyle(GetHWND());
    }
    return WindowImplBase::OnCreate(msg, wparam, lparam, handled);
}

}  // namespace updater_testing
