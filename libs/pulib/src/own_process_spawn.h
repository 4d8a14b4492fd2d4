#pragma once
// The making of an own process (StartOwnProcess, process.h) and the list of those that run, which
// EndOwnProcesses ends.

#include <sys/types.h>

#include <string>
#include <vector>

namespace PULIB::detail {

// Starts program with args in a process tied to the calling thread (PR_SET_PDEATHSIG) and put in a group of
// its own, as process.h describes; stdout_fd (when not -1) becomes its standard output. 0 with *pid set, or
// the errno value of the failure (no process is left then).
int SpawnOwnProcess(const std::string& program, const std::vector<std::string>& args, int stdout_fd,
                    pid_t* pid);

// Whether EndOwnProcesses has run.
bool OwnProcessesEnded();

// Notes the own process behind pidfd (a descriptor of the caller's, which the list duplicates) for
// EndOwnProcesses; one noted after it has run is ended at once.
void NoteOwnProcess(int pidfd);

}  // namespace PULIB::detail
