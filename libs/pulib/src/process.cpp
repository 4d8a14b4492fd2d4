#include "pulib/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "own_process_spawn.h"

extern char** environ;

namespace PULIB {
namespace {

// Never destroyed: handles held by static objects may close while the process exits.
std::mutex& ClosedChildrenMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Children whose handles were closed before they ended; only this library waits for them.
std::vector<pid_t>& ClosedChildren() {
    static auto* children = new std::vector<pid_t>;
    return *children;
}

void AddClosedChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(ClosedChildrenMutex());
    ClosedChildren().push_back(pid);
}

pid_t WaitPid(pid_t pid, int* status, int options) {
    pid_t r;
    do {
        r = waitpid(pid, status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The exit code GetExitCode gives for a wait status; false for a status that is no end.
bool ExitCodeOf(int status, uint32_t* exit_code) {
    if (WIFEXITED(status)) {
        *exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        *exit_code = 128u + static_cast<uint32_t>(WTERMSIG(status));
    } else {
        return false;
    }
    return true;
}

// Collects a child that its handle let go of as soon as it ends: nothing else may call this library again
// for a long time (a launcher that opened a web page with xdg-open), and until then every such child would
// stay a zombie. Then on_end hears how it ended.
void CollectWhenEnded(pid_t pid, ProcessHandle::EndedCallback on_end) {
    try {
        std::thread([pid, on_end = std::move(on_end)] {
            int status = 0;
            uint32_t code = 0;
            if (WaitPid(pid, &status, 0) == pid && ExitCodeOf(status, &code) && on_end) {
                on_end(code);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: a later call of this library collects it.
        AddClosedChild(pid);
    }
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Close-on-exec by default. Kernels before 5.3 lack it; waiting then falls back to polling.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// The errno value of a start refused before anything is tried (see StartProcess), else 0.
int RefusedStart(const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder) {
    if (program.empty()) {
        return ENOENT;
    }
    if (HasNul(program) || HasNul(folder) || std::any_of(args.begin(), args.end(), HasNul)) {
        return EINVAL;
    }
    if (!folder.empty()) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return ENOTDIR;
        }
    }
    return 0;
}

// A start that failed with the errno value code: an empty handle, code in error (may be null).
ProcessHandle FailedStart(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
    return ProcessHandle();
}

// Spawn attributes and file actions, destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // stdout_fd, stderr_fd: descriptors that become the child's standard output and error; -1 keeps the
    // caller's.
    int Prepare(const std::string& folder, int stdout_fd, int stderr_fd) {
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        int rc = posix_spawnattr_setsigmask(&attr_, &empty);
        if (rc == 0) {
            // A caller that ignores SIGPIPE or blocks signals must not pass that on to the programs it
            // starts.
            rc = posix_spawnattr_setsigdefault(&attr_, &all);
        }
        if (rc == 0) {
            rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        if (rc == 0 && stdout_fd >= 0) {
            rc = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO);
        }
        if (rc == 0 && stderr_fd >= 0) {
            rc = posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO);
        }
        if (rc == 0 && !folder.empty()) {
            rc = posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
        }
        if (rc == 0) {
            // The single-instance lock, sockets and log files of the caller stay with the caller.
            rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        }
        return rc;
    }

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

void ReapClosedChildren() {
    std::lock_guard<std::mutex> lock(ClosedChildrenMutex());
    auto& children = ClosedChildren();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](pid_t pid) {
                                      int status = 0;
                                      const pid_t r = WaitPid(pid, &status, WNOHANG);
                                      return r == pid || (r < 0 && errno == ECHILD);
                                  }),
                   children.end());
}

ProcessHandle::~ProcessHandle() {
    Close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), collected_(other.collected_), status_(other.status_) {
    other.pid_ = 0;
    other.pidfd_ = -1;
    other.collected_ = false;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        Close();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        collected_ = other.collected_;
        status_ = other.status_;
        other.pid_ = 0;
        other.pidfd_ = -1;
        other.collected_ = false;
    }
    return *this;
}

bool ProcessHandle::Collect(bool block) {
    if (collected_) {
        return true;
    }
    int status = 0;
    if (WaitPid(pid_, &status, block ? 0 : WNOHANG) != pid_) {
        return false;
    }
    collected_ = true;
    status_ = status;
    return true;
}

ProcessHandle::WaitResult ProcessHandle::Wait(uint32_t timeout_ms) {
    if (pid_ <= 0) {
        return WaitResult::kFailed;
    }
    ReapClosedChildren();
    if (collected_) {
        return WaitResult::kExited;
    }
    if (timeout_ms == kWaitInfinite) {
        return Collect(true) ? WaitResult::kExited : WaitResult::kFailed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = WaitPid(pid_, &status, WNOHANG);
        if (r == pid_) {
            collected_ = true;
            status_ = status;
            return WaitResult::kExited;
        }
        if (r < 0) {
            return WaitResult::kFailed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return WaitResult::kTimedOut;
        }
        bool slept = false;
        if (pidfd_ >= 0) {
            pollfd pfd{pidfd_, POLLIN, 0};
            const int r_poll = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
            slept = r_poll >= 0 || errno == EINTR;
        }
        if (!slept) {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

bool ProcessHandle::Kill() {
    if (pid_ <= 0 || collected_) {
        return false;
    }
    // Not collected yet, so the id is still this child's (at worst a zombie): it cannot name another process.
    return kill(pid_, SIGKILL) == 0;
}

bool ProcessHandle::GetExitCode(uint32_t* exit_code) const {
    uint32_t code = 0;
    if (!collected_ || !ExitCodeOf(status_, &code)) {
        return false;
    }
    if (exit_code != nullptr) {
        *exit_code = code;
    }
    return true;
}

void ProcessHandle::Close() {
    Release(nullptr);
}

void ProcessHandle::Release(EndedCallback on_end) {
    const bool held = pid_ > 0;
    if (held) {
        uint32_t code = 0;
        if (!Collect(false)) {
            CollectWhenEnded(pid_, std::move(on_end));
        } else if (on_end && ExitCodeOf(status_, &code)) {
            on_end(code);
        }
    }
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
    pid_ = 0;
    pidfd_ = -1;
    collected_ = false;
    status_ = 0;
    if (held) {
        ReapClosedChildren();
    }
}

ProcessHandle StartProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, int* error) {
    return SpawnProcess(program, args, folder, -1, error, -1);
}

ProcessHandle StartProcessWithOutput(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& folder, int* output_fd, int* error, bool with_stderr,
                                     bool* pipe_failed) {
    int fds[2];
    const bool piped = output_fd != nullptr && pipe2(fds, O_CLOEXEC) == 0;
    if (pipe_failed != nullptr) {
        *pipe_failed = output_fd != nullptr && !piped;
    }
    if (!piped) {
        if (error != nullptr) {
            *error = output_fd == nullptr ? EINVAL : errno;
        }
        return ProcessHandle();
    }
    ProcessHandle child = SpawnProcess(program, args, folder, fds[1], error, with_stderr ? fds[1] : -1);
    close(fds[1]);
    if (!child) {
        close(fds[0]);
        return child;
    }
    *output_fd = fds[0];
    return child;
}

ProcessHandle SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, int stdout_fd, int* error, int stderr_fd) {
    ReapClosedChildren();
    const auto fail = [error](int code) { return FailedStart(error, code); };
    if (const int refused = RefusedStart(program, args, folder); refused != 0) {
        return fail(refused);
    }
    SpawnSetup setup;
    if (const int rc = setup.Prepare(folder, stdout_fd, stderr_fd); rc != 0) {
        return fail(rc);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const bool search_path = program.find('/') == std::string::npos;
    const int rc =
        search_path ? posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
                    : posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) {
        return fail(rc);
    }
    if (error != nullptr) {
        *error = 0;
    }
    return ProcessHandle(pid, OpenPidFd(pid));
}

ProcessHandle StartOwnProcess(const std::string& program, const std::vector<std::string>& args,
                              int* output_fd, int* error) {
    ReapClosedChildren();
    const auto fail = [error](int code) { return FailedStart(error, code); };
    if (const int refused = RefusedStart(program, args, ""); refused != 0) {
        return fail(refused);
    }
    if (detail::OwnProcessesEnded()) {
        return fail(ECANCELED);
    }
    int fds[2] = {-1, -1};
    if (output_fd != nullptr && pipe2(fds, O_CLOEXEC) != 0) {
        return fail(errno);
    }
    pid_t pid = 0;
    const int rc = detail::SpawnOwnProcess(program, args, fds[1], &pid);
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    if (rc != 0) {
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        return fail(rc);
    }
    if (output_fd != nullptr) {
        *output_fd = fds[0];
    }
    if (error != nullptr) {
        *error = 0;
    }
    ProcessHandle child(pid, OpenPidFd(pid));
    detail::NoteOwnProcess(child.pidfd_);
    return child;
}

}  // namespace PULIB
