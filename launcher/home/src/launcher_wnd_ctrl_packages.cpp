// The toolbar and navigation-link packages: one procedure, two kinds (PackageKind says what differs).
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/domain_delegate.h"
#include "app/download_item.h"
#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/navigation_link_mgr.h"
#include "home/res_config_mgr.h"
#include "home/toolbar_mgr.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/untrusted_path.h"
#include "pulib/url.h"
#include "store/setting_mgr.h"
#include "timber/func_trace.h"
#include "timber/timber.h"

namespace lau {

// A table of the calls that differ between the toolbar and navigation-link stores, so
// DownloadPackage can run one procedure for both.
struct LauncherWndCtrl::PackageKind {
    const char* what;  // "toolbar" or "navigationlink", as the log lines name it
    // Gives the server's package for the language and sets used_default when the package came from
    // the "DEFAULT" entry instead.
    ResPackageInfo (*lookup)(const std::string& language, bool& used_default);
    // Member pointers into CSettingMgr for the per-language node that records the last stored
    // package: its URL, md5, file and image folder.
    ImageNodeInfo (CSettingMgr::*get_node)(const std::string&);
    void (CSettingMgr::*save_node)(const std::string&, const ImageNodeInfo&);
    void (CSettingMgr::*remove_node)(const std::string&);
    // Empties the store and deletes its file; false when no file was deleted.
    bool (*clear)();
    // Whether the images that the loaded store names are already on disk in image_dir.
    bool (*check_images)(const std::string& language, const std::string& image_dir);
    std::wstring (*save_dir)();
    // The folder for the package's images; use_default selects the shared folder of the "DEFAULT"
    // package.
    std::string (*image_dir)(const std::string& language, bool use_default);
    // The image URLs of text in fetch order and its number of items, or false when text is no package.
    bool (*read_images)(const std::string& text, std::vector<std::string>& urls, std::size_t& items);
    bool (*init)(const std::wstring& path);
    // Whether a false from clear is written to the log.
    bool log_clear_failure;
};

namespace {

// A hidden item (is_show 0) adds no URL. Each shown item adds its icon and hover icon, and a
// sub-menu (flag 1) adds the url of each type-1 entry. count still counts every item. For example,
// three items, one of them hidden and one with a sub-menu of two type-1 entries, give count 3 and
// six URLs. URLs may be empty, and the caller skips those.
bool ReadToolbarImages(const std::string& text, std::vector<std::string>& urls, std::size_t& count) {
    std::vector<ToolbarItem> items;
    if (!ReadToolbarItems(text, items))
        return false;
    count = items.size();
    for (const ToolbarItem& item : items) {
        if (item.is_show == 0)
            continue;
        urls.push_back(item.icon);
        urls.push_back(item.icon_hover);
        if (item.sub_menu_flag != 1)
            continue;
        for (const ToolbarSubMenuItem& entry : item.sub_menu) {
            if (entry.type == 1)
                urls.push_back(entry.url);
        }
    }
    return true;
}

// Every link adds both its icon and its hover icon, whether they are empty or not.
bool ReadNavigationLinkImages(const std::string& text, std::vector<std::string>& urls, std::size_t& count) {
    std::vector<NavigationLinkItem> links;
    if (!ReadNavigationLinks(text, links))
        return false;
    count = links.size();
    for (const NavigationLinkItem& link : links) {
        urls.push_back(link.icon);
        urls.push_back(link.icon_hover);
    }
    return true;
}

std::string ReadFileText(const std::string& path, std::size_t limit) {
    std::string text;
    // Any result other than kOk gives an empty string, which the caller treats like an empty
    // package.
    if (PULIB::ReadRegularFile(PULIB::Utf8ToWide(path), limit, text) != PULIB::ReadFileResult::kOk)
        return {};
    return text;
}

}  // namespace

// A function-local static, so the reference that DownloadPackage's callbacks capture stays valid
// after DownloadPackage returns.
const LauncherWndCtrl::PackageKind& LauncherWndCtrl::ToolbarPackage() {
    static const PackageKind kind{
        "toolbar",
        [](const std::string& language, bool& used_default) {
            return CResConfigMgr::GetInstance().GetToolbarPackage(language, used_default);
        },
        &CSettingMgr::GetToolbarNode,
        &CSettingMgr::SaveToolbarNode,
        &CSettingMgr::RemoveToolbarNode,
        [] { return CToolbarMgr::GetInstance().Clear(); },
        [](const std::string& language, const std::string& image_dir) {
            return CToolbarMgr::GetInstance().CheckImagesExist(language, image_dir);
        },
        [] { return CToolbarMgr::GetInstance().GetSaveDir(); },
        [](const std::string& language, bool use_default) {
            return CToolbarMgr::GetInstance().GetImageTempDir(language, use_default);
        },
        &ReadToolbarImages,
        [](const std::wstring& path) { return CToolbarMgr::GetInstance().Init(path); },
        true,
    };
    return kind;
}

const LauncherWndCtrl::PackageKind& LauncherWndCtrl::NavigationLinkPackage() {
    static const PackageKind kind{
        "navigationlink",
        [](const std::string& language, bool& used_default) {
            return CResConfigMgr::GetInstance().GetNavigationLinkPackage(language, used_default);
        },
        &CSettingMgr::GetNavigationLinkNode,
        &CSettingMgr::SaveNavigationLinkNode,
        &CSettingMgr::RemoveNavigationLinkNode,
        [] {
            NavigationLinkMgr::GetInstance().Clear();
            return true;
        },
        [](const std::string&, const std::string& image_dir) {
            return NavigationLinkMgr::GetInstance().CheckImagesExist(image_dir);
        },
        [] { return NavigationLinkMgr::GetInstance().GetSaveDir(); },
        [](const std::string& language, bool use_default) {
            return NavigationLinkMgr::GetInstance().GetImageTempDir(language, use_default);
        },
        &ReadNavigationLinkImages,
        [](const std::wstring& path) { return NavigationLinkMgr::GetInstance().Init(path); },
        false,
    };
    return kind;
}

void LauncherWndCtrl::DownloadToolbarInfo(Done done) {
    FUNC_TRACE();
    DownloadPackage(ToolbarPackage(), std::move(done));
}

void LauncherWndCtrl::DownloadNavigationLinkInfo(Done done) {
    FUNC_TRACE();
    DownloadPackage(NavigationLinkPackage(), std::move(done));
}

void LauncherWndCtrl::DownloadPackage(const PackageKind& kind, Done done) {
    namespace fs = std::filesystem;
    // A missing callback becomes a no-op, so every later step can call done without checking it.
    if (!done)
        done = [](bool) {};
    const std::string language = services_.options ? services_.options->GetLanguage() : std::string();
    bool used_default = false;
    ResPackageInfo package = kind.lookup(language, used_default);
    CSettingMgr& settings = CSettingMgr::GetInstance();

    // An empty URL means the server offers no package for this language. The store and its
    // settings node are dropped, and the caller is told this succeeded.
    if (package.download_url.empty()) {
        if (!kind.clear() && kind.log_clear_failure)
            TLOGE("delete toolbar info file failed.");
        (settings.*kind.remove_node)(language);
        done(true);
        return;
    }
    const ImageNodeInfo cached = (settings.*kind.get_node)(language);
    // When the md5 matches and the images are present, the stored package is current and nothing
    // is downloaded.
    if (cached.md5 == package.md5 && kind.check_images(language, cached.image_dir))
        return;

    if (!PULIB::IsHttpsUrl(package.download_url)) {
        TLOGE("%s package refused: the url is not https: %s", kind.what, package.download_url.c_str());
        return;
    }
    // The package always lands in its store's own file for the language, whatever its URL is called, so no
    // server answer can name the file it replaces.
    const std::string save_dir = PULIB::WideToUtf8(kind.save_dir());
    PULIB::CreateDirs(PULIB::Utf8ToWide(save_dir));
    // For example, language "en" gives <save dir>/en.json in package.path. A language that
    // JoinUntrustedPath rejects stops the procedure here, before anything is fetched.
    if (!PULIB::JoinUntrustedPath(save_dir, language + ".json", package.path)) {
        TLOGE("%s package refused: no file for the language \"%s\"", kind.what, language.c_str());
        return;
    }
    package.image_dir = kind.image_dir(language, used_default);

    // Downloaded beside the store's file and checked before it replaces it.
    const std::string staging = package.path + ".new";
    // The md5 and the size cap go with the item to the downloader.
    GAMELAUNCHER::DownloadItem item;
    item.url = package.download_url;
    item.md5 = package.md5;
    item.path = staging;
    item.domains = Domains().GetDefaultDomainList();
    item.ca_path = services_.options ? services_.options->GetCaFile() : std::string();
    item.max_size = kContentPackageMaxSize;

    // These are copied out because item is handed to Download; the image downloads later reuse the
    // same domains and CA file.
    const std::vector<std::string> domains = item.domains;
    const std::string ca_path = item.ca_path;
    std::weak_ptr<WndCtrlBase> weak = weak_from_this();
    // The callback captures the controller weakly and everything else by value, except kind, which
    // is static. It therefore does not depend on this call's stack frame.
    auto finished = [&kind, weak, language, package, staging, domains, ca_path,
                     done](const GAMELAUNCHER::DownloadItem& result) {
        std::error_code ignored;
        // Every path that refuses the package also removes the staging file, so a rejected
        // download never takes the place of the store's own file.
        if (!result.succeeded) {
            TLOGE("download %s info failed. code: %d", kind.what, result.error_code);
            fs::remove(fs::path(staging), ignored);
            return;
        }
        auto base = weak.lock();
        // When the controller is gone, the package is dropped rather than stored.
        if (!base) {
            fs::remove(fs::path(staging), ignored);
            return;
        }
        auto self = std::static_pointer_cast<LauncherWndCtrl>(base);
        const std::string text = ReadFileText(staging, kContentPackageMaxSize);
        std::vector<std::string> urls;
        std::size_t item_count = 0;
        // The package must parse as its kind's JSON; its image URLs come out in the order they are
        // fetched.
        if (text.empty() || !kind.read_images(text, urls, item_count)) {
            TLOGE("%s package refused: it is empty or no JSON", kind.what);
            fs::remove(fs::path(staging), ignored);
            return;
        }
        // Only non-empty URLs are counted. For example, two links with one hover icon left empty
        // name three images, and that number is checked against kContentPackageMaxImages.
        std::size_t named = 0;
        for (const std::string& url : urls)
            named += url.empty() ? 0 : 1;
        if (named > kContentPackageMaxImages) {
            TLOGE("%s package refused: it names %zu images, at most %zu are taken", kind.what, named,
                  kContentPackageMaxImages);
            fs::remove(fs::path(staging), ignored);
            return;
        }
        std::error_code error;
        // The checked file replaces the store's file only now, after all the content checks have
        // passed.
        fs::rename(fs::path(staging), fs::path(package.path), error);
        if (error) {
            TLOGE("%s package not stored: %s", kind.what, error.message().c_str());
            fs::remove(fs::path(staging), ignored);
            return;
        }
        // If the store cannot load the new file, the settings node stays as it was and no images
        // are fetched.
        if (!kind.init(PULIB::Utf8ToWide(package.path)))
            return;

        PULIB::CreateDirs(PULIB::Utf8ToWide(package.image_dir));
        std::vector<GAMELAUNCHER::DownloadItem> images;
        for (const std::string& url : urls) {
            if (url.empty())
                continue;
            if (!PULIB::IsHttpsUrl(url)) {
                TLOGE("%s image skipped: the url is not https: %s", kind.what, url.c_str());
                continue;
            }
            // Both kinds map an image URL to a local file with CToolbarMgr::ImagePath; an empty
            // result means the URL has no usable file name.
            const std::string local = CToolbarMgr::ImagePath(package.image_dir, url);
            if (local.empty()) {
                TLOGE("%s image skipped: no plain file name in %s", kind.what, url.c_str());
                continue;
            }
            // An image that is already on disk is kept and not fetched again.
            if (PULIB::IsFile(PULIB::Utf8ToWide(local).c_str()))
                continue;
            GAMELAUNCHER::DownloadItem image;
            image.url = url;
            image.path = local;
            image.domains = domains;
            image.ca_path = ca_path;
            image.max_size = kContentImageMaxSize;
            images.push_back(std::move(image));
        }
        (CSettingMgr::GetInstance().*kind.save_node)(
            language, ImageNodeInfo{package.download_url, package.md5, package.path, package.image_dir});

        // The settings node is saved before any image arrives, so on a later run with the same md5
        // only check_images can notice images that are missing. With nothing to fetch, done(true)
        // is reported only when the package lists at least one item.
        if (images.empty()) {
            if (item_count > 0)
                done(true);
            return;
        }
        // The callback reports done(false) at the first failed image and returns, so done runs
        // once; it reports done(true) only when every image succeeded.
        self->Net().DownloadList(std::move(images), {}, {},
                                 [&kind, done](const std::vector<GAMELAUNCHER::DownloadItem>& results) {
                                     for (const GAMELAUNCHER::DownloadItem& image : results) {
                                         if (!image.succeeded) {
                                             TLOGE("download %s image failed.url: %s,code: %d", kind.what,
                                                   image.url.c_str(), image.error_code);
                                             done(false);
                                             return;
                                         }
                                     }
                                     done(true);
                                 });
    };
    // Only the package download starts here; everything after it happens in finished.
    Net().Download(item, {}, finished);
}

}  // namespace lau
