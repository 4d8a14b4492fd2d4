/*
 * A dialog for choosing the game's install folder that shows the space the game needs beside the
 * space free at the chosen folder. GamedirSelectBoxCtrl wraps a StorageMgr, either the one passed
 * in or the singleton, plus an optional callback that supplies the needed size as text. Show
 * creates and centres the window, and InitWindow builds ctrl_. CheckDiskSpace then fills the
 * labels and enables OK only when the free space is strictly greater than the need. Select runs a
 * folder picker as a task that posts the chosen path back as a heap string. HandleCustomMessage
 * takes ownership of that string and checks the path again, OK stores path_, and Cancel or Escape
 * report false.
 */
#include "home/gamedir_select_box.h"

#include <duilib/display.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/color_set.h"
#include "pulib/files.h"
#include "pulib/folder_picker.h"
#include "pulib/strings.h"
#include "pulib/window_utils.h"
#include "store/launcher_init_mgr.h"
#include "timber/timber.h"
#include "winmsg/target.h"

using namespace DuiLib;

namespace lau {

// A null storage falls back to StorageMgr::Instance(), so storage_ is never null after
// construction.
GamedirSelectBoxCtrl::GamedirSelectBoxCtrl(std::shared_ptr<StorageMgr> storage, DiskSizeText disk_size_text)
    : storage_(storage ? std::move(storage) : StorageMgr::Instance()),
      disk_size_text_(std::move(disk_size_text)) {}

// Text from the callback takes precedence and is parsed by atof, which reads a leading number, so
// "12.5G" gives 12.5. Without text the required byte count is scaled to GiB, so 16106127360 bytes
// gives 15.0.
double GamedirSelectBoxCtrl::GetGameDiskSize() const {
    FUNC_TRACE();
    const std::wstring text = disk_size_text_ ? disk_size_text_() : std::wstring();
    if (!text.empty())
        return std::atof(PULIB::WideToUtf8(text).c_str());
    return static_cast<double>(storage_->requiredFreeSpace()) / 1024.0 / 1024.0 / 1024.0;
}

std::wstring GamedirSelectBoxCtrl::getGameSpaceNeedDisplayed() const {
    // One decimal plus "G", so 15.0 shows as "15.0G".
    return PULIB::Utf8ToWide(PULIB::FormatA("%0.1fG", GetGameDiskSize()));
}

DiskSpaceInfo GamedirSelectBoxCtrl::GetDiskSpaceInfo(std::wstring& path) const {
    return storage_->diskSpaceForPath(path);
}

std::wstring GamedirSelectBoxCtrl::GetDefaultDir() const {
    return storage_->pathForLauncherDir();
}

void GamedirSelectBoxCtrl::ApplyGameDir(const std::wstring& path) const {
    storage_->saveGameDir(path);
}

}  // namespace lau

GamedirSelectBox::GamedirSelectBox(MsgBoxRequest on_msg_box, ResultCallback on_result, Services services)
    : on_result_(std::move(on_result)), on_msg_box_(std::move(on_msg_box)), services_(std::move(services)) {
    NotifyMap()
        .On(L"click", L"btnOk", [this](TNotifyUI&) { OnOk(); })
        .On(L"click", L"btnCancel", [this](TNotifyUI&) { OnCancel(); })
        .On(L"click", L"btnSelect", [this](TNotifyUI&) { OnSelect(); });
}

// The box is heap-allocated and is deleted here only when Create fails, in which case the caller
// gets nullptr.
GamedirSelectBox* GamedirSelectBox::Show(HWND parent, MsgBoxRequest on_msg_box, ResultCallback on_result,
                                         Services services) {
    auto* box = new GamedirSelectBox(std::move(on_msg_box), std::move(on_result), std::move(services));
    constexpr UINT kStyle =
        WS_POPUP | WS_BORDER | WS_SYSMENU | WS_DLGFRAME | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // The desktop shows the game's title for the dialog, never a class name.
    const std::wstring title = CResourceManager::GetInstance()->GetText(
        PULIB::Utf8ToWide(CLauncherInitMgr::GetInstance().GetGameName()).c_str());
    if (box->Create(parent, title, kStyle, WS_EX_WINDOWEDGE) == HWND{}) {
        TLOGE("cannot create the install folder dialog.");
        delete box;
        return nullptr;
    }
    box->GetPaintManager().SetDPI(GetMainMonitorDPI());
    PULIB::ShowWindowToFront(parent);
    RECT self{};
    // Centres the dialog on the parent's monitor. For a monitor spanning 0..1920 and a 600-wide
    // box, the left edge is (1920-600)/2 = 660.
    if (IsWindow(parent) && GetWindowRect(*box, &self)) {
        const auto area = PULIB::GetWindowMonitorRect(parent);
        const int cx = self.right - self.left;
        const int cy = self.bottom - self.top;
        SetWindowPos(*box, area.left + ((area.right - area.left) - cx) / 2,
                     area.top + ((area.bottom - area.top) - cy) / 2, cx, cy, SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    // Starts from the stored game folder. When that is empty, CheckDiskSpace falls back to the
    // launcher's default folder.
    box->CheckDiskSpace(box->services_.storage->pathForStoredGameDir());
    return box;
}

void GamedirSelectBox::InitWindow() {
    // Services may arrive without storage; the singleton is used instead, so ctrl_ always has one.
    if (!services_.storage)
        services_.storage = lau::StorageMgr::Instance();
    if (CControlUI* cancel = m_pm.FindControl(L"btnCancel"))
        cancel->SetAttribute(L"textcolor", GAMELAUNCHER::GetAppColorSet().theme_color);
    ctrl_ = std::make_shared<lau::GamedirSelectBoxCtrl>(services_.storage, services_.disk_size_text);
}

// Refreshes every space label for path and decides whether OK is usable. It dereferences ctrl_, so
// it must run only after InitWindow has built it.
void GamedirSelectBox::CheckDiskSpace(std::wstring path) {
    const double need = ctrl_->GetGameDiskSize();
    if (CControlUI* label = m_pm.FindControl(L"lbSpaceNeedVal"))
        label->SetText(ctrl_->getGameSpaceNeedDisplayed());
    lau::DiskSpaceInfo info;
    if (!path.empty()) {
        info = ctrl_->GetDiskSpaceInfo(path);
        path_ = path;
    } else {
        path_ = ctrl_->GetDefaultDir();
        info = ctrl_->GetDiskSpaceInfo(path_);
    }
    if (CControlUI* label = m_pm.FindControl(L"lbPath")) {
        label->SetText(info.folder);
        label->SetToolTip(info.folder);
    }
    if (CControlUI* title = m_pm.FindControl(L"lbSpaceAvailTitle"))
        title->SetVisible(true);
    if (CControlUI* label = m_pm.FindControl(L"lbSpaceAvailVal")) {
        label->SetVisible(true);
        label->SetText(info.free_text);
    }
    CControlUI* ok = m_pm.FindControl(L"btnOk");
    // isgreater is false for NaN and for equal values, so free space exactly equal to the need
    // still disables OK. A failed lookup (info.ok false) also disables it and raises the warning.
    if (info.ok && std::isgreater(info.free_gb, need)) {
        if (ok)
            ok->SetEnabled(true);
        return;
    }
    if (ok)
        ok->SetEnabled(false);
    GAMELAUNCHER::tagMsgBoxInfo warning;
    warning.type = 0;
    warning.title = CResourceManager::GetInstance()->GetText(L"WARNING");
    warning.text = CResourceManager::GetInstance()->GetText(L"LAU_GAMEDIR_DISKCHK_ALL");
    warning.style = 1;
    if (on_msg_box_)
        on_msg_box_(warning);
}

// Saves the folder last shown by CheckDiskSpace, then reports success and closes with code 1.
void GamedirSelectBox::OnOk() {
    if (ctrl_)
        ctrl_->ApplyGameDir(path_);
    if (on_result_)
        on_result_(true);
    Close(1);
}

// Escape behaves like Cancel; returning 1 marks the key as consumed, and any other key returns 0.
LRESULT GamedirSelectBox::ResponseDefaultKeyEvent(WPARAM key) {
    if (key == VK_ESCAPE) {
        OnCancel();
        return 1;
    }
    return 0;
}

void GamedirSelectBox::OnCancel() {
    if (on_result_)
        on_result_(false);
    Close(0);
}

void GamedirSelectBox::OnSelect() {
    // The picker opens at path_, so the folder is created first when missing. A failure to create
    // it is only logged and the picker still starts.
    if (!PULIB::IsDirExist(path_) && !PULIB::CreateDirs(path_))
        TLOGW(L"cannot create %s for the folder picker.", path_.c_str());
    // The task knows the dialog only by its handle: a result that arrives after the dialog is gone is
    // dropped with the post.
    const HWND dialog = GetHWND();
    const std::wstring start = path_;
    const std::wstring title = CResourceManager::GetInstance()->GetText(L"SELECT_INSTALL_PATH");
    // Captures copies of the handle, strings and callback, not this, so the task stays valid even
    // when it runs after the dialog has been destroyed.
    auto task = [dialog, start, title, on_msg_box = on_msg_box_] {
        bool started = true;
        const std::wstring picked = PULIB::BrowseForFolder(dialog, title.c_str(), start.c_str(), &started);
        if (!started) {
            // Without a picker the button would do nothing at all: the user learns why.
            TLOGW("no folder picker could start (zenity is not installed).");
            GAMELAUNCHER::tagMsgBoxInfo info;
            info.type = 0;
            info.title = CResourceManager::GetInstance()->GetText(L"WARNING");
            info.text = CResourceManager::GetInstance()->GetText(L"LAU_GAMEDIR_NO_PICKER");
            info.style = 1;
            if (on_msg_box)
                on_msg_box(info);
            return;
        }
        if (picked.empty())
            return;
        // The picked path travels by pointer in WPARAM. The callback given to PostMessage deletes
        // the copy, a failed post deletes it here, and a delivered message is freed by
        // HandleCustomMessage.
        auto* copy = new std::wstring(picked);
        if (!winmsg::PostMessage(dialog, kFolderPickedMsg, reinterpret_cast<WPARAM>(copy), 0,
                                 [copy] { delete copy; })) {
            TLOGI("the install folder dialog is gone; the picked folder is dropped.");
            delete copy;
        }
    };
    // When there is no pool or the pool refuses the task, it runs inline, and the picker then
    // blocks the window thread until it closes.
    if (!services_.post_task || !services_.post_task(task)) {
        if (services_.post_task)
            TLOGW("the worker pool refused the folder picker; it runs on the window thread.");
        task();
    }
}

LRESULT GamedirSelectBox::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    if (msg == kFolderPickedMsg) {
        // Takes ownership of the string posted by OnSelect so it is freed on every path. An empty
        // path leaves the current choice unchanged.
        std::unique_ptr<std::wstring> picked(reinterpret_cast<std::wstring*>(wparam));
        if (picked && !picked->empty())
            CheckDiskSpace(*picked);
        handled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, wparam, lparam, handled);
}
