#pragma once
// The install-folder dialog shown before the first download of the game, and its controller.
//
// lau::GamedirSelectBoxCtrl: the window-free part. The space the game needs (GiB): the disk size text of
// the target version (atof: "30G" is 30, "abc" 0), or the storage's required size when that text is
// empty; its display text "%0.1fG"; the free-space query of lau::StorageMgr, which completes the folder
// with "<app_name> Game/game"; the default folder (the program folder); storing the chosen folder.
//
// GamedirSelectBox ("XML_GAMEDIR_SELECT_BOX"): shows the folder (lbPath), the space needed
// (lbSpaceNeedVal) and free (lbSpaceAvailVal). OK is enabled only while the folder's drive has strictly
// more free space than needed (equal, or unknown, does not pass); otherwise a warning box ("WARNING",
// "LAU_GAMEDIR_DISKCHK_ALL", OK only) is requested through the message-box callback. btnSelect opens the
// folder picker (PULIB::BrowseForFolder, modal to the dialog) on a worker thread, after creating the
// current folder so that the picker can start there; the chosen folder is posted back to the dialog's
// window and checked there; a picker that is cancelled changes nothing, and a result that arrives after
// the dialog is gone is dropped. OK stores the folder as the game folder, calls the result callback with
// true and ends the modal run with 1; Cancel stores nothing, calls it with false and ends with 0.
//
// The main window runs it on start-download: GamedirSelectBox::Show(...)->ShowModal(), then deletes it,
// and goes on with the download (the game manager's Start(0)) only when the result is 1. It passes its
// message-box request path (PostMsgBoxRequest to itself, message 1285) as the message-box callback.
//
// Threads: the dialog lives on its owner's thread; only the picker runs on the worker given.

#include <duilib/window_impl_base.h>

#include <functional>
#include <memory>
#include <string>

#include "app/msg_box_info.h"
#include "store/storage_mgr.h"

namespace lau {

class GamedirSelectBoxCtrl : public std::enable_shared_from_this<GamedirSelectBoxCtrl> {
public:
    // The target version's disk size text; empty when unknown.
    using DiskSizeText = std::function<std::wstring()>;

    GamedirSelectBoxCtrl(std::shared_ptr<StorageMgr> storage, DiskSizeText disk_size_text);

    double GetGameDiskSize() const;
    std::wstring getGameSpaceNeedDisplayed() const;
    // The storage's query; it completes path in place.
    DiskSpaceInfo GetDiskSpaceInfo(std::wstring& path) const;
    std::wstring GetDefaultDir() const;
    // Stores a non-empty folder as the game folder.
    void ApplyGameDir(const std::wstring& path) const;

private:
    std::shared_ptr<StorageMgr> storage_;
    DiskSizeText disk_size_text_;
};

}  // namespace lau

class GamedirSelectBox : public DuiLib::WindowImplBase {
public:
    using MsgBoxRequest = std::function<void(const GAMELAUNCHER::tagMsgBoxInfo&)>;
    using ResultCallback = std::function<void(bool)>;
    // Runs a task on a worker thread; false when it was not taken.
    using TaskPoster = std::function<bool(std::function<void()>)>;

    struct Services {
        std::shared_ptr<lau::StorageMgr> storage;  // null: lau::StorageMgr::Instance()
        lau::GamedirSelectBoxCtrl::DiskSizeText disk_size_text;
        TaskPoster post_task;  // empty: the picker runs on the dialog's thread
    };

    // The message that carries a picked folder back (wParam: a heap std::wstring the dialog frees).
    static constexpr DuiLib::UINT kFolderPickedMsg = DuiLib::WM_APP + 0x107;

    // Creates the dialog over parent (titled with the game's title text), brings the parent to the front,
    // places the dialog over it and checks the stored game folder (or the program folder). Null when the
    // window cannot be created. The caller runs it modally and deletes it.
    static GamedirSelectBox* Show(DuiLib::HWND parent, MsgBoxRequest on_msg_box, ResultCallback on_result,
                                  Services services);

    std::wstring_view GetWindowClassName() const override { return L"XML_GAMEDIR_SELECT_BOX"; }
    DuiLib::UINT GetClassStyle() const override { return 11; }

    // Fills the folder, the sizes and the OK button for path (completed by the query).
    void CheckDiskSpace(std::wstring path);
    const std::wstring& path() const { return path_; }

protected:
    DuiLib::CDuiString GetSkinFile() override { return L"XML_GAMEDIR_SELECT_BOX"; }
    void InitWindow() override;
    DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled) override;
    // Escape answers as Cancel.
    DuiLib::LRESULT ResponseDefaultKeyEvent(DuiLib::WPARAM key) override;

private:
    GamedirSelectBox(MsgBoxRequest on_msg_box, ResultCallback on_result, Services services);
    void OnOk();
    void OnCancel();
    void OnSelect();

    std::wstring path_;
    ResultCallback on_result_;
    MsgBoxRequest on_msg_box_;
    Services services_;
    std::shared_ptr<lau::GamedirSelectBoxCtrl> ctrl_;
};
