// Placing a new version of a program folder's files: no path is missing at any step, an undo gives back the
// very old files (a link as a link, the folders it made removed), a commit keeps the new ones, and a
// recovery leaves alone what it cannot be sure of. Kills at every step, through the real installer, are
// in tools/launcher_setup/tests.
#include "pulib/program_placement.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every entry below folder: a file with its bytes and mode, a link with its target, a folder as "/".
std::map<std::string, std::string> Tree(const fs::path& folder) {
    return testkit::FolderTree(folder, true);
}

class ProgramPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::WriteFile(folder_ / "program", "old program");
        fs::permissions(folder_ / "program", fs::perms(0750));
        fs::create_symlink("program", folder_ / "alias");
        testkit::WriteFile(folder_ / "save/keep", "kept");
        old_ = Tree(folder_);
    }
    // Begins a placement of a new program, a file where the link was and a file in two new folders.
    void Place(PULIB::ProgramPlacement& placement) {
        std::string error;
        ASSERT_TRUE(placement.Begin(folder_.string(), &error)) << error;
        const fs::path fresh = placement.NewFilesFolder();
        testkit::WriteFile(fresh / "program", "new program");
        testkit::WriteFile(fresh / "alias", "no more a link");
        testkit::WriteFile(fresh / "lib/x/extra", "extra");
        ASSERT_TRUE(placement.Prepare({"lib/x/extra", "alias", "program"}, &error)) << error;
        while (placement.placed() < placement.size()) {
            ASSERT_TRUE(placement.PlaceNext(&error)) << error;
            for (const char* path : {"program", "alias"})
                EXPECT_TRUE(fs::exists(fs::symlink_status(folder_ / path))) << path;
        }
    }

    testkit::TempDir dir_;
    fs::path folder_ = dir_.path() / "program folder";
    std::map<std::string, std::string> old_;
};

TEST_F(ProgramPlacement, AnUndoGivesBackTheOldFilesAndACommitKeepsTheNewOnes) {
    std::string error;
    {
        PULIB::ProgramPlacement placement;
        Place(placement);
        ASSERT_TRUE(placement.Undo(&error)) << error;
        EXPECT_EQ(Tree(folder_), old_);
    }
    PULIB::ProgramPlacement placement;
    Place(placement);
    ASSERT_TRUE(placement.Commit(&error)) << error;
    ASSERT_TRUE(placement.Finish(&error)) << error;
    EXPECT_EQ(testkit::ReadFile(folder_ / "program"), "new program");
    EXPECT_EQ(testkit::ReadFile(folder_ / "alias"), "no more a link");
    EXPECT_EQ(testkit::ReadFile(folder_ / "lib/x/extra"), "extra");
    EXPECT_EQ(testkit::ReadFile(folder_ / "save/keep"), "kept");
    EXPECT_FALSE(fs::exists(folder_ / PULIB::kPlacementStagingName));
    EXPECT_EQ(PULIB::RecoverPlacement(folder_.string()).result, PULIB::RecoveryResult::kNothing);
}

TEST_F(ProgramPlacement, ARecoveryLeavesARunningPlacementAndAJournalItCannotReadAloneAndLosesNoOldFile) {
    const fs::path staging = folder_ / PULIB::kPlacementStagingName;
    {
        PULIB::ProgramPlacement running;
        Place(running);
        const auto held = Tree(folder_);
        EXPECT_EQ(PULIB::RecoverPlacement(folder_.string()).result, PULIB::RecoveryResult::kBusy);
        PULIB::ProgramPlacement second;
        std::string error;
        EXPECT_FALSE(second.Begin(folder_.string(), &error));
        EXPECT_EQ(Tree(folder_), held);
    }
    // Left as a killed one leaves it: the recovery undoes it.
    EXPECT_EQ(PULIB::RecoverPlacement(folder_.string()).result, PULIB::RecoveryResult::kUndone);
    EXPECT_EQ(Tree(folder_), old_);

    // An older installer's staging: no journal, the old file moved aside and its path empty. It goes back.
    fs::rename(folder_ / "program", dir_.path() / "moved");
    fs::create_directories(staging / "backup");
    fs::rename(dir_.path() / "moved", staging / "backup/program");
    EXPECT_EQ(PULIB::RecoverPlacement(folder_.string()).result, PULIB::RecoveryResult::kRemoved);
    EXPECT_EQ(Tree(folder_), old_);

    fs::create_directories(staging);
    for (const std::string& journal : {std::string("not a journal\n"),
                                       std::string("vantor placement journal 1\nstate placing\nadd ../x\n"),
                                       std::string("vantor placement journal 1\nstate undecided\n")}) {
        SCOPED_TRACE(journal);
        testkit::WriteFile(staging / "journal", journal);
        testkit::WriteFile(staging / "backup/program", "the only copy");
        const auto before = Tree(folder_);
        const PULIB::PlacementRecovery recovery = PULIB::RecoverPlacement(folder_.string());
        EXPECT_EQ(recovery.result, PULIB::RecoveryResult::kFailed);
        EXPECT_NE(recovery.text.find("journal"), std::string::npos) << recovery.text;
        EXPECT_EQ(Tree(folder_), before);
        PULIB::ProgramPlacement placement;
        std::string error;
        EXPECT_FALSE(placement.Begin(folder_.string(), &error));
        EXPECT_EQ(Tree(folder_), before);
    }
}

}  // namespace
