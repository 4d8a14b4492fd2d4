// ui_shot: renders a skin to a PNG without a display.
//
//   ui_shot --resources DIR --skin ID|FILE [--size WxH] [--scale 150] [--lang FILE]
//           [--set NAME.ATTR=VALUE]... [--text NAME=TEXT]... [--check-fit] --out PNG
//   ui_shot --resources DIR --skin ID|FILE [--size WxH] [--scale 150] --where CONTROL
//
// The skin folder's res.xml (when there is one) names skin and image ids; --lang loads a language file of
// JSON texts. The skin is built, changed as a window's code changes it for one state (--set, --text, in
// the order given; ui_shot/shot.h), laid out at the given client size (without --size: the skin's own
// size, or what a menu's entries need, at the scale) and DPI scale, painted, and written. --check-fit
// also names every text that does not fit its control on stderr and then ends with status 3 (the PNG is
// written). --where prints where the control of that name lies once laid out, "left top right bottom" in
// client pixels, so that a script can click it in the real window (scripts/demo does); a missing control is
// a fault. Every fault of the skin (file, line, element), a change that names no control or attribute,
// an image that cannot be drawn, an unreadable language file and a failed write end with exit status 1
// and no PNG; a bad command line with 2.
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <json/json.h>
#include <pulib/strings.h>

#include "ui_shot/shot.h"

#include <algorithm>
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

int Usage(const char* why) {
    std::fprintf(stderr,
                 "ui_shot: %s\nusage: ui_shot --resources DIR --skin ID|FILE [--size WxH] [--scale 150] "
                 "[--lang FILE] [--set NAME.ATTR=VALUE]... [--text NAME=TEXT]... [--check-fit] "
                 "--out PNG | --where CONTROL\n",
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

struct Options {
    std::map<std::string, std::string> values;
    std::vector<uishot::ControlChange> changes;
    bool check_fit = false;
};

int Run(const Options& options) {
    const auto& args = options.values;
    for (const char* required : {"--resources", "--skin"}) {
        if (!args.count(required)) {
            return Usage((std::string("missing ") + required).c_str());
        }
    }
    if (args.count("--out") == args.count("--where")) {
        return Usage("give one of --out and --where");
    }
    SIZE size{};
    if (args.count("--size") && !ParseSize(args.at("--size"), size)) {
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
    std::string error;
    const bool built = uishot::BuildSkin(pm, PULIB::Utf8ToWide(args.at("--skin")), error);
    std::fputs(error.c_str(), stderr);
    if (!built) {
        return Fail("skin " + args.at("--skin") + (pm.GetRoot() ? " has faults" : " cannot be built"));
    }
    if (!uishot::ApplyChanges(pm, options.changes, error)) {
        return Fail(error);
    }
    // The painter measures text, which the size of a menu depends on.
    CCairoPainter painter(pm);
    pm.SetClientSize(args.count("--size") ? size : uishot::NaturalSize(pm));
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
    if (options.check_fit) {
        const std::vector<uishot::TextOverflow> overflows = uishot::FindTextOverflows(pm);
        for (const uishot::TextOverflow& o : overflows) {
            std::fprintf(stderr, "ui_shot: text does not fit: %s \"%s\" needs %ldx%ld, has %ldx%ld\n",
                         o.control.c_str(), PULIB::WideToUtf8(o.text).c_str(), static_cast<long>(o.need.cx),
                         static_cast<long>(o.need.cy), static_cast<long>(o.box.cx),
                         static_cast<long>(o.box.cy));
        }
        if (!overflows.empty()) {
            return 3;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--check-fit") {
            options.check_fit = true;
            --i;
            continue;
        }
        const bool known = name == "--resources" || name == "--skin" || name == "--size" ||
                           name == "--scale" || name == "--lang" || name == "--out" || name == "--set" ||
                           name == "--text" || name == "--where";
        if (!known) {
            return Usage(("unknown option " + name).c_str());
        }
        if (i + 1 >= argc) {
            return Usage(("no value for " + name).c_str());
        }
        if (name == "--set" || name == "--text") {
            options.changes.push_back(
                {name == "--set" ? uishot::ControlChange::Kind::Attribute : uishot::ControlChange::Kind::Text,
                 argv[i + 1]});
        } else {
            options.values[name] = argv[i + 1];
        }
    }
    return Run(options);
}
