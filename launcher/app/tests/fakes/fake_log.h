#pragma once
// Shared by the fake SDK libraries of the tests: appends one line to the file named by an environment
// variable (nothing when it is unset) and reads integer answers from the environment.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fake_sdk {

inline void Record(const char* variable, const std::string& line) {
    const char* path = std::getenv(variable);
    if (path == nullptr || path[0] == '\0')
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

inline int Answer(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::atoi(value) : 0;
}

}  // namespace fake_sdk
