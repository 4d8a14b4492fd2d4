#pragma once
// CUIAnimation: frame animations of one control, each on the control's timer of the same id.
//
// StartAnimation(id, interval, frames, loop) sets the owner's timer `id` to `interval` ms. The owner's
// timer handling passes each tick to OnAnimationElapse(id), which calls the hooks:
//   tick 1            OnAnimationStart(id, first_loop), then OnAnimationStep(frames, 0, id)
//   tick k (k <= n+1) OnAnimationStep(frames, k - 1, id)
//   tick n + 1        OnAnimationStep(frames, frames, id) is the last frame, then OnAnimationStop(id); the
//                     timer is killed, or with loop the next tick starts at frame 0 again.
// So an animation of n frames shows the frames 0 to n (n + 1 ticks), frame n being the last.
//
// StopAnimation kills the timer and forgets the animation without calling OnAnimationStop. Starting an id
// that runs stops it first. The hooks may start or stop animations, their own included.
//
// Threads: the owner's, which is its paint manager's home thread. Without a paint manager (no window) no
// timer can be set: StartAnimation returns false and nothing runs.

#include <duilib/control.h>

#include <vector>

namespace DuiLib {

class CUIAnimation {
public:
    explicit CUIAnimation(CControlUI* owner);
    virtual ~CUIAnimation();
    CUIAnimation(const CUIAnimation&) = delete;
    CUIAnimation& operator=(const CUIAnimation&) = delete;

    // False without a window, or for fewer than 1 frame.
    bool StartAnimation(unsigned id, unsigned interval_ms, int frames, bool loop = false);
    void StopAnimation(unsigned id);
    void StopAllAnimations();
    bool IsAnimationRunning(unsigned id) const;
    // The frame the next tick shows, or -1 when the animation does not run.
    int GetCurrentFrame(unsigned id) const;

    // One tick of the animation `id`; the owner calls it for its timer events. False for an id that does
    // not run (the tick is not an animation's).
    bool OnAnimationElapse(unsigned id);

protected:
    virtual void OnAnimationStart(unsigned id, bool first_loop) {
        (void)id;
        (void)first_loop;
    }
    virtual void OnAnimationStep(int total, int current, unsigned id) = 0;
    virtual void OnAnimationStop(unsigned id) { (void)id; }

private:
    struct Data {
        unsigned id = 0;
        int total = 0;
        int current = 0;
        bool loop = false;
        bool first_loop = true;
        unsigned generation = 0;  // tells a restarted animation from the one a hook replaced
    };
    Data* Find(unsigned id);
    const Data* Find(unsigned id) const;

    CControlUI* owner_;
    std::vector<Data> animations_;
    unsigned next_generation_ = 0;
};

}  // namespace DuiLib
