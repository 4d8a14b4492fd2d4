#include "upgrade/game_data_remain_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "json/njson.h"
#include "pulib/atomic_file.h"
#include "pulib/file_mode.h"
#include "pulib/files.h"
#include "pulib/move_entry.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "timber/timber.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_stores.h"

namespace um {
namespace {

namespace fs = std::filesystem;

// Uninstall.json lists the folders of a game's own data: a few KiB.
constexpr std::size_t kMaxUninstallFileSize = std::size_t{16} << 20;

constexpr int kMaxNameSuffix = 99;

std::error_code ErrnoCode(int error) {
    return {error, std::generic_category()};
}

bool Is(const std::error_code& code, std::errc value) {
    return code == std::make_error_condition(value);
}

// The path with "/" separators, single separators and no trailing one (a root "/" stays), UTF-8.
std::string CleanFolder(std::wstring path) {
    PULIB::NormalizePath(path);
    while (path.size() > 1 && path.back() == L'/') {
        path.pop_back();
    }
    return PULIB::WideToUtf8(path);
}

// Removes what a copy back killed before its rename left beside target: its temporary files, and nothing
// else. A player's own "<file>.tmp-..." is no copy's: the copy's name is one only it makes.
void RemoveCopyLeftovers(const std::string& to) {
    const fs::path target(to);
    const std::string leaf = target.filename().string();
    std::error_code ec;
    fs::remove(to + ".vantor-move", ec);
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (PULIB::IsCopyTempName(it->path().filename().string(), leaf) &&
            fs::is_regular_file(it->symlink_status(ec))) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& path : stale) {
        fs::remove(path, ec);
    }
}

// The bits a kept regular file comes back with under mask (the umask, read once for the restore): its own,
// as a game file keeps them (PULIB::KeptFileMode).
mode_t KeptMode(const fs::file_status& status, mode_t mask) {
    return PULIB::KeptFileMode(static_cast<mode_t>(status.permissions() & fs::perms::mask), mask);
}

// A kept file copied back over target: into a new file beside it, flushed, then renamed over it, so a crash
// or a power loss leaves either the old target or the whole copy, and the source stays for a restore that
// has to run again. A link is copied as a link. The copy has the kept file's own bits, not those of the
// package's file it replaces.
std::error_code CopyBack(const std::string& from, const std::string& to, mode_t mask) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (fs::is_directory(status)) {
        return ErrnoCode(EISDIR);
    }
    RemoveCopyLeftovers(to);
    if (fs::is_regular_file(status)) {
        std::uint32_t error = 0;
        if (PULIB::CopyFileAtomically(PULIB::Utf8ToWide(from), PULIB::Utf8ToWide(to), &error, true,
                                      KeptMode(status, mask)) == PULIB::kCopyOk) {
            return {};
        }
        return ErrnoCode(errno != 0 ? errno : EIO);
    }
    const std::string temp = to + ".vantor-move";
    fs::copy(from, temp, fs::copy_options::copy_symlinks, ec);
    if (!ec) {
        ec = PULIB::RenameEntry(temp, to, true);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
    }
    return ec;
}

// A real folder (not a link) holding the keep mark as a regular file; its text in owner.
bool ReadKeepMark(const std::string& folder, std::string& owner) {
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
        return false;
    }
    return PULIB::ReadRegularFile(PULIB::Utf8ToWide(folder + "/" + CGameDataRemainMgr::kMarkName), 4096,
                                  owner) == PULIB::ReadFileResult::kOk;
}

// Whether one of the two folders (clean, without a trailing separator) is the other or holds it.
bool Nested(const std::string& a, const std::string& b) {
    const fs::path x = fs::path(a).lexically_normal();
    const fs::path y = fs::path(b).lexically_normal();
    const auto inside = [](const fs::path& path, const fs::path& base) {
        return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
    };
    return inside(x, y) || inside(y, x);
}

// Deletes folder with everything in it, its keep mark last, so a deletion cut short leaves a folder still
// marked as the launcher's; links are removed, never followed.
std::error_code RemoveKeptFolder(const std::string& folder) {
    std::error_code ec;
    std::error_code failed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == CGameDataRemainMgr::kMarkName) {
            continue;
        }
        std::error_code removal;
        fs::remove_all(it->path(), removal);
        if (removal && !failed) {
            failed = removal;
        }
    }
    if (ec || failed) {
        return ec ? ec : failed;
    }
    fs::remove(folder + "/" + CGameDataRemainMgr::kMarkName, ec);
    if (!ec) {
        fs::remove(folder, ec);
    }
    return ec;
}

// PULIB::MoveEntry, with a source that stays after a whole copy logged (the move still counts).
std::error_code MoveEntry(const std::string& from, const std::string& to, bool replace) {
    std::error_code left;
    const std::error_code ec = PULIB::MoveEntry(from, to, replace, &left);
    if (left) {
        TLOGE("Error->%s.path=%s.", left.message().c_str(), from.c_str());
    }
    return ec;
}

// A kept file moved back over target. A regular file is first given the bits it comes back with, in the
// moved folder: a rename keeps them, and a copy across file systems copies them. When they cannot be set
// the file stays where it is.
std::error_code MoveBack(const std::string& from, const std::string& to, mode_t mask) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (fs::is_regular_file(status)) {
        const mode_t mode = KeptMode(status, mask);
        if (mode != static_cast<mode_t>(status.permissions() & fs::perms::mask) &&
            fchmodat(AT_FDCWD, from.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
            return ErrnoCode(errno);
        }
    }
    return MoveEntry(from, to, true);
}

struct WalkState {
    const CGameDataRemainMgr::RemainMap& keep;
    const CGameDataRemainMgr::ProgressCallback* progress = nullptr;
    std::int64_t done = 0;
    std::int64_t total = 0;

    void Tick() {
        if (progress == nullptr || !*progress) {
            return;
        }
        done = std::min(done + 1, total);
        (*progress)(done, total);
    }
};

// One folder level. `kept` says something below was kept; `left` that something stays because it is
// neither a file nor a folder (a link), so the folder cannot be removed either.
void Walk(const std::string& folder, WalkState& state, bool& kept, bool& left) {
    auto fail = [](const std::error_code& ec) { TLOGE("Error->%s.", ec.message().c_str()); };
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return fail(ec);
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string path = folder + "/" + it->path().filename().string();
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            return fail(ec);
        }
        if (fs::is_regular_file(status)) {
            const auto found = state.keep.find(path);
            if (found != state.keep.end() && !found->second.empty()) {
                kept = true;
                continue;
            }
            fs::remove(path, ec);
            if (ec) {
                return fail(ec);
            }
            state.Tick();
        } else if (fs::is_directory(status)) {
            bool sub_kept = false;
            bool sub_left = false;
            Walk(path, state, sub_kept, sub_left);
            kept = kept || sub_kept;
            left = left || sub_left;
            if (sub_kept || sub_left) {
                continue;
            }
            fs::remove(path, ec);
            if (ec) {
                return fail(ec);
            }
            state.Tick();
        } else {
            left = true;
        }
    }
    if (ec) {
        fail(ec);
    }
}

}  // namespace

CGameDataRemainMgr& CGameDataRemainMgr::GetInstance() {
    static CGameDataRemainMgr instance;
    return instance;
}

CGameDataRemainMgr::~CGameDataRemainMgr() {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForRestore(lock);
}

void CGameDataRemainMgr::WaitForRestore(std::unique_lock<std::mutex>& lock) {
    restore_done_.wait(lock, [this] { return !restoring_; });
}

bool CGameDataRemainMgr::LoadFile(const std::wstring& path) {
    FUNC_TRACE();
    std::wstring game_dir = GetUpgradeStores()->GetGamePath();
    PULIB::NormalizePath(game_dir);
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        remain_map_.clear();
        game_dir_ = PULIB::WideToUtf8(game_dir);
        generation = ++generation_;
    }
    std::wstring file = path;
    if (file.empty() && !game_dir.empty()) {
        file = PULIB::AppendBackslash(game_dir) + L"Uninstall.json";
    }
    const std::string file8 = PULIB::WideToUtf8(file);
    if (!PULIB::IsFile(file.c_str())) {
        TLOGV("Uninstall file is not exist.path=%s.", file8.c_str());
        return false;
    }
    // The game folder can be written by its owner: the bounded reader keeps a FIFO, a device or a huge file
    // there from hanging the worker or filling memory.
    std::string data;
    const PULIB::ReadFileResult read = PULIB::ReadRegularFile(file, kMaxUninstallFileSize, data);
    if (read != PULIB::ReadFileResult::kOk || data.empty()) {
        if (read != PULIB::ReadFileResult::kOk) {
            TLOGW("Uninstall file refused.path=%s (%s).", file8.c_str(), fileread::Describe(read));
        }
        TLOGE("data is empty.path=%s.", file8.c_str());
        return false;
    }
    data.resize(std::min(data.find('\0'), data.size()));

    nlohmann::json root;
    if (!json_from_str(data, root) || !root.is_object()) {
        return false;
    }
    const auto list = root.find("Userdata");
    if (list == root.end() || !list->is_array()) {
        return false;
    }
    RemainMap map;
    const std::string base = PULIB::WideToUtf8(game_dir);
    for (const nlohmann::json& item : *list) {
        if (!item.is_string()) {
            continue;
        }
        const std::string entry = item.get<std::string>();
        std::string value;
        std::string key;
        if (!PULIB::NormalizeUntrustedRelativePath(entry, value) ||
            !PULIB::JoinUntrustedPath(base, value, key)) {
            TLOGW("Userdata entry refused.entry=%s.", entry.c_str());
            continue;
        }
        map[key] = value;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == generation_) {  // else a later LoadFile has replaced the list already
        remain_map_ = std::move(map);
    }
    return true;
}

bool CGameDataRemainMgr::MoveDirectoryAside(const std::wstring& from, const std::wstring& to, bool copy_back,
                                            const std::string& owner) {
    FUNC_TRACE();
    Move(from, to, true, copy_back, owner);
    return true;
}

bool CGameDataRemainMgr::AdoptMovedFolder(const std::wstring& moved, const std::wstring& game_dir,
                                          const std::vector<std::string>& values, const std::string& owner) {
    FUNC_TRACE();
    const std::string folder = CleanFolder(moved);
    const std::string base = CleanFolder(game_dir);
    std::error_code ec;
    if (folder.empty() || base.empty() || fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
        TLOGE("moved game folder is not there.path=%s.", folder.c_str());
        return false;
    }
    // A folder named by a record on disk is the moved game folder only when the move marked it for this
    // owner: any other (the user's, the game folder or one around it, an older install's) is left alone.
    std::string mark;
    if (owner.empty() || Nested(folder, base) || !ReadKeepMark(folder, mark) || mark != owner) {
        TLOGW("folder is not a moved game folder of this install: left as it is.path=%s.", folder.c_str());
        return false;
    }
    RemainMap map;
    for (const std::string& value : values) {
        std::string key;
        if (!PULIB::JoinUntrustedPath(base, value, key)) {
            TLOGW("Userdata entry refused.entry=%s.", value.c_str());
            continue;
        }
        map[key] = value;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForRestore(lock);
    while (held_) {
        TLOGW("a held restore runs before the next move.path=%s.", moved_dir_.c_str());
        RunHeldRestore(lock);
        WaitForRestore(lock);
    }
    TLOGI("moved game folder taken up again.path=%s.", folder.c_str());
    remain_map_ = map;
    game_dir_ = base;
    ++generation_;
    moved_dir_ = folder;
    restore_complete_ = false;
    held_ = std::make_shared<const Snapshot>(Snapshot{std::move(map), base, generation_, folder, true});
    return true;
}

bool CGameDataRemainMgr::RestoreKeptFiles() {
    FUNC_TRACE();
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForRestore(lock);
    if (held_) {
        RunHeldRestore(lock);
    }
    return moved_dir_.empty() || restore_complete_;
}

bool CGameDataRemainMgr::MoveDirectory(const std::wstring& from, const std::wstring& to) {
    FUNC_TRACE();
    if (std::shared_ptr<const Snapshot> snapshot = Move(from, to, false, false, std::string())) {
        PostHostTask([this, snapshot = std::move(snapshot)] { Restore(*snapshot); });
    }
    return true;
}

std::shared_ptr<const CGameDataRemainMgr::Snapshot> CGameDataRemainMgr::Move(const std::wstring& from,
                                                                             const std::wstring& to,
                                                                             bool hold, bool copy_back,
                                                                             const std::string& owner) {
    const std::string source = CleanFolder(from);
    const std::string wanted = CleanFolder(to);
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForRestore(lock);
    while (held_) {
        // The kept files of the earlier move go back first; left held, nothing would bring them back.
        TLOGW("a held restore runs before the next move.path=%s.", moved_dir_.c_str());
        RunHeldRestore(lock);
        WaitForRestore(lock);
    }
    // Taken now, so that no other move or restore starts while the folder is on its way.
    restoring_ = true;
    lock.unlock();

    std::string moved;
    std::error_code ec = ErrnoCode(EINVAL);
    const std::string mark = source + "/" + kMarkName;
    bool marked = false;
    if (!source.empty() && !wanted.empty()) {
        // Marked before the move, so the folder is marked from the moment it is moved: a crash right
        // after the move still leaves a folder the next run may take up and, once done, delete.
        std::error_code probe;
        if (fs::symlink_status(source, probe).type() == fs::file_type::directory) {
            marked = PULIB::WriteFileAtomically(mark, owner.data(), owner.size());
            if (!marked) {
                TLOGE("the game folder cannot be marked: once moved it is never deleted.path=%s.",
                      mark.c_str());
            }
        }
        for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
            moved = suffix == 0 ? wanted : wanted + "_" + std::to_string(suffix);
            ec = MoveEntry(source, moved, false);
            if (!Is(ec, std::errc::file_exists) && !Is(ec, std::errc::directory_not_empty)) {
                break;
            }
        }
    }
    lock.lock();
    if (ec) {
        if (marked) {
            std::error_code ignored;
            fs::remove(mark, ignored);
        }
        TLOGE("Error->%s.", ec.message().c_str());
        restoring_ = false;
        restore_done_.notify_all();
        return nullptr;
    }
    TLOGI("game folder moved.from=%s,to=%s.", source.c_str(), moved.c_str());
    if (!moved_dir_.empty()) {
        TLOGW("an earlier moved game folder is left as it is.path=%s.", moved_dir_.c_str());
    }
    moved_dir_ = moved;
    restore_complete_ = false;
    auto snapshot =
        std::make_shared<const Snapshot>(Snapshot{remain_map_, game_dir_, generation_, moved, copy_back});
    if (hold) {
        held_ = snapshot;
        restoring_ = false;
        restore_done_.notify_all();
    }
    return snapshot;
}

void CGameDataRemainMgr::RunHeldRestore(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<const Snapshot> snapshot = std::move(held_);
    held_.reset();
    restoring_ = true;
    lock.unlock();
    Restore(*snapshot);
    lock.lock();
}

void CGameDataRemainMgr::Restore(const Snapshot& snapshot) {
    FUNC_TRACE();
    std::size_t restored = 0;
    std::size_t missing = 0;
    std::size_t failed = 0;
    const mode_t mask = PULIB::CurrentUmask();
    for (const auto& [key, value] : snapshot.map) {
        std::string source;
        std::string target;
        if (!PULIB::JoinUntrustedPath(snapshot.moved_dir, value, source)) {
            TLOGE("kept file refused in the moved folder.path=%s.", value.c_str());
            ++failed;
            continue;
        }
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(source, ec);
        if (status.type() == fs::file_type::not_found) {
            TLOGI("kept file is not in the moved folder.path=%s.", source.c_str());
            ++missing;
            continue;
        }
        if (!ec && !PULIB::JoinUntrustedPath(snapshot.game_dir, value, target)) {
            TLOGE("kept file refused in the game folder.path=%s.", key.c_str());
            ++failed;
            continue;
        }
        if (!ec) {
            fs::create_directories(fs::path(target).parent_path(), ec);
        }
        if (!ec) {
            ec = snapshot.copy_back ? CopyBack(source, target, mask) : MoveBack(source, target, mask);
        }
        if (ec) {
            TLOGE("Error->%s.path=%s.", ec.message().c_str(), source.c_str());
            ++failed;
            continue;
        }
        ++restored;
    }
    TLOGI("kept files restored.restored=%zu,missing=%zu,failed=%zu.", restored, missing, failed);

    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ == snapshot.generation) {
        remain_map_.clear();
    }
    restore_complete_ = failed == 0;
    restoring_ = false;
    restore_done_.notify_all();
}

bool CGameDataRemainMgr::DropMovedFolder() {
    FUNC_TRACE();
    std::unique_lock<std::mutex> lock(mutex_);
    WaitForRestore(lock);
    if (moved_dir_.empty()) {
        return true;
    }
    if (!restore_complete_) {
        TLOGW("moved game folder kept: it still holds kept files.path=%s.", moved_dir_.c_str());
        return false;
    }
    std::error_code ec;
    if (fs::symlink_status(moved_dir_, ec).type() == fs::file_type::not_found) {
        moved_dir_.clear();
        return true;
    }
    std::string owner;
    if (!ReadKeepMark(moved_dir_, owner)) {
        TLOGW("moved game folder kept: it does not hold the launcher's mark.path=%s.", moved_dir_.c_str());
        return false;
    }
    ec = RemoveKeptFolder(moved_dir_);
    if (ec) {
        TLOGE("Error->%s.path=%s.", ec.message().c_str(), moved_dir_.c_str());
        return false;
    }
    moved_dir_.clear();
    return true;
}

bool CGameDataRemainMgr::FilterAndDeleteFiles(const std::wstring& folder) {
    return FilterAndDeleteFiles(folder, ProgressCallback());
}

bool CGameDataRemainMgr::FilterAndDeleteFiles(const std::wstring& folder, const ProgressCallback& progress) {
    FUNC_TRACE();
    const std::string root = CleanFolder(folder);
    const RemainMap keep = remain_map();
    WalkState state{keep, progress ? &progress : nullptr};
    std::error_code ec;
    if (root.empty() || fs::is_symlink(fs::symlink_status(root, ec))) {
        TLOGE("Error->%s.", (ec ? ec : ErrnoCode(EINVAL)).message().c_str());
        return false;
    }
    if (progress) {
        std::int64_t count = 0;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            ++count;
        }
        if (ec) {
            TLOGE("Error->%s.", ec.message().c_str());
            return false;
        }
        state.total = std::max<std::int64_t>(0, count - static_cast<std::int64_t>(state.keep.size()));
    }
    bool kept = false;
    bool left = false;
    Walk(root, state, kept, left);
    if (progress) {
        progress(state.total, state.total);
    }
    return kept;
}

CGameDataRemainMgr::RemainMap CGameDataRemainMgr::remain_map() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remain_map_;
}

std::wstring CGameDataRemainMgr::moved_folder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return PULIB::Utf8ToWide(moved_dir_);
}

}  // namespace um
