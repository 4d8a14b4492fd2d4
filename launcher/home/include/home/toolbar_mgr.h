#pragma once
// CToolbarMgr: the home page's toolbar, the item list of the current toolbar package. It reads the
// package's JSON file, keeps the items, names the package's folders and checks that its images are there.
// It shows nothing itself (CToolbarWnd does).
//
// The file: {"toolbar": [item...]} in plain UTF-8 JSON. Items have the string keys "name", "url", "icon",
// "icon_hover", "tip", the integer keys "is_show", "sub_menu_flag", "sort", "type" and "sub_menu", an
// array of entries with "type", "url", "name" and "sort". Reading rules: other keys are ignored; a missing
// or null key keeps the field's default; a string field needs a string; an integer field takes a number
// (a fraction is cut off) or a boolean (1 or 0); an element that is no object reads as all defaults. A
// missing or null "toolbar" gives an empty list. Any other kind of value is a type error: it is logged
// ("json member type error. key=%s") and leaves the list empty, while Parse still answers true. Text that
// is no JSON makes Parse false.
//
// Folders (program folder = PULIB::GetModuleDir):
//   save folder    <program>/save/toolbar/ : the package files, one per language (<language>.json)
//   image folder   <program>/temp/launcher/toolbar_image_temp/<language or DEFAULT>/ (UTF-8)
// An image lies in the image folder under the file name of its URL (PULIB::GetUrlFileName), joined with
// PULIB::JoinUntrustedPath: ImagePath gives "" for a name that cannot be joined, which counts as missing.
//
// Init and Clear act only on a file directly inside the save folder: a path elsewhere (a record written by
// an older version, or a damaged one) is refused like a missing file, so no record can make the store read
// or delete another file.
//
// Threads: the list is replaced whole under a lock, and GetToolbar returns a copy, so the UI thread copying
// it while a worker loads a new package sees the old or the new list, never a mix.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"

struct ToolbarSubMenuItem {
    std::int32_t type = 0;  // 1: picture (url is the picture), 3: link with the locale suffix, else: link
    std::string url;
    std::string name;
    std::int32_t sort = 0;
    bool operator==(const ToolbarSubMenuItem&) const = default;
};

struct ToolbarItem {
    std::string name;
    std::string url;
    std::int32_t type = 0;  // 3: the url gets the locale suffix when opened
    std::string icon;
    std::string icon_hover;
    std::string tip;                 // language text id of the tooltip
    std::int32_t is_show = 1;        // 0: no button
    std::int32_t sub_menu_flag = 0;  // 1: a pop-up menu of sub_menu
    std::int32_t sort = 0;
    std::vector<ToolbarSubMenuItem> sub_menu;
    bool operator==(const ToolbarItem&) const = default;
};

// Reads text by the rules above into items; false when text is no JSON (items untouched). A type error
// logs, leaves items empty and answers true.
bool ReadToolbarItems(const std::string& text, std::vector<ToolbarItem>& items);

class CToolbarMgr : public PULIB::IEncryptedFile {
public:
    static CToolbarMgr& GetInstance();

    // Sets the data file path to path and reads it. "[toolbar]: file path is empty.path: %s" (false, list
    // and path unchanged) for an empty path, no file or a file outside the save folder; "[toolbar]: data is
    // empty." (false, list unchanged) for an unreadable or empty file; else Parse.
    bool Init(const std::wstring& path);
    // Replaces the list with the items of text; "[toolbar]: json format illegal.data: %s" and false (list
    // empty) when it is no JSON.
    bool Parse(const std::string& text);
    // Writes text to the data file (atomically, folders made), then parses it. "[toolbar]: save info
    // failed." and false (list unchanged) when nothing could be written (an empty text included).
    bool Save(const std::string& text);
    // Empties the list and deletes the data file; true only when a file was deleted.
    bool Clear();

    // The data file; when none was set, <save folder><language>.json for the current language, then kept.
    std::wstring GetDataFilePath();
    std::wstring GetFilePath() override { return GetDataFilePath(); }
    std::size_t GetMaxFileSize() const override { return kMaxPackageSize; }
    // <program>/save/toolbar/
    std::wstring GetSaveDir() const;
    // <program>/temp/launcher/toolbar_image_temp/<language or DEFAULT>/ (UTF-8)
    std::string GetImageTempDir(const std::string& language, bool use_default) const;
    // Whether the icon of every item (hidden ones too) and, for items with sub_menu_flag 1, the picture of
    // every type-1 entry lie in image_dir. The hover images are not looked for. True for an empty list.
    bool CheckImagesExist(const std::string& language, const std::string& image_dir) const;

    std::vector<ToolbarItem> GetToolbar() const;

    // image_dir + the file name of url, or "" when there is none or it cannot be joined.
    static std::string ImagePath(const std::string& image_dir, const std::string& url);

    // A package file larger than this is refused.
    static constexpr std::size_t kMaxPackageSize = std::size_t{1} << 20;

protected:
    CToolbarMgr() = default;
    ~CToolbarMgr() = default;

private:
    bool IsInSaveDir(const std::wstring& path) const;

    mutable std::mutex mutex_;
    std::vector<ToolbarItem> toolbar_;
    std::wstring data_file_path_;
};
