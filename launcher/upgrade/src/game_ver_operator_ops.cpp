// The file operations of um::CGameVerOperator on the game folder: applying the operation list, deleting
// what a full package left over, installing the new ver.dat.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "placement_temporaries.h"
#include "pulib/atomic_file.h"
#include "pulib/file_mode.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/win32_error.h"
#include "timber/timber.h"
#include "upgrade/game_ver_operator.h"
#include "upgrade/upgrade_result_text.h"
#include "upgrade/upgrade_sandbox.h"
#include "upgrade/upgrade_stores.h"

namespace um {
namespace {

constexpr int kNotReady = -1000;
constexpr int kSourceMissing = 2003201;
constexpr int kMd5Differs = 2003202;
constexpr int kReplaceFailed = 2003203;
constexpr int kAddFailed = 2003204;
constexpr int kRemoveFailed = 2003205;
constexpr int kUnexpected = 9999;

// Ends a pass of DoIncrement with its code; never leaves this file.
struct OperationFailed {
    int code;
};

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A copy killed before its rename leaves its temporary file ("<file>.vantor-copy-" and eight characters, or
// the short form of a long name) beside the game file; the next pass over the same files removes it before
// it copies again. The game's lists are asked too: a game may ship a file of any name.
void RemoveCopyTemporaries(const std::vector<std::filesystem::path>& targets,
                           const detail::GameLists& lists) {
    detail::RemovePlacementTemporaries(targets, lists, {{tempname::kCopy, ""}}, "copy", "copy");
}

}  // namespace

void CGameVerOperator::DoIncrement(ProgressCallback progress, FinishCallback finish) {
    FUNC_TRACE();
    const std::vector<FileOperation> operations = GetOperations();
    if (operations.empty()) {
        if (finish)
            finish(kNotReady, "doIncrement start when not ready");
        return;
    }
    const std::wstring source_dir = CUpgradeSandbox::GetDstDir();
    const std::wstring game_dir = GetUpgradeStores()->GetGamePath();
    const auto total = static_cast<std::int64_t>(operations.size());
    int code = 0;
    std::string text;
    try {
        std::vector<std::filesystem::path> placed;
        for (const FileOperation& operation : operations) {
            std::wstring target;
            if (operation.op != "remove" &&
                PULIB::JoinUntrustedPath(game_dir, PULIB::Utf8ToWide(operation.path), target))
                placed.emplace_back(PULIB::WideToUtf8(target));
        }
        RemoveCopyTemporaries(placed, detail::InstalledListAnd(game_dir, PlannedLists()));
        // Once for the pass: reading it opens /proc, and it does not change while the files are placed.
        const mode_t mask = PULIB::CurrentUmask();
        for (std::int64_t i = 0; i < total; ++i) {
            const FileOperation& operation = operations[static_cast<std::size_t>(i)];
            const char* op = operation.op.c_str();
            const std::wstring relative = PULIB::Utf8ToWide(operation.path);
            std::wstring source_path;
            std::wstring target_path;
            if (!PULIB::JoinUntrustedPath(source_dir, relative, source_path) ||
                !PULIB::JoinUntrustedPath(game_dir, relative, target_path)) {
                TLOGE("[op:%s] path refused. path = %s,code=%d.", op, operation.path.c_str(), kSourceMissing);
                throw OperationFailed{kSourceMissing};
            }
            const std::string source = PULIB::WideToUtf8(source_path);
            const std::string target = PULIB::WideToUtf8(target_path);
            if (EndsWith(source, "ver.dat") || EndsWith(source, "skarrow.txt"))
                continue;

            if (operation.op != "remove") {
                const int failed = !PULIB::IsFileExist(source_path)   ? kSourceMissing
                                   : !CheckMd5(source, operation.md5) ? kMd5Differs
                                                                      : 0;
                if (failed != 0) {
                    TLOGE("[op:%s] sourcePath = %s, targetPath = %s,code=%d.", op, source.c_str(),
                          target.c_str(), failed);
                    throw OperationFailed{failed};
                }
            }
            // Taken before a "replace" deletes the file: the new content keeps its mode, and a program
            // stays runnable (a download carries no mode).
            const std::optional<mode_t> replaced_mode = PULIB::RegularFileMode(target);
            auto copy = [&](int fail_code) {
                std::uint32_t error = 0;
                const int r = PULIB::CopyFileAtomically(source_path, target_path, &error, true,
                                                        PULIB::PlacedFileMode(source, replaced_mode, mask));
                if (r != 0) {
                    TLOGE(
                        "[op:%s] sourcePath = %s, targetPath = %s, code=%d, return_code=%d, "
                        "last_error_code=%ul.",
                        op, source.c_str(), target.c_str(), fail_code, r, error);
                    throw OperationFailed{fail_code};
                }
            };
            if (operation.op == "add") {
                copy(kAddFailed);
            } else if (operation.op == "remove") {
                const int r = PULIB::RemoveFile(target_path.c_str());
                if (r != 0) {
                    TLOGE("[op:%s] sourcePath = %s, targetPath = %s,code=%d,result=%d.", op, source.c_str(),
                          target.c_str(), kRemoveFailed, r);
                }
            } else if (operation.op == "replace") {
                const int r = PULIB::RemoveFile(target_path.c_str());
                if (r != 0) {
                    TLOGE("[op:%s] sourcePath = %s, targetPath = %s, code=%d, result=%d.", op, source.c_str(),
                          target.c_str(), kRemoveFailed, r);
                }
                copy(kReplaceFailed);
            } else {
                TLOGE("[op:miss] sourcePath = %s, targetPath = %s", source.c_str(), target.c_str());
            }
            if (progress)
                progress(total, i + 1);
        }
        if (progress)
            progress(total, total);
        text = GameUpgradeResultText(0);
    } catch (const OperationFailed& failure) {
        code = failure.code;
        text = GameUpgradeResultText(code);
    } catch (const std::exception& e) {
        code = kUnexpected;
        text = e.what();
    }
    // Outside the handlers: the callback's own exceptions are the caller's, and it runs exactly once.
    if (finish)
        finish(code, text);
}

void CGameVerOperator::ClearRemainByDirect() {
    FUNC_TRACE();
    // A copy: Reset may run on the worker meanwhile.
    const std::vector<FileOperation> operations = GetOperations();
    if (operations.empty())
        return;
    try {
        const std::wstring game_dir = GetUpgradeStores()->GetGamePath();
        for (const FileOperation& operation : operations) {
            if (operation.op != "remove")
                continue;
            std::wstring target;
            if (!PULIB::JoinUntrustedPath(game_dir, operation.path, target)) {
                TLOGE("[op:%s] path refused. path = %s,code = %d.", operation.op.c_str(),
                      operation.path.c_str(), kRemoveFailed);
                continue;
            }
            const int r = PULIB::RemoveFile(target.c_str());
            if (r != 0) {
                TLOGE("[op:%s] targetPath = %s,code = %d,result = %d.", operation.op.c_str(),
                      PULIB::WideToUtf8(target).c_str(), kRemoveFailed, r);
            }
        }
    } catch (const std::exception& e) {
        TLOGE("exception:msg = %s.", e.what());
    }
}

bool CGameVerOperator::CopyVerDat() {
    FUNC_TRACE();
    const std::wstring source = GetNewVerDatPath();
    const std::wstring target = GetGameVerDatPath();
    if (source.empty() || target.empty())
        return false;
    RemoveCopyTemporaries({std::filesystem::path(PULIB::WideToUtf8(target))},
                          detail::InstalledListAnd(GetUpgradeStores()->GetGamePath(), PlannedLists()));
    std::uint32_t error = 0;
    const int r = PULIB::CopyFileAtomically(
        source, target, &error, true,
        PULIB::PlacedFileMode(PULIB::WideToUtf8(source), PULIB::RegularFileMode(PULIB::WideToUtf8(target)),
                              PULIB::CurrentUmask()));
    if (r != 0) {
        TLOGE("copy ver.dat failed. return_code=%d, last_error_code=%u.", r, error);
        return false;
    }
    return true;
}

}  // namespace um
