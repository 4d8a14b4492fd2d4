// The resource configuration read from save/res_config.json in a temp program folder.

#include "home/res_config_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

using Strings = std::vector<std::string>;

// The derived type gives each fixture its own manager object, apart from the one GetInstance
// returns.
struct Fresh : CResConfigMgr {};

// Members are built in declaration order. The temp folder exists before the environment variable
// points the program folder at it, and mgr_ is built last. Destruction runs in reverse, so the
// manager goes before the variable is restored and the folder removed.
class ResConfigTest : public ::testing::Test {
protected:
    // The whole file is replaced on each call.
    void Write(const std::string& text) { testkit::WriteFile(File(), text); }
    std::filesystem::path File() const { return temp_.path() / "save/res_config.json"; }

    // Init with r fixed, so the CDN type of every read is known.
    bool Init(const std::string& text, const std::string& language = "en", std::int64_t r = 1) {
        // The file is written before Init reads it. The draw is set before Init so that Init uses
        // it.
        Write(text);
        // The draw ignores the sum it is given and always returns r. With kFull's weights [[1,
        // 50], [2, 50]], an r of 51 falls in 51..100 and gives type 2.
        mgr_.SetDrawForTesting([r](std::int64_t) { return r; });
        return mgr_.Init(language);
    }

    testkit::TempDir temp_;
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", temp_.path().string()};
    Fresh mgr_;
};

// Besides valid values, kFull holds entries meant to be skipped. These are the number 7 among the
// default hosts, a null host, a group with no region codes, a group whose only host is a number,
// and a second "US" group after the first.
constexpr const char* kFull = R"({
  // comments are allowed
  "announcement": {"anchor_id": "a1", "host": "https://ann.example", "scenario_identity": "home",
                   "carousel_display": 5000000000},
  "bg_img": {"download_url": "https://cdn/bg.zip", "md5": "m0", "version": "3", "display_mode": 2, "frames": 12},
  "bg_img_langs": {"de": {"download_url": "https://cdn/de.zip", "version": "4", "frames": 3},
                   "fr": "not an object"},
  "toolbars": {"en": {"download_url": "https://cdn/tb-en.zip", "md5": "t1"},
               "DEFAULT": {"download_url": "https://cdn/tb.zip", "md5": "t0"}},
  "navigationlinks": {"en": {"download_url": "https://cdn/nl-en.zip", "md5": "n1"}},
  "cdn": {"default_hosts": ["d1", 7, "d2"],
          "custom_hosts": [{"region_codes": ["US", "CA"], "hosts": ["us1", null, "us2"]},
                           {"region_codes": [], "hosts": ["dropped"]},
                           {"region_codes": ["DE"], "hosts": [1]},
                           {"region_codes": ["US"], "hosts": ["second"]}],
          "traffic": {"duration": 30, "threshold": 100},
          "enable_parallel_download": 2,
          "weights": [[1, 50], [2, 50]]},
  "channel_name": "zqv"
})";

TEST_F(ResConfigTest, EveryKeyOfAFullFileIsRead) {
    // The language "en" picks the "en" packages, and a draw of 51 gives CDN type 2.
    ASSERT_TRUE(Init(kFull, "en", 51));

    const AnnConfigInfo ann = mgr_.GetAnnConfigInfo();
    EXPECT_EQ(ann.anchor_id, "a1");
    EXPECT_EQ(ann.host, "https://ann.example");
    EXPECT_EQ(ann.scenario_identity, "home");
    // The value is larger than 32 bits, so the field must hold 64-bit integers.
    EXPECT_EQ(ann.carousel_display, 5000000000);

    const BgImageInfo bg = mgr_.GetBgImageInfo();
    EXPECT_EQ(bg.download_url, "https://cdn/bg.zip");
    EXPECT_EQ(bg.md5, "m0");
    EXPECT_EQ(bg.version, "3");
    EXPECT_EQ(bg.display_mode, 2);
    EXPECT_EQ(bg.frames, 12);

    const CdnConfigInfo cdn = mgr_.GetCdnConfigInfo();
    // The number 7 is skipped, not converted.
    EXPECT_EQ(cdn.default_hosts, (Strings{"d1", "d2"}));
    // After filtering, the "DE" group has no hosts left and the other group has no region codes.
    // That leaves the US/CA group and the later "US" group.
    ASSERT_EQ(cdn.custom_hosts.size(), 2u);  // the groups with an empty list are dropped
    EXPECT_EQ(cdn.custom_hosts[0].region_codes, (Strings{"US", "CA"}));
    EXPECT_EQ(cdn.custom_hosts[0].hosts, (Strings{"us1", "us2"}));
    EXPECT_EQ(cdn.traffic_duration, 30);
    EXPECT_EQ(cdn.traffic_threshold, 100);
    // The file's value is 2, the only number that turns the flag on.
    EXPECT_TRUE(cdn.enable_parallel_download);
    EXPECT_EQ(mgr_.GetCdnType(), 2);
    EXPECT_EQ(mgr_.GetChannelName(), "zqv");

    // The first matching group wins; region codes compare case-sensitively; no match gives the defaults.
    EXPECT_EQ(mgr_.GetHostsByRegion("US"), (Strings{"us1", "us2"}));
    EXPECT_EQ(mgr_.GetHostsByRegion("CA"), (Strings{"us1", "us2"}));
    // "us" does not match "US", so the default hosts are returned.
    EXPECT_EQ(mgr_.GetHostsByRegion("us"), (Strings{"d1", "d2"}));
    // The "DE" group was dropped while reading, so it cannot match.
    EXPECT_EQ(mgr_.GetHostsByRegion("DE"), (Strings{"d1", "d2"}));
}

// The same object is read through its IDomainResConfig interface. Before any Init, that interface
// gives no hosts, even for defaults, along with zero and false.
TEST_F(ResConfigTest, TheDownloadHostSelectionReadsTheCdnBlockThroughItsInterface) {
    const IDomainResConfig& hosts = mgr_;
    EXPECT_TRUE(hosts.GetHostsByRegion("US").empty());
    EXPECT_EQ(hosts.GetTrafficDuration(), 0);
    EXPECT_FALSE(hosts.IsParallelDownloadEnabled());

    ASSERT_TRUE(Init(kFull, "en", 51));
    EXPECT_EQ(hosts.GetHostsByRegion("US"), (Strings{"us1", "us2"}));
    EXPECT_EQ(hosts.GetHostsByRegion("DE"), (Strings{"d1", "d2"}));
    EXPECT_EQ(hosts.GetTrafficDuration(), 30);
    EXPECT_EQ(hosts.GetTrafficThreshold(), 100);
    EXPECT_TRUE(hosts.IsParallelDownloadEnabled());
    EXPECT_EQ(hosts.GetCdnType(), 2);
}

TEST_F(ResConfigTest, LanguageChoosesTheBackgroundImageAndThePackages) {
    struct Case {
        std::string language;
        std::string bg_url, bg_md5;
        std::string toolbar_url;
        bool toolbar_default;
        std::string links_url;
        bool links_default;
    };
    // With "de", the language's own image is used and "bg_img" is ignored. The language has no
    // toolbar entry, so DEFAULT's is used, and no navigation-link entry and no default, so the URL
    // is empty while used_default is still true.
    const Case cases[] = {
        // The language's own image, without falling back to "bg_img" for the md5 it lacks.
        {"de", "https://cdn/de.zip", "", "https://cdn/tb.zip", true, "", true},
        {"en", "https://cdn/bg.zip", "m0", "https://cdn/tb-en.zip", false, "https://cdn/nl-en.zip", false},
        // An entry that is not an object is not read; "EN" is another language.
        {"fr", "https://cdn/bg.zip", "m0", "https://cdn/tb.zip", true, "", true},
        {"EN", "https://cdn/bg.zip", "m0", "https://cdn/tb.zip", true, "", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Init(kFull, c.language)) << c.language;
        EXPECT_EQ(mgr_.GetBgImageInfo().download_url, c.bg_url) << c.language;
        EXPECT_EQ(mgr_.GetBgImageInfo().md5, c.bg_md5) << c.language;
        bool used_default = false;
        // used_default is set on every call and reused below, so each check reads the value of the
        // call just made.
        EXPECT_EQ(mgr_.GetToolbarPackage(c.language, used_default).download_url, c.toolbar_url) << c.language;
        EXPECT_EQ(used_default, c.toolbar_default) << c.language;
        const ResPackageInfo links = mgr_.GetNavigationLinkPackage(c.language, used_default);
        EXPECT_EQ(links.download_url, c.links_url) << c.language;
        EXPECT_EQ(used_default, c.links_default) << c.language;
        // The package paths are never filled from this file.
        EXPECT_TRUE(links.path.empty() && links.image_dir.empty());
    }
}

TEST_F(ResConfigTest, ValuesOfTheWrongShapeReadTheirDefaults) {
    // Shapes that would make the JSON library throw read as missing, like every other wrong type.
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const CResConfigMgr&)> check;
    };
    // Every case passes a draw of 4, and each check reads only what its own file sets.
    const Case cases[] = {
        {"blocks of other types",
         R"({"announcement": [1], "bg_img": "x", "toolbars": [], "navigationlinks": 5, "channel_name": 3})",
         [](const CResConfigMgr& m) {
             // An announcement given as an array leaves the host empty, as if the block were
             // missing.
             EXPECT_EQ(m.GetAnnConfigInfo().host, "");
             EXPECT_EQ(m.GetBgImageInfo().frames, 0);
             bool used_default = false;
             EXPECT_EQ(m.GetToolbarPackage("en", used_default).download_url, "");
             EXPECT_TRUE(used_default);
             EXPECT_EQ(m.GetChannelName(), "");
         }},
        {"a channel name that would climb out of its folder", R"({"channel_name": "../../x"})",
         [](const CResConfigMgr& m) { EXPECT_EQ(m.GetChannelName(), ""); }},
        {"a channel name with a NUL inside", R"({"channel_name": "zqv\u0000x"})",
         [](const CResConfigMgr& m) { EXPECT_EQ(m.GetChannelName(), ""); }},
        {"package members that are not objects",
         R"({"toolbars": {"en": "x", "DEFAULT": {"download_url": "u", "md5": 5}}, "navigationlinks": {"en": [1]}})",
         [](const CResConfigMgr& m) {
             bool used_default = false;
             const ResPackageInfo p = m.GetToolbarPackage("en", used_default);
             EXPECT_TRUE(used_default);
             // The DEFAULT object is still used when one of its fields has the wrong type. Only
             // that field, md5 here, reads as empty.
             EXPECT_EQ(p.download_url, "u");
             EXPECT_EQ(p.md5, "");
             EXPECT_EQ(m.GetNavigationLinkPackage("en", used_default).download_url, "");
         }},
        {"host groups that are not objects and lists that are not arrays",
         R"({"cdn": {"default_hosts": "d", "custom_hosts": ["x", 5, {"region_codes": "US", "hosts": ["h"]},
                                                           {"region_codes": ["DE"], "hosts": ["de"]}]}})",
         [](const CResConfigMgr& m) {
             const CdnConfigInfo cdn = m.GetCdnConfigInfo();
             EXPECT_TRUE(cdn.default_hosts.empty());
             // "x" and 5 are not objects, and the group whose region_codes is a string is dropped.
             // Only the DE group is left.
             ASSERT_EQ(cdn.custom_hosts.size(), 1u);
             EXPECT_EQ(m.GetHostsByRegion("DE"), (Strings{"de"}));
             EXPECT_TRUE(m.GetHostsByRegion("US").empty());
         }},
        {"weights pairs that are not integer pairs",
         R"({"cdn": {"weights": [[2], [5, 6], 7, ["3", 10], [3, "10"], [4, 1.5], [{}, 1], [3, 4, 99]]}})",
         [](const CResConfigMgr& m) { EXPECT_EQ(m.GetCdnType(), 3); }},
        {"integral doubles are integers",
         R"({"cdn": {"enable_parallel_download": 2.0, "traffic": {"duration": 4.0, "threshold": "9"}}})",
         [](const CResConfigMgr& m) {
             // 2.0 counts as the number 2. The string "9" is not a number, so the threshold stays
             // 0.
             EXPECT_TRUE(m.GetCdnConfigInfo().enable_parallel_download);
             EXPECT_EQ(m.GetCdnConfigInfo().traffic_duration, 4);
             EXPECT_EQ(m.GetCdnConfigInfo().traffic_threshold, 0);
         }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Init(c.text, "en", 4)) << c.what;
        c.check(mgr_);
    }
}

// The string "2" and the numbers 1 and 3 all leave the flag off.
TEST_F(ResConfigTest, TheParallelFlagIsTrueOnlyForTheNumberTwo) {
    const std::pair<const char*, bool> cases[] = {{"1", false}, {"2", true}, {"\"2\"", false}, {"3", false}};
    for (const auto& [value, expected] : cases) {
        // The value is spliced into the JSON text as written, so "\"2\"" becomes a JSON string.
        ASSERT_TRUE(Init(std::string(R"({"cdn": {"enable_parallel_download": )") + value + "}}"));
        EXPECT_EQ(mgr_.GetCdnConfigInfo().enable_parallel_download, expected) << value;
    }
}

TEST_F(ResConfigTest, WithoutACdnObjectTheCdnBlockKeepsItsEarlierValues) {
    ASSERT_TRUE(Init(kFull, "en", 51));
    // Here "cdn" is a string, not an object. The whole CDN block is skipped, while the other
    // blocks are read from a file that has none of them.
    ASSERT_TRUE(Init(R"({"cdn": "gone"})"));
    const CdnConfigInfo cdn = mgr_.GetCdnConfigInfo();
    EXPECT_EQ(mgr_.GetCdnType(), 2);
    EXPECT_EQ(cdn.traffic_duration, 30);
    EXPECT_EQ(cdn.traffic_threshold, 100);
    EXPECT_TRUE(cdn.enable_parallel_download);
    // The host lists are part of what every read refills.
    EXPECT_TRUE(cdn.default_hosts.empty());
    EXPECT_TRUE(cdn.custom_hosts.empty());
    // Without an announcement block its texts are emptied and carousel_display stays; the channel name is
    // always read.
    EXPECT_EQ(mgr_.GetAnnConfigInfo().carousel_display, 5000000000);
    EXPECT_EQ(mgr_.GetAnnConfigInfo().host, "");
    EXPECT_EQ(mgr_.GetAnnConfigInfo().anchor_id, "");
    EXPECT_EQ(mgr_.GetChannelName(), "");

    // A "cdn" object without "traffic" keeps the traffic values but draws a new type.
    ASSERT_TRUE(Init(R"({"cdn": {"weights": [[7, 1]]}})"));
    EXPECT_EQ(mgr_.GetCdnType(), 7);
    EXPECT_EQ(mgr_.GetCdnConfigInfo().traffic_duration, 30);
    // Unlike traffic, the parallel flag is read whenever the "cdn" object exists. A missing key
    // therefore turns it off.
    EXPECT_FALSE(mgr_.GetCdnConfigInfo().enable_parallel_download);
}

// Missing, empty and folder-in-place files fail before anything is cleared. Files that are not
// JSON, or whose root is not an object, fail with the members cleared.
TEST_F(ResConfigTest, FailedReadsEitherChangeNothingOrLeaveTheMembersCleared) {
    const std::string path = File().string();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string line;  // "" for none
        bool cleared;
    };
    const Case cases[] = {
        {"missing file", [&] { std::filesystem::remove(File()); }, "file is not exist.path=" + path + ".",
         false},
        {"empty file", [&] { Write(""); }, "data is empty.path=" + path + ".", false},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(File());
             std::filesystem::create_directories(File());
         },
         "file is not exist.path=" + path + ".", false},
        {"not JSON", [&] { Write("{\"toolbars\": "); }, "json format illegal. data={\"toolbars\": ", true},
        {"root not an object", [&] { Write("[1, 2]"); }, "", true},
    };
    for (const Case& c : cases) {
        // remove_all is needed because the folder case leaves a directory where the file goes,
        // which Write could not replace.
        std::filesystem::remove_all(File());
        // Each case starts from kFull with a draw of 51. The kept values checked below are
        // therefore type 2, "zqv" and 5000000000.
        ASSERT_TRUE(Init(kFull, "en", 51)) << c.what;
        c.prepare();
        // Logging is captured only for the failing Init, not for the setup one.
        timber::ScopedMemoryTree logs;
        EXPECT_FALSE(mgr_.Init("en")) << c.what;
        if (c.line.empty()) {
            // A non-object root logs neither the path message nor the JSON-format message.
            EXPECT_EQ(logs->count("path="), 0u) << c.what;
            EXPECT_EQ(logs->count("json format"), 0u) << c.what;
        } else {
            EXPECT_TRUE(logs->contains(c.line))
                << c.what << ": " << ::testing::PrintToString(logs->messages());
        }
        bool used_default = false;
        // An empty toolbar URL for "en" shows that the packages were cleared.
        EXPECT_EQ(mgr_.GetToolbarPackage("en", used_default).download_url.empty(), c.cleared) << c.what;
        EXPECT_EQ(mgr_.GetCdnConfigInfo().default_hosts.empty(), c.cleared) << c.what;
        // What Clear keeps survives every failure.
        EXPECT_EQ(mgr_.GetCdnType(), 2) << c.what;
        EXPECT_EQ(mgr_.GetChannelName(), "zqv") << c.what;
        EXPECT_EQ(mgr_.GetAnnConfigInfo().carousel_display, 5000000000) << c.what;
    }
}

// CalcCdnType walks the types in ascending order and gives each a range of its weight's size,
// starting after the previous range. For {3: 10, 1: 0, 2: 5}, type 1 gets nothing, type 2 gets
// 1..5 and type 3 gets 6..15.
TEST(CdnTypeTest, TheDrawFallsInAscendingTypeRanges) {
    using W = CResConfigMgr::Weights;
    struct Case {
        W weights;
        std::int64_t r;
        CdnType expected;
    };
    const Case cases[] = {
        {{{1, 50}, {2, 50}}, 1, 1},
        {{{1, 50}, {2, 50}}, 50, 1},  // the end of a range belongs to it
        {{{1, 50}, {2, 50}}, 51, 2},
        {{{1, 50}, {2, 50}}, 100, 2},
        // Walked as 1, 2, 3; the weight-0 type is never chosen.
        {{{3, 10}, {1, 0}, {2, 5}}, 1, 2},
        {{{3, 10}, {1, 0}, {2, 5}}, 5, 2},
        {{{3, 10}, {1, 0}, {2, 5}}, 6, 3},
        {{{3, 10}, {1, 0}, {2, 5}}, 15, 3},
        // Sums beyond 32 bits.
        {{{1, std::numeric_limits<std::int32_t>::max()}, {2, std::numeric_limits<std::int32_t>::max()}},
         std::numeric_limits<std::int32_t>::max(),
         1},
        {{{1, std::numeric_limits<std::int32_t>::max()}, {2, std::numeric_limits<std::int32_t>::max()}},
         std::int64_t{2} * std::numeric_limits<std::int32_t>::max(),
         2},
    };
    for (const Case& c : cases) {
        // asked_sum records the sum passed to the draw, so the test also checks that the draw is
        // asked for the total weight.
        std::int64_t asked_sum = 0;
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(CResConfigMgr::CalcCdnType(c.weights,
                                             [&](std::int64_t sum) {
                                                 asked_sum = sum;
                                                 return c.r;
                                             }),
                  c.expected)
            << c.r;
        // The sum is kept in 64 bits. Two weights of 2147483647 add up to 4294967294, which a
        // 32-bit sum could not hold.
        std::int64_t sum = 0;
        for (const auto& [type, weight] : c.weights)
            sum += weight;
        EXPECT_EQ(asked_sum, sum);
        // A successful draw logs the drawn number and the chosen type in this exact form.
        EXPECT_TRUE(logs->contains("random_num = " + std::to_string(c.r) +
                                   ",cdn_type = " + std::to_string(c.expected) + "."));
    }
}

TEST(CdnTypeTest, WithoutAUsableSumTheTypeIsOneAndNothingIsDrawnOrLogged) {
    using W = CResConfigMgr::Weights;
    // The totals here are 0, 0 and -1. None is positive, so no range exists to draw from.
    const W cases[] = {{}, {{1, 0}}, {{1, -4}, {2, 3}}};
    for (const W& weights : cases) {
        timber::ScopedMemoryTree logs;
        bool drawn = false;
        EXPECT_EQ(CResConfigMgr::CalcCdnType(weights,
                                             [&](std::int64_t) {
                                                 drawn = true;
                                                 return 1;
                                             }),
                  1);
        EXPECT_FALSE(drawn);
        EXPECT_FALSE(logs->contains("random_num"));
    }
    // A sum of 1 needs no draw either; the default draw stays within 1..sum.
    EXPECT_EQ(CResConfigMgr::CalcCdnType(W{{4, 0}, {5, 1}}, [](std::int64_t) -> std::int64_t { return 99; }),
              5);
    for (int i = 0; i < 50; ++i) {
        // This overload uses the built-in draw. Type 2 has weight 0, so only types 1 and 3 can
        // result.
        const CdnType type = CResConfigMgr::CalcCdnType(W{{1, 1}, {2, 0}, {3, 2}});
        EXPECT_TRUE(type == 1 || type == 3) << type;
    }
}

// A second pair for the same type overwrites the first: the sum is 7, not 12. The draw returns the
// full sum, which lands at the end of type 2's range.
TEST_F(ResConfigTest, AWeightsPairRepeatedForOneTypeReplacesTheEarlierOne) {
    std::int64_t asked_sum = 0;
    Write(R"({"cdn": {"weights": [[2, 5], [2, 7]]}})");
    mgr_.SetDrawForTesting([&](std::int64_t sum) {
        asked_sum = sum;
        return sum;
    });
    ASSERT_TRUE(mgr_.Init("en"));
    EXPECT_EQ(asked_sum, 7);
    EXPECT_EQ(mgr_.GetCdnType(), 2);
}

// Four readers copy hosts, the toolbar URL and the channel name while 200 Inits alternate the
// files. Any value that matches neither file counts as bad.
TEST_F(ResConfigTest, ReadersSeeWholeConfigurationsWhileInitRunsAgain) {
    // Two files alternate; each reader checks that what it copies belongs to one of them.
    const std::string a = R"({"cdn": {"default_hosts": ["a1", "a2"]}, "channel_name": "A",
                              "toolbars": {"en": {"download_url": "A"}}})";
    const std::string b = R"({"cdn": {"default_hosts": ["b1"]}, "channel_name": "B",
                              "toolbars": {"en": {"download_url": "B"}}})";
    ASSERT_TRUE(Init(a));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // The region "x" matches no group, so the default hosts show which file was read.
                const Strings hosts = mgr_.GetHostsByRegion("x");
                if (hosts != Strings{"a1", "a2"} && hosts != Strings{"b1"})
                    ++bad;
                bool used_default = false;
                const std::string url = mgr_.GetToolbarPackage("en", used_default).download_url;
                const std::string channel = mgr_.GetChannelName();
                if ((url != "A" && url != "B") || (channel != "A" && channel != "B"))
                    ++bad;
            }
        });
    }
    // Even values of i write b and odd ones write a, so the files take turns starting with b.
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(Init(i % 2 ? a : b));
    // The readers see stop only between rounds, so all four are joined after the Inits finish.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
}

TEST(ResConfigPathTest, TheFileLiesInTheProgramFoldersSaveFolder) {
    testkit::TempDir temp;
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", temp.path().string());
    // The path follows the environment variable set just above, under its "save" folder.
    EXPECT_EQ(Fresh{}.GetConfigFilePath(), (temp.path() / "save/res_config.json").wstring());
    // GetInstance returns the same object every time.
    EXPECT_EQ(&CResConfigMgr::GetInstance(), &CResConfigMgr::GetInstance());
}

}  // namespace
