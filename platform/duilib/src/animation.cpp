/*
 * Runs frame-counted animations for one control on top of the paint manager's per-control timers,
 * keyed by animation id. StartAnimation starts a timer under the id and records a run. Each
 * OnAnimationElapse call advances that run by one frame and calls the start, step and stop hooks.
 * A generation number stamped on each run lets an elapse that calls a hook notice whether the hook
 * stopped or restarted the same id.
 */
#include <duilib/animation.h>
#include <duilib/paint_manager.h>

#include <algorithm>

namespace DuiLib {

CUIAnimation::CUIAnimation(CControlUI* owner) : owner_(owner) {}

CUIAnimation::~CUIAnimation() {
    StopAllAnimations();
}

CUIAnimation::Data* CUIAnimation::Find(unsigned id) {
    auto it =
        std::find_if(animations_.begin(), animations_.end(), [id](const Data& d) { return d.id == id; });
    return it == animations_.end() ? nullptr : &*it;
}

const CUIAnimation::Data* CUIAnimation::Find(unsigned id) const {
    return const_cast<CUIAnimation*>(this)->Find(id);
}

// Stopping first means a restart replaces the old run and its timer. A failed start therefore
// leaves no animation under the id.
bool CUIAnimation::StartAnimation(unsigned id, unsigned interval_ms, int frames, bool loop) {
    StopAnimation(id);
    CPaintManagerUI* manager = owner_ ? owner_->GetManager() : nullptr;
    if (!manager || frames < 1 || !manager->SetTimer(owner_, id, interval_ms)) {
        return false;
    }
    animations_.push_back(Data{id, frames, 0, loop, true, ++next_generation_});
    return true;
}

void CUIAnimation::StopAnimation(unsigned id) {
    auto it =
        std::find_if(animations_.begin(), animations_.end(), [id](const Data& d) { return d.id == id; });
    if (it == animations_.end()) {
        return;
    }
    animations_.erase(it);
    if (CPaintManagerUI* manager = owner_ ? owner_->GetManager() : nullptr) {
        manager->KillTimer(owner_, id);
    }
}

void CUIAnimation::StopAllAnimations() {
    // Each StopAnimation call erases the last entry and kills its timer, so the loop shrinks the
    // list by one per pass and ends.
    while (!animations_.empty()) {
        StopAnimation(animations_.back().id);
    }
}

bool CUIAnimation::IsAnimationRunning(unsigned id) const {
    return Find(id) != nullptr;
}

int CUIAnimation::GetCurrentFrame(unsigned id) const {
    const Data* d = Find(id);
    return d ? d->current : -1;
}

// Frames run from 0 to total inclusive. With frames = 3, the step hook is called with frame 0, 1,
// 2 and 3, four ticks in all, and the stop handling runs on the fourth.
bool CUIAnimation::OnAnimationElapse(unsigned id) {
    Data* d = Find(id);
    if (!d) {
        return false;
    }
    // The hooks may stop or restart this animation: look it up again after each one.
    const unsigned generation = d->generation;
    const auto same = [&]() -> Data* {
        Data* now = Find(id);
        return now && now->generation == generation ? now : nullptr;
    };
    const int total = d->total;
    const int frame = d->current;
    if (frame == 0) {
        const bool first = d->first_loop;
        d->first_loop = false;
        OnAnimationStart(id, first);
        if (!same()) {
            return true;
        }
    }
    OnAnimationStep(total, frame, id);
    if (!same()) {
        return true;
    }
    // A one-shot run is removed before OnAnimationStop, so IsAnimationRunning is already false
    // inside that hook. A looping run is reset to 0 after the hook, so its next tick calls
    // OnAnimationStart with first set to false.
    if (frame >= total) {
        const bool loop = same()->loop;
        if (!loop) {
            StopAnimation(id);
        }
        OnAnimationStop(id);
        if (Data* again = same()) {
            again->current = 0;
        }
        return true;
    }
    same()->current = frame + 1;
    return true;
}

}  // namespace DuiLib
