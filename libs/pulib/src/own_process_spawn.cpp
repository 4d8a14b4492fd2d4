#include "own_process_spawn.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace PULIB::detail {
namespace {

// The new process runs on the caller's memory until its exec, while the caller's thread is stopped: it
// calls nothing but system calls (no allocation, no lock, no errno of its own), and no sanitizer's code
// runs in it, whose state belongs to the stopped thread.
#define PULIB_CHILD_CODE __attribute__((noinline, no_sanitize("address", "undefined", "thread")))

// What the new process needs, all made before it exists. It only reads this, and writes `error`.
struct ChildPlan {
    const char* const* paths = nullptr;  // the program's path, or each of PATH's candidates in turn
    std::size_t path_count = 0;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdout_fd = -1;
    int last_fd = 0;  // the highest descriptor to close where close_range is missing
    pid_t parent = 0;
    int error = 0;  // the errno value of a start that failed, written by the new process
};

// The kernel's sigaction; all zero is SIG_DFL with no flags and no mask on every architecture, whatever
// its field order, and the size is ample for each.
struct KernelSigaction {
    unsigned long words[8];
};

constexpr unsigned long kKernelSigsetSize = 8;  // 64 signals
constexpr int kKernelSignals = 64;
// Exit code of a new process that cannot become the program; the caller sees `error` instead.
constexpr int kStartFailed = 127;

PULIB_CHILD_CODE int RunChild(void* arg) {
    ChildPlan* const plan = static_cast<ChildPlan*>(arg);
    // Every signal is blocked here (the caller blocked them around the start): the handlers go back to
    // their defaults before any can come through, since a handler of the caller's would run on its memory.
    KernelSigaction by_default;
    for (unsigned long& word : by_default.words) {
        word = 0;
    }
    for (long signal = 1; signal <= kKernelSignals; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            syscall(SYS_rt_sigaction, signal, &by_default, nullptr, kKernelSigsetSize);
        }
    }
    // Tied to the starting thread first; a starter that has gone already (the process was reparented)
    // would never take it along.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != plan->parent) {
        plan->error = ECANCELED;
        syscall(SYS_exit_group, kStartFailed);
    }
    syscall(SYS_setpgid, 0, 0);
    if (plan->stdout_fd == STDOUT_FILENO) {
        syscall(SYS_fcntl, STDOUT_FILENO, F_SETFD, 0);
    } else if (plan->stdout_fd >= 0 && syscall(SYS_dup3, plan->stdout_fd, STDOUT_FILENO, 0) < 0) {
        plan->error = errno;
        syscall(SYS_exit_group, kStartFailed);
    }
    // The caller's lock files, sockets and logs stay with the caller.
    bool closed = false;
#ifdef SYS_close_range
    closed = syscall(SYS_close_range, 3, ~0U, 0) == 0;
#endif
    for (int fd = 3; !closed && fd <= plan->last_fd; ++fd) {
        syscall(SYS_close, fd);
    }
    const unsigned long no_signals = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, kKernelSigsetSize);
    // As execvp searches: a candidate that is missing or not allowed gives way to the next one.
    int error = ENOENT;
    bool refused = false;
    for (std::size_t i = 0; i < plan->path_count; ++i) {
        syscall(SYS_execve, plan->paths[i], plan->argv, plan->envp);
        error = errno;
        if (error == EACCES) {
            refused = true;
        } else if (error != ENOENT && error != ENOTDIR) {
            break;
        }
    }
    plan->error = refused && (error == ENOENT || error == ENOTDIR) ? EACCES : error;
    syscall(SYS_exit_group, kStartFailed);
    return kStartFailed;
}

// Where a name without '/' is looked for, in PATH's order (an empty entry is the working folder).
std::vector<std::string> Candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return {program};
    }
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (std::size_t start = 0;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (end == std::string::npos) {
            return candidates;
        }
        start = end + 1;
    }
}

int LastDescriptor() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 65535;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
}

// The own processes that may still run, by a descriptor of each (a pidfd names its process alone, also
// once it has been collected, so none of them can ever signal another process).
struct OwnList {
    std::mutex lock;
    std::vector<int> pidfds;
    std::atomic<bool> ended{false};
};

OwnList& List() {
    static auto* list = new OwnList;  // never destroyed: an end may come during the static destructors
    return *list;
}

void KillByPidFd(int pidfd) {
#ifdef SYS_pidfd_send_signal
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
#else
    (void)pidfd;
#endif
}

// A pidfd is readable once its process has ended.
bool HasEnded(int pidfd) {
    pollfd ended{pidfd, POLLIN, 0};
    return poll(&ended, 1, 0) == 1;
}

constexpr std::size_t kStackSize = 64 * 1024;

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone. A ThreadSanitizer build intercepts `clone` as a fork: its steps for the child
// would run on this process's memory (CLONE_VM) and mark this process itself as a forked child, whose next
// thread then ends it.
CloneFunction LibcClone() {
    static const CloneFunction found = [] {
        void* const libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* const own = libc != nullptr ? dlsym(libc, "clone") : nullptr;
        return own != nullptr ? reinterpret_cast<CloneFunction>(own) : &clone;
    }();
    return found;
}

}  // namespace

int SpawnOwnProcess(const std::string& program, const std::vector<std::string>& args, int stdout_fd,
                    pid_t* pid) {
    const std::vector<std::string> candidates = Candidates(program);
    std::vector<const char*> paths;
    for (const std::string& candidate : candidates) {
        paths.push_back(candidate.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ChildPlan plan;
    plan.paths = paths.data();
    plan.path_count = paths.size();
    plan.argv = argv.data();
    plan.envp = environ;
    plan.stdout_fd = stdout_fd;
    plan.last_fd = LastDescriptor();
    plan.parent = getpid();

    void* const stack =
        mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return errno;
    }
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // CLONE_VFORK: this thread goes on once the new process has run its program, or failed to.
    const CloneFunction clone_process = LibcClone();
    const pid_t child = clone_process(&RunChild, static_cast<char*>(stack) + kStackSize,
                                      CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    munmap(stack, kStackSize);
    if (child < 0) {
        return clone_error;
    }
    if (plan.error != 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return plan.error;
    }
    *pid = child;
    return 0;
}

bool OwnProcessesEnded() {
    return List().ended.load();
}

void NoteOwnProcess(int pidfd) {
    if (pidfd < 0) {
        return;
    }
    OwnList& list = List();
    std::lock_guard lock(list.lock);
    if (list.ended) {
        KillByPidFd(pidfd);
        return;
    }
    list.pidfds.erase(std::remove_if(list.pidfds.begin(), list.pidfds.end(),
                                     [](int noted) {
                                         const bool ended = HasEnded(noted);
                                         if (ended) {
                                             close(noted);
                                         }
                                         return ended;
                                     }),
                      list.pidfds.end());
    const int copy = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        list.pidfds.push_back(copy);
    }
}

}  // namespace PULIB::detail

namespace PULIB {

void EndOwnProcesses() {
    detail::OwnList& list = detail::List();
    std::lock_guard lock(list.lock);
    list.ended = true;
    for (const int pidfd : list.pidfds) {
        detail::KillByPidFd(pidfd);
        close(pidfd);
    }
    list.pidfds.clear();
}

}  // namespace PULIB
