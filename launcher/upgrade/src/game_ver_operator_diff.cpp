// The file-list difference of um::CGameVerOperator: comparing lists, planning downloads, MD5 checks.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "pulib/file_mode.h"
#include "pulib/files.h"
#include "pulib/md5.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/url.h"
#include "sdkutil/url_encode.h"
#include "timber/timber.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/upgrade_endpoints.h"
#include "upgrade/upgrade_stores.h"

namespace um {
namespace {

// An intact program that cannot start (an earlier launcher wrote it as a plain file) gets its execute bits
// back from the repair's check: its content is right, so nothing would fetch it again. mask: the umask,
// read once for the check.
void RestoreProgramMode(const std::wstring& target, mode_t mask) {
    // Leaves the mode alone when the target is not a regular file, already has the owner execute
    // bit, or is not recognised as a program; only then does it ask RunnableMode for the mode
    // under mask and chmod to it.
    const std::string path = PULIB::WideToUtf8(target);
    const std::optional<mode_t> mode = PULIB::RegularFileMode(path);
    if (!mode || (*mode & S_IXUSR) != 0 || !PULIB::IsProgramFile(path))
        return;
    const mode_t runnable = PULIB::RunnableMode(*mode, mask);
    // RunnableMode may add nothing under this umask; chmod would then change nothing, so it is
    // skipped.
    if (runnable == *mode)
        return;
    if (chmod(path.c_str(), runnable) != 0)
        TLOGE("cannot make the program runnable. path = %s, errno = %d.", path.c_str(), errno);
    else
        TLOGI("program made runnable again. path = %s, mode = %o.", path.c_str(),
              static_cast<unsigned>(runnable));
}

// Narrow strings compare as unsigned bytes.
bool Md5Less(const GameFileInfo& a, const GameFileInfo& b) {
    // Orders by digest first and path second, so records with equal content sit together and the
    // order is total over (md5, path) pairs, as the set algorithms need.
    const int by_md5 = a.md5.compare(b.md5);
    return by_md5 != 0 ? by_md5 < 0 : a.path < b.path;
}

bool PathLess(const GameFileInfo& a, const GameFileInfo& b) {
    return a.path < b.path;
}

template <typename Less, typename Algorithm>
std::vector<GameFileInfo> SetOperation(std::vector<GameFileInfo>& a, std::vector<GameFileInfo>& b, Less less,
                                       Algorithm algorithm) {
    // The difference chains these operations on lists already in order; checking is linear, sorting not.
    if (!std::is_sorted(a.begin(), a.end(), less))
        std::sort(a.begin(), a.end(), less);
    if (!std::is_sorted(b.begin(), b.end(), less))
        std::sort(b.begin(), b.end(), less);
    // The inputs are reordered in place, so callers see a and b sorted by less afterwards; for
    // both intersection and difference, out takes its copies from a.
    std::vector<GameFileInfo> out;
    algorithm(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), less);
    return out;
}

struct KeyHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
        const std::hash<std::string_view> hash;
        // Combines both halves so that swapping md5 and path usually changes the hash.
        return hash(key.first) * 31 ^ hash(key.second);
    }
};

// The records of a and of b whose (md5, path) pair has no partner in the other list (as many copies as one
// list holds more than the other): what the md5-ordered differences against their intersection give, in one
// pass over each list instead of sorting both whole lists.
void Unmatched(const std::vector<GameFileInfo>& a, const std::vector<GameFileInfo>& b,
               std::vector<GameFileInfo>& a_only, std::vector<GameFileInfo>& b_only) {
    // Keys are views into the records of b, and lookups use views into a, so both lists must stay
    // unchanged for the whole call.
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::int64_t, KeyHash> left;
    // Counts how many times each (md5, path) pair occurs in b; each record of a then consumes one
    // count or, finding none left, is unmatched. Example: b holds (X, f) twice and a holds it
    // once, so a's copy consumes one count and one copy of b remains for b_only.
    left.reserve(b.size());
    for (const GameFileInfo& record : b)
        ++left[{record.md5, record.path}];
    for (const GameFileInfo& record : a) {
        const auto found = left.find({record.md5, record.path});
        if (found != left.end() && found->second > 0)
            --found->second;
        else
            a_only.push_back(record);
    }
    // What is left counts the copies of each pair of b without a partner.
    for (const GameFileInfo& record : b) {
        // Every key of b was inserted above, so this lookup adds no entries; each remaining count
        // lets one more copy through, in b's order.
        auto& count = left[{record.md5, record.path}];
        if (count > 0) {
            --count;
            b_only.push_back(record);
        }
    }
}

FileOperation ToOperation(const GameFileInfo& record, const char* op) {
    // Copies the record's fields into an operation tagged op, which in this file is "add",
    // "remove" or "replace".
    return {record.path, record.md5, record.diff_md5, record.size, record.status, op};
}

void AppendOperations(std::vector<FileOperation>& out, const std::vector<GameFileInfo>& records,
                      const char* op) {
    for (const GameFileInfo& record : records)
        out.push_back(ToOperation(record, op));
}

// A path that can be joined onto a folder; refusals are logged with the list's path.
bool IsSafeRecordPath(const std::string& path, const std::wstring& list) {
    std::string clean;
    // Only whether normalization succeeds matters; the cleaned path is dropped and the record
    // keeps its text.
    if (PULIB::NormalizeUntrustedRelativePath(path, clean))
        return true;
    TLOGE("file path refused. path = %s, list = %s.", path.c_str(), PULIB::WideToUtf8(list).c_str());
    return false;
}

// Separators of a record path or a local folder: "\" as published, "/" here.
std::string Slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

enum class Md5Check { kOk, kMissing, kCalcFailed, kMismatch };

// Digests are exchanged as hexadecimal text of either case.
Md5Check CheckFileMd5(const std::wstring& wide, const std::string& md5, std::string& real) {
    if (!PULIB::IsFileExist(wide))
        return Md5Check::kMissing;
    real = PULIB::FileMd5Hex(wide);
    if (real.empty())
        return Md5Check::kCalcFailed;
    // The size check comes first, so strncasecmp over md5.size() compares the whole of both
    // strings; an empty expected digest never matches, since a computed digest is never empty
    // here.
    const bool equal = real.size() == md5.size() && strncasecmp(real.c_str(), md5.c_str(), md5.size()) == 0;
    return equal ? Md5Check::kOk : Md5Check::kMismatch;
}

}  // namespace

CGameVerOperator& CGameVerOperator::GetInstance() {
    static CGameVerOperator instance;
    return instance;
}

std::vector<GameFileInfo> CGameVerOperator::IntersectByMd5(std::vector<GameFileInfo>& a,
                                                           std::vector<GameFileInfo>& b) {
    // With Md5Less, the result keeps the records of a whose digest and path both appear in b, with
    // as many copies as the smaller count.
    return SetOperation(a, b, Md5Less, [](auto... args) { return std::set_intersection(args...); });
}

std::vector<GameFileInfo> CGameVerOperator::DifferentByMd5(std::vector<GameFileInfo>& a,
                                                           std::vector<GameFileInfo>& b) {
    return SetOperation(a, b, Md5Less, [](auto... args) { return std::set_difference(args...); });
}

std::vector<GameFileInfo> CGameVerOperator::IntersectByPath(std::vector<GameFileInfo>& a,
                                                            std::vector<GameFileInfo>& b) {
    // Matching by path alone keeps a's records, so IntersectByPath(new, old) yields the new
    // versions of paths present in both lists.
    return SetOperation(a, b, PathLess, [](auto... args) { return std::set_intersection(args...); });
}

std::vector<GameFileInfo> CGameVerOperator::DifferentByPath(std::vector<GameFileInfo>& a,
                                                            std::vector<GameFileInfo>& b) {
    return SetOperation(a, b, PathLess, [](auto... args) { return std::set_difference(args...); });
}

bool CGameVerOperator::CalcDifference(std::wstring old_ver_dat, std::wstring new_ver_dat,
                                      std::int64_t full_size, float* fraction, bool by_direct) {
    FUNC_TRACE();
    try {
        const auto stores = GetUpgradeStores();
        GameVerInfo new_list;
        // A new list that cannot be loaded aborts with no state changed; an old list that cannot
        // be loaded just makes every new file an addition.
        if (!stores->LoadGameVerData(new_ver_dat, new_list))
            return false;
        GameVerInfo old_list;
        stores->LoadGameVerData(old_ver_dat, old_list);  // unreadable: an empty list

        std::vector<GameFileInfo>& olds = old_list.data;
        std::vector<GameFileInfo>& news = new_list.data;
        std::vector<GameFileInfo> old_only;
        std::vector<GameFileInfo> new_only;
        // Example: old {a.txt X, c.txt W}, new {a.txt Y, b.txt Z, c.txt W}. c.txt matches on both
        // fields and drops out, so old_only is {a.txt X} and new_only is {a.txt Y, b.txt Z};
        // changed becomes {a.txt Y}, removed is empty and added is {b.txt Z}.
        Unmatched(olds, news, old_only, new_only);
        // These calls sort old_only and new_only by path in place, so the later differences reuse
        // that order without sorting again.
        std::vector<GameFileInfo> changed = IntersectByPath(new_only, old_only);
        std::vector<GameFileInfo> removed = DifferentByPath(old_only, changed);
        std::vector<GameFileInfo> added = DifferentByPath(new_only, changed);

        // Every path that an operation will join onto a folder; the loader refuses most, a fake store may
        // not.
        for (const GameFileInfo& record : news) {
            // The whole new list is checked, not just the changes, since the direct branch plans
            // every new record.
            if (!IsSafeRecordPath(record.path, new_ver_dat))
                return false;
        }
        for (const GameFileInfo& record : removed) {
            if (!IsSafeRecordPath(record.path, old_ver_dat))
                return false;
        }

        std::vector<GameFileInfo> diff_files;
        std::vector<FileOperation> operations;
        if (by_direct) {
            // The direct plan fetches every new file and removes the old-only paths; its diff list
            // is in digest order, and it leaves fraction untouched.
            std::sort(news.begin(), news.end(), Md5Less);
            diff_files = news;
            AppendOperations(operations, news, "add");
            AppendOperations(operations, removed, "remove");
        } else {
            diff_files.reserve(added.size() + changed.size());
            diff_files.insert(diff_files.end(), added.begin(), added.end());
            diff_files.insert(diff_files.end(), changed.begin(), changed.end());
            AppendOperations(operations, changed, "replace");
            AppendOperations(operations, removed, "remove");
            AppendOperations(operations, added, "add");
            // fraction is the planned bytes as a percentage of full_size: 250 planned bytes of
            // 1000 give 25.0, and a full_size of zero or less reports 100.
            std::int64_t diff_size = 0;
            for (const GameFileInfo& record : diff_files)
                diff_size += record.size;
            if (fraction != nullptr) {
                *fraction = full_size > 0
                                ? static_cast<float>(static_cast<double>(diff_size) * 100.0 / full_size)
                                : 100.0f;
            }
        }

        // Every plan field is replaced together under the lock, so readers never see a diff list
        // from one plan alongside operations from another.
        std::lock_guard lock(mutex_);
        diff_files_ = std::move(diff_files);
        operations_ = std::move(operations);
        parallel_count_ = 1;
        planned_lists_ = {old_ver_dat, new_ver_dat};
        game_ver_dat_path_ = std::move(old_ver_dat);
        new_ver_dat_path_ = std::move(new_ver_dat);
        return true;
    } catch (const std::exception& e) {
        TLOGE("%s", e.what());
        return false;
    }
}

void CGameVerOperator::SelectPcdn(bool pcdn_push) {
    const auto endpoints = GetUpgradeEndpoints();
    // Debug mode wants PCDN on its own; otherwise the type must allow it and the pack must ask for
    // it. PcdnInit runs only when PCDN is wanted, and its failure leaves use_pcdn_ false.
    const bool wanted = endpoints->IsPcdnDebug() || (endpoints->IsPcdnType() && pcdn_push);
    use_pcdn_ = wanted && endpoints->PcdnInit();
}

void CGameVerOperator::AssignDiffFileListByDirect(const UpgradePackInfo& pack) {
    FUNC_TRACE();
    const auto endpoints = GetUpgradeEndpoints();
    // Example: 6 volumes and 3 domains give n = 3, with 4 as the upper bound; n stays the parallel
    // count even when there are more volumes than that.
    const std::size_t n = std::min<std::size_t>({pack.volumes.size(), endpoints->GetDomainList().size(), 4});
    SelectPcdn(pack.pcdn_push);

    std::vector<GameFileInfo> diff_files;
    bool by_volumes = endpoints->IsHostsFlagSet() && n > 1 && !use_pcdn_;
    if (by_volumes) {
        for (const PackVolumeInfo& volume : pack.volumes) {
            // A volume url must be a bare file name, equal to its own GetUrlFileName; one that is
            // not drops every volume gathered so far, and the single package is fetched instead.
            if (volume.url.empty() || PULIB::GetUrlFileName(volume.url) != volume.url) {
                TLOGE("volume url is not a file name, the whole package is fetched. url = %s.",
                      volume.url.c_str());
                by_volumes = false;
                diff_files.clear();
                break;
            }
            diff_files.push_back({volume.url, volume.md5, "", volume.size, false});
        }
    }
    if (!by_volumes)
        diff_files.push_back(
            {PULIB::GetUrlFileName(pack.download_url), pack.pack_md5, "", pack.pack_size, false});
    // parallel_count_ is written outside mutex_ and read through load().
    parallel_count_ = by_volumes ? static_cast<std::int32_t>(n) : 1;
    {
        std::lock_guard lock(mutex_);
        diff_files_ = std::move(diff_files);
    }
    TLOGI("[direct]game volume info count = %d", parallel_count_.load());
}

void CGameVerOperator::AssignDiffFileListByPatch(const PackPatchInfo& patch, bool pcdn_push) {
    FUNC_TRACE();
    SelectPcdn(pcdn_push);
    std::lock_guard lock(mutex_);
    diff_files_.clear();
    // A patch is always one file; the parallel count set by an earlier plan is left as it was.
    diff_files_.push_back({PULIB::GetUrlFileName(patch.url), patch.md5, "", patch.size, false});
}

bool CGameVerOperator::AssignOperationList(const std::wstring& ver_dat_path, ProgressCallback progress) {
    FUNC_TRACE();
    GameVerInfo list;
    if (!GetUpgradeStores()->LoadGameVerData(ver_dat_path, list))
        return false;
    const std::wstring game_dir = GetUpgradeStores()->GetGamePath();
    const std::size_t count = list.data.size();
    // Every path is checked before any file is read.
    std::vector<std::wstring> targets(count);
    for (std::size_t i = 0; i < count; ++i) {
        const GameFileInfo& record = list.data[i];
        // The joined targets are kept by index, so the workers read them without further checks;
        // one refused path fails the whole call before any thread starts.
        if (!PULIB::JoinUntrustedPath(game_dir, record.path, targets[i])) {
            TLOGE("file path refused. path = %s, game_path = %s.", record.path.c_str(),
                  PULIB::WideToUtf8(game_dir).c_str());
            return false;
        }
    }

    // The files are hashed on a few threads per core, each taking the next file in list order; the caller
    // collects the outcomes in list order and reports its progress as that prefix grows.
    enum Outcome : std::uint8_t { kPending, kSame, kAdd, kReplace };
    std::vector<std::uint8_t> outcomes(count, kPending);
    std::mutex outcome_mutex;
    std::condition_variable outcome_ready;
    std::atomic<std::size_t> next{0};
    const mode_t mask = PULIB::CurrentUmask();
    const auto work = [&] {
        // next++ hands each index to exactly one worker, and a worker stops once it draws an index
        // at or past count.
        for (std::size_t i = next++; i < count; i = next++) {
            // The default stands when an existing file's digest differs or when hashing throws, so
            // an error plans a replace rather than keeping the file.
            Outcome outcome = kReplace;
            try {
                if (CheckMd5(targets[i], list.data[i].md5, true)) {
                    outcome = kSame;
                    RestoreProgramMode(targets[i], mask);
                } else if (!PULIB::IsFile(targets[i].c_str()))
                    outcome = kAdd;
            } catch (const std::exception& e) {
                TLOGE("check file failed. path = %s, err: %s", list.data[i].path.c_str(), e.what());
            }
            {
                std::lock_guard lock(outcome_mutex);
                outcomes[i] = outcome;
            }
            // Only the calling thread waits, so waking one waiter is enough; the store happens
            // under the lock, so the wait predicate cannot miss it.
            outcome_ready.notify_one();
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Example: 4 cores and 100 files give 8 threads, and 12 cores give 16 because of the cap; an
    // empty list starts no threads, and the loops below do nothing.
    const std::size_t thread_count = std::min<std::size_t>({count, std::size_t{cores} * 2, 16});
    std::vector<std::jthread> threads;
    threads.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t)
        threads.emplace_back(work);

    std::vector<GameFileInfo> diff_files;
    std::vector<FileOperation> operations;
    const auto total = static_cast<std::int64_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        Outcome outcome = kPending;
        {
            std::unique_lock lock(outcome_mutex);
            // Waiting on index i in order keeps diff_files and operations in list order however
            // the workers finish, and progress counts only that ordered prefix.
            outcome_ready.wait(lock, [&] { return outcomes[i] != kPending; });
            outcome = static_cast<Outcome>(outcomes[i]);
        }
        if (outcome != kSame) {
            diff_files.push_back(list.data[i]);
            operations.push_back(ToOperation(list.data[i], outcome == kAdd ? "add" : "replace"));
        }
        if (progress)
            progress(total, static_cast<std::int64_t>(i + 1));
    }
    // Clearing joins the jthreads; every index is done by now, so each worker has left its loop.
    threads.clear();

    std::lock_guard lock(mutex_);
    // This plan does not use PCDN and records a single list; parallel_count_ is left as it was.
    use_pcdn_ = false;
    diff_files_ = std::move(diff_files);
    operations_ = std::move(operations);
    planned_lists_ = {ver_dat_path};
    return true;
}

std::vector<GAMELAUNCHER::DownloadItem> CGameVerOperator::AssignDownloadItemList(
    const std::string& base_url, const std::string& local_folder, std::int64_t& fetched_size) {
    FUNC_TRACE();
    const auto endpoints = GetUpgradeEndpoints();
    const std::vector<GameFileInfo> diff_files = GetDiffFiles();
    // parallel_count_ and use_pcdn_ are read once, so one call uses a single setting even if
    // another plan changes them meanwhile.
    const std::int32_t parallel = parallel_count_;
    const bool use_pcdn = use_pcdn_;
    const std::vector<std::string> domains =
        use_pcdn ? std::vector<std::string>() : endpoints->GetDomainList();
    // A folder handed over with "\" separators ends in one at most; the join adds exactly one "/".
    std::string folder = Slashed(local_folder);
    // Example: "C:\game\" becomes "C:/game"; a lone "/" is kept, so a root folder stays a root.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    std::int64_t fetched = 0;
    std::vector<GAMELAUNCHER::DownloadItem> items;
    items.reserve(diff_files.size());
    for (std::size_t i = 0; i < diff_files.size(); ++i) {
        const GameFileInfo& record = diff_files[i];
        // Records already marked as fetched add their size to fetched_size and get no item.
        if (record.status) {
            fetched += record.size;
            continue;
        }
        GAMELAUNCHER::DownloadItem item;
        // A refused path is logged and skipped, and the call still returns the other items; that
        // record's size counts neither as an item nor in fetched_size.
        if (!PULIB::JoinUntrustedPath(folder, record.path, item.path)) {
            TLOGE("file path refused, no download. path = %s, folder = %s.", record.path.c_str(),
                  local_folder.c_str());
            continue;
        }
        std::string url = base_url + url_encode(Slashed(record.path), "\\/");
        // The index comes from the record's position in the diff list, skipped records included:
        // with parallel 3, the fifth record (i = 4) gets index 1.
        const auto index =
            parallel > 1 ? static_cast<std::uint32_t>(i % static_cast<std::size_t>(parallel)) : 0u;
        url = endpoints->SelectDownloadUrl(url, index, true);
        if (use_pcdn)
            url = endpoints->PcdnRewriteDownloadUrl(url);
        item.url = std::move(url);
        item.md5 = record.md5;
        item.size = record.size;
        item.domains = domains;
        items.push_back(std::move(item));
    }
    fetched_size = fetched;
    return items;
}

bool CGameVerOperator::IsExistDiffFile() {
    std::lock_guard lock(mutex_);
    // True while any planned file is not yet marked as fetched; an empty plan gives false.
    return std::any_of(diff_files_.begin(), diff_files_.end(),
                       [](const GameFileInfo& f) { return !f.status; });
}

void CGameVerOperator::SetDiffFileStatus(const GameFileInfo& file, bool status) {
    std::lock_guard lock(mutex_);
    for (GameFileInfo& record : diff_files_) {
        // Matching is by digest, so every record sharing that content changes together, whatever
        // its path.
        if (record.md5 == file.md5)
            record.status = status;
    }
}

void CGameVerOperator::Reset() {
    FUNC_TRACE();
    // Leaves parallel_count_ and use_pcdn_ as they are.
    std::lock_guard lock(mutex_);
    diff_files_.clear();
    operations_.clear();
    planned_lists_.clear();
    game_ver_dat_path_.clear();
    new_ver_dat_path_.clear();
}

bool CGameVerOperator::CheckMd5(const std::string& path, const std::string& md5) {
    std::string real;
    // Unlike the wide overload, this overload always logs a failure.
    switch (CheckFileMd5(PULIB::Utf8ToWide(path), md5, real)) {
        case Md5Check::kMissing:
            TLOGE("path is not exist.path = %s.", path.c_str());
            return false;
        case Md5Check::kCalcFailed:
            TLOGE("path = %s.calc md5 failed.", path.c_str());
            return false;
        case Md5Check::kMismatch:
            TLOGE("path = %s.check md5 failed. real_md5 = %s,old_md5 = %s.", path.c_str(), real.c_str(),
                  md5.c_str());
            return false;
        case Md5Check::kOk:
            break;
    }
    return true;
}

bool CGameVerOperator::CheckMd5(const std::wstring& path, const std::string& md5, bool log) {
    // narrow is used only by the mismatch log; the other two logs print the wide path directly.
    const std::string narrow = PULIB::WideToUtf8(path);
    std::string real;
    const Md5Check check = CheckFileMd5(path, md5, real);
    if (log && check == Md5Check::kMissing)
        TLOGE(L"path is not exist.path = %s.", path.c_str());
    if (log && check == Md5Check::kCalcFailed)
        TLOGE(L"path = %s.calc md5 failed.", path.c_str());
    if (log && check == Md5Check::kMismatch)
        TLOGE("path = %s.check md5 failed. real_md5 = %s,old_md5 = %s.", narrow.c_str(), real.c_str(),
              md5.c_str());
    return check == Md5Check::kOk;
}

std::vector<GameFileInfo> CGameVerOperator::GetDiffFiles() const {
    std::lock_guard lock(mutex_);
    return diff_files_;
}

std::vector<FileOperation> CGameVerOperator::GetOperations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void CGameVerOperator::SetOperations(std::vector<FileOperation> operations) {
    std::lock_guard lock(mutex_);
    operations_ = std::move(operations);
}

std::wstring CGameVerOperator::GetGameVerDatPath() const {
    std::lock_guard lock(mutex_);
    return game_ver_dat_path_;
}

std::wstring CGameVerOperator::GetNewVerDatPath() const {
    std::lock_guard lock(mutex_);
    return new_ver_dat_path_;
}

std::vector<std::wstring> CGameVerOperator::PlannedLists() const {
    std::lock_guard lock(mutex_);
    return planned_lists_;
}

}  // namespace um
