#include "pulib/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "pulib/command_line.h"
#include "pulib/forked_children.h"
#include "pulib/paths.h"
#include "pulib/process.h"
#include "pulib/strings.h"
#include "winmsg/target.h"

namespace PULIB {

namespace {

constexpr std::uint8_t kRequestActivate = 1;
constexpr std::uint8_t kRequestCommandLine = 2;
constexpr std::size_t kRecordBytes = sizeof(SharedCmdLine);
// How long one hand-over may take, on either side.
constexpr int kConnectionTimeoutMs = 5000;
constexpr std::size_t kMaxFileName = 255;

bool IsPrivateDir(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Whether only this user can change what a folder holds.
bool IsOwnDir(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

// path, made with mode 0700 when missing, if it is ours and closed to others.
bool MakePrivateDir(const std::string& path) {
    return (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateDir(path);
}

// A folder only this user can enter: $XDG_RUNTIME_DIR, else our own folder in the temp folder, else one
// in the user's home.
std::string RuntimeDir() {
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && IsPrivateDir(xdg)) {
        return xdg;
    }
    const char* tmp = getenv("TMPDIR");
    const std::string temp_dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    const std::string fallback = temp_dir + "/vantor-" + std::to_string(geteuid());
    // Someone else may have made it first, or planted a link: use it only when it is ours and closed.
    if (MakePrivateDir(fallback)) {
        return fallback;
    }
    // Then a name in the temp folder is no good at all (another user can take any name there first):
    // $HOME/.vantor/run, which no other user can make or change.
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] != '/' || !IsOwnDir(home)) {
        return {};
    }
    const std::string vantor = std::string(home) + "/.vantor";
    if ((mkdir(vantor.c_str(), 0700) != 0 && errno != EEXIST) || !IsOwnDir(vantor)) {
        return {};
    }
    return MakePrivateDir(vantor + "/run") ? vantor + "/run" : std::string();
}

// Keeps names readable and one-to-one: environment ids that differ never share a file.
std::string EncodeFileName(const std::string& utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '&' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Fnv1a64Hex(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

// dir + "/" + the encoded object name + suffix; a name that does not fit max_name is replaced by its digest.
std::string ObjectPath(const std::string& dir, const std::wstring& object_name, const char* suffix,
                       std::size_t max_name) {
    if (dir.empty()) {
        return {};
    }
    std::string name = EncodeFileName(WideToUtf8(object_name)) + suffix;
    if (name.size() > max_name) {
        name = "sdk_" + Fnv1a64Hex(name) + suffix;
        if (name.size() > max_name) {
            return {};
        }
    }
    return dir + "/" + name;
}

void PutInt32(std::uint8_t* out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
}

std::int32_t GetInt32(const std::uint8_t* in) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
        u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    }
    return static_cast<std::int32_t>(u);
}

void Serialize(const SharedCmdLine& record, std::uint8_t* out) {
    PutInt32(out, record.reserved1);
    PutInt32(out + 4, record.reserved2);
    PutInt32(out + 8, record.length);
    std::memcpy(out + 12, record.text, sizeof record.text);
}

// False for a record no sender of ours can produce; otherwise the text is cleared behind its length.
bool Deserialize(const std::uint8_t* in, SharedCmdLine& record) {
    record = SharedCmdLine{};
    record.length = GetInt32(in + 8);
    if (record.length <= 0 || record.length > kSharedCmdLineMaxLength) {
        record = SharedCmdLine{};
        return false;
    }
    std::memcpy(record.text, in + 12, static_cast<std::size_t>(record.length));
    return true;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Opens path and takes its exclusive lock into fd: -1 when another holds it (or the file is not ours to
// open), 0 otherwise, fd untouched when no lock was made.
int TakeLockFile(const std::string& path, int& fd_out) {
    if (path.empty()) {
        return 0;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno == EACCES ? -1 : 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? -1 : 0;
    }
    // A child the program forks (a system box) must not hold the lock past the program's end.
    KeepFromForkedChildren(fd);
    fd_out = fd;
    return 0;
}

}  // namespace

SharedCmdLine MakeSharedCmdLine(const std::string& command_line) {
    SharedCmdLine record;
    const std::size_t text_length = std::strlen(command_line.c_str());
    record.length =
        static_cast<std::int32_t>(std::min<std::size_t>(text_length + 1, kSharedCmdLineMaxLength));
    std::memcpy(record.text, command_line.c_str(), std::min<std::size_t>(record.length, text_length));
    return record;
}

std::unique_ptr<SharedCmdLine> TakeSharedCmdLine(winmsg::WParam wparam) {
    return std::unique_ptr<SharedCmdLine>(reinterpret_cast<SharedCmdLine*>(wparam));
}

std::wstring MakeKernelObjectName(std::wstring base, std::wstring env_id, std::wstring name) {
    return FormatW(L"sdk_&&%s&&%s&&%s", base.c_str(), env_id.c_str(), name.c_str());
}

CSingleInstance::CSingleInstance(const std::wstring& name, const std::string& env_id)
    : name_(name), env_id_(env_id), expected_uid_(geteuid()) {}

CSingleInstance::~CSingleInstance() {
    if (listener_.joinable() && !Stop(5000) && listener_.joinable()) {
        // Stop has already woken it; it ends as soon as it sees that.
        listener_.join();
        CloseListener();
    }
    if (lock_fd_ >= 0) {
        CloseKeptFromForkedChildren(lock_fd_);
        lock_fd_ = -1;
    }
}

std::string CSingleInstance::LockFilePath() const {
    return ObjectPath(RuntimeDir(),
                      MakeKernelObjectName(name_ + L"qorlauncher_only_mut", Utf8ToWide(env_id_), name_),
                      ".lock", kMaxFileName);
}

std::string CSingleInstance::SocketPath() const {
    const std::string dir = RuntimeDir();
    const std::size_t room = sizeof(sockaddr_un{}.sun_path) - 1;
    if (dir.size() + 1 >= room) {
        return {};
    }
    return ObjectPath(dir, MakeKernelObjectName(L"QORLAUNCHERMapFileApp", Utf8ToWide(env_id_), name_),
                      ".sock", std::min(kMaxFileName, room - dir.size() - 1));
}

int CSingleInstance::Check() {
    if (lock_fd_ >= 0) {
        return 0;
    }
    return TakeLockFile(LockFilePath(), lock_fd_);
}

CInstanceLock::CInstanceLock(std::string name) : name_(std::move(name)) {}

CInstanceLock::~CInstanceLock() {
    Release();
}

std::string CInstanceLock::LockFilePath() const {
    return ObjectPath(RuntimeDir(), Utf8ToWide(name_), ".lock", kMaxFileName);
}

int CInstanceLock::Check() {
    if (fd_ >= 0) {
        return 0;
    }
    return TakeLockFile(LockFilePath(), fd_);
}

void CInstanceLock::Release() {
    if (fd_ >= 0) {
        CloseKeptFromForkedChildren(fd_);
        fd_ = -1;
    }
}

int CSingleInstance::NotifyRunningInstance() {
    SendRequest(kRequestActivate, nullptr);
    SendCommandLine();
    return 0;
}

bool CSingleInstance::SendCommandLine() {
    return SendCommandLineText(JoinCommandLine(GetCommandLineArgs()));
}

bool CSingleInstance::SendCommandLineText(const std::string& command_line) {
    const SharedCmdLine record = MakeSharedCmdLine(command_line);
    return SendRequest(kRequestCommandLine, &record);
}

bool CSingleInstance::SendRequest(std::uint8_t kind, const SharedCmdLine* record) {
    const std::string path = SocketPath();
    if (path.empty()) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Bounds connect (a full backlog), the write and the wait for the listener below.
    timeval limit{kConnectionTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    std::uint8_t request[1 + kRecordBytes];
    request[0] = kind;
    std::size_t size = 1;
    if (record != nullptr) {
        Serialize(*record, request + 1);
        size += kRecordBytes;
    }
    const bool written = WriteAll(fd, request, size);
    if (written) {
        // The listener closes the connection once it is done with the request; wait for that, so that
        // what it posts is queued before we return.
        shutdown(fd, SHUT_WR);
        char byte;
        while (recv(fd, &byte, 1, 0) > 0) {
        }
    }
    close(fd);
    return written;
}

void CSingleInstance::Listen(winmsg::Handle window, const winmsg::MsgId& activate_msg,
                             const winmsg::MsgId& param_msg) {
    {
        std::lock_guard lock(mu_);
        window_ = window;
        activate_msg_ = activate_msg;
        param_msg_ = param_msg;
    }
    if (window != winmsg::kNullHandle && winmsg::IsTarget(window)) {
        StartListener();
    }
}

bool CSingleInstance::CreateMapping() {
    if (listen_fd_ >= 0) {
        return true;
    }
    const std::string path = SocketPath();
    if (path.empty()) {
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (lock_fd_ >= 0) {
        // We hold the instance lock, so a socket file left here belongs to an instance that has ended.
        unlink(path.c_str());
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    if (chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        unlink(path.c_str());
        close(fd);
        return false;
    }
    // A child the program forks must not keep the hand-over: a later start would connect to it for nothing.
    KeepFromForkedChildren(fd);
    listen_fd_ = fd;
    socket_path_ = path;
    return true;
}

bool CSingleInstance::StartListener() {
    if (!CreateMapping()) {
        return false;
    }
    if (shutdown_fd_ < 0) {
        shutdown_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (shutdown_fd_ < 0) {
            return false;
        }
    }
    if (!listener_.joinable()) {
        std::promise<void> ended;
        auto future = ended.get_future();
        try {
            listener_ = std::thread([this, ended = std::move(ended)]() mutable {
                ListenerThread();
                ended.set_value();
            });
        } catch (const std::system_error&) {
            return false;
        }
        listener_ended_ = std::move(future);
    }
    return true;
}

void CSingleInstance::ListenerThread() {
    pollfd fds[2] = {{shutdown_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A failed wait ends the listener rather than letting it spin.
        if (ready < 0 || fds[0].revents != 0 || (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                // Out of descriptors, say: pause instead of spinning, but stay stoppable.
                pollfd shutdown_only{shutdown_fd_, POLLIN, 0};
                poll(&shutdown_only, 1, 100);
            }
            continue;
        }
        // The peer waits for the connection's end, which a copy in a forked child would hold off.
        KeepFromForkedChildren(connection);
        ServeConnection(connection);
        CloseKeptFromForkedChildren(connection);
    }
}

void CSingleInstance::ServeConnection(int connection) {
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
        peer.uid != expected_uid_.load()) {
        return;
    }
    std::uint8_t request[1 + kRecordBytes];
    std::size_t needed = 1;
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionTimeoutMs);
    while (got < needed) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {shutdown_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            return;  // too slow, failed, or we are stopping
        }
        const ssize_t n = recv(connection, request + got, needed - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        got += static_cast<std::size_t>(n);
        if (got == 1) {
            if (request[0] == kRequestActivate) {
                PostActivate();
                return;
            }
            if (request[0] != kRequestCommandLine) {
                return;
            }
            needed = 1 + kRecordBytes;
        }
    }
    SharedCmdLine record;
    if (!Deserialize(request + 1, record)) {
        return;
    }
    {
        std::lock_guard lock(mu_);
        slot_ = record;
    }
    PostCommandLine();
}

bool CSingleInstance::ReadCommandLine(SharedCmdLine& out) {
    std::lock_guard lock(mu_);
    if (slot_.length <= 0) {
        return false;
    }
    out = slot_;
    slot_ = SharedCmdLine{};
    return true;
}

CSingleInstance::Target CSingleInstance::CurrentTarget() const {
    std::lock_guard lock(mu_);
    return Target{window_, activate_msg_, param_msg_};
}

bool CSingleInstance::PostActivate() {
    const Target target = CurrentTarget();
    if (target.window != winmsg::kNullHandle && target.activate_msg != 0) {
        winmsg::PostMessage(target.window, target.activate_msg, 0, 0);
    }
    return true;
}

bool CSingleInstance::PostCommandLine() {
    const Target target = CurrentTarget();
    const winmsg::Handle window = target.window;
    const winmsg::MsgId message = target.param_msg;
    if (window == winmsg::kNullHandle || message == 0 || !winmsg::IsTarget(window)) {
        return false;
    }
    SharedCmdLine record;
    if (!ReadCommandLine(record)) {
        return false;
    }
    // A failed allocation still tells the window that a start was handed over.
    auto* copy = new (std::nothrow) SharedCmdLine(record);
    if (!winmsg::PostMessage(window, message, reinterpret_cast<winmsg::WParam>(copy), sizeof(SharedCmdLine),
                             [copy] { delete copy; })) {
        delete copy;
        return false;
    }
    return true;
}

bool CSingleInstance::Stop(std::uint32_t timeout_ms) {
    if (!listener_.joinable()) {
        return true;
    }
    {
        std::lock_guard lock(mu_);
        window_ = winmsg::kNullHandle;
        activate_msg_ = 0;
        param_msg_ = 0;
    }
    const std::uint64_t one = 1;
    const bool woken = write(shutdown_fd_, &one, sizeof one) == sizeof one;
    const bool ended =
        woken && listener_ended_.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
    if (ended) {
        listener_.join();
        CloseListener();
    }
    if (lock_fd_ >= 0) {
        CloseKeptFromForkedChildren(lock_fd_);
        lock_fd_ = -1;
    }
    return ended;
}

void CSingleInstance::CloseListener() {
    if (listen_fd_ >= 0) {
        CloseKeptFromForkedChildren(listen_fd_);
        listen_fd_ = -1;
        unlink(socket_path_.c_str());
        socket_path_.clear();
    }
    if (shutdown_fd_ >= 0) {
        close(shutdown_fd_);
        shutdown_fd_ = -1;
    }
    std::lock_guard lock(mu_);
    slot_ = SharedCmdLine{};
}

bool CSingleInstance::Restart(const std::wstring& params) {
    const std::string folder = WideToUtf8(GetModuleDir());
    const std::string path = WideToUtf8(GetModuleFolderOf(nullptr) + GetModuleNameOf(nullptr));
    if (folder.empty() || access(path.c_str(), X_OK) != 0) {
        return false;
    }
    // The new instance starts in the program folder, like the program's own start.
    ProcessHandle child = StartProcess(path, SplitCommandLine(WideToUtf8(params)), folder, nullptr);
    const bool started = static_cast<bool>(child);
    child.Close();
    return started;
}

}  // namespace PULIB
