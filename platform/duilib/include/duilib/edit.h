#pragma once
// CEditUI: a one-line text field. Text typed by the user arrives through the input handling (native text
// input of the window); the control keeps the text, its limits and its look.
//
// Editing: a caret and a selection (anchor to caret). Typed text replaces the selection; Backspace and
// Delete remove the selection or one character; Left, Right, Home and End move the caret, with Shift
// they extend the selection; a press places the caret (with Shift it extends), a drag selects, a double
// click selects all; Ctrl+A selects all, Ctrl+C copies, Ctrl+X cuts, Ctrl+V pastes the clipboard's text
// up to its first line break. An input method's composition is shown in place at the caret until typed
// text commits it. Limits: read-only takes no change; number-only takes digits only (other characters of
// a paste are dropped); maxchar counts UTF-16 units (a character outside the basic plane counts two) and
// text past it is cut at a whole character. Password mode shows the password character and copies and
// cuts nothing. Every change sends "textchanged"; losing the focus sends "killfocus" (paint manager).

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

    void SetText(std::wstring_view text) override;
    // Selection as character indexes [start, end); start == end: the caret only.
    void GetSel(int& start, int& end) const;
    // Anchor and caret (clamped); SetSel(0, -1) selects all.
    void SetSel(int anchor, int caret);
    int GetCaret() const { return caret_; }
    // Replaces the selection with the text, within the limits; false when nothing changed.
    bool ReplaceSel(std::wstring_view text);
    const std::wstring& GetComposition() const { return composition_; }

    void DoEvent(TEventUI& event) override;

    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void PaintStatusImage(IRenderContext& ctx) override;
    void PaintText(IRenderContext& ctx) override;

private:
    // The text as shown (password characters in password mode).
    CDuiString ShownText() const;
    // The character index nearest to the x coordinate.
    int HitTest(int x) const;
    int TextX(int index) const;
    void DeleteSelection();
    void Changed();
    void KeyDown(WPARAM vk);

    int caret_ = 0;
    int anchor_ = 0;
    bool dragging_ = false;
    std::wstring composition_;
    int composition_cursor_ = 0;
    std::uint32_t sel_bk_color_ = 0xFFBEDAFF;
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
