#pragma once
// um::CGameDataRemainMgr: keeps the player's own files (saved settings, local data) across a full reinstall
// of the game.
//
// The game ships the list of those files as "<game folder>/Uninstall.json":
//   {"Userdata": ["Config/user.ini", "Save\\slot1.sav", ...]}
// Each entry is a path relative to the game folder, "/" or "\" separated. Other members, and elements
// that are not texts, are ignored.
//
// The keep map: one element per accepted entry, ordered by key (byte-wise). The value is the entry made
// clean by PULIB::NormalizeUntrustedRelativePath ("Config\user.ini" gives "Config/user.ini"); the key is
// that value joined onto the game folder through PULIB::JoinUntrustedPath ("<game folder>/Config/user.ini",
// UTF-8). The game folder is UpgradeStores::GetGamePath() at the time of LoadFile, with "\" turned into
// "/". An entry the join refuses (empty, absolute, "..", outside the game folder through a link) is
// skipped with a log line. A later duplicate overwrites the earlier element.
//
// LoadFile(path) -> bool: replaces the keep map with the list at path (empty: "<game folder>/Uninstall.json";
//   with no game folder stored there is no default file). True when the file was read, is a JSON object
//   and "Userdata" is an array, an empty one included. Otherwise false with an empty map:
//     no file                            verbose "Uninstall file is not exist.path=%s."
//     empty or unreadable file           error   "data is empty.path=%s." (an unreadable one after
//                                        warning "Uninstall file refused.path=%s (<the reader's reason>).")
//     not JSON, root not an object, "Userdata" missing or not an array: no log line.
//
// MoveDirectoryAside(from, to[, copy_back, owner]) -> bool, always true (the full-package upgrader goes on
//   either way): renames the game folder `from` to `to` and holds the restore of the kept files: nothing
//   comes back until RestoreKeptFiles. Just before the move the folder gets the keep mark, the file
//   ".vantor-kept" (kMarkName) holding the owner text (the upgrade's session id; removed again when the
//   move fails), so the moved folder is marked from its first moment: only a marked folder is ever taken
//   up again (AdoptMovedFolder) or deleted (DropMovedFolder). When something exists at `to`, the next free
//   name of "to_1" ... "to_99" is taken instead: the folder is never moved onto an existing one. Across
//   file systems the folder is copied (links as links) and then the source removed. When the folder cannot
//   be moved: error "Error->%s." with the system's text, nothing moved and no restore. A restore still
//   running from an earlier move is waited for first, and a held one is run first (on the calling thread),
//   so a move never strands the kept files of the one before.
//
// RestoreKeptFiles() -> bool: runs the held restore on the calling thread, or waits for one still running;
//   then true when there is no moved folder or its restore left no listed file behind in it, false when
//   one stayed there (logged by the restore). A later call restores nothing more and repeats the answer.
//   The full-package upgrader calls it once the extraction of the new package has ended, so the restore
//   always comes after everything the package wrote.
//
// MoveDirectory(from, to) -> bool, always true: MoveDirectoryAside, then the restore starts at once on the
//   application pool (UpgradeHost::PostTask), or on the calling thread when no host is installed or the
//   pool refuses. A file written into the game folder while that restore runs may come before or after it;
//   a caller that fills the game folder afterwards uses MoveDirectoryAside and RestoreKeptFiles instead.
//
// The restore works on a copy of the keep map taken at the move. For each element in key order it moves
//   "<moved folder>/<value>" back to the key's path, both joined through PULIB::JoinUntrustedPath again,
//   creating the missing folders above it and replacing a file already there (one the new package brought):
//   the player's copy wins. A regular file comes back with its own bits as a game file keeps them
//   (PULIB::KeptFileMode: less the write bits the umask removes, and with an execute bit no group or world
//   write bit; the umask is read once as the restore starts), never with those of the package's file it
//   replaces. With copy_back a regular file is copied instead, into a new file beside the target that is
//   flushed and renamed over it (PULIB::CopyFileAtomically; the temporary files of a copy killed before its
//   rename, "<file>.vantor-copy-" and eight characters of 0-9 a-z or the short form of a long name
//   (PULIB::IsCopyTempName), are removed first, and no other name: a player's "<file>.tmp-..." stays, and
//   so does what an older launcher's copy left under that form), so no crash or power loss leaves a part
//   of it. An entry that is not in the moved folder is skipped (info line): either it was never there or it
//   was brought back before (a drop cut short), and nothing of it is lost when the folder goes. A refused
//   entry or a move that fails (say the package brought a folder there) is logged at error level, the file
//   stays in the moved folder and the restore goes on with the next one. The restore only moves files back:
//   the moved folder stays until DropMovedFolder.
//
// DropMovedFolder() -> bool: waits for a restore still running, then deletes the moved folder with
//   everything left in it (links removed, never followed; the keep mark last, so a deletion cut short
//   leaves a marked folder). True when it is gone or there was none. It refuses (false, logged) when the
//   restore left a listed file behind or is still held, so no kept file is ever deleted, and when the
//   folder is not a real folder holding the keep mark; that folder stays for the player. The full-package
//   upgrader calls it after a successful install; after a failed one it does not, and the old game folder
//   stays whole apart from the files moved back.
//
// FilterAndDeleteFiles(folder[, progress]) -> bool, in place: deletes, recursively, every regular file
//   below folder whose full path ("<folder>/<name>...", "/" separated) is not a key of the keep map, and
//   every folder that ends up empty; true when something below folder was kept. Symbolic links (also to
//   folders), and anything else that is neither a regular file nor a folder, are left alone and never
//   followed; a folder that still holds such an entry is not removed. A file-system error (listing,
//   status, removal) is logged ("Error->%s.") and ends the walk of that folder level with its result so
//   far; the level above goes on. With progress: total is the number of entries below folder minus the
//   size of the keep map (at least 0); each removed file or folder calls progress(done, total) with done
//   counting from 1 (never above total), and at the end progress(total, total) once. When folder cannot
//   be counted the form with progress deletes nothing, logs "Error->%s." and answers false.
//
// Threads: LoadFile, MoveDirectoryAside, RestoreKeptFiles, MoveDirectory, DropMovedFolder and
// FilterAndDeleteFiles run on the caller's thread (the upgrade manager's worker), one upgrade at a time;
// the keep map and the restore state are guarded, so a LoadFile during a restore is safe (the restore
// keeps its copy). A restore clears the keep map when it ends, unless a LoadFile refilled it meanwhile.
// Callbacks run with no lock held. Destroying an instance waits for a running restore; a held one is not
// run (its files stay in the moved folder). The process-wide instance lives until the process ends.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace um {

class CGameDataRemainMgr {
public:
    // (done, total).
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
    using RemainMap = std::map<std::string, std::string>;

    // The keep mark in a moved game folder.
    static constexpr const char* kMarkName = ".vantor-kept";

    static CGameDataRemainMgr& GetInstance();

    CGameDataRemainMgr() = default;
    ~CGameDataRemainMgr();
    CGameDataRemainMgr(const CGameDataRemainMgr&) = delete;
    CGameDataRemainMgr& operator=(const CGameDataRemainMgr&) = delete;

    bool LoadFile(const std::wstring& path);
    // With copy_back the restore copies each kept file back (beside its target, then renamed over it) and
    // leaves the moved folder whole until DropMovedFolder: a restore cut short by a crash can then run
    // again from the start and still find every kept file. owner: the keep mark's text.
    bool MoveDirectoryAside(const std::wstring& from, const std::wstring& to, bool copy_back = false,
                            const std::string& owner = std::string());
    // Takes a folder an earlier process moved aside (known from the upgrade record) as the moved folder,
    // with the keep list values (relative paths, as remain_map's values) re-joined onto game_dir, and
    // holds its restore (copy_back) for RestoreKeptFiles, exactly as MoveDirectoryAside would have left
    // it. Values the join refuses are skipped with a line. False (logged, nothing changed, nothing deleted
    // later) unless moved is a real folder (not a link) holding the keep mark with owner's text (owner not
    // empty), and is neither game_dir nor a folder holding it or held by it: a record on disk may name any
    // folder.
    bool AdoptMovedFolder(const std::wstring& moved, const std::wstring& game_dir,
                          const std::vector<std::string>& values, const std::string& owner);
    bool RestoreKeptFiles();
    bool MoveDirectory(const std::wstring& from, const std::wstring& to);
    bool DropMovedFolder();
    bool FilterAndDeleteFiles(const std::wstring& folder);
    bool FilterAndDeleteFiles(const std::wstring& folder, const ProgressCallback& progress);

    // A copy of the keep map.
    RemainMap remain_map() const;
    // The folder the game folder was last moved to and not yet dropped; empty when none.
    std::wstring moved_folder() const;

private:
    struct Snapshot {
        RemainMap map;
        std::string game_dir;
        std::uint64_t generation = 0;
        std::string moved_dir;  // where the kept files wait, UTF-8
        bool copy_back = false;
    };

    // The move of both forms; the restore's snapshot when the folder moved (held when hold), else null.
    std::shared_ptr<const Snapshot> Move(const std::wstring& from, const std::wstring& to, bool hold,
                                         bool copy_back, const std::string& owner);
    void Restore(const Snapshot& snapshot);
    void WaitForRestore(std::unique_lock<std::mutex>& lock);
    // Runs held_ with the lock released; returns with it held again and the restore ended.
    void RunHeldRestore(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable restore_done_;
    RemainMap remain_map_;
    std::string game_dir_;          // the base of the keys, UTF-8
    std::uint64_t generation_ = 0;  // counts LoadFile calls
    bool restoring_ = false;
    bool restore_complete_ = false;         // the last restore left no listed file behind
    std::string moved_dir_;                 // UTF-8; empty when none
    std::shared_ptr<const Snapshot> held_;  // the restore of moved_dir_ not yet run; null when none
};

}  // namespace um
