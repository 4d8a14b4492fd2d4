/*
 * Shows up to two navigation links as image buttons inside the owner window's "navigationlink"
 * container. The constructor adds the layout built from the skin's XML_NAVIGATIONLINK resource as
 * a child. InitWindow then rebuilds the buttons from NavigationLinkMgr's list, takes their images
 * from the folder in the current language's settings node, and hides the control when no button
 * could be made. HandleMessage rebuilds on kMsgNavigationLinkReady, and Notify turns a click on
 * one of these buttons into a call to the open-URL callback with the URL kept in the button's user
 * data.
 */
#include "home/navigation_link_wnd.h"

#include <duilib/button.h>
#include <duilib/dialog_builder.h>
#include <duilib/paint_manager.h>

#include <algorithm>
#include <utility>

#include "app/launcher_option.h"
#include "home/navigation_link_mgr.h"
#include "home/toolbar_mgr.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "store/setting_mgr.h"
#include "timber/func_trace.h"
#include "timber/timber.h"

using namespace DuiLib;

namespace {

constexpr std::wstring_view kNavigationLinkButtonPrefix = L"navigationlinkbtn_";

std::wstring LinkImageAttribute(const std::string& path) {
    return L"file='" + PULIB::Utf8ToWide(path) + L"'";
}

}  // namespace

NavigationLinkWnd::NavigationLinkWnd(WindowImplBase* owner,
                                     std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options,
                                     OpenUrl open_url)
    : owner_(owner), options_(std::move(options)), open_url_(std::move(open_url)) {
    // Without an owner nothing is built, and InitWindow later finds no container either.
    if (!owner_)
        return;
    CDialogBuilder builder;
    if (auto root = builder.Create(L"XML_NAVIGATIONLINK", nullptr, owner_, &owner_->GetPaintManager()))
        Add(std::move(root));
}

NavigationLinkWnd::~NavigationLinkWnd() = default;

bool NavigationLinkWnd::InitWindow() {
    FUNC_TRACE();
    auto* inner = owner_
                      ? dynamic_cast<CContainerUI*>(owner_->GetPaintManager().FindControl(L"navigationlink"))
                      : nullptr;
    if (!inner) {
        TLOGI("find navigationlink control failed");
        return false;
    }
    inner_ = inner;
    // Old buttons are removed first, so repeated calls, one per ready message, do not pile them
    // up.
    inner_->RemoveAll();
    // At start-up the window has not been laid out yet: the skin's width stands in for the laid-out one.
    const int pixels = GetWidth() > 0 ? GetWidth() : GetFixedWidth();
    // MulDiv turns pixels back into unscaled units, rounding the result. For example, 240 pixels
    // at scale 150 give width_ 160. The max(1, …) keeps a zero scale from dividing by zero.
    width_ = MulDiv(pixels, 100, std::max(1, owner_->GetPaintManager().GetScale()));
    const std::vector<NavigationLinkItem> links = NavigationLinkMgr::GetInstance().GetLinks();
    const std::size_t count = std::min<std::size_t>(links.size(), 2);
    const std::string language = options_ ? options_->GetLanguage() : std::string();
    const std::string image_dir = CSettingMgr::GetInstance().GetNavigationLinkNode(language).image_dir;
    for (std::size_t i = 0; i < count; ++i) {
        const NavigationLinkItem& link = links[i];
        const std::string icon = CToolbarMgr::ImagePath(image_dir, link.icon);
        // A link whose icon is missing is skipped, yet each button's name keeps the index of its
        // own link.
        if (icon.empty() || !PULIB::IsFile(PULIB::Utf8ToWide(icon).c_str()))
            continue;
        auto button = std::make_unique<CButtonUI>();
        const std::string hover = CToolbarMgr::ImagePath(image_dir, link.icon_hover);
        if (!hover.empty() && PULIB::IsFile(PULIB::Utf8ToWide(hover).c_str())) {
            button->SetHotImage(LinkImageAttribute(hover));
            button->SetPushedImage(LinkImageAttribute(hover));
        }
        button->SetFixedHeight(80);
        button->SetFixedWidth(80);
        button->SetNormalImage(LinkImageAttribute(icon));
        button->SetName(std::wstring(kNavigationLinkButtonPrefix) + std::to_wstring(i));
        button->SetAttribute(L"cursor", L"hand");
        if (!link.url.empty())
            button->SetUserData(PULIB::Utf8ToWide(link.url));
        // A single button is pushed right by the spare width: a width_ of 160 gives it a left
        // padding of 80.
        if (count == 1 && width_ - 80 >= 0)
            button->SetAttribute(L"padding", std::to_wstring(width_ - 80) + L",0,0,0");
        inner_->Add(std::move(button));
    }
    const bool visible = inner_->GetCount() > 0;
    inner_->SetVisible(visible);
    SetVisible(visible);
    return true;
}

LRESULT NavigationLinkWnd::HandleMessage(UINT msg, WPARAM, LPARAM, bool& handled) {
    if (msg == kMsgNavigationLinkReady) {
        InitWindow();
        handled = true;
    }
    return 0;
}

void NavigationLinkWnd::Notify(TNotifyUI& msg) {
    // The name test looks for the prefix anywhere in the name, so only clicks on this control's
    // buttons get through.
    if (msg.sType != L"click" || !msg.pSender ||
        msg.pSender->GetName().find(kNavigationLinkButtonPrefix) == std::wstring::npos)
        return;
    const std::wstring url = msg.pSender->GetUserData();
    if (!url.empty() && open_url_)
        open_url_(PULIB::WideToUtf8(url));
}
