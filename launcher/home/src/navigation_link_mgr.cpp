/*
 * Keeps the navigation links read from a JSON file in the save folder and hands them out under a
 * mutex. Init checks that the file lies directly in the save folder, records its path, loads its
 * text and passes it to Parse, which replaces the list held in memory. Save writes new text and
 * parses it the same way. Clear empties the list and deletes the file. GetDataFilePath falls back
 * to a file named after the current language when no path was recorded. ReadNavigationLinks is the
 * JSON reader that the package download also uses.
 */
#include "home/navigation_link_mgr.h"

#include <utility>

#include "home/toolbar_mgr.h"
#include "home_package_json.h"
#include "pulib/files.h"
#include "pulib/paths.h"
#include "pulib/strings.h"
#include "store/json_base.h"
#include "store/store_host.h"
#include "timber/func_trace.h"
#include "timber/timber.h"

// Returns false only when the text is not JSON. A missing or non-array "navigationlink" member
// gives an empty list, and any field the reader reports as failed drops every link, though the
// result is still true.
bool ReadNavigationLinks(const std::string& text, std::vector<NavigationLinkItem>& links) {
    Json::Value root;
    if (!CJsonBase::ParseText(text, root))
        return false;
    std::vector<NavigationLinkItem> read;
    home_json::FieldReader reader("navigationlink");
    if (const Json::Value* list = reader.Member(root, "navigationlink", &Json::Value::isArray)) {
        for (const Json::Value& value : *list) {
            NavigationLinkItem& link = read.emplace_back();
            reader.String(value, "url", link.url);
            reader.String(value, "icon", link.icon);
            reader.String(value, "icon_hover", link.icon_hover);
        }
    }
    if (reader.failed())
        read.clear();
    links = std::move(read);
    return true;
}

NavigationLinkMgr& NavigationLinkMgr::GetInstance() {
    struct Instance : NavigationLinkMgr {};
    // The function-local static is built once, on the first call, and C++11 makes that
    // initialisation thread-safe.
    static Instance instance;
    return instance;
}

bool NavigationLinkMgr::Init(const std::wstring& path) {
    FUNC_TRACE();
    if (path.empty() || !PULIB::IsFile(path.c_str()) || !home_json::IsFileDirectlyIn(path, GetSaveDir())) {
        TLOGE("[navigationlink]: file path is empty.path: %s", PULIB::WideToUtf8(path).c_str());
        return false;
    }
    {
        // The path is recorded only after the checks above, so a rejected path never becomes the
        // one GetDataFilePath returns.
        std::lock_guard lock(mutex_);
        data_file_path_ = path;
    }
    std::string text;
    if (!Load(text, false) || text.empty()) {
        TLOGE("[navigationlink]: data is empty.");
        return false;
    }
    return Parse(text);
}

// When the text does not parse, the list is still replaced, by an empty one, so stale links do not
// outlive bad text.
bool NavigationLinkMgr::Parse(const std::string& text) {
    std::vector<NavigationLinkItem> links;
    const bool ok = ReadNavigationLinks(text, links);
    if (!ok)
        TLOGE("[navigationlink]: json format illegal.data: %s", text.c_str());
    std::lock_guard lock(mutex_);
    links_ = std::move(links);
    return ok;
}

bool NavigationLinkMgr::Save(const std::string& text) {
    const std::wstring path = GetDataFilePath();
    PULIB::CreateDirs(PULIB::GetDirPart(path));
    if (!IEncryptedFile::Save(text, false)) {
        TLOGE("[navigationlink]: save info failed.");
        return false;
    }
    return Parse(text);
}

void NavigationLinkMgr::Clear() {
    {
        std::lock_guard lock(mutex_);
        links_.clear();
    }
    const std::wstring path = GetDataFilePath();
    if (home_json::IsFileDirectlyIn(path, GetSaveDir()))
        PULIB::RemoveFile(path.c_str());
}

std::wstring NavigationLinkMgr::GetDataFilePath() {
    std::lock_guard lock(mutex_);
    // For example, with no recorded path and the current language "en", this gives <module
    // dir>/save/navigationlink/en.json, which is then kept for later calls.
    if (data_file_path_.empty())
        data_file_path_ = GetSaveDir() + PULIB::Utf8ToWide(lau::GetStoreHost()->CurrentLanguage()) + L".json";
    return data_file_path_;
}

std::wstring NavigationLinkMgr::GetSaveDir() const {
    return PULIB::GetModuleDir() + L"/save/navigationlink/";
}

std::string NavigationLinkMgr::GetImageTempDir(const std::string& language, bool use_default) const {
    // For example, "fr" without use_default gives <module
    // dir>/temp/launcher/navigationlink_image_temp/fr/; with use_default the folder is "DEFAULT"
    // instead.
    return PULIB::WideToUtf8(PULIB::GetModuleDir()) + "/temp/launcher/navigationlink_image_temp/" +
           (use_default ? std::string("DEFAULT") : language) + "/";
}

bool NavigationLinkMgr::CheckImagesExist(const std::string& image_dir) const {
    const std::vector<NavigationLinkItem> links = GetLinks();
    // An empty list counts as missing images. Only each link's normal icon is checked, not its
    // hover icon.
    if (links.empty())
        return false;
    for (const NavigationLinkItem& link : links) {
        const std::string path = CToolbarMgr::ImagePath(image_dir, link.icon);
        if (path.empty() || !PULIB::IsFile(PULIB::Utf8ToWide(path).c_str()))
            return false;
    }
    return true;
}

std::vector<NavigationLinkItem> NavigationLinkMgr::GetLinks() const {
    std::lock_guard lock(mutex_);
    return links_;
}
