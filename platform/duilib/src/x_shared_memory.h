#pragma once
// SDL's windows drawn without shared memory where the X server refuses it to the program (ssh -X); the
// program's own XShmQueryExtension (x_shared_memory.cpp) asks the server, in place of libXext's answer.

namespace DuiLib::detail {

// What runs once, the first time the server refuses this program shared memory (on the thread that makes
// SDL's window surface). None unless set.
void SetSharedMemoryRefusedHook(void (*hook)());

}  // namespace DuiLib::detail
