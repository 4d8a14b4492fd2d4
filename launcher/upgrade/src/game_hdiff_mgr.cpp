/*
 * Loads a list of file paths with MD5 digests from a JSON file into a mutex-guarded vector, and
 * removes that file on request. Init records the file's location and empties the list first. It
 * then reads and decodes the text outside the lock, and publishes the entries only when every
 * entry parses and every path joins onto the game folder, so a failed load leaves the list empty.
 * GetFilePath prefers the stored location and otherwise derives one in the game folder; files
 * hands out a copy taken under the lock.
 */
#include "upgrade/game_hdiff_mgr.h"

#include "json/njson.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "timber/timber.h"
#include "upgrade/upgrade_stores.h"

namespace um {
namespace {

// A text member, or empty when it is missing or null; false when it is something else.
bool ReadText(const nlohmann::json& entry, const char* key, std::string& out) {
    // A missing or null member counts as empty text, so optional fields still parse; any other
    // non-string type rejects the whole entry.
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        out.clear();
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// The entries of the decoded text; false when the text is invalid.
bool ParseList(const std::string& text, const std::wstring& game_dir, std::vector<HDiffFile>& out) {
    nlohmann::json root;
    if (!json_from_str(text, root) || !root.is_object()) {
        return false;
    }
    const auto files = root.find("files");
    // A list with no "files" member, or a null one, is valid and empty.
    if (files == root.end() || files->is_null()) {
        return true;
    }
    if (!files->is_array()) {
        return false;
    }
    for (const nlohmann::json& item : *files) {
        HDiffFile entry;
        if (!item.is_object() || !ReadText(item, "path", entry.path) || !ReadText(item, "md5", entry.md5)) {
            return false;
        }
        std::wstring joined;
        // The joined path only proves that the entry stays inside the game folder; the entry keeps
        // its path as written, and one refused path rejects the whole list.
        if (!PULIB::JoinUntrustedPath(game_dir, entry.path, joined)) {
            TLOGE("hdiff.dat path refused. path = %s.", entry.path.c_str());
            return false;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool CGameHDiffMgr::Init(const std::wstring& path, HDiffLoadResult* result) {
    FUNC_TRACE();
    // Reports kRead, kMissing or kInvalid through result when it is given; only kRead makes Init
    // return true.
    auto answer = [result](HDiffLoadResult value) {
        if (result != nullptr) {
            *result = value;
        }
        return value == HDiffLoadResult::kRead;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.clear();
        file_path_ = path;
    }
    const std::wstring file = GetFilePath();
    if (file.empty() || PULIB::GetPathType(file.c_str()) == 0) {
        TLOGE("hdiff.dat data is empty.");
        return answer(HDiffLoadResult::kMissing);
    }
    std::string text;
    if (!Load(text, true) || text.empty()) {
        TLOGE("hdiff.dat data is empty.");
        return answer(HDiffLoadResult::kInvalid);
    }
    std::vector<HDiffFile> files;
    if (!ParseList(text, GetUpgradeStores()->GetGamePath(), files)) {
        TLOGE("json format illegal. ");
        return answer(HDiffLoadResult::kInvalid);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    files_ = std::move(files);
    return answer(HDiffLoadResult::kRead);
}

void CGameHDiffMgr::Clear() {
    FUNC_TRACE();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.clear();
    }
    const std::wstring file = GetFilePath();
    if (!file.empty()) {
        PULIB::RemoveFile(file.c_str());
    }
}

std::wstring CGameHDiffMgr::GetFilePath() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_path_.empty()) {
            return file_path_;
        }
    }
    const std::wstring game_dir = GetUpgradeStores()->GetGamePath();
    // Without a game folder there is no list: never a file in the root folder.
    return game_dir.empty() ? std::wstring() : game_dir + L"/hdiff.dat";
}

std::vector<HDiffFile> CGameHDiffMgr::files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

}  // namespace um
