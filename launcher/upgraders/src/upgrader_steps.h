#pragma once
// The templated steps of IGameUpgrade that more than one upgrader uses: the records of a run, the download
// of a download list, that of the changed files into the sandbox's "dst" folder (the file-difference and the
// repair upgraders) and the install of the fetched files and the retry box (the same two).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/msg_box_info.h"
#include "pulib/strings.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgraders/game_upgrade.h"
#include "upgraders/upgrade_texts.h"

namespace um {

// Enters an upgrade step: the record names it on disk before the step changes anything, so a run cut short
// resumes from the step it was in. The upgraders' worker waits for that write; the window's thread never
// does.
inline void EnterStage(const char* stage) {
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    process.SetStage(stage);
    process.WaitSaved();
}

template <class Kinds>
void IGameUpgrade::MakeTracks(const std::string& url, std::int64_t package_size) {
    const std::string session_id = CUpgradeProcessMgr::GetInstance().session_id();
    const auto make = [&]<class Track>(Track*) {
        return std::make_unique<Track>(url, pack_info_.version, pack_info_.version_code, session_id,
                                       pack_info_.update_strategy, upgrade_method_,
                                       CTrackGameUpgrade::PackageSizeMb(package_size));
    };
    pause_track_ = make(static_cast<typename Kinds::Pause*>(nullptr));
    continue_track_ = make(static_cast<typename Kinds::Continue*>(nullptr));
    result_track_ = make(static_cast<typename Kinds::Result*>(nullptr));
    if (const std::shared_ptr<UpgradeHost> host = GetUpgradeHost())
        host->PostTrack(make(static_cast<typename Kinds::Start*>(nullptr)));
}

template <class Upgrader>
void IGameUpgrade::DownloadListInto(const std::string& url_dir, const std::wstring& folder, bool pcdn,
                                    bool count_fetched) {
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    const std::string target = PULIB::WideToUtf8(folder);
    process.SetTempDirectory(target);
    std::int64_t fetched = 0;
    std::vector<GAMELAUNCHER::DownloadItem> items = files.AssignDownloadItemList(url_dir, target, fetched);
    if (count_fetched)
        process.SetDownloadSize(fetched);
    if (result_track_) {
        result_track_->is_pcdn = pcdn && files.IsUsePcdn();
        MarkDownloadStart();
    }

    StartDownload<Upgrader>(*downloader_, std::move(items), fetched);
}

template <class Upgrader>
void IGameUpgrade::DownloadIntoDst() {
    EnterStage(kUpgradeStageDownload);
    const std::int32_t threads = GetUpgradeStores()->GetUpgradeThreadNum();
    RenewDownloader(threads > 0 ? threads : 1);

    // The sandbox is marked before anything is written into it, so Clear may remove it; one the launcher
    // did not make is never written through.
    if (!CUpgradeSandbox::Init()) {
        static_cast<Upgrader*>(this)->OnDownloadResult(kWorkFolderRefused, std::string());
        return;
    }
    pack_info_.dest_file_path = CUpgradeSandbox::GetDstDir();
    DownloadListInto<Upgrader>(pack_info_.extract_download_url, pack_info_.dest_file_path, false, true);
}

template <class Upgrader>
void IGameUpgrade::ApplyFetchedFiles() {
    EnterStage(kUpgradeStageInstall);
    CGameVerOperator::GetInstance().DoIncrement(
        [this](std::int64_t total, std::int64_t done) { UpdateProgress(total, done); },
        [this](int code, const std::string& message) {
            static_cast<Upgrader*>(this)->OnInstallResult(code, message);
        });
}

template <class Upgrader>
void IGameUpgrade::AskRetry(int code, const std::string& hint) {
    SetIdle(true);
    SetUpgradeStatus(GAMELAUNCHER::CONTINUE_DOWNLOADING);
    const std::shared_ptr<UpgradeTexts> texts = GetUpgradeTexts();
    GAMELAUNCHER::tagMsgBoxInfo info;
    info.type = 1;
    info.title = texts->GetText(L"HINT");
    info.text =
        texts->FormatErrorText(texts->ErrorCodeToErrMsg(code), PULIB::Utf8ToWide(hint),
                               static_cast<std::uint32_t>(code), GetUpgradeEndpoints()->IsGameOn(), true);
    info.ok_text = texts->GetText(L"RETRY");
    info.cancel_text = texts->GetText(L"DOWNLOAD_PACKAGE");
    info.style = 3;
    const std::weak_ptr<IGameUpgrade> weak = weak_from_this();
    info.callback = [weak](const int answer) {
        if (const auto upgrader = std::static_pointer_cast<Upgrader>(weak.lock()))
            upgrader->OnRetryAnswer(answer);
    };
    report::ShowBox(info);
}

}  // namespace um
