/*
 * Registers CButtonExUI with the toolkit's control factory, so skins create it by that class name;
 * interface queries for that name return this button, and others go to CButtonUI.
 */
#include "ui/button_ex.h"

#include <duilib/control_factory.h>

namespace {

constexpr std::wstring_view kClassName = L"CButtonExUI";

}  // namespace

DuiLib::CControlUI* CButtonExUI::CreateControl() {
    return new CButtonExUI;
}

std::wstring_view CButtonExUI::GetClass() const {
    return kClassName;
}

DuiLib::CControlUI* CButtonExUI::GetInterface(std::wstring_view name) {
    return name == kClassName ? this : DuiLib::CButtonUI::GetInterface(name);
}

void RegisterCButtonExUI() {
    DuiLib::CControlFactory::GetInstance()->RegistControl(kClassName, &CButtonExUI::CreateControl);
}
