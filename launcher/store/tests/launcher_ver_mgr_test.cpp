/*
 * Tests CLauncherVerMgr, which reads version, version code, env and vorn env id from the scrambled
 * ver.dat in the program folder. A failed Init must keep the defaults: env prod, an empty version
 * and code 0. Parse cases show the defaults each key takes after a successful parse, and that a
 * refused text leaves earlier values in place. SplitVersion packs a dotted version into one
 * integer.
 */
#include "store/launcher_ver_mgr.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>

#include "store_test_support.h"
#include "timber/memory_tree.h"

namespace {

using store_test::Fresh;
using store_test::ProgramDir;
using VerMgr = Fresh<CLauncherVerMgr>;

TEST(LauncherVerMgr, PathIsUnderTheProgramFolder) {
    ProgramDir dir;
    VerMgr ver;
    EXPECT_EQ(ver.GetFilePath(), dir.DataFile("ver.dat").wstring());
}

struct VerInitFailure {
    const char* name;
    std::function<void(const ProgramDir&)> lay_out;
    const char* line;  // the error line; null: no line of this store
};

void PrintTo(const VerInitFailure& c, std::ostream* os) {
    *os << c.name;
}

class LauncherVerMgrInitFailure : public testing::TestWithParam<VerInitFailure> {};

TEST_P(LauncherVerMgrInitFailure, LogsItsLineAndKeepsTheDefaults) {
    ProgramDir dir;
    GetParam().lay_out(dir);
    timber::ScopedMemoryTree logs;
    VerMgr ver;

    EXPECT_FALSE(ver.Init());

    if (GetParam().line) {
        EXPECT_EQ(logs->count(GetParam().line), 1u);
    } else {
        // Unparsable or non-object content logs no line that names ver.dat.
        EXPECT_FALSE(logs->contains("ver.dat"));
    }
    // prod is the value before any read. Parse of {} gives an empty env instead, so a successful
    // parse sets env even when the key is absent.
    EXPECT_EQ(ver.GetEnv(), "prod");
    EXPECT_EQ(ver.GetVersion(), "");
    EXPECT_EQ(ver.GetVersionCode(), 0);
}

// Written scrambled by the success test and plain by the PlainJson case.
const char kVersionText[] = R"({"version":"1.2.3","version_code":7,"env":"test","vorn_env_id":"dev"})";

INSTANTIATE_TEST_SUITE_P(
    Files, LauncherVerMgrInitFailure,
    testing::Values(
        VerInitFailure{"Missing", [](const ProgramDir&) {}, "ver.dat is not exist."},
        VerInitFailure{"PlainJson", [](const ProgramDir& d) { d.WritePlain("ver.dat", kVersionText); },
                       "ver.dat data is empty."},
        VerInitFailure{"NotJson", [](const ProgramDir& d) { d.WriteScrambled("ver.dat", "{\"version\":"); },
                       nullptr},
        VerInitFailure{"ArrayRoot", [](const ProgramDir& d) { d.WriteScrambled("ver.dat", "[1,2]"); },
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherVerMgr, InitReadsTheScrambledFileAndServesTheEnvIdToTheLog) {
    ProgramDir dir;
    dir.WriteScrambled("ver.dat", kVersionText);
    CLauncherVerMgr& ver = CLauncherVerMgr::GetInstance();

    ASSERT_TRUE(ver.Init());

    EXPECT_EQ(ver.GetVersion(), "1.2.3");
    EXPECT_EQ(ver.GetVersionCode(), 7);
    EXPECT_EQ(ver.GetEnv(), "test");
    EXPECT_EQ(ver.GetVornEnvId(), "dev");
    // Init also passes the env id to timber, which serves it back through its own getter.
    EXPECT_EQ(timber::GetVornEnvId(), "dev");
}

struct ParseCase {
    const char* text;
    const char* version;
    int version_code;
    const char* env;
    const char* vorn_env_id;
    bool uat;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.text;
}

class LauncherVerMgrParse : public testing::TestWithParam<ParseCase> {};

TEST_P(LauncherVerMgrParse, ReadsEveryKeyWithItsDefault) {
    const ParseCase& c = GetParam();
    VerMgr ver;
    ASSERT_TRUE(ver.Parse(c.text)) << c.text;
    EXPECT_EQ(ver.GetVersion(), c.version);
    EXPECT_EQ(ver.GetVersionCode(), c.version_code);
    EXPECT_EQ(ver.GetEnv(), c.env);
    EXPECT_EQ(ver.GetVornEnvId(), c.vorn_env_id);
    EXPECT_EQ(ver.IsUat(), c.uat);
}

// A text version_code gives 0 and a number env gives an empty env. IsUat holds only for lowercase
// uat, and a leading // comment is skipped.
INSTANTIATE_TEST_SUITE_P(
    Texts, LauncherVerMgrParse,
    testing::Values(ParseCase{R"({"version":"1.0.0","version_code":5})", "1.0.0", 5, "", "", false},
                    ParseCase{"{}", "", 0, "", "", false},
                    ParseCase{R"({"vorn_env_id":"uat"})", "", 0, "", "uat", true},
                    ParseCase{R"({"vorn_env_id":"UAT"})", "", 0, "", "UAT", false},
                    ParseCase{R"({"version_code":"12","env":7})", "", 0, "", "", false},
                    ParseCase{"// built by ci\n{\"env\":\"dev\"}", "", 0, "dev", "", false}));

TEST(LauncherVerMgr, ParseOfABadTextChangesNothing) {
    VerMgr ver;
    ASSERT_TRUE(ver.Parse(kVersionText));
    // An array, a string, a cut object and the empty text each fail, and 1.2.3 and test stay in
    // place.
    for (const char* bad : {"[]", "\"text\"", "{\"version\":", ""}) {
        EXPECT_FALSE(ver.Parse(bad)) << bad;
        EXPECT_EQ(ver.GetVersion(), "1.2.3");
        EXPECT_EQ(ver.GetEnv(), "test");
    }
}

// 1.2.3 packs as 1*1000000 + 2*1000 + 3 = 1002003, and 10.0.25 as 10000025. Fewer than three parts
// gives 0, the empty text gives -1, and a fourth part is ignored. Spaces and trailing non-digits
// are dropped, while a part that starts with a letter counts as 0, so a.2.3 gives 2003.
TEST(LauncherVerMgr, SplitVersion) {
    const struct {
        const char* text;
        std::int64_t number;
    } cases[] = {
        {"1.2.3", 1002003},
        {"1.2", 0},
        {"", -1},
        {"1.2.3.4", 1002003},
        {" 1 . 2 . 3", 1002003},
        {"1x.2.3", 1002003},
        {"a.2.3", 2003},
        {"10.0.25", 10000025},
        {"99999999999.0.0", std::int64_t{2147483647} * 1000000},
    };
    // The last case caps an oversized major part at 2147483647, and its product still needs the
    // 64-bit result.
    for (const auto& c : cases)
        EXPECT_EQ(CLauncherVerMgr::SplitVersion(c.text), c.number) << c.text;
}

}  // namespace
