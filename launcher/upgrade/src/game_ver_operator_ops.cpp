// The file operations of um::CGameVerOperator on the game folder: applying the operation list, deleting
// what a full package left over, installing the new ver.dat.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <system_error>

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

std::string RandomSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = kDigits[engine() % 36];
    return suffix;
}

// Copies source over target through a new temporary file beside target, flushed and then renamed, so
// target is at every moment the old file, the new one or absent, never a part. A link at target is
// replaced, never written through. Returns the step code of PULIB::CopyFileByBlocksEx (0 on success;
// kCopyTargetCreateFailed when the temporary file cannot be made or renamed); error receives the Windows
// error number of a failure.
int CopyOver(const std::wstring& source, const std::wstring& target, std::uint32_t* error) {
    const std::string to = PULIB::WideToUtf8(target);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ignored);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = to + ".tmp-" + RandomSuffix();
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = PULIB::Win32ErrorFromErrnoForPath(errno, to.c_str());
        return PULIB::kCopyTargetCreateFailed;
    }
    close(fd);
    const int copied = PULIB::CopyFileByBlocksEx(source, PULIB::Utf8ToWide(temp), error);
    if (copied != PULIB::kCopyOk) {
        unlink(temp.c_str());
        return copied;
    }
    fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && fsync(fd) == 0;
    const int flush_errno = errno;
    if (fd >= 0)
        close(fd);
    if (!flushed || rename(temp.c_str(), to.c_str()) != 0) {
        *error = PULIB::Win32ErrorFromErrno(flushed ? errno : flush_errno);
        unlink(temp.c_str());
        return PULIB::kCopyTargetCreateFailed;
    }
    fd = open(std::filesystem::path(to).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return PULIB::kCopyOk;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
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
            auto copy = [&](int fail_code) {
                std::uint32_t error = 0;
                const int r = CopyOver(source_path, target_path, &error);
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
    std::uint32_t error = 0;
    const int r = CopyOver(source, target, &error);
    if (r != 0) {
        TLOGE("copy ver.dat failed. return_code=%d, last_error_code=%u.", r, error);
        return false;
    }
    return true;
}

}  // namespace um
