/*
 * Reports version data and timestamps of a given file or of the running program. The version
 * getters all read the note through ReadNote and format its four parts, while the time getters go
 * through TimeText, which uses statx and local time. The module variants resolve the program's
 * file through ModuleFile, which a test override can redirect. Cached variants keep their first
 * non-empty or non-zero answer in globals guarded by a single mutex.
 */
#include "pulib/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>

#include "native_path.h"
#include "pulib/strings.h"
#include "version_note.h"

namespace PULIB {
namespace {

bool ReadNote(const std::wstring& path, detail::VersionNote* note) {
    return detail::ReadVersionNote(detail::NativePath(path), note);
}

enum class TimeKind { kAccess, kCreation, kModify };

// The text is cleared first, so any failure leaves it empty.
bool TimeText(const std::wstring& path, TimeKind kind, std::wstring& text) {
    text.clear();
    const std::string native = detail::NativePath(path);
    struct statx st {};
    if (native.empty() ||
        statx(AT_FDCWD, native.c_str(), 0, STATX_ATIME | STATX_BTIME | STATX_CTIME | STATX_MTIME, &st) != 0)
        return false;
    statx_timestamp when = st.stx_mtime;
    if (kind == TimeKind::kAccess)
        when = st.stx_atime;
    else if (kind == TimeKind::kCreation)
        when = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime;
    const time_t seconds = static_cast<time_t>(when.tv_sec);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    // Fields are not zero padded, so 9:05:00 shows as "9:5:0".
    text = FormatW(L"%d/%d/%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec);
    return true;
}

std::mutex g_module_file_mutex;
std::wstring g_module_file_override;

std::wstring ModuleFile() {
    std::lock_guard lock(g_module_file_mutex);
    // An empty override means no override, and the running executable is used.
    return g_module_file_override.empty() ? std::wstring(L"/proc/self/exe") : g_module_file_override;
}

std::wstring ModuleTimeText(TimeKind kind) {
    std::wstring text;
    TimeText(ModuleFile(), kind, text);
    return text;
}

// The four caches of the running program's file, filled under one lock.
std::mutex g_version_cache_mutex;
// Empty, like the other text caches, means not yet filled.
std::wstring g_version_cache;
// Zero means not yet filled.
unsigned g_number_cache = 0;
std::wstring g_creation_cache;
std::wstring g_modify_cache;

// fill runs while the lock is held, so concurrent callers wait for the first fill. An empty result
// is not kept, so a failed lookup is retried on every call.
std::wstring CachedText(std::wstring& cache, std::wstring (*fill)()) {
    std::lock_guard lock(g_version_cache_mutex);
    if (cache.empty())
        cache = fill();
    return cache;
}

}  // namespace

bool GetFileVersion(const std::wstring& path, std::wstring& version) {
    detail::VersionNote note;
    if (!ReadNote(path, &note) || !note.has_version)
        return false;
    version = FormatW(L"%u.%u.%u.%u", unsigned{note.version[0]}, unsigned{note.version[1]},
                      unsigned{note.version[2]}, unsigned{note.version[3]});
    return true;
}

bool GetFileVersionParts(const std::wstring& path, std::vector<unsigned short>& parts) {
    parts.clear();
    detail::VersionNote note;
    if (!ReadNote(path, &note) || !note.has_version)
        return false;
    parts.assign(note.version, note.version + 4);
    return true;
}

bool GetFileVersionNumber(const std::wstring& path, unsigned* number) {
    if (number != nullptr)
        *number = 0;
    std::vector<unsigned short> parts;
    if (!GetFileVersionParts(path, parts))
        return false;
    if (number != nullptr)
        *number = ((static_cast<std::uint32_t>(parts[0]) * 256 + parts[1]) * 256 + parts[2]) * 256 + parts[3];
    return true;
}

std::wstring GetFileDescription(const std::wstring& path) {
    detail::VersionNote note;
    // A note that cannot be read gives this placeholder, while a readable note lacking a
    // translation or description gives empty text.
    if (!ReadNote(path, &note))
        return L"unknown description";
    if (!note.has_translation || !note.has_description)
        return {};
    return Utf8ToWide(note.description);
}

bool GetFileTranslation(const std::wstring& path, std::uint32_t* translation) {
    detail::VersionNote note;
    if (!ReadNote(path, &note) || !note.has_translation)
        return false;
    // A null translation lets callers only test whether one exists.
    if (translation != nullptr)
        *translation = note.translation;
    return true;
}

bool GetFileAccessTimeText(const std::wstring& path, std::wstring& text) {
    return TimeText(path, TimeKind::kAccess, text);
}

bool GetFileCreationTimeText(const std::wstring& path, std::wstring& text) {
    return TimeText(path, TimeKind::kCreation, text);
}

bool GetFileModifyTimeText(const std::wstring& path, std::wstring& text) {
    return TimeText(path, TimeKind::kModify, text);
}

bool GetModuleVersion(std::wstring& version) {
    return GetFileVersion(ModuleFile(), version);
}

std::wstring GetModuleVersionCached() {
    // The lambda captures nothing, so it converts to the function pointer that CachedText takes.
    return CachedText(g_version_cache, [] {
        std::wstring version;
        GetModuleVersion(version);
        return version;
    });
}

bool GetModuleVersionNumber(unsigned* number) {
    return GetFileVersionNumber(ModuleFile(), number);
}

unsigned GetModuleVersionNumberCached() {
    std::lock_guard lock(g_version_cache_mutex);
    if (g_number_cache == 0)
        GetModuleVersionNumber(&g_number_cache);
    return g_number_cache;
}

std::wstring GetModuleDescription() {
    return GetFileDescription(ModuleFile());
}

std::wstring GetModuleCreationTimeText() {
    return ModuleTimeText(TimeKind::kCreation);
}

std::wstring GetModuleCreationTimeTextCached() {
    return CachedText(g_creation_cache, GetModuleCreationTimeText);
}

std::wstring GetModuleModifyTimeText() {
    return ModuleTimeText(TimeKind::kModify);
}

std::wstring GetModuleModifyTimeTextCached() {
    return CachedText(g_modify_cache, GetModuleModifyTimeText);
}

// Affects every later module lookup, but not values that are already cached.
void SetModuleFileForTesting(const std::wstring& path) {
    std::lock_guard lock(g_module_file_mutex);
    g_module_file_override = path;
}

}  // namespace PULIB
