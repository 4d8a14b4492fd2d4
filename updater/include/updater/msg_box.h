#pragma once
// CMsgBox: the updater's modal message box over the updater window: the skin "XML_MSG_BOX" (shared with
// the launcher's boxes) with its title label (the language text "HINT"), the message and up to two
// buttons. Answers: 1 for btnOk, 0 for btnCancel and for every other way the box closes (Escape, a
// destroyed window), so only the OK button ever confirms.
//
//   CMsgBox* box = CMsgBox::Show(owner, text, /*cancel*/ false, /*ok*/ true, L"", exit_text);
//   const int answer = box != nullptr ? box->ShowModalAnswer() : 0;
//   delete box;
//
// Show places the box exactly over its owner's rectangle, moved inside the owner's monitor. An empty
// button text keeps the skin's label.
//
// Threads: the owner's (UI) thread only: created, run and deleted there.

#include <string>

#include "duilib/duilib.h"

class CMsgBox : public DuiLib::WindowImplBase {
public:
    // Creates, fills, places and shows the box; null when its window cannot be created.
    static CMsgBox* Show(DuiLib::HWND owner, const std::wstring& text, bool cancel_visible, bool ok_visible,
                         const std::wstring& cancel_text, const std::wstring& ok_text);

    // Runs the box modally; 1 for the OK button, else 0.
    int ShowModalAnswer();

    std::wstring_view GetWindowClassName() const override { return L"LauncherMsgBox"; }

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_MSG_BOX"; }
    void InitWindow() override;
    DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam) override;

private:
    CMsgBox();
};
