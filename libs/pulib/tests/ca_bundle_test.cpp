/*
 * Checks that GetProgramCaBundle returns resource/cer/cacert.pem under the program folder only
 * when it is a regular file, and an empty string otherwise.
 */
#include "pulib/ca_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/temp_dir.h"

namespace {

TEST(CaBundle, TheProgramsBundleWhenItIsAFileElseTheSystemStore) {
    testkit::TempDir program;
    testkit::ScopedEnv program_dir("VANTOR_PROGRAM_DIR", program.path().string());
    const std::filesystem::path bundle = program.path() / "resource" / "cer" / "cacert.pem";

    // No bundle yet: the empty result leaves the choice to the system store.
    EXPECT_EQ(PULIB::GetProgramCaBundle(), "");
    std::filesystem::create_directories(bundle);
    EXPECT_EQ(PULIB::GetProgramCaBundle(), "") << "a folder is not a bundle";
    std::filesystem::remove(bundle);
    testkit::WriteFile(bundle, "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(PULIB::GetProgramCaBundle(), bundle.string());
}

}  // namespace
