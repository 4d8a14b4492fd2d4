// The shipped skin (resource/): it builds without a fault at 100 % and 150 %, every image it and the
// play-button states name exists at both scales, and the English texts cover every id the window shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "app/launcher_state.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSkin = SKIN_DIR;

TEST(ShippedSkin, RendersWithoutFaultsAtBothScales) {
    testkit::TempDir dir;
    for (const auto& [size, scale] : {std::pair{"1340x752", "100"}, std::pair{"2010x1128", "150"}}) {
        const fs::path png = dir.path() / (std::string(scale) + ".png");
        // ui_shot fails on any skin fault (unknown element or attribute, an image it cannot draw).
        const std::string command = std::string(UI_SHOT_PROGRAM) + " --resources '" + kSkin.string() +
                                    "' --skin XML_LAUNCHER --size " + size + " --scale " + scale +
                                    " --lang '" + (kSkin / "lang/en.json").string() + "' --out '" +
                                    png.string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        EXPECT_GT(fs::file_size(png), 10000u) << scale;
    }
    // The home page's controls build their own skins into the window (menus only open in a menu window).
    for (const char* skin : {"XML_TOOLBAR", "XML_NAVIGATIONLINK"}) {
        const std::string command = std::string(UI_SHOT_PROGRAM) + " --resources '" + kSkin.string() +
                                    "' --skin " + skin + " --size 200x200 --out '" +
                                    (dir.path() / (std::string(skin) + ".png")).string() + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    }
}

TEST(ShippedSkin, EveryNamedImageExistsAtBothScales) {
    std::set<std::string> images;
    // The play button's and the option button's looks of every state.
    for (const char* look :
         {"btn_playnow", "btn_playnow_hover", "btn_playnow_pressed", "btn_playnow_hot",
          "btn_playnow_hot_hover", "btn_playnow_hot_pressed", "btn_playnow_disabled", "btn_option_update",
          "btn_option_update_hover", "btn_option_update_pressed", "btn_option_close",
          "btn_option_close_hover", "btn_option_close_pressed", "menu_bg", "menu_bg_hover", "tray_menu_bg"})
        images.insert(std::string("img/") + look + ".png");
    // Every image the skin file names.
    const std::string skin = testkit::ReadFile(kSkin / "skin/launcher.xml");
    const std::regex named(R"(img/[A-Za-z0-9_]+\.png)");
    for (auto it = std::sregex_iterator(skin.begin(), skin.end(), named); it != std::sregex_iterator(); ++it)
        images.insert(it->str());
    for (const std::string& image : images) {
        EXPECT_TRUE(fs::is_regular_file(kSkin / image)) << image;
        const std::string scaled = image.substr(0, image.size() - 4) + "@150.png";
        EXPECT_TRUE(fs::is_regular_file(kSkin / scaled)) << scaled;
    }
    EXPECT_TRUE(fs::is_regular_file(kSkin / "img/icon.ico"));
}

TEST(ShippedSkin, EnglishTextsCoverTheWindowsIds) {
    const nlohmann::json texts = nlohmann::json::parse(testkit::ReadFile(kSkin / "lang/en.json"));
    std::set<std::string> ids = {
        "GAME_NAME", "OK", "CANCEL", "WARNING", "HINT", "HINT_CONTENT", "UPDATE_PROMPT",
        "ASK_GAME_COMPA_UPDATE",
        // play-button states and the option button
        "CHECK_VERSION", "PAUSE_DOWNLOAD", "CONTINUE_DOWNLOADING", "INSTALLATION", "PREPARING", "CHECKING",
        "START_DOWNLOAD", "UPDATE_LAUNCHER", "PLAY_NOW", "UPDATE_GAME", "GAME_STARTING", "GAME_RUNNING",
        "GAME_CHECK_COMPA_UPDATE", "SHUTDOWN_GAME",
        // close warnings
        "WARNING_FOR_EXITING_LAUNCHER", "WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_RUNNING",
        "WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_INSTALLING", "WARNING_FOR_EXITING_LAUNCHER_BUT_GAME_REPAIRING",
        // download and install failures
        "GAME_DOWNLOAD_FAILED", "DOWNLOAD_NETWORK_ERROR", "DOWNLOAD_DISK_INSUFFICIENT", "GAME_INSTALL_FAILED",
        "GAME_INSTALL_FILE_EXCEPTION",
        // the upgraders' own texts: remaining time, box titles and texts
        "ESTIMATED_REMAINING_TIME", "DOWNLOAD_PROMPT", "LAUNCHER_CHECK_NOUPDATE",
        "WINDOW_SYSTEM_NOT_SUPPORT"};
    // The status texts of the progress line.
    for (int state = 0; state <= 20; ++state)
        ids.insert(PULIB::WideToUtf8(std::wstring(GAMELAUNCHER::LauncherStateKey(state))));
    // The boxes' and the install-folder dialog's texts set by their code.
    ids.insert({"UPDATE", "RUN_PROMPT", "GAME_START_FAILED", "LAU_GAMEDIR_DISKCHK_ALL",
                "LUANCHER_UPDATE_VERSION", "LAUNCHER_MIGRATE_ZQV_TIPS"});
    // The skins' own text ids: every skin the resource list names.
    const std::string list = testkit::ReadFile(kSkin / "res.xml");
    const std::regex skin_entry(R"(path=\"(skin/[a-z_]+\.xml)\")");
    const std::regex attribute(R"((?:text|tooltip)=\"([A-Z][A-Z0-9_]+)\")");
    int skins = 0;
    for (auto entry = std::sregex_iterator(list.begin(), list.end(), skin_entry);
         entry != std::sregex_iterator(); ++entry) {
        ++skins;
        const std::string skin = testkit::ReadFile(kSkin / (*entry)[1].str());
        for (auto it = std::sregex_iterator(skin.begin(), skin.end(), attribute);
             it != std::sregex_iterator(); ++it)
            ids.insert((*it)[1].str());
    }
    EXPECT_GE(skins, 6);  // the main window, the four boxes and the install-folder dialog
    for (const std::string& id : ids) {
        ASSERT_TRUE(texts.contains(id)) << id;
        EXPECT_TRUE(texts[id].is_string() && !texts[id].get<std::string>().empty()) << id;
    }
}

}  // namespace
