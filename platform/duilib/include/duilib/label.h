#pragma once
// CLabelUI: a control that shows a text. Text style DT_VCENTER | DT_SINGLELINE unless the skin aligns it;
// with autocalcwidth the label asks its layout for the measured width of its text plus its text padding.

#include <duilib/control.h>

namespace DuiLib {

class CLabelUI : public CControlUI {
public:
    CLabelUI();

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    void SetText(std::wstring_view text) override;

    unsigned GetTextStyle() const { return text_style_; }
    void SetTextStyle(unsigned style);
    std::uint32_t GetTextColor() const { return text_color_; }
    void SetTextColor(std::uint32_t argb);
    std::uint32_t GetDisabledTextColor() const { return disabled_text_color_; }
    void SetDisabledTextColor(std::uint32_t argb);
    int GetFont() const { return font_; }
    void SetFont(int font);
    RECT GetTextPadding() const;  // scaled
    void SetTextPadding(RECT padding);
    bool IsShowHtml() const { return show_html_; }
    void SetShowHtml(bool on);
    bool GetAutoCalcWidth() const { return auto_calc_width_; }
    void SetAutoCalcWidth(bool on);

    SIZE EstimateSize(SIZE available) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintText(IRenderContext& ctx) override;

protected:
    // Colour of the text in the current state (a disabled control uses the disabled colour).
    virtual std::uint32_t CurrentTextColor() const;

    unsigned text_style_;

private:
    std::uint32_t text_color_ = 0;
    std::uint32_t disabled_text_color_ = 0;
    int font_ = -1;
    RECT text_padding_;
    bool show_html_ = false;
    bool auto_calc_width_ = false;
};

}  // namespace DuiLib
