/*
 * Reads the toolbar description and keeps it in a singleton guarded by mutex_. The description is
 * a JSON object whose "toolbar" array holds items with optional sub_menu entries. Init loads the
 * stored file only when the path names a file directly inside the save folder. Save writes new
 * text through IEncryptedFile, and both Init and Save end in Parse, which swaps in the whole list
 * at once, so GetToolbar copies never see half a list. Clear empties the list and deletes the
 * file, while ImagePath and CheckImagesExist map icon and picture URLs to files in an image
 * folder.
 */
#include "home/toolbar_mgr.h"

#include <utility>

#include "home_package_json.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/url.h"
#include "store/json_base.h"
#include "store/store_host.h"
#include "timber/func_trace.h"
#include "timber/timber.h"

namespace {

void ReadSubMenuEntry(home_json::FieldReader& reader, const Json::Value& value, ToolbarSubMenuItem& entry) {
    reader.Int(value, "type", entry.type);
    reader.String(value, "url", entry.url);
    reader.String(value, "name", entry.name);
    reader.Int(value, "sort", entry.sort);
}

void ReadToolbarItem(home_json::FieldReader& reader, const Json::Value& value, ToolbarItem& item) {
    reader.String(value, "name", item.name);
    reader.String(value, "url", item.url);
    reader.Int(value, "type", item.type);
    reader.String(value, "icon", item.icon);
    reader.String(value, "icon_hover", item.icon_hover);
    reader.String(value, "tip", item.tip);
    reader.Int(value, "is_show", item.is_show);
    reader.Int(value, "sub_menu_flag", item.sub_menu_flag);
    reader.Int(value, "sort", item.sort);
    // sub_menu is walked only when Member hands it back under the isArray check; otherwise the
    // item keeps an empty sub-menu.
    if (const Json::Value* entries = reader.Member(value, "sub_menu", &Json::Value::isArray)) {
        for (const Json::Value& entry : *entries)
            ReadSubMenuEntry(reader, entry, item.sub_menu.emplace_back());
    }
}

}  // namespace

// Returns false only when the text isn't JSON, and then items is left untouched. When the reader
// reports failure, true is still returned, but with an empty list.
bool ReadToolbarItems(const std::string& text, std::vector<ToolbarItem>& items) {
    Json::Value root;
    if (!CJsonBase::ParseText(text, root))
        return false;
    std::vector<ToolbarItem> read;
    home_json::FieldReader reader("toolbar");
    if (const Json::Value* list = reader.Member(root, "toolbar", &Json::Value::isArray)) {
        for (const Json::Value& value : *list)
            ReadToolbarItem(reader, value, read.emplace_back());
    }
    if (reader.failed())
        read.clear();
    items = std::move(read);
    return true;
}

CToolbarMgr& CToolbarMgr::GetInstance() {
    // The instance is of a local subclass, built on the first call (thread-safe under C++ static
    // initialisation) and kept until program exit.
    struct Instance : CToolbarMgr {};
    static Instance instance;
    return instance;
}

bool CToolbarMgr::IsInSaveDir(const std::wstring& path) const {
    return home_json::IsFileDirectlyIn(path, GetSaveDir());
}

bool CToolbarMgr::Init(const std::wstring& path) {
    FUNC_TRACE();
    // An empty path, a non-file and a file outside the save folder are all rejected; the log says
    // "empty" for each of them.
    if (path.empty() || !PULIB::IsFile(path.c_str()) || !IsInSaveDir(path)) {
        TLOGE("[toolbar]: file path is empty.path: %s", PULIB::WideToUtf8(path).c_str());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        data_file_path_ = path;
    }
    std::string text;
    // A failed load or empty content returns before Parse, so the previous list stays.
    if (!Load(text, false) || text.empty()) {
        TLOGE("[toolbar]: data is empty.");
        return false;
    }
    return Parse(text);
}

bool CToolbarMgr::Parse(const std::string& text) {
    std::vector<ToolbarItem> items;
    // On invalid JSON items stays empty, so the stored list is still replaced, by an empty one.
    const bool ok = ReadToolbarItems(text, items);
    if (!ok)
        TLOGE("[toolbar]: json format illegal.data: %s", text.c_str());
    std::lock_guard lock(mutex_);
    toolbar_ = std::move(items);
    return ok;
}

bool CToolbarMgr::Save(const std::string& text) {
    const std::wstring path = GetDataFilePath();
    // The folder is created first and its result ignored; a failure shows up in the save itself.
    PULIB::CreateDirs(PULIB::GetDirPart(path));
    if (!IEncryptedFile::Save(text, false)) {
        TLOGE("[toolbar]: save info failed.");
        return false;
    }
    return Parse(text);
}

bool CToolbarMgr::Clear() {
    {
        std::lock_guard lock(mutex_);
        toolbar_.clear();
    }
    const std::wstring path = GetDataFilePath();
    // The list is emptied even when the file lies outside the save folder and is kept; the result
    // tells only whether a file was removed.
    if (!IsInSaveDir(path))
        return false;
    return PULIB::RemoveFile(path.c_str()) == 0;
}

std::wstring CToolbarMgr::GetDataFilePath() {
    std::lock_guard lock(mutex_);
    // Once set by Init or built here, the path stays cached, so a later language change doesn't
    // move it. With language "en" it is the save folder plus "en.json".
    if (data_file_path_.empty())
        data_file_path_ = GetSaveDir() + PULIB::Utf8ToWide(lau::GetStoreHost()->CurrentLanguage()) + L".json";
    return data_file_path_;
}

std::wstring CToolbarMgr::GetSaveDir() const {
    return PULIB::GetModuleDir() + L"/save/toolbar/";
}

std::string CToolbarMgr::GetImageTempDir(const std::string& language, bool use_default) const {
    return PULIB::WideToUtf8(PULIB::GetModuleDir()) + "/temp/launcher/toolbar_image_temp/" +
           (use_default ? std::string("DEFAULT") : language) + "/";
}

std::string CToolbarMgr::ImagePath(const std::string& image_dir, const std::string& url) {
    const std::string name = PULIB::GetUrlFileName(url);
    std::string path;
    // An empty URL file name, an empty folder, or a join that JoinUntrustedPath refuses all give
    // an empty path, meaning no image.
    if (name.empty() || image_dir.empty() || !PULIB::JoinUntrustedPath(image_dir, name, path))
        return {};
    return path;
}

// The first argument is unused. Each item's icon file must exist; sub-menu pictures (type 1) are
// checked only for items whose sub_menu_flag is 1. An empty toolbar counts as complete.
bool CToolbarMgr::CheckImagesExist(const std::string&, const std::string& image_dir) const {
    const auto present = [&](const std::string& url) {
        const std::string path = ImagePath(image_dir, url);
        return !path.empty() && PULIB::IsFile(PULIB::Utf8ToWide(path).c_str());
    };
    for (const ToolbarItem& item : GetToolbar()) {
        if (!present(item.icon))
            return false;
        if (item.sub_menu_flag != 1)
            continue;
        for (const ToolbarSubMenuItem& entry : item.sub_menu) {
            if (entry.type == 1 && !present(entry.url))
                return false;
        }
    }
    return true;
}

std::vector<ToolbarItem> CToolbarMgr::GetToolbar() const {
    std::lock_guard lock(mutex_);
    return toolbar_;
}
