/*
 * Owns a window's control tree and the registries used to find and address its controls: names,
 * option groups, focus, notifiers, queued notifications, fonts and default attributes. Most
 * changes only mark work. NeedUpdate, Invalidate, queued notifications and delayed cleanup call
 * the wake_ callback. RunLoopTurnWork then delivers the queue, destroys removed controls and lays
 * out, and Paint draws the accumulated dirty rectangle. Apart from the process-wide skin folders,
 * the asserting methods expect the thread that created the manager. A control leaving the tree
 * passes through ReapObjects, which drops each pointer the manager holds to it.
 */
#include <duilib/display.h>
#include <duilib/paint_manager.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <mutex>

#include "image_prefetch.h"
#include "tqn/clock.h"

namespace DuiLib {

namespace {

// Process-wide and shared by every manager, so it is the only state guarded by a mutex.
struct SkinFolders {
    std::mutex lock;
    CDuiString instance_path;
    CDuiString resource_path;
};

SkinFolders& Folders() {
    static SkinFolders folders;
    return folders;
}

// Gives "C:\skin" the form "C:/skin/", so callers can append file names; an empty path stays
// empty.
CDuiString WithTrailingSlash(std::wstring_view path) {
    CDuiString out(path);
    std::replace(out.begin(), out.end(), L'\\', L'/');
    if (!out.empty() && out.back() != L'/') {
        out.push_back(L'/');
    }
    return out;
}

}  // namespace

int CDPI::GetMainMonitorDPI() {
    return ::DuiLib::GetMainMonitorDPI();
}

// Nonpositive values are ignored. For example, 144 DPI gives a scale of MulDiv(144, 100, 96) = 150
// percent.
void CDPI::SetDPI(int dpi) {
    if (dpi <= 0) {
        return;
    }
    dpi_ = dpi;
    scale_ = MulDiv(dpi, 100, 96);
}

// The inverse of SetDPI: a scale of 125 percent gives 120 DPI.
void CDPI::SetScale(int percent) {
    if (percent <= 0) {
        return;
    }
    scale_ = percent;
    dpi_ = MulDiv(percent, 96, 100);
}

CPaintManagerUI::CPaintManagerUI() : home_(std::this_thread::get_id()) {}

CPaintManagerUI::~CPaintManagerUI() {
    // The tree goes while the registries it reaps itself from still exist.
    async_notify_.clear();
    in_flight_ = nullptr;
    focus_ = nullptr;
    root_.reset();
    delayed_cleanup_.clear();
    prefetch_.reset();
}

// Stored normalized, with forward slashes and a trailing slash.
void CPaintManagerUI::SetInstancePath(std::wstring_view path) {
    auto& f = Folders();
    std::lock_guard lock(f.lock);
    f.instance_path = WithTrailingSlash(path);
}

CDuiString CPaintManagerUI::GetInstancePath() {
    auto& f = Folders();
    std::lock_guard lock(f.lock);
    return f.instance_path;
}

void CPaintManagerUI::SetResourcePath(std::wstring_view path) {
    auto& f = Folders();
    std::lock_guard lock(f.lock);
    f.resource_path = WithTrailingSlash(path);
}

CDuiString CPaintManagerUI::GetResourcePath() {
    auto& f = Folders();
    std::lock_guard lock(f.lock);
    return f.resource_path;
}

void CPaintManagerUI::AssertHomeThread() const {
    assert(IsHomeThread() && "a paint manager is used on its home thread only");
}

// Flagging the root makes the next UpdateLayout lay out the whole tree again at the new size, and
// the whole new client area is repainted.
void CPaintManagerUI::SetClientSize(SIZE size) {
    AssertHomeThread();
    if (size == client_size_) {
        return;
    }
    client_size_ = size;
    if (root_) {
        root_->NeedUpdate();
    }
    NeedUpdate();
    Invalidate();
}

void CPaintManagerUI::SetDPI(int dpi) {
    AssertHomeThread();
    dpi_.SetDPI(dpi);
    if (root_) {
        root_->NeedUpdate();
    }
    NeedUpdate();
    Invalidate();
}

// The old tree is reaped control by control (the predicate returns false, so every control is
// visited) and detached from the manager. It is then handed to the delayed cleanup instead of
// being destroyed here. Setting first_layout_ makes the next UpdateLayout send windowinit for the
// new tree.
bool CPaintManagerUI::AttachDialog(std::unique_ptr<CControlUI> root) {
    AssertHomeThread();
    if (!root) {
        return false;
    }
    if (root_) {
        CControlUI* old = root_.get();
        old->FindControl(
            [this](CControlUI* c) {
                ReapObjects(c);
                return false;
            },
            UIFIND_ALL);
        old->SetManager(nullptr, nullptr, false);
        AddDelayedCleanup(std::move(root_));
    }
    root_ = std::move(root);
    first_layout_ = true;
    root_->SetManager(this, nullptr, true);
    root_->NeedUpdate();
    NeedUpdate();
    Invalidate();
    return true;
}

// try_emplace keeps the first control registered under a name. A later control with the same name
// is found only through the tree search in FindControl.
void CPaintManagerUI::InitControl(CControlUI* control) {
    if (!control->GetName().empty()) {
        names_.try_emplace(control->GetName(), control);
    }
}

// Removes the control from focus, input state (hover, pushed, tooltip, timers), the name index
// (only if the entry points at this control), every option group and the queued notifications.
// Messages in a batch being delivered are handled below.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
    if (focus_ == control) {
        focus_ = nullptr;
    }
    ReapInput(control);
    if (!control->GetName().empty()) {
        auto it = names_.find(control->GetName());
        if (it != names_.end() && it->second == control) {
            names_.erase(it);
        }
    }
    for (auto& [group, members] : option_groups_) {
        std::erase(members, control);
    }
    std::erase_if(async_notify_, [control](const TNotifyUI& m) { return m.pSender == control; });
    if (in_flight_) {
        // Only those not delivered yet: the one being delivered keeps its sender until its handlers end.
        for (std::size_t i = in_flight_next_; i < in_flight_->size(); ++i) {
            TNotifyUI& m = (*in_flight_)[i];
            if (m.pSender == control) {
                m.pSender = nullptr;
                m.sType.clear();  // marks it dropped
            }
        }
    }
}

// The old entry goes only if it names this control, and the new name does not displace another
// control already holding it.
void CPaintManagerUI::RenameControl(CControlUI* control, std::wstring_view old_name) {
    if (!old_name.empty()) {
        auto it = names_.find(CDuiString(old_name));
        if (it != names_.end() && it->second == control) {
            names_.erase(it);
        }
    }
    if (!control->GetName().empty()) {
        names_.try_emplace(control->GetName(), control);
    }
}

// A null pointer is ignored. A queued control is destroyed at the next ProcessDelayedCleanup,
// which the wake asks the loop to run.
void CPaintManagerUI::AddDelayedCleanup(std::unique_ptr<CControlUI> control) {
    if (control) {
        delayed_cleanup_.push_back(std::move(control));
        if (wake_) {
            wake_();
        }
    }
}

void CPaintManagerUI::ProcessDelayedCleanup() {
    AssertHomeThread();
    // Destructors may remove more controls; they wait for the next turn.
    auto batch = std::move(delayed_cleanup_);
    // Clearing leaves the member empty and ready for controls that destructors queue while the
    // batch is destroyed.
    delayed_cleanup_.clear();
    batch.clear();
}

// An empty name returns null. The index is tried first; on a miss, the tree is searched (self
// first) and a hit is cached. A name nobody holds is not cached, so each lookup of it walks the
// tree again.
CControlUI* CPaintManagerUI::FindControl(std::wstring_view name) const {
    AssertHomeThread();
    if (name.empty()) {
        return nullptr;
    }
    CDuiString key(name);
    if (auto it = names_.find(key); it != names_.end()) {
        return it->second;
    }
    // A name whose first holder left the tree may still be held by another control.
    CControlUI* found = root_ ? FindSubControlByName(root_.get(), name) : nullptr;
    if (found) {
        names_.emplace(std::move(key), found);
    }
    return found;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    AssertHomeThread();
    return root_ ? FindSubControlByPoint(root_.get(), pt) : nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, std::wstring_view name) const {
    if (!parent) {
        return nullptr;
    }
    return parent->FindControl([name](CControlUI* c) { return c->GetName() == name; },
                               UIFIND_ALL | UIFIND_ME_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* parent, POINT pt) const {
    if (!parent) {
        return nullptr;
    }
    // The predicate accepts anything, so the flags decide: the topmost visible control that takes
    // hit tests at the point.
    return parent->FindControl([](CControlUI*) { return true; },
                               UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST, pt);
}

// The predicate always returns false, so the walk visits every control and collects those whose
// class name matches exactly.
std::vector<CControlUI*> CPaintManagerUI::FindSubControlsByClass(CControlUI* parent,
                                                                 std::wstring_view class_name) const {
    std::vector<CControlUI*> found;
    if (parent) {
        parent->FindControl(
            [&](CControlUI* c) {
                if (c->GetClass() == class_name) {
                    found.push_back(c);
                }
                return false;
            },
            UIFIND_ALL | UIFIND_ME_FIRST);
    }
    return found;
}

void CPaintManagerUI::AddOptionGroup(std::wstring_view group, CControlUI* control) {
    // operator[] creates a group on first use. A control already in the group is not added twice.
    auto& members = option_groups_[CDuiString(group)];
    if (std::find(members.begin(), members.end(), control) == members.end()) {
        members.push_back(control);
    }
}

// The pointer stays valid only until the group map changes.
const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(std::wstring_view group) const {
    auto it = option_groups_.find(group);
    return it == option_groups_.end() ? nullptr : &it->second;
}

// A group left empty stays in the map.
void CPaintManagerUI::RemoveOptionGroup(std::wstring_view group, CControlUI* control) {
    auto it = option_groups_.find(group);
    if (it != option_groups_.end()) {
        std::erase(it->second, control);
    }
}

// A null control clears the focus, and a control that cannot take focus is refused. focus_ is
// nulled before the kill-focus event, so those handlers see no focus. If one of them set focus
// elsewhere, the !focus_ check below lets that choice stand.
void CPaintManagerUI::SetFocus(CControlUI* control) {
    AssertHomeThread();
    if (control == focus_) {
        return;
    }
    const auto can_take = [this](CControlUI* c) {
        return c && c->GetManager() == this && c->IsVisible() && c->IsEnabled();
    };
    if (control && !can_take(control)) {
        return;
    }
    if (CControlUI* old = focus_) {
        focus_ = nullptr;
        TEventUI event{UIEvent::KillFocus, old, Now(), mouse_pos_};
        old->DoEvent(event);
        SendNotify(old, L"killfocus");
    }
    // A kill-focus handler may have hidden or removed the new control.
    if (control && can_take(control) && !focus_) {
        focus_ = control;
        TEventUI event{UIEvent::SetFocus, control, Now(), mouse_pos_};
        control->DoEvent(event);
        SendNotify(control, L"setfocus");
    }
}

// Returns false for null or for a notifier already present.
bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    if (!notifier || std::find(notifiers_.begin(), notifiers_.end(), notifier) != notifiers_.end()) {
        return false;
    }
    notifiers_.push_back(notifier);
    return true;
}

// Outside a delivery the list is compacted at once.
bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    auto it = std::find(notifiers_.begin(), notifiers_.end(), notifier);
    if (it == notifiers_.end()) {
        return false;
    }
    *it = nullptr;  // compacted after delivery: a notifier may remove itself while notified
    if (delivering_ == 0) {
        std::erase(notifiers_, nullptr);
    }
    return true;
}

// An injected clock, if set, replaces the system millisecond clock.
std::uint64_t CPaintManagerUI::Now() const {
    if (clock_) {
        return clock_();
    }
    return static_cast<std::uint64_t>(tqn::Clock::System().TicksMs());
}

// Timestamp and pointer position are taken when the message is sent, so a queued message carries
// the values from that moment, not from delivery.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
    AssertHomeThread();
    msg.dwTimestamp = Now();
    msg.ptMouse = mouse_pos_;
    if (async) {
        async_notify_.push_back(msg);
        if (wake_) {
            wake_();
        }
        return;
    }
    Deliver(msg);
}

void CPaintManagerUI::SendNotify(CControlUI* sender, std::wstring_view type, WPARAM wparam, LPARAM lparam,
                                 bool async) {
    TNotifyUI msg;
    msg.sType = CDuiString(type);
    msg.pSender = sender;
    msg.wParam = wparam;
    msg.lParam = lparam;
    SendNotify(msg, async);
}

// delivering_ counts nested deliveries, so nulled notifiers are compacted only when the outermost
// delivery ends.
void CPaintManagerUI::Deliver(TNotifyUI& msg) {
    ++delivering_;
    // By index: notifiers added meanwhile are told too, removed ones are skipped (nulled).
    for (std::size_t i = 0; i < notifiers_.size(); ++i) {
        if (INotifyUI* n = notifiers_[i]) {
            n->Notify(msg);
        }
    }
    if (--delivering_ == 0) {
        std::erase(notifiers_, nullptr);
    }
}

void CPaintManagerUI::ProcessAsyncNotify() {
    AssertHomeThread();
    if (async_notify_.empty() || in_flight_) {
        return;  // not re-entered from a handler: a nested loop delivers the rest at its own turn
    }
    // Messages queued while the batch is delivered land in the emptied member and wait for the
    // next turn.
    std::vector<TNotifyUI> batch = std::move(async_notify_);
    async_notify_.clear();
    in_flight_ = &batch;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Set before delivery, so ReapObjects drops only the messages after the current one.
        in_flight_next_ = i + 1;
        // Dropped messages, and any sent with an empty type, are skipped.
        if (!batch[i].sType.empty()) {
            Deliver(batch[i]);
        }
    }
    in_flight_ = nullptr;
}

// Wakes the loop only on the first request; later calls do nothing until UpdateLayout clears the
// flag.
void CPaintManagerUI::NeedUpdate() {
    if (!update_needed_) {
        update_needed_ = true;
        if (wake_) {
            wake_();
        }
    }
}

// Returns true only when a layout ran. The whole tree is laid out when the root is flagged or its
// rectangle differs from the client area.
bool CPaintManagerUI::UpdateLayout() {
    AssertHomeThread();
    if (!root_ || !update_needed_) {
        return false;
    }
    update_needed_ = false;
    const RECT client{0, 0, client_size_.cx, client_size_.cy};
    if (root_->IsUpdateNeeded() || root_->GetPos() != client) {
        root_->SetPos(client, true);
    } else {
        // Only parts of the tree asked for a new layout; a parent's layout covers its children.
        root_->FindControl(
            [](CControlUI* c) {
                if (c->IsUpdateNeeded()) {
                    c->SetPos(c->GetPos(), true);
                }
                return false;
            },
            UIFIND_VISIBLE | UIFIND_ME_FIRST);
    }
    // windowinit is sent synchronously after a tree's first layout, so its handlers see controls
    // already placed.
    if (first_layout_) {
        first_layout_ = false;
        SendNotify(root_.get(), L"windowinit");
    }
    return true;
}

void CPaintManagerUI::Invalidate() {
    Invalidate(RECT{0, 0, client_size_.cx, client_size_.cy});
}

// For example, with a 100 by 50 client area, {90, 40, 200, 80} clips to {90, 40, 100, 50}. The
// loop is woken only when the dirty area was empty.
void CPaintManagerUI::Invalidate(const RECT& rc) {
    const RECT clipped = IntersectRect(rc, RECT{0, 0, client_size_.cx, client_size_.cy});
    if (clipped.IsEmpty()) {
        return;
    }
    const bool was_clean = dirty_.IsEmpty();
    dirty_ = UnionRect(dirty_, clipped);
    if (was_clean && wake_) {
        wake_();
    }
}

void CPaintManagerUI::Paint(IRenderContext& ctx) {
    AssertHomeThread();
    if (dirty_.IsEmpty() || !root_) {
        return;
    }
    const RECT rc = dirty_;
    // Cleared before painting, so an invalidation made while painting asks for another frame. An
    // invisible root still clears the dirty area.
    dirty_ = RECT{};
    ctx.PushClip(rc);
    if (root_->IsVisible()) {
        root_->DoPaint(ctx, rc);
    }
    ctx.PopClip();
}

// Notifications come first, so controls their handlers remove are destroyed, and their layout
// requests applied, in the same turn.
void CPaintManagerUI::RunLoopTurnWork() {
    ProcessAsyncNotify();
    ProcessDelayedCleanup();
    UpdateLayout();
}

// The first font added becomes the default unless a later one is marked as default; a negative
// default_font_ means none.
void CPaintManagerUI::AddFont(int id, TFontInfo font, bool is_default) {
    fonts_[id] = std::move(font);
    if (is_default || default_font_ < 0) {
        default_font_ = id;
    }
}

// An unknown id falls back to the default font, and null comes back if that is missing too.
const TFontInfo* CPaintManagerUI::GetFontInfo(int id) const {
    auto it = fonts_.find(id);
    if (it == fonts_.end()) {
        it = fonts_.find(default_font_);
    }
    return it == fonts_.end() ? nullptr : &it->second;
}

void CPaintManagerUI::AddDefaultAttributeList(std::wstring_view element, std::wstring_view attributes) {
    default_attributes_[CDuiString(element)] = CDuiString(attributes);
}

const CDuiString* CPaintManagerUI::GetDefaultAttributeList(std::wstring_view element) const {
    auto it = default_attributes_.find(element);
    return it == default_attributes_.end() ? nullptr : &it->second;
}

// Without a measurer every text measures as zero size.
SIZE CPaintManagerUI::MeasureText(int font, std::wstring_view text, unsigned style, int width) const {
    return measurer_ ? measurer_->MeasureText(font, text, style, width) : SIZE{};
}

}  // namespace DuiLib
