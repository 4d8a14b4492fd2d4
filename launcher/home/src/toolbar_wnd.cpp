/*
 * Builds the launcher's toolbar column from CToolbarMgr's items and pops up a sub-menu for items
 * that have one. InitWindow rebuilds one fixed-size button per shown item whose icon file exists.
 * Each button is named toolbarbtn_ plus the item's index in the full list and stores its final URL
 * as user data. Notify opens that URL on a click on a toolbar button or a sub-menu link.
 * ShowSubMenu takes a point, finds the button under it, reads the index back from the name and
 * fills menu_ with picture and link elements. HideSubMenu and the leave message close it, and
 * menu_button_ remembers which button the open menu belongs to.
 */
#include "home/toolbar_wnd.h"

#include <duilib/button.h>
#include <duilib/dialog_builder.h>
#include <duilib/label.h>
#include <duilib/paint_manager.h>
#include <duilib/resource_manager.h>
#include <duilib/vertical_layout.h>
#include <duilib/window.h>
#include <duilib/window_messages.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/launcher_option.h"
#include "home/toolbar_mgr.h"
#include "pulib/files.h"
#include "pulib/strings.h"
#include "sdkutil/url_encode.h"
#include "store/setting_mgr.h"
#include "timber/func_trace.h"
#include "tqn/conf.h"

using namespace DuiLib;

namespace {

constexpr std::wstring_view kToolbarButtonPrefix = L"toolbarbtn_";
constexpr std::wstring_view kToolbarMenuEntryName = L"tool_bar_menu";

// A "?" followed by at least one character before the end of its line.
bool HasQuery(const std::string& url) {
    // Example: "a?\nb" has no query because its only ? is followed by a line break, and neither
    // has a URL ending in "?"; "a?x" has one.
    for (std::size_t at = url.find('?'); at != std::string::npos; at = url.find('?', at + 1)) {
        if (at + 1 < url.size() && url[at + 1] != '\n' && url[at + 1] != '\r')
            return true;
    }
    return false;
}

// Equal length is required, then each character pair is compared after towlower.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(x) == std::towlower(y);
           });
}

std::wstring ImageAttribute(const std::string& path) {
    return L"file='" + PULIB::Utf8ToWide(path) + L"'";
}

}  // namespace

std::string ApplyToolbarUrlSuffix(const std::string& url, int type, const std::string& locale,
                                  const std::string& visitor_id) {
    if (type != 3)
        return url;
    return url + (HasQuery(url) ? "&" : "?") + "locale=" + url_encode(locale) +
           "&visitor_uid=" + url_encode(visitor_id);
}

// Without an owner nothing is built, and InitWindow later returns false. Otherwise the XML_TOOLBAR
// layout, if the builder returns one, becomes this control's child.
CToolbarWnd::CToolbarWnd(WindowImplBase* owner, std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options,
                         OpenUrl open_url)
    : owner_(owner), options_(std::move(options)), open_url_(std::move(open_url)) {
    if (!owner_)
        return;
    CDialogBuilder builder;
    if (auto root = builder.Create(L"XML_TOOLBAR", nullptr, owner_, &owner_->GetPaintManager()))
        Add(std::move(root));
}

CToolbarWnd::~CToolbarWnd() = default;

std::string CToolbarWnd::Language() const {
    return options_ ? options_->GetLanguage() : std::string();
}

std::string CToolbarWnd::Suffixed(const std::string& url, int type) const {
    // The visitor id is read fresh from tqn::Conf for every URL built.
    const std::string visitor = tqn::Conf::Instance()->Read([](const tqn::Conf& conf) { return conf.idfa; });
    return ApplyToolbarUrlSuffix(url, type, Language(), visitor);
}

bool CToolbarWnd::InitWindow() {
    FUNC_TRACE();
    if (!owner_)
        return false;
    // The owner's layout must contain a container named "toolbar"; without it nothing is rebuilt.
    auto* inner = dynamic_cast<CContainerUI*>(owner_->GetPaintManager().FindControl(L"toolbar"));
    if (!inner)
        return false;
    inner_ = inner;
    const std::vector<ToolbarItem> items = CToolbarMgr::GetInstance().GetToolbar();
    // Every old button is removed, so menu_button_, which may point at one of them, is reset too.
    inner_->RemoveAll();
    menu_button_ = nullptr;
    const std::string image_dir = CSettingMgr::GetInstance().GetToolbarNode(Language()).image_dir;
    // i counts hidden items as well, so the number in a button name indexes the full GetToolbar
    // list that ShowSubMenu reads again.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ToolbarItem& item = items[i];
        if (item.is_show == 0)
            continue;
        const std::string icon = CToolbarMgr::ImagePath(image_dir, item.icon);
        if (icon.empty() || !PULIB::IsFile(PULIB::Utf8ToWide(icon).c_str()))
            continue;
        auto button = std::make_unique<CButtonUI>();
        const std::string hover = CToolbarMgr::ImagePath(image_dir, item.icon_hover);
        // The hover image is optional and serves for both hot and pushed states; without it the
        // button keeps one image.
        if (!hover.empty() && PULIB::IsFile(PULIB::Utf8ToWide(hover).c_str())) {
            button->SetHotImage(ImageAttribute(hover));
            button->SetPushedImage(ImageAttribute(hover));
        }
        button->SetFixedHeight(50);
        button->SetFixedWidth(50);
        button->SetNormalImage(ImageAttribute(icon));
        button->SetName(std::wstring(kToolbarButtonPrefix) + std::to_wstring(i));
        button->SetAttribute(L"cursor", L"hand");
        const std::wstring tip = PULIB::Utf8ToWide(item.tip);
        // The item's tip is a resource key, looked up as text.
        button->SetToolTip(CResourceManager::GetInstance()->GetText(tip.c_str()));
        button->SetUserData(PULIB::Utf8ToWide(Suffixed(item.url, item.type)));
        inner_->Add(std::move(button));
    }
    // With no button added, both the container and this control are hidden.
    const bool visible = inner_->GetCount() > 0;
    inner_->SetVisible(visible);
    SetVisible(visible);
    return true;
}

LRESULT CToolbarWnd::HandleMessage(UINT msg, WPARAM, LPARAM, bool& handled) {
    if (msg == kMsgToolbarReady) {
        InitWindow();
        handled = true;
    } else if (msg == kMenuMouseLeaveMessage) {
        if (owner_) {
            POINT cursor;
            GetCursorPos(&cursor);
            const HWND under = WindowFromPoint(cursor);
            const HWND main = owner_->GetHWND();
            // The menu's window is neither the main window nor its child, and a leave can be reported while
            // the pointer is still on the menu (a focus change on X): that one keeps the menu.
            const bool on_menu = menu_ && under == menu_->GetHWND();
            if (under != main && !IsChild(main, under) && !on_menu)
                HideSubMenu();
        }
        handled = true;
    }
    // Always 0; messages other than these two leave handled as it was.
    return 0;
}

void CToolbarWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender)
        return;
    const std::wstring& name = msg.pSender->GetName();
    // Toolbar buttons match when the prefix appears anywhere in the name, and sub-menu link
    // buttons by their fixed name, ignoring case.
    if (name.find(kToolbarButtonPrefix) == std::wstring::npos && !EqualsNoCase(name, kToolbarMenuEntryName))
        return;
    const std::wstring url = msg.pSender->GetUserData();
    if (!url.empty() && open_url_)
        open_url_(PULIB::WideToUtf8(url));
}

void CToolbarWnd::HideSubMenu() {
    if (menu_ && IsWindow(menu_->GetHWND()))
        menu_->ShowWindow(false, false);
    // Cleared whether or not a menu window was shown, so the next move can open a menu for any
    // button.
    menu_button_ = nullptr;
}

LRESULT CToolbarWnd::ShowSubMenu(UINT, WPARAM, LPARAM lparam, bool&) {
    if (!owner_)
        return 0;
    CPaintManagerUI& pm = owner_->GetPaintManager();
    // Scales design pixels by the paint manager's percent scale: 16 at a scale of 150 becomes 24.
    const auto scaled = [&pm](int length) { return MulDiv(length, pm.GetScale(), 100); };
    // The point in lparam is in the owner's client coordinates, which FindControl and GetPos also
    // use.
    const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};

    if (menu_ && IsWindow(menu_->GetHWND())) {
        // The move's own point counts as well as the cursor: on X the window under the menu hears the move
        // that leaves it for the menu, and the cursor as queried may still be where it was before.
        const auto on_menu = [this](POINT screen) {
            ScreenToClient(menu_->GetHWND(), &screen);
            return menu_->GetPaintManager().FindControl(screen) != nullptr;
        };
        POINT cursor;
        GetCursorPos(&cursor);
        POINT moved = at;
        ClientToScreen(owner_->GetHWND(), &moved);
        if (on_menu(cursor) || on_menu(moved))
            return 0;
    }
    CControlUI* control = pm.FindControl(at);
    if (!control) {
        HideSubMenu();
        return 0;
    }
    // Moving from the menu's button onto another control keeps the menu only while the point stays
    // inside the button's rectangle widened by 16 scaled pixels to the left, the side where the
    // menu opens.
    if (menu_button_ && menu_button_ != control) {
        RECT keep = menu_button_->GetPos();
        keep.left -= scaled(16);
        if (!keep.Contains(at)) {
            HideSubMenu();
            return 0;
        }
    }
    const std::wstring& name = control->GetName();
    if (name.find(kToolbarButtonPrefix) == std::wstring::npos)
        return 0;
    if (menu_button_ && menu_button_ != control)
        HideSubMenu();

    std::size_t index = 0;
    // The digits after the prefix give the index, capped at 2^20 so a long run of digits can't
    // overflow. "toolbarbtn_12" gives 12.
    for (std::size_t i = kToolbarButtonPrefix.size(); i < name.size() && std::iswdigit(name[i]); ++i)
        index = std::min<std::size_t>(index * 10 + static_cast<std::size_t>(name[i] - L'0'), 1u << 20);
    const std::vector<ToolbarItem> items = CToolbarMgr::GetInstance().GetToolbar();
    if (index >= items.size() || items[index].sub_menu_flag != 1)
        return 0;
    const std::vector<ToolbarSubMenuItem> entries = items[index].sub_menu;
    if (entries.empty())
        return 0;
    // Reaching here with a live menu means it belongs to this same button, so it is left as it is.
    if (menu_ && IsWindow(menu_->GetHWND()))
        return 0;

    menu_button_ = control;
    menu_ = std::make_shared<CMenuWnd>();
    const RECT rect = control->GetPos();
    // The menu's top-left corner sits 215 scaled pixels left of the button, level with its top,
    // converted to screen coordinates.
    POINT point{rect.left - scaled(215), rect.top};
    ClientToScreen(owner_->GetHWND(), &point);
    if (!menu_->Init(nullptr, L"XML_MENU_TOOLBAR", point, &pm, nullptr,
                     eMenuAlignment_Left | eMenuAlignment_Top))
        return 0;
    // Type 1 entries become pictures from the toolbar image folder. The others become link
    // buttons, each measured so that a long name gets a tooltip.
    if (CMenuUI* container = menu_->GetMenuUI()) {
        const std::string image_dir = CSettingMgr::GetInstance().GetToolbarNode(Language()).image_dir;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ToolbarSubMenuItem& entry = entries[i];
            if (entry.type == 1) {
                container->Add(std::unique_ptr<CControlUI>(
                    MakePictureElement(CToolbarMgr::ImagePath(image_dir, entry.url))));
                continue;
            }
            const SIZE extent = menu_->GetPaintManager().MeasureText(0, PULIB::Utf8ToWide(entry.name), 0);
            container->Add(std::unique_ptr<CControlUI>(
                MakeLinkElement(entry.name, entry.url, entry.type, extent.cx, i + 1 < entries.size())));
        }
    }
    menu_->ResizeMenu();
    const int height = menu_->GetPaintManager().GetInitSize().cy;
    RECT window;
    GetWindowRect(owner_->GetHWND(), &window);
    // If the menu would reach below the main window, it is anchored by its bottom edge 75 scaled
    // pixels above the window's bottom and sized again.
    if (!window.Contains(POINT{point.x, point.y + height})) {
        menu_->SetBasePoint(POINT{point.x, window.bottom - scaled(75)});
        menu_->SetAlignment(eMenuAlignment_Left | eMenuAlignment_Bottom);
        menu_->ResizeMenu();
    }
    return 0;
}

// A 200 by 200 image that is disabled, so clicks on it do nothing.
std::unique_ptr<CMenuElementUI> CToolbarWnd::MakePictureElement(const std::string& image) const {
    auto element = std::make_unique<CMenuElementUI>();
    auto picture = std::make_unique<CLabelUI>();
    picture->SetBkImage(PULIB::Utf8ToWide(image));
    element->Add(std::move(picture));
    element->SetFixedHeight(200);
    element->SetFixedWidth(200);
    element->SetEnabled(false);
    return element;
}

// The tooltip threshold 164 is the 200-pixel button less its 10 and 26 pixels of text padding.
// not_last adds a 1-pixel separator under the button and grows the row from 40 to 41.
std::unique_ptr<CMenuElementUI> CToolbarWnd::MakeLinkElement(const std::string& name, const std::string& url,
                                                             int type, int width, bool not_last) const {
    auto element = std::make_unique<CMenuElementUI>();
    element->SetFixedWidth(200);
    element->SetFixedHeight(40);
    auto layout = std::make_unique<CVerticalLayoutUI>();
    layout->SetChildVAlign(DT_VCENTER);
    auto button = std::make_unique<CButtonUI>();
    // The fixed name is what Notify matches to open this entry's URL.
    button->SetName(kToolbarMenuEntryName);
    const std::wstring text = PULIB::Utf8ToWide(name);
    button->SetText(text);
    button->SetAttribute(L"endellipsis", L"true");
    button->SetAttribute(L"align", L"left");
    button->SetAttribute(L"textcolor", L"#FFFFFFFF");
    button->SetAttribute(L"hottextcolor", L"#FFD98D25");
    button->SetAttribute(L"textpadding", L"10,0,26,0");
    button->SetAttribute(L"normalimage", L"file='img/menu_bg.png'");
    button->SetAttribute(L"hotimage", L"file='img/menu_bg_hover.png' ");
    button->SetAttribute(L"pushedimage", L"file='img/menu_bg_hover.png'");
    button->SetCursor(IDC_HAND);
    if (width > 164)
        button->SetToolTip(text);
    button->SetUserData(PULIB::Utf8ToWide(Suffixed(url, type)));
    button->SetFixedHeight(40);
    button->SetFixedWidth(200);
    layout->Add(std::move(button));
    if (not_last) {
        auto separator = std::make_unique<CLabelUI>();
        separator->SetFixedHeight(1);
        separator->SetFixedWidth(200);
        separator->SetBkColor(0xCC000000);
        layout->Add(std::move(separator));
        element->SetFixedHeight(41);
    }
    element->Add(std::move(layout));
    return element;
}
