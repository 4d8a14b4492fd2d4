#pragma once
// The launcher's four small modal boxes, each a skinned window over an owner (the main window):
//   MsgBox         "XML_MSG_BOX": lbTitle, lbMsg, btnOk, btnCancel; the buttons shown by the style bits
//   CVerMsgBox     "XML_VER_MSG_BOX": the same shape, both buttons always shown (two-way choices)
//   MsgCheckBox    "XML_CHECK_BOX": the close choice, minimise to the tray (1) or quit (2), stored with
//                  CSettingMgr::SaveSettingClose when OK is clicked
//   CUpdateMsgBox  "XML_UPDATE_MSG_BOX": the launcher-update offer (btnUpdate, btnCancel)
//
// Each box lies over its owner's rectangle, kept inside the owner's monitor; its skin centres the
// panel. The answer callbacks take a bool: true for the confirming button (btnOk, btnUpdate), false for
// btnCancel; the confirming button closes the box with 1, the other with 0. Every box can be closed from
// the keyboard: Escape answers as the other button (as the only button when it is alone), Enter as the
// confirming button (as the only button when it is alone). A box closed another way (its window destroyed)
// calls nothing; the request path (msg_box_requests.h) answers for it.
//
// Window titles: a box's own title when it has one, else the game's title text (GameTitleText), never a
// class name.
//
// The button texts are language text ids: the skins mark the buttons resourcetext="true".
//
// Threads: every box is created, run (ShowModal) and destroyed on the owner's thread; the caller owns
// the object and deletes it after the modal run.

#include <duilib/window_impl_base.h>

#include <functional>
#include <string>

namespace GAMELAUNCHER {

using BoxAnswer = std::function<void(bool)>;

// The language text whose key is init.dat's game_name (the key itself when there is no text): the title
// the launcher's windows show to the desktop.
std::wstring GameTitleText();

// Sets the "textcolor" of control to the application's theme colour (GetAppColorSet), when control is not
// null.
void ApplyThemeTextColor(DuiLib::CControlUI* control);
// Places box over owner's rectangle, pushed inside the owner's monitor, and shows it (z-order kept).
void PlaceOverOwner(DuiLib::HWND box, DuiLib::HWND owner);

class MsgBox : public DuiLib::WindowImplBase {
public:
    MsgBox(std::wstring title, std::wstring text, int style, BoxAnswer answer, std::wstring ok_text,
           std::wstring cancel_text);

    std::wstring_view GetWindowClassName() const override { return L"XML_MSG_BOX"; }
    DuiLib::UINT GetClassStyle() const override { return 11; }  // CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS

protected:
    // Both buttons, whatever the style (CVerMsgBox).
    MsgBox(std::wstring title, std::wstring text, BoxAnswer answer, std::wstring ok_text,
           std::wstring cancel_text);

    DuiLib::CDuiString GetSkinFile() override { return L"XML_MSG_BOX"; }
    void InitWindow() override;
    DuiLib::LRESULT ResponseDefaultKeyEvent(DuiLib::WPARAM key) override;

private:
    void Answer(bool ok);

    std::wstring title_;
    std::wstring text_;
    int style_;
    BoxAnswer answer_;
    std::wstring ok_text_;
    std::wstring cancel_text_;
};

// Creates the box over owner with the window title of the box (its title, else GameTitleText), shows it and
// places it; the caller runs it modally and deletes it. Null when the window cannot be created.
MsgBox* ShowMsgBox(DuiLib::HWND owner, const std::wstring& title, const std::wstring& text, int style,
                   BoxAnswer answer, const std::wstring& ok_text, const std::wstring& cancel_text);

class CVerMsgBox : public MsgBox {
public:
    // Creates the box over owner (titled as MsgBox) and places it; style is ignored. Null when the
    // window cannot be created.
    static CVerMsgBox* Create(DuiLib::HWND owner, const std::wstring& title, const std::wstring& text,
                              int style, BoxAnswer answer, const std::wstring& ok_text,
                              const std::wstring& cancel_text);

    std::wstring_view GetWindowClassName() const override { return L"XML_VER_MSG_BOX"; }
    DuiLib::UINT GetClassStyle() const override { return 0; }

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_VER_MSG_BOX"; }

private:
    using MsgBox::MsgBox;
};

class MsgCheckBox : public DuiLib::WindowImplBase {
public:
    // Creates the box over owner (window title GameTitleText) and places it. Null when it cannot be
    // created.
    static MsgCheckBox* Create(DuiLib::HWND owner);

    std::wstring_view GetWindowClassName() const override { return L"XML_CHECK_BOX"; }
    DuiLib::UINT GetClassStyle() const override { return 11; }
    void Notify(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_CHECK_BOX"; }
    void InitWindow() override;
    // Escape closes with 0 (nothing stored), Enter as btnOk.
    DuiLib::LRESULT ResponseDefaultKeyEvent(DuiLib::WPARAM key) override;

private:
    MsgCheckBox();
    void Choose(bool minimise);
    void Store();  // btnOk: the choice stored, closed with 1
};

class CUpdateMsgBox : public DuiLib::WindowImplBase {
public:
    // channel_name: the resource configuration's channel name; when not empty the migration tip is shown.
    // Null when the window cannot be created. Not shown yet: Show(true) runs it modally.
    static CUpdateMsgBox* Create(DuiLib::HWND owner, const std::wstring& version, BoxAnswer answer,
                                 const std::wstring& channel_name = {});

    std::wstring_view GetWindowClassName() const override { return L"CUpdateMsgBox"; }
    // true: brings the box to the front over the owner's monitor and runs it modally (the modal result);
    // false: hides it (0).
    DuiLib::UINT Show(bool show);

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_UPDATE_MSG_BOX"; }
    void InitWindow() override;
    // Escape answers as btnCancel; Enter does nothing (the update is never taken by a stray key).
    DuiLib::LRESULT ResponseDefaultKeyEvent(DuiLib::WPARAM key) override;

private:
    void Answer(bool update);
    CUpdateMsgBox(DuiLib::HWND owner, std::wstring version, BoxAnswer answer, std::wstring channel_name);

    DuiLib::HWND owner_;
    std::wstring version_;
    BoxAnswer answer_;
    std::wstring channel_name_;
};

}  // namespace GAMELAUNCHER
