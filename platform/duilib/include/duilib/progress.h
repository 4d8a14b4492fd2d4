#pragma once
// CProgressUI: a label with a value between a minimum and a maximum, painted as a fore image that covers
// the value's share of the control (horizontally by default).

#include <duilib/label.h>

namespace DuiLib {

class CProgressUI : public CLabelUI {
public:
    CProgressUI();

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    bool IsHorizontal() const { return horizontal_; }
    void SetHorizontal(bool on);
    int GetMinValue() const { return min_; }
    void SetMinValue(int value);
    int GetMaxValue() const { return max_; }
    void SetMaxValue(int value);
    int GetValue() const { return value_; }
    // Clamped to [min, max].
    void SetValue(int value);
    const CDuiString& GetForeImage() const { return fore_image_; }
    void SetForeImage(std::wstring_view image);

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    // The fore image covers the value's share: stretched into it, or clipped to it (isstretchfore false).
    void PaintStatusImage(IRenderContext& ctx) override;

private:
    bool horizontal_ = true;
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    bool stretch_fore_ = true;
    CDuiString fore_image_;
};

}  // namespace DuiLib
