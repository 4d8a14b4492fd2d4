/*
 * Finds where a control lies by laying a skin out with duilib, without a window. The resource path
 * is set and res.xml loaded, then the skin is built into a paint manager sized to its initial
 * size. One loop turn lays it out, and the control's position is read. The centre is halved from
 * that box.
 */
#include "e2e/testing/skin_points.h"

#include <duilib/duilib.h>

#include <memory>

#include "pulib/strings.h"

namespace e2e {

bool ControlBox(const std::filesystem::path& resources, const std::wstring& skin, const std::wstring& control,
                Box* box, std::string* error) {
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
    // Sized to the skin's own initial size before the loop turn, so GetPos gives the layout at 100
    // %.
    pm.SetClientSize(pm.GetInitSize());
    pm.RunLoopTurnWork();
    CControlUI* found = pm.FindControl(control.c_str());
    if (!found) {
        *error = "skin " + PULIB::WideToUtf8(skin) + " has no control " + PULIB::WideToUtf8(control);
        return false;
    }
    const RECT rc = found->GetPos();
    *box = Box{rc.left, rc.top, rc.right, rc.bottom};
    CResourceManager::GetInstance()->ResetResourceMap();
    return true;
}

bool ControlCentre(const std::filesystem::path& resources, const std::wstring& skin,
                   const std::wstring& control, Point* centre, std::string* error) {
    Box box;
    if (!ControlBox(resources, skin, control, &box, error)) {
        return false;
    }
    *centre = Point{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    return true;
}

}  // namespace e2e
