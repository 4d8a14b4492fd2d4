#pragma once
// Reading a whole small file (configuration, desktop files, kernel tables) into a text. Internal to PULIB.
// Both readers open without blocking and read regular files only, so a FIFO or a device planted at one of
// these paths can neither hang the program nor feed it without end; sizes are capped.

#include <cstddef>
#include <string>

#include "pulib/files.h"
#include "pulib/strings.h"

namespace PULIB::detail {

// Desktop entries and configuration files are a few KiB.
inline constexpr std::size_t kMaxTextFileSize = std::size_t{1} << 20;
// /proc/self/mounts can be long on a machine with many containers.
inline constexpr std::size_t kMaxSystemFileSize = std::size_t{16} << 20;

// The bytes of a file the program writes itself (its config.ini, autostart and desktop entries); false
// when it is missing, a link, not a regular file or larger than kMaxTextFileSize.
inline bool ReadTextFile(const std::string& path, std::string& out) {
    return ReadRegularFile(Utf8ToWide(path), kMaxTextFileSize, out) == ReadFileResult::kOk;
}

// The bytes of a file of the system's (/etc, /proc, /sys), following links; false when it cannot be read,
// is not a regular file or is larger than kMaxSystemFileSize.
inline bool ReadSystemTextFile(const std::string& path, std::string& out) {
    return ReadSystemFile(Utf8ToWide(path), kMaxSystemFileSize, out) == ReadFileResult::kOk;
}

// The first line of a system file with blanks around it removed; empty when it cannot be read.
inline std::string ReadFirstLine(const std::string& path) {
    std::string text;
    if (!ReadSystemTextFile(path, text))
        return {};
    return TrimCopy(text.substr(0, text.find('\n')));
}

}  // namespace PULIB::detail
