/*
 * Maps extensions to formats, switches the calling thread to a UTF-8 character locale for one
 * scope, and turns a libarchive handle's last error into a result code and a message text.
 */
#include "archive_format.h"

#include <cerrno>

#include "pulib/7z_utils.h"
#include "pulib/strings.h"
#include "pulib/win32_error.h"

namespace PULIB::detail {

bool ArchiveFormatFromExtension(const std::wstring& extension, ArchiveFormat& format) {
    static const struct {
        const wchar_t* extension;
        ArchiveFormat format;
    } kTable[] = {
        {L".zip", ArchiveFormat::kZip}, {L".7z", ArchiveFormat::k7z},   {L".zvk", ArchiveFormat::k7z},
        {L".zvkp", ArchiveFormat::k7z}, {L".tar", ArchiveFormat::kTar}, {L".gz", ArchiveFormat::kGzip},
    };
    // Linear scan with exact comparison, so ".ZIP" is not recognised.
    for (const auto& row : kTable) {
        if (extension == row.extension) {
            format = row.format;
            return true;
        }
    }
    return false;
}

// If "C.UTF-8" is not available, newlocale returns null, the thread keeps its locale, and the
// destructor does nothing.
ScopedUtf8Locale::ScopedUtf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (utf8_ != nullptr) {
        previous_ = uselocale(utf8_);
    }
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
    if (utf8_ != nullptr) {
        // The earlier locale is restored before freeing, so the thread never keeps using a freed
        // locale.
        uselocale(previous_);
        freelocale(utf8_);
    }
}

int ArchiveResult(archive* a) {
    const int err = archive_errno(a);
    // libarchive's own codes: ARCHIVE_ERRNO_FILE_FORMAT is EILSEQ, ARCHIVE_ERRNO_PROGRAMMER EINVAL,
    // ARCHIVE_ERRNO_MISC -1. Everything else is the errno of a failed system call.
    if (err == ENOMEM) {
        return kArchiveOutOfMemory;
    }
    if (err <= 0 || err == EILSEQ || err == EINVAL) {
        return kArchiveFailed;
    }
    return ArchiveResultFromWin32(Win32ErrorFromErrno(err));
}

std::wstring ArchiveErrorText(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr && *text != '\0' ? AnsiToWide(text) : std::wstring(L"unknown error");
}

}  // namespace PULIB::detail
