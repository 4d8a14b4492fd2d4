#pragma once
// timber::FileTree: the tree that writes log lines to size-rotated files through timber::LogBackend.
//
//   auto tree = std::make_shared<timber::FileTree>();
//   tree->setLevelName("verbose");                       // optional: write levels 1-7, not just 3-7
//   tree->setLogDirPath("/home/u/.vantor/launcher/uat/", "main_");
//   timber::Forest::instance().plant(tree, "file-tree");
//
// The file is <folder><prefix>log-YYMMDD.txt (local date when the logger is created; it keeps that name
// past midnight). Each line is the record's prefix and message (timber::Leaf::toString), "\r\n" ended.
// By default (empty level name) records of levels 3-7 are written, with "verbose" levels 1-7; other
// levels never. isLoggable answers exactly that, so the forest does not format records that would be
// dropped.
//
// The logger is process-wide (timber::LogBackend): the first tree that creates it fixes folder, file
// name, level and limits; every later tree writes to that same file. A tree whose folder was never set
// uses $HOME/.qor/.
//
// Threads: the tree's operations run under the forest mutex; the setters may be called from any thread
// (they take the tree's own lock, which no log call is made under). Destroying the tree leaves the logger
// running; timber::LogBackend::shutdown ends it.

#include <memory>
#include <mutex>
#include <string>

#include "filelog/log_backend.h"
#include "timber/timber.h"
#include "timber/tree.h"

namespace timber {

class FileTree : public Tree {
public:
    explicit FileTree(LogLimits limits = {});
    ~FileTree() override;

    // Stores prefix and folder (UTF-8; a missing trailing "/" is added), logs "log_file_dir_=<folder>" at
    // level 1, then returns ensureLogger(). error, when given, receives the logging library's text when the
    // file cannot be opened.
    bool setLogDirPath(const std::string& folder, const std::string& prefix, std::string* error = nullptr);
    // Makes sure the logger exists: creates the folder with its parents, names the file, creates the
    // logger. False when the folder cannot be made or the logger cannot be created.
    bool ensureLogger(std::string* error = nullptr);

    // The level name handed to the backend when the logger is created ("verbose", "debug", ...).
    void setLevelName(const std::string& name);
    std::string levelName() const;
    std::string logDir() const;

    bool isLoggable(const std::string& tag, int level) override;
    bool log(int level, const std::string& tag, const std::wstring& text) override;
    bool log(int level, const std::string& tag, const std::string& text) override;

private:
    mutable std::mutex mutex_;  // guards the three texts
    std::string log_dir_;
    std::string level_name_;
    std::string file_prefix_;
    const LogLimits limits_;
    std::unique_ptr<LogBackend> backend_;
};

// Queues the record for the file log as a planted FileTree writes it (the leaf's prefix, then the message),
// only when that takes no wait (LogBackend::tryLog): neither the forest's mutex nor a full queue can hold
// the caller. True when it was queued; nothing at all before the file log started or after its end.
bool TryFileLog(const std::shared_ptr<Leaf>& leaf, const std::string& message);

}  // namespace timber

// The record TLOG would make here (timber.h), given to TryFileLog: for a thread that must never block on
// the log. The message is a narrow text, not a format.
#define TLOG_FILE_NOWAIT(level, message)                                                               \
    do {                                                                                               \
        static constexpr ::timber::detail::FunctionName timber_function_{__PRETTY_FUNCTION__};         \
        ::timber::TryFileLog(::timber::makeLeaf((level), "timber", TIMBER_FILE_NAME,                   \
                                                timber_function_.c_str(), TIMBER_STRINGIFY(__LINE__)), \
                             (message));                                                               \
    } while (0)
