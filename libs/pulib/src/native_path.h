#pragma once
// Wide paths to the file system's narrow form. Internal to PULIB.

#include <string>

#include "pulib/paths.h"
#include "pulib/strings.h"

namespace PULIB::detail {

// The UTF-8 form of a wide path with "\" turned into "/" and runs of separators joined.
inline std::string NativePath(const std::wstring& path) {
    std::wstring copy = path;
    NormalizePath(copy);
    return WideToUtf8(copy);
}

}  // namespace PULIB::detail
