// The toolbar and navigation-link stores: the reading rules, the file operations with their log lines, and
// the image checks, on real files in a temp program folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "home/navigation_link_mgr.h"
#include "home/toolbar_mgr.h"
#include "pulib/strings.h"
#include "store/store_host.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace toolbar_store_test {

namespace fs = std::filesystem;

// Empty subclasses let each case build its own store instead of sharing the singleton instances,
// whose lists would carry from case to case.
struct FreshToolbar : CToolbarMgr {};
struct FreshLinks : NavigationLinkMgr {};

// Reports the language en, so the data file resolves to en.json; the other calls do nothing.
class LanguageHost : public lau::IStoreHost {
public:
    std::string CurrentLanguage() override { return "en"; }
    void SaveLastLangName(const std::string&) override {}
    bool HasUpgradeCtrl() override { return false; }
};

class StoreFolder : public ::testing::Test {
protected:
    // SetStoreHost sets a process-wide host, so it is cleared after each test.
    void SetUp() override { lau::SetStoreHost(std::make_shared<LanguageHost>()); }
    void TearDown() override { lau::SetStoreHost(nullptr); }

    fs::path SaveDir(const char* store) const { return program_.path() / "save" / store; }
    std::wstring Write(const fs::path& path, const std::string& text) const {
        fs::create_directories(path.parent_path());
        testkit::WriteFile(path, text);
        return path.wstring();
    }
    void Touch(const std::string& image_dir, const std::string& name) const {
        fs::create_directories(image_dir);
        testkit::WriteFile(fs::path(image_dir) / name, "png");
    }

    testkit::TempDir program_;
    // Declared after program_, so the folder exists before the variable points at it, and the
    // variable is restored before the folder is removed.
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", program_.path().string()};
};

using ToolbarStoreTest = StoreFolder;
using NavigationLinkStoreTest = StoreFolder;

TEST_F(ToolbarStoreTest, ParseFollowsTheReadingRules) {
    ToolbarItem defaults;
    // An item naming only url and icon keeps the defaults for every other field, and the query
    // stays part of the icon url.
    defaults.url = "https://h/page";
    defaults.icon = "https://h/p/a.png?v=2";
    ToolbarItem full;
    full.name = "n";
    full.url = "u";
    full.type = 3;
    full.icon = "i";
    full.icon_hover = "ih";
    full.tip = "T";
    full.is_show = 1;
    full.sub_menu_flag = 1;
    full.sort = 2;
    // Menu entries are listed as type, url, name and sort; an absent name is empty and an absent
    // sort is 0.
    full.sub_menu = {ToolbarSubMenuItem{1, "pic", "", 0}, ToolbarSubMenuItem{0, "link", "Link", 7}};
    ToolbarItem hidden;
    hidden.is_show = 0;
    hidden.sub_menu_flag = 0;

    struct Case {
        const char* text;
        bool ok;
        std::vector<ToolbarItem> items;
        const char* log;  // a line the parse must log, or ""
    };
    // A member of the wrong type logs its key and empties the whole list, while Parse still
    // returns true; only text that is not JSON returns false. true and false read as 1 and 0, 1.0
    // and 2.9 truncate to 1 and 2, null sets sub_menu_flag to 0, unknown members are ignored, and
    // an entry that is not an object becomes a default item.
    const Case cases[] = {
        {"{}", true, {}, ""},
        {R"({"toolbar": null, "other": 1})", true, {}, ""},
        {R"({"toolbar": []})", true, {}, ""},
        {R"({"toolbar": {}})", true, {}, "json member type error. key=toolbar"},
        {R"({"toolbar": [{"sub_menu": "x"}]})", true, {}, "json member type error. key=sub_menu"},
        {R"({"toolbar": [{"type": "3"}]})", true, {}, "json member type error. key=type"},
        {R"({"toolbar": [{"icon": 5}]})", true, {}, "json member type error. key=icon"},
        {R"({"toolbar": [{"url": "ok"}, {"is_show": []}]})", true, {}, "key=is_show"},
        {"not json", false, {}, "[toolbar]: json format illegal.data: not json"},
        {R"({"toolbar": [{"url": "https://h/page", "icon": "https://h/p/a.png?v=2"}]})",
         true,
         {defaults},
         ""},
        {R"({"toolbar": [{"name": "n", "url": "u", "type": 3, "icon": "i", "icon_hover": "ih", "tip": "T",
            "is_show": true, "sub_menu_flag": 1.0, "sort": 2.9, "x": {},
            "sub_menu": [{"type": 1, "url": "pic"}, {"type": 0, "url": "link", "name": "Link", "sort": 7}]}]})",
         true,
         {full},
         ""},
        {R"({"toolbar": [5, {"is_show": false, "sub_menu_flag": null}]})", true, {ToolbarItem{}, hidden}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FreshToolbar store;
        // Each case starts from one earlier item, so the expected lists show that every Parse,
        // even a refused one, replaces it.
        ASSERT_TRUE(store.Parse(R"({"toolbar": [{"url": "earlier"}]})"));
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(store.Parse(c.text), c.ok);
        EXPECT_EQ(store.GetToolbar(), c.items);
        if (*c.log) {
            EXPECT_TRUE(logs->contains(c.log)) << c.log;
        }
    }
    // ImagePath joins the folder and the last part of the url without its query: "/d/" + "a.png".
    EXPECT_EQ(CToolbarMgr::ImagePath("/d/", defaults.icon), "/d/a.png");
}

TEST_F(ToolbarStoreTest, FilesAreReadAndDeletedOnlyInsideTheSaveFolder) {
    FreshToolbar store;
    EXPECT_EQ(PULIB::WideToUtf8(store.GetDataFilePath()), (SaveDir("toolbar") / "en.json").string());
    // true selects the DEFAULT image folder whatever the language; false uses the given language.
    // Both end with a slash.
    EXPECT_EQ(store.GetImageTempDir("fr", true),
              (program_.path() / "temp/launcher/toolbar_image_temp/DEFAULT/").string());
    EXPECT_EQ(store.GetImageTempDir("fr", false),
              (program_.path() / "temp/launcher/toolbar_image_temp/fr/").string());

    const std::string earlier = R"({"toolbar": [{"url": "earlier"}]})";
    const std::wstring good = Write(SaveDir("toolbar") / "de.json", earlier);
    ASSERT_TRUE(store.Init(good));
    const std::wstring settings = Write(program_.path() / "save" / "setting.dat", R"({"toolbar": []})");
    const std::wstring outside = Write(program_.path() / "elsewhere" / "en.json", R"({"toolbar": []})");
    // A symlink inside save/toolbar/ that leads outside must be refused like the outside file
    // itself.
    fs::create_symlink(program_.path() / "elsewhere" / "en.json", SaveDir("toolbar") / "link.json");
    struct Case {
        std::wstring path;
        const char* log;
    };
    // Missing, outside, ".."-reached and symlinked paths all log the same line with the path
    // appended; only an empty file logs "data is empty.".
    const Case refused[] = {
        {L"", "[toolbar]: file path is empty.path: "},
        {(SaveDir("toolbar") / "missing.json").wstring(), "[toolbar]: file path is empty.path: "},
        {settings, "[toolbar]: file path is empty.path: "},
        {(SaveDir("toolbar") / ".." / "setting.dat").wstring(), "[toolbar]: file path is empty.path: "},
        {outside, "[toolbar]: file path is empty.path: "},
        {(SaveDir("toolbar") / "link.json").wstring(), "[toolbar]: file path is empty.path: "},
        {Write(SaveDir("toolbar") / "empty.json", ""), "[toolbar]: data is empty."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(PULIB::WideToUtf8(c.path));
        timber::ScopedMemoryTree logs;
        EXPECT_FALSE(store.Init(c.path));
        // Lines ending in "path:" are checked with the refused path appended.
        const bool names_path = std::string(c.log).find("path:") != std::string::npos;
        EXPECT_TRUE(logs->contains(c.log + (names_path ? PULIB::WideToUtf8(c.path) : std::string())));
        ASSERT_EQ(store.GetToolbar().size(), 1u) << "the earlier list stays";
    }

    timber::ScopedMemoryTree logs;
    // Saving empty text fails and leaves the loaded list in place.
    EXPECT_FALSE(store.Save(""));
    EXPECT_TRUE(logs->contains("[toolbar]: save info failed."));
    EXPECT_EQ(store.GetToolbar().size(), 1u);

    // A refused path changed nothing: Clear still deletes the file Init read, and only that one.
    ASSERT_TRUE(store.Init(good));
    // Save replaces the list with the two new items.
    EXPECT_TRUE(store.Save(R"({"toolbar": [{"url": "a"}, {"url": "b"}]})"));
    EXPECT_EQ(store.GetToolbar().size(), 2u);
    EXPECT_TRUE(store.Clear());
    EXPECT_TRUE(store.GetToolbar().empty());
    EXPECT_FALSE(fs::exists(fs::path(good)));
    EXPECT_TRUE(fs::exists(fs::path(settings)));
    EXPECT_TRUE(fs::exists(fs::path(outside)));
    // The list is filled again from text alone; Clear now has no file to delete and returns false,
    // yet it still empties the list.
    ASSERT_TRUE(store.Parse(earlier));
    EXPECT_FALSE(store.Clear()) << "no file left to delete";
    EXPECT_TRUE(store.GetToolbar().empty());
}

TEST_F(ToolbarStoreTest, CheckImagesExistLooksForIconsAndTheMenusPictures) {
    const std::string dir = program_.Sub("images") + "/";
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> present;
        bool expected;
    };
    // Icons of every item count, hidden ones included, while hover images never do. Type 1 menu
    // pictures count only when sub_menu_flag is set, and a name that resolves to ".." fails the
    // check.
    const Case cases[] = {
        {"empty list", R"({"toolbar": []})", {}, true},
        {"hover missing",
         R"({"toolbar": [{"icon": "https://h/i.png", "icon_hover": "https://h/h.png"}]})",
         {"i.png"},
         true},
        {"hidden item's icon counts",
         R"({"toolbar": [{"is_show": 0, "icon": "https://h/i.png"}]})",
         {},
         false},
        {"menu picture missing",
         R"({"toolbar": [{"icon": "https://h/i.png", "sub_menu_flag": 1, "sub_menu": [{"type": 1, "url": "https://h/p.png"}]}]})",
         {"i.png"},
         false},
        {"no menu: picture not looked for",
         R"({"toolbar": [{"icon": "https://h/i.png", "sub_menu_flag": 0, "sub_menu": [{"type": 1, "url": "https://h/p.png"}]}]})",
         {"i.png"},
         true},
        {"link entries are no images",
         R"({"toolbar": [{"icon": "https://h/i.png", "sub_menu_flag": 1, "sub_menu": [{"type": 0, "url": "https://h/x"}]}]})",
         {"i.png"},
         true},
        {"a name that leaves the folder", R"({"toolbar": [{"icon": "https://h/.."}]})", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case so files touched earlier do not count.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& name : c.present)
            Touch(dir, name);
        FreshToolbar store;
        ASSERT_TRUE(store.Parse(c.text));
        EXPECT_EQ(store.CheckImagesExist("en", dir), c.expected);
    }
}

TEST_F(NavigationLinkStoreTest, ParseFilesAndImages) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<NavigationLinkItem> links;
        const char* log;
    };
    // Same reading rules under the key navigationlink; links are listed as url, icon and
    // icon_hover, a null icon_hover reads as empty, and a number becomes a default link.
    const Case cases[] = {
        {"{}", true, {}, ""},
        {R"({"navigationlink": null})", true, {}, ""},
        {R"({"navigationlink": {}})", true, {}, "json member type error. key=navigationlink"},
        {R"({"navigationlink": [{"icon": 1}]})", true, {}, "json member type error. key=icon"},
        {"[", false, {}, "[navigationlink]: json format illegal.data: ["},
        {R"({"navigationlink": [{"url": "u", "icon": "i", "icon_hover": null}, 3]})",
         true,
         {NavigationLinkItem{"u", "i", ""}, NavigationLinkItem{}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FreshLinks store;
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(store.Parse(c.text), c.ok);
        EXPECT_EQ(store.GetLinks(), c.links);
        if (*c.log) {
            EXPECT_TRUE(logs->contains(c.log)) << c.log;
        }
    }

    FreshLinks store;
    EXPECT_EQ(PULIB::WideToUtf8(store.GetDataFilePath()), (SaveDir("navigationlink") / "en.json").string());
    EXPECT_EQ(store.GetImageTempDir("de", true),
              (program_.path() / "temp/launcher/navigationlink_image_temp/DEFAULT/").string());
    const std::string dir = program_.Sub("icons") + "/";
    fs::create_directories(dir);
    // Unlike the toolbar store, an empty link list reports false.
    EXPECT_FALSE(store.CheckImagesExist(dir)) << "an empty list";
    const std::wstring file =
        Write(SaveDir("navigationlink") / "en.json",
              R"({"navigationlink": [{"icon": "https://h/a.png", "icon_hover": "https://h/b.png"}]})");
    {
        timber::ScopedMemoryTree logs;
        const std::wstring missing = (SaveDir("navigationlink") / "fr.json").wstring();
        EXPECT_FALSE(store.Init(missing));
        EXPECT_TRUE(
            logs->contains("[navigationlink]: file path is empty.path: " + PULIB::WideToUtf8(missing)));
        // setting.dat lies outside save/navigationlink/ and is refused.
        EXPECT_FALSE(store.Init(Write(program_.path() / "save" / "setting.dat", "{}")));
    }
    ASSERT_TRUE(store.Init(file));
    EXPECT_FALSE(store.CheckImagesExist(dir));
    Touch(dir, "a.png");
    // The check passes once the icon exists, with no hover image on disk.
    EXPECT_TRUE(store.CheckImagesExist(dir)) << "the hover image is not looked for";
    store.Clear();
    EXPECT_TRUE(store.GetLinks().empty());
    // Clear deletes only the file Init read; setting.dat in save/ stays.
    EXPECT_FALSE(fs::exists(fs::path(file)));
    EXPECT_TRUE(fs::exists(program_.path() / "save" / "setting.dat"));
}

}  // namespace toolbar_store_test
