#pragma once
// Test helpers: a temp folder removed with its contents at scope exit, and an environment variable or the
// umask set for the life of a scope. All are for tests only; they are not thread-safe with respect to each
// other.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testkit {

// A fresh folder under $TMPDIR (or /tmp), removed recursively when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / relative, as a string.
    std::string Sub(const std::string& relative) const { return (path_ / relative).string(); }

private:
    std::filesystem::path path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable and restores the old value at scope exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Sets the process's file-creation mask and restores the old one at scope exit, so a test can state the
// modes of the files it makes.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The permission bits of the file at path as octal text ("0755"), links followed; empty when there is none.
std::string ModeOf(const std::filesystem::path& path);

// Writes bytes to a file, creating parent folders. Fails the test on error.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Every entry below folder by its path relative to it: a file with its bytes (and, with_modes, a space and
// its ModeOf), a link with "-> " and its target, a folder as "/".
std::map<std::string, std::string> FolderTree(const std::filesystem::path& folder, bool with_modes = false);

// Where one run of a program under test happens: its program folder, home, runtime folder and the files of
// its standard output and error.
struct ProgramPlace {
    std::filesystem::path program, home, run, out, err;
};
// A place of its own in the folder `root`: a copy of the program folder `program` as it is now, an empty
// home and an empty runtime folder (mode 0700), and stdout.txt and stderr.txt for the output.
ProgramPlace NewProgramPlace(const std::filesystem::path& root, const std::filesystem::path& program);

}  // namespace testkit
