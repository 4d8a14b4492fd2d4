#include "setup_install.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "pulib/7z_utils.h"
#include "pulib/encrypted_file.h"
#include "pulib/files.h"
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

// What one placed file needs to be undone.
struct Placed {
    fs::path target;
    fs::path backup;  // empty: there was no old file
};

void Undo(const std::vector<Placed>& placed) {
    std::error_code ec;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (it->backup.empty()) {
            fs::remove(it->target, ec);
        } else {
            fs::rename(it->backup, it->target, ec);
            if (ec) {
                Say("cannot put back " + it->target.string() + ": " + ec.message());
            }
        }
    }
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
    std::error_code ec;
    const fs::path install(folder);
    fs::create_directories(install, ec);
    const fs::path staging = install / kStagingName;
    fs::remove_all(staging, ec);  // ours, left by a killed run
    if (!fs::create_directory(staging, ec)) {
        Say("cannot make " + staging.string());
        return kExitPayload;
    }
    const auto cleanup = [&] { fs::remove_all(staging, ec); };

    const fs::path archive = staging / "payload.7z";
    std::string error;
    if (!ReadPayload(installer, archive.string(), &error)) {
        Say(error);
        cleanup();
        return kExitPayload;
    }
    const fs::path unpacked = staging / "unpacked";
    PULIB::C7zUtils extractor;
    const int extracted = extractor.Extract(PULIB::Utf8ToWide(archive.string()),
                                            PULIB::Utf8ToWide(unpacked.string()), false, L"");
    const fs::path root = unpacked / kPayloadRoot;
    std::vector<fs::path> files;
    if (extracted != 0 || !fs::is_directory(fs::symlink_status(root, ec)) || !ListFiles(root, files) ||
        files.empty()) {
        Say("the payload cannot be unpacked: " + std::to_string(extracted));
        cleanup();
        return kExitPayload;
    }

    std::vector<Placed> placed;
    const fs::path backups = staging / "backup";
    for (const fs::path& relative : files) {
        std::wstring joined;
        if (!PULIB::JoinUntrustedPath(install.wstring(), relative.wstring(), joined)) {
            Say("refused entry " + relative.string());
            Undo(placed);
            cleanup();
            return kExitPlace;
        }
        const fs::path target(joined);
        Placed step{target, {}};
        fs::create_directories(target.parent_path(), ec);
        if (fs::exists(fs::symlink_status(target, ec))) {
            step.backup = backups / relative;
            fs::create_directories(step.backup.parent_path(), ec);
            fs::rename(target, step.backup, ec);
            if (ec) {
                Say("cannot move aside " + target.string() + ": " + ec.message());
                Undo(placed);
                cleanup();
                return kExitPlace;
            }
        }
        fs::rename(root / relative, target, ec);
        if (ec) {
            Say("cannot place " + target.string() + ": " + ec.message());
            placed.push_back(step);
            Undo(placed);
            cleanup();
            return kExitPlace;
        }
        placed.push_back(step);
    }

    const std::string env_id = EnvIdOf(install / kVersionFile);
    PULIB::CRegistry registry;
    const std::wstring key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + PULIB::Utf8ToWide(env_id) + L"}_is1";
    const std::wstring launcher = PULIB::Utf8ToWide(kLauncherName);
    if (env_id.empty() ||
        registry.WriteValue(key, L"InstallLocation", install.wstring(), PULIB::kRegSz) != 0 ||
        registry.WriteValue(key, L"LauncherName", launcher, PULIB::kRegSz) != 0 ||
        registry.WriteValue(key, L"DisplayIcon", (install / kLauncherName).wstring(), PULIB::kRegSz) != 0) {
        Say("cannot write the uninstall key (environment id \"" + env_id + "\")");
        Undo(placed);
        cleanup();
        return kExitRegistry;
    }
    cleanup();
    return kExitOk;
}

}  // namespace launcher_setup
