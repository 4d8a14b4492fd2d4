#include "testkit/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#include "testkit/wait.h"

extern char** environ;

namespace testkit {
namespace {

// The process groups of the programs the running case started (none outside a case).
struct CaseGroups {
    std::mutex lock;
    bool in_case = false;
    std::vector<pid_t> groups;
};

CaseGroups& Groups() {
    static auto* groups = new CaseGroups;
    return *groups;
}

// A file of /proc/<pid>/; empty when the process is gone, also while it is read (no exception).
std::string ReadProcFile(pid_t pid, const char* name) {
    std::string bytes;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n < 0 ? std::string() : bytes;
}

// A process's state letter, parent and group from /proc/<pid>/stat; false when it is gone. The command
// name before them is in parentheses and may hold anything, so the fields are read after its last ')'.
bool ReadStat(pid_t pid, char& state, pid_t& parent, pid_t& group) {
    const std::string line = ReadProcFile(pid, "stat");
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(end + 1));
    return static_cast<bool>(fields >> state >> parent >> group);
}

// At the end of every case: what the case started and still runs fails it, and is killed.
class CaseProcessWatch : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        CaseGroups& g = Groups();
        std::lock_guard lock(g.lock);
        g.in_case = true;
        g.groups.clear();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        std::vector<pid_t> groups;
        {
            CaseGroups& g = Groups();
            std::lock_guard lock(g.lock);
            g.in_case = false;
            groups.swap(g.groups);
        }
        for (const pid_t group : groups) {
            const std::vector<pid_t> left = RunningInGroup(group);
            if (!left.empty()) {
                std::string named;
                for (const pid_t pid : left) {
                    named += "\n  " + DescribeProcess(pid);
                }
                ADD_FAILURE() << "processes of the program started as pid " << group
                              << " still run at the end of the case (killed now):" << named;
                ::kill(-group, SIGKILL);
                WaitUntil([&] { return RunningInGroup(group).empty(); }, {}, std::chrono::seconds(30),
                          std::chrono::milliseconds(10));
            }
            // Its ended members that are this process's children (the program itself, mostly).
            while (::waitpid(-group, nullptr, WNOHANG) > 0) {
            }
        }
    }
};

const bool watching = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CaseProcessWatch);
    return true;
}();

}  // namespace

std::vector<pid_t> RunningInGroup(pid_t group) {
    std::vector<pid_t> running;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr || group <= 0) {
        if (proc != nullptr) {
            ::closedir(proc);
        }
        return running;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        char state = 0;
        pid_t parent = 0;
        pid_t of = 0;
        if (end != entry->d_name && *end == '\0' && ReadStat(static_cast<pid_t>(pid), state, parent, of) &&
            of == group && state != 'Z' && state != 'X') {
            running.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return running;
}

std::string DescribeProcess(pid_t pid) {
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    ReadStat(pid, state, parent, group);
    std::string command = ReadProcFile(pid, "cmdline");
    for (char& c : command) {
        c = c == '\0' ? ' ' : c;
    }
    return "pid " + std::to_string(pid) + " (parent " + std::to_string(parent) + "): " + command;
}

void WatchGroupOfCase(pid_t group) {
    CaseGroups& g = Groups();
    std::lock_guard lock(g.lock);
    if (g.in_case && group > 0) {
        g.groups.push_back(group);
    }
}

pid_t Spawn(const std::string& exe, const SpawnOptions& options) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& arg : options.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const std::string& entry : *options.env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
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
    // A group of its own, which what it starts or forks shares: the case's end finds them all by it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(),
                      options.env ? envp.data() : environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    WatchGroupOfCase(pid);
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
