#pragma once
// COptionUI: a button with a selected state; CCheckBoxUI: the same, named as a check box.
//
// Selection: Selected(state) changes the state and, when asked, sends "selectchanged" (wParam 1 when
// selected); setting the state it already has changes nothing and sends nothing. Options that share a
// group (within one paint manager) are exclusive: selecting one deselects the others silently. A click
// (Activate) sends "click", then selects an option of a group or toggles one without a group.

#include <duilib/button.h>

namespace DuiLib {

class COptionUI : public CButtonUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool Activate() override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

    const CDuiString& GetGroup() const { return group_; }
    void SetGroup(std::wstring_view group);
    bool IsSelected() const { return selected_; }
    virtual void Selected(bool selected, bool trigger_event = true);

    const CDuiString& GetSelectedImage() const { return selected_image_; }
    void SetSelectedImage(std::wstring_view image);
    const CDuiString& GetSelectedHotImage() const { return selected_hot_image_; }
    void SetSelectedHotImage(std::wstring_view image);
    const CDuiString& GetSelectedForeImage() const { return selected_fore_image_; }
    void SetSelectedForeImage(std::wstring_view image);
    std::uint32_t GetSelectedTextColor() const { return selected_text_color_; }
    void SetSelectedTextColor(std::uint32_t argb);
    std::uint32_t GetSelectedBkColor() const { return selected_bk_color_; }
    void SetSelectedBkColor(std::uint32_t argb);
    int GetSelectedFont() const { return selected_font_; }
    void SetSelectedFont(int font);

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintBkColor(IRenderContext& ctx) override;

protected:
    std::uint32_t CurrentTextColor() const override;
    const CDuiString& CurrentStatusImage() const override;

private:
    // Registers the option in its group with the paint manager (when it has both); a selected option then
    // deselects the others.
    void JoinGroup();
    // Deselects the other options of the group without notifications.
    void DeselectOthers();

    CDuiString group_;
    bool selected_ = false;
    CDuiString selected_image_;
    CDuiString selected_hot_image_;
    CDuiString selected_fore_image_;
    std::uint32_t selected_text_color_ = 0;
    std::uint32_t selected_bk_color_ = 0;
    int selected_font_ = -1;
};

class CCheckBoxUI : public COptionUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool GetCheck() const { return IsSelected(); }
    void SetCheck(bool check, bool trigger_event = true) { Selected(check, trigger_event); }
};

}  // namespace DuiLib
