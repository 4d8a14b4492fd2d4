/*
 * Locates and manages the launcher's upgrade folders: a "sandbox" beside the game folder holding
 * dst, patch and ver.dat, and numbered work folders beside the stores' temp version folders. A
 * folder is adopted or deleted only when it is a real directory holding the mark file that the
 * launcher writes when it creates the folder. Existing folders without the mark are refused. Paths
 * are normalised lexically before comparison, and removal deletes the contents first and the mark
 * last, so a partly failed removal leaves a folder that is still marked and can be deleted later.
 * The game folder comes from the stores.
 */
#include "upgrade/upgrade_sandbox.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "timber/timber.h"
#include "upgrade/upgrade_stores.h"

namespace fs = std::filesystem;

namespace um {
namespace {

// Written into each folder the launcher creates; IsMarked checks only that the mark is a regular
// file, not its contents.
constexpr char kMarkText[] = "Work folder of the launcher's game upgrades; deleted when an upgrade ends.\n";

fs::path ToPath(const std::wstring& path) {
    return fs::path(PULIB::WideToUtf8(path));
}

// Built once, on first use.
const fs::path& MarkName() {
    static const fs::path name = ToPath(CUpgradeSandbox::kMarkName);
    return name;
}

// The absolute path without "//", "." and ".." and without a trailing separator; empty for a relative
// or empty path.
fs::path Normal(const std::wstring& path) {
    fs::path normal = ToPath(path).lexically_normal();
    if (!normal.is_absolute())
        return {};
    if (!normal.has_filename() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

// Compares whole components, so base itself counts as inside, while "/sandbox2" is not inside
// "/sandbox", as a string prefix test would wrongly say.
bool IsInside(const fs::path& path, const fs::path& base) {
    const auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end();
}

// A real folder (not a link) holding the mark as a regular file.
bool IsMarked(const fs::path& root) {
    // A failed status query gives type none, which makes the folder count as unmarked.
    std::error_code error;
    return fs::symlink_status(root, error).type() == fs::file_type::directory &&
           fs::symlink_status(root / MarkName(), error).type() == fs::file_type::regular;
}

// The number a work folder's name gives, when the name is a decimal integer as std::to_wstring writes it,
// alone or followed by "-<k>".
bool WorkNumber(const fs::path& path, std::int32_t& number) {
    std::string name = path.filename().string();
    if (const std::size_t dash = name.find('-', 1); dash != std::string::npos) {
        const std::string tail = name.substr(dash + 1);
        if (tail.size() != 1 || tail[0] < '1' || tail[0] > '9')
            return false;
        name.resize(dash);
    }
    if (name.empty() || name == "-" || (name.size() > 1 && (name[0] == '0' || name.starts_with("-0"))))
        return false;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    return error == std::errc() && end == name.data() + name.size();
}

// Deletes everything in folder, its mark last, then folder itself; links are removed, not followed.
bool RemoveTree(const fs::path& folder) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(folder, error).type();
    if (type == fs::file_type::not_found)
        return true;
    bool whole = true;
    if (type == fs::file_type::directory) {
        fs::directory_iterator entries(folder, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            // The mark is skipped here and removed last, so while any entry remains the folder is
            // still recognised as the launcher's.
            if (entries->path().filename() == MarkName())
                continue;
            std::error_code removal;
            fs::remove_all(entries->path(), removal);
            if (removal) {
                TLOGE("work folder entry %s cannot be removed: %s", entries->path().c_str(),
                      removal.message().c_str());
                whole = false;
            }
        }
        // A listing error stops the loop and fails without touching the folder or its mark.
        if (error) {
            TLOGE("work folder %s cannot be listed: %s", folder.c_str(), error.message().c_str());
            return false;
        }
        if (!whole)
            return false;
        // Reached only when every entry went; the folder removal below then fails if the mark
        // could not be deleted.
        fs::remove(folder / MarkName(), error);
    }
    fs::remove(folder, error);
    if (error) {
        TLOGE("work folder %s cannot be removed: %s", folder.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

// Uses the configured game path when it exists, otherwise the default one.
std::wstring CUpgradeSandbox::GameDir() {
    const std::shared_ptr<UpgradeStores> stores = GetUpgradeStores();
    return stores->IsGamePathExist() ? stores->GetGamePath() : stores->GetDefaultPathForGame();
}

std::wstring CUpgradeSandbox::GetRootDir() {
    // "sandbox" is appended straight to GetParentDir's text, with no separator added here.
    const std::wstring parent = PULIB::GetParentDir(GameDir());
    return parent.empty() ? std::wstring() : parent + L"sandbox";
}

// Empty when there is no root, so callers never get a relative path.
std::wstring CUpgradeSandbox::InSandbox(const wchar_t* name) {
    const std::wstring root = GetRootDir();
    return root.empty() ? std::wstring() : root + L"/" + name;
}

std::wstring CUpgradeSandbox::GetDstDir() {
    return InSandbox(L"dst");
}

std::wstring CUpgradeSandbox::GetPatchDir() {
    return InSandbox(L"patch");
}

std::wstring CUpgradeSandbox::GetVerDatPath() {
    return InSandbox(L"ver.dat");
}

// The game's own ver.dat, unlike GetVerDatPath, which points into the sandbox.
std::wstring CUpgradeSandbox::GetGameVerDatPath() {
    const std::wstring game = GameDir();
    return game.empty() ? std::wstring() : PULIB::AppendBackslash(game) + L"ver.dat";
}

std::wstring CUpgradeSandbox::GetAppDir() {
    return PULIB::GetModuleDir();
}

std::wstring CUpgradeSandbox::GetSaveDir() {
    return GetAppDir() + L"/save";
}

std::wstring CUpgradeSandbox::GetTempDir() {
    return GetAppDir() + L"/temp";
}

std::wstring CUpgradeSandbox::GetGamePackPath() {
    return GetSaveDir() + L"/gamepack.json";
}

// The root must be new or already marked. Then anything that is not a folder at dst or patch is
// removed; missing folders are not created here.
bool CUpgradeSandbox::Init() {
    FUNC_TRACE();
    const std::wstring root = GetRootDir();
    if (root.empty()) {
        TLOGE(L"game folder %s has no parent folder: no sandbox.", GameDir().c_str());
        return false;
    }
    if (!PrepareMarked(ToPath(root), L"sandbox"))
        return false;
    // Inside our own sandbox anything in the place of a work folder is ours to replace.
    for (const wchar_t* name : {L"dst", L"patch"}) {
        const fs::path folder = ToPath(root) / ToPath(name);
        std::error_code error;
        const fs::file_type type = fs::symlink_status(folder, error).type();
        if (type == fs::file_type::directory || type == fs::file_type::not_found)
            continue;
        TLOGW("%s in the sandbox is not a folder: it is replaced by one.", folder.c_str());
        // fs::remove deletes a link itself, not its target.
        fs::remove(folder, error);
        if (error) {
            TLOGE("%s cannot be removed: %s", folder.c_str(), error.message().c_str());
            return false;
        }
    }
    return true;
}

// A relative or empty path is refused before any folder is touched.
bool CUpgradeSandbox::PrepareWorkDir(const std::wstring& path) {
    FUNC_TRACE();
    const fs::path folder = Normal(path);
    return !folder.empty() && PrepareMarked(folder, L"work folder");
}

bool CUpgradeSandbox::PrepareMarked(const fs::path& folder, const wchar_t* what) {
    std::error_code error;
    // Anything already there, whether a file, a link or an unmarked folder, is refused.
    if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) {
        if (IsMarked(folder))
            return true;
        TLOGE(L"%s %s was not made by the launcher: it is not used.", what,
              PULIB::Utf8ToWide(folder.string()).c_str());
        return false;
    }
    const std::wstring wide = PULIB::Utf8ToWide(folder.string());
    PULIB::CreateDirs(wide);
    // Creation is confirmed by reading the status again, which also rejects a link made in the
    // meantime.
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory) {
        TLOGE(L"%s %s cannot be created.", what, wide.c_str());
        return false;
    }
    const std::wstring mark = wide + L"/" + kMarkName;
    if (!PULIB::WriteBufferToFile(mark, kMarkText, sizeof(kMarkText) - 1)) {
        TLOGE(L"%s mark %s cannot be written.", what, mark.c_str());
        return false;
    }
    return true;
}

// Removes the whole sandbox through RemoveWorkDir, so the same mark check guards it.
void CUpgradeSandbox::DeInit() {
    FUNC_TRACE();
    const std::wstring root = GetRootDir();
    if (root.empty()) {
        TLOGE(L"game folder %s has no parent folder: no sandbox.", GameDir().c_str());
        return;
    }
    std::error_code error;
    if (fs::symlink_status(ToPath(root), error).type() == fs::file_type::not_found)
        return;
    RemoveWorkDir(root);
}

// There are two accepted cases. One is any path inside the sandbox root, or the root itself, while
// the root is marked; entries there need no mark of their own. The other is a numbered folder that
// sits in the same parent as PathForTempVerDir of its number and is itself marked, for example
// ".../tmp/105-2" when that path for 105 is ".../tmp/105".
bool CUpgradeSandbox::IsRemovableWorkDir(const std::wstring& path) {
    const fs::path target = Normal(path);
    if (target.empty())
        return false;
    const fs::path root = Normal(GetRootDir());
    if (!root.empty() && IsInside(target, root) && IsMarked(root))
        return true;
    std::int32_t number = 0;
    return WorkNumber(target, number) &&
           target.parent_path() == Normal(GetUpgradeStores()->PathForTempVerDir(number)).parent_path() &&
           IsMarked(target);
}

bool CUpgradeSandbox::RemoveWorkDir(const std::wstring& path) {
    FUNC_TRACE();
    std::error_code error;
    const fs::path target = Normal(path);
    // An absent target counts as removed. A relative path skips this test and is refused by
    // IsRemovableWorkDir.
    if (!target.empty() && fs::symlink_status(target, error).type() == fs::file_type::not_found)
        return true;  // nothing to delete
    if (!IsRemovableWorkDir(path)) {
        TLOGW(L"%s is not a work folder of the launcher: it stays.", path.c_str());
        return false;
    }
    return RemoveTree(Normal(path));
}

}  // namespace um
