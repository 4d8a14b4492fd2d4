// Painting speed of the window toolkit on a launcher-sized window.
//
// Builds, in a fresh folder below the work folder given as the only argument (default /tmp), a skin of
// 1340 x 752: a background image, 30 labels (Latin and CJK) and 20 buttons with state images. Then measures
//   - a full repaint (the whole window dirty) with CCairoPainter, median of many runs (goal <= 16 ms);
//   - the same content drawn straight with cairo and pango (images decoded and layouts made once), and the
//     ratio of the two medians (goal <= 1.5);
//   - a one-button hover repaint (the button's state set, only its rectangle dirty; goal <= 2 ms);
//   - ui_shot of the skin, from exec to PNG written (goal < 1 s).
// Prints the results and whether each goal is met. Everything is removed at the end.

#include <cairo.h>
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <pango/pangocairo.h>
#include <pulib/strings.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace DuiLib;

// The skin XML string and ui_shot's --size argument repeat 1340 and 752 as literals, so changing
// these constants alone makes the measured window and the straight drawing differ in size.
constexpr int kWidth = 1340;
constexpr int kHeight = 752;
constexpr int kLabels = 30;
constexpr int kButtons = 20;
// Used for both the full and the hover loop; with 200 samples, Median picks index 100, the upper
// of the two middle values.
constexpr int kRuns = 200;

const char* const kLatin[] = {"Start the game", "Check for updates", "Repair the installation", "Settings",
                              "Announcements and news"};
// Odd label indices take these texts and even ones the Latin texts, each as kCjk[i % 5]; odd i
// from 1 to 9 give 1, 3, 0, 2, 4, so every string appears.
const char* const kCjk[] = {"开始游戏", "检查更新", "修复游戏", "ゲームを開始", "게임 시작"};

// Paints a diagonal gradient from the top-left to the bottom-right corner. The seed's low byte
// sets the red of the first stop and its next byte the green of the second, e.g. 0x3060 gives red
// 0x60/255 ≈ 0.38 and green 0x30/255 ≈ 0.19.
void WritePng(const fs::path& path, int w, int h, std::uint32_t seed) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(g, 0, (seed & 0xFF) / 255.0, 0.2, 0.4);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.1, ((seed >> 8) & 0xFF) / 255.0, 0.6);
    cairo_set_source(cr, g);
    cairo_paint(cr);
    cairo_pattern_destroy(g);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

// A label's rectangle and UTF-8 text, kept so the skin XML and the Straight drawing place the same
// texts in the same spots.
struct Placed {
    RECT rc;
    std::string text;
};

// Writes the skin and its images; returns where the labels and buttons are.
void WriteSkin(const fs::path& dir, std::vector<Placed>& labels, std::vector<RECT>& buttons) {
    WritePng(dir / "bg.png", kWidth, kHeight, 0x3060);
    WritePng(dir / "n.png", 140, 40, 0x8080);
    WritePng(dir / "h.png", 140, 40, 0xC0C0);
    std::string xml =
        "<Window size=\"1340,752\"><Font id=\"0\" name=\"DejaVu Sans\" size=\"14\" default=\"true\"/>"
        "<Container bkimage=\"bg.png\">";
    // Three columns 420 apart and rows 34 apart. For i = 7: column 1, row 2, so 460,88 to 840,116.
    // The last row (i = 27 to 29) ends at 354, above the buttons at 400.
    for (int i = 0; i < kLabels; ++i) {
        const RECT rc{40 + (i % 3) * 420, 20 + (i / 3) * 34, 40 + (i % 3) * 420 + 380,
                      20 + (i / 3) * 34 + 28};
        // None of these strings contains a quote, '<' or '&', so they go into the attribute
        // unescaped.
        const std::string text = (i % 2) ? kCjk[i % 5] : kLatin[i % 5];
        labels.push_back({rc, text});
        xml += "<Label float=\"true\" pos=\"" + std::to_string(rc.left) + "," + std::to_string(rc.top) + "," +
               std::to_string(rc.right) + "," + std::to_string(rc.bottom) + "\" text=\"" + text +
               "\" textcolor=\"#FFFFFFFF\" valign=\"vcenter\"/>";
    }
    // Five columns 250 apart, four rows 80 apart, each 140 x 40 like n.png and h.png. For i = 7
    // (button "b7", used for the hover runs): column 2, row 1, so 540,480 to 680,520.
    for (int i = 0; i < kButtons; ++i) {
        const RECT rc{40 + (i % 5) * 250, 400 + (i / 5) * 80, 40 + (i % 5) * 250 + 140,
                      400 + (i / 5) * 80 + 40};
        buttons.push_back(rc);
        xml +=
            "<Button name=\"b" + std::to_string(i) + "\" float=\"true\" pos=\"" + std::to_string(rc.left) +
            "," + std::to_string(rc.top) + "," + std::to_string(rc.right) + "," + std::to_string(rc.bottom) +
            "\" normalimage=\"file='n.png' corner='6,6,6,6'\" hotimage=\"file='h.png' corner='6,6,6,6'\"/>";
    }
    xml += "</Container></Window>";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // CDialogBuilder reads it.
    std::ofstream(dir / "skin.xml") << xml;
}

// Takes a copy so the caller's order is kept; the vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The same picture drawn straight: decoded images and laid-out texts prepared once, painted every frame.
class Straight {
public:
    // labels and buttons are held by reference and must outlive this object, as main's locals do.
    // Both PNGs are decoded once, and one layout is made per label in the same order, so
    // layouts_[i] belongs to labels_[i].
    Straight(const fs::path& dir, const std::vector<Placed>& labels, const std::vector<RECT>& buttons)
        : labels_(labels), buttons_(buttons) {
        target_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        bg_ = cairo_image_surface_create_from_png((dir / "bg.png").c_str());
        button_ = cairo_image_surface_create_from_png((dir / "n.png").c_str());
        cr_ = cairo_create(target_);
        context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
        font_ = pango_font_description_from_string("DejaVu Sans");
        // 14 pixels, as the skin's Font element gives size 14.
        pango_font_description_set_absolute_size(font_, 14 * PANGO_SCALE);
        for (const Placed& p : labels) {
            PangoLayout* layout = pango_layout_new(context_);
            pango_layout_set_font_description(layout, font_);
            pango_layout_set_text(layout, p.text.c_str(), -1);
            layouts_.push_back(layout);
        }
    }
    ~Straight() {
        for (PangoLayout* l : layouts_) {
            g_object_unref(l);
        }
        pango_font_description_free(font_);
        g_object_unref(context_);
        cairo_destroy(cr_);
        cairo_surface_destroy(button_);
        cairo_surface_destroy(bg_);
        cairo_surface_destroy(target_);
    }

    // Paints in the toolkit's order: the background, then n.png at each button's corner (same size
    // as the button, so unscaled), then every text in white, 6 pixels below its rectangle's top.
    void Frame() {
        cairo_set_source_surface(cr_, bg_, 0, 0);
        cairo_paint(cr_);
        for (const RECT& rc : buttons_) {
            cairo_set_source_surface(cr_, button_, rc.left, rc.top);
            cairo_paint(cr_);
        }
        cairo_set_source_rgb(cr_, 1, 1, 1);
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            cairo_move_to(cr_, labels_[i].rc.left, labels_[i].rc.top + 6);
            pango_cairo_show_layout(cr_, layouts_[i]);
        }
        // Completes pending drawing on the target, so the timer stops only after the frame is
        // finished.
        cairo_surface_flush(target_);
    }

private:
    const std::vector<Placed>& labels_;
    const std::vector<RECT>& buttons_;
    cairo_surface_t* target_;
    cairo_surface_t* bg_;
    cairo_surface_t* button_;
    cairo_t* cr_;
    PangoContext* context_;
    PangoFontDescription* font_;
    std::vector<PangoLayout*> layouts_;
};

// posix_spawn does not search PATH, so UI_SHOT_PROGRAM must name the program's path. Each of the
// three runs times spawn, run and wait together. Returns the median, or -1 on the first failure.
double UiShotMs(const fs::path& dir) {
    std::vector<std::string> args = {UI_SHOT_PROGRAM, "--resources", dir.string(),
                                     "--skin",        "skin.xml",    "--size",
                                     "1340x752",      "--out",       (dir / "shot.png").string()};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ui_shot failed\n");
            return -1;
        }
        times.push_back(Ms(start, Clock::now()));
    }
    return Median(times);
}

// below selects a strict comparison: only ui_shot's goal is "< 1000"; the others accept a value
// equal to the goal.
void Report(const char* what, double value, const char* unit, double goal, bool below) {
    const bool met = below ? value < goal : value <= goal;
    std::printf("%-28s %9.3f %s   goal %s %.1f %s: %s\n", what, value, unit, below ? "<" : "<=", goal, unit,
                met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? argv[1] : "/tmp";
    // The process id keeps concurrent runs in separate folders.
    const fs::path dir = base / ("duilib_paint_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<Placed> labels;
    std::vector<RECT> buttons;
    WriteSkin(dir, labels, buttons);

    // Set before building, so "skin.xml" and the image names resolve inside the fresh folder.
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir.string()));
    CPaintManagerUI pm;
    CDialogBuilder builder;
    auto root = builder.Create(L"skin.xml", nullptr, nullptr, &pm);
    // Any builder diagnostic counts as failure, not only a missing root.
    if (!root || !builder.GetDiagnostics().empty()) {
        std::fprintf(stderr, "the benchmark skin does not build\n");
        return 1;
    }
    pm.AttachDialog(std::move(root));
    pm.SetClientSize({kWidth, kHeight});
    pm.RunLoopTurnWork();
    CCairoPainter painter(pm);
    painter.PaintDirty();  // decodes the images once

    // Both drawings alternate, so a busy machine slows them alike.
    Straight straight_drawing(dir, labels, buttons);
    // Untimed, like the PaintDirty above, so neither timed loop holds a first drawing.
    straight_drawing.Frame();
    std::vector<double> full;
    std::vector<double> straight_times;
    for (int run = 0; run < kRuns; ++run) {
        // Marks the whole window dirty; without it, PaintDirty would have nothing left to repaint
        // after the first call.
        pm.Invalidate();
        auto start = Clock::now();
        painter.PaintDirty();
        full.push_back(Ms(start, Clock::now()));
        start = Clock::now();
        straight_drawing.Frame();
        straight_times.push_back(Ms(start, Clock::now()));
    }
    auto* hover = static_cast<CButtonUI*>(pm.FindControl(L"b7"));
    std::vector<double> hovers;
    for (int run = 0; run < kRuns; ++run) {
        // Even runs set the hot state and odd runs clear it, so each timed PaintDirty has b7's
        // rectangle to redraw.
        hover->SetButtonState(run % 2 ? 0 : UISTATE_HOT);
        const auto start = Clock::now();
        painter.PaintDirty();
        hovers.push_back(Ms(start, Clock::now()));
    }
    const double straight = Median(straight_times);
    // Runs before the folder is removed, since ui_shot reads the skin and writes shot.png there.
    const double shot = UiShotMs(dir);
    fs::remove_all(dir);

    std::printf("duilib_paint: %dx%d, %d labels, %d state images, %d runs\n", kWidth, kHeight, kLabels,
                kButtons, kRuns);
    Report("full repaint (median)", Median(full), "ms", 16, false);
    Report("hover repaint (median)", Median(hovers), "ms", 2, false);
    std::printf("%-28s %9.3f ms\n", "straight cairo/pango", straight);
    // For example, a full repaint of 6 ms against 4 ms drawn straight gives 1.5, which still meets
    // the goal.
    Report("ratio to straight drawing", Median(full) / straight, "x", 1.5, false);
    Report("ui_shot exec to PNG", shot, "ms", 1000, true);
    return 0;
}
