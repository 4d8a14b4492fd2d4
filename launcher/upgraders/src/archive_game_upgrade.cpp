/*
 * Adapts the archive extractor to the upgrader. ExtractArchive runs a C7zUtils extraction with
 * this upgrader as its observer and a byte budget derived from the pack's disk-size text. The
 * observer callbacks turn file counts into upgrade progress and log failures. The byte-progress
 * callback only returns true and the ratio callback does nothing, so the visible progress moves
 * per file, not per byte.
 */
#include "upgraders/archive_game_upgrade.h"

#include <cctype>
#include <memory>

#include "pulib/strings.h"
#include "timber/timber.h"

namespace um {

bool IArchiveGameUpgrade::OnProgress(std::uint64_t /*total_size*/, std::uint64_t /*bytes_done*/) {
    return true;
}

void IArchiveGameUpgrade::OnFileName(const std::wstring& /*item_path*/, std::uint64_t item_count,
                                     std::uint64_t files_done) {
    // files_done counts the file now being extracted, so progress shows the files finished before
    // it: item 1 of 40 reports 0 of 40, item 40 reports 39 of 40. A zero files_done is held at 0
    // rather than wrapping.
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

// Parses a size text into bytes with a 25% margin. Leading spaces are skipped, then digits with at
// most one point form the value. The rest of the text, upper-cased and trimmed on the right, must
// match a unit row exactly. For example, " 2.5 gb" gives 2.5 × 2^30 × 1.25 = 3355443200. An
// unknown unit gives 0.
std::uint64_t IArchiveGameUpgrade::ExtractBudget(const std::string& disk_size) {
    std::size_t at = 0;
    while (at < disk_size.size() && disk_size[at] == ' ')
        ++at;
    const std::size_t digits = at;
    long double value = 0;
    long double scale = 0;  // 0 before the point, then 0.1, 0.01, ...
    for (; at < disk_size.size(); ++at) {
        const char c = disk_size[at];
        if (c >= '0' && c <= '9') {
            if (scale == 0)
                value = value * 10 + (c - '0');
            else {
                // Each digit after the point is weighted by the current scale: in "2.25" the first
                // 2 adds 0.2 and the 5 adds 0.05.
                value += (c - '0') * scale;
                scale /= 10;
            }
        } else if (c == '.' && scale == 0) {
            scale = 0.1L;
        } else {
            break;
        }
    }
    // No character was taken as part of the number (empty text, or letters first), so there is no
    // budget.
    if (at == digits)
        return 0;
    while (at < disk_size.size() && disk_size[at] == ' ')
        ++at;
    std::string unit;
    for (; at < disk_size.size(); ++at)
        unit.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(disk_size[at]))));
    while (!unit.empty() && unit.back() == ' ')
        unit.pop_back();
    static const struct {
        const char* unit;
        int shift;
    } kUnits[] = {{"", 0},     {"B", 0},  {"K", 10},  {"KB", 10},  {"KIB", 10}, {"M", 20},  {"MB", 20},
                  {"MIB", 20}, {"G", 30}, {"GB", 30}, {"GIB", 30}, {"T", 40},   {"TB", 40}, {"TIB", 40}};
    for (const auto& row : kUnits) {
        if (unit == row.unit) {
            // The 2^62 ceiling keeps the cast to uint64 in range: "99999999 TB" would be about
            // 1.4e20 bytes, so it becomes 2^62.
            const long double bytes = value * static_cast<long double>(std::uint64_t{1} << row.shift) * 1.25L;
            constexpr long double kMax = static_cast<long double>(std::uint64_t{1} << 62);
            return bytes >= kMax ? std::uint64_t{1} << 62 : static_cast<std::uint64_t>(bytes);
        }
    }
    return 0;
}

int IArchiveGameUpgrade::ExtractArchive(const std::wstring& archive, const std::wstring& folder,
                                        bool volumes) {
    PULIB::C7zUtils extractor;
    const std::shared_ptr<IGameUpgrade> self = shared_from_this();
    // This is the aliasing constructor: the observer pointer shares ownership with this upgrader,
    // so the upgrader stays alive while the extractor calls back. shared_from_this needs the
    // upgrader to be owned by a shared_ptr already.
    extractor.SetObserver(std::shared_ptr<PULIB::I7zObserver>(self, static_cast<PULIB::I7zObserver*>(this)));
    extractor.SetBudget(ExtractBudget(pack_info_.disk_size));
    return extractor.Extract(archive, folder, volumes, std::wstring());
}

}  // namespace um
