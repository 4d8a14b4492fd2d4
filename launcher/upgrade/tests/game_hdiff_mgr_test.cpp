/*
 * Tests um::CGameHDiffMgr loading the hdiff list from the game folder that the fake upgrade stores
 * report. The fixture builds a temp folder with a game subfolder, installs the fake stores
 * globally for each test and clears them afterwards. It writes hdiff.dat in the scrambled format
 * through DataFile. Init returns true only when it reports kRead, and it reports kRead, kMissing
 * or kInvalid through its optional out-parameter. The parsed entries are then in files(), and
 * Clear empties them and deletes the list file.
 */
#include "upgrade/game_hdiff_mgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "pulib/encrypted_file.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "upgrade/testing/fake_upgrade_stores.h"

namespace fs = std::filesystem;

namespace {

// Writes a data file in the scrambled format.
class DataFile : public PULIB::IEncryptedFile {
public:
    explicit DataFile(fs::path path) : path_(std::move(path)) {}
    // Saving through a DataFile targets path_, handed to the base as a wide string converted from
    // UTF-8.
    std::wstring GetFilePath() override { return PULIB::Utf8ToWide(path_.string()); }

private:
    fs::path path_;
};

class HDiffMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_dir_ = dir_.path() / "game";
        fs::create_directories(game_dir_);
        // The program root is a sibling "program" folder, separate from the game folder where
        // hdiff.dat is written.
        stores_ = std::make_shared<um::FakeUpgradeStores>(PULIB::Utf8ToWide(dir_.Sub("program")));
        stores_->Edit([&](um::FakeStoreValues& v) { v.game_path = PULIB::Utf8ToWide(game_dir_.string()); });
        um::SetUpgradeStores(stores_);
    }
    // Clearing the global keeps this test's fake stores from reaching the next test.
    void TearDown() override { um::SetUpgradeStores(nullptr); }

    void WriteList(const std::string& json) {
        // A failed ASSERT here returns only from this helper, not from the test that called it.
        ASSERT_TRUE(DataFile(game_dir_ / "hdiff.dat").Save(json, true));
    }

    testkit::TempDir dir_;
    fs::path game_dir_;
    std::shared_ptr<um::FakeUpgradeStores> stores_;
    // One manager serves every case of a loop, so each Init must drop whatever the previous call
    // loaded.
    um::CGameHDiffMgr mgr_;
};

TEST_F(HDiffMgrTest, InitTellsReadMissingAndInvalidApart) {
    struct Case {
        const char* name;
        const char* json;  // null: no file; "" an empty file; "plain:" prefix: written unscrambled
        um::HDiffLoadResult result;
        size_t entries;
    };
    // Only a scrambled, well-formed list reads. The "plain json" case is valid JSON yet kInvalid,
    // while a list with no files key, or a null one, reads as empty.
    const Case cases[] = {
        {"missing", nullptr, um::HDiffLoadResult::kMissing, 0},
        {"empty file", "", um::HDiffLoadResult::kInvalid, 0},
        {"not json", "{\"files\": [", um::HDiffLoadResult::kInvalid, 0},
        {"plain json", "plain:{\"files\": []}", um::HDiffLoadResult::kInvalid, 0},
        {"not an object", "[1, 2]", um::HDiffLoadResult::kInvalid, 0},
        {"files not an array", "{\"files\": {}}", um::HDiffLoadResult::kInvalid, 0},
        {"entry not an object", "{\"files\": [\"a\"]}", um::HDiffLoadResult::kInvalid, 0},
        {"md5 not a text", "{\"files\": [{\"path\": \"a\", \"md5\": 5}]}", um::HDiffLoadResult::kInvalid, 0},
        {"parent path", "{\"files\": [{\"path\": \"..\\\\x\", \"md5\": \"m\"}]}",
         um::HDiffLoadResult::kInvalid, 0},
        {"absolute path", "{\"files\": [{\"path\": \"/etc/passwd\", \"md5\": \"m\"}]}",
         um::HDiffLoadResult::kInvalid, 0},
        {"missing path", "{\"files\": [{\"md5\": \"m\"}]}", um::HDiffLoadResult::kInvalid, 0},
        {"no files", "{}", um::HDiffLoadResult::kRead, 0},
        {"null files", "{\"files\": null}", um::HDiffLoadResult::kRead, 0},
        {"two entries",
         "{\"files\": [{\"path\": \"bin\\\\a.bin\", \"md5\": \"m1\"}, {\"path\": \"b\", \"md5\": null}]}",
         um::HDiffLoadResult::kRead, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps an earlier case's list from being read as this case's
        // input.
        fs::remove(game_dir_ / "hdiff.dat");
        if (c.json != nullptr) {
            const std::string json = c.json;
            // rfind at position 0 is a prefix test, and substr(6) drops the six characters of
            // "plain:". An empty input is written raw as a zero-byte file.
            if (json.empty() || json.rfind("plain:", 0) == 0) {
                testkit::WriteFile(game_dir_ / "hdiff.dat", json.empty() ? json : json.substr(6));
            } else {
                WriteList(json);
            }
        }
        // Starting from kRead lets the "missing" case prove that Init overwrites the
        // out-parameter.
        um::HDiffLoadResult result = um::HDiffLoadResult::kRead;
        // An empty path selects the default list, which is the game folder plus hdiff.dat.
        EXPECT_EQ(mgr_.Init(L"", &result), c.result == um::HDiffLoadResult::kRead);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(mgr_.files().size(), c.entries);
    }
    // The loop ends on "two entries", so these checks read that list. The null md5 comes back as
    // an empty string.
    const auto files = mgr_.files();
    EXPECT_EQ(files[0].path, "bin\\a.bin");
    EXPECT_EQ(files[0].md5, "m1");
    EXPECT_EQ(files[1].md5, "");
}

TEST_F(HDiffMgrTest, AListLargerThanTheFileListCapIsInvalid) {
    // The scrambled file is its text and 268 bytes: a file of 16 MiB is read, one byte more is not.
    const std::string list = R"({"files": [{"path": "a", "md5": "m"}]})";
    // The list is 38 bytes, so this pads 16777216 - 268 - 38 = 16776910 spaces. Spaces are JSON
    // whitespace, and the scrambled file comes to exactly 16 MiB.
    const std::size_t fits = (std::size_t{16} << 20) - 268 - list.size();
    WriteList(list + std::string(fits, ' '));
    um::HDiffLoadResult result = um::HDiffLoadResult::kInvalid;
    EXPECT_TRUE(mgr_.Init(L"", &result));
    EXPECT_EQ(mgr_.files().size(), 1u);
    // One more space makes the file 16777217 bytes. The failed load also empties the entry loaded
    // just before.
    WriteList(list + std::string(fits + 1, ' '));
    EXPECT_FALSE(mgr_.Init(L"", &result));
    EXPECT_EQ(result, um::HDiffLoadResult::kInvalid);
    EXPECT_TRUE(mgr_.files().empty());
}

TEST_F(HDiffMgrTest, ExplicitPathAndClear) {
    WriteList("{\"files\": [{\"path\": \"a\", \"md5\": \"m\"}]}");
    // The default path is known from the stored game path before any Init.
    EXPECT_EQ(mgr_.GetFilePath(), PULIB::Utf8ToWide((game_dir_ / "hdiff.dat").string()));
    ASSERT_TRUE(mgr_.Init(L""));
    EXPECT_EQ(mgr_.files().size(), 1u);
    mgr_.Clear();
    EXPECT_TRUE(mgr_.files().empty());
    EXPECT_FALSE(fs::exists(game_dir_ / "hdiff.dat"));

    const fs::path other = dir_.path() / "elsewhere.dat";
    ASSERT_TRUE(DataFile(other).Save("{\"files\": [{\"path\": \"x\", \"md5\": \"y\"}]}", true));
    ASSERT_TRUE(mgr_.Init(PULIB::Utf8ToWide(other.string())));
    EXPECT_EQ(mgr_.files()[0].path, "x");

    // Without a game folder there is no default list, and nothing in the root folder is touched.
    stores_->Edit([](um::FakeStoreValues& v) { v.game_path.clear(); });
    um::HDiffLoadResult result = um::HDiffLoadResult::kRead;
    EXPECT_FALSE(mgr_.Init(L"", &result));
    // With no game path there is nothing to look for, so the result is kMissing rather than
    // kInvalid.
    EXPECT_EQ(result, um::HDiffLoadResult::kMissing);
    EXPECT_EQ(mgr_.GetFilePath(), L"");
}

}  // namespace
