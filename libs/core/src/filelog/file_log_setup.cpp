/*
 * Turns file logging on by picking a log folder under the user profile, loading the trace-mode
 * setting, then pointing a new FileTree at that folder and planting it in the Forest. The folder
 * is the profile's .vantor/launcher folder, or one folder below it named by the environment id.
 * The tree is planted unless setLogDirPath fills in an error text. When no profile is found or
 * that error occurs, the result comes back with planted false and empty folders.
 */
#include "filelog/file_log_setup.h"

#include <memory>

#include "filelog/env_id_provider.h"
#include "filelog/file_tree.h"
#include "filelog/trace_mode_config.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "timber/timber.h"

namespace timber {

FileLogFolders InitFileLog(const FileLogSettings& settings) {
    FileLogFolders result;
    auto tree = std::make_shared<FileTree>(settings.limits);

    std::wstring profile = settings.profileDir.empty() ? PULIB::GetUserProfileDir() : settings.profileDir;
    if (profile.empty()) {
        TLOGE("%s", "no user profile folder: the log stays off");
        return result;
    }
    // Without its trailing separators; the root folder becomes empty, so the joins below still work.
    while (!profile.empty() && (profile.back() == L'/' || profile.back() == L'\\'))
        profile.pop_back();

    // The id comes from a data file: it may name one folder below the base, never a path elsewhere.
    const std::wstring base = profile + L"/.vantor/launcher";
    // Example: base …/.vantor/launcher with id "dev" gives …/launcher/dev. An id that
    // JoinUntrustedPath refuses leaves logDir at the base, and the warning about it is written
    // only after planting, so it reaches the file.
    const std::string id = GetVornEnvId();
    std::wstring logDir = base;
    bool idRefused = false;
    if (!id.empty()) {
        std::wstring joined;
        if (PULIB::JoinUntrustedPath(base, id, joined))
            logDir = joined;
        else
            idRefused = true;
    }
    logDir += L"/";
    if (!PULIB::IsDirectory(logDir))
        PULIB::CreateDirectories(logDir);

    // Must come before setLogDirPath: the backend logger takes its level from the tree's level
    // name when it is created, and LogBackend::init leaves an existing logger's level as it is.
    TraceModeConfig::instance().Load(profile + L"/.vantor/");
    if (TraceModeConfig::instance().traceMode() != 0) {
        Forest::instance().setThreshold(Verbose);
        tree->setLevelName("verbose");
    }

    std::string error;
    tree->setLogDirPath(PULIB::WideToUtf8(logDir), settings.filePrefix, &error);
    if (!error.empty()) {
        TLOGE("%s", error.c_str());
        return result;
    }
    Forest::instance().plant(tree, kFileTreeName);
    if (idRefused)
        TLOGW("vorn_env_id \"%s\" cannot name a log folder; logging to %s", id.c_str(),
              PULIB::WideToUtf8(logDir).c_str());

    result.planted = true;
    // Both returned folders end in a separator; logDir already got it above.
    result.profileDir = profile + L"/";
    result.logDir = logDir;
    return result;
}

}  // namespace timber
