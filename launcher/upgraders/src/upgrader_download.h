/*
 * Starts a multi-downloader whose callbacks hold only a weak pointer to the upgrader, so a
 * download outliving it finds nothing to call. Progress and speed go to the IGameUpgrade base.
 * Result and item callbacks first cast to Self, so the handlers called are Self's. fetched is
 * passed through unchanged.
 */
#pragma once
// IGameUpgrade::StartDownload: the one way the game upgraders start their multi-downloader.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/download_item.h"
#include "upgrade/download_item_result.h"
#include "upgrade/multi_downloader.h"
#include "upgraders/game_upgrade.h"

namespace um {

template <class Self>
void IGameUpgrade::StartDownload(CMultiDownloader& downloader, std::vector<GAMELAUNCHER::DownloadItem> items,
                                 std::int64_t fetched) {
    // Each callback locks the weak pointer anew on every call and silently drops the event once
    // the upgrader is gone.
    const std::weak_ptr<IGameUpgrade> weak = weak_from_this();
    const auto self = [weak]() { return std::static_pointer_cast<Self>(weak.lock()); };
    downloader.Start(
        std::move(items),
        [weak](std::int64_t total, std::int64_t done) {
            if (const auto upgrader = weak.lock())
                upgrader->OnDownloadProgress(total, done);
        },
        [weak](std::int64_t speed) {
            if (const auto upgrader = weak.lock())
                upgrader->OnDownloadSpeed(speed, false);
        },
        [self](std::int32_t code, const std::string& text) {
            if (const auto upgrader = self())
                upgrader->OnDownloadResult(code, text);
        },
        [self](const GAMELAUNCHER::DownloadItem& item, CDownloadItemResult result) {
            if (const auto upgrader = self())
                upgrader->OnDownloadItemResult(item, std::move(result));
        },
        fetched);
}

}  // namespace um
