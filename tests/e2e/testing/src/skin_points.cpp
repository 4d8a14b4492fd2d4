#include "e2e/testing/skin_points.h"

#include <duilib/duilib.h>

#include <memory>

#include "pulib/strings.h"

namespace e2e {

bool ControlCentre(const std::filesystem::path& resources, const std::wstring& skin,
                   const std::wstring& control, Point* centre, std::string* error) {
    using namespace DuiLib;
    CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(resources.string()) + L"/");
    if (!CResourceManager::GetInstance()->LoadResource(L"res.xml")) {
        *error = (resources / "res.xml").string() + " cannot be read";
        return false;
    }
    CPaintManagerUI pm;
    CDialogBuilder builder;
    std::unique_ptr<CControlUI> root = builder.Create(skin.c_str(), nullptr, nullptr, &pm);
    if (!root) {
        *error = "skin " + PULIB::WideToUtf8(skin) + " has no window";
        return false;
    }
    pm.AttachDialog(std::move(root));
    pm.SetClientSize(pm.GetInitSize());
    pm.RunLoopTurnWork();
    CControlUI* found = pm.FindControl(control.c_str());
    if (!found) {
        *error = "skin " + PULIB::WideToUtf8(skin) + " has no control " + PULIB::WideToUtf8(control);
        return false;
    }
    const RECT rc = found->GetPos();
    *centre = Point{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    CResourceManager::GetInstance()->ResetResourceMap();
    return true;
}

}  // namespace e2e
