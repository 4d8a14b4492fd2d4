#pragma once
// Starting child programs with an argument vector, and waiting for them.
//
// Programs are started with posix_spawn and never through a shell. The child gets the caller's
// environment and standard streams, default signal handling and an empty signal mask, and none of the
// caller's other file descriptors (lock files and sockets stay with the caller).
//
// Ownership: a ProcessHandle owns the right to collect its child's exit status. Closing a handle (or
// dropping it) does not end the child; a child that is still running then is collected by a thread of this
// library as soon as it ends (one thread per such child, blocked until then), so it never stays a zombie.
// Only when no thread can be started is it left to a later call of this library (any start, close, wait
// or process lookup).
//
// Threads: a handle is used by one thread at a time; different handles and the free functions may be
// used from any thread. Nothing here logs or throws.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace PULIB {

// Waits without a time limit.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

class ProcessHandle {
public:
    enum class WaitResult { kExited, kTimedOut, kFailed };
    // Told how a child that its handle let go of ended: its exit code as GetExitCode gives it.
    using EndedCallback = std::function<void(uint32_t exit_code)>;

    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Whether the handle holds a started process.
    explicit operator bool() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Waits at most timeout_ms milliseconds (kWaitInfinite: no limit) for the child to end. kExited once
    // it has ended (also on every later call); kFailed for an empty handle or when the status cannot be
    // collected (for example when SIGCHLD is ignored).
    WaitResult Wait(uint32_t timeout_ms);

    // After Wait gave kExited: true with the exit status (0 to 255), or 128 + the signal number when a
    // signal ended the child. False while the child has not been collected.
    bool GetExitCode(uint32_t* exit_code) const;

    // Ends the child at once (SIGKILL) while it has not been collected; Wait then collects it. False for an
    // empty handle, a child already collected, or when the signal cannot be sent.
    bool Kill();

    // Lets go of the child without ending it; the handle becomes empty.
    void Close();
    // Close, and on_end (may be empty) hears how the child ended: on the collecting thread of this library
    // when it is still running, at once on the caller's thread when it has ended already. Not called when
    // the child's end cannot be collected (no thread could be started, or another waiter took it).
    void Release(EndedCallback on_end);

private:
    friend ProcessHandle SpawnProcess(const std::string&, const std::vector<std::string>&, const std::string&,
                                      int, int*, int);
    friend ProcessHandle StartOwnProcess(const std::string&, const std::vector<std::string>&, int*, int*);
    ProcessHandle(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    bool Collect(bool block);

    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool collected_ = false;
    int status_ = 0;
};

// Starts program with args as argv[1...] (argv[0] is program). A program without a '/' is searched in
// PATH; a relative path with '/' is taken from folder. folder is the child's working folder; empty keeps
// the caller's. Returns an empty handle on failure and then stores the errno value in error (may be
// null): ENOENT for a missing program (an empty one included), ENOTDIR when folder is not an existing
// folder, EACCES, ENOEXEC, ... A NUL inside program, folder or an argument is refused with EINVAL.
ProcessHandle StartProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, int* error);

// As StartProcess, with the child's standard output going into a new pipe whose reading end (close-on-exec)
// is stored in output_fd; the caller reads it to its end and closes it. With with_stderr the child's
// standard error goes into the same pipe, interleaved as the child writes. output_fd is untouched on
// failure; a null output_fd fails with EINVAL. pipe_failed, when given, tells whether the failure was the
// pipe's (no child was tried then).
ProcessHandle StartProcessWithOutput(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& folder, int* output_fd, int* error,
                                     bool with_stderr = false, bool* pipe_failed = nullptr);

// StartProcess with stdout_fd (when not -1) as the child's standard output and stderr_fd (when not -1) as
// its standard error.
ProcessHandle SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, int stdout_fd, int* error, int stderr_fd);

// A program that is part of the caller itself (a dialog of its window: the folder picker, a message box),
// rather than one started for the user (the game, a browser, the updater, an installer), which must
// outlive the caller and is started with StartProcess. It is started as StartProcess starts a program (an
// argument vector, PATH searched for a name without '/', the caller's environment and working folder,
// default handling of every signal and none blocked, no descriptor beyond the standard three; with
// output_fd given, its standard output goes into a new pipe as StartProcessWithOutput's does), and further:
//   - the kernel ends it (SIGKILL) when the thread that started it ends, and so when the caller's process
//     ends, however it ends (its own end, a kill, a crash); a caller that ends while it starts leaves none;
//   - it runs in a process group of its own: a signal to the caller's group (Ctrl-C in its terminal, a
//     session's end) reaches the caller alone, whose end then ends it, rather than racing that end;
//   - EndOwnProcesses ends it at once.
// No code of the caller runs in the new process before the program does: it is made as posix_spawn makes
// one (a process that shares the caller's memory, the caller's thread stopped until the exec), never by
// fork, so a caller with threads (whose locks, a sanitizer's allocator's among them, another thread may
// hold at that moment) cannot hang in it. Errors as StartProcess's, and ECANCELED once EndOwnProcesses
// has run. The thread that starts it should be the one that waits for it.
ProcessHandle StartOwnProcess(const std::string& program, const std::vector<std::string>& args,
                              int* output_fd, int* error);

// The caller's end: every own process that still runs is ended (SIGKILL), and every later StartOwnProcess
// fails with ECANCELED (a start that races this call is ended too). It only signals and never waits; the
// threads that wait for those processes see them end. Any thread; later calls change nothing.
void EndOwnProcesses();

// Collects the exit status of children whose handles were closed while they ran and that have ended
// since. The library calls it itself; callers need not.
void ReapClosedChildren();

}  // namespace PULIB
