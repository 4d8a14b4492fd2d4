#pragma once
// CToolbarWnd ("ToolbarLayout" in the main window's skin): the home page's toolbar, a column of square
// image buttons built from CToolbarMgr's list, some of which open a pop-up menu of links and pictures
// beside them when the mouse moves onto them.
//
// Children come from the skin "XML_TOOLBAR", which must hold a container named "toolbar". InitWindow
// (start-up, and message 1303) rebuilds the buttons from scratch: one 50 x 50 "toolbarbtn_<index>" per
// shown item whose icon is in the toolbar node's image folder (the index counts every item of the list),
// its tooltip the language text of the item's tip, its user data the URL to open. With no button the
// control and its container hide.
//
// URLs of type 3 (buttons and menu entries) get "locale" (the language) and "visitor_uid" (the
// configuration's idfa, the install GUID) appended as query parameters, percent-encoded.
//
// The pop-up menu (a DuiLib::CMenuWnd with the skin "XML_MENU_TOOLBAR") opens to the left of a button
// whose item has sub_menu_flag 1 and entries: link entries 200 x 40 (41 with the separator below all but
// the last) whose "tool_bar_menu" button opens the entry's URL, picture entries 200 x 200. It opens with
// its top-left corner 215 px (scaled) left of the button's top, or, when it would reach below the main
// window, with its bottom-left corner 75 px (scaled) above the window's lower edge. One menu window at a
// time: a hidden one that still lives blocks the next. The 16 px strip between the button and the menu
// keeps it open; leaving the menu for another window (1029) hides it.
//
// Clicks open pages through open_url (the application's command 7); an empty URL does nothing.
//
// Threads: the window's thread only; the list is copied from the store at every use.

#include <duilib/container.h>
#include <duilib/menu.h>
#include <duilib/window_impl_base.h>

#include <functional>
#include <memory>
#include <string>

namespace GAMELAUNCHER {
struct tagLauncherOption;
}

// url as opened for an item or entry of type: with type 3 it gets "?locale=L&visitor_uid=V", or "&..."
// when it already holds a "?" followed by at least one character on its line.
std::string ApplyToolbarUrlSuffix(const std::string& url, int type, const std::string& locale,
                                  const std::string& visitor_id);

class CToolbarWnd : public DuiLib::CContainerUI {
public:
    using OpenUrl = std::function<void(const std::string& url)>;

    // owner: the main window (skin builder callback, paint manager, parent of the menu), not owned.
    CToolbarWnd(DuiLib::WindowImplBase* owner, std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options,
                OpenUrl open_url);
    ~CToolbarWnd() override;

    bool InitWindow();
    DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                  bool& handled);
    void Notify(DuiLib::TNotifyUI& msg);
    // The mouse-move hook: lparam holds the cursor in the owner's client coordinates (x low, y high).
    virtual DuiLib::LRESULT ShowSubMenu(DuiLib::UINT msg, DuiLib::WPARAM wparam, DuiLib::LPARAM lparam,
                                        bool& handled);
    void HideSubMenu();

    // The menu window of the last menu (null before the first); it may be hidden or gone.
    DuiLib::CMenuWnd* GetMenu() const { return menu_.get(); }

    static constexpr DuiLib::UINT kMsgToolbarReady = 1303;

private:
    std::string Language() const;
    std::string Suffixed(const std::string& url, int type) const;
    std::unique_ptr<DuiLib::CMenuElementUI> MakeLinkElement(const std::string& name, const std::string& url,
                                                            int type, int width, bool not_last) const;
    std::unique_ptr<DuiLib::CMenuElementUI> MakePictureElement(const std::string& image) const;

    DuiLib::CContainerUI* inner_ = nullptr;
    DuiLib::WindowImplBase* owner_ = nullptr;
    std::shared_ptr<DuiLib::CMenuWnd> menu_;
    DuiLib::CControlUI* menu_button_ = nullptr;
    std::shared_ptr<GAMELAUNCHER::tagLauncherOption> options_;
    OpenUrl open_url_;
};
