#pragma once
// Reading a whole small file (configuration, desktop files, kernel tables) into a text. Internal to PULIB.

#include <fstream>
#include <sstream>
#include <string>

#include "pulib/strings.h"

namespace PULIB::detail {

// The file's bytes; false when it cannot be opened.
inline bool ReadTextFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// The file's first line with blanks around it removed; empty when it cannot be read.
inline std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return TrimCopy(line);
}

}  // namespace PULIB::detail
