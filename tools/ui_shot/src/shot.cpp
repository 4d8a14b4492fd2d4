/*
 * Builds launcher skins into a paint manager, changes their controls the way a window's code does,
 * and checks whether drawn texts fit their boxes. BuildSkin hands a LauncherControls to the dialog
 * builder, which asks it for each class it does not know; the diagnostics of the nested
 * announcement skin gather on that object and are merged with the builder's own. ApplyChanges runs
 * after building, finding controls by name and, for texts, expanding "{KEY|ARG}" templates through
 * FillTemplate and FillText against the resource manager's language texts. FindTextOverflows needs
 * the skin laid out first: it walks the tree from the root, narrowing a clip per container and
 * asking TextFits about each control.
 */
#include "ui_shot/shot.h"

#include <duilib/menu.h>
#include <pulib/strings.h>
#include <pulib/text_fill.h>

#include <algorithm>
#include <memory>
#include <string>

namespace uishot {

using namespace DuiLib;

// The builder takes the returned control; nullptr for any other class name leaves that name to the
// builder.
CControlUI* LauncherControls::CreateControl(std::wstring_view class_name) {
    for (const std::wstring_view known : {L"ToolbarLayout", L"NavigationLinkLayout"}) {
        if (class_name == known) {
            return new CContainerUI();
        }
    }
    // A menu's entries, as the menu window builds them.
    if (class_name == L"Menu") {
        return new CMenuUI();
    }
    if (class_name == L"MenuElement") {
        return new CMenuElementUI();
    }
    if (class_name != L"AnnLayout") {
        return nullptr;
    }
    auto area = std::make_unique<CContainerUI>();
    CDialogBuilder builder;
    // This callback is passed on so that custom classes inside the announcement skin resolve too;
    // when the build yields no root, the area stays an empty container.
    if (auto root = builder.Create(L"XML_ANN", nullptr, this, &pm_)) {
        area->Add(std::move(root));
    }
    // CreateControl can only return a control, so the nested build's faults are kept here for
    // BuildSkin to read once the outer build ends.
    diagnostics.insert(diagnostics.end(), builder.GetDiagnostics().begin(), builder.GetDiagnostics().end());
    return area.release();
}

std::wstring FillText(std::wstring_view key, const std::vector<std::wstring>& args) {
    return PULIB::FillTextArgs(CResourceManager::GetInstance()->GetText(std::wstring(key).c_str()), args);
}

namespace {

// Empty parts are kept, so "A||B" gives three parts and an empty text gives one empty part;
// FillTemplate relies on that last case when it takes front().
std::vector<std::wstring> Split(std::wstring_view text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.emplace_back(
            text.substr(from, at == std::wstring_view::npos ? std::wstring_view::npos : at - from));
        if (at == std::wstring_view::npos) {
            return parts;
        }
        from = at + 1;
    }
}

// The assignment splits at the first '=', so a value may hold more: "btn.text=a=b" gives control
// "btn", attribute "text", value "a=b". A missing '.' is reported before a missing '='.
bool ApplyOne(CPaintManagerUI& pm, const ControlChange& change, std::string& error) {
    const std::wstring assignment = PULIB::Utf8ToWide(change.assignment);
    const std::size_t equals = assignment.find(L'=');
    std::wstring target = assignment.substr(0, equals);
    const std::wstring value = equals == std::wstring::npos ? std::wstring() : assignment.substr(equals + 1);
    std::wstring attribute;
    if (change.kind == ControlChange::Kind::Attribute) {
        const std::size_t dot = target.find(L'.');
        if (dot == std::wstring::npos) {
            error = change.assignment + ": not NAME.ATTR=VALUE";
            return false;
        }
        attribute = target.substr(dot + 1);
        target.resize(dot);
    }
    // Also catches an empty control name, as in "=x" or ".attr=x".
    if (equals == std::wstring::npos || target.empty()) {
        error = change.assignment +
                (change.kind == ControlChange::Kind::Text ? ": not NAME=TEXT" : ": not NAME.ATTR=VALUE");
        return false;
    }
    CControlUI* control = pm.FindControl(target);
    if (!control) {
        error = change.assignment + ": the skin has no control " + PULIB::WideToUtf8(target);
        return false;
    }
    if (change.kind == ControlChange::Kind::Text) {
        control->SetText(FillTemplate(value));
        return true;
    }
    if (!control->SetAttribute(attribute, value)) {
        error = change.assignment + ": " + PULIB::WideToUtf8(target) + " has no attribute " +
                PULIB::WideToUtf8(attribute);
        return false;
    }
    return true;
}

}  // namespace

// Trace: "Size {SIZE|3|MB}!" gives "Size " + FillText("SIZE", {"3", "MB"}) + "!". A '{' with no
// '}' after it, and everything following it, is copied as it stands.
std::wstring FillTemplate(std::wstring_view pattern) {
    std::wstring text;
    std::size_t from = 0;
    while (from < pattern.size()) {
        const std::size_t open = pattern.find(L'{', from);
        const std::size_t close = open == std::wstring_view::npos ? open : pattern.find(L'}', open);
        if (close == std::wstring_view::npos) {
            text += pattern.substr(from);
            break;
        }
        text += pattern.substr(from, open - from);
        // "{}" yields a single empty part, so front() always has an element.
        std::vector<std::wstring> parts = Split(pattern.substr(open + 1, close - open - 1), L'|');
        const std::wstring key = parts.front();
        parts.erase(parts.begin());
        text += FillText(key, parts);
        from = close + 1;
    }
    return text;
}

// error is rebuilt from scratch on each call, one "file:line: <element> message" line per
// diagnostic.
bool BuildSkin(CPaintManagerUI& pm, std::wstring_view skin, std::string& error) {
    CDialogBuilder builder;
    LauncherControls controls(pm);
    std::unique_ptr<CControlUI> root = builder.Create(std::wstring(skin).c_str(), nullptr, &controls, &pm);
    std::vector<SkinDiagnostic> diagnostics = builder.GetDiagnostics();
    diagnostics.insert(diagnostics.end(), controls.diagnostics.begin(), controls.diagnostics.end());
    error.clear();
    for (const SkinDiagnostic& d : diagnostics) {
        error += PULIB::WideToUtf8(d.file) + ":" + std::to_string(d.line) + ": <" +
                 PULIB::WideToUtf8(d.element) + "> " + PULIB::WideToUtf8(d.message) + "\n";
    }
    if (!root) {
        error += "skin " + PULIB::WideToUtf8(std::wstring(skin)) + " has no window\n";
        return false;
    }
    // The root is attached even when there are faults, so the caller can tell "has faults" from
    // "cannot be built" by whether the manager has a root.
    pm.AttachDialog(std::move(root));
    return diagnostics.empty();
}

// A missing or non-positive size in the skin falls back to the root's estimate within a square of
// kMaxImageSide; the result is clamped to 1..kMaxImageSide, so an estimate of 180x0 gives 180x1.
SIZE NaturalSize(CPaintManagerUI& pm) {
    SIZE size = pm.GetInitSize();
    if ((size.cx <= 0 || size.cy <= 0) && pm.GetRoot()) {
        size = pm.GetRoot()->EstimateSize(SIZE{kMaxImageSide, kMaxImageSide});
    }
    return SIZE{std::clamp(size.cx, 1, kMaxImageSide), std::clamp(size.cy, 1, kMaxImageSide)};
}

// The first failing change stops the run; earlier changes stay applied, and error holds only that
// change's message.
bool ApplyChanges(CPaintManagerUI& pm, const std::vector<ControlChange>& changes, std::string& error) {
    for (const ControlChange& change : changes) {
        if (!ApplyOne(pm, change, error)) {
            return false;
        }
    }
    return true;
}

// Only controls answering to "Label" or "MenuElement" are measured; any other control, an empty
// text or a control without a manager counts as fitting.
bool TextFits(CControlUI& control, std::wstring_view text, TextOverflow* overflow) {
    CPaintManagerUI* pm = control.GetManager();
    if (!pm || text.empty()) {
        return true;
    }
    RECT pad{};
    int font = -1;
    unsigned style = DT_SINGLELINE;
    if (auto* label = static_cast<CLabelUI*>(control.GetInterface(L"Label"))) {
        pad = label->GetTextPadding();
        font = label->GetFont();
        style = label->GetTextStyle();
    } else if (auto* entry = static_cast<CMenuElementUI*>(control.GetInterface(L"MenuElement"))) {
        pad = entry->GetTextPadding();
        font = entry->GetFont();
        // The toolkit shortens a long entry, but no skin asks for it: an entry must fit.
        style = DT_SINGLELINE;
    } else {
        return true;
    }
    // The box is the control's position less its text padding, floored at zero: a 100x20 control
    // with 5 px padding on every side gives 90x10.
    const RECT& rc = control.GetPos();
    const SIZE box{std::max(0, rc.right - rc.left - pad.left - pad.right),
                   std::max(0, rc.bottom - rc.top - pad.top - pad.bottom)};
    SIZE need{};
    bool fits = true;
    // A wrapped text is measured at the box width and judged by height alone; a single line always
    // needs the height, and the width too unless the style asks for an ellipsis.
    if (style & DT_WORDBREAK) {
        need = pm->MeasureText(font, text, DT_WORDBREAK | DT_CALCRECT, box.cx);
        fits = need.cy <= box.cy;
    } else {
        need = pm->MeasureText(font, text, DT_SINGLELINE | DT_CALCRECT);
        fits = need.cy <= box.cy && ((style & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) || need.cx <= box.cx);
    }
    if (!fits && overflow) {
        overflow->control = PULIB::WideToUtf8(control.GetName());
        if (overflow->control.empty()) {
            overflow->control = PULIB::WideToUtf8(std::wstring(control.GetClass()));
        }
        overflow->text = std::wstring(text);
        overflow->need = need;
        overflow->box = box;
    }
    return fits;
}

namespace {

// Stands for no limit along a scroll direction; a child's own edges then win when its clip is
// intersected.
constexpr int kUnbounded = 1 << 30;

// Disjoint rectangles give right < left or bottom < top; callers floor the resulting width and
// height at zero.
RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// `clip` is what the containers above leave visible; a container that scrolls leaves its children all
// the room along its scroll direction.
void Walk(CControlUI& control, const RECT& clip, std::vector<TextOverflow>& found) {
    // A hidden control is skipped along with everything inside it.
    if (!control.IsVisible()) {
        return;
    }
    const RECT& rc = control.GetPos();
    const std::wstring text = control.GetText();
    TextOverflow overflow;
    // The cut check runs only on a text that fits, so a control adds at most one entry.
    if (!TextFits(control, text, &overflow)) {
        found.push_back(overflow);
    } else if (!text.empty() && (control.GetInterface(L"Label") || control.GetInterface(L"MenuElement")) &&
               (rc.left < clip.left || rc.top < clip.top || rc.right > clip.right ||
                rc.bottom > clip.bottom)) {
        // The control itself is cut by a container above it.
        const RECT seen = Intersect(rc, clip);
        overflow.control = PULIB::WideToUtf8(control.GetName());
        overflow.text = text;
        // need is the whole control and box its visible part: a 120x30 label cut 80 px from its
        // left edge gives need 120x30 and box 80x30.
        overflow.need = SIZE{rc.right - rc.left, rc.bottom - rc.top};
        overflow.box = SIZE{std::max(0, seen.right - seen.left), std::max(0, seen.bottom - seen.top)};
        found.push_back(overflow);
    }
    auto* container = static_cast<CContainerUI*>(control.GetInterface(L"Container"));
    if (!container) {
        return;
    }
    // Children are clipped to what is visible of this container, except along a direction it
    // scrolls.
    RECT inner = Intersect(clip, rc);
    if (container->IsVScrollBarEnabled()) {
        inner.top = -kUnbounded;
        inner.bottom = kUnbounded;
    }
    if (container->IsHScrollBarEnabled()) {
        inner.left = -kUnbounded;
        inner.right = kUnbounded;
    }
    for (int i = 0; i < container->GetCount(); ++i) {
        Walk(*container->GetItemAt(i), inner, found);
    }
}

}  // namespace

std::vector<TextOverflow> FindTextOverflows(CPaintManagerUI& pm) {
    std::vector<TextOverflow> found;
    if (CControlUI* root = pm.GetRoot()) {
        // The root's own position is the first clip, so the root itself is never reported as cut.
        Walk(*root, root->GetPos(), found);
    }
    return found;
}

}  // namespace uishot
