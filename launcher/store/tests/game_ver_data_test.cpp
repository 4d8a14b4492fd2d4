// The game's file list read from plain and scrambled files in a temp folder.

#include "store/game_ver_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/njson.h"
#include "store/setting_mgr.h"
#include "store_test_support.h"
#include "testkit/temp_dir.h"
#include "timber/memory_tree.h"

namespace {

// Each test gets its own temp folder. File() is the ver.dat inside its game subfolder, written
// either as plain text or through the scrambling writer.
class GameVerDataTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return temp_.path() / "game/ver.dat"; }
    void WritePlain(const std::string& text) const { testkit::WriteFile(File(), text); }
    void WriteScrambled(const std::string& text) const {
        std::filesystem::create_directories(File().parent_path());
        ASSERT_TRUE(store_test::ScrambledWriter(File()).Save(text, true));
    }

    testkit::TempDir temp_;
};

// Holds two records: one with every member set and a size above 32 bits, and one without diff_md5
// or status. The unknown "extra" member does not appear in the model.
const char kList[] = R"({"version": "1.2.0", "ver_code": "120", "extra": [1],
    "data": [{"path": "data\\a.pak", "md5": "0cc175b9c0f1b6a831c399e269772661", "diff_md5": "d1",
              "size": 5000000000, "status": true},
             {"path": "bin/game", "md5": "92eb5ffee6ae2fec3ad71c777531578f", "size": 7}]})";

// Both encodings of one text must load into equal models, with an absent diff_md5 reading as ""
// and an absent status as false.
TEST_F(GameVerDataTest, ScrambledAndPlainListsGiveTheSameModel) {
    WriteScrambled(kList);
    CGameVerData scrambled;
    ASSERT_TRUE(scrambled.Init(File().wstring()));
    EXPECT_EQ(scrambled.GetFilePath(), File().wstring());

    WritePlain(kList);
    CGameVerData plain;
    ASSERT_TRUE(plain.Init(File().wstring()));

    const GameVerInfo expected{"1.2.0",
                               "120",
                               {{"data\\a.pak", "0cc175b9c0f1b6a831c399e269772661", "d1", 5000000000, true},
                                {"bin/game", "92eb5ffee6ae2fec3ad71c777531578f", "", 7, false}}};
    EXPECT_EQ(scrambled.GetVerInfo(), expected);
    EXPECT_EQ(plain.GetVerInfo(), expected);
}

// Each case loads one text and checks the result and the model. It also checks that exactly one
// error line is logged when a fragment is given, and none otherwise, and that the file path
// appears once. Every failing case expects an empty model, so nothing read before the failure is
// kept.
TEST_F(GameVerDataTest, ConversionOfMembers) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        GameVerInfo model;
        const char* line;  // a fragment of the error line; nullptr: no error line
    };
    // Strings must be strings and status must be a boolean, so a number in either place fails the
    // whole load, while null or an absent member keeps the default. Sizes outside signed 64 bits
    // fail with their own message.
    const Case cases[] = {
        {"a floating size is truncated, null keeps 0, a missing diff_md5 stays empty",
         R"({"data": [{"path": "a", "md5": "0cc175b9c0f1b6a831c399e269772661", "size": 1024.9, "diff_md5": null},
                     {"path": "b", "md5": "0cc175b9c0f1b6a831c399e269772661", "size": null}]})",
         true,
         {"",
          "",
          {{"a", "0cc175b9c0f1b6a831c399e269772661", "", 1024, false},
           {"b", "0cc175b9c0f1b6a831c399e269772661", "", 0, false}}},
         nullptr},
        {"an element that is not an object gives a record of defaults",
         R"({"version": "1", "data": [1, {"path": "only", "md5": "0cc175b9c0f1b6a831c399e269772661"}]})",
         true,
         {"1", "", {{}, {"only", "0cc175b9c0f1b6a831c399e269772661", "", 0, false}}},
         nullptr},
        {"a root that is not an object has no members", "[]", true, {}, nullptr},
        {"null members keep the defaults", R"({"version": null, "data": null})", true, {}, nullptr},
        {"not JSON", "{", false, {}, "json format illegal,path = "},
        {"ver_code written as a number",
         R"({"version": "1", "ver_code": 120, "data": [{"path": "a"}]})",
         false,
         {},
         "ver.dat data is illegal: "},
        {"status written as a number",
         R"({"version": "1", "ver_code": "1", "data": [{"path": "a", "status": 1}]})",
         false,
         {},
         "ver.dat data is illegal: "},
        {"data that is not an array", R"({"data": {"path": "a"}})", false, {}, "ver.dat data is illegal: "},
        {"a size beyond 64 bits",
         R"({"data": [{"path": "a", "size": 1e300}]})",
         false,
         {},
         "ver.dat size out of range: "},
        {"an unsigned size beyond the signed range",
         R"({"data": [{"path": "a", "size": 9223372036854775808}]})",
         false,
         {},
         "ver.dat size out of range: "},
    };
    // Every case reuses the same File() path and overwrites it before loading.
    for (const Case& c : cases) {
        WritePlain(c.text);
        timber::ScopedMemoryTree logs;
        CGameVerData list;
        EXPECT_EQ(list.Init(File().wstring()), c.ok) << c.what;
        EXPECT_EQ(list.GetVerInfo(), c.model) << c.what;
        std::size_t errors = 0;
        for (const timber::MemoryRecord& record : logs->records())
            errors += record.level == timber::Error ? 1 : 0;
        EXPECT_EQ(errors, c.line ? 1u : 0u) << c.what;
        if (c.line) {
            EXPECT_TRUE(logs->contains(std::string(c.line))) << c.what;
            EXPECT_EQ(logs->count(File().string()), 1u) << c.what;
        }
    }
}

// A record whose path climbs out with "..", is absolute on either system, or holds a control
// character (DEL included) fails the whole list even after a fine record. The log quotes the path
// and names the file.
TEST_F(GameVerDataTest, RecordPathsThatLeaveTheGameFolderAreRefused) {
    const char* const refused[] = {"../x",
                                   "/etc/x",
                                   "C:\\x",
                                   "a\\..\\..\\b",
                                   "a\x01"
                                   "b",
                                   "ok/\x7f"};
    for (const char* path : refused) {
        const nlohmann::json text = {{"version", "1"},
                                     {"data",
                                      {{{"path", "fine.pak"}, {"md5", "0cc175b9c0f1b6a831c399e269772661"}},
                                       {{"path", path}, {"md5", "0cc175b9c0f1b6a831c399e269772661"}}}}};
        WritePlain(text.dump());
        timber::ScopedMemoryTree logs;
        CGameVerData list;
        EXPECT_FALSE(list.Init(File().wstring())) << path;
        EXPECT_TRUE(logs->contains(std::string("ver.dat file path is not allowed: \"") + path +
                                   "\",path = " + File().string()))
            << path;
        EXPECT_EQ(list.GetVerInfo(), GameVerInfo{}) << path;
    }

    // Accepted paths stay as published; an empty one is left for the join to refuse.
    WritePlain(
        R"({"data": [{"path": "data\\a.pak", "md5": "0cc175b9c0f1b6a831c399e269772661"}, {"path": "./b//c", "md5": "0cc175b9c0f1b6a831c399e269772661"}, {"path": ""},
                              {}]})");
    CGameVerData list;
    ASSERT_TRUE(list.Init(File().wstring()));
    std::vector<std::string> paths;
    for (const GameFileInfo& file : list.GetVerInfo().data)
        paths.push_back(file.path);
    // Records with an empty or absent path and no md5 still load here, unlike the "no md5" case
    // below, where a path is set.
    EXPECT_EQ(paths, (std::vector<std::string>{"data\\a.pak", "./b//c", "", ""}));
}

// A record is the only integrity check of the file it installs and its size feeds the progress
// arithmetic; a NUL would let the path be checked as one text and used as another.
TEST_F(GameVerDataTest, RecordsThatCannotBeInstalledSafelyAreRefused) {
    // 2^62 is refused even though it fits in 64 bits, and an md5 with a non-hexadecimal character
    // is refused too. Each refusal leaves the model empty.
    const struct {
        const char* what;
        nlohmann::json record;
        const char* line;
    } cases[] = {
        {"no md5", {{"path", "a.pak"}, {"size", 1}}, "ver.dat file record is not allowed"},
        {"md5 not hexadecimal",
         {{"path", "a.pak"}, {"md5", "0cc175b9c0f1b6a831c399e26977266g"}},
         "ver.dat file record is not allowed"},
        {"size 2^62",
         {{"path", "a.pak"}, {"md5", "0cc175b9c0f1b6a831c399e269772661"}, {"size", std::int64_t{1} << 62}},
         "ver.dat file record is not allowed"},
        {"NUL in the path",
         {{"path", std::string("a\0b", 3)}, {"md5", "0cc175b9c0f1b6a831c399e269772661"}},
         "ver.dat file path is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WritePlain(nlohmann::json{{"version", "1"}, {"data", {c.record}}}.dump());
        timber::ScopedMemoryTree logs;
        CGameVerData list;
        EXPECT_FALSE(list.Init(File().wstring()));
        EXPECT_TRUE(logs->contains(c.line));
        EXPECT_EQ(list.GetVerInfo(), GameVerInfo{});
    }
}

// An empty path argument is reported as missing. The same object is reloaded after each case and
// must come back with an empty model every time.
TEST_F(GameVerDataTest, MissingInputs) {
    timber::ScopedMemoryTree logs;
    CGameVerData list;
    EXPECT_FALSE(list.Init(L""));
    EXPECT_TRUE(logs->contains("ver.dat is not exist,path = "));

    // No file, an empty one, and one whose text ends at a leading NUL byte.
    const std::optional<std::string> contents[] = {std::nullopt, "", std::string("\0{}", 3)};
    for (const std::optional<std::string>& content : contents) {
        // remove reports an absent file without throwing, so the first pass starts with no file.
        std::filesystem::remove(File());
        if (content)
            WritePlain(*content);
        logs->clear();
        EXPECT_FALSE(list.Init(File().wstring()));
        EXPECT_TRUE(logs->contains("ver.dat data is empty,path = " + File().string()));
        EXPECT_EQ(list.GetVerInfo(), GameVerInfo{});
    }
}

// With no explicit path, the list is located at <stored game path>/ver.dat.
TEST(GameVerDataPathTest, WithoutAnExplicitPathTheListIsInTheStoredGameFolder) {
    testkit::TempDir dir;
    testkit::ScopedEnv env("VANTOR_PROGRAM_DIR", dir.path().string());
    CSettingMgr::GetInstance().SaveGamePath((dir.path() / "My Game").wstring());
    CGameVerData list;
    EXPECT_EQ(list.GetFilePath(), (dir.path() / "My Game/ver.dat").wstring());
}

// Writing orders members by key and keeps a negative size, and reading the text back gives an
// equal record.
TEST(GameFileInfoJsonTest, WrittenRecordsReadBackAndStayLenientInOtherStores) {
    const GameFileInfo file{"data/a.pak", "m", "d", -3, true};
    std::string text;
    ASSERT_TRUE(model_to_jsonstr(text, file));
    EXPECT_EQ(text, R"({"diff_md5":"d","md5":"m","path":"data/a.pak","size":-3,"status":true})");
    GameFileInfo read;
    ASSERT_TRUE(model_from_jsonstr(text, read));
    EXPECT_EQ(read, file);

    // Outside CGameVerData the conversion keeps what it read before a mistyped member.
    GameFileInfo partial;
    // After the mistyped md5, size stays 0 although its value is valid, and the call still returns
    // true.
    EXPECT_TRUE(model_from_jsonstr(R"({"path": "p", "md5": 5, "size": 2})", partial));
    EXPECT_EQ(partial, (GameFileInfo{"p", "", "", 0, false}));
}

}  // namespace
