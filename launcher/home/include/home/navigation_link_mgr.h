#pragma once
// NavigationLinkMgr: the home page's navigation links (at most two are shown, NavigationLinkWnd), the
// link list of the current navigation-link package. It reads the package's JSON file, keeps the links,
// names the package's folders and checks that the icons are there.
//
// The file: {"navigationlink": [{"url", "icon", "icon_hover"}...]} in plain UTF-8 JSON. Other keys are
// ignored; a missing or null key leaves its field empty; a value that is no string, or a "navigationlink"
// that is no array, is a type error: logged, the list stays empty, Parse still answers true. An element
// that is no object gives a link with three empty fields. Text that is no JSON makes Parse false.
//
// Folders (program folder = PULIB::GetModuleDir):
//   save folder    <program>/save/navigationlink/ : the package files, one per language (<language>.json)
//   image folder   <program>/temp/launcher/navigationlink_image_temp/<language or DEFAULT>/ (UTF-8)
// Icons are named as for the toolbar (CToolbarMgr::ImagePath).
//
// Init and Clear act only on a file directly inside the save folder; any other path is refused like a
// missing file.
//
// Threads: the list is replaced whole under a lock and GetLinks returns a copy.

#include <mutex>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"

struct NavigationLinkItem {
    std::string url;
    std::string icon;
    std::string icon_hover;
    bool operator==(const NavigationLinkItem&) const = default;
};

// Reads text by the rules above into links; false when text is no JSON (links untouched).
bool ReadNavigationLinks(const std::string& text, std::vector<NavigationLinkItem>& links);

class NavigationLinkMgr : public PULIB::IEncryptedFile {
public:
    static NavigationLinkMgr& GetInstance();

    // As CToolbarMgr::Init with the "[navigationlink]" lines.
    bool Init(const std::wstring& path);
    // "[navigationlink]: json format illegal.data: %s" and false (list empty) when text is no JSON.
    bool Parse(const std::string& text);
    // Writes text to the data file (atomically, folders made) and parses it; "[navigationlink]: save info
    // failed." and false when nothing could be written.
    bool Save(const std::string& text);
    // Empties the list and deletes the data file (a missing one is no error).
    void Clear();

    std::wstring GetDataFilePath();
    std::wstring GetFilePath() override { return GetDataFilePath(); }
    std::size_t GetMaxFileSize() const override { return kMaxPackageSize; }
    // <program>/save/navigationlink/
    std::wstring GetSaveDir() const;
    std::string GetImageTempDir(const std::string& language, bool use_default) const;
    // Whether the icon of every link lies in image_dir (hover images are not looked for); false for an
    // empty list.
    bool CheckImagesExist(const std::string& image_dir) const;

    std::vector<NavigationLinkItem> GetLinks() const;

    static constexpr std::size_t kMaxPackageSize = std::size_t{1} << 20;

protected:
    NavigationLinkMgr() = default;
    ~NavigationLinkMgr() = default;

private:
    mutable std::mutex mutex_;
    std::vector<NavigationLinkItem> links_;
    std::wstring data_file_path_;
};
