#pragma once
// The drop-down window of a combo (see combo.h). Internal to the toolkit.

#include <duilib/combo.h>
#include <duilib/window_impl_base.h>

namespace DuiLib {

class CComboWnd : public WindowImplBase {
public:
    explicit CComboWnd(CComboUI* owner) : owner_(owner) {}

    // Creates the window below (or above) the combo and shows it, no taller than its entries need; false
    // when it cannot.
    bool Open();

    std::wstring_view GetWindowClassName() const override { return L"ComboWnd"; }
    void Notify(TNotifyUI& msg) override;
    void InitWindow() override;

protected:
    CDuiString GetSkinFile() override;
    LRESULT OnKillFocus(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
    LRESULT OnKeyDown(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;

private:
    // The drop list's height with every entry shown (scaled).
    int ListHeight() const;

    CComboUI* owner_;
    CListUI* list_ = nullptr;
};

}  // namespace DuiLib
