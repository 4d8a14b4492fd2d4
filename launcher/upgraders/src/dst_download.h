#pragma once
// IGameUpgrade::DownloadIntoDst: the download of the changed files into the sandbox's "dst" folder, one
// routine for the file-difference and the repair upgraders.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/download_item.h"
#include "app/launcher_option.h"
#include "pulib/strings.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/multi_downloader.h"
#include "upgrade/upgrade_process_mgr.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"
#include "upgrade_report.h"
#include "upgraders/game_upgrade.h"

namespace um {

template <class Upgrader>
void IGameUpgrade::DownloadIntoDst(std::shared_ptr<CMultiDownloader>& downloader) {
    CUpgradeProcessMgr& process = CUpgradeProcessMgr::GetInstance();
    CGameVerOperator& files = CGameVerOperator::GetInstance();
    process.SetStage(kUpgradeStageDownload);

    if (downloader)
        downloader->Stop();
    downloader = std::make_shared<CMultiDownloader>();
    multi_downloader_ = MakeDownloadControl(downloader);
    if (report::OptionsRef options = report::Options())
        downloader->SetDownloadSpeed(options->max_download_speed.load());
    const std::int32_t threads = GetUpgradeStores()->GetUpgradeThreadNum();
    downloader->SetThreadNum(threads > 0 ? threads : 1);
    downloader->SetRetryTimes(3);  // attempts per file

    // The sandbox is marked before anything is written into it, so Clear may remove it.
    CUpgradeSandbox::Init();
    pack_info_.dest_file_path = CUpgradeSandbox::GetDstDir();
    const std::string folder = PULIB::WideToUtf8(pack_info_.dest_file_path);
    process.SetTempDirectory(folder);
    std::int64_t fetched = 0;
    std::vector<GAMELAUNCHER::DownloadItem> items =
        files.AssignDownloadItemList(pack_info_.extract_download_url, folder, fetched);
    process.SetDownloadSize(fetched);
    if (result_track_) {
        result_track_->is_pcdn = false;
        MarkDownloadStart();
    }

    StartDownload<Upgrader>(*downloader, std::move(items), fetched);
}

}  // namespace um
