#pragma once
// timber::InitFileLog: the start-up set-up of the file log, shared by the launcher ("main_") and the
// updater ("update_").
//
//   timber::SetEnvIdProvider(versionStore);              // the launcher's version store, read first
//   const auto folders = timber::InitFileLog({.filePrefix = "main_"});
//   // folders.profileDir "/home/u/", folders.logDir "/home/u/.vantor/launcher/uat/"
//
// It creates a timber::FileTree, makes the log folder <profile>/.vantor/launcher/<vorn_env_id>/ (with
// its parents), reads the trace switch <profile>/.vantor/cfg.data into TraceModeConfig::instance() (when
// on: forest threshold 1 and level name "verbose", so levels 1-7 are written instead of 3-7), creates
// the logger over <log folder><prefix>log-YYMMDD.txt and plants the tree as "file-tree". Log calls made
// before reach no file.
//
// An id that cannot name one folder below <profile>/.vantor/launcher/ (absolute, "..", control
// characters) is not used: the files then go to that folder itself, and a warning says so. When the log
// file cannot be opened the error is logged at level 5 (reaching no file) and nothing is planted.
//
// Run once, on the start-up thread, before other threads log. A second call plants a new tree, but the
// process keeps writing to the file of the first (see timber::LogBackend).

#include <string>

#include "filelog/log_backend.h"

namespace timber {

inline constexpr const char* kFileTreeName = "file-tree";

struct FileLogSettings {
    std::string filePrefix = "main_";
    std::wstring profileDir;  // empty: the user profile folder ($HOME)
    LogLimits limits;         // tests shrink the size limit and the flush period
};

struct FileLogFolders {
    bool planted = false;
    std::wstring profileDir;  // the profile folder followed by "/"
    std::wstring logDir;      // the log folder, with a trailing "/"
};

FileLogFolders InitFileLog(const FileLogSettings& settings = {});

}  // namespace timber
