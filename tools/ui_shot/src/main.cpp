// ui_shot: renders a skin to a PNG without a display.
//
//   ui_shot --resources DIR --skin ID|FILE --size WxH [--scale 150] [--lang FILE] --out PNG
//   ui_shot --resources DIR --skin ID|FILE --size WxH [--scale 150] --where CONTROL
//
// The skin folder's res.xml (when there is one) names skin and image ids; --lang loads a language file of
// JSON texts. The skin is built, laid out at the given client size and DPI scale, painted, and written.
// --where prints where the control of that name lies once laid out, "left top right bottom" in client
// pixels, so that a script can click it in the real window (scripts/demo does); a missing control is a
// fault.
// Every fault of the skin (file, line, element), an image that cannot be drawn, an unreadable language
// file and a failed write end with exit status 1 and no PNG; a bad command line with 2.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <json/json.h>
#include <pulib/strings.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Fontconfig keeps its font patterns until the process ends; in sanitizer builds run by hand (outside the
// test presets, which read cmake/lsan.supp) they must not turn a good run into a failure.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace DuiLib;

// The launcher's own control classes, built as the launcher builds their children, so the main window's
// skin renders here too: "AnnLayout" holds the announcement area's skin "XML_ANN" (empty, as before the
// first announcements arrive); "ToolbarLayout" and "NavigationLinkLayout", which the home page fills inside
// the real window, stand as empty containers.
class LauncherControls : public IDialogBuilderCallback {
public:
    explicit LauncherControls(CPaintManagerUI& pm) : pm_(pm) {}
    CControlUI* CreateControl(std::wstring_view class_name) override {
        for (const std::wstring_view known : {L"ToolbarLayout", L"NavigationLinkLayout"}) {
            if (class_name == known) {
                return new CContainerUI();
            }
        }
        if (class_name != L"AnnLayout") {
            return nullptr;
        }
        auto area = std::make_unique<CContainerUI>();
        CDialogBuilder builder;
        if (auto root = builder.Create(L"XML_ANN", nullptr, this, &pm_)) {
            area->Add(std::move(root));
        }
        diagnostics.insert(diagnostics.end(), builder.GetDiagnostics().begin(),
                           builder.GetDiagnostics().end());
        return area.release();
    }
    std::vector<SkinDiagnostic> diagnostics;

private:
    CPaintManagerUI& pm_;
};

int Usage(const char* why) {
    std::fprintf(stderr,
                 "ui_shot: %s\nusage: ui_shot --resources DIR --skin ID|FILE --size WxH [--scale 150] "
                 "[--lang FILE] --out PNG | --where CONTROL\n",
                 why);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "ui_shot: %s\n", message.c_str());
    return 1;
}

bool ParseSize(const std::string& text, SIZE& size) {
    int w = 0;
    int h = 0;
    char x = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) {
        return false;
    }
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) {
        return false;
    }
    size = SIZE{w, h};
    return true;
}

bool LoadLanguageFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parse_error;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &parse_error) || !root.isObject()) {
        error = path + ": not a JSON object of texts " + parse_error;
        return false;
    }
    CResourceManager::GetInstance()->LoadLanguage(json.c_str());
    return true;
}

int Run(const std::map<std::string, std::string>& args) {
    for (const char* required : {"--resources", "--skin", "--size"}) {
        if (!args.count(required)) {
            return Usage((std::string("missing ") + required).c_str());
        }
    }
    if (args.count("--out") == args.count("--where")) {
        return Usage("give one of --out and --where");
    }
    SIZE size;
    if (!ParseSize(args.at("--size"), size)) {
        return Usage("--size must be WxH, each 1 to 16384");
    }
    int scale = 100;
    if (args.count("--scale")) {
        scale = std::atoi(args.at("--scale").c_str());
        if (scale < 100 || scale > 400) {
            return Usage("--scale must be a percentage from 100 to 400");
        }
    }
    const std::filesystem::path resources = args.at("--resources");
    if (!std::filesystem::is_directory(resources)) {
        return Fail("no skin folder " + resources.string());
    }
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resources.string()));
    if (std::filesystem::exists(resources / "res.xml") &&
        !CResourceManager::GetInstance()->LoadResource(L"res.xml")) {
        return Fail((resources / "res.xml").string() + ": cannot be read");
    }
    if (args.count("--lang")) {
        std::string error;
        if (!LoadLanguageFile(args.at("--lang"), error)) {
            return Fail(error);
        }
    }

    CPaintManagerUI pm;
    pm.SetDPI(MulDiv(96, scale, 100));
    CDialogBuilder builder;
    const std::wstring skin = PULIB::Utf8ToWide(args.at("--skin"));
    LauncherControls controls(pm);
    std::unique_ptr<CControlUI> root = builder.Create(skin.c_str(), nullptr, &controls, &pm);
    std::vector<SkinDiagnostic> diagnostics = builder.GetDiagnostics();
    diagnostics.insert(diagnostics.end(), controls.diagnostics.begin(), controls.diagnostics.end());
    for (const SkinDiagnostic& d : diagnostics) {
        std::fprintf(stderr, "%s:%d: <%s> %s\n", PULIB::WideToUtf8(d.file).c_str(), d.line,
                     PULIB::WideToUtf8(d.element).c_str(), PULIB::WideToUtf8(d.message).c_str());
    }
    if (!root) {
        return Fail("skin " + args.at("--skin") + " has no window");
    }
    if (!diagnostics.empty()) {
        return Fail("skin " + args.at("--skin") + " has faults");
    }
    pm.AttachDialog(std::move(root));
    pm.SetClientSize(size);
    pm.RunLoopTurnWork();
    if (args.count("--where")) {
        CControlUI* control = pm.FindControl(PULIB::Utf8ToWide(args.at("--where")).c_str());
        if (control == nullptr) {
            return Fail("skin " + args.at("--skin") + " has no control " + args.at("--where"));
        }
        const RECT rc = control->GetPos();
        std::printf("%d %d %d %d\n", static_cast<int>(rc.left), static_cast<int>(rc.top),
                    static_cast<int>(rc.right), static_cast<int>(rc.bottom));
        return 0;
    }
    CCairoPainter painter(pm);
    painter.PaintDirty();
    if (!painter.GetFailedImages().empty()) {
        for (const CDuiString& image : painter.GetFailedImages()) {
            std::fprintf(stderr, "ui_shot: image cannot be drawn: %s\n", PULIB::WideToUtf8(image).c_str());
        }
        return Fail("skin " + args.at("--skin") + " names images that cannot be drawn");
    }
    if (!painter.WritePng(args.at("--out"))) {
        return Fail("cannot write " + args.at("--out"));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        const bool known = name == "--resources" || name == "--skin" || name == "--size" ||
                           name == "--scale" || name == "--lang" || name == "--out" || name == "--where";
        if (!known) {
            return Usage(("unknown option " + name).c_str());
        }
        if (i + 1 >= argc) {
            return Usage(("no value for " + name).c_str());
        }
        args[name] = argv[i + 1];
    }
    return Run(args);
}
