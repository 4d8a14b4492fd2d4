#pragma once
// um::CGameVerOperator: the one object that knows, for the upgrade in progress, what has to happen to the
// files of the game folder. This header declares the patch merge (hdiff.dat entries applied file by file
// through the patch tool); the file-list difference and the file operations join it here.
//
// Patch merge. For an entry with path P (relative to the game folder G, "\" or "/" separated) the files
// are: the game file G/P, the patch file G/P.patch and the output file G/P.tmp. P is joined onto G through
// PULIB::JoinUntrustedPath; an entry it refuses is not touched and fails as a missing game file.
//
//   MergeFile(game, patch, output, md5) -> 0 or a code:
//     2003301  the game file is missing
//     2003303  no patch file and the game file has the wrong md5; or the output has the wrong md5 after up
//              to four runs of the tool (patch and output stay)
//     2003304  copying the output over the game file failed (patch and output stay for a later attempt)
//     0        patched (output and patch removed), or nothing to do: a game file that already has md5, or
//              an output left complete by an interrupted run, is not patched again
//   RunPatchProcess(game, patch, output) -> bool: runs "<program folder>/hpatchz GAME PATCH OUTPUT" (an
//     argument vector, no shell) with its standard output and error in one pipe, and answers whether it
//     wrote "patch ok!". Once the marker is seen (or the tool closed its output) the tool gets the exit
//     time-out (10 s) to end; after that it is killed and reaped, so no tool outlives its run.
//   DoMergeBySingle(files, progress, finish): MergeFile for each entry in order on the calling thread;
//     progress(count, 0), progress(count, i + 1) after each entry and progress(count, count) at the end;
//     then finish(code, GameUpgradeResultText(code)) once. A failed entry does not stop the loop. code is
//     the last failure other than 2003304, else 2003304 when a copy failed, else 0. An empty list gives
//     finish(2003305, "DoMerge start when not ready") alone.
//   DoMerge(files, progress, finish): the same result with one task per entry on the application pool
//     (UpgradeHost::PostTask) and no waiting; progress(count, n) comes from the pool threads, possibly at
//     the same time, and the task that finishes last calls finish once. A task the pool refuses (or all
//     of them when no host is installed) runs on the calling thread instead, so finish always comes.
//
// Threads: one upgrade at a time drives the instance; MergeFile and RunPatchProcess may run on several
// threads at once for different files. Callbacks run without any lock of this object held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace um {

// One entry of hdiff.dat: a game file to patch and the md5 (lower-case hexadecimal) it must have then.
struct HDiffFile {
    std::string path;  // UTF-8, relative to the game folder
    std::string md5;
};

// (total, done). May be empty: an empty callback is skipped.
using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
// (code, text). May be empty.
using FinishCallback = std::function<void(int, const std::string&)>;

inline constexpr int kMergeGameFileMissing = 2003301;
inline constexpr int kMergeHashFailed = 2003303;
inline constexpr int kMergeCopyFailed = 2003304;
inline constexpr int kMergeNotReady = 2003305;

class CGameVerOperator {
public:
    static CGameVerOperator& GetInstance();

    CGameVerOperator(const CGameVerOperator&) = delete;
    CGameVerOperator& operator=(const CGameVerOperator&) = delete;

    void DoMergeBySingle(std::vector<HDiffFile> files, ProgressCallback progress, FinishCallback finish);
    void DoMerge(std::vector<HDiffFile> files, ProgressCallback progress, FinishCallback finish);
    int MergeFile(const std::wstring& game, const std::wstring& patch, const std::wstring& output,
                  const std::string& md5);
    bool RunPatchProcess(const std::wstring& game, const std::wstring& patch, const std::wstring& output);

    // How long RunPatchProcess lets the tool take to exit after reading (10000 ms); tests shorten it.
    void SetPatchExitTimeoutMs(std::uint32_t timeout_ms) { patch_exit_timeout_ms_ = timeout_ms; }

private:
    CGameVerOperator() = default;

    // The three file names of an entry; false (logged) when its path is refused.
    static bool EntryPaths(const std::wstring& game_dir, const HDiffFile& entry, std::wstring& game,
                           std::wstring& patch, std::wstring& output);
    // Whether the file at path has the md5 (compared ignoring case), with the failure logged when log
    // is true. The file-list difference's CheckMd5 takes its place.
    static bool CheckFileMd5(const std::wstring& path, const std::string& md5, bool log);

    std::atomic<std::uint32_t> patch_exit_timeout_ms_{10000};
};

}  // namespace um
