// The shipped resources against the code that uses them, read from the real sources and resource/: every
// text key the code shows is in every language table and every table holds the same keys; translations
// keep the format directives of English in order; every skin id the code loads is in res.xml; every control
// name the code looks up is in its window's skin; every image a skin or the code names exists at both scales.
//
// Keys come from the code's own tables where it has them (the option states' hint keys, the play-button
// looks, the result-code text keys); the rest are the key-shaped wide literals of the launcher's and the
// updater's sources, the skins' resource texts, and the text ids the demo content names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/launcher_state.h"
#include "pulib/strings.h"
#include "testkit/temp_dir.h"
#include "ui/play_button_state.h"
#include "ui/upgrade_ctrl.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;
const fs::path kResources = kSourceRoot / "resource";

// Key-shaped wide literals of the sources that are no text keys.
const std::set<std::string> kNotTextKeys = {
    "QOR_PCGAMELAUNCHER",  // the single-instance name
};

std::string Narrow(std::wstring_view text) {
    return PULIB::WideToUtf8(std::wstring(text));
}

// The program sources of the launcher's libraries and the updater (no tests, no test helpers).
std::vector<fs::path> ProgramSources() {
    std::vector<fs::path> sources;
    for (const char* top : {"launcher", "updater"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kSourceRoot / top)) {
            const std::string path = entry.path().generic_string();
            if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos ||
                path.find("/testing/") != std::string::npos) {
                continue;
            }
            if (entry.path().extension() == ".cpp" || entry.path().extension() == ".h") {
                sources.push_back(entry.path());
            }
        }
    }
    return sources;
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group = 1) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator();
         ++it) {
        found.insert((*it)[group].str());
    }
    return found;
}

// res.xml: id -> path of its Xml and Image entries.
struct ResourceList {
    std::map<std::string, std::string> xmls;
    std::map<std::string, std::string> images;
};

ResourceList ReadResourceList() {
    ResourceList list;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((kResources / "res.xml").c_str()));
    for (pugi::xpath_node node : doc.select_nodes("//Xml")) {
        list.xmls.emplace(node.node().attribute("id").value(), node.node().attribute("path").value());
    }
    for (pugi::xpath_node node : doc.select_nodes("//Image")) {
        list.images.emplace(node.node().attribute("id").value(), node.node().attribute("path").value());
    }
    return list;
}

// The skins of res.xml: id -> file.
std::map<std::string, fs::path> Skins(const ResourceList& list) {
    std::map<std::string, fs::path> skins;
    for (const auto& [id, path] : list.xmls) {
        if (path.starts_with("skin/")) {
            skins.emplace(id, kResources / path);
        }
    }
    return skins;
}

// The language codes of lang.xml, in order.
std::vector<std::string> LanguageCodes() {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file((kResources / "lang/lang.xml").c_str()));
    std::vector<std::string> codes;
    for (pugi::xml_node item : doc.child("language").children("item")) {
        codes.push_back(item.attribute("key").value());
    }
    return codes;
}

nlohmann::json ReadTable(const std::string& code) {
    const ResourceList list = ReadResourceList();
    const auto entry = list.xmls.find(code);
    if (entry == list.xmls.end()) {
        ADD_FAILURE() << "res.xml names no file for the language " << code;
        return nlohmann::json::object();
    }
    nlohmann::json table =
        nlohmann::json::parse(testkit::ReadFile(kResources / entry->second), nullptr, false);
    EXPECT_TRUE(table.is_object()) << entry->second << " is no JSON object";
    return table.is_object() ? table : nlohmann::json::object();
}

// Every text key the code and the shipped content show.
std::set<std::string> UsedTextKeys() {
    std::set<std::string> keys;
    // The code's own tables: the hint key of every option state, the play button's and the option button's
    // text of every play state, and the text keys of download and install result codes.
    for (int state = 0; state < GAMELAUNCHER::kLauncherStateCount; ++state) {
        keys.insert(Narrow(GAMELAUNCHER::LauncherStateKey(state)));
    }
    for (GAMELAUNCHER::PlayButtonState state = 0; state < 16; ++state) {
        for (const auto& attributes :
             {GAMELAUNCHER::PlayButtonAttributes(state, {}), GAMELAUNCHER::OptionButtonAttributes(state)}) {
            for (const auto& [name, value] : attributes) {
                if ((name == L"text" || name == L"tooltip") && !value.empty()) {
                    keys.insert(Narrow(value));
                }
            }
        }
    }
    for (unsigned code = 10000; code <= 10100; ++code) {
        keys.insert(Narrow(GAMELAUNCHER::CUpgradeCtrl::DownloadCodeToErrMsg(code)));
    }
    for (unsigned code = 2003000; code <= 2003999; ++code) {
        keys.insert(Narrow(GAMELAUNCHER::CUpgradeCtrl::ErrorCodeToErrMsg(code)));
    }
    // Keys written in the sources: box titles, texts and button texts, labels, the upgraders' texts.
    const std::regex literal(R"re(L"([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*)")re");
    for (const fs::path& source : ProgramSources()) {
        for (const std::string& key : Matches(testkit::ReadFile(source), literal)) {
            if (!key.starts_with("XML_") && !kNotTextKeys.contains(key)) {
                keys.insert(key);
            }
        }
    }
    // The skins' resource texts and tooltips.
    for (const auto& [id, file] : Skins(ReadResourceList())) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(file.c_str())) << file;
        for (pugi::xpath_node node : doc.select_nodes("//*[@resourcetext='true']")) {
            for (const char* attribute : {"text", "tooltip"}) {
                const std::string value = node.node().attribute(attribute).value();
                if (!value.empty()) {
                    keys.insert(value);
                }
            }
        }
    }
    // The demo content's init.dat names the game by a text id, its toolbar the tooltips.
    const std::string demo = testkit::ReadFile(kSourceRoot / "tools/democontent/democontent");
    for (const std::regex& pattern :
         {std::regex(R"re("game_name": "([A-Z_]+)")re"), std::regex(R"re(tip="([A-Z_]+)")re")}) {
        const std::set<std::string> found = Matches(demo, pattern);
        EXPECT_FALSE(found.empty()) << "the demo content no longer names text ids this way";
        keys.insert(found.begin(), found.end());
    }
    return keys;
}

// The printf directives of a text, in order ("%%" included).
std::vector<std::string> Directives(const std::string& text) {
    static const std::regex directive(
        R"(%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t|I64|I32|I|w)?[diouxXeEfFgGaAcCsSpn]))");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), directive); it != std::sregex_iterator();
         ++it) {
        found.push_back(it->str());
    }
    return found;
}

TEST(KeyCoverage, EveryLanguageOfTheListHasATableWithEveryKeyTheCodeShows) {
    const std::vector<std::string> codes = LanguageCodes();
    ASSERT_EQ(codes, (std::vector<std::string>{"en", "de", "zh_CN"}));
    const std::set<std::string> used = UsedTextKeys();
    // The tables of the code's result-code texts alone hold more than these: the set is not cut short.
    ASSERT_GT(used.size(), 100u);
    const nlohmann::json english = ReadTable("en");
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        const nlohmann::json table = ReadTable(code);
        for (const std::string& key : used) {
            EXPECT_TRUE(table.contains(key)) << code << " lacks " << key;
        }
        for (const auto& [key, value] : table.items()) {
            EXPECT_TRUE(english.contains(key)) << code << " has " << key << ", which English lacks";
            EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty())
                << code << ": " << key << " is no text, so the key itself would show";
        }
        for (const auto& [key, value] : english.items()) {
            EXPECT_TRUE(table.contains(key)) << code << " lacks " << key << ", which English has";
        }
    }
}

TEST(KeyCoverage, TranslationsKeepTheFormatDirectivesOfEnglishInOrder) {
    const nlohmann::json english = ReadTable("en");
    // The one text the code fills: its version argument must survive translation.
    ASSERT_EQ(Directives(english.value("LUANCHER_UPDATE_VERSION", "")), std::vector<std::string>{"%s"});
    EXPECT_EQ(Directives("%d%% of %-5.2lf, %s %I64d"),
              (std::vector<std::string>{"%d", "%%", "%-5.2lf", "%s", "%I64d"}));
    for (const std::string& code : LanguageCodes()) {
        const nlohmann::json table = ReadTable(code);
        for (const auto& [key, value] : english.items()) {
            if (table.contains(key) && table[key].is_string()) {
                EXPECT_EQ(Directives(table[key].get<std::string>()), Directives(value.get<std::string>()))
                    << code << ": " << key;
            }
        }
    }
}

TEST(KeyCoverage, EverySkinAndLanguageTheCodeLoadsIsListedAndThere) {
    const ResourceList list = ReadResourceList();
    std::set<std::string> ids;
    for (const fs::path& source : ProgramSources()) {
        const std::set<std::string> found =
            Matches(testkit::ReadFile(source), std::regex(R"re(L"(XML_[A-Z_]+)")re"));
        ids.insert(found.begin(), found.end());
    }
    ASSERT_GE(ids.size(), 14u);
    for (const std::string& code : LanguageCodes()) {
        ids.insert(code);
    }
    for (const std::string& id : ids) {
        const auto entry = list.xmls.find(id);
        ASSERT_NE(entry, list.xmls.end()) << "res.xml lacks " << id;
        EXPECT_TRUE(fs::is_regular_file(kResources / entry->second)) << id << " -> " << entry->second;
    }
}

TEST(KeyCoverage, EveryControlTheCodeLooksUpIsInItsWindowsSkin) {
    // Which skins each window's sources work on. A source that looks controls up and is not here fails the
    // test: add it with its skins.
    const std::map<std::string, std::vector<std::string>> windows = {
        {"launcher/ui/src/launcher_wnd.cpp", {"XML_LAUNCHER", "XML_MENU_TRAY"}},
        {"launcher/ui/src/play_button_state.cpp", {"XML_LAUNCHER"}},
        {"launcher/ui/src/home_background.cpp", {"XML_LAUNCHER"}},
        {"launcher/ui/src/msg_boxes.cpp",
         {"XML_MSG_BOX", "XML_VER_MSG_BOX", "XML_CHECK_BOX", "XML_UPDATE_MSG_BOX"}},
        {"launcher/home/src/set_wnd.cpp", {"XML_SET"}},
        {"launcher/home/src/gamedir_select_box.cpp", {"XML_GAMEDIR_SELECT_BOX"}},
        {"launcher/home/src/ann_wnd.cpp", {"XML_ANN", "XML_ANN_LIST"}},
        {"launcher/home/src/toolbar_wnd.cpp", {"XML_TOOLBAR", "XML_MENU_TOOLBAR"}},
        {"launcher/home/src/navigation_link_wnd.cpp", {"XML_NAVIGATIONLINK"}},
        {"updater/src/msg_box.cpp", {"XML_MSG_BOX"}},
        {"updater/src/update_wnd.cpp", {"XML_UPDATE"}},
    };
    // A name the code looks up: FindControl, FindAs<T>(pm, ...), SetControlText(pm, ...), FindSubControl, and
    // a loop that looks up each of a list of names. A source with such a lookup is a window's; in a window's
    // sources the notify-map entries for a control and comparisons with a sender's name count too.
    const std::vector<std::regex> lookups = {
        std::regex(R"re(FindControl\(L"([A-Za-z0-9_]+)"\))re"),
        std::regex(R"re(FindAs<[^>]+>\([^,()]+, L"([A-Za-z0-9_]+)"\))re"),
        std::regex(R"re(SetControlText\([^,()]+, L"([A-Za-z0-9_]+)")re"),
        std::regex(R"re(FindSubControl\(L"([A-Za-z0-9_]+)"\))re"),
        std::regex(R"re(set_text\(L"([A-Za-z0-9_]+)")re"),
    };
    const std::vector<std::regex> handled = {
        std::regex(R"re(\.On\([A-Za-z_"]+, L"([A-Za-z0-9_]+)")re"),
        std::regex(R"re(\bname == L"([A-Za-z0-9_]+)")re"),
    };
    // Clicks the main window handles for a control its shipped skin does not place: the second option
    // control that the window's design allows.
    const std::set<std::string> optional = {"itemclick"};
    const std::regex name_list(
        R"re(for \(const wchar_t\* name :\s*\{([^}]*)\}\)\s*\{[^}]*FindControl\(name\))re");
    const std::regex listed(R"re(L"([A-Za-z0-9_]+)")re");
    const std::regex created(R"re(SetName\(L"([A-Za-z0-9_]+)"\))re");
    const std::map<std::string, fs::path> skins = Skins(ReadResourceList());
    std::set<std::string> checked;
    for (const fs::path& source : ProgramSources()) {
        const std::string text = testkit::ReadFile(source);
        std::set<std::string> names;
        for (const std::regex& lookup : lookups) {
            const std::set<std::string> found = Matches(text, lookup);
            names.insert(found.begin(), found.end());
        }
        for (const std::string& list : Matches(text, name_list)) {
            const std::set<std::string> found = Matches(list, listed);
            names.insert(found.begin(), found.end());
        }
        if (names.empty()) {
            continue;
        }
        const std::string relative = fs::relative(source, kSourceRoot).generic_string();
        const auto window = windows.find(relative);
        ASSERT_NE(window, windows.end()) << relative << " looks up controls; name its skins in this test";
        checked.insert(relative);
        for (const std::regex& pattern : handled) {
            const std::set<std::string> found = Matches(text, pattern);
            names.insert(found.begin(), found.end());
        }
        // Controls the code makes itself are no skin's.
        for (const std::string& name : Matches(text, created)) {
            names.erase(name);
        }
        for (const std::string& name : optional) {
            names.erase(name);
        }
        std::set<std::string> defined;
        for (const std::string& id : window->second) {
            ASSERT_TRUE(skins.contains(id)) << id;
            const std::set<std::string> found =
                Matches(testkit::ReadFile(skins.at(id)), std::regex(R"re(\bname="([^"]+)")re"));
            defined.insert(found.begin(), found.end());
        }
        for (const std::string& name : names) {
            EXPECT_TRUE(defined.contains(name))
                << relative << " looks up \"" << name << "\", which no skin of " << window->second.front()
                << "... has";
        }
    }
    EXPECT_EQ(checked.size(), windows.size()) << "a window of this table looks nothing up any more";
}

TEST(KeyCoverage, EveryImageASkinOrTheCodeNamesExistsAtBothScales) {
    const ResourceList list = ReadResourceList();
    std::set<std::string> images;
    for (const auto& [id, path] : list.images) {
        images.insert(path);
    }
    const std::regex named(R"(img/[A-Za-z0-9_]+\.png)");
    for (const auto& [id, file] : Skins(list)) {
        const std::set<std::string> found = Matches(testkit::ReadFile(file), named, 0);
        images.insert(found.begin(), found.end());
    }
    for (const fs::path& source : ProgramSources()) {
        const std::set<std::string> found = Matches(testkit::ReadFile(source), named, 0);
        images.insert(found.begin(), found.end());
    }
    ASSERT_GT(images.size(), 40u);
    for (const std::string& image : images) {
        EXPECT_TRUE(fs::is_regular_file(kResources / image)) << image;
        const std::string scaled = image.substr(0, image.size() - 4) + "@150.png";
        EXPECT_TRUE(fs::is_regular_file(kResources / scaled)) << scaled;
    }
}

}  // namespace
