#include "upgraders/archive_game_upgrade.h"

#include <memory>

#include "pulib/strings.h"
#include "timber/timber.h"

namespace um {

bool IArchiveGameUpgrade::OnProgress(std::uint64_t /*total_size*/, std::uint64_t /*bytes_done*/) {
    return true;
}

void IArchiveGameUpgrade::OnFileName(const std::wstring& /*item_path*/, std::uint64_t item_count,
                                     std::uint64_t files_done) {
    UpdateProgress(static_cast<std::int64_t>(item_count),
                   files_done == 0 ? 0 : static_cast<std::int64_t>(files_done - 1));
}

void IArchiveGameUpgrade::OnRatio(std::uint64_t /*input_size*/, std::uint64_t /*output_size*/) {}

void IArchiveGameUpgrade::OnException(const std::wstring& message, std::uint32_t native_code,
                                      std::uint32_t result_code) {
    TLOGE("Extract file failed,nativeCode: %lu, lresultCode: %lu, msg: %s.",
          static_cast<unsigned long>(native_code), static_cast<unsigned long>(result_code),
          PULIB::WideToUtf8(message).c_str());
}

int IArchiveGameUpgrade::ExtractArchive(const std::wstring& archive, const std::wstring& folder,
                                        bool volumes) {
    PULIB::C7zUtils extractor;
    const std::shared_ptr<IGameUpgrade> self = shared_from_this();
    extractor.SetObserver(std::shared_ptr<PULIB::I7zObserver>(self, static_cast<PULIB::I7zObserver*>(this)));
    return extractor.Extract(archive, folder, volumes, std::wstring());
}

}  // namespace um
