#pragma once
// What a child that this process forks without exec gets of it. libdbus forks a helper to start a session
// bus, SDL's X11 message box draws in a fork of the program (the toolkit shows its boxes through zenity, an
// own process, instead: process.h), and any library may fork. Such a child
// inherits everything: the descriptors (the instance lock's, whose flock stays held as long as any copy is
// open; the hand-over socket, to which a later start would then connect for nothing), the signal mask (the
// programs block SIGTERM, SIGINT and SIGHUP for a thread of their own that waits for them, which the child
// does not have), the handlers (SDL's, which make a signal an event nobody reads there; the crash report's)
// and a life of its own past the program's end.
//
// GuardForkedChildren installs, once per process, fork handlers (pthread_atfork) that give every child
// forked from then on, before the code that forked it goes on in the child:
//   - an end with its parent: the kernel kills it (SIGKILL) when the thread that forked it ends, so with
//     the program however the program ends (a forked child's work is for the thread that waits for it); a
//     child whose parent, or the thread that forked it, has already ended when it asks for that ends at once
//     (exit code 1);
//   - default handling of every signal and an empty signal mask: SIGTERM, SIGINT and SIGHUP end it, as they
//     end the program;
//   - none of the descriptors named by KeepFromForkedChildren: they are closed in the child.
// A child that execs keeps the first two into the program it runs. Children started by posix_spawn (this
// library's SpawnProcess, glibc's system() and popen()) run no fork handlers: they exec at once with what
// their starter gives them (SpawnProcess: an empty mask, default handling, no descriptor beyond the standard
// three), and a program the launcher starts (the game, the updater) outlives it as it must; nor do own
// processes (StartOwnProcess), which are tied to their starter by their own start.
//
// Threads: any thread. Around a fork the handlers hold a lock of their own, which KeepFromForkedChildren and
// CloseKeptFromForkedChildren take too (never while they call anything else); in the child they call
// only what is safe there (prctl, getppid, tgkill, sigaction, sigprocmask, close, _exit).

namespace PULIB {

// Installs the handlers; later calls do nothing.
void GuardForkedChildren();

// fd, an open descriptor of the caller's (a lock, a listening socket), is closed in every child forked from
// now on until CloseKeptFromForkedChildren closes it. False when it cannot be noted (more than 32 at once):
// a child then keeps it, until its end with the program.
bool KeepFromForkedChildren(int fd);

// Closes fd and forgets it, with no fork in between: no child forked meanwhile keeps it. For a descriptor
// not noted it is close() alone. close()'s result.
int CloseKeptFromForkedChildren(int fd);

}  // namespace PULIB
