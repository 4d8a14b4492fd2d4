/*
 * Tests the process-wide upgrade texts. A plain set is always present, and its GetText returns the
 * key unchanged; an installed fake replaces it until null is set, and then a plain set is back.
 * The fake's formatters carry their keys and arguments into the output.
 */
#include "upgraders/upgrade_texts.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/launcher_option.h"
#include "upgraders/testing/fake_upgrade_texts.h"

namespace {

TEST(UpgradeTexts, PlainUntilInstalledAndAfterRemoval) {
    ASSERT_NE(um::GetUpgradeTexts(), nullptr);
    EXPECT_EQ(um::GetUpgradeTexts()->GetText(L"HINT"), L"HINT");

    auto fake = std::make_shared<um::FakeUpgradeTexts>();
    um::SetUpgradeTexts(fake);
    EXPECT_EQ(um::GetUpgradeTexts(), fake);
    um::SetUpgradeTexts(nullptr);
    ASSERT_NE(um::GetUpgradeTexts(), nullptr);
    EXPECT_NE(um::GetUpgradeTexts(), fake);
}

TEST(UpgradeTexts, PlainTextsCarryKeysAndArguments) {
    um::FakeUpgradeTexts texts;
    EXPECT_EQ(texts.FormatErrorText(L"GAME_DOWNLOAD_FAILED", L"2002101", 10028, true, true),
              L"GAME_DOWNLOAD_FAILED ( 2002101_10028 b=1 )");
    EXPECT_EQ(texts.FormatHintText(14, L"2002103", 7, false, false), L"GAME_INSTALL_FAILED ( b=0 )");
    // Hint 99 gives an empty key in front of the bracket. In these cases the fourth argument
    // becomes "b=", and only a true fifth argument adds "code_sub" ("1_2").
    EXPECT_EQ(texts.FormatHintText(99, L"1", 2, false, true), L" ( 1_2 b=0 )");

    GAMELAUNCHER::tagLauncherOption option;
    option.launcher_state = GAMELAUNCHER::GAME_DOWNLOADING;
    option.percent = 42;
    option.downloaded = 420;
    option.total = 1000;
    EXPECT_EQ(texts.FormatProgress(&option, false), L"GAME_DOWNLOADING: 42%");
    EXPECT_EQ(texts.FormatSizeProgress(&option), L"GAME_DOWNLOADING: 42%( 420/1000 )");
    // A null option gives empty text even with the flag set.
    EXPECT_TRUE(texts.FormatProgress(nullptr, true).empty());
}

}  // namespace
