#pragma once
// CAnnWnd: the home page's announcement area ("AnnLayout" in the main window's skin). A banner carousel
// (CBannerLayoutUI) with arrows and either page dots (mode 0) or a thumbnail strip with a page label
// (mode 1, when setting.dat's display type is 1 and there are two banners or more), and captioned pages of
// dated text links below it. The children come from the skin "XML_ANN"; each text link from
// "XML_ANN_LIST".
//
// It shows what CAnnInfoMgr holds when it is built: at most kMaxBanners banners, each only when its image
// file is on disk. Every index it shows (dots, thumbnails, the page label, the highlight) counts the banners
// shown, so a banner whose file is missing leaves no gap.
//
// The carousel is timer 100 on the owner window, every image_slider_timer seconds of init.dat (6 when it
// is below 1). It pauses while the pointer is over the banners or thumbnails and at every rebuild, and runs
// again when the pointer leaves, after a link opened, on 1297 and on 1301 with lParam != 0.
//
// Links (a banner clicked without a drag, or a text link) open only through open_url, which the
// application binds to its command 7; an empty link opens nothing.
//
// Threads: the UI thread only (messages, notifications, the timer). The store's lists are copied while
// building.

#include <cstdint>
#include <functional>
#include <string>

#include "duilib/container.h"
#include "duilib/notify.h"
#include "duilib/ui_types.h"
#include "duilib/window_messages.h"

namespace DuiLib {
class CBannerLayoutUI;
class CTabLayoutUI;
}  // namespace DuiLib

namespace GAMELAUNCHER {
class CLauncherWnd;
}

class CAnnWnd : public DuiLib::CContainerUI {
public:
    using OpenUrl = std::function<void(const std::string& url)>;

    static constexpr std::uintptr_t kCarouselTimer = 100;
    static constexpr DuiLib::UINT kMsgAnnReady = 1297;
    static constexpr DuiLib::UINT kMsgCarousel = 1301;
    static constexpr int kMaxBanners = 7;
    static constexpr unsigned kPointerDown = 16;
    static constexpr unsigned kPointerMoved = 128;

    // With an owner, builds the children from "XML_ANN" with the owner's callback and paint manager.
    CAnnWnd(GAMELAUNCHER::CLauncherWnd* owner, OpenUrl open_url);
    ~CAnnWnd() override;

    std::wstring_view GetClass() const override;

    // Builds both parts; the control is visible only when both succeed.
    bool Build();
    bool BuildBanner();
    bool BuildAnnText();

    // The owner's messages after its own table; sets handled for 1297, 1301 and a wheel over the captions.
    DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                  bool& handled);
    void Notify(DuiLib::TNotifyUI& msg);
    DuiLib::LRESULT OnTimer(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam, bool& handled);
    virtual DuiLib::LRESULT OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled);

    void StartCarousel();
    void StopCarousel();

    bool IsCarouselRunning() const { return carousel_running_; }
    int GetCurrentBanner() const { return current_banner_; }
    int GetSelectedCaption() const { return selected_caption_; }
    int GetDisplayMode() const { return display_mode_; }

private:
    void SelectCaption(int index, bool select_option);
    void UpdateThumbnails(int from, int to);
    void ShowNavigation(bool show);
    void OpenLink(const DuiLib::CDuiString& link);
    int Dpi() const;
    int To100(int value) const;

    GAMELAUNCHER::CLauncherWnd* owner_ = nullptr;
    OpenUrl open_url_;
    DuiLib::CControlUI* left_btn_ = nullptr;
    DuiLib::CControlUI* right_btn_ = nullptr;
    DuiLib::CControlUI* banner_layout_ = nullptr;
    DuiLib::CBannerLayoutUI* banner_switch_ = nullptr;
    DuiLib::CContainerUI* page_indicator_layout_ = nullptr;
    DuiLib::CControlUI* page_indicator_label_ = nullptr;
    DuiLib::CControlUI* ann_text_layout_ = nullptr;
    DuiLib::CControlUI* ann_text_left_btn_ = nullptr;
    DuiLib::CControlUI* ann_text_right_btn_ = nullptr;
    DuiLib::CTabLayoutUI* ann_text_switch_ = nullptr;
    DuiLib::CContainerUI* ann_text_caption_layout_ = nullptr;
    DuiLib::CContainerUI* thumbnail_layout_ = nullptr;
    int current_banner_ = 0;
    int selected_caption_ = 0;
    bool carousel_running_ = false;
    unsigned pointer_flags_ = 0;
    DuiLib::POINT press_point_{};
    DuiLib::SIZE thumbnail_scroll_at_press_{};
    int display_mode_ = 0;
    bool captions_unmeasured_ = false;
};
