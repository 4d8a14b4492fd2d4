#pragma once
// How the starts of the test kit (Spawn, and SpawnWithUnansweredNameLookups in xvfb.cpp) hand the programs
// they start to the watch of the running case (spawn.cpp): each program gets a mark of its own in its
// environment, which whatever it starts or forks inherits, and is pinned by a pidfd until the case's end.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testkit {

// The environment of the next program: `env` (this process's when not given) with a new mark in place of
// any mark it holds (one a test process started by another test kit inherited). `mark` receives the
// mark's entry, for WatchProgram.
std::vector<std::string> MarkedEnvironment(const std::optional<std::vector<std::string>>& env,
                                           std::string* mark);

// Called at once after the start of a program whose environment holds `mark` (an unreaped child of this
// process, so `pid` is still its own): the running case's end watches it, and RunningOf knows it.
void WatchProgram(pid_t pid, const std::string& mark);

}  // namespace testkit
