#include "pulib/forked_children.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace PULIB {
namespace {

constexpr int kMaxKept = 32;
// How a child whose parent ended before it could be tied to it ends.
constexpr int kParentGoneExit = 1;

// Plain data with constant initialisers: the handlers may run at any moment of the process, static
// destruction included.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
int g_kept[kMaxKept];
int g_kept_count = 0;
// The process and the thread that fork, noted before each fork (a forked child that forks again notes its
// own).
pid_t g_parent = 0;
pid_t g_forking_thread = 0;

void BeforeFork() {
    pthread_mutex_lock(&g_lock);
    g_parent = getpid();
    g_forking_thread = static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether the thread that forked this child still runs: the parent-death signal goes with that thread, and
// one that ended before the child asked for it (a thread that forks and ends at once) never sends it.
bool ForkingThreadRuns() {
    return getppid() == g_parent && syscall(SYS_tgkill, g_parent, g_forking_thread, 0) == 0;
}

void AfterForkInParent() {
    pthread_mutex_unlock(&g_lock);
}

void AfterForkInChild() {
    // Tied first: a parent that ends from here on takes the child along. One that has ended already (the
    // child was reparented, or the thread that forked it is gone) never would.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !ForkingThreadRuns()) {
        _exit(kParentGoneExit);
    }
    for (int i = 0; i < g_kept_count; ++i) {
        close(g_kept[i]);
    }
    g_kept_count = 0;
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP keep theirs; the C library's own signals refuse the change.
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaction(signal, &by_default, nullptr);
        }
    }
    // A forked child starts with no signal pending: none of the parent's comes through here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    pthread_mutex_unlock(&g_lock);
}

}  // namespace

void GuardForkedChildren() {
    static std::once_flag installed;
    std::call_once(installed, [] { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); });
}

bool KeepFromForkedChildren(int fd) {
    if (fd < 0) {
        return false;
    }
    pthread_mutex_lock(&g_lock);
    const bool noted = g_kept_count < kMaxKept;
    if (noted) {
        g_kept[g_kept_count++] = fd;
    }
    pthread_mutex_unlock(&g_lock);
    return noted;
}

int CloseKeptFromForkedChildren(int fd) {
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < g_kept_count; ++i) {
        if (g_kept[i] == fd) {
            g_kept[i] = g_kept[--g_kept_count];
            break;
        }
    }
    // Under the lock: a fork cannot come between, so no child keeps fd or, its number taken again by
    // then, closes another descriptor.
    const int closed = close(fd);
    pthread_mutex_unlock(&g_lock);
    return closed;
}

}  // namespace PULIB
