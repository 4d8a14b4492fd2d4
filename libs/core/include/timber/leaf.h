#pragma once
// timber::Leaf: one log record, with the level table and the line prefix.
//
// A leaf is made by the log call (see timber.h), handed by shared pointer to the forest and from there to
// every planted tree. Its fields are plain narrow (UTF-8) texts.

#include <memory>
#include <string>

namespace timber {

// Log levels. Plain ints travel through the API; values outside 1-7 are allowed and print as 'S'.
enum Level : int {
    Verbose = 1,
    Debug = 2,
    Info = 3,
    Warn = 4,
    Error = 5,
    Fatal = 6,
    Assert = 7,
};

// 'V' 'D' 'I' 'W' 'E' 'F' 'A' for levels 1-7, 'S' for anything else.
char levelLetter(int level);

// Local time now as "YYYY-MM-DD hh:mm:ss.mmm" (23 characters for four-digit years).
std::string nowText();

struct Leaf {
    // Stores the caller's fields and fills time, process id and thread id.
    Leaf(int level, std::string tag, std::string file, std::string function, std::string line);

    // The line prefix: "time [pid] [tid] [L] [tag] [file:line] [function] ", each part only when its
    // field is set (the level part always). The message follows directly.
    std::string toString() const;

    int level;
    std::string tag;
    std::string time;
    std::string file;
    std::string function;
    std::string line;
    std::string processId;
    std::string threadId;
};

std::shared_ptr<Leaf> makeLeaf(int level, std::string tag, std::string file, std::string function,
                               std::string line);

// Offset of the base name in a path: just after the last '/' or '\'. Usable at compile time.
constexpr std::size_t fileBaseNameOffset(const char* path) {
    std::size_t offset = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\')
            offset = i + 1;
    }
    return offset;
}

// The text after the last '/' or '\' of the path; the whole path when it has neither; "" for null.
std::string fileBaseName(const char* path);

}  // namespace timber
