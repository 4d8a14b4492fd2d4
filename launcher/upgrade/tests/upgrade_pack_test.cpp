// Pack manifests read from text and from a file in a temp folder.

#include "upgrade/upgrade_pack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

// A concrete pack whose manifest path is fixed by the test and whose installed code comes from the
// callable passed in. GetFilePath is the only override.
class TestPack : public IUpgradePack {
public:
    TestPack(std::filesystem::path path, InstalledCode installed)
        : IUpgradePack(std::move(installed)), path_(std::move(path)) {}
    std::wstring GetFilePath() override { return path_.wstring(); }

private:
    std::filesystem::path path_;
};

// The version codes of the four slots. The cases below use -1 for an empty slot.
struct Codes {
    int latest, force, request, installed;
};

Codes SlotCodes(const IUpgradePack& pack) {
    return {pack.latest_info().version_code, pack.force_info().version_code, pack.request_info().version_code,
            pack.installed_info().version_code};
}

// The equality and stream operators let EXPECT_EQ compare Codes and print them when a check fails.
bool operator==(const Codes& a, const Codes& b) {
    return a.latest == b.latest && a.force == b.force && a.request == b.request && a.installed == b.installed;
}

std::ostream& operator<<(std::ostream& os, const Codes& c) {
    return os << "{latest " << c.latest << ", force " << c.force << ", request " << c.request
              << ", installed " << c.installed << "}";
}

// Member order matters here. temp_ must exist before pack_ calls File(), and installed_code_ must
// be set before pack_ is built. The lambda reads installed_code_ at each call, so the default 300
// fills the installed slot whenever a manifest holds code 300.
class UpgradePackTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return temp_.path() / "save/gamepack.json"; }
    testkit::TempDir temp_;
    std::int64_t installed_code_ = 300;
    TestPack pack_{File(), [this] { return installed_code_; }};
};

// In the first case, latest is the first element (400), forced is the first entry with strategy 1
// (300), request matches 200, and installed matches 300. Cases that return false leave every slot
// at -1, not at the prefilled values.
TEST_F(UpgradePackTest, SlotsFollowTheManifest) {
    struct Case {
        const char* what;
        std::string text;
        bool wrapped;
        std::int64_t requested;
        bool ok;
        Codes codes;
        const char* line;  // nullptr: no error line
    };
    const Case cases[] = {
        {"latest, forced, requested and installed",
         R"([{"version_code": 400}, {"version_code": 300, "update_strategy": 1}, {"version_code": 200}])",
         false,
         200,
         true,
         {400, 300, 200, 300},
         nullptr},
        {"the first element is not an object: no latest entry",
         R"([5, {"version_code": 300, "update_strategy": 1}])",
         false,
         300,
         true,
         {-1, 300, 300, 300},
         nullptr},
        {"the first forced entry wins",
         R"([{"version_code": 9, "update_strategy": 1}, {"version_code": 8, "update_strategy": 1}])",
         false,
         0,
         true,
         {9, 9, -1, -1},
         nullptr},
        {"a version code written as text reads 0 and matches a request for 0",
         R"([{"version_code": "400", "version": "4"}])",
         false,
         0,
         true,
         {0, -1, 0, -1},
         nullptr},
        {"comments are accepted",
         "// newest first\n[{\"version_code\": 7 /* seven */}]",
         false,
         7,
         true,
         {7, -1, 7, -1},
         nullptr},
        {"an empty array resets every slot", "[]", false, 0, true, {-1, -1, -1, -1}, nullptr},
        {"wrapped, code 0, empty data",
         R"({"code": 0, "data": []})",
         true,
         0,
         true,
         {-1, -1, -1, -1},
         nullptr},
        {"wrapped, code \"0\" is no integer",
         R"({"code": "0", "data": [{"version_code": 5}]})",
         true,
         5,
         true,
         {5, -1, 5, -1},
         nullptr},
        {"wrapped without a code",
         R"({"data": [{"version_code": 5}]})",
         true,
         5,
         true,
         {5, -1, 5, -1},
         nullptr},
        {"wrapped, a code beyond 32 bits is not examined",
         R"({"code": 4294967296, "data": [{"version_code": 5}]})",
         true,
         5,
         true,
         {5, -1, 5, -1},
         nullptr},
        {"wrapped, code 1 refused",
         R"({"code": 1, "data": [{"version_code": 5}]})",
         true,
         5,
         false,
         {-1, -1, -1, -1},
         "stable_info.json is failed.data: "},
        {"wrapped, data not an array",
         R"({"code": 0, "data": {}})",
         true,
         0,
         false,
         {-1, -1, -1, -1},
         "json data is not array,data: "},
        {"wrapped root that is not an object",
         R"([{"version_code": 5}])",
         true,
         5,
         false,
         {-1, -1, -1, -1},
         "json data is not array,data: "},
        {"bare root that is not an array",
         R"({"version_code": 5})",
         false,
         5,
         false,
         {-1, -1, -1, -1},
         "json data is not array,data: "},
        {"a volume that is not an object",
         R"([{"version_code": 5, "volumes": [{"url": "a"}, 7]}])",
         false,
         5,
         false,
         {-1, -1, -1, -1},
         "format is illegal. data="},
        {"a patch that is not an object",
         R"([{"version_code": 5, "patches": ["p"]}])",
         false,
         5,
         false,
         {-1, -1, -1, -1},
         "format is illegal. data="},
    };
    // The prefill parses with request 1, which gives {1, 1, 1, 300}, so a case that resets a slot
    // shows -1 instead of an old value.
    for (const Case& c : cases) {
        // Start every case from filled slots, so resets show.
        ASSERT_TRUE(
            pack_.Parse(R"([{"version_code": 1, "update_strategy": 1}, {"version_code": 300}])", false, 1));
        // The log capture is created after the prefill, so only lines written by the case's own
        // Parse are seen. An error line is its prefix followed by the whole input text.
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(pack_.Parse(c.text, c.wrapped, c.requested), c.ok) << c.what;
        EXPECT_EQ(SlotCodes(pack_), c.codes) << c.what;
        if (c.line)
            EXPECT_TRUE(logs->contains(std::string(c.line) + c.text)) << c.what;
        else
            EXPECT_EQ(logs->count("data"), 0u) << c.what;
    }
}

// Text that fails to parse as JSON returns false but keeps the previous slots. By contrast, a JSON
// structure that is refused resets them, as the table above shows.
TEST_F(UpgradePackTest, TextThatIsNotJsonLeavesTheSlots) {
    ASSERT_TRUE(pack_.Parse(R"([{"version_code": 4, "disk_size": "9G"}])", false, 4));
    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(pack_.Parse("[{\"version_code\": ", false, 4));
    EXPECT_TRUE(logs->contains("format is illegal. data=[{\"version_code\": "));
    EXPECT_EQ(SlotCodes(pack_), (Codes{4, -1, 4, -1}));
}

// The first entry sets every field, and the second sets almost none, so the second shows the
// defaults an entry gets from a manifest.
TEST_F(UpgradePackTest, EntryFieldsAndTheirDefaults) {
    ASSERT_TRUE(pack_.Parse(R"([{
        "download_url": "https://cdn/g.zip", "extract_download_url": "https://cdn/x", "version": "1.2.3",
        "pack_md5": "0123456789abcdef0123456789abcdef", "disk_size": "12G", "version_code": 123, "pack_size": 5000000000,
        "publish_time": 1700000000000, "update_strategy": 65537, "allow_diff_update": 1, "diff_rate": 30,
        "pcdn_push": 2, "system_bit": 64, "upgrade_type": 2,
        "volumes": [{"url": "v1", "md5": "fedcba9876543210fedcba9876543210", "size": 10}, {"url": "v2", "md5": "fedcba9876543210fedcba9876543210"}],
        "patches": [{"ver_code": 122, "url": "https://cdn/p", "md5": "00112233445566778899AABBCCDDEEFF", "size": 7}]},
        {"version_code": 5, "allow_diff_update": true, "pcdn_push": 1, "volumes": [], "patches": null}])",
                            false, 5));
    const UpgradePackInfo full = pack_.latest_info();
    EXPECT_EQ(full.download_url, "https://cdn/g.zip");
    EXPECT_EQ(full.extract_download_url, "https://cdn/x");
    EXPECT_EQ(full.version, "1.2.3");
    EXPECT_EQ(full.pack_md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(full.disk_size, "12G");
    EXPECT_EQ(full.version_code, 123);
    EXPECT_EQ(full.pack_size, 5000000000);
    EXPECT_EQ(full.publish_time, 1700000000000);
    // 65537 kept in 16 bits is 1, so the entry counts as forced, and force_info below picks code
    // 123.
    EXPECT_EQ(full.update_strategy, kUpdateStrategyForce);  // kept in 16 bits
    EXPECT_TRUE(full.allow_diff_update);
    EXPECT_EQ(full.diff_rate, 30);
    EXPECT_TRUE(full.pcdn_push);
    EXPECT_EQ(full.system_bit, 64);
    EXPECT_EQ(full.upgrade_type, 2);
    ASSERT_EQ(full.volumes.size(), 2u);
    EXPECT_EQ(full.volumes[0].url, "v1");
    EXPECT_EQ(full.volumes[0].md5, "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(full.volumes[0].size, 10);
    // A volume without a size reads as 0.
    EXPECT_EQ(full.volumes[1].size, 0);
    ASSERT_EQ(full.patches.size(), 1u);
    EXPECT_EQ(full.patches[0].ver_code, 122);
    EXPECT_EQ(full.patches[0].url, "https://cdn/p");
    EXPECT_EQ(full.patches[0].md5, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(full.patches[0].size, 7);
    EXPECT_EQ(pack_.force_info().version_code, 123);

    // A boolean is not the integer 1; pcdn_push wants 2; a manifest entry has diff_rate 0 and system_bit
    // 32 by default, unlike a new record's 65.
    const UpgradePackInfo bare = pack_.request_info();
    EXPECT_FALSE(bare.allow_diff_update);
    EXPECT_FALSE(bare.pcdn_push);
    EXPECT_EQ(bare.diff_rate, 0);
    EXPECT_EQ(bare.system_bit, 32);
    EXPECT_EQ(bare.update_strategy, kUpdateStrategyNone);
    EXPECT_TRUE(bare.volumes.empty());
    EXPECT_EQ(UpgradePackInfo{}.diff_rate, 65);
    EXPECT_EQ(UpgradePackInfo{}.update_strategy, kUpdateStrategyForce);

    // A reset keeps disk_size alone.
    ASSERT_TRUE(pack_.Parse("[]", false, 0));
    const UpgradePackInfo reset = pack_.latest_info();
    EXPECT_EQ(reset.disk_size, "12G");
    EXPECT_EQ(reset.version, "");
    // Apart from disk_size, a reset slot takes a new record's defaults (diff_rate 65), not a
    // manifest entry's defaults (0).
    EXPECT_EQ(reset.diff_rate, 65);
    EXPECT_TRUE(reset.volumes.empty());

    // The strategy is signed.
    ASSERT_TRUE(pack_.Parse(R"([{"version_code": 1, "update_strategy": -1}])", false, 0));
    // Reading back -1 shows the field holds negative values.
    EXPECT_EQ(pack_.latest_info().update_strategy, -1);
}

// An entry the server sent in a form that cannot be installed safely is skipped in its place with a line:
// no integrity check, a transfer in clear, a size that overflows the progress arithmetic, a version that is
// not plain text, a text that a conversion would cut at a NUL.
TEST_F(UpgradePackTest, EntriesThatCannotBeInstalledSafelyAreRefused) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // Every case appends its own fields after this valid prefix, and the JSON reader keeps the
    // later duplicate key. Each case therefore breaks exactly one field.
    const std::string good = R"("version_code": 9, "version": "1.0.9", "download_url": "https://cdn/g.zip", )"
                             R"("pack_size": 10, "pack_md5": ")" +
                             md5 + "\"";
    struct Case {
        const char* what;
        std::string entry;  // fields after the good ones (a later duplicate key wins)
        const char* line;
    };
    const Case cases[] = {
        {"package without md5", R"("pack_md5": "")", "pack_md5 is not an md5 digest"},
        {"package md5 too short", R"("pack_md5": "0123456789abcdef")", "pack_md5 is not an md5 digest"},
        {"volume without md5", R"("volumes": [{"url": "g.zip.001", "size": 5}])",
         "a volume's md5 is not an md5 digest"},
        {"patch without md5", R"("patches": [{"ver_code": 8, "url": "https://cdn/p", "size": 5}])",
         "a patch's md5 is not an md5 digest"},
        {"package in clear", R"("download_url": "http://cdn/g.zip")", "download_url is not an https address"},
        {"file list in clear", R"("extract_download_url": "http://cdn/x/")",
         "extract_download_url is not an https address"},
        {"patch in clear", R"("patches": [{"ver_code": 8, "url": "http://cdn/p", "md5": ")" + md5 + R"("}])",
         "a patch's url is not an https address"},
        {"pack size 2^62", R"("pack_size": 4611686018427387904)", "pack_size is out of range"},
        {"negative pack size", R"("pack_size": -1)", "pack_size is out of range"},
        {"volume size 2^62",
         R"("volumes": [{"url": "g.zip.001", "md5": ")" + md5 + R"(", "size": 4611686018427387904}])",
         "a volume's size is out of range"},
        {"version with an escape", R"("version": "1.0\u001b[31m")", "the version is not plain text"},
        {"version with a blank", R"("version": "1.0 beta")", "the version is not plain text"},
        {"version with a NUL", R"("version": "1.0\u0000x")", "a text holds a NUL character"},
        {"url with a NUL", R"("download_url": "https://cdn/g.zip\u0000x")", "a text holds a NUL character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timber::ScopedMemoryTree logs;
        // A second, valid entry with code 8 follows the refused one, yet all slots stay -1. Parse
        // still succeeds, and the refusal is logged with index 0.
        const std::string text =
            "[{" + good + ", " + c.entry + R"(}, {"version_code": 8, "version": "1.0.8"}])";
        ASSERT_TRUE(pack_.Parse(text, false, 9));
        EXPECT_TRUE(logs->contains(std::string("manifest entry 0 refused: ") + c.line)) << text;
        EXPECT_EQ(SlotCodes(pack_), (Codes{-1, -1, -1, -1}));
    }
    // The prefix alone is accepted, which shows that each refusal above comes from the appended
    // field.
    ASSERT_TRUE(pack_.Parse("[{" + good + "}]", false, 9));
    EXPECT_EQ(pack_.latest_info().version, "1.0.9");
}

// Both entries match request 6, and the later one is left in the request slot.
TEST_F(UpgradePackTest, TwoMatchesOfTheRequestedCodeTheLaterWins) {
    ASSERT_TRUE(pack_.Parse(R"([{"version_code": 6, "version": "a"}, {"version_code": 6, "version": "b"}])",
                            false, 6));
    EXPECT_EQ(pack_.request_info().version, "b");
}

// The empty slot has code -1. A new version is reported only for codes below it: -2 yes, -1 no.
TEST_F(UpgradePackTest, VersionChoiceAndComparisons) {
    ASSERT_TRUE(pack_.Parse("[]", false, 0));
    EXPECT_EQ(pack_.GetVersionInfo().version_code, -1);
    for (int code : {-1, 0, 5}) {
        EXPECT_FALSE(pack_.HasNewVersion(code)) << code;
        EXPECT_FALSE(pack_.NeedForceUpdate(code)) << code;
    }
    EXPECT_TRUE(pack_.HasNewVersion(-2));

    ASSERT_TRUE(pack_.Parse(
        R"([{"version_code": 40}, {"version_code": 30, "update_strategy": 1}, {"version_code": 20}])", false,
        20));
    EXPECT_EQ(pack_.GetVersionInfo().version_code, 20);  // requested first
    ASSERT_TRUE(
        pack_.Parse(R"([{"version_code": 40}, {"version_code": 30, "update_strategy": 1}])", false, 20));
    EXPECT_EQ(pack_.GetVersionInfo().version_code, 30);  // then forced
    ASSERT_TRUE(pack_.Parse(R"([{"version_code": 40}])", false, 20));
    EXPECT_EQ(pack_.GetVersionInfo().version_code, 40);  // then latest
    ASSERT_TRUE(pack_.Parse(R"([{"version_code": 0}])", false, 0));
    EXPECT_EQ(pack_.GetVersionInfo().version_code, -1);  // a code of 0 is never chosen

    ASSERT_TRUE(
        pack_.Parse(R"([{"version_code": 40}, {"version_code": 30, "update_strategy": 1}])", false, 0));
    // Only codes strictly below a slot count: 39 is below 40 and 29 is below the forced 30, but
    // equal codes are not.
    EXPECT_TRUE(pack_.HasNewVersion(39));
    EXPECT_FALSE(pack_.HasNewVersion(40));
    EXPECT_TRUE(pack_.NeedForceUpdate(29));
    EXPECT_FALSE(pack_.NeedForceUpdate(30));

    // SetInstalledVersionInfo returns the record it stored. Clone gives an owned copy of the
    // installed slot.
    UpgradePackInfo done;
    done.version_code = 40;
    done.version = "4.0";
    EXPECT_EQ(pack_.SetInstalledVersionInfo(done).version, "4.0");
    EXPECT_EQ(pack_.installed_info().version_code, 40);
    std::unique_ptr<UpgradePackInfo> copy = pack_.installed_info().Clone();
    EXPECT_EQ(copy->version, "4.0");
}

TEST_F(UpgradePackTest, InitReadsThePlainFile) {
    const std::string path = File().string();
    timber::ScopedMemoryTree logs;
    // With no file, Init fails and logs the full path.
    EXPECT_FALSE(pack_.Init(false, 0));
    EXPECT_TRUE(logs->contains("file is not exist.path=" + path + "."));

    testkit::WriteFile(File(), R"([{"version_code": 300, "version": "3"}])");
    // The installed code 300 matches the only entry, so the installed slot is filled alongside
    // latest and request.
    EXPECT_TRUE(pack_.Init(false, 300));
    EXPECT_TRUE(pack_.is_init());
    EXPECT_EQ(SlotCodes(pack_), (Codes{300, -1, 300, 300}));

    // A missing or empty file, or text that is not JSON, leaves slots and is_init as they were.
    testkit::WriteFile(File(), "");
    EXPECT_FALSE(pack_.Init(false, 300));
    EXPECT_TRUE(logs->contains("data is empty.path=" + path + "."));
    std::filesystem::remove(File());
    EXPECT_FALSE(pack_.Init(false, 300));
    EXPECT_TRUE(pack_.is_init());
    EXPECT_EQ(SlotCodes(pack_), (Codes{300, -1, 300, 300}));

    // A fresh pack: a failed Init never sets is_init.
    TestPack fresh(File(), {});
    testkit::WriteFile(File(), "[");
    EXPECT_FALSE(fresh.Init(false, 0));
    EXPECT_FALSE(fresh.is_init());
    // Without an installed-code source the installed slot is never filled from the manifest.
    testkit::WriteFile(File(), R"([{"version_code": 300}])");
    EXPECT_TRUE(fresh.Init(false, 0));
    EXPECT_EQ(fresh.installed_info().version_code, -1);
}

// 4 << 20 is 4194304 spaces, so the file exceeds 4 MiB. It is refused with the same line as an
// empty file.
TEST_F(UpgradePackTest, LocalCopyAboveTheCapIsNotRead) {
    // Valid JSON padded past the cap: the size alone refuses it.
    testkit::WriteFile(File(), R"([{"version_code": 4}])" + std::string(4 << 20, ' '));
    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(pack_.Init(false, 4));
    EXPECT_TRUE(logs->contains("data is empty.path="));
    testkit::WriteFile(File(), R"([{"version_code": 4}])");
    EXPECT_TRUE(pack_.Init(false, 4));
}

// Three readers copy the latest slot while the main thread swaps between two manifests 300 times.
// A copy pairing one manifest's code with the other's version counts as bad. The empty slot is
// also allowed because the readers start before the first Parse.
TEST_F(UpgradePackTest, ReadersCopyWholeSlotsWhileManifestsAreReadAgain) {
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const UpgradePackInfo info = pack_.latest_info();
                if (!(info.version_code == 1 && info.version == "one") &&
                    !(info.version_code == 2 && info.version == "two") &&
                    !(info.version_code == -1 && info.version.empty()))
                    ++bad;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(pack_.Parse(i % 2 ? R"([{"version_code": 1, "version": "one"}])"
                                      : R"([{"version_code": 2, "version": "two"}])",
                                false, 0));
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    // bad is atomic, so the readers' increments are all counted before this check.
    EXPECT_EQ(bad, 0);
}

}  // namespace

namespace {

// A manifest whose installed code comes from the settings store, as the launcher's own packs do.
class SettingsPack : public IUpgradePack {
public:
    // Only the default constructor is used, so the installed code comes from the base class's
    // default source. The empty path is never read because this test calls only Parse.
    std::wstring GetFilePath() override { return L""; }
};

// The code 120 is saved first, so Parse finds it. The installed slot then takes the version of
// entry 120 even though the requested code is 0.
TEST(UpgradePackSettingsTest, TheInstalledCodeComesFromTheSettingsStoreByDefault) {
    testkit::TempDir dir;
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", dir.path().string());
    CSettingMgr::GetInstance().SaveGameVerCode(120);
    SettingsPack pack;
    ASSERT_TRUE(pack.Parse(R"([{"version_code": 130}, {"version_code": 120, "version": "1.2"}])", false, 0));
    EXPECT_EQ(pack.installed_info().version, "1.2");
}

}  // namespace
