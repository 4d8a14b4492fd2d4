#pragma once
// Helpers for the toolkit's tests: build a window's tree from XML text, dump a tree, record notifications.

#include <duilib/duilib.h>
#include <gtest/gtest.h>
#include <pulib/strings.h>

#include <string>
#include <vector>

namespace duitest {

using namespace DuiLib;

// A window without a window: a paint manager of the given client size holding the skin's tree, laid out.
struct SkinWindow {
    explicit SkinWindow(const std::wstring& xml, SIZE client = {400, 300},
                        IDialogBuilderCallback* callback = nullptr) {
        auto root = builder.Create(xml.c_str(), nullptr, callback, &pm);
        if (root) {
            pm.AttachDialog(std::move(root));
        }
        pm.SetClientSize(client);
        pm.RunLoopTurnWork();
    }

    CControlUI* Find(const wchar_t* name) { return pm.FindControl(name); }
    template <class T>
    T* Find(const wchar_t* name) {
        return dynamic_cast<T*>(pm.FindControl(name));
    }
    RECT Pos(const wchar_t* name) {
        CControlUI* c = pm.FindControl(name);
        EXPECT_NE(c, nullptr) << PULIB::WideToUtf8(name);
        return c ? c->GetPos() : RECT{};
    }

    CPaintManagerUI pm;
    CDialogBuilder builder;
};

// "ClassUI(name)[child, child]" for a whole tree; hidden controls are marked with a "-".
inline std::string Dump(CControlUI* c) {
    if (!c) {
        return "null";
    }
    std::string out = (c->IsVisible() ? "" : "-") + PULIB::WideToUtf8(std::wstring(c->GetClass()));
    if (!c->GetName().empty()) {
        out += "(" + PULIB::WideToUtf8(c->GetName()) + ")";
    }
    if (auto* box = dynamic_cast<CContainerUI*>(c); box && box->GetCount() > 0) {
        out += "[";
        for (int i = 0; i < box->GetCount(); ++i) {
            out += (i ? " " : "") + Dump(box->GetItemAt(i));
        }
        out += "]";
    }
    return out;
}

// Records every notification as "type:sender[:wParam:lParam]".
class Recorder : public INotifyUI {
public:
    explicit Recorder(CPaintManagerUI& pm, bool with_params = false) : pm_(pm), with_params_(with_params) {
        pm_.AddNotifier(this);
    }
    ~Recorder() { pm_.RemoveNotifier(this); }
    void Notify(TNotifyUI& msg) override {
        std::string line = PULIB::WideToUtf8(msg.sType) + ":" +
                           (msg.pSender ? PULIB::WideToUtf8(msg.pSender->GetName()) : std::string("null"));
        if (with_params_) {
            line += ":" + std::to_string(msg.wParam) + ":" + std::to_string(msg.lParam);
        }
        seen.push_back(line);
    }
    std::vector<std::string> seen;

private:
    CPaintManagerUI& pm_;
    bool with_params_;
};

}  // namespace duitest

namespace DuiLib {
inline void PrintTo(const RECT& r, std::ostream* os) {
    *os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace DuiLib
