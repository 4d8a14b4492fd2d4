#pragma once
// CButtonUI: a label that can be clicked. Activate sends "click" at once. Images per state (normal, hot,
// pushed, focused, disabled) are image descriptions painted under the text; a state without its own image
// uses the normal one.

#include <duilib/label.h>

namespace DuiLib {

// The button holds the pointer: pressed on it and not released yet.
inline constexpr unsigned UISTATE_CAPTURED = 0x40;

class CButtonUI : public CLabelUI {
public:
    CButtonUI();

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool Activate() override;
    // Pointer and keys: hot while the pointer is over it; pressed it captures the pointer and shows
    // pushed while the pointer stays over it; released over it, it clicks (Activate). Space and return
    // click a focused button.
    void DoEvent(TEventUI& event) override;

    const CDuiString& GetNormalImage() const { return normal_image_; }
    void SetNormalImage(std::wstring_view image);
    const CDuiString& GetHotImage() const { return hot_image_; }
    void SetHotImage(std::wstring_view image);
    const CDuiString& GetPushedImage() const { return pushed_image_; }
    void SetPushedImage(std::wstring_view image);
    const CDuiString& GetFocusedImage() const { return focused_image_; }
    void SetFocusedImage(std::wstring_view image);
    const CDuiString& GetDisabledImage() const { return disabled_image_; }
    void SetDisabledImage(std::wstring_view image);
    const CDuiString& GetForeImage() const { return fore_image_; }
    void SetForeImage(std::wstring_view image);
    const CDuiString& GetHotForeImage() const { return hot_fore_image_; }
    void SetHotForeImage(std::wstring_view image);
    std::uint32_t GetHotTextColor() const { return hot_text_color_; }
    void SetHotTextColor(std::uint32_t argb);
    std::uint32_t GetPushedTextColor() const { return pushed_text_color_; }
    void SetPushedTextColor(std::uint32_t argb);
    std::uint32_t GetFocusedTextColor() const { return focused_text_color_; }
    void SetFocusedTextColor(std::uint32_t argb);
    std::uint32_t GetHotBkColor() const { return hot_bk_color_; }
    void SetHotBkColor(std::uint32_t argb);

    // UISTATE_ bits of the pointer (hot, pushed), set by the input handling.
    unsigned GetButtonState() const { return button_state_; }
    void SetButtonState(unsigned state);

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintBkColor(IRenderContext& ctx) override;
    void PaintStatusImage(IRenderContext& ctx) override;

protected:
    std::uint32_t CurrentTextColor() const override;
    // The state image to paint now.
    virtual const CDuiString& CurrentStatusImage() const;

    unsigned button_state_ = 0;

private:
    CDuiString normal_image_;
    CDuiString hot_image_;
    CDuiString pushed_image_;
    CDuiString focused_image_;
    CDuiString disabled_image_;
    CDuiString fore_image_;
    CDuiString hot_fore_image_;
    std::uint32_t hot_text_color_ = 0;
    std::uint32_t pushed_text_color_ = 0;
    std::uint32_t focused_text_color_ = 0;
    std::uint32_t hot_bk_color_ = 0;
};

}  // namespace DuiLib
