/*
 * A log tree that writes lines to a dated file through LogBackend, creating the backend logger
 * lazily. setLogDirPath stores the folder and prefix and tries to create the logger at once. log
 * keeps trying on each line until the logger exists. Folder, prefix and level name live under
 * mutex_ and are copied out before any file-system or backend call, so the lock is never held
 * across I/O. TryFileLog writes a leaf through the backend's path that does not wait.
 */
#include "filelog/file_tree.h"

#include <ctime>

#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "tqn/clock.h"

namespace timber {
namespace {

// Example: "C:/logs" becomes "C:/logs/", while "a/" and "" stay as they are, so an empty folder
// still reads as unset.
std::string withTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder.push_back('/');
    return folder;
}

// An existing folder counts as made; an existing file of that name does not.
bool makeFolder(const std::string& folder) {
    const std::wstring wide = PULIB::Utf8ToWide(folder);
    if (PULIB::IsDirectory(wide))
        return true;
    PULIB::CreateDirectories(wide);
    return PULIB::IsDirectory(wide);
}

// Local date as log-YYMMDD.txt. It is taken only when the logger is created, so a process running
// past midnight keeps writing to the file it opened.
std::string todaysFileName() {
    const std::time_t now = static_cast<std::time_t>(tqn::Clock::System().UnixSeconds());
    std::tm local{};
    localtime_r(&now, &local);
    char name[32] = {};
    std::strftime(name, sizeof name, "log-%y%m%d.txt", &local);
    return name;
}

}  // namespace

FileTree::FileTree(LogLimits limits) : limits_(limits), backend_(std::make_unique<LogBackend>()) {}

FileTree::~FileTree() = default;

bool FileTree::setLogDirPath(const std::string& folder, const std::string& prefix, std::string* error) {
    const std::string dir = withTrailingSlash(folder);
    {
        std::lock_guard lock(mutex_);
        file_prefix_ = prefix;
        log_dir_ = dir;
    }
    TLOGV("log_file_dir_=%s", dir.c_str());
    return ensureLogger(error);
}

// With no folder set, this falls back on the profile's .qor folder and remembers it. It returns
// false when no folder can be found or made. The level name is read here, so setLevelName only
// matters before the logger first exists.
bool FileTree::ensureLogger(std::string* error) {
    if (!backend_)
        return false;
    std::string dir, prefix, level;
    {
        std::lock_guard lock(mutex_);
        if (log_dir_.empty()) {
            const std::wstring profile = PULIB::GetUserProfileDir();
            if (!profile.empty())
                log_dir_ = PULIB::WideToUtf8(profile) + "/.qor/";
        }
        dir = log_dir_;
        prefix = file_prefix_;
        level = level_name_;
    }
    if (dir.empty() || !makeFolder(dir))
        return false;
    return backend_->init(kFileLoggerName, dir + prefix + todaysFileName(), level, limits_, error);
}

void FileTree::setLevelName(const std::string& name) {
    std::lock_guard lock(mutex_);
    level_name_ = name;
}

std::string FileTree::levelName() const {
    std::lock_guard lock(mutex_);
    return level_name_;
}

std::string FileTree::logDir() const {
    std::lock_guard lock(mutex_);
    return log_dir_;
}

// Before the logger exists, wouldWrite judges by this tree's level name instead of the logger's
// level.
bool FileTree::isLoggable(const std::string&, int level) {
    return backend_ && backend_->wouldWrite(kFileLoggerName, level, levelName());
}

bool FileTree::log(int level, const std::string& tag, const std::wstring& text) {
    return log(level, tag, PULIB::WideToUtf8(text));
}

bool FileTree::log(int level, const std::string& tag, const std::string& text) {
    if (!backend_)
        return false;
    // Once the logger exists the folder and file name are settled; looking them up again for every line
    // would only cost a folder test and a date format.
    if (!backend_->exists(kFileLoggerName) && !ensureLogger())
        return false;
    return backend_->log(kFileLoggerName, level, tag, text);
}

// LogBackend::tryLog returns false rather than wait when the logger is gone or its queue is full.
bool TryFileLog(const std::shared_ptr<Leaf>& leaf, const std::string& message) {
    return leaf && LogBackend::tryLog(kFileLoggerName, leaf->level, leaf->toString() + message);
}

}  // namespace timber
