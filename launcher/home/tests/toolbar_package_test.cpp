// The toolbar and navigation-link packages against the local publisher (TLS): the outcomes of a content
// sequence for both kinds, the "DEFAULT" fallback, hidden items and shared icons, and hostile packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/launcher_option.h"
#include "app/net_mgr.h"
#include "home/launcher_wnd_ctrl.h"
#include "home/navigation_link_mgr.h"
#include "home/res_config_mgr.h"
#include "home/toolbar_mgr.h"
#include "home_ctrl_fixture.h"
#include "publisher/test_server.h"
#include "pulib/strings.h"
#include "sdkutil/sign_text.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"
#include "tqn/utils/thread_pool.h"

namespace toolbar_package_test {

namespace fs = std::filesystem;

// Which of the two package kinds a case runs.
struct Kind {
    // name is the trace label, the package folder on the publisher and the prefix of the test's
    // image names.
    const char* name;
    const char* config_key;  // in res_config.json
    const char* list_key;    // in the package
    const char* store_dir;   // below save/
    const char* image_dir;   // below temp/launcher/
    // run and node are member pointers, so one test body drives either kind: run starts the kind's
    // download sequence on the controller, and node reads the kind's settings record for a
    // language.
    void (lau::LauncherWndCtrl::*run)(GAMELAUNCHER::IHomePage::Done);
    ImageNodeInfo (CSettingMgr::*node)(const std::string&);
    // A plain function pointer; the capture-free lambdas below convert to it and report how many
    // items the kind's singleton store holds.
    std::size_t (*count)();
};

// Both kinds use the plural as the configuration key and the singular as the key of the list
// inside the package.
const Kind kToolbarKind{"toolbar",
                        "toolbars",
                        "toolbar",
                        "toolbar",
                        "toolbar_image_temp",
                        &lau::LauncherWndCtrl::DownloadToolbarInfo,
                        &CSettingMgr::GetToolbarNode,
                        [] { return CToolbarMgr::GetInstance().GetToolbar().size(); }};
const Kind kLinkKind{"navigationlink",
                     "navigationlinks",
                     "navigationlink",
                     "navigationlink",
                     "navigationlink_image_temp",
                     &lau::LauncherWndCtrl::DownloadNavigationLinkInfo,
                     &CSettingMgr::GetNavigationLinkNode,
                     [] { return NavigationLinkMgr::GetInstance().GetLinks().size(); }};

// One controller is shared by every step of a test, so each step sees the files and records the
// previous step left behind.
class HomeLinkPackageTest : public home_testing::HomeCtrlFixture {
protected:
    HomeLinkPackageTest() : HomeCtrlFixture(1) {}

    void SetUp() override {
        HomeCtrlFixture::SetUp();
        SetDomains(1);
        ctrl_ = MakeCtrl();
    }
    // The singleton stores and the settings records outlive each test, so they are emptied for the
    // next one.
    void TearDown() override {
        CSettingMgr::GetInstance().RemoveToolbarNode("en");
        CSettingMgr::GetInstance().RemoveNavigationLinkNode("en");
        CToolbarMgr::GetInstance().Parse("{}");
        NavigationLinkMgr::GetInstance().Parse("{}");
        HomeCtrlFixture::TearDown();
    }

    // Serves a package of kind with the items (JSON array text) and loads a configuration naming it for
    // language (or "DEFAULT"); md5 "" is the package's own.
    std::string Serve(const Kind& kind, const std::string& items, const std::string& language = "en",
                      const std::string& md5 = "", const std::string& name = "pkg.json") {
        // The body is the list key wrapping the items, e.g. {"toolbar": []}.
        const std::string body = std::string(R"({")") + kind.list_key + R"(": )" + items + "}";
        const std::string path = std::string("packages/") + kind.name + "/" + language + "/" + name;
        pub_.Write(path, body);
        // By default the configured md5 is the hex digest of the exact body served, so it matches;
        // a test passes another value to force a mismatch.
        Configure(kind, language, pub_.Url("/" + path), md5.empty() ? md5_hex(body) : md5);
        return body;
    }
    void Configure(const Kind& kind, const std::string& language, const std::string& url,
                   const std::string& md5) {
        // An empty url writes an empty object under the configuration key, so no language names a
        // package.
        const std::string entry = url.empty() ? "{}"
                                              : R"({")" + language + R"(": {"download_url": ")" + url +
                                                    R"(", "md5": ")" + md5 + R"("}})";
        testkit::WriteFile(program_.path() / "save" / "res_config.json",
                           std::string(R"({")") + kind.config_key + R"(": )" + entry + "}");
        // Every configuration written here must load, so a file the loader refuses stops the test
        // at this point.
        ASSERT_TRUE(CResConfigMgr::GetInstance().Init("en"));
    }
    std::string Image(const std::string& name, const std::string& bytes = "png bytes") {
        pub_.Write("img/" + name, bytes);
        // The returned url is the publisher's https address for the image.
        return pub_.Url("/img/" + name);
    }

    // Runs the kind's operation like a content sequence, then lets the image list end; -1: done not called.
    int Run(const Kind& kind) {
        // Each run gets a fresh two-thread pool. The done callback can run on a pool thread, hence
        // the mutex; result stays -1 when the sequence ends without calling done.
        auto pool = std::make_shared<tqn::utils::ThreadPool>(2);
        net_.Init(pool);
        std::mutex mutex;
        int result = -1;
        int calls = 0;
        ((*ctrl_).*kind.run)([&](bool ok) {
            std::lock_guard lock(mutex);
            result = ok ? 1 : 0;
            ++calls;
        });
        // stop(false) is called before result is read, so work still queued on the pool has
        // finished by then.
        pool->stop(false);
        std::lock_guard lock(mutex);
        EXPECT_LE(calls, 1) << "done called twice";
        return result;
    }

    fs::path StoreFile(const Kind& kind) const {
        // The store file is named for en even when the package came from DEFAULT.
        return program_.path() / "save" / kind.store_dir / "en.json";
    }
    fs::path ImageDir(const Kind& kind, const std::string& folder = "en") const {
        return program_.path() / "temp" / "launcher" / kind.image_dir / folder;
    }
    std::string ImageDirText(const Kind& kind, const std::string& folder = "en") const {
        // Records keep the image folder with a trailing slash, so comparisons use this form.
        return ImageDir(kind, folder).string() + "/";
    }
    ImageNodeInfo Record(const Kind& kind) { return (CSettingMgr::GetInstance().*kind.node)("en"); }
};

TEST_F(HomeLinkPackageTest, OutcomesOfASequenceForBothKinds) {
    for (const Kind* kind : {&kToolbarKind, &kLinkKind}) {
        SCOPED_TRACE(kind->name);
        const std::string what = kind->name;
        const std::string icon = Image(what + "_a.png");
        const std::string hover = Image(what + "_b.png");
        const std::string items =
            R"([{"url": "https://h/page", "icon": ")" + icon + R"(", "icon_hover": ")" + hover + R"("}])";

        // New package: stored in the store's own file, icons fetched, record saved, done(true).
        const std::string body = Serve(*kind, items, "en", "", "setting.dat");
        EXPECT_EQ(Run(*kind), 1);
        EXPECT_EQ(testkit::ReadFile(StoreFile(*kind)), body);
        EXPECT_FALSE(fs::exists(program_.path() / "save" / "setting.dat.new"));
        EXPECT_TRUE(fs::exists(ImageDir(*kind) / (what + "_a.png")));
        EXPECT_TRUE(fs::exists(ImageDir(*kind) / (what + "_b.png")));
        EXPECT_EQ(kind->count(), 1u);
        const ImageNodeInfo record = Record(*kind);
        EXPECT_EQ(record.path, StoreFile(*kind).string());
        EXPECT_EQ(record.image_dir, ImageDirText(*kind));
        // The record holds the md5 of the stored body, which the next run compares with the
        // configured one.
        EXPECT_EQ(record.md5, md5_hex(body));

        // Unchanged and complete: nothing is fetched, done is not called.
        pub_->log().Clear();
        // The md5 is unchanged and both images exist, so the package is not even requested.
        EXPECT_EQ(Run(*kind), -1);
        EXPECT_EQ(pub_->log().ForPath("/packages/" + what + "/en/setting.dat").size(), 0u);

        // A missing icon brings the package and that icon again; a hover image already there stays.
        fs::remove(ImageDir(*kind) / (what + "_a.png"));
        EXPECT_EQ(Run(*kind), 1);
        // Only the removed icon is fetched again, exactly once.
        EXPECT_EQ(pub_->log().Count("/img/" + what + "_a.png"), 1u);
        EXPECT_EQ(pub_->log().Count("/img/" + what + "_b.png"), 0u);

        struct Failure {
            const char* name;
            std::function<void()> prepare;
            // The expected Run result: -1 for a refusal before anything is stored, 0 when the
            // package was taken but an image could not be fetched.
            int done;
            const char* log;
        };
        // The cases run in order, each on the state the previous one left. The over-1-MiB body
        // holds 1 << 20 = 1048576 spaces plus the brackets and key, so it is larger than 1 MiB.
        const Failure failures[] = {
            {"md5 mismatch", [&] { Serve(*kind, "[]", "en", std::string(32, '0')); }, -1,
             "info failed. code: "},
            {"not JSON", [&] { Serve(*kind, "[nope", "en"); }, -1, "package refused: it is empty or no JSON"},
            {"over 1 MiB", [&] { Serve(*kind, "[" + std::string(std::size_t{1} << 20, ' ') + "]", "en"); },
             -1, "download refused: "},
            {"plain http", [&] { Configure(*kind, "en", "http://127.0.0.1:1/p.json", std::string(32, 'a')); },
             -1, "package refused: the url is not https"},
            {"image missing on the server",
             [&] { Serve(*kind, R"([{"icon": ")" + pub_.Url("/img/none.png") + R"("}])", "en"); }, 0,
             "image failed.url: "},
        };
        for (const Failure& f : failures) {
            SCOPED_TRACE(f.name);
            const std::string before = testkit::ReadFile(StoreFile(*kind));
            const ImageNodeInfo record_before = Record(*kind);
            // Each case installs its package before the memory log is created, so only lines
            // logged by the run are checked.
            f.prepare();
            timber::ScopedMemoryTree logs;
            EXPECT_EQ(Run(*kind), f.done);
            EXPECT_TRUE(logs->contains(f.log)) << f.log;
            // Only refusals must leave the stored file and record untouched; the image failure has
            // already replaced the package.
            if (f.done == -1) {
                EXPECT_EQ(testkit::ReadFile(StoreFile(*kind)), before) << "nothing stored";
                EXPECT_EQ(Record(*kind), record_before);
            }
            // No leftover .new file sits next to the store file after any case.
            EXPECT_FALSE(fs::exists(StoreFile(*kind).string() + ".new"));
        }
        // The failed image leaves the new record, so the next sequence tries again.
        EXPECT_FALSE(Record(*kind).md5.empty());

        // An empty list: loaded and recorded, done not called.
        const std::string empty = Serve(*kind, "[]");
        // An empty list needs no images, so the sequence ends without calling done, yet the list
        // is loaded and the record takes its md5.
        EXPECT_EQ(Run(*kind), -1);
        EXPECT_EQ(kind->count(), 0u);
        EXPECT_EQ(Record(*kind).md5, md5_hex(empty));

        // No package: the store is emptied, its file deleted and its record removed; done(true).
        Configure(*kind, "en", "", "");
        // Removing the package reports done(true), unlike the unchanged case that reports nothing.
        EXPECT_EQ(Run(*kind), 1);
        EXPECT_FALSE(fs::exists(StoreFile(*kind)));
        EXPECT_EQ(Record(*kind), ImageNodeInfo{});
    }
}

TEST_F(HomeLinkPackageTest, TheDefaultPackageHiddenItemsAndSharedIcons) {
    const std::string shared = Image("shared.png");
    const std::string hidden = Image("hidden.png");
    const std::string picture = Image("picture.png");
    const std::string items = R"([{"icon": ")" + shared + R"(", "sub_menu_flag": 1, "sub_menu": [
            {"type": 1, "url": ")" +
                              picture +
                              R"("}, {"type": 1, "url": ""}, {"type": 0, "url": "https://h/x.png"}]},
        {"icon": ")" + hidden +
                              R"(", "is_show": 0, "sub_menu_flag": 1, "sub_menu": [{"type": 1, "url": ")" +
                              Image("hidden_pic.png") + R"("}]},
        {"icon": ")" + shared +
                              R"("}])";
    // Only a DEFAULT package is configured, so the run falls back to it.
    Serve(kToolbarKind, items, "DEFAULT");
    EXPECT_EQ(Run(kToolbarKind), 1);
    // Images of a DEFAULT package go to the DEFAULT image folder.
    EXPECT_TRUE(fs::exists(ImageDir(kToolbarKind, "DEFAULT") / "shared.png"));
    EXPECT_TRUE(fs::exists(ImageDir(kToolbarKind, "DEFAULT") / "picture.png"));
    EXPECT_EQ(pub_->log().Count("/img/shared.png"), 2u) << "both items queue the missing icon";
    // The item with is_show 0 is skipped along with its menu picture.
    EXPECT_EQ(pub_->log().Count("/img/hidden.png"), 0u);
    EXPECT_EQ(pub_->log().Count("/img/hidden_pic.png"), 0u);
    EXPECT_EQ(Record(kToolbarKind).image_dir, ImageDirText(kToolbarKind, "DEFAULT"));
    EXPECT_EQ(Record(kToolbarKind).path, StoreFile(kToolbarKind).string()) << "stored under the language";

    // A package of the language: its own image folder, the icons fetched again.
    Serve(kToolbarKind, items, "en");
    EXPECT_EQ(Run(kToolbarKind), 1);
    EXPECT_TRUE(fs::exists(ImageDir(kToolbarKind, "en") / "shared.png"));
    // A language package uses its own image folder, so both items fetch shared.png again: 2
    // earlier + 2 now = 4.
    EXPECT_EQ(pub_->log().Count("/img/shared.png"), 4u);
    EXPECT_EQ(Record(kToolbarKind).image_dir, ImageDirText(kToolbarKind, "en"));
}

TEST_F(HomeLinkPackageTest, HostilePackagesChangeNothingStoredOrOutsideTheirFolder) {
    // A good package first, so that a refusal has something to keep.
    const std::string good = Serve(kToolbarKind, R"([{"icon": ")" + Image("ok.png") + R"("}])");
    // This stored package and its single item must survive both refusals below.
    ASSERT_EQ(Run(kToolbarKind), 1);

    std::string many = "[";
    // 129 items with an icon and a hover image each name 2 * 129 = 258 images, the count the
    // refusal log reports.
    for (int i = 0; i < 129; ++i)
        many += std::string(i ? "," : "") + R"({"icon": "https://h/i)" + std::to_string(i) +
                R"(.png", "icon_hover": "https://h/h)" + std::to_string(i) + R"(.png"})";
    many += "]";
    struct Hostile {
        const char* name;
        std::string items;
        const char* log;
    };
    const Hostile cases[] = {
        {"257 images", many, "names 258 images"},
        {"not JSON", "{", "it is empty or no JSON"},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(kToolbarKind, c.items);
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(Run(kToolbarKind), -1);
        EXPECT_TRUE(logs->contains(c.log)) << c.log;
        // The stored file and the one loaded item are still those of the good package.
        EXPECT_EQ(testkit::ReadFile(StoreFile(kToolbarKind)), good);
        EXPECT_EQ(CToolbarMgr::GetInstance().GetToolbar().size(), 1u);
    }

    // Image names that would leave the folder, and an image over plain http: skipped, the rest fetched.
    const std::string items = R"([{"icon": ")" + Image("fine.png") + R"("},
        {"icon": "http://127.0.0.1:1/plain.png"}, {"icon": "https://127.0.0.1:1/x/.."}])";
    // The run ends with done(true) because the only image it accepts, fine.png, is fetched.
    Serve(kToolbarKind, items);
    timber::ScopedMemoryTree logs;
    EXPECT_EQ(Run(kToolbarKind), 1);
    // The plain http image and the url whose last part is ".." are each skipped with a log line.
    EXPECT_TRUE(logs->contains("image skipped: the url is not https: http://127.0.0.1:1/plain.png"));
    EXPECT_TRUE(logs->contains("image skipped: no plain file name in https://127.0.0.1:1/x/.."));
    EXPECT_TRUE(fs::exists(ImageDir(kToolbarKind) / "fine.png"));
    std::set<std::string> outside;
    // Walks the whole program folder. rfind(prefix, 0) == 0 tests for a prefix, so any regular
    // file outside the toolbar image folder and save/toolbar/ must be one of the two expected save
    // files.
    for (const auto& entry : fs::recursive_directory_iterator(program_.path())) {
        const std::string rel = fs::relative(entry.path(), program_.path()).string();
        if (entry.is_regular_file() && rel.rfind("temp/launcher/toolbar_image_temp/en/", 0) != 0 &&
            rel.rfind("save/toolbar/", 0) != 0)
            outside.insert(rel);
    }
    for (const std::string& rel : outside)
        EXPECT_TRUE(rel == "save/res_config.json" || rel == "save/setting.dat") << rel;
}

}  // namespace toolbar_package_test
