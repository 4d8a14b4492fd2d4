/*
 * Test helpers for files and the environment: TempDir makes a unique folder under TMPDIR (or /tmp)
 * and removes it with everything in it when destroyed, and ScopedEnv sets or unsets a variable and
 * puts back the earlier state when it goes out of scope. FolderTree records each entry below a
 * folder as its bytes, "/" for a folder or "-> target" for a symlink. NewProgramPlace copies a
 * program under a root beside its home, run folder and output paths.
 */
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testkit {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's in place, so pattern then
    // holds the created path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantor-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    // When mkdtemp fails, path_ keeps the pattern with its X's and the case is failed rather than
    // aborted.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links to folders are skipped and their targets outside
        // the tree keep their permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // All errors stay in ec, so the destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // old_ stays empty when the variable was unset, so the destructor unsets it rather than
    // setting it to an empty value.
    if (const char* old = getenv(name_.c_str())) {
        old_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // On failure ASSERT_TRUE returns from this function only; the caller's test goes on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    char text[8];
    // Only the low twelve mode bits, as four octal digits: a mode of 0100755 gives "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> FolderTree(const std::filesystem::path& folder, bool with_modes) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(e.path(), folder).string();
        if (e.is_symlink())
            tree[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory())
            tree[name] = "/";
        else
            tree[name] = ReadFile(e.path()) + (with_modes ? " " + ModeOf(e.path()) : std::string());
    }
    return tree;
}

ProgramPlace NewProgramPlace(const std::filesystem::path& root, const std::filesystem::path& program) {
    const ProgramPlace place{root / "program", root / "home", root / "run", root / "stdout.txt",
                             root / "stderr.txt"};
    std::filesystem::create_directories(place.home);
    std::filesystem::create_directories(place.run);
    ::chmod(place.run.c_str(), 0700);
    std::filesystem::copy(program, place.program, std::filesystem::copy_options::recursive);
    return place;
}

}  // namespace testkit
