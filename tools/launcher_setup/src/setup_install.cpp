#include "setup_install.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "pulib/7z_utils.h"
#include "pulib/encrypted_file.h"
#include "pulib/files.h"
#include "pulib/program_placement.h"
#include "pulib/registry.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "setup_payload.h"

namespace launcher_setup {
namespace {

namespace fs = std::filesystem;

constexpr char kVersionFile[] = "resource/data/ver.dat";
constexpr std::size_t kMaxVersionFile = 1 << 20;

void Say(const std::string& text) {
    std::fprintf(stderr, "launcher_setup: %s\n", text.c_str());
}

// The files of the unpacked tree, relative, ver.dat last; false when it holds anything but files and folders.
bool ListFiles(const fs::path& root, std::vector<fs::path>& files) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            Say("the payload holds an entry that is not a plain file: " + it->path().string());
            return false;
        }
        files.push_back(fs::relative(it->path(), root, ec));
    }
    if (ec) {
        return false;
    }
    std::stable_partition(files.begin(), files.end(), [](const fs::path& p) { return p != kVersionFile; });
    return true;
}

std::string EnvIdOf(const fs::path& version_file) {
    std::string scrambled;
    if (PULIB::ReadRegularFile(version_file.wstring(), kMaxVersionFile, scrambled) !=
        PULIB::ReadFileResult::kOk) {
        return {};
    }
    PULIB::CByteBuffer plain;
    if (!PULIB::IEncryptedFile::DecodeBuffer(reinterpret_cast<const unsigned char*>(scrambled.data()),
                                             static_cast<std::uint32_t>(scrambled.size()), plain)) {
        return {};
    }
    const nlohmann::json doc = nlohmann::json::parse(
        std::string(reinterpret_cast<const char*>(plain.data), plain.size), nullptr, false);
    if (!doc.is_object() || !doc.contains("vorn_env_id") || !doc["vorn_env_id"].is_string()) {
        return {};
    }
    return doc["vorn_env_id"].get<std::string>();
}

// The signals that end a run from outside (a kill, Ctrl-C, a closed terminal) are held back for the whole run
// and taken only where stopping leaves the folder whole: between files, and before the point of no return.
// Blocked before the extraction starts its threads, so none of them takes one either.
sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// The first ending signal that came, 0 when none did; it stays pending.
int PendingEndingSignal() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return 0;
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigismember(&pending, signal) == 1) {
            return signal;
        }
    }
    return 0;
}

// Stops the extraction when an ending signal comes.
class StopOnSignal : public PULIB::I7zObserver {
public:
    bool OnProgress(std::uint64_t, std::uint64_t) override { return PendingEndingSignal() == 0; }
};

// What an ending signal that came before the point of no return does: the placement is undone.
int EndOnSignal(PULIB::ProgramPlacement& placement, int signal) {
    Say(std::string("stopped by SIG") + sigabbrev_np(signal) + "; the folder keeps its old version");
    std::string error;
    if (!placement.Undo(&error)) {
        Say(error);
    }
    return kExitInterrupted;
}

int Fail(PULIB::ProgramPlacement& placement, int code, const std::string& text) {
    Say(text);
    std::string error;
    if (!placement.Undo(&error)) {
        Say(error);
    }
    return code;
}

}  // namespace

std::string InstallFolderFromArgs(const std::vector<std::string>& args) {
    static const std::string kPathOption = "--install_path=";
    if (args.size() != 3 || args[0] != "--silent=1" || args[2] != "--source=launcher" ||
        args[1].rfind(kPathOption, 0) != 0) {
        return {};
    }
    const std::string folder = args[1].substr(kPathOption.size());
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos) {
        return {};
    }
    return folder;
}

int Install(const std::string& installer, const std::string& folder) {
    const sigset_t ending = EndingSignals();
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    // Its standard error may be a pipe whose reader has gone: a line said then must not end the run.
    signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    const fs::path install(folder);
    fs::create_directories(install, ec);
    PULIB::ProgramPlacement placement;
    std::string error;
    if (!placement.Begin(folder, &error)) {
        Say(error);
        return kExitPlace;
    }
    if (placement.recovery().result != PULIB::RecoveryResult::kNothing) {
        Say(placement.recovery().text);
    }
    const fs::path staging = placement.StagingFolder();
    const fs::path archive = staging / "payload.7z";
    if (!ReadPayload(installer, archive.string(), &error)) {
        return Fail(placement, kExitPayload, error);
    }
    if (const int signal = PendingEndingSignal()) {
        return EndOnSignal(placement, signal);
    }
    const fs::path unpacked = staging / "unpacked";
    PULIB::C7zUtils extractor;
    const auto observer = std::make_shared<StopOnSignal>();
    extractor.SetObserver(observer);
    const int extracted = extractor.Extract(PULIB::Utf8ToWide(archive.string()),
                                            PULIB::Utf8ToWide(unpacked.string()), false, L"");
    if (const int signal = PendingEndingSignal()) {
        return EndOnSignal(placement, signal);
    }
    const fs::path root = placement.NewFilesFolder();
    std::vector<fs::path> files;
    const bool unpacked_whole =
        extracted == 0 && fs::is_directory(fs::symlink_status(unpacked / kPayloadRoot, ec));
    if (unpacked_whole) {
        fs::rename(unpacked / kPayloadRoot, root, ec);
    }
    if (!unpacked_whole || ec || !ListFiles(root, files) || files.empty()) {
        return Fail(placement, kExitPayload, "the payload cannot be unpacked: " + std::to_string(extracted));
    }
    std::vector<std::string> relative;
    for (const fs::path& file : files) {
        relative.push_back(file.string());
    }
    if (!placement.Prepare(relative, &error)) {
        return Fail(placement, kExitPlace, error);
    }
    while (placement.placed() < placement.size()) {
        if (const int signal = PendingEndingSignal()) {
            return EndOnSignal(placement, signal);
        }
        if (!placement.PlaceNext(&error)) {
            return Fail(placement, kExitPlace, error);
        }
    }
    if (const int signal = PendingEndingSignal()) {
        return EndOnSignal(placement, signal);
    }

    // From here to the end a signal waits: the uninstall key is written whole (no temp file of the registry
    // is left), and once it is, the placement is past its point of no return and finishes.
    const std::string env_id = EnvIdOf(install / kVersionFile);
    PULIB::CRegistry registry;
    const std::wstring key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + PULIB::Utf8ToWide(env_id) + L"}_is1";
    const std::wstring launcher = PULIB::Utf8ToWide(kLauncherName);
    if (env_id.empty() ||
        registry.WriteValue(key, L"InstallLocation", install.wstring(), PULIB::kRegSz) != 0 ||
        registry.WriteValue(key, L"LauncherName", launcher, PULIB::kRegSz) != 0 ||
        registry.WriteValue(key, L"DisplayIcon", (install / kLauncherName).wstring(), PULIB::kRegSz) != 0) {
        return Fail(placement, kExitRegistry,
                    "cannot write the uninstall key (environment id \"" + env_id + "\")");
    }
    if (!placement.Commit(&error)) {
        return Fail(placement, kExitPlace, error);
    }
    if (const int signal = PendingEndingSignal()) {
        Say(std::string("SIG") + sigabbrev_np(signal) +
            " came once the new files were in place; the installation finishes");
    }
    if (!placement.Finish(&error)) {
        // Every file is in; the next start removes what is left.
        Say(error);
    }
    return kExitOk;
}

}  // namespace launcher_setup
