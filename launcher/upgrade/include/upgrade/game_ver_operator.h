#pragma once
// um::CGameVerOperator: for the upgrade in progress, which game files have to be fetched (the diff list)
// and what has to happen to each file of the game folder (the operation list). It compares two file lists
// (ver.dat, store/game_ver_data.h), turns the diff list into downloads, checks files against their MD5,
// applies the operations to the game folder and installs the new ver.dat. One instance per process
// (GetInstance), shared by the upgraders, the update probe and the download tasks.
//
// Record paths stay as published ("\" separated) in both lists; they become "/" paths only where they are
// joined onto a folder (PULIB::JoinUntrustedPath, pulib/untrusted_path.h) or appended to a URL. A record
// whose path that join refuses (empty, absolute, drive-qualified, "..", control characters, or leading out
// of the folder through a symbolic link) fails the operation that meets it; nothing outside the two folders
// is ever touched. The folders: the game folder (UpgradeStores::GetGamePath) and the source of new files
// (CUpgradeSandbox::GetDstDir). File lists are read through UpgradeStores::LoadGameVerData, domains and the
// P2P helper through UpgradeEndpoints (upgrade/upgrade_endpoints.h).
//
// Difference (CalcDifference, new list N and old list O; a missing or unreadable O is an empty list):
//   same     records of O whose (md5, path) pair is in N      changed  records of N-not-same whose path is
//   removed  records of O-not-same whose path is not changed           in O-not-same (content differs)
//   added    records of N-not-same whose path is not changed
//   by_direct: diff list = all of N (md5 order); operations "add" for all of N, then "remove" for removed;
//              the fraction is not written.
//   else:      diff list = added, then changed; operations "replace" (changed), "remove" (removed), "add"
//              (added), each group in path order; fraction = size(added + changed) * 100 / full_size, or 100
//              when full_size <= 0.
//   False (lists and fraction untouched) when N cannot be read, a record of N or removed has an unsafe path,
//   or an exception occurs.
// Orders: md5 order is (md5, path) ascending, path order is path ascending, both as unsigned bytes.
// Digests are compared without regard to case.
//
// File operations (DoIncrement, "replace" and "add" copy from the source folder, "remove" deletes in the
// game folder): a copy goes to a temporary file beside the target, which is then renamed over it, so a
// crash never leaves a half-written game file; what such a copy killed before its rename left
// ("<file>.vantor-copy-" and eight characters of 0-9 a-z beside a file an "add" or "replace" of the list
// places, or the short form of tempname/temp_name.h for a long name: PULIB::IsCopyTempName) is removed as
// the pass begins, so a pass run again after a kill leaves none (CopyVerDat likewise beside the game's
// ver.dat). Never removed there: a file of another form (the ".tmp-" form of an older launcher's copy among
// them, which a game's or a player's file may have too), a folder, a name the list places, and a path that
// a file list of the game names (see "Game lists" below);
// a "replace" first deletes the old file (a failure there is logged as 2003205 and the pass goes on). The
// copy gets the mode of the file it replaces, else that of a new file, and a program (ELF image or "#!"
// script) is made runnable (PULIB::PlacedFileMode, pulib/file_mode.h): a download carries no mode. No write
// bit the umask removes is kept (the umask is read once as the pass starts, not per file), and a file that
// comes out with an execute bit has no group or world write bit. Records whose path ends with "ver.dat" or
// "skarrow.txt" are skipped. Results to the finish callback:
//   -1000    empty operation list            "doIncrement start when not ready"
//   2003201  source missing, or a path refused (logged)               ""
//   2003202  source md5 differs              2003203 copy failed in "replace"
//   2003204  copy failed in "add"            9999 another exception (its message)
//   0        done                            "succeed"
// A failure stops the pass at once; files already replaced stay replaced. CopyVerDat installs the new
// ver.dat the same way (temporary file and rename, its mode by PULIB::PlacedFileMode).
//
// Threads: one upgrade runs at a time, but the lists are read and written from the manager's worker, the
// download tasks and pool threads (ClearRemainByDirect), so mutex_ guards the lists and paths; every
// operation takes it only to copy them in or out, never while it reads files, calls the stores or the
// endpoints, or runs a callback. The callbacks run on the caller's thread.
//
// Patch merge (game_ver_operator_merge.cpp). For an entry with path P (relative to the game folder G, "\" or
// "/" separated) the files are: the game file G/P, the patch file G/P.patch and the output file G/P.tmp. P is
// joined onto G through PULIB::JoinUntrustedPath; an entry it refuses is not touched and fails as a missing
// game file.
//
//   MergeFile(game, patch, output, md5) -> 0 or a code:
//     2003301  the game file is missing
//     2003303  no patch file and the game file has the wrong md5; or the output has the wrong md5 after up
//              to four runs of the tool (patch and output stay). After each run that failed (the tool
//              killed, timed out or failing) the temporary files of the tool beside that output (its form
//              below) are removed, with the same checks as the clean-up of DoMergeBySingle, and only that
//              output's: the tools of other files may be writing theirs in the same folder
//     2003304  copying the output over the game file failed (patch and output stay for a later attempt)
//     The patched file keeps the game file's mode, and a program is made runnable (as DoIncrement's copies;
//     the umask is read once per MergeFile call, and once per run by DoMergeBySingle and DoMerge).
//     0        patched (output and patch removed), or nothing to do: a game file that already has md5, or
//              an output left complete by an interrupted run, is not patched again
//   RunPatchProcess(game, patch, output) -> bool: runs "<program folder>/hpatchz GAME PATCH OUTPUT" (an
//     argument vector, no shell) with its standard output and error in one pipe, and answers whether it
//     wrote "patch ok!". Once the marker is seen (or the tool closed its output) the tool gets the exit
//     time-out (10 s) to end; after that it is killed and reaped, so no tool outlives its run.
//   DoMergeBySingle(files, progress, finish): first removes what a merge killed part-way left beside the
//     listed game files: the copy's temporaries ("<file>.vantor-copy-" and eight characters of 0-9 a-z) and
//     the tool's ("<file>.tmp.vantor-patch-" and six characters), each in the short form of
//     tempname/temp_name.h when the name is too long for the whole one, never a file the list names, a path a
//     file list of the game names (the installed ver.dat, and the new one when CalcDifference was given one),
//     a folder or another name (the finished output "<file>.tmp" is taken up again); then MergeFile for each
//     entry in order on the calling thread;
//     progress(count, 0), progress(count, i + 1) after each entry and progress(count, count) at the end;
//     then finish(code, GameUpgradeResultText(code)) once. A failed entry does not stop the loop. code is
//     the last failure other than 2003304, else 2003304 when a copy failed, else 0. An empty list gives
//     finish(2003305, "DoMerge start when not ready") alone.
//   DoMerge(files, progress, finish): the same clean-up, then the same result with one task per entry on the
//   application pool
//     (UpgradeHost::PostTask) and no waiting; progress(count, n) comes from the pool threads, one at a
//     time with n rising, and the task that finishes last calls finish once, after its report. A task the
//     pool refuses (or all of them when no host is installed) runs on the calling thread instead, so finish
//     always comes.
//
// MergeFile and RunPatchProcess may run on several threads at once for different files.
//
// Game lists. A clean-up of what a killed copy or merge left never removes a path that a record of one of
// the game's file lists names, joined onto the game folder as the operations join it: the installed
// "<game folder>/ver.dat" always, with the lists the current operations were planned from (CalcDifference's
// two, the one AssignOperationList read) for DoIncrement and CopyVerDat, and the new list of CalcDifference
// for the merges. A list that is not there is an empty one; one that is there but cannot be read makes that
// clean-up remove nothing (logged). The lists are read through UpgradeStores::LoadGameVerData, and only when
// the clean-up found something to remove.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/download_item.h"
#include "store/game_ver_data.h"
#include "upgrade/upgrade_pack.h"

namespace um {

// One planned change of the game folder: the record's fields and "add", "replace" or "remove".
struct FileOperation {
    std::string path;
    std::string md5;
    std::string diff_md5;
    std::int64_t size = 0;
    bool status = false;
    std::string op;

    bool operator==(const FileOperation&) const = default;
};

// One entry of hdiff.dat: a game file to patch and the md5 (lower-case hexadecimal) it must have then.
struct HDiffFile {
    std::string path;  // UTF-8, relative to the game folder
    std::string md5;
};

// (total, done); may be empty.
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t done)>;
// (code, text); may be empty.
using FinishCallback = std::function<void(int code, const std::string& text)>;

inline constexpr int kMergeGameFileMissing = 2003301;
inline constexpr int kMergeHashFailed = 2003303;
inline constexpr int kMergeCopyFailed = 2003304;
inline constexpr int kMergeNotReady = 2003305;

class CGameVerOperator {
public:
    static CGameVerOperator& GetInstance();

    // Tests make instances of their own; the program uses GetInstance alone.
    CGameVerOperator() = default;
    CGameVerOperator(const CGameVerOperator&) = delete;
    CGameVerOperator& operator=(const CGameVerOperator&) = delete;

    // ---- File-list difference ----
    bool CalcDifference(std::wstring old_ver_dat, std::wstring new_ver_dat, std::int64_t full_size,
                        float* fraction, bool by_direct);
    // The diff list of a full-package download: one record per volume when the CDN's parallel switch is
    // on, the pack has 2 or more volumes and domains, and P2P is off (parallel count = min(volumes,
    // domains, 4)); else one record named after the package URL's file name (parallel count 1). A volume
    // url that is not a plain file name (PULIB::GetUrlFileName gives it back unchanged) makes it the single
    // record, logged.
    void AssignDiffFileListByDirect(const UpgradePackInfo& pack);
    void AssignDiffFileListByPatch(const PackPatchInfo& patch, bool pcdn_push);
    // The lists of a repair: every record of the list whose game file fails its MD5 ("replace" when the
    // file exists, else "add"), in list order. An intact program its owner cannot run (it lost its mode) is
    // made runnable in place by the rule of a placed program (PULIB::RunnableMode under the umask read once
    // for the check: no group or world write bit stays), logged, and not listed. Every path is checked first;
    // the files are then hashed on up to two threads per core (16 at most), and progress(count, i + 1) comes
    // on the caller's thread in list order as each file's outcome is known. False (lists untouched, nothing
    // read) when the list cannot be read or a record's path is refused.
    bool AssignOperationList(const std::wstring& ver_dat_path, ProgressCallback progress);
    // One item per diff record not yet fetched: url = base_url + percent-encoded "/" path, re-hosted on
    // domain i % parallel count (i counts every record; 0 when the count is 1), local path = local_folder
    // joined with the record's path. fetched_size receives the size of the fetched records. A record whose
    // path the join refuses gives no item (logged).
    std::vector<GAMELAUNCHER::DownloadItem> AssignDownloadItemList(const std::string& base_url,
                                                                   const std::string& local_folder,
                                                                   std::int64_t& fetched_size);
    bool IsExistDiffFile();
    // Sets status on every diff record with file's md5 (paths are not compared).
    void SetDiffFileStatus(const GameFileInfo& file, bool status);
    // Empties both lists, both paths and the lists the operations were planned from; the parallel count,
    // the P2P flag and the merge counters stay.
    void Reset();

    // Whether the file exists and its MD5 equals md5 (any case). Failures are logged (the wide form only
    // with log).
    bool CheckMd5(const std::string& path, const std::string& md5);
    bool CheckMd5(const std::wstring& path, const std::string& md5, bool log);

    // Sort both lists in place (md5 order or path order) and return the matching records of the first.
    static std::vector<GameFileInfo> IntersectByMd5(std::vector<GameFileInfo>& a,
                                                    std::vector<GameFileInfo>& b);
    static std::vector<GameFileInfo> DifferentByMd5(std::vector<GameFileInfo>& a,
                                                    std::vector<GameFileInfo>& b);
    static std::vector<GameFileInfo> IntersectByPath(std::vector<GameFileInfo>& a,
                                                     std::vector<GameFileInfo>& b);
    static std::vector<GameFileInfo> DifferentByPath(std::vector<GameFileInfo>& a,
                                                     std::vector<GameFileInfo>& b);

    // ---- File operations on the game folder ----
    void DoIncrement(ProgressCallback progress, FinishCallback finish);
    // Deletes the game files of the "remove" operations (a copy of the list); failures are logged.
    void ClearRemainByDirect();
    // Copies the new ver.dat over the game's; false on failure (the old one stays whole).
    bool CopyVerDat();

    // ---- Patch merge ----
    void DoMergeBySingle(std::vector<HDiffFile> files, ProgressCallback progress, FinishCallback finish);
    void DoMerge(std::vector<HDiffFile> files, ProgressCallback progress, FinishCallback finish);
    int MergeFile(const std::wstring& game, const std::wstring& patch, const std::wstring& output,
                  const std::string& md5);
    bool RunPatchProcess(const std::wstring& game, const std::wstring& patch, const std::wstring& output);
    // How long RunPatchProcess lets the tool take to exit after reading (10000 ms); tests shorten it.
    void SetPatchExitTimeoutMs(std::uint32_t timeout_ms) { patch_exit_timeout_ms_ = timeout_ms; }

    // ---- State ----
    std::vector<GameFileInfo> GetDiffFiles() const;
    std::vector<FileOperation> GetOperations() const;
    // Replaces the operation list (for callers that plan operations themselves, and tests); the lists the
    // earlier operations were planned from are still asked by the clean-ups.
    void SetOperations(std::vector<FileOperation> operations);
    std::wstring GetGameVerDatPath() const;
    std::wstring GetNewVerDatPath() const;
    std::int32_t GetParallelCount() const { return parallel_count_.load(); }
    bool IsUsePcdn() const { return use_pcdn_.load(); }

private:
    // MergeFile for one entry's three files under mask (the umask, read once for the whole merge);
    // 2003301 (logged) when its path is refused.
    int MergeEntry(const std::wstring& game_dir, const HDiffFile& entry, mode_t mask);
    int MergeFile(const std::wstring& game, const std::wstring& patch, const std::wstring& output,
                  const std::string& md5, mode_t mask);
    // use_pcdn_ for a pack: (forced P2P, or P2P CDN type and pcdn_push) and the helper opens.
    void SelectPcdn(bool pcdn_push);
    // A copy of planned_lists_.
    std::vector<std::wstring> PlannedLists() const;

    std::vector<GameFileInfo> diff_files_;
    std::vector<FileOperation> operations_;
    std::wstring game_ver_dat_path_;
    std::wstring new_ver_dat_path_;
    std::vector<std::wstring> planned_lists_;  // the file lists operations_ was planned from
    std::atomic<std::int32_t> parallel_count_{1};
    std::atomic<bool> use_pcdn_{false};
    std::atomic<std::uint32_t> patch_exit_timeout_ms_{10000};
    mutable std::mutex mutex_;
};

}  // namespace um
