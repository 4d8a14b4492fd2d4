#pragma once
// GAMELAUNCHER::DownloadItem: one file to download. The code that plans a download fills it; the game's
// download task and multi-downloader carry it by value and hand it back unchanged beside the item's
// result; the launcher's own content downloads (NetMgr) write the outcome fields back into it.
//
// A new item has empty texts, zero numbers, false flags and no domains.

#include <cstdint>
#include <string>
#include <vector>

namespace GAMELAUNCHER {

struct DownloadItem {
    std::string name;             // copied along; no download code reads it
    std::string url;              // UTF-8; a download task rewrites its host when it re-hosts the item
    std::string md5;              // expected MD5 as hex text; empty: no hash check
    std::string path;             // UTF-8 target; the downloader works in path + ".tmp" and path + ".dlindex"
    std::int64_t size = 0;        // expected bytes: the item's weight in the progress tree
    std::string ca_path;          // certificate bundle of the launcher's own downloads; empty: the default
    std::string note;             // copied along
    bool is_zip = false;          // copied along: the background image download marks ".zip" files
    std::string extra;            // copied along
    bool succeeded = false;       // launcher downloads: the download ended with code 0
    std::int32_t error_code = 0;  // launcher downloads: the result code of a failed download
    std::int32_t progress = 0;    // launcher downloads: percent done, 100 on success, 0 on failure
    double value1 = 0.0;          // copied along
    double value2 = 0.0;          // copied along
    std::vector<std::string> domains;  // the download domains when the item was made; copied along
    std::int64_t max_size = 0;  // launcher downloads: above 0, a larger file fails (CANCELED) and is not kept
    // launcher downloads: false leaves the flush of the target's folder to the caller, who flushes it once
    // for a batch (DOWNLOADER::Downloader::setTargetFolderFlush); the data is flushed before the rename.
    bool flush_folder = true;
};

}  // namespace GAMELAUNCHER
