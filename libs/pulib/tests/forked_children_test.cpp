// What a child forked without exec gets of the program once the program guards its forks: an end with the
// thread that forked it, every signal by its default action with none blocked, and none of the descriptors
// kept from it, while the others stay open for the code that forked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pulib/forked_children.h"
#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;

// What a child finds of the program's state, as bits of its exit code (the child may call only what is safe
// after a fork).
constexpr int kSignalBlocked = 1;
constexpr int kHandlerKept = 2;
constexpr int kKeptDescriptorOpen = 4;
constexpr int kOtherDescriptorClosed = 8;

int ForkAndLook(int kept, int other) {
    const pid_t child = fork();
    if (child == 0) {
        int found = 0;
        sigset_t mask;
        sigprocmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGTERM) || sigismember(&mask, SIGINT) || sigismember(&mask, SIGHUP)) {
            found |= kSignalBlocked;
        }
        struct sigaction action {};
        sigaction(SIGTERM, nullptr, &action);
        if (action.sa_handler != SIG_DFL) {
            found |= kHandlerKept;
        }
        if (kept >= 0 && fcntl(kept, F_GETFD) != -1) {
            found |= kKeptDescriptorOpen;
        }
        if (fcntl(other, F_GETFD) == -1) {
            found |= kOtherDescriptorClosed;
        }
        _exit(found);
    }
    return testkit::WaitExit(child, 30s);
}

void OnSignal(int) {}

TEST(ForkedChildren, AChildTakesSignalsByDefaultAndHoldsNoDescriptorKeptFromIt) {
    PULIB::GuardForkedChildren();
    // As the programs hold them: the end's signals blocked for a thread that waits for them, a handler.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &ending, &before), 0);
    struct sigaction handler {};
    handler.sa_handler = &OnSignal;
    struct sigaction old_handler {};
    ASSERT_EQ(sigaction(SIGTERM, &handler, &old_handler), 0);

    const int lock = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(PULIB::KeepFromForkedChildren(lock));
    EXPECT_EQ(ForkAndLook(lock, other), 0);
    // The program's own state is as it was.
    EXPECT_NE(fcntl(lock, F_GETFD), -1);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGTERM));

    // Once closed through the guard, its number is forgotten: a descriptor that takes it later is the
    // child's as any other.
    EXPECT_EQ(PULIB::CloseKeptFromForkedChildren(lock), 0);
    const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, lock);
    EXPECT_EQ(ForkAndLook(-1, reused), 0);

    close(reused);
    close(other);
    sigaction(SIGTERM, &old_handler, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A box's process waits for the player as long as the program waits for it; the program ending (here the
// thread that forked it) ends it, by the kernel.
TEST(ForkedChildren, AChildEndsWhenTheThreadThatForkedItEnds) {
    PULIB::GuardForkedChildren();
    pid_t child = -1;
    std::thread([&] {
        child = fork();
        if (child == 0) {
            for (;;) {
                pause();
            }
        }
    }).join();
    ASSERT_GT(child, 0);
    // Killed by the kernel as the thread ended, or ended at once when the thread was gone before the child
    // could be tied to it (a slow start of the child, as under ThreadSanitizer).
    const int code = testkit::WaitExit(child, 30s);
    EXPECT_TRUE(code == 128 + SIGKILL || code == 1) << code;
}

}  // namespace
