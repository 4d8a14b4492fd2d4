/*
 * Keeps one process-wide table that maps class names to creator functions, seeded with the
 * built-in controls in the constructor. CreateControl looks a name up and calls its creator, and
 * RegistControl adds, replaces or removes entries. A mutex guards the table, and "CTextUI" shares
 * the label's creator.
 */
#include <duilib/banner_layout.h>
#include <duilib/button.h>
#include <duilib/combo.h>
#include <duilib/container.h>
#include <duilib/control_factory.h>
#include <duilib/edit.h>
#include <duilib/horizontal_layout.h>
#include <duilib/label.h>
#include <duilib/list.h>
#include <duilib/option.h>
#include <duilib/progress.h>
#include <duilib/tab_layout.h>
#include <duilib/vertical_layout.h>

namespace DuiLib {

namespace {

// One instantiation per class gives a plain function pointer for the table; the caller takes
// ownership of the new control.
template <class T>
CControlUI* Create() {
    return new T;
}

}  // namespace

CControlFactory::CControlFactory() {
    classes_ = {
        {L"CControlUI", &Create<CControlUI>},
        {L"CContainerUI", &Create<CContainerUI>},
        {L"CVerticalLayoutUI", &Create<CVerticalLayoutUI>},
        {L"CHorizontalLayoutUI", &Create<CHorizontalLayoutUI>},
        {L"CTabLayoutUI", &Create<CTabLayoutUI>},
        {L"CLabelUI", &Create<CLabelUI>},
        {L"CTextUI", &Create<CLabelUI>},
        {L"CButtonUI", &Create<CButtonUI>},
        {L"COptionUI", &Create<COptionUI>},
        {L"CCheckBoxUI", &Create<CCheckBoxUI>},
        {L"CEditUI", &Create<CEditUI>},
        {L"CProgressUI", &Create<CProgressUI>},
        {L"CListUI", &Create<CListUI>},
        {L"CListLabelElementUI", &Create<CListLabelElementUI>},
        {L"CListContainerElementUI", &Create<CListContainerElementUI>},
        {L"CComboUI", &Create<CComboUI>},
        {L"CBannerLayoutUI", &Create<CBannerLayoutUI>},
    };
}

CControlFactory* CControlFactory::GetInstance() {
    // A function-local static, built on first use and shared by every caller afterwards.
    static CControlFactory factory;
    return &factory;
}

std::unique_ptr<CControlUI> CControlFactory::CreateControl(std::wstring_view class_name) const {
    CreateClass create = nullptr;
    {
        std::lock_guard lock(lock_);
        auto it = classes_.find(class_name);
        if (it != classes_.end()) {
            create = it->second;
        }
    }
    // Outside the lock: a creator may register classes itself.
    return create ? std::unique_ptr<CControlUI>(create()) : nullptr;
}

void CControlFactory::RegistControl(std::wstring_view class_name, CreateClass create) {
    std::lock_guard lock(lock_);
    // A non-null creator adds the name or replaces its creator; a null one removes the name, and
    // removing an unknown name does nothing.
    if (create) {
        classes_[CDuiString(class_name)] = create;
    } else if (auto it = classes_.find(class_name); it != classes_.end()) {
        classes_.erase(it);
    }
}

}  // namespace DuiLib
