// Every window and box of the shipped skin (tools/ui_shot/gallery/windows.json, the states
// scripts/skin-gallery renders) laid out in every language table of resource/lang at 100 % and 150 %, one
// case per language and scale:
// - TextFit: every text a window shows fits its control (an ellipsis only where the skin asks for it) and no
//   container cuts it, the state's own texts and the further texts the catalogue lists for a control alike;
// - SkinGolden: each state looks as its golden image in English at both scales, and the first state of each
//   window in every other language at 100 %.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "duilib/testing/golden.h"
#include "pulib/strings.h"
#include "ui_shot/shot.h"

namespace fs = std::filesystem;

namespace {

using namespace DuiLib;

const fs::path kResources = VANTOR_RESOURCE_DIR;

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The codes of the language tables in resource/lang (file names without .json).
std::vector<std::string> LanguageCodes() {
    std::vector<std::string> codes;
    for (const auto& entry : fs::directory_iterator(kResources / "lang")) {
        if (entry.path().extension() == ".json") {
            codes.push_back(entry.path().stem().string());
        }
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

struct LanguageAndScale {
    std::string code;
    int scale = 100;
};

void PrintTo(const LanguageAndScale& c, std::ostream* os) {
    *os << c.code << " at " << c.scale << " %";
}

std::string CaseName(const ::testing::TestParamInfo<LanguageAndScale>& info) {
    std::string name = info.param.code + "_" + std::to_string(info.param.scale);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::vector<uishot::ControlChange> Changes(const nlohmann::json& state) {
    std::vector<uishot::ControlChange> changes;
    for (const auto& entry : state["set"]) {
        changes.push_back({uishot::ControlChange::Kind::Attribute, entry.get<std::string>()});
    }
    for (const auto& entry : state["text"]) {
        changes.push_back({uishot::ControlChange::Kind::Text, entry.get<std::string>()});
    }
    return changes;
}

// One window of the catalogue in one state, language and scale, laid out and painted.
class LaidOutWindow {
public:
    LaidOutWindow(const nlohmann::json& window, const nlohmann::json& state, int scale, bool paint) {
        pm_.SetDPI(MulDiv(96, scale, 100));
        std::string error;
        const std::wstring skin = PULIB::Utf8ToWide(window["skin"].get<std::string>());
        built_ = uishot::BuildSkin(pm_, skin, error) && uishot::ApplyChanges(pm_, Changes(state), error);
        error_ = error;
        painter_ = std::make_unique<CCairoPainter>(pm_);
        pm_.SetClientSize(uishot::NaturalSize(pm_));
        pm_.RunLoopTurnWork();
        if (paint) {
            painter_->PaintDirty();
        }
    }
    bool Built() const { return built_; }
    const std::string& Error() const { return error_; }
    CPaintManagerUI& Manager() { return pm_; }
    cairo_surface_t* Surface() { return painter_->GetSurface(); }

private:
    CPaintManagerUI pm_;
    std::unique_ptr<CCairoPainter> painter_;
    bool built_ = false;
    std::string error_;
};

class SkinWindows : public ::testing::TestWithParam<LanguageAndScale> {
protected:
    void SetUp() override {
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(kResources.string()) + L"/");
        CPaintManagerUI::RemoveAllSharedImages();
        ASSERT_TRUE(CResourceManager::GetInstance()->LoadResource(
            PULIB::Utf8ToWide(ReadWhole(kResources / "res.xml"))));
        catalogue_ = nlohmann::json::parse(ReadWhole(GALLERY_CATALOGUE));
        const fs::path table = kResources / "lang" / (GetParam().code + ".json");
        ASSERT_TRUE(fs::is_regular_file(table)) << table;
        CResourceManager::GetInstance()->LoadLanguage(ReadWhole(table).c_str());
    }
    void TearDown() override {
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
    }
    nlohmann::json catalogue_;
};

using TextFit = SkinWindows;
using SkinGolden = SkinWindows;

TEST_P(TextFit, EveryTextOfEveryWindowFitsItsControl) {
    const auto [code, scale] = GetParam();
    for (const auto& window : catalogue_["windows"]) {
        for (const auto& state : window["states"]) {
            const std::string where = window["name"].get<std::string>() + " (" +
                                      state["name"].get<std::string>() + "), " + code + ", " +
                                      std::to_string(scale) + " %";
            LaidOutWindow laid(window, state, scale, false);
            ASSERT_TRUE(laid.Built()) << where << ": " << laid.Error();
            for (const uishot::TextOverflow& o : uishot::FindTextOverflows(laid.Manager())) {
                ADD_FAILURE() << where << ": " << o.control << " \"" << PULIB::WideToUtf8(o.text)
                              << "\" needs " << o.need.cx << "x" << o.need.cy << ", has " << o.box.cx << "x"
                              << o.box.cy;
            }
            if (&state != &window["states"][0]) {
                continue;
            }
            // The further texts, each shown in the first state as its control shows it (a control that sizes
            // itself to its text lays the window out anew).
            for (const auto& [name, texts] : window["fit"].items()) {
                CControlUI* control = laid.Manager().FindControl(PULIB::Utf8ToWide(name));
                ASSERT_NE(control, nullptr) << where << ": no control " << name;
                const CDuiString own = control->GetText();
                for (const auto& entry : texts) {
                    control->SetText(uishot::FillTemplate(PULIB::Utf8ToWide(entry.get<std::string>())));
                    laid.Manager().RunLoopTurnWork();
                    for (const uishot::TextOverflow& o : uishot::FindTextOverflows(laid.Manager())) {
                        ADD_FAILURE() << where << ", " << name << " showing " << entry << ": " << o.control
                                      << " \"" << PULIB::WideToUtf8(o.text) << "\" needs " << o.need.cx << "x"
                                      << o.need.cy << ", has " << o.box.cx << "x" << o.box.cy;
                    }
                }
                control->SetText(own);
                laid.Manager().RunLoopTurnWork();
            }
        }
    }
}

// English: every state at both scales; another language: the first state of each window at 100 %.
TEST_P(SkinGolden, EveryWindowLooksAsItsGolden) {
    const auto [code, scale] = GetParam();
    for (const auto& window : catalogue_["windows"]) {
        for (const auto& state : window["states"]) {
            std::string name = window["name"].get<std::string>() + "-" +
                               (code == "en" ? state["name"].get<std::string>() : code);
            if (scale != 100) {
                name += "_150";
            }
            SCOPED_TRACE(name);
            LaidOutWindow laid(window, state, scale, true);
            ASSERT_TRUE(laid.Built()) << laid.Error();
            EXPECT_GOLDEN(laid.Surface(), name);
            if (code != "en") {
                break;
            }
        }
    }
}

std::vector<LanguageAndScale> EveryLanguageAtBothScales() {
    std::vector<LanguageAndScale> cases;
    for (const std::string& code : LanguageCodes()) {
        cases.push_back({code, 100});
        cases.push_back({code, 150});
    }
    return cases;
}

std::vector<LanguageAndScale> GoldenCases() {
    std::vector<LanguageAndScale> cases;
    for (const std::string& code : LanguageCodes()) {
        cases.push_back({code, 100});
        if (code == "en") {
            cases.push_back({code, 150});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFit, ::testing::ValuesIn(EveryLanguageAtBothScales()), CaseName);
INSTANTIATE_TEST_SUITE_P(Languages, SkinGolden, ::testing::ValuesIn(GoldenCases()), CaseName);

}  // namespace
