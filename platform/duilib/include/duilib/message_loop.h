#pragma once
// The UI loop of a thread (CPaintManagerUI::MessageLoop and the modal loops of ShowModal).
//
// One turn: posted and sent messages and due timers are drained from the thread's winmsg queue and
// dispatched; on screen, SDL events are turned into window messages; then every window of the thread
// runs its loop-turn work (queued notifications, removed controls, layout) and paints its dirty region
// once. When nothing is left to do the loop sleeps until a message, an event or the next timer: on
// screen in SDL_WaitEventTimeout (a post from any thread wakes it through winmsg's wake hook), headless
// in winmsg::MsgWaitForFds. A quit (winmsg::PostQuitMessage) ends the main loop with its code; a modal
// loop that meets it ends too and posts the quit again for the loop below it.
//
// Threads: the calling thread's loop only.

#include <cstdint>

namespace DuiLib {

struct LoopStats {
    std::uint64_t turns = 0;       // turns run by the loops of this thread
    std::uint64_t idle_wakes = 0;  // turns after a sleep that found no message, event, timer or work
};

LoopStats GetLoopStats();

}  // namespace DuiLib
