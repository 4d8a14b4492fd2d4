/*
 * Answers the upgrade support's store calls from one FakeStoreValues record under a mutex. The two
 * upgrade packs are file-backed objects pointing at fixed JSON files under the program folder.
 * Each getter copies the whole record through Values and reads one field, so one call sees a
 * consistent snapshot but two calls may see different edits. The game-side path methods all derive
 * from PathForGameDir, so setting game_path, directly or through SaveGameInfo, moves the temp and
 * gid paths with it.
 */
#include "upgrade/testing/fake_upgrade_stores.h"

#include "pulib/files.h"
#include "pulib/paths.h"

namespace um {

// Holds the pack's file path and hands the installed-code callback to IUpgradePack; GetFilePath
// just answers the path.
class FakeUpgradeStores::FilePack final : public IUpgradePack {
public:
    FilePack(std::wstring path, InstalledCode installed_code)
        : IUpgradePack(std::move(installed_code)), path_(std::move(path)) {}
    ~FilePack() = default;
    std::wstring GetFilePath() override { return path_; }

private:
    const std::wstring path_;
};

FakeUpgradeStores::FakeUpgradeStores(std::wstring program_dir) : program_dir_(std::move(program_dir)) {
    // The default path is set before the packs are built and is kept unless a test edits it.
    values_.default_game_path = program_dir_ + L"/Demo Game/game";
    // The callback calls GetGameVerCode at each use, so edits to game_ver_code made after
    // construction reach both packs. It captures this, and the packs are owned by this object.
    const auto installed = [this] { return GetGameVerCode(); };
    game_pack_ = std::make_unique<FilePack>(program_dir_ + L"/save/gamepack.json", installed);
    launcher_pack_ = std::make_unique<FilePack>(program_dir_ + L"/save/launcher.json", installed);
}

FakeUpgradeStores::~FakeUpgradeStores() = default;

void FakeUpgradeStores::Edit(const std::function<void(FakeStoreValues&)>& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    edit(values_);
}

FakeStoreValues FakeUpgradeStores::Values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
}

std::wstring FakeUpgradeStores::GetGamePath() {
    return Values().game_path;
}

std::wstring FakeUpgradeStores::GetDefaultPathForGame() {
    return Values().default_game_path;
}

bool FakeUpgradeStores::IsGamePathExist() {
    const std::wstring path = GetGamePath();
    // An empty game_path answers false without asking the file system; the default path is not
    // tried here.
    return !path.empty() && PULIB::IsDirExist(path);
}

std::int64_t FakeUpgradeStores::GetGameVerCode() {
    return Values().game_ver_code;
}

bool FakeUpgradeStores::HasGameVerCode() {
    // Both the initial -1 and 0 count as no version code.
    return GetGameVerCode() > 0;
}

std::shared_future<int> FakeUpgradeStores::SaveGameInfo(const std::wstring& path, const std::wstring& version,
                                                        std::int32_t ver_code) {
    std::shared_future<int> saved;
    // All four fields change in one Edit, so readers see the path, version and code together.
    // ver_code is widened into the 64-bit field.
    Edit([&](FakeStoreValues& values) {
        values.game_path = path;
        values.game_version = version;
        values.game_ver_code = ver_code;
        ++values.save_game_info_calls;
        saved = values.game_info_saved;
    });
    // A default shared_future is not valid, so when the test set no answer, a ready future holding
    // 0 is returned.
    if (!saved.valid()) {
        std::promise<int> written;
        written.set_value(0);
        saved = written.get_future().share();
    }
    return saved;
}

std::int32_t FakeUpgradeStores::GetUpgradeThreadNum() {
    return Values().upgrade_thread_num;
}

std::int32_t FakeUpgradeStores::GetCrossVersionPolicy() {
    return Values().cross_version_policy;
}

std::int32_t FakeUpgradeStores::GetLauncherVersionCode() {
    return Values().launcher_version_code;
}

std::string FakeUpgradeStores::GetLauncherEnv() {
    return Values().launcher_env;
}

std::string FakeUpgradeStores::GetVornEnvId() {
    return Values().vorn_env_id;
}

bool FakeUpgradeStores::IsUat() {
    // Only the exact text "uat" counts.
    return GetVornEnvId() == "uat";
}

std::wstring FakeUpgradeStores::PathForGameDir() {
    const FakeStoreValues values = Values();
    // Falls back to default_game_path whenever game_path is empty, so the paths below follow
    // SaveGameInfo's path once it is stored.
    return values.game_path.empty() ? values.default_game_path : values.game_path;
}

std::wstring FakeUpgradeStores::PathForTempVerDir(std::int32_t ver_code) {
    // No separator is inserted between the parent folder and "temp/". Example: ver_code 42 answers
    // parent + "temp/42", and PathForGamePackZip then appends "/gamepack.zip".
    return PULIB::GetParentDir(PathForGameDir()) + L"temp/" + std::to_wstring(ver_code);
}

std::wstring FakeUpgradeStores::PathForGamePackZip(std::int32_t ver_code) {
    return PathForTempVerDir(ver_code) + L"/gamepack.zip";
}

std::wstring FakeUpgradeStores::PathForGamePackZipVolume(std::int32_t ver_code) {
    return PathForTempVerDir(ver_code) + L"/gamepack.zip.001";
}

std::wstring FakeUpgradeStores::PathForGameGidFile() {
    return PULIB::GetParentDir(PathForGameDir()) + L"save/gid.txt";
}

// Unlike the game gid file, this path depends only on the program folder given at construction.
std::wstring FakeUpgradeStores::PathForLauncherGidFile() {
    return program_dir_ + L"/save/gid.txt";
}

// The flag is ignored; stable_info_ok is the answer.
bool FakeUpgradeStores::InitStableInfo(bool) {
    return Values().stable_info_ok;
}

std::int64_t FakeUpgradeStores::GetStableVersionCode() {
    return Values().stable_version_code;
}

// The reference stays valid while this fake lives.
IUpgradePack& FakeUpgradeStores::GameUpgradePack() {
    return *game_pack_;
}

IUpgradePack& FakeUpgradeStores::LauncherUpgradePack() {
    return *launcher_pack_;
}

}  // namespace um
