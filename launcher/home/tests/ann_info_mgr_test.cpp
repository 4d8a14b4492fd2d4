// The announcement store over small answers, with its cache files in a temp program folder.

#include "home/ann_info_mgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_option.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

using Banners = std::vector<AnnImageAnchor>;
using Texts = std::vector<AnnTextGroup>;

// One banner type "b" and one text type "t" with an English caption; ids listed text first.
const std::string kAnnAnswer = R"({
  "scenario": {"scenario_id": "s", "ann_type_ids": ["t", "b", "gone"]},
  "ann_types": {
    "b": {"ann_tmpl": "at_img_anchor"},
    "t": {"ann_tmpl": "at_text_anchor", "render_metas": [{"lang_code": "en", "stand_for": "News"},
                                                         {"lang_code": "de", "stand_for": "Neues"}]},
    "gone": {"ann_tmpl": "at_img_anchor"}
  },
  "announcements": {
    "b": {"items": [{"img_anchor": {"img_src": "https://h/1.png", "href": "https://h/1"}},
                    {"img_anchor": {"img_src": "https://h/2.png", "href": "https://h/2"}}]},
    "t": {"items": [{"text_anchor": {"text": "Patch", "href": "https://h/p"},
                     "updated_at": "2024-03-05T08:00:00Z"}]}
  }
})";

// What kAnnAnswer should yield: banners in item order, and one text group captioned by the English
// render meta, whose date is cut to month and day.
const Banners kAnnBanners = {{"https://h/1.png", "https://h/1"}, {"https://h/2.png", "https://h/2"}};
const Texts kAnnTexts = {{"News", {{"Patch", "https://h/p", "03-05"}}}};

// A plain subclass gives each test its own manager, apart from the GetInstance singleton.
struct FreshAnnMgr : CAnnInfoMgr {};

class AnnInfoTest : public ::testing::Test {
protected:
    // The language is set before the options reach the manager, so every parse picks English
    // captions unless a test changes it.
    void SetUp() override {
        options_->SetLanguage("en");
        mgr_.SetOptions(options_);
    }
    // The manager's cache file for a language, under save/kdw in the temp folder that
    // VANTOR_PROGRAM_DIR names.
    std::filesystem::path CacheFile(const std::string& language = "en") const {
        return temp_.path() / "save/kdw" / (language + "_ann_info.dat");
    }

    testkit::TempDir temp_;
    // Declared after temp_ so the folder exists before the variable names it and before mgr_ is
    // built.
    testkit::ScopedEnv env_{"VANTOR_PROGRAM_DIR", temp_.path().string()};
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    FreshAnnMgr mgr_;
};

// Each case's expected lists are what a parse leaves after kAnnAnswer has filled the manager. A
// true case replaces the lists, even with empty ones after an early error. A false case must leave
// kAnnAnswer's lists and log the format message.
TEST_F(AnnInfoTest, ParseWalksTheScenarioIdsByTheReadingRules) {
    struct Case {
        const char* what;
        std::string answer;
        bool ok;
        Banners banners;
        Texts texts;
    };
    const std::vector<Case> cases = {
        {"full answer", kAnnAnswer, true, kAnnBanners, kAnnTexts},
        {"order follows ann_type_ids then items, not key order",
         R"({"scenario": {"ann_type_ids": ["z", "a"]},
             "ann_types": {"a": {"ann_tmpl": "at_img_anchor"}, "z": {"ann_tmpl": "at_img_anchor"}},
             "announcements": {"a": {"items": [{"img_anchor": {"img_src": "a1"}}, {"img_anchor": {"img_src": "a2"}}]},
                               "z": {"items": [{"img_anchor": {"img_src": "z1"}}]}}})",
         true,
         {{"z1", ""}, {"a1", ""}, {"a2", ""}},
         {}},
        {"type without announcements adds nothing",
         R"({"scenario": {"ann_type_ids": ["a"]}, "ann_types": {"a": {"ann_tmpl": "at_img_anchor"}},
             "announcements": {}})",
         true,
         {},
         {}},
        {"two metas of the language, one with empty stand_for; empty items",
         R"({"scenario": {"ann_type_ids": ["t"]},
             "ann_types": {"t": {"ann_tmpl": "at_text_anchor", "render_metas": [
               {"lang_code": "en", "stand_for": "A"}, {"lang_code": "en", "stand_for": ""},
               {"lang_code": "en", "stand_for": "B"}]}},
             "announcements": {"t": {"items": []}}})",
         true,
         {},
         {{"A", {}}, {"B", {}}}},
        {"missing or bad updated_at gives an empty date",
         R"({"scenario": {"ann_type_ids": ["t"]},
             "ann_types": {"t": {"ann_tmpl": "at_text_anchor", "render_metas": [{"lang_code": "en", "stand_for": "C"}]}},
             "announcements": {"t": {"items": [{"text_anchor": {"text": "x"}}, {"text_anchor": {"text": "y"},
                                                "updated_at": "yesterday"}]}}})",
         true,
         {},
         {{"C", {{"x", "", ""}, {"y", "", ""}}}}},
        {"img_anchor as a string is an empty banner; other templates are ignored",
         R"({"scenario": {"ann_type_ids": ["a", "o"]},
             "ann_types": {"a": {"ann_tmpl": "at_img_anchor"}, "o": {"ann_tmpl": "at_video"}},
             "announcements": {"a": {"items": [{"img_anchor": "https://h/x.png"}]},
                               "o": {"items": [{"img_anchor": {"img_src": "v"}}]}}})",
         true,
         {{"", ""}},
         {}},
        {"a type error keeps what was read before it",
         R"({"announcements": {"a": {"items": [{"img_anchor": {"img_src": "k"}}]}},
             "ann_types": {"a": {"ann_tmpl": "at_img_anchor"}},
             "scenario": {"scenario_id": 5, "ann_type_ids": ["a"]}})",
         true,
         {},
         {}},
        {"an id that is no string stops the ids",
         R"({"scenario": {"ann_type_ids": ["a", 1]},
             "ann_types": {"a": {"ann_tmpl": "at_img_anchor"}},
             "announcements": {"a": {"items": [{"img_anchor": {"img_src": "k"}}]}}})",
         true,
         {},
         {}},
        {"null members keep their defaults",
         R"({"scenario": null, "ann_types": null, "announcements": null})",
         true,
         {},
         {}},
        {"ann_types as an array is invalid", R"({"ann_types": [], "scenario": {"ann_type_ids": []}})", false,
         kAnnBanners, kAnnTexts},
        {"announcements as a string is invalid", R"({"announcements": "x"})", false, kAnnBanners, kAnnTexts},
        {"no JSON", "<html>busy</html>", false, kAnnBanners, kAnnTexts},
        {"root no object", "[1]", false, kAnnBanners, kAnnTexts},
    };
    for (const Case& c : cases) {
        // kAnnAnswer is parsed first in every round, so a failing case shows the earlier lists
        // kept rather than empty ones.
        ASSERT_TRUE(mgr_.Parse(kAnnAnswer)) << c.what;
        // Logs are captured only from here on, so the format message checked below comes from the
        // case's own parse.
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(mgr_.Parse(c.answer), c.ok) << c.what;
        EXPECT_EQ(mgr_.GetBannerList(), c.banners) << c.what;
        EXPECT_EQ(mgr_.GetTextList(), c.texts) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(logs->contains("json format illegal. ")) << c.what;
        }
    }
}

// A German language setting picks the "de" render meta for the caption; items and banners are the
// same as in English.
TEST_F(AnnInfoTest, TheCaptionsFollowTheLanguage) {
    options_->SetLanguage("de");
    ASSERT_TRUE(mgr_.Parse(kAnnAnswer));
    EXPECT_EQ(mgr_.GetTextList(), (Texts{{"Neues", kAnnTexts[0].items}}));
    EXPECT_EQ(mgr_.GetBannerList(), kAnnBanners);
}

// The cache file must not hold the plain JSON, checked by a template name missing from it. Each
// failing answer must leave both the file and the lists unchanged.
TEST_F(AnnInfoTest, SaveWritesOnlyAnswersThatParse) {
    ASSERT_TRUE(mgr_.Save(kAnnAnswer));
    const std::string good = testkit::ReadFile(CacheFile());
    EXPECT_EQ(good.find("at_img_anchor"), std::string::npos) << "the cache file is scrambled";

    struct Case {
        const char* what;
        std::string answer;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", ""}, {"no JSON", "{\"ann_types\": "}, {"array map", R"({"ann_types": []})"}}) {
        EXPECT_FALSE(mgr_.Save(c.answer)) << c.what;
        EXPECT_EQ(testkit::ReadFile(CacheFile()), good) << c.what;
        EXPECT_EQ(mgr_.GetBannerList(), kAnnBanners) << c.what;
    }

    // A second manager reads back the file written by the first, proving that Init undoes the
    // scrambling Save applied.
    FreshAnnMgr reader;
    reader.SetOptions(options_);
    ASSERT_TRUE(reader.Init());
    EXPECT_EQ(reader.GetBannerList(), kAnnBanners);
    EXPECT_EQ(reader.GetTextList(), kAnnTexts);
}

// Saving under two languages gives two files, and Init reads the one for the current language.
TEST_F(AnnInfoTest, InitReadsTheCacheFileOfTheCurrentLanguage) {
    ASSERT_TRUE(mgr_.Save(kAnnAnswer));
    options_->SetLanguage("de");
    ASSERT_TRUE(
        mgr_.Save(R"({"scenario": {"ann_type_ids": ["a"]}, "ann_types": {"a": {"ann_tmpl": "at_img_anchor"}},
                              "announcements": {"a": {"items": [{"img_anchor": {"img_src": "de"}}]}}})"));
    EXPECT_TRUE(std::filesystem::exists(CacheFile("de")));

    options_->SetLanguage("en");
    ASSERT_TRUE(mgr_.Init());
    EXPECT_EQ(mgr_.GetBannerList(), kAnnBanners);

    // A missing, plain or damaged file leaves the lists as they are.
    options_->SetLanguage("fr");
    // Three cases for "fr": no file, a file of unscrambled JSON, and a file of other text. Each
    // must fail with the empty-data log and keep the English banners.
    for (const std::string& content : {std::string(), std::string(kAnnAnswer), std::string("OVUQ-garbage")}) {
        std::filesystem::remove(CacheFile("fr"));
        if (!content.empty())
            testkit::WriteFile(CacheFile("fr"), content);
        timber::ScopedMemoryTree logs;
        EXPECT_FALSE(mgr_.Init());
        EXPECT_TRUE(logs->contains("anninfo.dat data is empty."));
        EXPECT_EQ(mgr_.GetBannerList(), kAnnBanners);
    }
}

// Clear returns true only when it deleted a file. After a Parse with no file on disk it returns
// false, yet still empties the lists.
TEST_F(AnnInfoTest, ClearEmptiesTheListsAndTellsWhetherAFileWent) {
    ASSERT_TRUE(mgr_.Save(kAnnAnswer));
    EXPECT_TRUE(mgr_.Clear());
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    EXPECT_TRUE(mgr_.GetBannerList().empty());
    EXPECT_TRUE(mgr_.GetTextList().empty());

    ASSERT_TRUE(mgr_.Parse(kAnnAnswer));
    EXPECT_FALSE(mgr_.Clear());
    EXPECT_TRUE(mgr_.GetBannerList().empty());
}

// The image temp folder and the cache path both follow the program folder set by the environment
// variable; GetInstance always returns the same object.
TEST_F(AnnInfoTest, PathsLieInTheProgramFolder) {
    const std::string dir = temp_.path().string();
    EXPECT_EQ(CAnnInfoMgr::GetInstance().GetImageTempDir(), dir + "/temp/launcher/ann_image_temp/");
    EXPECT_EQ(&CAnnInfoMgr::GetInstance(), &CAnnInfoMgr::GetInstance());
    options_->SetLanguage("ko");
    EXPECT_EQ(std::filesystem::path(mgr_.GetDataFilePath()), CacheFile("ko"));
}

}  // namespace
