/*
 * Builds and drives a settings page: the constructor's notify map routes clicks and selection
 * changes to handlers, InitWindow looks up the named controls once, LoadSettings fills them from
 * stored settings, and OK writes them back through SaveSettings and UpdateLanguage before the
 * close sequence. Work outside the page goes through the shared host: command dispatch and
 * execution, registration of the controller's two commands, message boxes, background tasks and
 * event reporting. An empty host callback is skipped, except for message boxes and reporting,
 * which fall back to the built-in box and the global tracker. Each registered command is dropped
 * at most once, by the close sequence or by the destructor, whichever runs first.
 */
#include "home/set_wnd.h"

#include <duilib/combo.h>
#include <duilib/display.h>
#include <duilib/edit.h>
#include <duilib/list.h>
#include <duilib/option.h>

#include <memory>
#include <utility>

#include "app/launcher_option.h"
#include "app/n_action.h"
#include "app/track_mgr_v2.h"
#include "home/set_wnd_actions.h"
#include "pulib/auto_run.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/window_utils.h"
#include "store/language_mgr.h"
#include "store/launcher_ver_mgr.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "tqn/conf.h"
#include "ui/msg_boxes.h"

using namespace DuiLib;

namespace lau {
namespace {

// Popup with a dialog frame, visible from creation; used only by Show.
constexpr UINT kStyle = WS_POPUPWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_DLGFRAME;

std::wstring Text(const wchar_t* id) {
    return CResourceManager::GetInstance()->GetText(id);
}

// The autorun entry is keyed by the environment id, and querying, setting and removing must all
// use this same name or they would act on different entries.
std::wstring AutoRunName() {
    return PULIB::Utf8ToWide(CLauncherVerMgr::GetInstance().GetVornEnvId());
}

// The dynamic_cast gives null both for a missing control and for one of another type, so every
// caller null-checks the result.
template <class T>
T* FindAs(CPaintManagerUI& pm, const wchar_t* name) {
    return dynamic_cast<T*>(pm.FindControl(name));
}

// Lets callers pass lookups straight through, since a skin may lack any of these controls.
void Enable(CControlUI* control, bool enable) {
    if (control)
        control->SetEnabled(enable);
}

}  // namespace

// A null host is replaced by a default one, so host_ is never null afterwards and the handlers
// dereference it without checks; the controller shares the same host.
SetWnd::SetWnd(HWND owner, std::shared_ptr<const SetWndHost> host)
    : owner_(owner),
      host_(host ? std::move(host) : std::make_shared<const SetWndHost>()),
      ctrl_(std::make_shared<SettingWndCtrl>(host_)) {
    // The sections are stacked general, resource, version, so each tab scrolls to the summed
    // heights above it: with general 390 and resource 300 high, the version tab scrolls to 690.
    NotifyMap()
        .On(L"selectchanged", L"selGeneral", [this](TNotifyUI&) { ScrollTo(0); })
        .On(L"selectchanged", L"selResource",
            [this](TNotifyUI&) {
                if (el_general_)
                    ScrollTo(el_general_->GetHeight());
            })
        .On(L"selectchanged", L"selVersion",
            [this](TNotifyUI&) {
                if (el_general_ && el_resource_)
                    ScrollTo(el_general_->GetHeight() + el_resource_->GetHeight());
            })
        .On(L"click", L"btnOk", [this](TNotifyUI&) { OnOk(); })
        .On(L"click", L"btnCancel", [this](TNotifyUI&) { CloseSequence(); })
        .On(L"click", L"btnClose", [this](TNotifyUI&) { CloseSequence(); })
        .On(L"click", L"btnRecoverGame",
            [this](TNotifyUI&) {
                // After handing the command over, OnOk saves the page and closes it just as the OK
                // button does.
                Execute(3);
                OnOk();
            })
        .On(L"click", L"btnUpgradeLauncher",
            [this](TNotifyUI&) {
                // The click is reported before the command is dispatched, and the page then saves
                // and closes as on OK.
                Report("click_setting_check_launcher_version");
                Dispatch(0, 1);
                OnOk();
            })
        .On(L"click", L"btnUpgradeGame",
            [this](TNotifyUI&) {
                Report("click_setting_check_game_version");
                Dispatch(1, 2);
                OnOk();
            })
        .On(L"click", L"btnUserAgreement", [this](TNotifyUI&) { Execute(5); })
        .On(L"click", L"btnPrivacyTerms", [this](TNotifyUI&) { Execute(6); })
        .On(L"click", L"lbAutoStart",
            [this](TNotifyUI&) {
                // The label sits beside the box but is not part of it, so its click toggles the
                // box by hand.
                if (cb_auto_start_)
                    cb_auto_start_->SetCheck(!cb_auto_start_->GetCheck());
            })
        .On(L"click", L"lbMinimizeSys",
            [this](TNotifyUI&) { ChooseClose(cb_minimize_sys_, cb_quit_launcher_); })
        .On(L"click", L"lbQuitLauncher",
            [this](TNotifyUI&) { ChooseClose(cb_quit_launcher_, cb_minimize_sys_); })
        // The two boxes are drawn as radio buttons but toggle as check boxes: whichever one a click
        // changed, the choice is the box clicked, so what is shown is what OK stores.
        .On(L"selectchanged", L"cbMinimizeSys",
            [this](TNotifyUI&) { ChooseClose(cb_minimize_sys_, cb_quit_launcher_); })
        .On(L"selectchanged", L"cbQuitLauncher",
            [this](TNotifyUI&) { ChooseClose(cb_quit_launcher_, cb_minimize_sys_); })
        .On(L"click", L"btnOpenLogDir",
            [this](TNotifyUI&) { Dispatch(SettingWndCtrl::kOpenLogDir, std::nullopt); })
        .On(L"click", L"btnClearLogin", [this](TNotifyUI&) { OnClearLogin(); })
        .On(L"click", L"btnFindLocalGame", [this](TNotifyUI&) { OnFindLocalGame(); })
        .On(L"scroll", [this](TNotifyUI&) { OnScroll(); })
        .On(L"killfocus",
            [this](TNotifyUI& msg) {
                // killfocus arrives for every control; only the speed edit losing focus normalises
                // its text.
                if (ed_speed_val_ && msg.pSender == ed_speed_val_)
                    OnSpeedKillFocus();
            })
        .On(L"itemselect", [this](TNotifyUI& msg) {
            // wParam carries the new index; it is only recorded here and is applied by
            // UpdateLanguage when OK is pressed.
            if (lang_combo_ && msg.pSender == lang_combo_)
                selected_language_ = static_cast<int>(msg.wParam);
        });
}

SetWnd::~SetWnd() {
    // A page destroyed without its closing sequence must not leave its controller on the bus.
    Unregister();
}

// The caller gets null when creation fails, and the object is deleted then; control setup runs
// only after Create has succeeded.
SetWnd* SetWnd::Show(HWND owner, bool enable, std::shared_ptr<const SetWndHost> host) {
    auto* wnd = new SetWnd(owner, std::move(host));
    if (wnd->Create(owner, L"SetWnd", kStyle, WS_EX_WINDOWEDGE) == HWND{}) {
        TLOGE("cannot create the settings window.");
        delete wnd;
        return nullptr;
    }
    wnd->UpdateButtonsEnabled(enable);
    PULIB::ShowWindowToFront(owner);
    wnd->GetPaintManager().SetDPI(GetMainMonitorDPI());
    // The page is stretched over the owner's whole monitor only when the owner is a live window;
    // otherwise it keeps the size it was created with.
    if (IsWindow(owner)) {
        const auto rc = PULIB::GetWindowMonitorRect(owner);
        SetWindowPos(*wnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                     SWP_SHOWWINDOW | SWP_NOZORDER);
    }
    return wnd;
}

// An open message box is shown or hidden together with the page, so a modal box is not left on
// screen over a hidden page.
void SetWnd::ShowWindow(bool show) {
    if (open_box_)
        open_box_->ShowWindow(show, true);
    CWindowWnd::ShowWindow(show, true);
}

// Game buttons need both the controller's consent and the caller's flag, while the launcher
// buttons follow the caller's flag alone; LoadSettings then refills every field from storage.
void SetWnd::UpdateButtonsEnabled(bool enable) {
    const bool operable = ctrl_->CanOperateGame();
    Enable(btn_recover_game_, operable && enable);
    Enable(btn_clear_login_, operable && enable);
    Enable(btn_upgrade_game_, operable && enable);
    Enable(m_pm.FindControl(L"btnUpgradeLauncher"), enable);
    Enable(m_pm.FindControl(L"btnFindLocalGame"), enable);
    LoadSettings();
}

// The first five lookups are required: when any is missing, the method returns with the remaining
// pointers null and registers no commands, so later handlers reduce to no-ops and Unregister has
// nothing to remove.
void SetWnd::InitWindow() {
    CBaseWindow::InitWindow();
    li_setting_ = FindAs<CListUI>(m_pm, L"liSetting");
    el_general_ = m_pm.FindControl(L"elGeneral");
    el_resource_ = m_pm.FindControl(L"elResource");
    el_version_ = m_pm.FindControl(L"elVersion");
    sel_general_ = FindAs<COptionUI>(m_pm, L"selGeneral");
    sel_resource_ = FindAs<COptionUI>(m_pm, L"selResource");
    sel_version_ = FindAs<COptionUI>(m_pm, L"selVersion");
    lang_combo_ = FindAs<CComboUI>(m_pm, L"langChageCombox");
    lang_layout_ = FindAs<CContainerUI>(m_pm, L"langChageLayout");
    if (!sel_general_ || !sel_resource_ || !sel_version_ || !lang_combo_ || !lang_layout_) {
        TLOGE("xml config is failed");
        return;
    }
    cb_auto_start_ = FindAs<CCheckBoxUI>(m_pm, L"cbAutoStart");
    cb_minimize_sys_ = FindAs<CCheckBoxUI>(m_pm, L"cbMinimizeSys");
    cb_quit_launcher_ = FindAs<CCheckBoxUI>(m_pm, L"cbQuitLauncher");
    cb_speed_non_ = FindAs<COptionUI>(m_pm, L"cbSpeedNon");
    cb_speed_val_ = FindAs<COptionUI>(m_pm, L"cbSpeedVal");
    ed_speed_val_ = FindAs<CEditUI>(m_pm, L"edSpeedVal");
    lb_game_folder_ = m_pm.FindControl(L"lbGameFolder");
    copyright_label_ = m_pm.FindControl(L"copyright_label");
    btn_recover_game_ = m_pm.FindControl(L"btnRecoverGame");
    btn_clear_login_ = m_pm.FindControl(L"btnClearLogin");
    btn_find_local_game_ = m_pm.FindControl(L"btnFindLocalGame");
    btn_upgrade_game_ = m_pm.FindControl(L"btnUpgradeGame");
    for (CControlUI* section : {el_general_, el_resource_, el_version_}) {
        if (section)
            section->SetVisible(true);
    }
    // The controller learns this window's handle before its commands become reachable through the
    // host.
    ctrl_->SetWndHandle(GetHWND());
    // registered_ records whether each registration succeeded, so Unregister removes only what
    // this page added.
    if (host_->register_cmd) {
        registered_[0] = host_->register_cmd(SettingWndCtrl::kOpenLogDir, ctrl_);
        registered_[1] = host_->register_cmd(SettingWndCtrl::kSelectInstallPath, ctrl_);
    }
    for (const wchar_t* name :
         {L"btnUserAgreement", L"btnPrivacyTerms", L"btnCancel", L"btnUpgradeGame", L"btnUpgradeLauncher",
          L"btnRecoverGame", L"btnOpenLogDir", L"btnClearLogin", L"btnFindLocalGame"}) {
        GAMELAUNCHER::ApplyThemeTextColor(m_pm.FindControl(name));
    }
}

// setting_close_ of 0 or 1 ticks minimise and 2 ticks quit, while any other value leaves both
// unticked; SaveSettings writes only 1 or 2, so a stored 0 becomes 1 after OK. The false argument
// changes a box without raising selectchanged, so the handlers do not run while loading.
void SetWnd::LoadSettings() {
    const SettingValues values = CSettingMgr::GetInstance().GetValues();
    if (lb_game_folder_) {
        // Without a stored game version code the game counts as not installed, and the folder
        // label shows that text instead of a path.
        if (CSettingMgr::GetInstance().HasGameVerCode()) {
            const std::wstring folder = ctrl_->GetGameDir();
            lb_game_folder_->SetText(folder);
            lb_game_folder_->SetToolTip(folder);
        } else {
            lb_game_folder_->SetText(Text(L"LAU_SET_GAME_NOT_INSTALL"));
        }
    }
    if (cb_auto_start_)
        cb_auto_start_->SetCheck(PULIB::IsAutoRunSet(AutoRunName()), false);
    if (cb_minimize_sys_)
        cb_minimize_sys_->SetCheck(values.setting_close_ == 0 || values.setting_close_ == 1, false);
    if (cb_quit_launcher_)
        cb_quit_launcher_->SetCheck(values.setting_close_ == 2, false);
    // A speed value of 0 means no limit and selects the "none" option; any other value selects the
    // limit option, and the edit shows the controller's text in both cases.
    if (cb_speed_non_ && values.download_spped_value_ == 0)
        cb_speed_non_->Selected(true, false);
    if (cb_speed_val_ && values.download_spped_value_ != 0)
        cb_speed_val_->Selected(true, false);
    if (ed_speed_val_)
        ed_speed_val_->SetText(ctrl_->GetDownloadSpeedText());
    ShowLauncherVersion();
    ShowGameVersion();
    const bool operable = ctrl_->CanOperateGame();
    Enable(btn_recover_game_, operable);
    Enable(btn_clear_login_, operable);
    if (copyright_label_)
        copyright_label_->SetText(SettingWndCtrl::GetCopyright());
    ComfirmLanguageList();
}

void SetWnd::ShowLauncherVersion() {
    // Gives "<VERSION_INFO>: v1.2.3" for version "1.2.3", and only the prefix when the version is
    // empty.
    if (CControlUI* label = m_pm.FindControl(L"launcher_version")) {
        std::wstring text = Text(L"VERSION_INFO") + L": ";
        const std::string version = CLauncherVerMgr::GetInstance().GetVersion();
        if (!version.empty())
            text += L"v" + PULIB::Utf8ToWide(version);
        label->SetText(text);
    }
}

void SetWnd::ShowGameVersion() {
    if (CControlUI* label = m_pm.FindControl(L"game_version")) {
        std::wstring text = Text(L"VERSION_INFO") + L": ";
        const std::string version = CSettingMgr::GetInstance().GetGameVersion();
        if (!version.empty())
            text += L"v" + PULIB::Utf8ToWide(version);
        label->SetText(text);
    }
}

// Rebuilds the language list from scratch, preselecting the pending next language if one is set
// and otherwise the current one. Each item carries its language code as user data, which
// UpdateLanguage reads back.
void SetWnd::ComfirmLanguageList() {
    FUNC_TRACE();
    const auto& options = host_->options;
    if (!options || !lang_combo_) {
        TLOGE("luancher option is null.");
        return;
    }
    lang_combo_->RemoveAll();
    const std::string next = options->GetNextLanguage();
    const std::wstring wanted = PULIB::Utf8ToWide(next.empty() ? options->GetLanguage() : next);
    const CLanguageMgr& languages = CLanguageMgr::GetInstance();
    std::vector<std::wstring> codes = languages.GetLanguageKeys();
    std::vector<std::wstring> names = languages.GetLanguageValues();
    // When the primary list is empty, the capacity lists are used instead.
    if (codes.empty()) {
        codes = languages.GetCapacityLanguageKeys();
        names = languages.GetCapacityLanguageValues();
    }
    // With fewer than two languages there is nothing to choose, so the picker is hidden and the
    // general section is fixed at 390 high, which moves the later scroll offsets too.
    if (codes.size() < 2) {
        if (lang_layout_)
            lang_layout_->SetVisible(false);
        if (el_general_)
            el_general_->SetFixedHeight(390);
        return;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == wanted)
            selected_language_ = static_cast<int>(i);
        auto item = std::make_unique<CListLabelElementUI>();
        // When the names list is shorter than the codes, the code itself is shown.
        item->SetText(i < names.size() ? names[i] : codes[i]);
        item->SetUserData(codes[i]);
        item->SetFixedHeight(40);
        item->SetName(L"langElement");
        item->SetAttribute(L"font", L"16");
        lang_combo_->Add(std::move(item));
    }
    lang_combo_->SetDropBoxSize(SIZE{0, 150});
    // If no code matches the wanted language, selected_language_ keeps whatever value it held
    // before.
    lang_combo_->SelectItem(selected_language_, false, false);
}

void SetWnd::SaveSettings() {
    const std::wstring name = AutoRunName();
    const bool current = PULIB::IsAutoRunSet(name);
    // The box is compared with the system's actual autorun entry rather than a stored flag, so
    // nothing is saved or changed when they already agree.
    if (cb_auto_start_ && cb_auto_start_->GetCheck() != current) {
        CSettingMgr::GetInstance().SaveAutoStart(cb_auto_start_->GetCheck() ? 1 : 0);
        ApplyAutoStart();
    }
    // A skin without the minimise choice keeps the stored choice.
    if (cb_minimize_sys_)
        CSettingMgr::GetInstance().SaveSettingClose(cb_minimize_sys_->GetCheck() ? 1 : 2);
    // Choosing "none" stores 0; otherwise the edit text is parsed and a result of 0 or less falls
    // back to kMinSpeed.
    if (cb_speed_non_ && cb_speed_non_->IsSelected())
        ctrl_->SetDownloadSpeedLimit(0);
    else if (ed_speed_val_) {
        // The user chose a limit: a text of nothing is the smallest limit, not "no limit".
        const int value = SettingWndCtrl::ReadSpeedText(ed_speed_val_->GetText());
        ctrl_->SetDownloadSpeedLimit(value > 0 ? value : SettingWndCtrl::kMinSpeed);
    }
}

void SetWnd::ApplyAutoStart() {
    const std::wstring name = AutoRunName();
    // The entry starts the launcher with --auto_start=1, so a system-started launch can be told
    // apart.
    if (cb_auto_start_ && cb_auto_start_->GetCheck())
        PULIB::SetAutoRun(L" --auto_start=1 ", name);
    else
        PULIB::RemoveAutoRun(name);
}

// Choosing the language already in use cancels any pending change; choosing another asks the user,
// then stores it as the next language whatever the answer, so "save only" takes effect on the next
// start and "restart now" (answer 1) also asks the owner to restart.
void SetWnd::UpdateLanguage() {
    FUNC_TRACE();
    const auto& options = host_->options;
    if (!options || !lang_combo_) {
        TLOGE("luancher option is null.");
        return;
    }
    CControlUI* item = lang_combo_->GetItemAt(selected_language_);
    if (!item)
        return;
    const std::string code = PULIB::WideToUtf8(item->GetUserData());
    if (code == options->GetLanguage()) {
        options->SetNextLanguage("");
        return;
    }
    SetWndBox box;
    box.title = Text(L"HINT");
    box.text = Text(L"CHANGE_LOCAL_LANG_TIPS");
    box.style = 3;
    box.ok_text = L"RESTART_NOW";
    box.cancel_text = L"SAVE_ONLY";
    const int answer = RunBox(box);
    options->SetNextLanguage(code);
    if (answer == 1)
        winmsg::PostMessage(owner_, kMsgRestart, 1, 0);
}

// Login files are cleared in two ways: the folders are removed on the host's task runner, and
// nothing is removed when the host has no runner, while the login file is deleted right away on
// this thread. The success box is shown in every case once options exist.
void SetWnd::OnClearLogin() {
    FUNC_TRACE();
    if (!host_->options)
        return;
    const std::string app_id = tqn::Conf::Instance()->Read([](const tqn::Conf& c) { return c.app_id; });
    const LoginFolders folders =
        GetLoginFolders(host_->options->GetUserDir(), app_id, CLauncherVerMgr::GetInstance().GetVornEnvId());
    if (host_->post_task) {
        // The minute is taken at the click, so the folders renamed later by the task carry the
        // click's time as their suffix.
        const std::int64_t minutes = MinutesSinceEpoch();
        host_->post_task([folders, minutes] { ClearLoginFolders(folders, minutes); });
    }
    if (PULIB::IsFile(folders.login_file.c_str())) {
        PULIB::RemoveFile(folders.login_file.c_str());
        TLOGI(L"delete %s", folders.login_file.c_str());
    }
    SetWndBox box;
    box.title = Text(L"HINT");
    box.text = Text(L"LAU_SETTING_ACCOUNT_CLEAR_SUCCESS");
    box.ok_text = L"OK";
    box.cancel_text = L"CANCEL";
    RunBox(box);
}

void SetWnd::OnFindLocalGame() {
    FUNC_TRACE();
    Dispatch(SettingWndCtrl::kSelectInstallPath, std::nullopt);
}

// For the picked-folder message, wparam holds a heap string this page takes ownership of; the
// unique_ptr frees it on every return path, including when options are missing. A folder without
// the game program shows an error box, while a good one reloads the page and marks the game as
// found.
LRESULT SetWnd::HandleCustomMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
    if (msg != SettingWndCtrl::kMsgFolderPicked)
        return CBaseWindow::HandleCustomMessage(msg, wparam, lparam, handled);
    handled = true;
    const std::unique_ptr<std::wstring> posted(reinterpret_cast<std::wstring*>(wparam));
    if (!posted || !host_->options)
        return 0;
    const std::wstring folder = *posted;
    if (!TakeLocatedGame(folder, *host_)) {
        SetWndBox box;
        box.title = Text(L"HINT");
        box.text = Text(L"SELECT_INSTALL_PATH_ERROR");
        box.ok_text = L"OK";
        box.cancel_text = L"CANCEL";
        RunBox(box);
        return 0;
    }
    LoadSettings();
    // With the game found, closing the page dispatches the follow-up command in CloseSequence,
    // whether the page is closed by OK or by cancel.
    game_found_ = true;
    return 0;
}

void SetWnd::Dispatch(int id, std::optional<int> mode) {
    if (host_->dispatch_cmd)
        host_->dispatch_cmd(id, mode);
}

void SetWnd::Execute(int id) {
    if (host_->execute_cmd)
        host_->execute_cmd(id, "", "");
}

void SetWnd::Report(const char* action) {
    // Events go to the host's tracker when one is given, otherwise to the global one.
    CTrackMgrV2& hub = host_->hub ? *host_->hub : CTrackMgrV2::GetInstance();
    hub.PostEvent(std::make_unique<INAction>("launcher_setting", action));
}

// Settings are saved before the language prompt, so they are already stored if that prompt posts a
// restart to the owner.
void SetWnd::OnOk() {
    SaveSettings();
    UpdateLanguage();
    CloseSequence();
}

void SetWnd::CloseSequence() {
    if (game_found_)
        Dispatch(1, 2);
    // Commands are unregistered before Close, so the controller is off the bus before the window
    // goes away.
    Unregister();
    Close(1);
}

void SetWnd::Unregister() {
    const int ids[2] = {SettingWndCtrl::kOpenLogDir, SettingWndCtrl::kSelectInstallPath};
    for (int i = 0; i < 2; ++i) {
        // std::exchange clears each flag as it is read, so a later call, such as the destructor's,
        // unregisters nothing again.
        if (std::exchange(registered_[i], false) && host_->unregister_cmd)
            host_->unregister_cmd(ids[i]);
    }
}

// Uses the host's box when given; otherwise the built-in box runs modally and is held in open_box_
// for the duration so ShowWindow can hide or show it. Any answer other than 1, or a box that
// cannot be created, yields 0.
int SetWnd::RunBox(const SetWndBox& box) {
    if (host_->run_box)
        return host_->run_box(GetHWND(), box);
    std::unique_ptr<GAMELAUNCHER::MsgBox> msg_box(GAMELAUNCHER::ShowMsgBox(
        GetHWND(), box.title, box.text, box.style, {}, box.ok_text, box.cancel_text));
    if (!msg_box)
        return 0;
    open_box_ = msg_box.get();
    const UINT answer = msg_box->ShowModal();
    open_box_ = nullptr;
    return answer == 1 ? 1 : 0;
}

void SetWnd::ScrollTo(int y) {
    if (!li_setting_)
        return;
    // Only the vertical position changes; the horizontal one is kept.
    SIZE pos = li_setting_->GetScrollPos();
    pos.cy = y;
    li_setting_->SetScrollPos(pos);
}

void SetWnd::OnScroll() {
    if (!li_setting_ || !el_general_ || !el_resource_)
        return;
    // Moving the focus away normalises the speed text before the page scrolls on.
    if (ed_speed_val_ && m_pm.GetFocus() == ed_speed_val_)
        m_pm.SetFocus(li_setting_);
    // The tab follows the scroll position; with general 390 and resource 300, y 100 selects
    // general, y 500 selects resource, and y 650 selects version, which takes over 50 pixels
    // before its section's top at 690.
    const int y = li_setting_->GetScrollPos().cy;
    const int general = el_general_->GetHeight();
    const int resource = el_resource_->GetHeight();
    COptionUI* tab = y < general ? sel_general_ : y < general + resource - 50 ? sel_resource_ : sel_version_;
    if (tab)
        tab->Selected(true, false);
}

// The caller has already checked ed_speed_val_; ClampSpeedLimit writes the normalised text, which
// replaces whatever was typed.
void SetWnd::OnSpeedKillFocus() {
    int value = SettingWndCtrl::ReadSpeedText(ed_speed_val_->GetText());
    std::wstring text;
    SettingWndCtrl::ClampSpeedLimit(value, text);
    ed_speed_val_->SetText(text);
}

// Keeps the two close choices exclusive, without raising further selectchanged notifications that
// would call this again.
void SetWnd::ChooseClose(CCheckBoxUI* chosen, CCheckBoxUI* other) {
    if (chosen)
        chosen->SetCheck(true, false);
    if (other)
        other->SetCheck(false, false);
}

}  // namespace lau
