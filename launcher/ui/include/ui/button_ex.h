#pragma once
// CButtonExUI: the launcher's own button control for the skins (<ButtonEx>). It is the toolkit's standard
// button in every way (states, images, text colours, painting, events, attributes) and differs only in its
// class name "CButtonExUI" and the interface name of the same spelling, under which skins and code find
// it. Skins loaded before RegisterCButtonExUI ran cannot create it (the skin builder reports the class).
//
// Threads: controls as every toolkit control (their window's thread); registration from any thread.

#include <duilib/button.h>

class CButtonExUI : public DuiLib::CButtonUI {
public:
    // The control factory's creator: a new control, owned by the caller.
    static DuiLib::CControlUI* CreateControl();

    std::wstring_view GetClass() const override;
    // The control itself for "CButtonExUI" exactly (letter case counts); any other name is the standard
    // button's answer ("Button", "button"... find it through the button).
    DuiLib::CControlUI* GetInterface(std::wstring_view name) override;
};

// Registers CButtonExUI with the toolkit's control factory under "CButtonExUI" (the application object
// does the same at start-up).
void RegisterCButtonExUI();
