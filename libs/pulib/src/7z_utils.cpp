/*
 * Sets up C7zUtils and runs extractions with it. The setters store a thread count, a memory
 * budget, a free-space probe and store-only mode, and later jobs read them from the object. The
 * On* methods send progress, file names, ratio and failures to an observer that is held weakly, so
 * each call first checks that it still exists. Extract checks its arguments, takes the format from
 * the file's extension, gathers split volumes and a gzip output name, and tries a parallel run
 * before falling back to a sequential one.
 */
#include "pulib/7z_utils.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "extract_job.h"
#include "gzip_check.h"
#include "pulib/drives.h"
#include "pulib/file_mode.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"

namespace PULIB {
namespace {

// Threads of one extraction at most, whatever the machine has.
constexpr unsigned kMaxThreads = 8;

// The extension that names the format: the last one, or with use_inner_extension the one before it.
std::wstring FormatExtension(const std::wstring& src_file, bool use_inner_extension) {
    // E.g. "x.zip.001" gives ".001", or ".zip" with use_inner_extension.
    const std::wstring extension = GetFileExtensionW(src_file);
    if (!use_inner_extension) {
        return extension;
    }
    return GetFileExtensionW(src_file.substr(0, src_file.size() - extension.size()));
}

// "x.zip.001" and the volumes after it; any other name alone.
std::vector<std::string> VolumeNames(const std::string& src, bool split) {
    std::vector<std::string> volumes{src};
    const std::size_t dot = src.rfind('.');
    const std::size_t slash = src.find_last_of("/\\");
    // The number must be the last extension and come after the last path separator. A request that
    // is not split returns the name alone.
    if (!split || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return volumes;
    }
    const std::string digits = src.substr(dot + 1);
    // At most 9 digits, so std::stoul cannot overflow and the padded number fits the buffer.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return volumes;
    }
    const std::string stem = src.substr(0, dot + 1);
    // Keeps the width of the first number: "x.zip.001" leads to "x.zip.002", "x.zip.003" and so
    // on, until the first name that is not a regular file. After ".099" comes ".100".
    for (unsigned long number = std::stoul(digits) + 1;; ++number) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%0*lu", static_cast<int>(digits.size()), number);
        std::string next = stem + buffer;
        if (!IsRegularFile(Utf8ToWide(next))) {
            break;
        }
        volumes.push_back(std::move(next));
    }
    return volumes;
}

// The cores this process may run on (a process pinned to some cores gains nothing from more threads).
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A process pinned to fewer cores reports only those. If the affinity cannot be read,
    // hardware_concurrency is used; it may be 0, which Extract's clamp raises to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::thread::hardware_concurrency();
}

}  // namespace

// ---- C7zUtils
// ----------------------------------------------------------------------------------------------

void C7zUtils::SetObserver(std::weak_ptr<I7zObserver> observer) {
    observer_ = std::move(observer);
}

void C7zUtils::SetThreads(unsigned threads) {
    threads_ = threads;
}

void C7zUtils::SetBudget(std::uint64_t max_bytes) {
    budget_ = max_bytes;
}

void C7zUtils::SetFreeSpaceProbe(FreeSpaceProbe probe) {
    free_space_ = std::move(probe);
}

void C7zUtils::SetStoreOnly(bool store) {
    store_only_ = store;
}

std::optional<std::uint64_t> C7zUtils::FreeSpace(const std::wstring& folder) const {
    // A probe set with SetFreeSpaceProbe replaces the disk query. nullopt means the space could
    // not be found.
    if (free_space_) {
        return free_space_(folder);
    }
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    if (!QueryDiskSpace(folder, available, total)) {
        return std::nullopt;
    }
    return available;
}

void C7zUtils::ResetCounters() {
    total_size_ = 0;
    item_count_ = 0;
    files_done_ = 0;
}

void C7zUtils::OnTotal(std::uint64_t total) {
    total_size_ = total;
}

bool C7zUtils::OnProgress(std::uint64_t done) {
    // Without an observer the job continues. The observer stops it by returning false.
    if (auto observer = observer_.lock()) {
        return observer->OnProgress(total_size_, done);
    }
    return true;
}

void C7zUtils::OnFileName(std::wstring path) {
    // Counts the file even when no observer is listening.
    ++files_done_;
    if (auto observer = observer_.lock()) {
        observer->OnFileName(path, item_count_, files_done_);
    }
}

void C7zUtils::OnRatio(std::uint64_t input, std::uint64_t output) {
    if (auto observer = observer_.lock()) {
        observer->OnRatio(input, output);
    }
}

int C7zUtils::ReportFailure(const std::wstring& message, int result) {
    if (auto observer = observer_.lock()) {
        // The result is passed as both codes, and it is returned unchanged.
        const auto code = static_cast<std::uint32_t>(result);
        observer->OnException(message, code, code);
    }
    return result;
}

int C7zUtils::Extract(const std::wstring& src_file, const std::wstring& dest_path, bool use_inner_extension,
                      const std::wstring& password) {
    if (src_file.empty() || dest_path.empty()) {
        return ReportFailure(L"src_file or dest_path is empty.", kArchiveErrEmptyArgument);
    }
    // A failure to create the folder is not checked here.
    if (!IsDirectory(dest_path)) {
        CreateDirectories(dest_path);
    }
    const std::wstring extension = FormatExtension(src_file, use_inner_extension);
    if (extension.empty()) {
        return ReportFailure(L"src_file format is illegal.", kArchiveErrBadExtension);
    }
    ArchiveFormat format{};
    if (!detail::ArchiveFormatFromExtension(extension, format)) {
        return ReportFailure(L"src_file suffix is illegal.suffix=" + extension, kArchiveErrBadExtension);
    }

    try {
        const std::string src = WideToUtf8(src_file);
        std::string gzip_name;
        // Other volumes are looked for only with use_inner_extension.
        std::vector<std::string> volumes = VolumeNames(src, use_inner_extension);
        // Example: "docs.txt.gz.001" with use_inner_extension loses ".001" and then ".gz", giving
        // "docs.txt". Without it, "docs.txt.gz" gives "docs.txt" too.
        if (format == ArchiveFormat::kGzip && !detail::GzipHasName(volumes.front())) {
            // As the archive is named, without its extensions from the format's on.
            const std::wstring file = GetFileName(src_file);
            const std::wstring outer = GetFileExtensionW(file);
            const std::wstring rest = use_inner_extension ? file.substr(0, file.size() - outer.size()) : file;
            gzip_name = WideToUtf8(rest.substr(0, rest.size() - extension.size()));
        }
        const detail::ScopedUtf8Locale utf8;
        ExtractJob job(*this, format, std::move(volumes), WideToUtf8(dest_path), WideToUtf8(password),
                       std::move(gzip_name), budget_, CurrentUmask());
        // A count set with SetThreads wins. Otherwise it is the usable cores kept within 1 to 8,
        // e.g. 16 cores give 8.
        const unsigned threads = threads_ != 0 ? threads_ : std::clamp(UsableCores(), 1u, kMaxThreads);
        int result = 0;
        // When RunParallel returns true it has stored the outcome in result. Otherwise Run
        // extracts sequentially.
        if (job.RunParallel(threads, threads_ >= 2, result)) {
            return result;
        }
        return job.Run();
    } catch (const std::bad_alloc&) {
        return ReportFailure(L"out of memory", kArchiveOutOfMemory);
    }
}

}  // namespace PULIB
