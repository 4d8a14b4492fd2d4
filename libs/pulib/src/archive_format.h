#pragma once
// What extraction and compression share: the extension table and the reading of libarchive's errors.

#include <archive.h>
#include <locale.h>

#include <cstddef>
#include <memory>
#include <string>

namespace PULIB::detail {

enum class ArchiveFormat { kZip, k7z, kTar, kGzip };

// Read size per volume: large blocks keep system calls few on big packages.
inline constexpr std::size_t kReadBlockSize = 1 << 20;

// Exact, case-sensitive match of an extension with its dot (".zip").
bool ArchiveFormatFromExtension(const std::wstring& extension, ArchiveFormat& format);

// The result for the last failure of a libarchive handle: a file-system errno becomes
// HRESULT_FROM_WIN32 of its Windows number, anything else (format errors) E_FAIL.
int ArchiveResult(archive* a);
// libarchive's error text of the handle, "unknown error" when it has none.
std::wstring ArchiveErrorText(archive* a);

// For its life the calling thread's character type is UTF-8, so that libarchive converts entry names
// between UTF-8 (our narrow texts), UTF-16 (7z, flagged zip names) and raw bytes, whatever locale the
// process runs in. Only this thread is affected.
class ScopedUtf8Locale {
public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = nullptr;
};

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;

}  // namespace PULIB::detail
