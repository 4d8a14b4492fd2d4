// The announcement control in the main window, headless, wired as the program wires it: the shipped skin,
// the content controller as the window's home page, the cached answer in a temp program folder, a fake
// clock, injected input and a recorded command 7.
#include <cairo.h>
#include <duilib/banner_layout.h>
#include <duilib/cairo_painter.h>
#include <duilib/duilib.h>
#include <duilib/fake_tray_host.h>
#include <duilib/input.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/launcher_option.h"
#include "duilib/testing/golden.h"
#include "home/ann_info_mgr.h"
#include "home/ann_wnd.h"
#include "home/launcher_wnd_ctrl.h"
#include "pulib/strings.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "testkit/temp_dir.h"
#include "ui/launcher_wnd.h"
#include "winmsg/loop.h"

namespace {

using namespace DuiLib;
namespace fs = std::filesystem;

// A banner picture: a colour per index and index + 1 white bars, so goldens show which banner is where.
void WriteBannerPng(const fs::path& path, int index) {
    // Eight colours; `index % 8` picks one, so from index 8 the colours repeat but the bar count
    // still tells banners apart.
    static const double kColours[][3] = {{0.80, 0.30, 0.25}, {0.25, 0.55, 0.80}, {0.30, 0.70, 0.40},
                                         {0.75, 0.60, 0.20}, {0.55, 0.35, 0.75}, {0.20, 0.65, 0.65},
                                         {0.70, 0.40, 0.55}, {0.45, 0.45, 0.45}};
    fs::create_directories(path.parent_path());
    // 522 by 224 pixels, the same height as `banner_layout` in dots mode.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 522, 224);
    cairo_t* cr = cairo_create(surface);
    const double* c = kColours[index % 8];
    cairo_set_source_rgb(cr, c[0], c[1], c[2]);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Bar i covers x 40 + 36i to 60 + 36i. Index 7 gives eight bars, the last at 292 to 312,
    // inside the 522 px width.
    for (int i = 0; i <= index; ++i) {
        cairo_rectangle(cr, 40 + i * 36, 60, 20, 100);
    }
    // The rectangles build one path, so a single fill paints every bar.
    cairo_fill(cr);
    cairo_destroy(cr);
    // Written after the context is gone; the surface still holds the pixels until it is destroyed
    // below.
    cairo_surface_write_to_png(surface, path.string().c_str());
    cairo_surface_destroy(surface);
}

// One text link of a caption group: its caption text, the address it opens, and the `updated_at`
// string the time label is taken from.
struct AnnLink {
    std::string text, href, date;
};

class AnnWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The init-capture copies the shared_ptr, so the clock reads the same atomic that Advance
        // moves, starting at 1000 ms.
        winmsg::SetThreadClock([now = now_] { return std::chrono::milliseconds(now->load()); });
        // Headless mode has to be in place before any window or paint manager is made.
        ASSERT_TRUE(SetDisplayMode(DisplayMode::Headless));
        SetTrayHost(std::make_shared<FakeTrayHost>());  // never the person's session bus
        // The resource map is emptied and res.xml is reloaded from the shipped skin folder; a
        // result of 0 fails the test.
        CResourceManager::GetInstance()->ResetResourceMap();
        CPaintManagerUI::SetResourcePath(L"" VANTOR_RESOURCE_DIR L"/");
        CPaintManagerUI::RemoveAllSharedImages();
        ASSERT_NE(CResourceManager::GetInstance()->LoadResource(L"res.xml"), 0);
        // The English texts come from the skin's lang/en.json, so labels and captions come out as
        // the shipped build shows them.
        const std::string texts = testkit::ReadFile(VANTOR_RESOURCE_DIR "/lang/en.json");
        CResourceManager::GetInstance()->LoadLanguage(texts.c_str());
        options_->SetLanguage("en");
        // The host accepts every dispatched command.
        host_.dispatch_cmd = [](int, int) { return true; };
        // A six-second carousel period, which the tick tests count on.
        SetSliderPeriod(6);
    }
    void TearDown() override {
        // The window is destroyed first and its messages pumped, before the singletons, resource
        // maps and paint manager are torn down beneath it.
        if (wnd_ && IsWindow(wnd_->GetHWND())) {
            DestroyWindow(wnd_->GetHWND());
        }
        wnd_.reset();
        Pump();
        CAnnInfoMgr::GetInstance().Clear();
        // Display type 0 is stored back, so a thumbnails case cannot carry into the next test.
        CSettingMgr::GetInstance().SaveAnnDisplayType(0);
        CResourceManager::GetInstance()->ResetResourceMap();
        CResourceManager::GetInstance()->ResetTextMap();
        CPaintManagerUI::RemoveAllSharedImages();
        SetTrayHost(nullptr);
        CPaintManagerUI::Term();
        // An empty function takes the fake clock off the thread.
        winmsg::SetThreadClock({});
    }

    // Parses a minimal init answer. For example, 6 gives
    // `..."exe_name":"g","image_slider_timer":6}`.
    static void SetSliderPeriod(int seconds) {
        ASSERT_TRUE(CLauncherInitMgr::GetInstance().Parse(
            R"({"app_name":"Vantor","game_id":"G","exe_name":"g","image_slider_timer":)" +
            std::to_string(seconds) + "}"));
    }

    // Caches an answer of `banners` banners (the files of those in `missing` left out) and the caption
    // groups, with the display type.
    void Store(int banners, std::int64_t display,
               const std::vector<std::pair<std::string, std::vector<AnnLink>>>& groups,
               const std::vector<int>& missing = {}) {
        // Each banner item points its `img_src` at bN.png with a query string and its `href` at
        // news/N. Its cached picture is bN.png under the program folder.
        std::string items;
        for (int i = 0; i < banners; ++i) {
            items += std::string(i ? "," : "") + R"({"img_anchor": {"img_src": "https://h/img/b)" +
                     std::to_string(i) + R"(.png?v=1", "href": "https://h/news/)" + std::to_string(i) +
                     R"("}})";
            // Indices listed in `missing` get an item in the answer but no file on disk.
            if (std::find(missing.begin(), missing.end(), i) == missing.end()) {
                WriteBannerPng(
                    dir_.path() / "temp/launcher/ann_image_temp" / ("b" + std::to_string(i) + ".png"), i);
            }
        }
        // The image type "b" is always the first id; the text types t0, t1, … follow in group
        // order.
        std::string types = R"("b": {"ann_tmpl": "at_img_anchor"})";
        std::string ids = R"("b")";
        std::string texts;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::string id = "t" + std::to_string(g);
            ids += R"(, ")" + id + R"(")";
            // Each group becomes a text-anchor type whose English render meta carries the caption
            // shown on its tab.
            types +=
                R"(, ")" + id +
                R"(": {"ann_tmpl": "at_text_anchor", "render_metas": [{"lang_code": "en", "stand_for": ")" +
                groups[g].first + R"("}]})";
            std::string links;
            for (const AnnLink& link : groups[g].second) {
                links += std::string(links.empty() ? "" : ",") + R"({"text_anchor": {"text": ")" + link.text +
                         R"(", "href": ")" + link.href + R"("}, "updated_at": ")" + link.date + R"("})";
            }
            // Every group's entry starts with a comma because it follows the banner entry "b".
            texts += R"(, ")" + id + R"(": {"items": [)" + links + "]}";
        }
        // With one banner and no groups this is `{"scenario": {"ann_type_ids": ["b"]},
        // "ann_types": {"b": {...}}, "announcements": {"b": {"items": [...]}}}`.
        const std::string answer = R"({"scenario": {"ann_type_ids": [)" + ids + R"(]}, "ann_types": {)" +
                                   types + R"(}, "announcements": {"b": {"items": [)" + items + "]}" + texts +
                                   "}}";
        // The options go in before Save, and a failing Save prints the whole answer.
        CAnnInfoMgr::GetInstance().SetOptions(options_);
        ASSERT_TRUE(CAnnInfoMgr::GetInstance().Save(answer)) << answer;
        // 0 asks for dots, 1 for thumbnails, as the build test's cases use them.
        CSettingMgr::GetInstance().SaveAnnDisplayType(display);
    }
    // Two caption groups: "News" with two links (the second is the maintenance notice) and
    // "Events" with one.
    static std::vector<std::pair<std::string, std::vector<AnnLink>>> News() {
        return {{"News",
                 {{"Winter update 1.4 is live", "https://h/t/winter", "2026-12-03T08:00:00Z"},
                  {"Server maintenance on Thursday", "https://h/t/maint", "2026-12-01T08:00:00Z"}}},
                {"Events", {{"Snow festival", "https://h/t/snow", "2026-11-28T08:00:00Z"}}}};
    }

    void Create() {
        lau::LauncherWndCtrl::Services services;
        // Posting is refused by returning false.
        services.post_task = [](std::function<void()>) { return false; };
        services.options = options_;
        // Every command the controller runs is recorded, so tests can check the command id and its
        // arguments.
        services.execute_cmd = [this](int id, const std::string& p1, const std::string& p2) {
            opened_.emplace_back(id, p1, p2);
            return true;
        };
        // The home page has to be set on the host before the window is made from it.
        host_.home_page = std::make_shared<lau::LauncherWndCtrl>(std::move(services));
        wnd_ = std::make_shared<GAMELAUNCHER::CLauncherWnd>(options_, host_);
        // A popup with no parent; pumping afterwards runs the creation messages and the first
        // build.
        ASSERT_NE(wnd_->Create(HWND{}, L"", WS_POPUP, 0), HWND{});
        Pump();
    }
    void Pump() {
        winmsg::Message message;
        while (winmsg::PeekMessage(&message)) {
            winmsg::DispatchMessage(message);
        }
        // Loop-turn work runs only while the window lives, so Pump is also safe after a destroy.
        if (wnd_ && IsWindow(wnd_->GetHWND())) {
            wnd_->GetPaintManager().RunLoopTurnWork();
        }
    }
    // Moves the clock on in steps of 10 ms, so each animation frame is handled when due.
    void Advance(int ms) {
        // The last step takes what is left. For example, 5995 ms is 599 steps of 10 and one of 5.
        for (int done = 0; done < ms; done += 10) {
            *now_ += std::min(10, ms - done);
            Pump();
        }
    }
    CControlUI* Find(const wchar_t* name) { return wnd_->GetPaintManager().FindControl(name); }
    CAnnWnd* Ann() {
        // Walks up from `banner_switch` to the first ancestor that is a CAnnWnd. It returns
        // nullptr when none is found.
        for (CControlUI* c = Find(L"banner_switch"); c; c = c->GetParent()) {
            if (auto* ann = dynamic_cast<CAnnWnd*>(c)) {
                return ann;
            }
        }
        return nullptr;
    }
    CContainerUI* Box(const wchar_t* name) { return dynamic_cast<CContainerUI*>(Find(name)); }
    // An integer midpoint in client coordinates, which InjectMouseButton and InjectMouseMove take
    // as they are.
    static POINT Centre(CControlUI* c) {
        const RECT& r = c->GetPos();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // A notify sent straight to the control, without going through mouse hit-testing.
    void Click(const wchar_t* name) { wnd_->GetPaintManager().SendNotify(Find(name), DUI_MSGTYPE_CLICK); }
    void Press(POINT pt, bool down) {
        InjectMouseButton(wnd_->GetHWND(), pt, MouseButton::Left, down);
        Pump();
    }

    // `dir_` is declared before `program_dir_`, whose initialiser reads its path, so the order of
    // these two matters.
    testkit::TempDir dir_;
    testkit::ScopedEnv program_dir_{"VANTOR_PROGRAM_DIR", dir_.path().string()};
    std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(1000);
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_ =
        std::make_shared<GAMELAUNCHER::tagLauncherOption>();
    GAMELAUNCHER::LauncherWndHost host_;
    std::shared_ptr<GAMELAUNCHER::CLauncherWnd> wnd_;
    std::vector<std::tuple<int, std::string, std::string>> opened_;
};

TEST_F(AnnWndTest, TheBuildShowsTheBannersOnDiskAndCountsOnlyThose) {
    struct Case {
        const char* name;
        int banners;
        std::int64_t display;
        std::vector<int> missing;
        int mode;
        int shown;
        int height, banner_height;
        bool dots_visible;
        std::vector<std::wstring> thumb_data;  // the thumbnails' user data (mode 1)
        std::wstring label;                    // the page label (mode 1, "" hidden)
    };
    // Eight banners show at most seven. A single banner in thumbnail mode drops to dots and hides
    // them. With file 1 missing, five banners leave four, numbered 0 to 3 with no gap, in the
    // taller thumbnail layout.
    const std::vector<Case> cases = {
        {"eight banners show seven", 8, 0, {}, 0, 7, 376, 224, true, {}, L""},
        {"thumbnails with one banner fall back to hidden dots", 1, 1, {}, 0, 1, 376, 224, false, {}, L""},
        {"a missing file leaves no gap", 5, 1, {1}, 1, 4, 440, 287, false, {L"0", L"1", L"2", L"3"}, L"1/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's pictures are removed, so only this case's files are on disk.
        fs::remove_all(dir_.path() / "temp");
        Store(c.banners, c.display, News(), c.missing);
        Create();
        CAnnWnd* ann = Ann();
        ASSERT_NE(ann, nullptr);
        EXPECT_TRUE(ann->IsVisible());
        EXPECT_TRUE(ann->IsCarouselRunning()) << "1301 with lParam 1 after the build";
        EXPECT_EQ(ann->GetDisplayMode(), c.mode);
        EXPECT_EQ(Box(L"banner_switch")->GetCount(), c.shown);
        EXPECT_EQ(ann->GetFixedHeight(), c.height);
        EXPECT_EQ(Find(L"banner_layout")->GetFixedHeight(), c.banner_height);
        EXPECT_EQ(Find(L"page_indicator_layout")->IsVisible(), c.dots_visible);
        if (c.mode == 0) {
            EXPECT_EQ(Box(L"page_indicator_layout")->GetCount(), c.shown);
        } else {
            std::vector<std::wstring> data;
            for (int i = 0; i < Box(L"thumbnail_layout")->GetCount(); ++i) {
                data.push_back(std::wstring(Box(L"thumbnail_layout")->GetItemAt(i)->GetUserData()));
            }
            EXPECT_EQ(data, c.thumb_data);
        }
        EXPECT_EQ(Find(L"page_indicator_label")->IsVisible(), !c.label.empty());
        if (!c.label.empty()) {
            EXPECT_EQ(std::wstring(Find(L"page_indicator_label")->GetText()), c.label);
        }
        // The last shown banner carries the address of its item. With index 1 missing, the four
        // shown are items 0, 2, 3 and 4, so the last is news/4.
        EXPECT_EQ(std::wstring(Box(L"banner_switch")->GetItemAt(c.shown - 1)->GetUserData()),
                  L"https://h/news/" + std::to_wstring(c.shown - 1 + (c.missing.empty() ? 0 : 1)));
        // Each case builds a fresh window. `wnd_` is reset here, so TearDown finds nothing left to
        // destroy.
        DestroyWindow(wnd_->GetHWND());
        wnd_.reset();
        Pump();
    }
}

TEST_F(AnnWndTest, ArrowsWrapAroundAndDotsFollow) {
    Store(3, 0, News());
    Create();
    CAnnWnd* ann = Ann();
    ASSERT_NE(ann, nullptr);
    // Starting on banner 0 of three, left goes to 2 (wrap), then to 1. Right goes to 2, to 0
    // (wrap) and to 1.
    const std::vector<std::pair<const wchar_t*, int>> steps = {
        {L"left_btn", 2}, {L"left_btn", 1}, {L"right_btn", 2}, {L"right_btn", 0}, {L"right_btn", 1}};
    for (const auto& [arrow, expected] : steps) {
        Click(arrow);
        // 400 ms lets the slide finish before the tab's selection is checked.
        Advance(400);
        EXPECT_EQ(ann->GetCurrentBanner(), expected);
        EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(Find(L"banner_switch"))->GetCurSel(), expected);
        EXPECT_TRUE(
            dynamic_cast<COptionUI*>(Box(L"page_indicator_layout")->GetItemAt(expected))->IsSelected());
    }
}

TEST_F(AnnWndTest, TheThirdThumbnailSlidesForwardAndIsCentred) {
    Store(5, 1, News());
    Create();
    CAnnWnd* ann = Ann();
    ASSERT_NE(ann, nullptr);
    CContainerUI* strip = Box(L"thumbnail_layout");
    ASSERT_EQ(strip->GetCount(), 5);
    CControlUI* third = strip->GetItemAt(2);
    const POINT pt = Centre(third);
    // The thumbnail's offset in the scrolled content, minus half the strip's spare width, is where
    // centring puts it. That value is capped at the scroll range and taken before the click moves
    // anything.
    const int expected_scroll = std::min(third->GetX() + strip->GetScrollPos().cx -
                                             (strip->GetWidth() - third->GetWidth()) / 2 - strip->GetX(),
                                         strip->GetScrollRange().cx);
    Press(pt, true);
    Press(pt, false);
    EXPECT_EQ(ann->GetCurrentBanner(), 2);
    EXPECT_EQ(std::wstring(Find(L"page_indicator_label")->GetText()), L"3/5");
    EXPECT_GT(expected_scroll, 0);
    EXPECT_EQ(strip->GetScrollPos().cx, expected_scroll);
    // The chosen thumbnail gets an orange border and the others stay white.
    EXPECT_EQ(third->GetBorderColor(), 0xFFD98D25u);
    EXPECT_EQ(strip->GetItemAt(0)->GetBorderColor(), 0xFFFFFFFFu);
    Advance(400);
    // The banner tab follows only once the slide animation has run.
    EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(Find(L"banner_switch"))->GetCurSel(), 2);
    EXPECT_TRUE(opened_.empty()) << "a thumbnail opens nothing";
}

TEST_F(AnnWndTest, AClickOpensTheBannersLinkAndADragDoesNot) {
    Store(3, 0, News());
    Create();
    CAnnWnd* ann = Ann();
    ASSERT_NE(ann, nullptr);
    const POINT pt = Centre(Find(L"banner_switch"));
    Press(pt, true);
    Press(pt, false);
    ASSERT_EQ(opened_.size(), 1u);
    // Command 7 with the first banner's address and an empty second argument.
    EXPECT_EQ(opened_[0], std::make_tuple(7, std::string("https://h/news/0"), std::string()));
    EXPECT_TRUE(ann->IsCarouselRunning());

    // Press, move and release: the banners slide on, nothing opens.
    Press(pt, true);
    // A 150 px leftward drag in 10 px moves counts as a swipe to the next banner, not a click.
    for (int dx = 10; dx <= 150; dx += 10) {
        InjectMouseMove(wnd_->GetHWND(), {pt.x - dx, pt.y});
        Pump();
    }
    Press({pt.x - 150, pt.y}, false);
    Advance(400);
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_EQ(ann->GetCurrentBanner(), 1);

    // A text link opens its address.
    CContainerUI* page =
        dynamic_cast<CContainerUI*>(dynamic_cast<CTabLayoutUI*>(Find(L"ann_text_switch"))->GetItemAt(0));
    ASSERT_NE(page, nullptr);
    CControlUI* link = dynamic_cast<CContainerUI*>(page->GetItemAt(1))->FindSubControl(L"ann_text_btn");
    wnd_->GetPaintManager().SendNotify(link, DUI_MSGTYPE_CLICK);
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[1], std::make_tuple(7, std::string("https://h/t/maint"), std::string()));
    // The time label shows month and day only, taken from the link's `updated_at`.
    EXPECT_EQ(
        std::wstring(
            dynamic_cast<CContainerUI*>(page->GetItemAt(1))->FindSubControl(L"ann_time_label")->GetText()),
        L"12-01");
}

TEST_F(AnnWndTest, TheCarouselTicksEverySixSecondsAndPausesWhileHovered) {
    Store(3, 0, News());
    Create();
    CAnnWnd* ann = Ann();
    ASSERT_NE(ann, nullptr);
    // Nothing moves at 5990 ms and the first tick lands at 6000 ms, one period after creation.
    Advance(5990);
    EXPECT_EQ(ann->GetCurrentBanner(), 0);
    Advance(10);
    EXPECT_EQ(ann->GetCurrentBanner(), 1);

    // Hovering the banners stops it and shows the arrows; leaving the area starts it again.
    InjectMouseMove(wnd_->GetHWND(), Centre(Find(L"banner_switch")));
    Pump();
    EXPECT_FALSE(ann->IsCarouselRunning());
    EXPECT_TRUE(Find(L"left_btn")->IsVisible());
    // Twelve seconds, two periods, pass with no change while the pointer is over the banners.
    Advance(12000);
    EXPECT_EQ(ann->GetCurrentBanner(), 1);
    // (20, 200) lies outside the banner area, so leaving it restarts the carousel and hides the
    // arrows.
    InjectMouseMove(wnd_->GetHWND(), {20, 200});
    Pump();
    EXPECT_TRUE(ann->IsCarouselRunning());
    EXPECT_FALSE(Find(L"left_btn")->IsVisible());
    // A full period after leaving moves the carousel on once more.
    Advance(6000);
    EXPECT_EQ(ann->GetCurrentBanner(), 2);
}

TEST_F(AnnWndTest, APeriodBelowOneSecondTicksEverySixSeconds) {
    // A period of 0 falls back to six seconds, as the two checks below bear out.
    SetSliderPeriod(0);
    Store(3, 0, News());
    Create();
    CAnnWnd* ann = Ann();
    ASSERT_NE(ann, nullptr);
    Advance(100);
    EXPECT_EQ(ann->GetCurrentBanner(), 0);
    Advance(5900);
    EXPECT_EQ(ann->GetCurrentBanner(), 1);
}

TEST_F(AnnWndTest, CaptionsSelectTheirPageAndSwallowTheWheel) {
    std::vector<std::pair<std::string, std::vector<AnnLink>>> groups;
    // Five captions are more than the caption strip shows, so its arrows appear.
    for (const char* caption : {"Announcements", "Patch notes", "Events", "Community", "Developer diaries"}) {
        groups.push_back(
            {caption, {{std::string(caption) + " link", "https://h/c", "2026-12-01T00:00:00Z"}}});
    }
    Store(2, 0, groups);
    Create();
    CAnnWnd* ann = Ann();
    ASSERT_NE(ann, nullptr);
    EXPECT_TRUE(Find(L"ann_text_left_btn")->IsVisible()) << "five captions do not fit";
    EXPECT_EQ(Find(L"ann_text_caption_layout")->GetFixedWidth(), 450);
    auto* pages = dynamic_cast<CTabLayoutUI*>(Find(L"ann_text_switch"));
    // Left from the first caption wraps to the last (4). Right from there wraps back to 0 and
    // scrolls the strip home.
    Click(L"ann_text_left_btn");
    Pump();
    EXPECT_EQ(ann->GetSelectedCaption(), 4);
    EXPECT_EQ(pages->GetCurSel(), 4);
    EXPECT_TRUE(dynamic_cast<COptionUI*>(Box(L"ann_text_caption_layout")->GetItemAt(4))->IsSelected());
    Click(L"ann_text_right_btn");
    Pump();
    EXPECT_EQ(ann->GetSelectedCaption(), 0);
    EXPECT_EQ(Box(L"ann_text_caption_layout")->GetScrollPos().cx, 0);

    // The wheel over the captions reaches no control: the strip keeps its place.
    CContainerUI* strip = Box(L"ann_text_caption_layout");
    // The strip must be able to scroll, or a still scroll position would prove nothing.
    ASSERT_GT(strip->GetScrollRange().cx, 0);
    InjectMouseWheel(
        wnd_->GetHWND(),
        [&] {
            POINT pt = Centre(strip);
            // The wheel is injected at a screen point, hence the client-to-screen conversion; -120
            // is one notch.
            ClientToScreen(wnd_->GetHWND(), &pt);
            return pt;
        }(),
        -120);
    Pump();
    EXPECT_EQ(strip->GetScrollPos().cx, 0);
}

// ---- golden images ----

class AnnWndRender : public AnnWndTest {
protected:
    cairo_surface_t* Paint(int dpi) {
        CPaintManagerUI& pm = wnd_->GetPaintManager();
        // Client size 1340 by 752 at 96 dpi scales with the DPI; 144 dpi gives 2010 by 1128.
        pm.SetDPI(dpi);
        wnd_->ResizeClient(1340 * dpi / 96, 752 * dpi / 96);
        Pump();
        // A new painter per call, and a full invalidation, so the whole window is painted at the
        // new DPI.
        painter_ = std::make_unique<CCairoPainter>(pm);
        pm.Invalidate();
        painter_->PaintDirty();
        const RECT r = Ann()->GetPos();
        // The announcement control's rectangle is cut out by drawing the window surface offset by
        // its top-left corner.
        area_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.right - r.left, r.bottom - r.top));
        cairo_t* cr = cairo_create(area_.get());
        cairo_set_source_surface(cr, painter_->GetSurface(), -r.left, -r.top);
        cairo_paint(cr);
        cairo_destroy(cr);
        // The previous crop is freed by the reset above, so a returned surface lasts only until
        // the next Paint.
        return area_.get();
    }
    void TearDown() override {
        // The painter is built on the window's paint manager, so it goes before the base TearDown
        // destroys the window and terminates the paint manager.
        painter_.reset();
        AnnWndTest::TearDown();
    }
    struct SurfaceFree {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    std::unique_ptr<CCairoPainter> painter_;
    std::unique_ptr<cairo_surface_t, SurfaceFree> area_;
};

TEST_F(AnnWndRender, DotsThumbnailsAndCaptionsLookAsDesigned) {
    Store(3, 0, News());
    Create();
    EXPECT_GOLDEN(Paint(96), "ann_dots");
    EXPECT_GOLDEN(Paint(144), "ann_dots@150");
    // The painter goes before the first window is destroyed, and the second setup starts with a
    // fresh window.
    painter_.reset();
    DestroyWindow(wnd_->GetHWND());
    wnd_.reset();
    Pump();

    std::vector<std::pair<std::string, std::vector<AnnLink>>> groups = News();
    // News' two groups plus four more make six captions with five banners in thumbnail mode.
    for (const char* caption : {"Patch notes", "Community", "Esports", "Guides"}) {
        groups.push_back({caption, {{"More", "https://h/c", "2026-12-01T00:00:00Z"}}});
    }
    Store(5, 1, groups);
    Create();
    InjectMouseMove(wnd_->GetHWND(), Centre(Find(L"banner_switch")));  // the arrows show while hovered
    Pump();
    EXPECT_GOLDEN(Paint(96), "ann_thumbnails");
    EXPECT_GOLDEN(Paint(144), "ann_thumbnails@150");
}

}  // namespace
