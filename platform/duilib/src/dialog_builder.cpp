/*
 * Builds a control tree from an XML skin, collecting every fault as a SkinDiagnostic instead of
 * stopping at it. Create clears the diagnostics and makes a Builder, then Load reads and parses
 * the skin and BuildDocument turns it into controls. A Window root first applies window
 * attributes, Fonts and Defaults to the manager, then builds one root control. BuildControl
 * recurses through the elements, creating each control through the factory or the callback,
 * applying its Default list and then its own attributes, and expanding Include elements into the
 * enclosing container. Controls built and bytes of skin text read are charged against
 * CDialogBuilder's limits across all Includes, and once either limit is passed the whole build
 * returns null.
 */
#include <duilib/container.h>
#include <duilib/control_factory.h>
#include <duilib/dialog_builder.h>
#include <duilib/paint_manager.h>
#include <duilib/resource_manager.h>

#include <pulib/strings.h>
#include <timber/timber.h>
#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "attr_parse.h"

namespace DuiLib {

namespace {

// Counted by BuildControl: a non-Window root is depth 0, and the root under a Window is depth 1.
constexpr int kMaxDepth = 256;        // element nesting; deeper skins are refused, not recursed into
constexpr int kMaxIncludeDepth = 8;   // Include inside Include
constexpr int kMaxIncludeCount = 64;  // count of one Include

// A missing attribute name or value (null) converts as an empty string.
CDuiString Wide(const char* utf8) {
    return PULIB::Utf8ToWide(utf8 ? utf8 : "");
}

// One skin document being read: its label for reports and its text for line numbers.
struct SkinSource {
    CDuiString label;
    std::string text;
    // Parsed from text's buffer, so the offsets it reports index into text, which LineAt scans for
    // line numbers.
    pugi::xml_document doc;
};

// Holds the state of one build: budget totals, current Include nesting, parsed files and the set
// of faults already reported, all shared across every Include.
class Builder {
public:
    Builder(IDialogBuilderCallback* callback, CPaintManagerUI* manager, std::vector<SkinDiagnostic>& out)
        : callback_(callback), manager_(manager), out_(out) {}

    // Whether the skin ran over its budget; it is refused then.
    bool Exhausted() const { return exhausted_; }

    // Reads and parses a skin; null after reporting why not. The caller's place (file, line) is named in
    // the reports, and its element too when the skin's budget runs out here.
    // A skin file read once is kept for the rest of the build (an Include with a count reads it again).
    std::shared_ptr<SkinSource> Load(STRINGorID xml, const CDuiString& reported_by_file, int reported_by_line,
                                     const CDuiString& reported_by_element) {
        // Numeric IDs and empty names are refused. A name whose first non-blank character is '<'
        // is taken as inline XML, e.g. "  <Window>...". Any other name is resolved through the
        // resource manager's XML path, falling back to the name itself.
        if (!xml.IsString() || xml.name()[0] == L'\0') {
            Report(reported_by_file, reported_by_line, L"", L"no skin named");
            return nullptr;
        }
        if (const auto it = files_.find(xml.name()); it != files_.end()) {
            // A cached file is parsed only once, but its bytes are charged again on each reuse, so
            // a 10000-byte file included with count 64 counts 640000 bytes.
            return Charge(reported_by_file, reported_by_line, reported_by_element, 0, it->second->text.size())
                       ? it->second
                       : nullptr;
        }
        auto src = std::make_shared<SkinSource>();
        const std::wstring_view name = xml.name();
        const auto first = name.find_first_not_of(L" \t\r\n");
        if (first != std::wstring_view::npos && name[first] == L'<') {
            src->label = L"(xml text)";
            src->text = PULIB::WideToUtf8(CDuiString(name));
        } else {
            CResourceManager* res = CResourceManager::GetInstance();
            const wchar_t* path = res->GetXmlPath(xml.name());
            src->label = path ? CDuiString(path) : CDuiString(name);
            unsigned long size = 0;
            std::unique_ptr<unsigned char[]> data;
            if (!res->GetResource(STRINGorID(src->label), nullptr, size, data) || !data) {
                Report(reported_by_file, reported_by_line, L"",
                       L"cannot read skin file '" + src->label + L"'");
                return nullptr;
            }
            src->text.assign(reinterpret_cast<const char*>(data.get()), size);
        }
        // Charged before parsing, so a skin over the byte budget is never parsed.
        if (!Charge(reported_by_file, reported_by_line, reported_by_element, 0, src->text.size())) {
            return nullptr;
        }
        const pugi::xml_parse_result parsed = src->doc.load_buffer(src->text.data(), src->text.size(),
                                                                   pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) {
            // The parse error's byte offset is turned into a line number of the text that failed.
            Report(src->label, LineAt(*src, parsed.offset), L"",
                   L"XML cannot be parsed: " + Wide(parsed.description()));
            return nullptr;
        }
        // Inline text is not cached; a file is cached under the name asked for, not under the
        // resolved path.
        if (src->label != L"(xml text)") {
            files_.emplace(CDuiString(name), src);
        }
        return src;
    }

    std::unique_ptr<CControlUI> BuildDocument(SkinSource& src) {
        // A skin whose top element is not Window is built directly as the root control at depth 0.
        pugi::xml_node top = src.doc.document_element();
        if (!top) {
            Report(src.label, 0, L"", L"no root element");
            return nullptr;
        }
        if (std::string_view(top.name()) != "Window") {
            return BuildControl(src, top, 0);
        }
        ApplyWindow(src, top);
        std::unique_ptr<CControlUI> root;
        // Fonts and Defaults are passed to the manager as they are met, and the root is built at
        // its own place in this loop. A Default listed after the root element is therefore not
        // there yet when the root looks up its defaults.
        for (pugi::xml_node child : top.children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            const std::string_view name = child.name();
            if (name == "Font") {
                ApplyFont(src, child);
            } else if (name == "Default") {
                ApplyDefault(src, child);
            } else if (name == "Include") {
                Report(src.label, Line(src, child), L"Include", L"an Include cannot be the root control");
            } else if (root) {
                Report(src.label, Line(src, child), Wide(child.name()),
                       L"more than one root control; ignored");
            } else {
                root = BuildControl(src, child, 1);
            }
        }
        if (!root) {
            Report(src.label, Line(src, top), L"Window", L"no root control");
        }
        // Over budget, the built root is discarded even though it may be complete.
        return exhausted_ ? nullptr : std::move(root);
    }

private:
    int LineAt(const SkinSource& src, std::ptrdiff_t offset) const {
        if (offset < 0) {
            return 0;
        }
        const auto end =
            src.text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(src.text.size()));
        return 1 + static_cast<int>(std::count(src.text.begin(), end, '\n'));
    }

    int Line(const SkinSource& src, pugi::xml_node node) const { return LineAt(src, node.offset_debug()); }

    // Adds to what the skin has cost: controls created and bytes of skin text read, its Includes counted
    // in. False, reported once at the place given, when the skin is over its budget.
    bool Charge(const CDuiString& file, int line, const CDuiString& element, std::size_t controls,
                std::size_t bytes) {
        // Totals accumulate for the whole build. Once exhausted_ is set it stays set, and only the
        // first overrun is reported, at the place that caused it.
        controls_ += controls;
        bytes_ += bytes;
        if (!exhausted_ &&
            (controls_ > CDialogBuilder::kMaxControls || bytes_ > CDialogBuilder::kMaxSkinBytes)) {
            exhausted_ = true;
            Report(file, line, element,
                   controls_ > CDialogBuilder::kMaxControls
                       ? L"the skin asks for more than " + std::to_wstring(CDialogBuilder::kMaxControls) +
                             L" controls; it is refused"
                       : L"the skin reads more than " + std::to_wstring(CDialogBuilder::kMaxSkinBytes) +
                             L" bytes of skin text; it is refused");
        }
        return !exhausted_;
    }

    // A fault met again at the same place (a skin included several times over) is reported once.
    void Report(const CDuiString& file, int line, const CDuiString& element, const CDuiString& message) {
        // The key joins file, line, element and message, so the same fault at the same place is
        // dropped, while the same message at another line is still kept.
        if (!reported_.insert(file + L'\n' + std::to_wstring(line) + L'\n' + element + L'\n' + message)
                 .second) {
            return;
        }
        SkinDiagnostic d{file, line, element, message};
        TLOGW(L"skin %s:%d: <%s> %s", d.file.c_str(), d.line, d.element.c_str(), d.message.c_str());
        out_.push_back(std::move(d));
    }

    void ApplyWindow(SkinSource& src, pugi::xml_node node) {
        for (pugi::xml_attribute a : node.attributes()) {
            const std::string_view n = a.name();
            const CDuiString v = Wide(a.value());
            bool known = true;
            // Without a manager, names are only checked against the known list, so a skin can be
            // validated without applying anything.
            if (!manager_) {
                known = n == "size" || n == "caption" || n == "sizebox" || n == "roundcorner" ||
                        n == "mininfo" || n == "maxinfo" || n == "showdirty" || n == "opacity" ||
                        n == "alpha" || n == "layered" || n == "noactivate" || n == "defaultfontcolor" ||
                        n == "disabledfontcolor" || n == "selectedcolor";
            } else if (n == "size") {
                const SIZE sz = detail::ParseSize(v);
                manager_->SetInitSize(sz.cx, sz.cy);
            } else if (n == "caption") {
                manager_->SetCaptionRect(detail::ParseRect(v));
            } else if (n == "sizebox") {
                manager_->SetSizeBox(detail::ParseRect(v));
            } else if (n == "roundcorner") {
                manager_->SetRoundCorner(detail::ParseSize(v));
            } else if (n == "mininfo") {
                manager_->SetMinInfo(detail::ParseSize(v));
            } else if (n == "maxinfo") {
                manager_->SetMaxInfo(detail::ParseSize(v));
            } else if (n == "showdirty") {
                manager_->SetShowUpdateRect(detail::ParseBool(v));
            } else if (n == "opacity" || n == "alpha") {
                manager_->SetOpacity(detail::ParseInt(v));
            } else if (n == "layered") {
                manager_->SetLayered(detail::ParseBool(v));
            } else if (n == "noactivate") {
                manager_->SetNoActivate(detail::ParseBool(v));
            } else if (n == "defaultfontcolor") {
                // A colour that cannot be parsed falls back to a fixed default here, not to 0.
                manager_->SetDefaultFontColor(detail::ParseColor(v).value_or(0xFF000000));
            } else if (n == "disabledfontcolor") {
                manager_->SetDefaultDisabledColor(detail::ParseColor(v).value_or(0xFFA7A6AA));
            } else if (n == "selectedcolor") {
                manager_->SetDefaultSelectedBkColor(detail::ParseColor(v).value_or(0xFFBAE4FF));
            } else {
                known = false;
            }
            if (!known) {
                // Every unknown attribute is reported at the Window element's own line.
                Report(src.label, Line(src, node), L"Window", L"unknown attribute '" + Wide(a.name()) + L"'");
            }
        }
    }

    void ApplyFont(SkinSource& src, pugi::xml_node node) {
        int id = -1;
        bool is_default = false;
        TFontInfo font;
        // Unknown attributes are reported but do not stop the font from being added.
        for (pugi::xml_attribute a : node.attributes()) {
            const std::string_view n = a.name();
            const CDuiString v = Wide(a.value());
            if (n == "id") {
                id = detail::ParseInt(v);
            } else if (n == "name") {
                font.sFontName = v;
            } else if (n == "size") {
                font.iSize = detail::ParseExtent(v);
            } else if (n == "bold") {
                font.bBold = detail::ParseBool(v);
            } else if (n == "underline") {
                font.bUnderline = detail::ParseBool(v);
            } else if (n == "italic") {
                font.bItalic = detail::ParseBool(v);
            } else if (n == "default") {
                is_default = detail::ParseBool(v);
            } else {
                Report(src.label, Line(src, node), L"Font", L"unknown attribute '" + Wide(a.name()) + L"'");
            }
        }
        // A missing id, or a negative one, drops the font after reporting; a font is added only
        // when a manager is present.
        if (id < 0) {
            Report(src.label, Line(src, node), L"Font", L"no id");
        } else if (manager_) {
            manager_->AddFont(id, std::move(font), is_default);
        }
    }

    void ApplyDefault(SkinSource& src, pugi::xml_node node) {
        CDuiString name;
        CDuiString value;
        for (pugi::xml_attribute a : node.attributes()) {
            const std::string_view n = a.name();
            if (n == "name") {
                name = Wide(a.value());
            } else if (n == "value") {
                value = Wide(a.value());
            } else {
                Report(src.label, Line(src, node), L"Default",
                       L"unknown attribute '" + Wide(a.name()) + L"'");
            }
        }
        // A name is required; an absent value is passed on as an empty list.
        if (name.empty()) {
            Report(src.label, Line(src, node), L"Default", L"no name");
        } else if (manager_) {
            manager_->AddDefaultAttributeList(name, value);
        }
    }

    std::unique_ptr<CControlUI> CreateByName(const CDuiString& name) {
        // The element name becomes a class name: <Button> looks up "CButtonUI". The callback is
        // asked only when the factory has no such class.
        if (auto control = CControlFactory::GetInstance()->CreateControl(L"C" + name + L"UI")) {
            return control;
        }
        if (callback_) {
            return std::unique_ptr<CControlUI>(callback_->CreateControl(name));
        }
        return nullptr;
    }

    // Steps run in this order: budget, depth, creation, charging one control, Default list, the
    // element's own attributes, then children. Own attributes follow the Defaults, so they are
    // applied later and override them through SetAttribute.
    std::unique_ptr<CControlUI> BuildControl(SkinSource& src, pugi::xml_node node, int depth) {
        const CDuiString name = Wide(node.name());
        if (exhausted_) {
            return nullptr;
        }
        if (depth > kMaxDepth) {
            Report(src.label, Line(src, node), name, L"nested too deeply; ignored with its children");
            return nullptr;
        }
        std::unique_ptr<CControlUI> control = CreateByName(name);
        if (!control) {
            Report(src.label, Line(src, node), name, L"unknown control class; ignored with its children");
            return nullptr;
        }
        // The control is created before it is charged; if the budget runs out here, unique_ptr
        // destroys it on return.
        if (!Charge(src.label, Line(src, node), name, 1, 0)) {
            return nullptr;
        }
        if (manager_) {
            if (const CDuiString* defaults = manager_->GetDefaultAttributeList(name)) {
                std::vector<CDuiString> unknown;
                // A false result with no unknown names means the list itself is malformed; when
                // unknown names exist, each is reported instead.
                if (!control->ApplyAttributeList(*defaults, &unknown) && unknown.empty()) {
                    Report(src.label, Line(src, node), name, L"malformed Default attribute list");
                }
                for (const CDuiString& u : unknown) {
                    Report(src.label, Line(src, node), name,
                           L"unknown attribute '" + u + L"' in its Default");
                }
            }
        }
        for (pugi::xml_attribute a : node.attributes()) {
            if (!control->SetAttribute(Wide(a.name()), Wide(a.value()))) {
                Report(src.label, Line(src, node), name, L"unknown attribute '" + Wide(a.name()) + L"'");
            }
        }
        // Only CContainerUI controls take children; any child element of another control is
        // reported and skipped.
        auto* container = dynamic_cast<CContainerUI*>(control.get());
        for (pugi::xml_node child : node.children()) {
            // Once the budget is exhausted the remaining children are not visited.
            if (exhausted_) {
                break;
            }
            if (child.type() != pugi::node_element) {
                continue;
            }
            if (!container) {
                Report(src.label, Line(src, child), Wide(child.name()),
                       L"<" + name + L"> holds no child controls; ignored");
                continue;
            }
            if (std::string_view(child.name()) == "Include") {
                // An Include adds its controls to this container at this element's depth, as if
                // they were written here.
                Include(src, child, *container, depth);
                continue;
            }
            // A child that failed to build (null) is skipped by AddChild without a further report.
            AddChild(src, child, *container, BuildControl(src, child, depth + 1));
        }
        return control;
    }

    void AddChild(SkinSource& src, pugi::xml_node node, CContainerUI& container,
                  std::unique_ptr<CControlUI> child) {
        // A null child is ignored; a control the container refuses is reported with the
        // container's class.
        if (child && !container.Add(std::move(child))) {
            Report(src.label, Line(src, node), Wide(node.name()),
                   CDuiString(L"not accepted by its container <") + CDuiString(container.GetClass()) + L">");
        }
    }

    void Include(SkinSource& src, pugi::xml_node node, CContainerUI& container, int depth) {
        // The source and count are read first and the limits checked after, so unknown attributes
        // are reported even when the Include is then refused.
        CDuiString source;
        int count = 1;
        for (pugi::xml_attribute a : node.attributes()) {
            const std::string_view n = a.name();
            if (n == "source") {
                source = Wide(a.value());
            } else if (n == "count") {
                count = detail::ParseInt(Wide(a.value()));
            } else {
                Report(src.label, Line(src, node), L"Include",
                       L"unknown attribute '" + Wide(a.name()) + L"'");
            }
        }
        if (include_depth_ >= kMaxIncludeDepth) {
            Report(src.label, Line(src, node), L"Include", L"Includes nested too deeply; ignored");
            return;
        }
        // Out-of-range counts refuse the whole Include: count="0" or count="100" adds nothing.
        if (count < 1 || count > kMaxIncludeCount) {
            Report(src.label, Line(src, node), L"Include", L"count out of range; ignored");
            return;
        }
        // include_depth_ counts Include expansions currently open and is restored afterwards, so
        // sibling Includes start from the same level.
        ++include_depth_;
        for (int i = 0; i < count; ++i) {
            std::shared_ptr<SkinSource> inc =
                Load(STRINGorID(source), src.label, Line(src, node), L"Include");
            if (!inc) {
                // A skin that cannot be loaded stops the remaining repetitions; the report dedup
                // keeps this to one diagnostic.
                break;
            }
            pugi::xml_node top = inc->doc.document_element();
            // An included Window adds each of its element children as a control; any other top
            // element is added as one control.
            if (top && std::string_view(top.name()) == "Window") {
                for (pugi::xml_node child : top.children()) {
                    if (child.type() == pugi::node_element && !exhausted_) {
                        AddChild(*inc, child, container, BuildControl(*inc, child, depth + 1));
                    }
                }
            } else if (top) {
                AddChild(*inc, top, container, BuildControl(*inc, top, depth + 1));
            }
        }
        --include_depth_;
    }

    IDialogBuilderCallback* callback_;
    CPaintManagerUI* manager_;
    std::vector<SkinDiagnostic>& out_;
    int include_depth_ = 0;
    // Parsed files, reused by later Loads of the same name for the rest of the build.
    std::map<CDuiString, std::shared_ptr<SkinSource>> files_;  // by the name asked for
    // Keys of faults already reported, as built by Report.
    std::set<CDuiString> reported_;
    std::size_t controls_ = 0;
    std::size_t bytes_ = 0;
    // Set once either total passes its limit, and never cleared for this Builder.
    bool exhausted_ = false;
};

}  // namespace

std::unique_ptr<CControlUI> CDialogBuilder::Create(STRINGorID xml, const wchar_t* /*type*/,
                                                   IDialogBuilderCallback* callback,
                                                   CPaintManagerUI* manager) {
    // Diagnostics describe only the latest build; the type argument is not used.
    diagnostics_.clear();
    Builder builder(callback, manager, diagnostics_);
    std::shared_ptr<SkinSource> src =
        builder.Load(xml, xml.IsString() ? CDuiString(xml.name()) : CDuiString(), 0, CDuiString());
    if (!src) {
        return nullptr;
    }
    std::unique_ptr<CControlUI> root = builder.BuildDocument(*src);
    // Faults other than the budget still return the tree that could be built; load failures and an
    // exhausted budget return null.
    return builder.Exhausted() ? nullptr : std::move(root);
}

}  // namespace DuiLib
