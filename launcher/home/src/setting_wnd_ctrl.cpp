/*
 * Backs the settings window. It answers two window messages: one opens the log folder, the other
 * starts a folder picker on another thread, and the picked folder comes back to the window as a
 * posted message carrying a heap string. It also reads and stores the download speed limit through
 * the setting manager. Outside services come through host_, whose optional hooks (subscribe,
 * start_thread, apply_max_download_speed) are skipped or replaced by a detached thread when empty.
 * CanOperateGame uses the saved game version code and the launcher state to decide whether game
 * actions are allowed now.
 */
#include "home/setting_wnd_ctrl.h"

#include <duilib/resource_manager.h>

#include <algorithm>
#include <climits>
#include <cwctype>
#include <thread>
#include <utility>

#include "app/launcher_cmds.h"
#include "app/launcher_option.h"
#include "app/launcher_state.h"
#include "pulib/files.h"
#include "pulib/folder_picker.h"
#include "pulib/shell.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "store/storage_mgr.h"
#include "timber/timber.h"
#include "winmsg/target.h"

namespace lau {

using GAMELAUNCHER::emLauncherState;

// A null host is replaced by a default-built one, so host_ is never null and later methods only
// test its members.
SettingWndCtrl::SettingWndCtrl(std::shared_ptr<const SetWndHost> host)
    : host_(host ? std::move(host) : std::make_shared<const SetWndHost>()) {}

SettingWndCtrl::~SettingWndCtrl() = default;

void SettingWndCtrl::OnAttach() {
    // The entry is never removed: the bus keeps a weak reference that expires with the controller.
    if (host_->subscribe)
        host_->subscribe(shared_from_this());
}

// Every id goes to SelectInstallPath, which returns false on every path, so no message is ever
// reported as consumed here.
bool SettingWndCtrl::OnMessage(int id, GAMELAUNCHER::MsgPayload payload) {
    return SelectInstallPath(id, payload);
}

bool SettingWndCtrl::SelectInstallPath(int id, const GAMELAUNCHER::MsgPayload&) {
    // Without launcher options neither message is acted on, even kSelectInstallPath, which doesn't
    // read them.
    if (!host_->options)
        return false;
    if (id == kOpenLogDir) {
        const std::wstring folder = host_->options->GetLogDir();
        // A folder that can't be opened only costs a warning in the log.
        if (!PULIB::OpenFolder(folder, GAMELAUNCHER::WarnWhenNotOpened(PULIB::WideToUtf8(folder))))
            TLOGW(L"cannot open the log folder %s", folder.c_str());
    } else if (id == kSelectInstallPath) {
        const std::wstring folder = GetGameDir();
        // The picker opens only on an existing folder.
        if (!PULIB::IsDirExist(folder) && !PULIB::CreateDirs(folder))
            TLOGW(L"cannot create %s for the folder picker.", folder.c_str());
        const std::wstring title = DuiLib::CResourceManager::GetInstance()->GetText(L"SELECT_INSTALL_PATH");
        // The task copies the handle, title and folder because it runs on another thread after
        // this call returns; FindLocalGame doesn't touch the controller.
        const winmsg::Handle window = GetWndHandle();
        auto task = [window, title, folder] { FindLocalGame(window, title, folder); };
        // host_->start_thread decides how the task runs; without it the task gets its own detached
        // thread and nothing waits for it.
        if (host_->start_thread)
            host_->start_thread(std::move(task));
        else
            std::thread(std::move(task)).detach();
    }
    return false;
}

void SettingWndCtrl::FindLocalGame(winmsg::Handle window, const std::wstring& title,
                                   const std::wstring& start) {
    FUNC_TRACE();
    std::wstring folder = start;
    if (const auto pair = folder.find(L"//"); pair != std::wstring::npos)
        folder.erase(pair, 1);
    const std::wstring chosen = PULIB::BrowseForFolder(window, title.c_str(), folder.c_str());
    // An empty result means the picker was cancelled; a window that went away while the picker was
    // open gets nothing posted.
    if (chosen.empty() || !winmsg::IsTarget(window))
        return;
    // The string travels as the WParam together with a lambda that deletes it; when the post fails
    // it is freed here instead.
    auto* text = new std::wstring(chosen);
    if (!winmsg::PostMessage(window, kMsgFolderPicked, reinterpret_cast<winmsg::WParam>(text), 0,
                             [text] { delete text; })) {
        TLOGI("the settings window is gone; the chosen folder is dropped.");
        delete text;
    }
}

std::wstring SettingWndCtrl::GetCopyright() {
    return CLauncherInitMgr::GetInstance().GetUseKorvane() != 0 ? L"COPYRIGHT2" : L"COPYRIGHT";
}

// Pulls value into [kMinSpeed, kMaxSpeed] and writes the result in decimal to text. A value below
// kMinSpeed becomes kMinSpeed, and text holds its digits.
void SettingWndCtrl::ClampSpeedLimit(int& value, std::wstring& text) {
    if (value < kMinSpeed)
        value = kMinSpeed;
    if (value > kMaxSpeed)
        value = kMaxSpeed;
    text = std::to_wstring(value);
}

// Parses leniently: leading whitespace, one optional sign, then digits up to the first non-digit;
// no digits gives 0. "  -12kb" gives -12. "99999999999" saturates at INT_MAX + 1 and clamps to
// INT_MAX; the same digits with a minus sign give exactly INT_MIN.
int SettingWndCtrl::ReadSpeedText(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Saturates instead of wrapping: a long row of digits is a large limit, not a random one.
        value = std::min<long long>(value * 10 + (text[i] - L'0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::wstring SettingWndCtrl::GetDownloadSpeedText() const {
    int value = CSettingMgr::GetInstance().GetDownloadSpeedValue();
    std::wstring text;
    ClampSpeedLimit(value, text);
    return text;
}

// Zero and negative values are saved unchanged; only positive ones are clamped first. The host
// hook then applies the saved limit.
void SettingWndCtrl::SetDownloadSpeedLimit(int value) const {
    if (value > 0) {
        std::wstring unused;
        ClampSpeedLimit(value, unused);
    }
    CSettingMgr::GetInstance().SaveDownloadSpeedValue(value);
    if (host_->apply_max_download_speed)
        host_->apply_max_download_speed();
}

std::wstring SettingWndCtrl::GetGameDir() const {
    return StorageMgr::Instance()->pathForGameDir();
}

bool SettingWndCtrl::CanOperateGame() const {
    return CanOperateGame(host_->options.get());
}

// Without a saved game version code nothing is allowed. With one but no options everything is.
// Otherwise the listed states (policy checks and their failures, download, pause, install, start,
// running, resource check) forbid, and any other state allows.
bool SettingWndCtrl::CanOperateGame(const GAMELAUNCHER::tagLauncherOption* options) {
    if (!CSettingMgr::GetInstance().HasGameVerCode())
        return false;
    if (!options)
        return true;
    switch (options->launcher_state.load()) {
        case emLauncherState::LAUNCHER_CHECKING_POLICY:
        case emLauncherState::LAUNCHER_CHECK_FAILED:
        case emLauncherState::GAME_CHECKING_POLICY:
        case emLauncherState::GAME_CHECK_FAILED:
        case emLauncherState::GAME_DOWNLOADING:
        case emLauncherState::GAME_PAUSED:
        case emLauncherState::GAME_INSTALLING:
        case emLauncherState::GAME_STARTING:
        case emLauncherState::GAME_RUNNING:
        case emLauncherState::CHECK_FILE_RESOURCES:
            return false;
        default:
            return true;
    }
}

}  // namespace lau
