// The crash-report helper against fake SDK libraries in a temp program folder: what it logs when the
// library is missing, broken or lacks its entry, and the three texts it hands over.

#include "app/crash_sight_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "testkit/hostile_file.h"
#include "timber/memory_tree.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class CrashSightHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_test::SetVersionFile(R"({"version": "1.2.3", "version_code": 45, "vorn_env_id": "prod"})");
        app_test::SetProductConfig(R"({"sdk_region": "cn"})");
        CSettingMgr::GetInstance().SaveUserCrashGuid("");
    }

    // A new file each time: a library still mapped must not be overwritten in place.
    void InstallLibrary(const char* built) {
        fs::remove(program_.File("libCrashSight.so"));
        fs::copy_file(built, program_.File("libCrashSight.so"));
    }
    // The lines the fake library wrote.
    std::vector<std::string> Recorded() const { return Lines(testkit::ReadFile(log_)); }

    app_test::ProgramDir program_;
    testkit::TempDir temp_;
    fs::path log_ = temp_.path() / "crashsight.log";
    testkit::ScopedEnv log_env_{"FAKE_CRASHSIGHT_LOG", log_.string()};
    timber::ScopedMemoryTree logs_;
};

TEST_F(CrashSightHelperTest, WithoutTheLibraryOneErrorLineAndNothingLoaded) {
    CCrashSightHelper helper;
    helper.Init();
    EXPECT_FALSE(helper.IsLoaded());
    const std::string expected =
        "crash file is not exist. path = " + program_.File("libCrashSight.so").string();
    ASSERT_EQ(logs_->count("crash file is not exist."), 1u);
    EXPECT_TRUE(logs_->contains(expected));
    EXPECT_EQ(logs_->count("load dll"), 0u);
}

TEST_F(CrashSightHelperTest, AFileThatIsNoLibraryReportsAFixedCode) {
    program_.Write("libCrashSight.so", "not an ELF file");
    CCrashSightHelper helper;
    helper.Init();
    EXPECT_FALSE(helper.IsLoaded());
    EXPECT_TRUE(logs_->contains("load dll is failed.code=126"));
    EXPECT_TRUE(logs_->contains("libCrashSight.so"));  // the loader's own text names the file
}

// The loader is handed only a regular file: a FIFO in the program folder would hang dlopen, a link to a
// device would be mapped. (A library is mapped, not read, so its size needs no cap.)
TEST_F(CrashSightHelperTest, AFifoOrDeviceInPlaceOfTheLibraryIsRefusedAtOnce) {
    for (const testkit::Hostile kind : {testkit::Hostile::kFifo, testkit::Hostile::kLinkToDevZero}) {
        SCOPED_TRACE(testkit::HostileName(kind));
        testkit::PlantHostile(program_.File("libCrashSight.so"), kind);
        timber::ScopedMemoryTree logs;
        CCrashSightHelper helper;
        ASSERT_TRUE(testkit::ReturnsInTime([&] { helper.Init(); }, program_.File("libCrashSight.so")));
        EXPECT_FALSE(helper.IsLoaded());
        EXPECT_TRUE(logs->contains("load dll is failed.code=126"));
        EXPECT_TRUE(logs->contains("libCrashSight.so: not a regular file"));
    }
}

// An SDK finds the libraries it ships beside itself through $ORIGIN, which the loader takes from the name
// it was given: that is the library's path, so its folder is the program folder, and dladdr (which crash
// reports use) names the file in it.
TEST_F(CrashSightHelperTest, ALibraryFindsTheLibrariesBesideItAndIsKnownByItsPath) {
    InstallLibrary(APP_FAKE_CRASHSIGHT_SIBLING);
    fs::copy_file(APP_FAKE_SIBLING, program_.File(fs::path(APP_FAKE_SIBLING).filename().string()));
    CCrashSightHelper helper;
    helper.Init();
    EXPECT_TRUE(helper.IsLoaded());
    EXPECT_EQ(logs_->count("load dll is failed"), 0u);
    const std::vector<std::string> recorded = Recorded();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[3], "sibling " + program_.File("libCrashSight.so").string());
}

TEST_F(CrashSightHelperTest, ALibraryWithoutTheEntryIsReleasedOnce) {
    InstallLibrary(APP_FAKE_CRASHSIGHT_NOENTRY);
    {
        CCrashSightHelper helper;
        helper.Init();
        EXPECT_FALSE(helper.IsLoaded());
        EXPECT_TRUE(logs_->contains("crash init failed."));
        EXPECT_EQ(Recorded(), std::vector<std::string>{"unloaded"});
    }
    EXPECT_EQ(Recorded(), std::vector<std::string>{"unloaded"});  // not again when the helper goes
    EXPECT_TRUE(CSettingMgr::GetInstance().GetUserCrashGuid().empty());
}

TEST_F(CrashSightHelperTest, TheFirstRunStoresANewIdAndTheSecondPassesItAgain) {
    InstallLibrary(APP_FAKE_CRASHSIGHT);
    CCrashSightHelper first;
    first.Init();
    EXPECT_TRUE(first.IsLoaded());
    std::vector<std::string> recorded = Recorded();
    ASSERT_EQ(recorded.size(), 3u);
    const std::string guid = recorded[0];
    EXPECT_TRUE(
        std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << guid;
    EXPECT_EQ(recorded[1], "1.2.3_45_prod");
    EXPECT_EQ(recorded[2], CCrashSightHelper::kAppIdCn);
    EXPECT_EQ(CSettingMgr::GetInstance().GetUserCrashGuid(), guid);
    std::string stored;
    ASSERT_TRUE(CSettingMgr::GetInstance().WaitSaved());  // the save is handed to the writer, not awaited
    ASSERT_TRUE(CSettingMgr::GetInstance().Load(stored, true));
    EXPECT_NE(stored.find("\"user_crash_guid_\":\"" + guid + "\""), std::string::npos) << stored;

    CCrashSightHelper second;
    second.Init();
    recorded = Recorded();
    ASSERT_EQ(recorded.size(), 6u);
    EXPECT_EQ(recorded[3], guid);
}

TEST_F(CrashSightHelperTest, TheApplicationIdFollowsTheRegionExactly) {
    InstallLibrary(APP_FAKE_CRASHSIGHT);
    const struct {
        const char* region;
        const char* app_id;
    } cases[] = {{"cn", CCrashSightHelper::kAppIdCn},
                 {"CN", CCrashSightHelper::kAppIdOther},
                 {"sg", CCrashSightHelper::kAppIdOther},
                 {"", CCrashSightHelper::kAppIdOther}};
    for (const auto& c : cases) {
        app_test::SetProductConfig(std::string(R"({"sdk_region": ")") + c.region + R"("})");
        fs::remove(log_);
        CCrashSightHelper helper;
        helper.Init();
        const std::vector<std::string> recorded = Recorded();
        ASSERT_EQ(recorded.size(), 3u) << c.region;
        EXPECT_EQ(recorded[2], c.app_id) << c.region;
    }
}

}  // namespace
