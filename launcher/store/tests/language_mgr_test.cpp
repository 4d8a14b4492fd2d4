/*
 * Tests the two lists of CLanguageMgr. The capacity list holds the codes the program supports. The
 * offered list is filled by SetLanguageList or Init from a source, filtered through the capacity
 * codes. Fixture tests start from capacity en and fr and check filtering, duplicates and lookup.
 * Parameterised cases write lang.dat into a temporary program folder, run Init and compare the
 * offered list and the log lines it leaves. The hostile-file test expects Init to return in time
 * with an empty list.
 */
#include "store/language_mgr.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "store_test_support.h"
#include "testkit/hostile_file.h"
#include "timber/memory_tree.h"

namespace {

using store_test::Fresh;
using store_test::ProgramDir;
using LanguageMgr = Fresh<CLanguageMgr>;
using Codes = std::vector<std::wstring>;

// Every test here starts with capacity en then fr, so filtering can be checked against them.
class LanguageMgrList : public testing::Test {
protected:
    LanguageMgrList() {
        languages_.AddCapacityLanguage({L"en", L"English"});
        languages_.AddCapacityLanguage({L"fr", L"Français"});
    }
    LanguageMgr languages_;
};

TEST_F(LanguageMgrList, OffersOnlyCapacityCodesOnceInSourceOrder) {
    // de is dropped as outside capacity, and the second en is dropped as a duplicate. The first
    // name given for a code wins, so en reads English (1), not x.
    languages_.SetLanguageList(
        {{L"de", L"Deutsch"}, {L"en", L"English (1)"}, {L"fr", L"French"}, {L"en", L"x"}});

    EXPECT_EQ(languages_.GetLanguageKeys(), (Codes{L"en", L"fr"}));
    EXPECT_EQ(languages_.GetLanguageValues(), (Codes{L"English (1)", L"French"}));
    EXPECT_EQ(languages_.GetLanguageValue(L"en"), L"English (1)");
}

TEST_F(LanguageMgrList, EmptySourceKeepsTheListAndUnknownCodesEmptyIt) {
    languages_.SetLanguageList({{L"fr", L"French"}});
    // An empty source is ignored and fr stays. A non-empty source with no capacity code replaces
    // the list with nothing.
    languages_.SetLanguageList({});
    EXPECT_EQ(languages_.GetLanguageKeys(), (Codes{L"fr"}));

    languages_.SetLanguageList({{L"de", L"Deutsch"}});
    EXPECT_TRUE(languages_.GetLanguageKeys().empty());
}

TEST_F(LanguageMgrList, CapacityKeepsTheFirstNameOfACode) {
    // AddCapacityLanguage ignores a code it already holds, but SetCapacityLanguageList takes its
    // list as given, duplicates included.
    languages_.AddCapacityLanguage({L"en", L"Other"});
    EXPECT_EQ(languages_.GetCapacityLanguageKeys(), (Codes{L"en", L"fr"}));
    EXPECT_EQ(languages_.GetCapacityLanguageValues(), (Codes{L"English", L"Français"}));

    languages_.SetCapacityLanguageList({{L"ja", L"日本語"}, {L"ja", L"again"}});
    EXPECT_EQ(languages_.GetCapacityLanguageKeys(), (Codes{L"ja", L"ja"}));
}

TEST_F(LanguageMgrList, ValueLookupIsCaseSensitiveAndSearchesTheOfferedListOnly) {
    languages_.SetLanguageList({{L"en", L"English"}});
    // EN differs from en, and fr is in capacity only, so both lookups miss and return an empty
    // string.
    EXPECT_EQ(languages_.GetLanguageValue(L"EN"), L"");
    EXPECT_EQ(languages_.GetLanguageValue(L"fr"), L"");  // only in the capacity list
}

// One lang.dat content, with the log line Init must write once and the offered list it must leave.
struct LangFileCase {
    const char* name;
    const char* bytes;  // null: no file
    const char* line;   // null: no error line
    Codes codes;        // the list afterwards (it held "old" before)
};

void PrintTo(const LangFileCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageMgrInit : public testing::TestWithParam<LangFileCase> {};

TEST_P(LanguageMgrInit, ReadsThePlainLanguageFile) {
    const LangFileCase& c = GetParam();
    ProgramDir dir;
    // A null bytes field leaves the folder without lang.dat; lang.dat is written plain, not
    // scrambled.
    if (c.bytes)
        dir.WritePlain("lang.dat", c.bytes);
    LanguageMgr languages;
    // Both lists start as old. Capacity must still be old after Init, and the offered list shows
    // whether Init replaced it.
    languages.SetCapacityLanguageList({{L"old", L"Old"}});
    languages.SetLanguageList({{L"old", L"Old"}});
    timber::ScopedMemoryTree logs;

    // An empty path makes Init read lang.dat from the program folder.
    languages.Init(L"");

    EXPECT_EQ(languages.GetLanguageKeys(), c.codes);
    if (c.line) {
        EXPECT_EQ(logs->count(c.line), 1u);
    } else {
        // When no line is expected, neither the missing or empty message nor the format message
        // may appear.
        EXPECT_FALSE(logs->contains("lang file"));
        EXPECT_FALSE(logs->contains("illegal"));
    }
    EXPECT_EQ(languages.GetCapacityLanguageKeys(), (Codes{L"old"}));
}

// A missing file keeps old, while empty, unparsable and misshaped files clear the list. Items
// yields en, zh_CN, en: en comes before zh_CN within the first object, 7 and the number member n
// add nothing, the object with the \xFF key is dropped with a warning, and the last en stays.
INSTANTIATE_TEST_SUITE_P(
    Files, LanguageMgrInit,
    testing::Values(
        LangFileCase{"Missing", nullptr, "lang file is not exist.", {L"old"}},
        LangFileCase{"Empty", "", "lang file content is empty.", {}},
        LangFileCase{"NotJson", "{\"list\":", nullptr, {}},
        LangFileCase{"ArrayRoot", "[{\"en\":\"English\"}]", "json format is illegal.", {}},
        LangFileCase{"ListNotArray", "{\"list\":{\"en\":\"English\"}}", "json format is illegal.", {}},
        // No capacity or duplicate check; members in code order; non-strings and bad UTF-8 skipped.
        LangFileCase{"Items",
                     "{\"list\":[{\"zh_CN\":\"中文\",\"en\":\"English\",\"n\":1},7,{\"b\xFF\":\"x\"},{\"en\":"
                     "\"Again\"}]}",
                     "not valid UTF-8",
                     {L"en", L"zh_CN", L"en"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The program folder can be written by its owner: whatever lies at lang.dat, the start neither hangs nor
// reads more than the cap, and the list is left empty with a line saying why.
TEST(LanguageMgr, HostileLanguageFilesAreRefusedAtOnce) {
    ProgramDir dir;
    for (const testkit::Hostile kind : testkit::kAllHostile) {
        SCOPED_TRACE(testkit::HostileName(kind));
        testkit::PlantHostile(dir.DataFile("lang.dat"), kind, 1u << 20);
        LanguageMgr languages;
        languages.SetLanguageList({{L"old", L"Old"}});
        timber::ScopedMemoryTree logs;
        // ReturnsInTime fails the test if Init on the planted file does not come back in time.
        ASSERT_TRUE(testkit::ReturnsInTime([&] { languages.Init(L""); }, dir.DataFile("lang.dat")));
        EXPECT_TRUE(languages.GetLanguageKeys().empty());
        // Only the oversize kind is refused for its size; every other kind is refused as not a
        // regular file, each with exactly one line.
        EXPECT_EQ(
            logs->count(kind == testkit::Hostile::kOverSize ? "lang file is not read: too large."
                                                            : "lang file is not read: not a regular file."),
            1u);
    }
}

TEST(LanguageMgr, InitReadsTheGivenPath) {
    ProgramDir dir;
    dir.WritePlain("other.json", R"({"list":[{"fr":"Français"}]})");
    LanguageMgr languages;

    // A non-empty path is read as given, in the same format as lang.dat, and filtered by nothing
    // since capacity is empty.
    languages.Init(dir.DataFile("other.json").wstring());

    EXPECT_EQ(languages.GetLanguageKeys(), (Codes{L"fr"}));
    EXPECT_EQ(languages.GetLanguageValues(), (Codes{L"Français"}));
}

}  // namespace
