/*
 * Runs the built datafile program as a child process and checks what it leaves behind. A JSON file
 * with a non-ASCII character goes through encode and decode byte for byte. The scrambled result is
 * also loaded through the library directly. Each refused input must end with the expected exit
 * status and must leave no output file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "testkit/spawn.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the datafile program with the given arguments; its exit status, or -1.
int RunDatafile(std::vector<std::string> args) {
    return testkit::RunToExit(DATAFILE_PROGRAM, {.args = std::move(args), .output = "/dev/null"});
}

// A library file bound to a fixed path, which the library reads through GetFilePath.
class Store : public PULIB::IEncryptedFile {
public:
    explicit Store(const fs::path& path) : path_(path.wstring()) {}
    std::wstring GetFilePath() override { return path_; }

private:
    std::wstring path_;
};

TEST(Datafile, RoundTripsAJsonFile) {
    testkit::TempDir tmp;
    const std::string json =
        "{\n  \"vorn_env_id\": \"prod\",\n  \"version\": \"1.0.4\",\n  \"name\": \"\xe6\xb8\xb8\"\n}\n";
    testkit::WriteFile(tmp.path() / "ver.json", json);
    ASSERT_EQ(RunDatafile({"encode", tmp.Sub("ver.json"), tmp.Sub("ver.dat")}), 0);
    const std::string scrambled = testkit::ReadFile(tmp.path() / "ver.dat");
    EXPECT_EQ(scrambled.size(), json.size() + 268);
    // A key name of the JSON must not appear among the scrambled bytes, so the text is not stored
    // plainly.
    EXPECT_EQ(scrambled.find("vorn_env_id"), std::string::npos);

    std::string loaded;  // the program's table is the library's
    // Loads through the library rather than through decode, so a program writing with a different
    // table would fail here.
    ASSERT_TRUE(Store(tmp.path() / "ver.dat").Load(loaded, true));
    EXPECT_EQ(loaded, json);

    ASSERT_EQ(RunDatafile({"decode", tmp.Sub("ver.dat"), tmp.Sub("back.json")}), 0);
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "back.json"), json);
}

TEST(Datafile, RefusesWhatItCannotConvert) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "plain.json", "{}");
    // The zero in the middle is refused by encode, since loading stops at the first zero byte.
    testkit::WriteFile(tmp.path() / "zero.bin", std::string("a\0b", 3));
    testkit::WriteFile(tmp.path() / "empty.json", "");
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"decode", tmp.Sub("plain.json"), tmp.Sub("out")}, 1},
        {{"encode", tmp.Sub("zero.bin"), tmp.Sub("out")}, 1},
        {{"encode", tmp.Sub("empty.json"), tmp.Sub("out")}, 1},
        {{"encode", tmp.Sub("missing.json"), tmp.Sub("out")}, 1},
        {{"encode", tmp.Sub("plain.json"), tmp.Sub("no/such/folder/out")}, 1},
        {{"encode", tmp.Sub("plain.json")}, 2},
        {{"scramble", tmp.Sub("plain.json"), tmp.Sub("out")}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(RunDatafile(c.args), c.status);
    }
    // Every case names the same out, so its absence shows that no refused run wrote anything.
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

}  // namespace
