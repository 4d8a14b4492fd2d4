#pragma once
// One running launcher per environment, and hand-over of a later start's command line to it.
//
// The first process takes an exclusive flock on a lock file; a later process finds the lock taken, asks
// the running one to come to the front and hands it its command line over a Unix socket, then ends. In
// the running process a listener thread accepts those requests and posts them as messages to a window
// (a winmsg target): the activate message with wParam 0 and lParam 0, and the command-line message with
// wParam = a heap copy of the SharedCmdLine record and lParam = its size. The receiver owns the copy and
// frees it (TakeSharedCmdLine).
//
// Files: in $XDG_RUNTIME_DIR when it is an absolute folder owned by this user and closed to others, else
// in /tmp/vantor-<uid> ($TMPDIR in place of /tmp when set; created with mode 0700 and checked likewise).
// When another user holds that name (it is not ours, or open to others), in $HOME/.vantor/run (made with
// mode 0700; home and $HOME/.vantor must be ours and writable by nobody else). The lock file (mode 0600) is
// named from MakeKernelObjectName(name + "qorlauncher_only_mut", env id, name), the socket (mode 0600) from
// MakeKernelObjectName("QORLAUNCHERMapFileApp", env id, name), so launchers of different environments do
// not see each other. Bytes of a name outside [A-Za-z0-9._&-] are written as %XX; a name too long for a
// socket address is replaced by a digest of itself.
//
// Wire: one request per connection, a byte 1 (come to the front) or 2 (command line) followed, for 2, by
// the record; the listener closes the connection when it is done with the request.
//
// Safety: the listener serves only peers running under this user's uid (SO_PEERCRED), reads at most one
// request per connection within a time limit, and accepts a record only when its length is 1..2047; the
// text is then cleared behind that length, so it always ends with a NUL.
//
// Forks: the lock file's descriptor, the listening socket and each connection it serves are kept from
// children the program forks without exec (pulib/forked_children.h), so that such a child (a system box)
// never holds the lock or the hand-over for a later start.
//
// Threads: every operation is called on the owner's thread (the launcher's UI thread); the listener thread
// reads only the window, the message ids and its own descriptors. Stop wakes the listener through an
// eventfd and joins it; no thread is ever killed. Nothing here logs; results are the only report.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "winmsg/message.h"

namespace PULIB {

// The hand-over record, 2060 bytes. On the socket it travels little-endian, field by field.
struct SharedCmdLine {
    std::int32_t reserved1 = 0;  // written 0, not read
    std::int32_t reserved2 = 0;  // written 0, not read
    std::int32_t length = 0;     // meaningful bytes of text, strlen + 1, at most 2047; 0 = empty slot
    char text[2048] = {};        // the command line, zero-filled behind it, so always NUL-terminated
};
static_assert(sizeof(SharedCmdLine) == 2060);
inline constexpr int kSharedCmdLineMaxLength = 2047;

// The record for a command line: the first min(size + 1, 2047) bytes, the rest zero.
SharedCmdLine MakeSharedCmdLine(const std::string& command_line);

// Takes ownership of the record a command-line message carries in wParam (null stays null).
std::unique_ptr<SharedCmdLine> TakeSharedCmdLine(winmsg::WParam wparam);

// "sdk_&&" + base + "&&" + env_id + "&&" + name.
std::wstring MakeKernelObjectName(std::wstring base, std::wstring env_id, std::wstring name);

class CSingleInstance {
public:
    // name: the instance name ("QOR_PCGAMELAUNCHER"); env_id: the environment id (UTF-8) of the
    // launcher's version file, read before this object is made.
    CSingleInstance(const std::wstring& name, const std::string& env_id);
    // Stops a running listener (5000 ms, then waits on for it) and releases the instance lock.
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // -1 when another process (or another object of this one) holds the instance lock, or the lock file
    // is not ours to open; 0 otherwise, also when no lock could be made at all (no safe folder, see Files):
    // HoldsLock tells that case apart, so a start without the lock is never silent. A second call while
    // this object holds the lock gives 0.
    int Check();
    // Whether this object holds the instance lock.
    bool HoldsLock() const { return lock_fd_ >= 0; }

    // In a later process: asks the running one to come to the front, then hands over the command line.
    // Always 0.
    int NotifyRunningInstance();

    // Hands this process's command line to the running instance. True when the record was written; waits
    // up to 5 s for the listener to finish with it.
    bool SendCommandLine();
    // The same with a given command line.
    bool SendCommandLineText(const std::string& command_line);

    // Stores the window and message ids (0 = do not post); when the window is a live target, starts the
    // listener. A later call with a listener running only replaces the stored values.
    void Listen(winmsg::Handle window, const winmsg::MsgId& activate_msg, const winmsg::MsgId& param_msg);

    // Creates what is missing of the socket, the shutdown eventfd and the listener thread. False when the
    // socket cannot be made; nothing else is made then.
    bool StartListener();

    // Creates and binds the hand-over socket when not done yet. A stale socket file is replaced only while
    // this object holds the instance lock.
    bool CreateMapping();

    // Takes the last received record, leaving the slot empty. False when the slot is empty.
    bool ReadCommandLine(SharedCmdLine& out);

    // One pass of the listener's work on the caller's thread: post the activate message (always true), or
    // the received record (true when a message was posted).
    bool PostActivate();
    bool PostCommandLine();

    // Stops posting, wakes the listener and waits up to timeout_ms for it to end, then closes the socket
    // and releases the instance lock. True at once when no listener runs (the lock then stays held). False
    // when the listener did not end in time; it is joined later, by another Stop or the destructor.
    bool Stop(std::uint32_t timeout_ms);

    // Starts the program anew with the given parameters (call after Stop, which released the lock). True
    // when the program was started.
    bool Restart(const std::wstring& params);

    // The uid whose peers the listener serves; this process's effective uid unless a test injects another.
    void SetExpectedPeerUid(uid_t uid) { expected_uid_.store(uid); }

    // Where the files live; empty when no safe folder is available. For tests and diagnostics.
    std::string LockFilePath() const;
    std::string SocketPath() const;

private:
    // The window and its message ids, read together under mu_.
    struct Target {
        winmsg::Handle window{};
        winmsg::MsgId activate_msg = 0;
        winmsg::MsgId param_msg = 0;
    };
    Target CurrentTarget() const;

    void ListenerThread();
    void ServeConnection(int connection);
    bool SendRequest(std::uint8_t kind, const SharedCmdLine* record);
    bool PostCommandLineRecord(const SharedCmdLine& record);
    void CloseListener();

    const std::wstring name_;
    const std::string env_id_;
    std::atomic<uid_t> expected_uid_;

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::string socket_path_;  // the socket file we bound, removed again by Stop
    int shutdown_fd_ = -1;
    std::thread listener_;
    std::future<void> listener_ended_;

    mutable std::mutex mu_;
    // Guarded by mu_.
    winmsg::Handle window_{};
    winmsg::MsgId activate_msg_ = 0;
    winmsg::MsgId param_msg_ = 0;
    SharedCmdLine slot_{};
};

// A named lock file alone, in the folder CSingleInstance uses (see Files), without the hand-over socket:
// for programs of which only one may run per name, with nothing to hand over (the updater's
// "LauncherUpdateApp_<env id>"). The file is <folder>/<name, encoded as above>.lock, mode 0600.
//
// Threads: one owner thread. The lock is released by the destructor or Release, and by the process's end.
class CInstanceLock {
public:
    explicit CInstanceLock(std::string name);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // As CSingleInstance::Check: -1 when another holds the lock (or the file is not ours), 0 otherwise,
    // also when no lock could be made at all (HoldsLock tells).
    int Check();
    bool HoldsLock() const { return fd_ >= 0; }
    void Release();

    // Where the file lives; empty when no safe folder is available.
    std::string LockFilePath() const;

private:
    const std::string name_;
    int fd_ = -1;
};

}  // namespace PULIB
