#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pulib/encrypted_file.h"
#include "testkit/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs the datafile program with the given arguments; its exit status, or -1.
int RunDatafile(std::vector<std::string> args) {
    args.insert(args.begin(), DATAFILE_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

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
    EXPECT_EQ(scrambled.find("vorn_env_id"), std::string::npos);

    std::string loaded;  // the program's table is the library's
    ASSERT_TRUE(Store(tmp.path() / "ver.dat").Load(loaded, true));
    EXPECT_EQ(loaded, json);

    ASSERT_EQ(RunDatafile({"decode", tmp.Sub("ver.dat"), tmp.Sub("back.json")}), 0);
    EXPECT_EQ(testkit::ReadFile(tmp.path() / "back.json"), json);
}

TEST(Datafile, RefusesWhatItCannotConvert) {
    testkit::TempDir tmp;
    testkit::WriteFile(tmp.path() / "plain.json", "{}");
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
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

}  // namespace
