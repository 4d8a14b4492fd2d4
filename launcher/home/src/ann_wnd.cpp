/*
 * Shows the cached announcements: a banner carousel of images, with either dots or, in thumbnail
 * mode, a numbered label and a strip of thumbnails, and below it captioned tabs of text links. The
 * XML_ANN skin is built into this container in the constructor. BuildBanner and BuildAnnText fill
 * it from CAnnInfoMgr's lists, and both run again on kMsgAnnReady, which then starts the carousel.
 * The owner passes window messages, notifications, mouse moves and timers here. A press and
 * release without movement in the banner area opens a banner's link or jumps to a thumbnail, and
 * dragging scrolls the thumbnails. current_banner_ follows the banner switch's "bannerselect"
 * notifications, which keep the dots, label and thumbnails in step.
 */
#include "home/ann_wnd.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "duilib/banner_layout.h"
#include "duilib/dialog_builder.h"
#include "duilib/label.h"
#include "duilib/option.h"
#include "duilib/paint_manager.h"
#include "duilib/resource_manager.h"
#include "duilib/tab_layout.h"
#include "duilib/vertical_layout.h"
#include "duilib/window.h"
#include "duilib/window_messages.h"
#include "home/ann_info_mgr.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "pulib/url.h"
#include "store/launcher_init_mgr.h"
#include "store/setting_mgr.h"
#include "timber/timber.h"
#include "ui/launcher_wnd.h"
#include "winmsg/timer.h"

using namespace DuiLib;

namespace {

constexpr const wchar_t* kAnnSkin = L"XML_ANN";
constexpr const wchar_t* kAnnListSkin = L"XML_ANN_LIST";
constexpr std::uint32_t kAnnHighlight = 0xFFD98D25;
constexpr std::uint32_t kAnnWhite = 0xFFFFFFFF;
// The caption strip shows the selected caption between these x positions, counted from the area's left.
constexpr int kCaptionRightEdge = 487;
constexpr int kCaptionLeftEdge = 37;

// Reads the halves as signed 16-bit values so that negative coordinates keep their sign:
// 0x0014FFF6 gives (-10, 20).
POINT PointOf(LPARAM lparam) {
    return {static_cast<short>(lparam & 0xFFFF), static_cast<short>((lparam >> 16) & 0xFFFF)};
}

// Matches a substring, not the whole name, so "page_indicator" also matches
// "page_indicator_layout". Notify therefore compares exact controls before testing names.
bool NameHas(CControlUI* control, std::wstring_view part) {
    return control && control->GetName().find(part) != CDuiString::npos;
}

}  // namespace

// With a null owner nothing is built, and Build, the timers and the link handlers then do nothing.
CAnnWnd::CAnnWnd(GAMELAUNCHER::CLauncherWnd* owner, OpenUrl open_url)
    : owner_(owner), open_url_(std::move(open_url)) {
    if (!owner_) {
        return;
    }
    CDialogBuilder builder;
    if (auto root = builder.Create(kAnnSkin, nullptr, owner_, &owner_->GetPaintManager())) {
        Add(std::move(root));
    } else {
        TLOGE("ann skin could not be built.");
    }
}

// Kills the carousel timer on the owner's window so that it does not keep firing for this object.
CAnnWnd::~CAnnWnd() {
    StopCarousel();
}

std::wstring_view CAnnWnd::GetClass() const {
    return L"AnnLayout";
}

// Returns the scale in percent. It falls back to 100 when there is no paint manager or the scale
// is not positive, so To100 never divides by zero.
int CAnnWnd::Dpi() const {
    const CPaintManagerUI* manager = owner_ ? &owner_->GetPaintManager() : GetManager();
    const int scale = manager ? manager->GetScale() : 100;
    return scale > 0 ? scale : 100;
}

// Converts scaled pixels back to 100% units, truncating: at scale 150, 300 becomes 200.
int CAnnWnd::To100(int value) const {
    return value * 100 / Dpi();
}

// Both parts are built even when the first one fails, and the area shows only when both succeed.
// Unlike kMsgAnnReady, this does not start the carousel.
bool CAnnWnd::Build() {
    if (!owner_) {
        return false;
    }
    const bool banner = BuildBanner();
    const bool text = BuildAnnText();
    SetVisible(banner && text);
    return banner && text;
}

// Returns false with nothing changed when the list is empty or a named control is missing from the
// owner's paint manager. Otherwise it rebuilds the switch, the dots and the thumbnails from
// scratch.
bool CAnnWnd::BuildBanner() {
    const std::vector<AnnImageAnchor> banners = CAnnInfoMgr::GetInstance().GetBannerList();
    if (banners.empty()) {
        TLOGE("banner list is empty.");
        return false;
    }
    CPaintManagerUI& pm = owner_->GetPaintManager();
    banner_layout_ = pm.FindControl(L"banner_layout");
    banner_switch_ = dynamic_cast<CBannerLayoutUI*>(pm.FindControl(L"banner_switch"));
    left_btn_ = pm.FindControl(L"left_btn");
    right_btn_ = pm.FindControl(L"right_btn");
    page_indicator_layout_ = dynamic_cast<CContainerUI*>(pm.FindControl(L"page_indicator_layout"));
    page_indicator_label_ = pm.FindControl(L"page_indicator_label");
    thumbnail_layout_ = dynamic_cast<CContainerUI*>(pm.FindControl(L"thumbnail_layout"));
    if (!banner_layout_ || !banner_switch_ || !left_btn_ || !right_btn_ || !page_indicator_layout_ ||
        !page_indicator_label_ || !thumbnail_layout_) {
        TLOGE("control error.");
        return false;
    }
    // The carousel stays stopped after a rebuild until a caller starts it again, as kMsgAnnReady
    // does.
    StopCarousel();
    banner_switch_->RemoveAll();
    page_indicator_layout_->RemoveAll();
    thumbnail_layout_->RemoveAll();
    page_indicator_label_->SetVisible(false);
    current_banner_ = 0;

    // Mode 1 (thumbnails) needs the setting 1 and at least two list entries. The entries are
    // counted before missing files are skipped, so mode 1 can end up with fewer than two banners
    // shown.
    display_mode_ = CSettingMgr::GetInstance().GetAnnDisplayType() == 1 && banners.size() >= 2 ? 1 : 0;
    SetFixedHeight(display_mode_ == 1 ? 440 : 376);
    banner_layout_->SetFixedHeight(display_mode_ == 1 ? 287 : 224);
    thumbnail_layout_->SetVisible(display_mode_ == 1);
    page_indicator_layout_->SetVisible(false);

    const std::string folder = CAnnInfoMgr::GetInstance().GetImageTempDir();
    // Each item gets the switch's own size in 100% units, so it fills the switch.
    const int width = To100(banner_switch_->GetFixedWidth());
    const int height = To100(banner_switch_->GetFixedHeight());
    int shown = 0;
    // kMaxBanners limits the position in the list, not the number shown, so entries skipped for a
    // missing file still count toward the limit.
    for (std::size_t i = 0; i < banners.size() && i < static_cast<std::size_t>(kMaxBanners); ++i) {
        // The image is looked for in the temp folder under the last path part of img_src; a banner
        // whose file is not there is skipped.
        const std::wstring image = PULIB::Utf8ToWide(folder + PULIB::GetUrlFileName(banners[i].img_src));
        if (!PULIB::IsFile(image.c_str())) {
            continue;
        }
        auto item = std::make_unique<CLabelUI>();
        item->SetName(L"banner_item");
        item->SetUserData(PULIB::Utf8ToWide(banners[i].href));
        item->SetFixedHeight(height);
        item->SetFixedWidth(width);
        item->SetBkImage(image);
        item->SetAttribute(L"cursor", L"hand");
        banner_switch_->Add(std::move(item));

        // Indices count the banners shown, so a missing file leaves no gap in dots or thumbnails.
        if (display_mode_ == 0) {
            auto dot = std::make_unique<COptionUI>();
            COptionUI* raw = dot.get();
            dot->SetName(L"page_indicator");
            dot->SetKeyboardEnabled(false);
            dot->SetFixedWidth(12);
            dot->SetFixedHeight(12);
            dot->SetPadding({5, 4, 5, 0});
            dot->SetAttribute(L"selectedimage", L"option_btn_white");
            dot->SetBkImage(L"option_btn");
            dot->SetAttribute(L"cursor", L"hand");
            page_indicator_layout_->Add(std::move(dot));
            raw->SetGroup(L"page_indicator_group");
            if (shown == 0) {
                raw->Selected(true);
            }
        } else {
            auto thumb = std::make_unique<CLabelUI>();
            thumb->SetName(L"thumbnail_item");
            thumb->SetFixedHeight(55);
            thumb->SetFixedWidth(118);
            thumb->SetBkImage(image);
            thumb->SetAttribute(L"cursor", L"hand");
            // The thumbnail's index among the banners shown; WM_LBUTTONUP parses it back to pick
            // the banner.
            thumb->SetUserData(std::to_wstring(shown));
            thumb->SetBorderRound({5, 5});
            if (shown == 0) {
                thumb->SetBorderSize(1);
                thumb->SetBorderColor(kAnnHighlight);
            }
            thumbnail_layout_->Add(std::move(thumb));
        }
        ++shown;
    }
    // This counts only the banners whose image file was found.
    const int count = banner_switch_->GetCount();
    if (display_mode_ == 0) {
        page_indicator_layout_->SetVisible(count > 1);
    } else {
        if (count > 1) {
            page_indicator_label_->SetVisible(true);
            page_indicator_label_->SetText(L"1/" + std::to_wstring(count));
        }
        // Fewer than three thumbnails are centred; more are left-aligned so the strip can scroll.
        if (thumbnail_layout_->GetCount() < 3) {
            thumbnail_layout_->SetChildAlign(DT_CENTER);
        } else {
            thumbnail_layout_->SetChildAlign(DT_LEFT);
        }
        thumbnail_layout_->SetChildPadding(8);
    }
    // The qualified call uses CTabLayoutUI's SelectItem and skips any override in CBannerLayoutUI.
    // current_banner_ is already 0.
    banner_switch_->CTabLayoutUI::SelectItem(0);
    banner_switch_->SetVisible(count >= 1);
    return count >= 1;
}

// Returns false with nothing changed when the list is empty or a control is missing. Caption i and
// page i are made in the same pass, so a caption's index is also its page's index.
bool CAnnWnd::BuildAnnText() {
    const std::vector<AnnTextGroup> groups = CAnnInfoMgr::GetInstance().GetTextList();
    if (groups.empty()) {
        TLOGE("ann test info is empty.");
        return false;
    }
    CPaintManagerUI& pm = owner_->GetPaintManager();
    ann_text_layout_ = pm.FindControl(L"ann_text_layout");
    ann_text_caption_layout_ = dynamic_cast<CContainerUI*>(pm.FindControl(L"ann_text_caption_layout"));
    ann_text_left_btn_ = pm.FindControl(L"ann_text_left_btn");
    ann_text_right_btn_ = pm.FindControl(L"ann_text_right_btn");
    ann_text_switch_ = dynamic_cast<CTabLayoutUI*>(pm.FindControl(L"ann_text_switch"));
    if (!ann_text_layout_ || !ann_text_caption_layout_ || !ann_text_left_btn_ || !ann_text_right_btn_ ||
        !ann_text_switch_) {
        TLOGE("control error.");
        return false;
    }
    ann_text_caption_layout_->RemoveAll();
    ann_text_switch_->RemoveAll();
    ann_text_left_btn_->SetVisible(false);
    ann_text_right_btn_->SetVisible(false);
    int total_width = 0;
    selected_caption_ = 0;
    bool unmeasured = false;

    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::wstring caption = PULIB::Utf8ToWide(groups[i].caption);
        auto option = std::make_unique<COptionUI>();
        COptionUI* raw = option.get();
        option->SetText(caption);
        option->SetName(L"ann_text_caption");
        option->SetTextColor(kAnnWhite);
        option->SetSelectedTextColor(kAnnHighlight);
        option->SetAttribute(L"hottextcolor", L"#FFD98D25");
        option->SetUserData(caption);
        option->SetFixedHeight(36);
        option->SetTextPadding({18, 5, 18, 5});
        option->SetAttribute(L"selectedimage", L"btn_bottom");
        option->SetAttribute(L"selectedfont", L"18");
        option->SetAutoCalcWidth(true);
        option->SetAttribute(L"font", L"20");
        option->SetAttribute(L"cursor", L"hand");
        option->SetAttribute(L"noprefix", L"true");
        // A zero width for a non-empty caption means the window cannot measure text yet; the flag
        // then asks for a later rebuild.
        const SIZE text = pm.MeasureText(raw->GetFont(), caption, DT_SINGLELINE | DT_CALCRECT);
        unmeasured = unmeasured || (text.cx == 0 && !caption.empty());
        option->SetMinWidth(To100(text.cx));
        // total_width is in 100% units, and 36 is the text padding of 18 on each side. Captions
        // 120 and 150 wide give 120+36+150+36 = 342.
        total_width += To100(raw->GetMinWidth()) + 36;
        ann_text_caption_layout_->Add(std::move(option));
        raw->SetGroup(L"ann_text_caption_group");
        if (i == 0) {
            raw->Selected(true);
        }

        auto page = std::make_unique<CVerticalLayoutUI>();
        CVerticalLayoutUI* page_raw = page.get();
        ann_text_switch_->Add(std::move(page));
        page_raw->SetAttribute(L"vscrollbar", L"true");
        page_raw->SetAttribute(L"vscrollbarstyle", L"ann_text_style");
        for (const AnnTextAnchor& link : groups[i].items) {
            CDialogBuilder builder;
            // A list item whose skin fails to build is skipped, and the page keeps the others.
            auto item = builder.Create(kAnnListSkin, nullptr, owner_, &pm);
            if (!item) {
                continue;
            }
            CControlUI* root = item.get();
            page_raw->Add(std::move(item));
            auto* container = dynamic_cast<CContainerUI*>(root);
            CControlUI* button = container ? container->FindSubControl(L"ann_text_btn") : nullptr;
            CControlUI* time = container ? container->FindSubControl(L"ann_time_label") : nullptr;
            if (button) {
                const std::wstring text_w = PULIB::Utf8ToWide(link.text);
                button->SetText(text_w);
                button->SetToolTip(text_w);
                button->SetAttribute(L"noprefix", L"true");
                button->SetUserData(PULIB::Utf8ToWide(link.href));
            }
            if (time) {
                time->SetText(PULIB::Utf8ToWide(link.date));
            }
        }
    }
    // The comparison is at the current scale: at 125, a total of 342 becomes 427. When the
    // captions are wider than the strip, it is narrowed to 450 and the arrows appear, and
    // SelectCaption then scrolls it.
    if (ann_text_caption_layout_->GetFixedWidth() < total_width * Dpi() / 100) {
        ann_text_caption_layout_->SetFixedWidth(450);
        ann_text_caption_layout_->SetPadding({36, 0, 36, 0});
        ann_text_caption_layout_->SetInset({18, 0, 18, 0});
        ann_text_left_btn_->SetVisible(true);
        ann_text_right_btn_->SetVisible(true);
    }
    if (ann_text_switch_->GetCount() > 0) {
        ann_text_layout_->SetVisible(true);
        ann_text_switch_->SelectItem(selected_caption_);
        NeedUpdate();
    }
    // The cached announcements are built while the window is being made, before it can measure text:
    // the captions are built again once it can (the carousel's start, posted right after).
    captions_unmeasured_ = unmeasured;
    return ann_text_switch_->GetCount() > 0;
}

// Always returns 0. handled is set only for the wheel over the captions and for the two private
// messages, so other messages go on to the owner's other handlers.
LRESULT CAnnWnd::HandleMessage(UINT msg, WPARAM, LPARAM lparam, bool& handled) {
    switch (msg) {
        case WM_MOUSEMOVE: {
            const POINT pt = PointOf(lparam);
            // A move counts only after a press in the banner area, and any difference from the
            // press point counts, so a one-pixel move turns the click into a drag.
            const bool moved =
                (pointer_flags_ & kPointerDown) && (pt.x != press_point_.x || pt.y != press_point_.y);
            if (moved && banner_layout_ && banner_layout_->GetPos().Contains(pt)) {
                pointer_flags_ |= kPointerMoved;
            }
            if (moved && display_mode_ == 1 && thumbnail_layout_ &&
                thumbnail_layout_->GetPos().Contains(pt)) {
                const SIZE scroll = thumbnail_layout_->GetScrollPos();
                const SIZE range = thumbnail_layout_->GetScrollRange();
                // The new scroll is the scroll at the press minus the pointer's movement: pressed
                // at x 300 with scroll 40, a pointer at 260 gives 80. This applies only while the
                // current scroll lies within [0, range].
                if (scroll.cx >= 0 && scroll.cx <= range.cx) {
                    thumbnail_layout_->SetScrollPos(
                        {thumbnail_scroll_at_press_.cx - (pt.x - press_point_.x), 0});
                }
            }
            break;
        }
        case WM_LBUTTONDOWN: {
            // Every press clears the previous flags and records the thumbnail scroll, even outside
            // the banner area.
            pointer_flags_ = 0;
            thumbnail_scroll_at_press_ = thumbnail_layout_ ? thumbnail_layout_->GetScrollPos() : SIZE{};
            press_point_ = PointOf(lparam);
            if (banner_layout_ && banner_layout_->GetPos().Contains(press_point_)) {
                pointer_flags_ |= kPointerDown;
            }
            break;
        }
        case WM_LBUTTONUP: {
            // A click is a press and release in the banner area with no move in between; the
            // control under the release point decides what it does.
            if ((pointer_flags_ & kPointerDown) && !(pointer_flags_ & kPointerMoved) && owner_) {
                CControlUI* control = owner_->GetPaintManager().FindControl(PointOf(lparam));
                if (NameHas(control, L"banner_item")) {
                    OpenLink(control->GetUserData());
                } else if (NameHas(control, L"thumbnail_item") && banner_switch_) {
                    int index = -1;
                    try {
                        // User data that is not a number gives -1, and the click is then ignored.
                        index = std::stoi(std::wstring(control->GetUserData()));
                    } catch (...) {
                        index = -1;
                    }
                    if (index >= 0 && index != current_banner_) {
                        const int from = current_banner_;
                        // The second argument is true when moving to a lower index, as the left
                        // arrow does. The thumbnails change only when the selection succeeds.
                        if (banner_switch_->SelectItem(index, index < current_banner_)) {
                            UpdateThumbnails(from, index);
                        }
                    }
                }
            }
            pointer_flags_ = 0;
            break;
        }
        case WM_MOUSEWHEEL: {
            if (owner_ && ann_text_caption_layout_) {
                POINT pt = PointOf(lparam);
                // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages, so
                // the point is converted to the owner's client area.
                ScreenToClient(owner_->GetHWND(), &pt);
                if (ann_text_caption_layout_->GetPos().Contains(pt)) {
                    // Marked handled over the caption strip so the wheel goes no further.
                    handled = true;
                }
            }
            break;
        }
        // The rebuild leaves the carousel stopped; it restarts only when both parts were built.
        case kMsgAnnReady: {
            const bool banner = BuildBanner();
            const bool text = BuildAnnText();
            SetVisible(banner && text);
            if (banner && text) {
                StartCarousel();
            }
            handled = true;
            break;
        }
        case kMsgCarousel:
            // BuildAnnText sets captions_unmeasured_ from its new measurement, so captions that
            // still cannot be measured are tried again on the next carousel message.
            if (captions_unmeasured_ && ann_text_switch_) {
                BuildAnnText();
            }
            // lparam 0 stops the carousel, and any other value starts it.
            if (lparam == 0) {
                StopCarousel();
            } else {
                StartCarousel();
            }
            handled = true;
            break;
        default:
            break;
    }
    return 0;
}

void CAnnWnd::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    if (msg.sType == DUI_MSGTYPE_CLICK && sender) {
        const int banners = banner_switch_ ? banner_switch_->GetCount() : 0;
        if (sender == left_btn_ && banners > 0) {
            // With 4 banners, left from 0 goes to 3 and right from 3 goes to 0. current_banner_
            // changes later, through "bannerselect", not here.
            const int target = current_banner_ < 1 ? banners - 1 : current_banner_ - 1;
            banner_switch_->SelectItem(target, true);
        } else if (sender == right_btn_ && banners > 0) {
            const int target = current_banner_ + 1 >= banners ? 0 : current_banner_ + 1;
            banner_switch_->SelectItem(target, false);
        } else if (NameHas(sender, L"page_indicator") && page_indicator_layout_ && banner_switch_) {
            // A dot's index is the banner's index, because both count only the banners shown.
            const int index = page_indicator_layout_->GetItemIndex(sender);
            if (index >= 0 && index != current_banner_) {
                banner_switch_->SelectItem(index, index < current_banner_);
            }
        } else if (sender == ann_text_left_btn_ && ann_text_caption_layout_) {
            const int count = ann_text_caption_layout_->GetCount();
            // The arrows wrap the same way as the banners and select the option themselves. A
            // clicked caption's option selects itself, so that path passes false.
            SelectCaption(selected_caption_ < 1 ? count - 1 : selected_caption_ - 1, true);
        } else if (sender == ann_text_right_btn_ && ann_text_caption_layout_) {
            const int count = ann_text_caption_layout_->GetCount();
            SelectCaption(selected_caption_ + 1 >= count ? 0 : selected_caption_ + 1, true);
        } else if (NameHas(sender, L"ann_text_caption") && ann_text_caption_layout_) {
            SelectCaption(ann_text_caption_layout_->GetItemIndex(sender), false);
        } else if (NameHas(sender, L"ann_text_btn")) {
            OpenLink(sender->GetUserData());
        }
    } else if (msg.sType == L"bannerselect" && sender && sender == banner_switch_) {
        const int previous = static_cast<int>(msg.lParam);
        current_banner_ = static_cast<int>(msg.wParam);
        if (display_mode_ == 1) {
            if (page_indicator_label_) {
                page_indicator_label_->SetText(std::to_wstring(current_banner_ + 1) + L"/" +
                                               std::to_wstring(banner_switch_->GetCount()));
            }
            UpdateThumbnails(previous, current_banner_);
        } else if (page_indicator_layout_) {
            if (auto* dot = dynamic_cast<COptionUI*>(page_indicator_layout_->GetItemAt(current_banner_))) {
                dot->Selected(true);
            }
        }
    }
}

// An empty link does nothing, not even restart the carousel. After opening a link, the navigation
// hides and the carousel restarts; the start does nothing when it already runs.
void CAnnWnd::OpenLink(const CDuiString& link) {
    if (link.empty()) {
        return;
    }
    if (open_url_) {
        open_url_(PULIB::WideToUtf8(std::wstring(link)));
    }
    ShowNavigation(false);
    StartCarousel();
}

// Ignores an index out of range (including -1 from GetItemIndex) or the caption already selected.
void CAnnWnd::SelectCaption(int index, bool select_option) {
    if (!ann_text_caption_layout_ || index < 0 || index >= ann_text_caption_layout_->GetCount() ||
        index == selected_caption_) {
        return;
    }
    auto* option = dynamic_cast<COptionUI*>(ann_text_caption_layout_->GetItemAt(index));
    if (!option) {
        return;
    }
    if (select_option) {
        option->Selected(true);
    }
    // The edges are those of the strip inside this area (its padding 36 and inset 18 from our left).
    const SIZE scroll = ann_text_caption_layout_->GetScrollPos();
    const int x = option->GetX() - GetX();
    const int width = option->GetWidth();
    // An option at x 450 and 80 wide with scroll 0 ends 43 past the right edge, so the strip
    // scrolls to 43.
    if (x + width > kCaptionRightEdge) {
        ann_text_caption_layout_->SetScrollPos({std::max(0, scroll.cx + x + width - kCaptionRightEdge), 0});
    } else if (x < kCaptionLeftEdge) {
        int before = 0;
        for (int i = 0; i < index; ++i) {
            before += ann_text_caption_layout_->GetItemAt(i)->GetWidth();
        }
        ann_text_caption_layout_->SetScrollPos(
            {std::min(before, ann_text_caption_layout_->GetScrollRange().cx), 0});
    }
    selected_caption_ = index;
    if (ann_text_switch_) {
        ann_text_switch_->SelectItem(index);
    }
}

// Does nothing for an invalid target or when from equals to. from may be -1, and then no border is
// cleared.
void CAnnWnd::UpdateThumbnails(int from, int to) {
    if (to < 0 || !thumbnail_layout_ || to >= thumbnail_layout_->GetCount() || from == to) {
        return;
    }
    CControlUI* thumb = thumbnail_layout_->GetItemAt(to);
    if (!thumb) {
        return;
    }
    // From the third thumbnail on, the target is centred. With the strip at x 100 and 500 wide,
    // and a thumbnail 118 wide at x 380 with scroll 0, the scroll becomes 380 - 191 - 100 = 89.
    // The first two thumbnails keep scroll 0.
    if (to > 1) {
        const SIZE scroll = thumbnail_layout_->GetScrollPos();
        const int x = thumb->GetX() + scroll.cx - (thumbnail_layout_->GetWidth() - thumb->GetWidth()) / 2 -
                      thumbnail_layout_->GetX();
        thumbnail_layout_->SetScrollPos({x, 0});
    } else {
        thumbnail_layout_->SetScrollPos({0, 0});
    }
    thumb->SetBorderSize(1);
    thumb->SetBorderColor(kAnnHighlight);
    if (CControlUI* old = from >= 0 ? thumbnail_layout_->GetItemAt(from) : nullptr) {
        old->SetBorderSize(0);
        old->SetBorderColor(kAnnWhite);
    }
}

// Does nothing unless all the controls were found. Showing needs more than one banner, and the
// mode picks the label or the dots; hiding hides both.
void CAnnWnd::ShowNavigation(bool show) {
    if (!banner_switch_ || !left_btn_ || !right_btn_ || !page_indicator_layout_ || !page_indicator_label_) {
        return;
    }
    if (show) {
        const bool several = banner_switch_->GetCount() > 1;
        left_btn_->SetVisible(several);
        right_btn_->SetVisible(several);
        if (display_mode_ == 1) {
            page_indicator_label_->SetVisible(several);
        } else {
            page_indicator_layout_->SetVisible(several);
        }
    } else {
        left_btn_->SetVisible(false);
        right_btn_->SetVisible(false);
        page_indicator_layout_->SetVisible(false);
        page_indicator_label_->SetVisible(false);
    }
}

// Does nothing when the switch is hidden or no control is under the pointer. Outside the banner
// area the navigation hides and the carousel restarts. Over the thumbnails the carousel stops and
// the navigation stays as it is. Over the switch the navigation shows and the carousel stops.
// Anywhere else in the banner area only the navigation hides.
LRESULT CAnnWnd::OnMouseMove(UINT, WPARAM, LPARAM lparam, bool&) {
    if (!owner_ || !banner_layout_ || !banner_switch_ || !page_indicator_layout_ ||
        !banner_switch_->IsVisible()) {
        return 0;
    }
    const POINT pt = PointOf(lparam);
    if (!owner_->GetPaintManager().FindControl(pt)) {
        return 0;
    }
    if (!banner_layout_->GetPos().Contains(pt)) {
        ShowNavigation(false);
        StartCarousel();
        return 0;
    }
    if (display_mode_ == 1 && thumbnail_layout_ && thumbnail_layout_->GetPos().Contains(pt)) {
        StopCarousel();
    } else if (banner_switch_->GetPos().Contains(pt)) {
        ShowNavigation(true);
        StopCarousel();
    } else {
        ShowNavigation(false);
    }
    return 0;
}

// Other timers pass through unhandled. Each tick moves one banner forward, wrapping from the last
// to 0.
LRESULT CAnnWnd::OnTimer(UINT, WPARAM wparam, LPARAM, bool& handled) {
    if (wparam != kCarouselTimer) {
        return 0;
    }
    handled = true;
    if (!banner_switch_ || banner_switch_->GetCount() == 0) {
        return 0;
    }
    const int next = current_banner_ + 1 >= banner_switch_->GetCount() ? 0 : current_banner_ + 1;
    banner_switch_->SelectItem(next, false);
    if (banner_switch_->IsMouseMove()) {
        ShowNavigation(false);
    }
    return 0;
}

// The running flag keeps a second call from resetting the period. A setting of 5 gives 5000 ms,
// and the 64-bit product cannot overflow int.
void CAnnWnd::StartCarousel() {
    if (!owner_ || carousel_running_) {
        return;
    }
    int seconds = CLauncherInitMgr::GetInstance().GetImageSliderTimer();
    if (seconds < 1) {
        // Zero or a negative period would fire at every turn of the loop.
        seconds = 6;
    }
    winmsg::SetTimer(owner_->GetHWND(), kCarouselTimer,
                     std::chrono::milliseconds(std::int64_t{seconds} * 1000));
    carousel_running_ = true;
}

// The timer is killed only when this object started it.
void CAnnWnd::StopCarousel() {
    if (!carousel_running_) {
        return;
    }
    if (owner_) {
        winmsg::KillTimer(owner_->GetHWND(), kCarouselTimer);
    }
    carousel_running_ = false;
}
