#pragma once
// um::IArchiveGameUpgrade: the step machine of the game upgraders that extract an archive into the game
// folder (full package, binary patch). It is the extractor's observer: the file count of the extraction
// drives the install progress (total = the archive's item count, done = the files finished before the
// current one), the byte and ratio reports are ignored, and an extraction error is logged ("Extract file
// failed,nativeCode: ..."); the extraction is never cancelled from here.
//
// Room: the extraction's budget is the manifest's disk_size (ExtractBudget), so a package that unpacks to
// far more than the game is said to take (a zip bomb) is refused before it fills the disk; the free space
// of the game folder's file system is checked as well (PULIB::C7zUtils).
//
// Threads: the observer runs inside Extract, on the thread of the install step (the manager's worker).
// Always held by a shared pointer (the extractor holds it weakly as its observer).

#include <cstdint>
#include <string>

#include "pulib/7z_utils.h"
#include "upgraders/game_upgrade.h"

namespace um {

class IArchiveGameUpgrade : public IGameUpgrade, public PULIB::I7zObserver {
public:
    using IGameUpgrade::IGameUpgrade;

    bool OnProgress(std::uint64_t total_size, std::uint64_t bytes_done) override;
    void OnFileName(const std::wstring& item_path, std::uint64_t item_count,
                    std::uint64_t files_done) override;
    void OnRatio(std::uint64_t input_size, std::uint64_t output_size) override;
    void OnException(const std::wstring& message, std::uint32_t native_code,
                     std::uint32_t result_code) override;

    // The bytes a manifest's disk_size text ("3GB", "750 MB", "1.5G", "123456") stands for, with a quarter
    // more for the rounding of a text meant for people; 0 when the text is empty or not a size (no budget).
    // Units count in 1024s.
    static std::uint64_t ExtractBudget(const std::string& disk_size);

protected:
    // Extracts archive into folder (volumes: the first of a split archive whose neighbours follow it) with
    // this upgrader as the observer and the pack's disk_size as its budget; the extractor's result code, 0
    // on success.
    int ExtractArchive(const std::wstring& archive, const std::wstring& folder, bool volumes);
};

}  // namespace um
