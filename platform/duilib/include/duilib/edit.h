#pragma once
// CEditUI: a one-line text field. Text typed by the user arrives through the input handling (native text
// input of the window); the control keeps the text, its limits and its look.

#include <duilib/label.h>

namespace DuiLib {

class CEditUI : public CLabelUI {
public:
    CEditUI();

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;

    int GetMaxChar() const { return max_char_; }
    void SetMaxChar(int max_char);
    bool IsReadOnly() const { return read_only_; }
    void SetReadOnly(bool on);
    bool IsPasswordMode() const { return password_; }
    void SetPasswordMode(bool on);
    wchar_t GetPasswordChar() const { return password_char_; }
    void SetPasswordChar(wchar_t c);
    bool IsNumberOnly() const { return number_only_; }
    void SetNumberOnly(bool on);
    const CDuiString& GetTipValue() const { return tip_value_; }
    void SetTipValue(std::wstring_view tip);

    // Typed characters are appended and backspace removes the last one (within the limits: read-only,
    // digits only, the maximum length); each change sends "textchanged".
    void DoEvent(TEventUI& event) override;

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintStatusImage(IRenderContext& ctx) override;
    void PaintText(IRenderContext& ctx) override;

private:
    int max_char_ = 255;
    bool read_only_ = false;
    bool password_ = false;
    wchar_t password_char_ = L'*';
    bool number_only_ = false;
    CDuiString tip_value_;
    std::uint32_t tip_value_color_ = 0xFFBAC0C5;
    std::uint32_t native_bk_color_ = 0xFFFFFFFF;
    CDuiString normal_image_;
    CDuiString hot_image_;
    CDuiString focused_image_;
    CDuiString disabled_image_;
};

}  // namespace DuiLib
