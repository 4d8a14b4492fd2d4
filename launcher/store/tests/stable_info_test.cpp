// The stable-version answer, parsed from text and read from the save folder of a temp program folder.

#include "store/stable_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store_test_support.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

using StableInfo = store_test::Fresh<CStableInfo>;

// Each case first parses kPrevious, whose version sits at top level, so the code starts at 33;
// parsing the case text then shows whether the result keeps that 33 or replaces it.
TEST(StableInfoTest, ParseFindsTheStableVersionCode) {
    const char kPrevious[] = R"({"gamepack": {"version_code": 33}})";
    struct Case {
        const char* text;
        bool code_flag;
        bool ok;
        std::int64_t code;
        const char* line;  // the error line before the text; nullptr: none
    };
    // With code_flag set, a code of 0 or 0.0 reads data.gamepack, 1001 fails and resets to 0, and
    // a string, null or 4294967296 code falls back to a top-level gamepack. Without code_flag a
    // version under data is not seen. Valid JSON without a numeric version gives true and 0, while
    // text that does not parse gives false and keeps 33.
    const Case cases[] = {
        {R"({"code":0,"data":{"gamepack":{"version_code":57}}})", true, true, 57, nullptr},
        {R"({"code":0,"data":{"gamepack":{"version_code":57}}})", false, true, 0, nullptr},
        {R"({"code":0.0,"data":{"gamepack":{"version_code":8000000000}}})", true, true, 8000000000, nullptr},
        {R"({"code":1001,"data":{}})", true, false, 0, "stable_info.json is failed.data: "},
        {R"({"code":"0","gamepack":{"version_code":9}})", true, true, 9, nullptr},
        {R"({"code":null,"gamepack":{"version_code":9}})", true, true, 9, nullptr},
        {R"({"code":4294967296,"gamepack":{"version_code":9}})", true, true, 9, nullptr},
        {R"({"code":0})", true, true, 0, nullptr},
        {R"({"gamepack":{"version_code":"57"}})", false, true, 0, nullptr},
        {R"({"gamepack":[57]})", false, true, 0, nullptr},
        {"[]", true, true, 0, nullptr},
        {"7", false, true, 0, nullptr},
        {"{ bare }", true, false, 33, "stable_info.json data is elligal.data="},
        {"", false, false, 33, "stable_info.json data is elligal.data="},
    };
    for (const Case& c : cases) {
        StableInfo info;
        ASSERT_TRUE(info.Parse(kPrevious, false));
        ASSERT_EQ(info.GetVersionCode(), 33);
        // Logs are captured only from here, so the kPrevious parse adds nothing to what is
        // checked.
        timber::ScopedMemoryTree logs;
        EXPECT_EQ(info.Parse(c.text, c.code_flag), c.ok) << c.text;
        EXPECT_EQ(info.GetVersionCode(), c.code) << c.text;
        if (c.line)
            EXPECT_TRUE(logs->contains(std::string(c.line) + c.text)) << c.text;
        else
            EXPECT_FALSE(logs->contains("stable_info.json")) << c.text;
    }
}

// The file is save/stable_info.json under the program folder; a missing or empty file makes Init
// fail with a log line naming its full path, and a good file sets the code.
TEST(StableInfoTest, InitReadsThePlainFileInTheSaveFolder) {
    testkit::TempDir dir;
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", dir.path().string());
    const std::filesystem::path file = dir.path() / "save/stable_info.json";
    StableInfo info;
    EXPECT_EQ(info.GetFilePath(), file.wstring());

    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(info.Init(true));
    EXPECT_TRUE(logs->contains("file is not exist.path=" + file.string() + "."));

    testkit::WriteFile(file, R"({"code": 0, "data": {"gamepack": {"version_code": 57}}})");
    EXPECT_TRUE(info.Init(true));
    EXPECT_EQ(info.GetVersionCode(), 57);

    // An empty file or one the scrambled format holds is no answer; the code stays.
    testkit::WriteFile(file, "");
    EXPECT_FALSE(info.Init(true));
    EXPECT_TRUE(logs->contains("data is empty.path=" + file.string() + "."));
    // Scrambled content is not read as JSON, so Init fails and the 57 from the plain file stays.
    ASSERT_TRUE(store_test::ScrambledWriter(file).Save(R"({"gamepack": {"version_code": 1}})", true));
    EXPECT_FALSE(info.Init(false));
    EXPECT_EQ(info.GetVersionCode(), 57);
}

TEST(StableInfoTest, ACopyLargerThanAnyAnswerIsNotRead) {
    testkit::TempDir dir;
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", dir.path().string());
    const std::filesystem::path file = dir.path() / "save/stable_info.json";
    const std::string answer = R"({"gamepack": {"version_code": 57}})";
    StableInfo info;
    // Valid JSON padded to the cap is still read; one byte more and the size alone refuses it.
    testkit::WriteFile(file, answer + std::string((std::size_t{4} << 20) - answer.size(), ' '));
    EXPECT_TRUE(info.Init(false));
    EXPECT_EQ(info.GetVersionCode(), 57);
    // Here 34 bytes plus 4194304 spaces is 34 bytes over the cap, so Init fails with the
    // empty-data log and the earlier 57 stays.
    testkit::WriteFile(file,
                       R"({"gamepack": {"version_code": 58}})" + std::string(std::size_t{4} << 20, ' '));
    timber::ScopedMemoryTree logs;
    EXPECT_FALSE(info.Init(false));
    EXPECT_TRUE(logs->contains("data is empty.path=" + file.string() + "."));
    EXPECT_EQ(info.GetVersionCode(), 57);
}

}  // namespace
