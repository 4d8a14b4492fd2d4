// The demo content generator, run as the demo runs it, against a local publisher serving its output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "democontent/run_generator.h"
#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"
#include "pulib/7z_utils.h"
#include "pulib/encrypted_file.h"
#include "pulib/md5.h"
#include "pulib/registry.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

fs::path WithPublisherRoot(const fs::path& out) {
    fs::create_directories(out / "publisher");
    return out;
}

class ScrambledFile : public PULIB::IEncryptedFile {
public:
    explicit ScrambledFile(fs::path path) : path_(std::move(path)) {}
    std::wstring GetFilePath() override { return path_.wstring(); }

private:
    fs::path path_;
};

nlohmann::json Decode(const fs::path& path) {
    std::string text;
    ScrambledFile file(path);
    if (!file.Load(text, true))
        return nullptr;
    return nlohmann::json::parse(text, nullptr, false);
}

// The last count bytes of a file (fewer when it is shorter).
std::string FileEnd(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size < 0)
        return {};
    const std::streamoff from =
        size > static_cast<std::streamoff>(count) ? size - static_cast<std::streamoff>(count) : 0;
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    in.seekg(from);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A value of the demo launcher's uninstall key in the registry folder root.
std::wstring UninstallKey(const fs::path& root, const wchar_t* name) {
    testkit::ScopedEnv registry("VANTOR_REGISTRY_DIR", root.string());
    PULIB::CRegistry keys;
    std::wstring text;
    PULIB::DWORD type = 0;
    keys.ReadString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{demo}_is1", name, text, type);
    return text;
}

// The generator's layout, served by a publisher. It is laid out once per suite: a layout takes seconds (the
// one that offers a launcher update packs and runs installers of the build's programs, which are large in a
// sanitizer build), and the cases only read it. Each case keeps what it writes in a folder of its own.
class DemoContent : public ::testing::Test {
protected:
    struct Layout {
        testkit::TempDir dir;
        // The publisher's root exists before the server starts; the generator replaces it.
        fs::path out = WithPublisherRoot(dir.path() / "demo");
        publisher::TestServer pub{{.root = out / "publisher", .tls = true}};
        std::string base;
        int generated = -1;  // the generator's exit code
    };

    static void SetUpTestSuite() { Lay(""); }
    static void TearDownTestSuite() { layout_.reset(); }
    // options as the generator takes them, each with its leading blank.
    static void Lay(const std::string& options) {
        layout_ = std::make_unique<Layout>();
        if (!layout_->pub.ok())
            return;
        layout_->base = layout_->pub.Url("");
        if (!layout_->base.empty() && layout_->base.back() == '/')
            layout_->base.pop_back();
        layout_->generated = democontent::RunGenerator(layout_->out, layout_->base, true, options);
    }

    void SetUp() override {
        ASSERT_TRUE(layout_ != nullptr && layout_->pub.ok());
        ASSERT_EQ(layout_->generated, 0);
    }

    const std::string& ca_file() const { return layout_->pub.ca_file(); }
    publisher::client::Fetched Get(const std::string& url) {
        return publisher::client::Fetch(url, {.ca_file = ca_file()});
    }
    nlohmann::json GetJson(const std::string& url) {
        const auto answer = Get(url);
        EXPECT_EQ(answer.status, 200) << url;
        return nlohmann::json::parse(answer.body, nullptr, false);
    }
    std::string Policy(const std::string& file) const {
        return base_ + "/p/pcsdk/launcher2/1001/demo/0/launcher/" + file;
    }

    static inline std::unique_ptr<Layout> layout_;
    const fs::path& out_ = layout_->out;
    const std::string& base_ = layout_->base;
    testkit::TempDir dir_;  // the case's own
};

TEST_F(DemoContent, ProgramFolderPointsEveryServiceAtThePublisher) {
    const fs::path data = out_ / "program/resource/data";
    const nlohmann::json version = Decode(data / "ver.dat");
    ASSERT_TRUE(version.is_object());
    EXPECT_EQ(version["version"], "1.0.0");
    EXPECT_EQ(version["vorn_env_id"], "demo");

    const nlohmann::json init = Decode(data / "init.dat");
    ASSERT_TRUE(init.is_object());
    EXPECT_EQ(init["game_id"], "1001");
    EXPECT_EQ(init["policy_domain"], base_);
    // The agreements the settings page opens are pages of the publisher.
    for (const char* key : {"user_agreement", "privacy_agreement"}) {
        const std::string url = init[key];
        EXPECT_EQ(url.rfind(base_ + "/pages/", 0), 0u) << url;
        const auto page = Get(url);
        EXPECT_EQ(page.status, 200) << url;
        EXPECT_NE(page.body.find("<html>"), std::string::npos) << url;
    }
    // The settings page offers every shipped language, and the program folder holds a table for each.
    std::vector<std::string> offered;
    for (const nlohmann::json& item : init["language_list"]) {
        for (const auto& [code, name] : item.items()) {
            offered.push_back(code);
            EXPECT_TRUE(fs::is_regular_file(out_ / "program/resource/lang" / (code + ".json"))) << code;
        }
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"en", "de", "zh_CN"}));
    // The telemetry key is made per layout and shared with the telemetry service's options only.
    const std::string key = init["prod_app_key"];
    EXPECT_EQ(key.size(), 32u);
    const nlohmann::json sls = nlohmann::json::parse(testkit::ReadFile(out_ / "services/sls.json"));
    EXPECT_EQ(sls["app_key"], key);

    const nlohmann::json endpoints = nlohmann::json::parse(testkit::ReadFile(data / "endpoints.json"));
    for (const char* region : {"cn", "brand", "global"}) {
        EXPECT_EQ(endpoints["domains"][region], nlohmann::json::array({base_})) << region;
        EXPECT_EQ(endpoints["ipl_hosts"][region], base_) << region;
    }
    EXPECT_TRUE(fs::is_regular_file(out_ / "program/resource/res.xml"));
    EXPECT_TRUE(fs::is_regular_file(out_ / "program/resource/lang/en.json"));
    EXPECT_TRUE(fs::is_directory(out_ / "program/resource/cer"));
}

TEST_F(DemoContent, PublisherServesTheManifestsAndTheFullPackage) {
    for (const char* file : {"launcher.json", "stable_info.json", "res_config.json"})
        EXPECT_FALSE(GetJson(Policy(file)).is_discarded()) << file;
    // Without --offer-launcher-update the installed launcher is the newest: no offer.
    const nlohmann::json launchers = GetJson(Policy("launcher.json"));
    ASSERT_EQ(launchers.size(), 1u);
    EXPECT_EQ(launchers[0]["version_code"], 100);
    EXPECT_FALSE(fs::exists(out_ / "registry"));
    const nlohmann::json manifest = GetJson(Policy("gamepack.json"));
    ASSERT_TRUE(manifest.is_array());
    ASSERT_EQ(manifest.size(), 1u);
    const nlohmann::json& entry = manifest[0];
    EXPECT_EQ(GetJson(Policy("stable_info.json"))["gamepack"]["version_code"], entry["version_code"]);

    // The package is what the manifest promises.
    const auto package = Get(entry["download_url"].get<std::string>());
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(static_cast<std::int64_t>(package.body.size()), entry["pack_size"].get<std::int64_t>());
    const fs::path zip = dir_.path() / "gamepack.zip";
    testkit::WriteFile(zip, package.body);
    EXPECT_EQ(PULIB::FileMd5Hex(zip.wstring()), entry["pack_md5"]);

    // Its ver.dat lists exactly its other files, with their sizes and digests.
    const fs::path game = dir_.path() / "game";
    PULIB::C7zUtils unzip;
    ASSERT_EQ(unzip.Extract(zip.wstring(), game.wstring(), false, L""), 0);
    const nlohmann::json list = nlohmann::json::parse(testkit::ReadFile(game / "ver.dat"));
    EXPECT_EQ(list["ver_code"], std::to_string(entry["version_code"].get<int>()));
    std::map<std::string, nlohmann::json> listed;
    for (const nlohmann::json& record : list["data"])
        listed[record["path"]] = record;
    std::size_t files = 0;
    std::uintmax_t unpacked = 0;
    for (const auto& item : fs::recursive_directory_iterator(game)) {
        if (!item.is_regular_file())
            continue;
        const std::string path = fs::relative(item.path(), game).generic_string();
        if (path == "ver.dat")
            continue;
        ++files;
        ASSERT_TRUE(listed.count(path)) << path << " is not listed";
        EXPECT_EQ(listed[path]["md5"], PULIB::FileMd5Hex(item.path().wstring())) << path;
        EXPECT_EQ(listed[path]["size"], fs::file_size(item.path())) << path;
        unpacked += fs::file_size(item.path());
    }
    EXPECT_EQ(files, listed.size());
    // The disk size is GiB as text, as the install-folder dialog reads it (atof): enough for the files,
    // and not so much that a machine with a few GiB free is turned away.
    const double disk_gib = std::atof(entry["disk_size"].get<std::string>().c_str());
    EXPECT_GE(disk_gib * (1 << 30), static_cast<double>(unpacked)) << entry["disk_size"];
    EXPECT_LE(disk_gib, 1.0) << entry["disk_size"];
    EXPECT_TRUE(listed.count("starfall"));

    // The extracted files for file-difference and repair downloads carry the same list.
    const auto published = Get(entry["extract_download_url"].get<std::string>() + "ver.dat");
    EXPECT_EQ(published.status, 200);
    EXPECT_EQ(published.body, testkit::ReadFile(game / "ver.dat"));
}

// Content laid out with --offer-launcher-update.
class OfferingDemoContent : public DemoContent {
protected:
    static void SetUpTestSuite() { Lay(" --offer-launcher-update"); }
};

// Both channels publish 1.1.0 (110) as the newest entry, with a package that is what the entry promises:
// the installer of 1.1.0; the program folder is the install of 1.0.0.
TEST_F(OfferingDemoContent, PublishesANewerLauncherOnBothChannels) {
    nlohmann::json newest;
    for (const char* channel : {"0", "1"}) {
        SCOPED_TRACE(channel);
        const nlohmann::json manifest =
            GetJson(base_ + "/p/pcsdk/launcher2/1001/demo/" + channel + "/launcher/launcher.json");
        // The launcher reads the first entry as the latest.
        ASSERT_TRUE(manifest.is_array() && !manifest.empty());
        for (const nlohmann::json& entry : manifest)
            EXPECT_LE(entry["version_code"].get<int>(), 110);
        EXPECT_EQ(manifest[0]["version"], "1.1.0");
        EXPECT_EQ(manifest[0]["version_code"], 110);
        if (newest.is_null())
            newest = manifest[0];
        EXPECT_EQ(manifest[0], newest);
    }
    // The package is what the entry promises. It is large in a sanitizer build, and the end-to-end tests
    // download it: here the served length, the served end (the installer's trailer) and the file's digest;
    // of the file itself only its size and its end are read beside the digest.
    const std::string url = newest["download_url"].get<std::string>();
    ASSERT_EQ(url.rfind(base_ + "/launcher/1.1.0/", 0), 0u) << url;
    const fs::path served = out_ / "publisher" / url.substr(base_.size() + 1);
    const auto head = publisher::client::Fetch(url, {.method = "HEAD", .ca_file = ca_file()});
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), std::to_string(newest["pack_size"].get<std::int64_t>()));
    const auto end = publisher::client::Fetch(url, {.range = "-16", .ca_file = ca_file()});
    EXPECT_EQ(end.body, FileEnd(served, 16));
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(served)), newest["pack_size"].get<std::int64_t>());
    EXPECT_EQ(PULIB::FileMd5Hex(served.wstring()), newest["pack_md5"]);
    const fs::path installer = dir_.path() / "qds_setup";
    fs::copy_file(served, installer);

    // The program folder is what the installer of 1.0.0 put there, with its key in the layout's registry.
    EXPECT_EQ(Decode(out_ / "program/resource/data/ver.dat")["version_code"], 100);
    EXPECT_TRUE(fs::is_regular_file(out_ / "program/vantorLauncher"));
    EXPECT_TRUE(fs::is_directory(out_ / "program/save"));
    EXPECT_FALSE(fs::exists(out_ / "program/.launcher_setup.staging"));
    EXPECT_FALSE(fs::exists(out_ / "setup"));
    EXPECT_EQ(UninstallKey(out_ / "registry", L"InstallLocation"), (out_ / "program").wstring());
    EXPECT_EQ(UninstallKey(out_ / "registry", L"LauncherName"), L"vantorLauncher");

    // The package is the installer of 1.1.0: run as the updater runs it, it installs a launcher that
    // reports 1.1.0.
    fs::permissions(installer, fs::perms::owner_all);
    const fs::path next = dir_.path() / "next";
    const std::string command = "VANTOR_REGISTRY_DIR='" + (dir_.path() / "registry").string() + "' '" +
                                installer.string() + "' --silent=1 '--install_path=" + next.string() +
                                "' --source=launcher";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Decode(next / "resource/data/ver.dat")["version"], "1.1.0");
    EXPECT_EQ(Decode(next / "resource/data/ver.dat")["version_code"], 110);
    EXPECT_TRUE(fs::is_regular_file(next / "vantorLauncher"));
    EXPECT_EQ(UninstallKey(dir_.path() / "registry", L"InstallLocation"), next.wstring());
}

TEST_F(DemoContent, AnnouncementsNameFiveServedBannersAndTwoCaptionsOfServedPages) {
    const nlohmann::json sdk = nlohmann::json::parse(testkit::ReadFile(out_ / "services" / "sdk.json"));
    const nlohmann::json& answer = sdk["announcement"]["body"];
    ASSERT_TRUE(answer.is_object());
    const nlohmann::json config = GetJson(Policy("res_config.json"))["announcement"];
    EXPECT_EQ(config["host"], base_);
    EXPECT_EQ(config["carousel_display"], 1);
    std::vector<std::string> urls;
    std::size_t banners = 0, captions = 0;
    for (const auto& id : answer["scenario"]["ann_type_ids"]) {
        const nlohmann::json& type = answer["ann_types"][id.get<std::string>()];
        for (const auto& item : answer["announcements"][id.get<std::string>()]["items"]) {
            if (type["ann_tmpl"] == "at_img_anchor") {
                ++banners;
                urls.push_back(item["img_anchor"]["img_src"]);
                urls.push_back(item["img_anchor"]["href"]);
            } else {
                urls.push_back(item["text_anchor"]["href"]);
            }
        }
        captions += type["ann_tmpl"] == "at_text_anchor" ? 1 : 0;
    }
    EXPECT_EQ(banners, 5u);
    EXPECT_EQ(captions, 2u);
    for (const std::string& url : urls) {
        EXPECT_EQ(url.rfind(base_ + "/ann/", 0), 0u) << url;
        EXPECT_EQ(Get(url).status, 200) << url;
    }
}

TEST(DemoContentArguments, RefusesABaseUrlThatIsNotHttpsAndLeavesNothing) {
    testkit::TempDir dir;
    for (const char* url : {"http://127.0.0.1:8080", "https://127.0.0.1:8443/path", ""}) {
        EXPECT_EQ(democontent::RunGenerator(dir.path() / "demo", url), 1) << url;
        EXPECT_FALSE(fs::exists(dir.path() / "demo")) << url;
    }
}

}  // namespace

TEST_F(DemoContent, HomeLinksNameImagesAndPagesThePublisherServes) {
    const nlohmann::json config = GetJson(Policy("res_config.json"));
    std::size_t images = 0;
    std::size_t pages = 0;
    for (const auto& [key, list] :
         {std::pair{"toolbars", "toolbar"}, std::pair{"navigationlinks", "navigationlink"}}) {
        SCOPED_TRACE(key);
        const nlohmann::json& package = config[key]["DEFAULT"];
        const auto fetched = Get(package["download_url"].get<std::string>());
        ASSERT_EQ(fetched.status, 200);
        const fs::path copy = dir_.path() / (std::string(list) + ".json");
        testkit::WriteFile(copy, fetched.body);
        EXPECT_EQ(PULIB::FileMd5Hex(copy.wstring()), package["md5"]);
        std::vector<nlohmann::json> entries;
        const nlohmann::json parsed = nlohmann::json::parse(fetched.body);
        for (const nlohmann::json& item : parsed[list]) {
            entries.push_back(item);
            for (const nlohmann::json& entry : item.value("sub_menu", nlohmann::json::array()))
                entries.push_back(entry);
        }
        for (const nlohmann::json& entry : entries) {
            for (const char* field : {"icon", "icon_hover", "url"}) {
                const std::string url = entry.value(field, "");
                if (url.empty())
                    continue;
                EXPECT_EQ(Get(url).status, 200) << url;
                ++(url.find("/pages/") != std::string::npos ? pages : images);
            }
        }
    }
    EXPECT_EQ(images, 8u + 1u + 4u);  // four toolbar icons with hover images, a picture, two links with hover
    EXPECT_EQ(pages, 3u + 3u + 2u);   // three buttons and the menu's three links; two navigation links
}
