#pragma once
// CDialogBuilder: builds controls from an XML skin.
//
// The skin is XML text (it starts with "<"), a skin-file id of the resource list (res.xml), or a path
// relative to the skin folder. Its root element is either <Window> or a control element:
// - <Window> attributes go to the paint manager (size, caption, sizebox, roundcorner, mininfo, maxinfo,
//   showdirty, opacity/alpha, layered, noactivate, defaultfontcolor, disabledfontcolor, selectedcolor);
//   inside it <Font id name size bold underline italic default>, <Default name value> (attributes applied
//   to every control built from the element `name`, before the element's own) and one root control.
// - A control element <Name ...> is created by the control factory as "CNameUI"; a name the factory does
//   not know goes to the callback's CreateControl with the element name. Its attributes are applied in
//   order, then its child elements are built and added to it.
// - <Include source="skin id or path" count="n"/> builds another skin's controls in its place (n times).
//
// Nothing in a bad skin is skipped silently: an unknown element, attribute or control class, a child under
// a control that holds none, a child its container refuses, an Include that cannot be read and XML that
// cannot be parsed are each reported once, with the skin file, the line and the element: logged at warn
// level and kept in GetDiagnostics. The build goes on without the faulty part.
//
// One budget holds for a whole skin, its Includes counted in: kMaxControls controls created and
// kMaxSkinBytes bytes of skin text read. A skin over it (one that includes itself many times over) is
// refused: Create gives null, and the report names the file, line and element where the budget ran out.
//
// Threads: the builder itself may run on any thread; with a paint manager, on that manager's home thread.

#include <duilib/control.h>
#include <duilib/ui_types.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace DuiLib {

class CPaintManagerUI;

class IDialogBuilderCallback {
public:
    // A control for an element the factory does not know ("AnnLayout"), or null. The builder takes it.
    virtual CControlUI* CreateControl(std::wstring_view class_name) = 0;

protected:
    ~IDialogBuilderCallback() = default;
};

struct SkinDiagnostic {
    CDuiString file;     // skin file (path or id), or "(xml text)"
    int line = 0;        // 1-based; 0 when unknown
    CDuiString element;  // element name; empty for faults of the whole file
    CDuiString message;
};

class CDialogBuilder {
public:
    static constexpr std::size_t kMaxControls = 50000;
    static constexpr std::size_t kMaxSkinBytes = 32u * 1024u * 1024u;

    // The skin's root control, owned by the caller (attach it with CPaintManagerUI::AttachDialog or add
    // it to a container), or null when the skin has none or cannot be read. `type` names a resource type
    // of a resource module, which this platform does not have; it is ignored.
    std::unique_ptr<CControlUI> Create(STRINGorID xml, const wchar_t* type = nullptr,
                                       IDialogBuilderCallback* callback = nullptr,
                                       CPaintManagerUI* manager = nullptr);

    // Faults of the last Create, in the order found.
    const std::vector<SkinDiagnostic>& GetDiagnostics() const { return diagnostics_; }

private:
    std::vector<SkinDiagnostic> diagnostics_;
};

}  // namespace DuiLib
