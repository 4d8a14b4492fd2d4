#pragma once
// What ui_shot, scripts/skin-gallery and the skin tests share: building a skin as the launcher builds it
// (its own control classes included), changing controls the way the windows' code does before a state is
// shown, and finding texts that do not fit their controls.
//
// Threads: everything here runs on the home thread of the paint manager it is given.

#include <duilib/duilib.h>

#include <memory>
#include <string>
#include <vector>

namespace uishot {

// The launcher's own control classes, built as the launcher builds their children: "AnnLayout" holds the
// announcement area's skin "XML_ANN" (empty, as before the first announcements arrive); "ToolbarLayout"
// and "NavigationLinkLayout", which the home page fills inside the real window, stand as empty containers.
class LauncherControls : public DuiLib::IDialogBuilderCallback {
public:
    explicit LauncherControls(DuiLib::CPaintManagerUI& pm) : pm_(pm) {}
    DuiLib::CControlUI* CreateControl(std::wstring_view class_name) override;
    std::vector<DuiLib::SkinDiagnostic> diagnostics;

private:
    DuiLib::CPaintManagerUI& pm_;
};

// Builds the skin (an id of res.xml, a file under the skin folder or XML text) with the launcher's control
// classes into `pm`; false, with every fault of the skin (file:line: <element> message) in `error`, when
// the skin has any.
bool BuildSkin(DuiLib::CPaintManagerUI& pm, std::wstring_view skin, std::string& error);

// The client size a window of the skin has: the skin's own size at the manager's scale, else what the root
// needs (a menu, sized by its entries; needs a text measurer).
DuiLib::SIZE NaturalSize(DuiLib::CPaintManagerUI& pm);

// One change a window's code makes to a control before the state is shown.
//   attribute: "NAME.ATTR=VALUE"  sets the attribute as the skin would (text ids of a resourcetext control
//                                  stay ids and show their language text);
//   text:      "NAME=TEXT"        sets the text, in which "{KEY}" stands for the language text of KEY and
//                                  "{KEY|ARG...}" for that text with each "%s" (in order) replaced by the
//                                  next ARG, as the windows build message, version and size texts.
struct ControlChange {
    enum class Kind { Attribute, Text } kind = Kind::Attribute;
    std::string assignment;
};

// Applies the changes in order; false with a message naming the change when a control is missing, an
// attribute is unknown or a change cannot be read.
bool ApplyChanges(DuiLib::CPaintManagerUI& pm, const std::vector<ControlChange>& changes, std::string& error);

// A text as ControlChange::Kind::Text gives it: "{KEY}" and "{KEY|ARG...}" replaced by FillText.
std::wstring FillTemplate(std::wstring_view pattern);

// The language text of `key` with each "%s" replaced by the next of `args`; the text is never used as a
// format string, so a stray directive in a language file shows as it stands.
std::wstring FillText(std::wstring_view key, const std::vector<std::wstring>& args);

// A text wider or taller than the box its control draws it in.
struct TextOverflow {
    std::string control;  // the control's name, or its class and the text when it has none
    std::wstring text;
    DuiLib::SIZE need{};  // measured size of the text, pixels
    DuiLib::SIZE box{};   // the room the control gives it, pixels
};

// Every visible control that draws a text (labels, buttons, options, check boxes, menu entries) whose text
// does not fit: a one-line text wider or taller than its box, unless the control asks for an end or a path
// ellipsis (then only too tall counts); a wrapped text (wordbreak) taller than its box once wrapped at its
// width; and a control with a text that a container above it cuts (containers that scroll cut nothing in
// their scroll direction). The manager must have a text measurer installed (a CCairoPainter).
std::vector<TextOverflow> FindTextOverflows(DuiLib::CPaintManagerUI& pm);

// The same check for one control with another text (the control keeps its own).
bool TextFits(DuiLib::CControlUI& control, std::wstring_view text, TextOverflow* overflow = nullptr);

}  // namespace uishot
