#pragma once
// CControlFactory: the process-wide registry of control classes, name -> creator. The skin builder asks it
// for "C" + element name + "UI" ("CButtonUI" for <Button>); the toolkit's own controls are registered
// when the factory is first used, custom controls register at start-up (RegistControl).
//
// Threads: any thread; registration and lookup are guarded.

#include <duilib/control.h>

#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace DuiLib {

class CControlFactory {
public:
    using CreateClass = CControlUI* (*)();

    static CControlFactory* GetInstance();

    // A new control of the class, or null for a class nobody registered. The caller owns it.
    std::unique_ptr<CControlUI> CreateControl(std::wstring_view class_name) const;
    // Registers (or replaces) a class; a null creator removes it.
    void RegistControl(std::wstring_view class_name, CreateClass create);

private:
    CControlFactory();

    mutable std::mutex lock_;
    std::map<CDuiString, CreateClass, std::less<>> classes_;
};

}  // namespace DuiLib
