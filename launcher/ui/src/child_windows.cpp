/*
 * Keeps a list of registered windows for each child window kind, each with optional show and idle
 * hooks; the newest entry of a kind is the one Get returns and ShowKind acts on. Register hands
 * back a move-only Registration that removes its entry when it is reset or destroyed. The
 * Registration holds only a weak pointer to the table, so one that outlives its ChildWindows
 * removes nothing. HideAll and ShowAll walk the kinds in fixed orders, and NotifyIdle passes the
 * idle state to every entry that has a hook.
 */
#include "ui/child_windows.h"

#include <algorithm>
#include <utility>

namespace GAMELAUNCHER {

ChildWindows::Registration::Registration(std::weak_ptr<Table> owner, ChildWindowKind kind,
                                         std::shared_ptr<Entry> entry)
    : owner_(std::move(owner)), kind_(kind), entry_(std::move(entry)) {}

ChildWindows::Registration::Registration(Registration&& other) noexcept
    : owner_(std::exchange(other.owner_, {})), kind_(other.kind_), entry_(std::exchange(other.entry_, {})) {}

ChildWindows::Registration& ChildWindows::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The entry this registration held leaves the table before the other registration's entry
        // is taken over.
        Reset();
        owner_ = std::exchange(other.owner_, {});
        kind_ = other.kind_;
        entry_ = std::exchange(other.entry_, {});
    }
    return *this;
}

ChildWindows::Registration::~Registration() {
    Reset();
}

void ChildWindows::Registration::Reset() {
    if (auto table = owner_.lock()) {
        // Each Register call makes a new shared Entry, so erasing by pointer removes only this
        // registration's entry.
        std::erase(table->at(static_cast<std::size_t>(kind_)), entry_);
    }
    owner_.reset();
    entry_.reset();
}

ChildWindows::ChildWindows() : table_(std::make_shared<Table>()) {}

ChildWindows::Registration ChildWindows::Register(ChildWindowKind kind, DuiLib::HWND window,
                                                  ChildWindowHooks hooks) {
    auto entry = std::make_shared<Entry>(Entry{window, std::move(hooks)});
    // The entry is appended, so the newest registration of a kind sits at the back, where Get and
    // ShowKind look.
    table_->at(static_cast<std::size_t>(kind)).push_back(entry);
    return Registration(table_, kind, std::move(entry));
}

DuiLib::HWND ChildWindows::Get(ChildWindowKind kind) const {
    const auto& entries = table_->at(static_cast<std::size_t>(kind));
    return entries.empty() ? DuiLib::HWND{} : entries.back()->window;
}

void ChildWindows::ShowKind(ChildWindowKind kind, bool show) {
    // A copy: a hook may end a registration while it runs.
    const auto entries = table_->at(static_cast<std::size_t>(kind));
    if (entries.empty()) {
        return;
    }
    const auto& entry = entries.back();
    // A show hook replaces the default show; without one, the window is shown or hidden directly,
    // and only if it still exists.
    if (entry->hooks.show) {
        entry->hooks.show(show);
    } else if (DuiLib::IsWindow(entry->window)) {
        DuiLib::ShowWindow(entry->window, show, show);
    }
}

void ChildWindows::HideAll() {
    for (const ChildWindowKind kind :
         {ChildWindowKind::kSettings, ChildWindowKind::kCloseChoice, ChildWindowKind::kMsgBox,
          ChildWindowKind::kVerBox, ChildWindowKind::kInstallDir, ChildWindowKind::kUpdateBox}) {
        ShowKind(kind, false);
    }
}

void ChildWindows::ShowAll() {
    for (const ChildWindowKind kind :
         {ChildWindowKind::kSettings, ChildWindowKind::kInstallDir, ChildWindowKind::kCloseChoice,
          ChildWindowKind::kMsgBox, ChildWindowKind::kVerBox, ChildWindowKind::kUpdateBox}) {
        ShowKind(kind, true);
    }
}

void ChildWindows::NotifyIdle(bool idle) {
    // The table is copied first, so a hook that registers or removes an entry does not disturb the
    // loop.
    for (const auto& entries : Table(*table_)) {
        for (const auto& entry : entries) {
            if (entry->hooks.idle_changed) {
                entry->hooks.idle_changed(idle);
            }
        }
    }
}

}  // namespace GAMELAUNCHER
