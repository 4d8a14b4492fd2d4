// The patch merge of CGameVerOperator: hdiff.dat entries applied through the patch tool.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "placement_temporaries.h"
#include "pulib/atomic_file.h"
#include "pulib/file_mode.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/process.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/win32_error.h"
#include "tempname/temp_name.h"
#include "timber/timber.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/upgrade_host.h"
#include "upgrade/upgrade_result_text.h"
#include "upgrade/upgrade_stores.h"

namespace um {
namespace {

constexpr std::string_view kPatchOkMarker = "patch ok!";
constexpr int kPatchAttempts = 4;
// How long a killed tool may take to be collected; it cannot refuse SIGKILL, so this only bounds a stuck
// kernel wait.
constexpr std::uint32_t kKilledToolWaitMs = 5000;

std::string Ansi(const std::wstring& path) {
    return PULIB::WideToAnsi(path);
}

// Reads the tool's output until it has written the marker or closed its end; true when the marker came.
// The marker may arrive split over several reads, so the search covers the end of the previous read too.
bool ReadUntilMarker(int fd) {
    char buffer[4096];
    std::string window;  // the last bytes of the previous read, then the current read
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer - 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        window.append(buffer, static_cast<size_t>(n));
        if (window.find(kPatchOkMarker) != std::string::npos) {
            return true;
        }
        window.erase(0, window.size() - std::min(window.size(), kPatchOkMarker.size() - 1));
    }
}

// The failures of one merge run. A copy failure ranks below every other failure; of those the last one
// seen counts.
struct MergeFailures {
    std::atomic<std::int32_t> copy_fail_code{0};
    std::atomic<std::int32_t> merge_fail_code{0};

    void Note(int code) {
        if (code == kMergeCopyFailed) {
            copy_fail_code = code;
        } else if (code != 0) {
            merge_fail_code = code;
        }
    }
    int Code() const { return merge_fail_code != 0 ? merge_fail_code.load() : copy_fail_code.load(); }
};

// What one DoMerge run shares between its tasks.
struct MergeRun {
    std::vector<HDiffFile> files;
    std::wstring game_dir;
    mode_t mask = 0;  // the umask, read once for the run
    ProgressCallback progress;
    FinishCallback finish;
    MergeFailures failures;
    // Counting and reporting go together under the lock, so the reports come in order and the one that
    // finishes is the last: a report of fewer entries never follows it.
    std::mutex report_mutex;
    std::int32_t merged_count = 0;
};

void Report(const ProgressCallback& progress, std::int64_t total, std::int64_t done) {
    if (progress) {
        progress(total, done);
    }
}

void Finish(const FinishCallback& finish, int code) {
    if (finish) {
        finish(code, GameUpgradeResultText(code));
    }
}

// An empty list finishes at once with 2003305; true then.
bool FinishEmptyList(const std::vector<HDiffFile>& files, const FinishCallback& finish) {
    if (!files.empty()) {
        return false;
    }
    if (finish) {
        finish(kMergeNotReady, "DoMerge start when not ready");
    }
    return true;
}

// Removes the temporary files that a merge killed part-way left beside the listed game files: the copy's
// ("<file>.vantor-copy-" and eight characters, renamed over the game file when complete) and the tool's
// ("<file>.tmp.vantor-patch-" and six), each in the short form of tempname/temp_name.h for a long name. The
// tool's finished output ("<file>.tmp") is not one of them: MergeFile takes it up again. Nothing else is
// touched: not another name, not a folder, not a file the list itself names, not a path one of the game's
// lists names.
void RemoveMergeTemporaries(const std::wstring& game_dir, const std::vector<HDiffFile>& files,
                            const std::wstring& new_ver_dat) {
    std::vector<std::filesystem::path> targets;
    for (const HDiffFile& entry : files) {
        std::wstring game;
        if (PULIB::JoinUntrustedPath(game_dir, entry.path, game))
            targets.emplace_back(PULIB::WideToUtf8(game));
    }
    detail::RemovePlacementTemporaries(targets, detail::InstalledListAnd(game_dir, {new_ver_dat}),
                                       {{tempname::kCopy, ""}, {tempname::kPatchTool, ".tmp"}}, "patch",
                                       "merge");
}

}  // namespace

int CGameVerOperator::MergeEntry(const std::wstring& game_dir, const HDiffFile& entry, mode_t mask) {
    std::wstring game;
    if (!PULIB::JoinUntrustedPath(game_dir, entry.path, game)) {
        TLOGE("[op:patch]:path refused. path = %s,code = %d.", entry.path.c_str(), kMergeGameFileMissing);
        return kMergeGameFileMissing;
    }
    return MergeFile(game, game + L".patch", game + L".tmp", entry.md5, mask);
}

int CGameVerOperator::MergeFile(const std::wstring& game, const std::wstring& patch,
                                const std::wstring& output, const std::string& md5) {
    return MergeFile(game, patch, output, md5, PULIB::CurrentUmask());
}

int CGameVerOperator::MergeFile(const std::wstring& game, const std::wstring& patch,
                                const std::wstring& output, const std::string& md5, mode_t mask) {
    FUNC_TRACE();
    if (!PULIB::IsFile(game.c_str())) {
        TLOGE(
            "[op:patch]:src file not exist. src_file_path = %s, patch_file_path = %s\xEF\xBC\x8C"
            "code = %d.",
            Ansi(game).c_str(), Ansi(patch).c_str(), kMergeGameFileMissing);
        return kMergeGameFileMissing;
    }
    if (!PULIB::IsFile(patch.c_str())) {
        if (CheckMd5(game, md5, true)) {
            return 0;
        }
        TLOGE("[op:patch]:check hash failed. src_file_path = %s,dst_file_md5 = %s,code = %d.",
              Ansi(game).c_str(), md5.c_str(), kMergeHashFailed);
        return kMergeHashFailed;
    }
    // A game file that already has the new content, or an output left complete by an interrupted run,
    // is not patched again.
    const bool done =
        PULIB::IsFile(output.c_str()) ? CheckMd5(output, md5, true) : CheckMd5(game, md5, false);
    if (!done) {
        for (int attempt = 1; attempt <= kPatchAttempts; ++attempt) {
            PULIB::RemoveFile(output.c_str());
            if (RunPatchProcess(game, patch, output)) {
                break;
            }
            TLOGE("merge file failed,src_file_path = %s,patch_file_path = %s,retres = %d.",
                  Ansi(game).c_str(), Ansi(patch).c_str(), attempt);
            // A tool killed while it wrote (an out-of-memory kill, the exit time-out) left its temporary
            // file. Only this output's: the tools of other files may be writing theirs in the same folder.
            detail::RemovePlacementTemporaries(
                {std::filesystem::path(PULIB::WideToUtf8(output))},
                detail::InstalledListAnd(GetUpgradeStores()->GetGamePath(), {GetNewVerDatPath()}),
                {{tempname::kPatchTool, ""}}, "patch", "run of the patch tool");
        }
        if (!CheckMd5(output, md5, true)) {
            TLOGE("[op:patch]:check hash failed. dst_file_path = %s,dst_file_md5 = %s,code = %d.",
                  Ansi(output).c_str(), md5.c_str(), kMergeHashFailed);
            return kMergeHashFailed;
        }
    }
    if (PULIB::IsFile(output.c_str())) {
        std::uint32_t error = 0;
        // The game file is the old one or the merged one at every moment, and stays so after a power cut.
        // The patched file keeps the game file's mode; a program whose mode was lost becomes runnable.
        const mode_t mode = PULIB::PlacedFileMode(PULIB::WideToUtf8(output),
                                                  PULIB::RegularFileMode(PULIB::WideToUtf8(game)), mask);
        const int r = PULIB::CopyFileAtomically(output, game, &error, true, mode);
        if (r != 0) {
            TLOGE(
                "[op:patch]:copy file failed. src_file_path = %s,dst_file_path = %s,code = %d,return_code = "
                "%d,last_error_code = %ld.",
                Ansi(game).c_str(), Ansi(output).c_str(), kMergeCopyFailed, r, static_cast<long>(error));
            return kMergeCopyFailed;
        }
    }
    PULIB::RemoveFile(output.c_str());
    PULIB::RemoveFile(patch.c_str());
    return 0;
}

bool CGameVerOperator::RunPatchProcess(const std::wstring& game, const std::wstring& patch,
                                       const std::wstring& output) {
    FUNC_TRACE();
    if (game.empty() || patch.empty() || output.empty()) {
        return false;
    }
    const std::wstring tool = PULIB::GetModuleDir() + L"/hpatchz";
    int fd = -1;
    int error = 0;
    bool pipe_failed = false;
    PULIB::ProcessHandle child = PULIB::StartProcessWithOutput(
        PULIB::WideToUtf8(tool),
        {PULIB::WideToUtf8(game), PULIB::WideToUtf8(patch), PULIB::WideToUtf8(output)}, "", &fd, &error, true,
        &pipe_failed);
    if (pipe_failed) {
        TLOGE("Create pipe failed.code = %lu", static_cast<unsigned long>(PULIB::Win32ErrorFromErrno(error)));
        return false;
    }
    if (!child) {
        TLOGE("Create Process failed.process_name = %s, code = %lu", Ansi(tool).c_str(),
              static_cast<unsigned long>(PULIB::Win32ErrorFromErrno(error)));
        return false;
    }
    const bool ok = ReadUntilMarker(fd);
    close(fd);
    if (child.Wait(patch_exit_timeout_ms_) != PULIB::ProcessHandle::WaitResult::kExited) {
        TLOGE("hpatch.exe exit timeout.");
        // A tool left running would still hold the files when the next attempt starts on them.
        child.Kill();
        child.Wait(kKilledToolWaitMs);
    }
    return ok;
}

void CGameVerOperator::DoMergeBySingle(std::vector<HDiffFile> files, ProgressCallback progress,
                                       FinishCallback finish) {
    FUNC_TRACE();
    if (FinishEmptyList(files, finish)) {
        return;
    }
    const std::wstring game_dir = GetUpgradeStores()->GetGamePath();
    RemoveMergeTemporaries(game_dir, files, GetNewVerDatPath());
    const auto count = static_cast<std::int64_t>(files.size());
    const mode_t mask = PULIB::CurrentUmask();
    Report(progress, count, 0);
    MergeFailures failures;
    for (std::int64_t i = 0; i < count; ++i) {
        failures.Note(MergeEntry(game_dir, files[static_cast<size_t>(i)], mask));
        Report(progress, count, i + 1);
    }
    Report(progress, count, count);
    Finish(finish, failures.Code());
}

void CGameVerOperator::DoMerge(std::vector<HDiffFile> files, ProgressCallback progress,
                               FinishCallback finish) {
    FUNC_TRACE();
    if (FinishEmptyList(files, finish)) {
        return;
    }
    // The counters belong to this run, so a second run started meanwhile cannot disturb them.
    auto run = std::make_shared<MergeRun>();
    run->files = std::move(files);
    run->game_dir = GetUpgradeStores()->GetGamePath();
    RemoveMergeTemporaries(run->game_dir, run->files, GetNewVerDatPath());
    run->mask = PULIB::CurrentUmask();
    run->progress = std::move(progress);
    run->finish = std::move(finish);
    const auto count = static_cast<std::int32_t>(run->files.size());
    Report(run->progress, count, 0);

    const std::shared_ptr<UpgradeHost> host = GetUpgradeHost();
    for (std::int32_t i = 0; i < count; ++i) {
        auto task = [this, run, i, count] {
            run->failures.Note(MergeEntry(run->game_dir, run->files[static_cast<size_t>(i)], run->mask));
            std::lock_guard<std::mutex> lock(run->report_mutex);
            const std::int32_t n = ++run->merged_count;
            Report(run->progress, count, n);
            if (n == count) {
                Finish(run->finish, run->failures.Code());
            }
        };
        if (!host || !host->PostTask(task)) {
            task();
        }
    }
}

}  // namespace um
