#include "testkit/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "case_programs.h"
#include "pidfd.h"
#include "testkit/wait.h"

extern char** environ;

namespace testkit {
namespace {

// The mark's entry up to its value: "<this process's pid>.<its start time>.<case>.<spawn>", the case 0
// outside a case. Whatever a program starts inherits it; its number, its group or its session may be
// another process's by the case's end, the mark is not.
constexpr std::string_view kMarkEntry = "VANTOR_TESTKIT_PROGRAM=";

// A program the running case started, pinned by a pidfd taken while it was an unreaped child.
struct Program {
    pid_t pid;
    int pidfd;
};

struct Watch {
    std::mutex lock;
    bool in_case = false;
    bool case_marked = false;            // whether the running case gave a program its mark
    unsigned long long case_serial = 0;  // the running case's, or the last one's
    unsigned long long spawn_serial = 0;
    std::vector<Program> programs;                 // the running case's
    std::unordered_map<pid_t, std::string> marks;  // every program's mark, by the last pid it had
};

Watch& TheWatch() {
    static auto* watch = new Watch;
    return *watch;
}

// A file of /proc/<pid>/; nothing when it cannot be read (the process is gone, also while it is read, or is
// not this user's).
std::optional<std::string> ProcFile(pid_t pid, const char* name) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n < 0 ? std::nullopt : std::optional(bytes);
}

// The same, empty when it cannot be read (no exception).
std::string ReadProcFile(pid_t pid, const char* name) {
    return ProcFile(pid, name).value_or("");
}

// The fields of /proc/<pid>/stat from the state on (the third); none when the process is gone. The command
// name before them is in parentheses and may hold anything, so the fields are read after its last ')'.
std::vector<std::string> StatFields(pid_t pid) {
    const std::string line = ReadProcFile(pid, "stat");
    const std::size_t end = line.rfind(')');
    std::vector<std::string> fields;
    if (end != std::string::npos) {
        std::istringstream words(line.substr(end + 1));
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
    }
    return fields;
}

// "<pid>.<start time>" of this process: no other process running with it has both at once. Read once.
const std::string& ThisProcess() {
    static const std::string self = [] {
        const std::vector<std::string> fields = StatFields(::getpid());
        constexpr std::size_t kStartTime = 22 - 3;
        return std::to_string(::getpid()) + "." + (fields.size() > kStartTime ? fields[kStartTime] : "0");
    }();
    return self;
}

// The start of the marks of the case `serial` (its programs' marks go on with their spawn's number).
std::string CaseMarks(unsigned long long serial) {
    return ThisProcess() + "." + std::to_string(serial) + ".";
}

// The mark among the entries of an environment (the first of the name, as getenv reads it); empty when it
// holds none.
std::string MarkIn(const std::string& environment) {
    for (std::size_t at = 0; at < environment.size();) {
        std::size_t end = environment.find('\0', at);
        end = end == std::string::npos ? environment.size() : end;
        const std::string_view entry(environment.data() + at, end - at);
        if (entry.starts_with(kMarkEntry)) {
            return std::string(entry.substr(kMarkEntry.size()));
        }
        at = end + 1;
    }
    return {};
}

// Where a process's environment lies in its memory ("<start> <end>" from /proc/<pid>/stat): "0 0" while an
// exec has replaced its memory and not yet laid out the new program's environment there; nothing when it
// has ended (a zombie) or is gone, or is a kernel thread (which has none).
std::optional<std::string> EnvironmentPlace(pid_t pid) {
    const std::vector<std::string> fields = StatFields(pid);
    constexpr std::size_t kState = 3 - 3, kFlags = 9 - 3, kEnvStart = 50 - 3, kEnvEnd = 51 - 3;
    constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
    if (fields.size() <= kEnvEnd || fields[kState] == "Z" || fields[kState] == "X" ||
        (std::strtoul(fields[kFlags].c_str(), nullptr, 10) & kKernelThread) != 0) {
        return std::nullopt;
    }
    return fields[kEnvStart] + " " + fields[kEnvEnd];
}

// The mark a running process's environment holds; empty when it holds none or cannot be read, or the
// process has ended (a zombie's environment is gone). A process between two programs (in an exec) reads as
// having no environment for a moment: it is read again until it has one or `deadline` passes, so a program
// that has just started another (a shell its job, setsid its daemon) is not taken for one without a mark.
std::string MarkOf(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    std::string mark;
    const auto settled = [&] {
        const std::optional<std::string> environment = ProcFile(pid, "environ");
        if (!environment || !environment->empty()) {
            mark = MarkIn(environment.value_or(""));
            return true;
        }
        const std::optional<std::string> place = EnvironmentPlace(pid);
        if (!place || *place == "0 0") {
            return !place;
        }
        // The empty read may have met the memory of the program before the exec as it was dropped: a read
        // between two looks that find the environment in one place is of the program there.
        const std::optional<std::string> again = ProcFile(pid, "environ");
        mark = MarkIn(again.value_or(""));
        return !again || !again->empty() || EnvironmentPlace(pid) == place;
    };
    WaitUntil(settled, {},
              std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now()),
                       std::chrono::milliseconds(0)));
    return mark;
}

using MarkFilter = std::function<bool(std::string_view mark)>;

// The processes but this one that run with a mark `wanted` takes (each read by `deadline`).
std::vector<pid_t> Marked(const MarkFilter& wanted, std::chrono::steady_clock::time_point deadline) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == ::getpid()) {
            continue;
        }
        const std::string mark = MarkOf(static_cast<pid_t>(pid), deadline);
        if (!mark.empty() && wanted(mark)) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return found;
}

// A process of the case that still ran when it was looked at, held by a pidfd.
struct Left {
    pid_t pid;
    int pidfd;
    bool own_pidfd;  // taken here, rather than a program's own
    std::string description;
};

// What of the case still runs: its programs, by their pidfds, and each process that carries one of its
// marks. Such a process is pinned by a pidfd first and its mark read again after, and the pidfd must still
// name a live process after that: a process alive at both times held the number all along, so the mark read
// is its own, never that of a process that took the number since. What cannot be pinned is added to
// `unpinned`.
std::vector<Left> StillRunning(const std::vector<Program>& programs, const MarkFilter& of_case,
                               std::chrono::steady_clock::time_point deadline, std::string* unpinned) {
    std::vector<Left> left;
    for (const Program& program : programs) {
        if (StillRuns(program.pidfd)) {
            left.push_back({program.pid, program.pidfd, false, DescribeProcess(program.pid)});
        }
    }
    for (const pid_t pid : Marked(of_case, deadline)) {
        if (std::any_of(left.begin(), left.end(), [&](const Left& l) { return l.pid == pid; })) {
            continue;  // a program still running: its number is its own
        }
        const int pidfd = OpenPidfd(pid);
        if (pidfd < 0) {
            const int error = errno;
            if (error != ESRCH) {
                *unpinned += "\n  pid " + std::to_string(pid) + " could not be held (" +
                             std::strerror(error) + ") to be killed: " + DescribeProcess(pid);
            }
            continue;
        }
        const std::string mark = MarkOf(pid, deadline);
        if (!mark.empty() && of_case(mark) && StillRuns(pidfd)) {
            left.push_back({pid, pidfd, true, DescribeProcess(pid)});
        } else {
            ::close(pidfd);
        }
    }
    return left;
}

// At the end of every case: what the case started and still runs fails it, and is killed.
class CaseProcessWatch : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        Watch& w = TheWatch();
        std::lock_guard lock(w.lock);
        w.in_case = true;
        w.case_marked = false;
        ++w.case_serial;
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        std::vector<Program> programs;
        unsigned long long serial = 0;
        {
            Watch& w = TheWatch();
            std::lock_guard lock(w.lock);
            w.in_case = false;
            programs.swap(w.programs);
            serial = w.case_serial;
            if (!w.case_marked && programs.empty()) {
                return;  // nothing carries the case's marks
            }
        }
        const std::string marks = CaseMarks(serial);
        const MarkFilter of_case = [&](std::string_view mark) { return mark.starts_with(marks); };
        std::string named;
        // A process may start another between the look and the kill: look again until none is left.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (bool again = true; again;) {
            const std::vector<Left> left = StillRunning(programs, of_case, deadline, &named);
            again = !left.empty() && std::chrono::steady_clock::now() < deadline;
            for (const Left& l : left) {
                named += "\n  " + l.description;
                SignalPidfd(l.pidfd, SIGKILL);
            }
            for (const Left& l : left) {
                if (!WaitEnded(l.pidfd, deadline)) {
                    named += "\n  (pid " + std::to_string(l.pid) + " did not end after the kill)";
                    again = false;
                }
                // Reaps it when it is a child of this process (one this process is the subreaper of).
                siginfo_t info{};
                ::waitid(P_PIDFD, static_cast<id_t>(l.pidfd), &info, WEXITED | WNOHANG);
                if (l.own_pidfd) {
                    ::close(l.pidfd);
                }
            }
        }
        if (!named.empty()) {
            ADD_FAILURE() << "processes of the programs the case started still run at the end of the case "
                             "(killed now):"
                          << named;
        }
        // The programs the case did not wait for.
        for (const Program& program : programs) {
            siginfo_t info{};
            ::waitid(P_PIDFD, static_cast<id_t>(program.pidfd), &info, WEXITED | WNOHANG);
            ::close(program.pidfd);
        }
    }
};

const bool watching = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseProcessWatch);
    return true;
}();

}  // namespace

std::vector<std::string> MarkedEnvironment(const std::optional<std::vector<std::string>>& env,
                                           std::string* mark) {
    const std::string& process = ThisProcess();
    {
        Watch& w = TheWatch();
        std::lock_guard lock(w.lock);
        *mark = process + "." + std::to_string(w.in_case ? w.case_serial : 0) + "." +
                std::to_string(++w.spawn_serial);
        w.case_marked = w.case_marked || w.in_case;
    }
    std::vector<std::string> marked;
    const auto keep = [&](std::string_view entry) {
        if (!entry.starts_with(kMarkEntry)) {
            marked.emplace_back(entry);
        }
    };
    if (env) {
        std::for_each(env->begin(), env->end(), keep);
    } else {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            keep(*entry);
        }
    }
    marked.push_back(std::string(kMarkEntry) + *mark);
    return marked;
}

void WatchProgram(pid_t pid, const std::string& mark) {
    Watch& w = TheWatch();
    std::lock_guard lock(w.lock);
    w.marks[pid] = mark;
    if (!w.in_case) {
        return;
    }
    // The programs reaped already (by WaitExit) need their descriptors no more: a case may start many.
    std::erase_if(w.programs, [](const Program& program) {
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(program.pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
            errno == ECHILD) {
            ::close(program.pidfd);
            return true;
        }
        return false;
    });
    // Without a pidfd (none is left) it is still found by its mark.
    if (const int pidfd = OpenPidfd(pid); pidfd >= 0) {
        w.programs.push_back({pid, pidfd});
    }
}

std::vector<pid_t> RunningOf(pid_t program) {
    std::string mark;
    {
        Watch& w = TheWatch();
        std::lock_guard lock(w.lock);
        const auto known = w.marks.find(program);
        if (known == w.marks.end()) {
            return {};
        }
        mark = known->second;
    }
    return Marked([&](std::string_view carried) { return carried == mark; },
                  std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

std::string DescribeProcess(pid_t pid) {
    const std::vector<std::string> fields = StatFields(pid);
    std::string command = ReadProcFile(pid, "cmdline");
    for (char& c : command) {
        c = c == '\0' ? ' ' : c;
    }
    if (command.empty()) {
        // In an exec a process has no command line for a moment; its name is already the new program's.
        const std::string name = ReadProcFile(pid, "comm");
        command = "[" + name.substr(0, name.find('\n')) + "]";
    }
    return "pid " + std::to_string(pid) + " (parent " + (fields.size() > 1 ? fields[1] : "0") +
           "): " + command;
}

pid_t Spawn(const std::string& exe, const SpawnOptions& options) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& arg : options.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string mark;
    const std::vector<std::string> env = MarkedEnvironment(options.env, &mark);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output.c_str(),
                                         O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC), 0644);
        if (options.error.empty())
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!options.error.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error.c_str(),
                                         O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC), 0644);
    // A group of its own, as a shell starts a job: a signal the program sends to its group (or a test sends
    // to it, as a terminal's Ctrl-C does) never reaches the test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0)
        WatchProgram(pid, mark);
    return pid;
}

int RunToExit(const std::string& exe, const SpawnOptions& options, std::chrono::milliseconds timeout) {
    return WaitExit(Spawn(exe, options), timeout);
}

bool BlocksSignal(pid_t pid, int signal) {
    std::istringstream status(ReadProcFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1) & 1u) != 0;
        }
    }
    return false;
}

}  // namespace testkit
