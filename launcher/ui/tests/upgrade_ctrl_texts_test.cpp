/*
 * Tests the static text helpers of CUpgradeCtrl and the CUpgradeCtrlTexts seam. These helpers map
 * downloader and installer codes to language keys, build error and hint texts with an environment
 * suffix, and format progress lines. The fixture loads a small language table, so known keys
 * resolve to readable text and unknown keys come out as themselves. Most cases sit at range ends
 * so that each boundary is pinned.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/launcher_option.h"
#include "ui/upgrade_ctrl.h"
#include "ui/upgrade_ctrl_texts.h"
#include "ui_test_support.h"

namespace {

using GAMELAUNCHER::CUpgradeCtrl;

class UpgradeCtrlTextsTest : public ui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        DuiLib::CResourceManager::GetInstance()->LoadLanguage(
            R"({"GAME_START_FAILED": "Start failed", "GAME_DOWNLOADING": "Downloading", "": "none"})");
    }
};

// Each range end is paired with its outside neighbours. 10008-10010, 10016-10019, 10028 and 10031
// give the network key, and 10020-10022 give the disk key. Everything else, including 0 and the
// largest unsigned value, gives the generic failure key.
TEST(UpgradeCtrlCodes, DownloadCodesAtRangeEnds) {
    const std::wstring net = L"DOWNLOAD_NETWORK_ERROR";
    const std::wstring disk = L"DOWNLOAD_DISK_INSUFFICIENT";
    const std::wstring other = L"GAME_DOWNLOAD_FAILED";
    const std::pair<unsigned, std::wstring> cases[] = {
        {0, other},   {10007, other}, {10008, net},   {10010, net},  {10011, other}, {10015, other},
        {10016, net}, {10019, net},   {10020, disk},  {10022, disk}, {10023, other}, {10027, other},
        {10028, net}, {10029, other}, {10030, other}, {10031, net},  {10032, other}, {4294967295u, other},
    };
    for (const auto& [code, key] : cases)
        EXPECT_EQ(CUpgradeCtrl::DownloadCodeToErrMsg(code), key) << code;
}

// Only 2003201-2003205 are file exceptions and only 2003008 is the save failure. Their neighbours
// and 0 fall back to GAME_INSTALL_FAILED.
TEST(UpgradeCtrlCodes, InstallCodesAtRangeEnds) {
    const std::pair<unsigned, std::wstring> cases[] = {
        {2003200, L"GAME_INSTALL_FAILED"},
        {2003201, L"GAME_INSTALL_FILE_EXCEPTION"},
        {2003205, L"GAME_INSTALL_FILE_EXCEPTION"},
        {2003206, L"GAME_INSTALL_FAILED"},
        {2003007, L"GAME_INSTALL_FAILED"},
        {2003008, L"GAME_INSTALL_SAVE_FAILED"},  // the version cannot be saved
        {2003009, L"GAME_INSTALL_FAILED"},
        {0, L"GAME_INSTALL_FAILED"},
    };
    for (const auto& [code, key] : cases)
        EXPECT_EQ(CUpgradeCtrl::ErrorCodeToErrMsg(code), key) << code;
}

TEST_F(UpgradeCtrlTextsTest, ErrorAndHintTextsCarryEnvironmentSuffix) {
    // The fourth argument becomes the digit after the environment (false 0, true 1). The fifth
    // appends the code and the number, so false/true gives "prod_0" + "3003001" + "_999" and
    // true/false gives only "prod_1".
    EXPECT_EQ(CUpgradeCtrl::FormatErrorText(L"GAME_START_FAILED", L"3003001", 999, false, true),
              L"Start failed( prod_03003001_999 )");
    EXPECT_EQ(CUpgradeCtrl::FormatErrorText(L"GAME_START_FAILED", L"3003001", 999, true, false),
              L"Start failed( prod_1 )");
    // Hint index 17 resolves to GAME_START_FAILED. Index 2 resolves to LAUNCHER_CHECK_FAILED,
    // which the table lacks, so the key itself is shown.
    EXPECT_EQ(CUpgradeCtrl::FormatHintText(17, L"3003001", 999, false, true),
              L"Start failed( prod_03003001_999 )");
    EXPECT_EQ(CUpgradeCtrl::FormatHintText(2, L"1001001", 1, true, true),
              L"LAUNCHER_CHECK_FAILED( prod_11001001_1 )");

    // Changing the stored environment to "uat" replaces the "prod" prefix of every later suffix.
    stores_->Edit([](um::FakeStoreValues& v) { v.launcher_env = "uat"; });
    EXPECT_EQ(CUpgradeCtrl::FormatErrorText(L"NO_SUCH_KEY", L"", 0, false, false), L"NO_SUCH_KEY( uat_0 )");
}

TEST_F(UpgradeCtrlTextsTest, StatesOutsideTheTableTakeNoKey) {
    for (std::uint16_t index : {std::uint16_t{21}, std::uint16_t{65535}})
        EXPECT_EQ(CUpgradeCtrl::FormatHintText(index, L"7", 1, false, false), L"( prod_0 )") << index;

    // Through the installed seam no value wraps into the table (65536 + 17 would be 17 in 16 bits).
    GAMELAUNCHER::CUpgradeCtrlTexts texts;
    // The seam takes an int, so -1, 21 and 65536 + 17 must all land outside the table rather than
    // being truncated into it.
    for (int state : {-1, 21, 65536 + 17})
        EXPECT_EQ(texts.FormatHintText(state, L"7", 1, false, false), L"( prod_0 )") << state;
    EXPECT_EQ(texts.FormatHintText(17, L"7", 1, false, true), L"Start failed( prod_07_1 )");

    GAMELAUNCHER::tagLauncherOption option;
    // State 40 has no label, so the text starts directly with ": 5%".
    option.launcher_state.store(static_cast<GAMELAUNCHER::emLauncherState>(40));
    option.percent.store(5);
    EXPECT_EQ(CUpgradeCtrl::FormatProgress(&option, false), L": 5%");
}

TEST_F(UpgradeCtrlTextsTest, ProgressWithAndWithoutSizes) {
    GAMELAUNCHER::tagLauncherOption option;
    option.launcher_state.store(GAMELAUNCHER::GAME_DOWNLOADING);
    option.percent.store(42);
    option.downloaded.store(512LL * 1024 * 1024);
    // 3 * 1024^3 / 2 is 1610612736 bytes, shown as 1.50GB beside 512.00MB. FormatSizeProgress
    // shows the raw byte counts instead.
    option.total.store(3LL * 1024 * 1024 * 1024 / 2);

    EXPECT_EQ(CUpgradeCtrl::FormatProgress(&option, false), L"Downloading: 42%");
    EXPECT_EQ(CUpgradeCtrl::FormatProgress(&option, true), L"Downloading: 42%( 512.00MB/1.50GB )");
    EXPECT_EQ(CUpgradeCtrl::FormatSizeProgress(&option), L"Downloading: 42%( 536870912/1610612736 )");
    // A null option gives an empty string from both formatters.
    EXPECT_EQ(CUpgradeCtrl::FormatProgress(nullptr, true), L"");
    EXPECT_EQ(CUpgradeCtrl::FormatSizeProgress(nullptr), L"");

    GAMELAUNCHER::CUpgradeCtrlTexts texts;
    EXPECT_EQ(texts.FormatSizeProgress(&option), CUpgradeCtrl::FormatSizeProgress(&option));
    EXPECT_EQ(texts.DownloadCodeToErrMsg(-1), L"GAME_DOWNLOAD_FAILED");
    EXPECT_EQ(texts.GetText(L"GAME_DOWNLOADING"), L"Downloading");
}

}  // namespace
