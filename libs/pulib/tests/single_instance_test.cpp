// Single instance per environment and command-line hand-over: a real second process, environments side
// by side, the record's limits on both ends, foreign peers, stop and restart.

#include "pulib/single_instance.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/spawn.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "winmsg/winmsg.h"

extern char** environ;

namespace {

using PULIB::CInstanceLock;
using PULIB::CSingleInstance;
using PULIB::SharedCmdLine;

constexpr wchar_t kName[] = L"QOR_PCGAMELAUNCHER";
constexpr winmsg::MsgId kActivate = 1282;
constexpr winmsg::MsgId kParam = 1283;
constexpr char kChildVariable[] = "VANTOR_TEST_SECOND_INSTANCE_ENV";
constexpr auto kInstanceWait = std::chrono::seconds(30);

// When started as the helper process of HelperProcessHandsOverItsCommandLineAndExits, this binary acts as a
// second launcher start, before any test runs: exit 152 after the hand-over, 3 when it found no instance.
int RunAsSecondInstanceIfAsked() {
    const char* env_id = std::getenv(kChildVariable);
    if (env_id == nullptr) {
        return 0;
    }
    int code = 3;
    {
        CSingleInstance instance(kName, env_id);
        if (instance.Check() == -1) {
            instance.NotifyRunningInstance();
            code = 152;
        }
    }
    std::exit(code);
}
const int kSecondInstanceRun = RunAsSecondInstanceIfAsked();

struct Received {
    winmsg::MsgId id;
    std::string text;  // the record's text for kParam
    int length = 0;
};

// A window on this thread that collects what the listener posts.
class Inbox {
public:
    Inbox()
        : window_(winmsg::CreateTarget([this](winmsg::Handle, winmsg::MsgId id, winmsg::WParam w,
                                              winmsg::LParam l) -> winmsg::LResult {
              Received r{id, {}, 0};
              if (id == kParam) {
                  auto record = PULIB::TakeSharedCmdLine(w);
                  EXPECT_EQ(l, static_cast<winmsg::LParam>(sizeof(SharedCmdLine)));
                  if (record) {
                      r.text = record->text;
                      r.length = record->length;
                  }
              }
              got_.push_back(r);
              return 0;
          })) {}
    ~Inbox() { winmsg::DestroyTarget(window_); }
    winmsg::Handle window() const { return window_; }

    // Dispatches what is queued now; the listener has posted before a hand-over returns.
    std::vector<Received> Take() {
        winmsg::Message m;
        while (winmsg::PeekMessage(&m)) {
            winmsg::DispatchMessage(m);
        }
        return std::exchange(got_, {});
    }
    // Dispatches until count messages arrived or a long time passed.
    std::vector<Received> WaitFor(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kInstanceWait;
        while (got_.size() < count && std::chrono::steady_clock::now() < deadline) {
            winmsg::MsgWaitForFds({}, 1000);
            winmsg::Message m;
            while (winmsg::PeekMessage(&m)) {
                winmsg::DispatchMessage(m);
            }
        }
        return std::exchange(got_, {});
    }

private:
    std::vector<Received> got_;
    winmsg::Handle window_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    testkit::TempDir runtime_;
    testkit::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

// Connects to the listener like a second start would, sends raw bytes and waits until the listener has
// finished with them (it closes the connection).
void SendRaw(const std::string& socket_path, const std::vector<std::uint8_t>& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    shutdown(fd, SHUT_WR);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
    close(fd);
}

// Connects and sends the start of a command-line request, then returns once the listener has read it:
// the listener is then inside that connection, waiting for the rest.
int ConnectAndStall(const std::string& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    const std::uint8_t start[16] = {2};
    if (send(fd, start, sizeof start, MSG_NOSIGNAL) != sizeof start) {
        return -1;
    }
    // Bytes the peer has not read yet stay charged to this socket's send queue.
    int unread = 1;
    testkit::WaitUntil([&] { return ioctl(fd, SIOCOUTQ, &unread) != 0 || unread == 0; }, {}, kInstanceWait);
    return unread == 0 ? fd : -1;
}

// A command-line request: kind 2, then the record little-endian.
std::vector<std::uint8_t> CommandLineRequest(std::int32_t length, const std::string& text) {
    std::vector<std::uint8_t> bytes(1 + sizeof(SharedCmdLine), 0);
    bytes[0] = 2;
    for (int i = 0; i < 4; ++i) {
        bytes[1 + 8 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> (8 * i));
    }
    std::memcpy(bytes.data() + 13, text.data(), std::min(text.size(), std::size_t{2048}));
    return bytes;
}

TEST(SharedCmdLineRecord, KeepsItsLayoutAndLimits) {
    struct Case {
        std::string line;
        int length;
    };
    const std::string long_line(3000, 'x');
    for (const Case& c : {Case{"", 1}, Case{"a.exe --x", 10}, Case{std::string(2046, 'y'), 2047},
                          Case{std::string(2047, 'z'), 2047}, Case{long_line, 2047}}) {
        const SharedCmdLine record = PULIB::MakeSharedCmdLine(c.line);
        EXPECT_EQ(record.reserved1, 0);
        EXPECT_EQ(record.reserved2, 0);
        EXPECT_EQ(record.length, c.length) << c.line.size();
        EXPECT_EQ(std::string(record.text), c.line.substr(0, std::min<std::size_t>(c.line.size(), 2047)));
        EXPECT_EQ(record.text[2047], '\0');
    }
    EXPECT_EQ(PULIB::MakeKernelObjectName(L"QORLAUNCHERMapFileApp", L"E", kName),
              L"sdk_&&QORLAUNCHERMapFileApp&&E&&QOR_PCGAMELAUNCHER");
}

TEST_F(SingleInstanceTest, HelperProcessHandsOverItsCommandLineAndExits) {
    CSingleInstance first(kName, "dev");
    ASSERT_EQ(first.Check(), 0);
    Inbox inbox;
    first.Listen(inbox.window(), kActivate, kParam);

    testkit::ScopedEnv child_env(kChildVariable, "dev");
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(testkit::RunToExit(exe, {.args = {"--auto_start=1", "My Games/x y"}}, kInstanceWait), 152);

    const std::vector<Received> got = inbox.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, kActivate);
    EXPECT_EQ(got[1].id, kParam);
    const std::string expected = exe + " --auto_start=1 \"My Games/x y\"";
    EXPECT_EQ(got[1].text, expected);
    EXPECT_EQ(got[1].length, static_cast<int>(expected.size()) + 1);
    EXPECT_TRUE(first.Stop(3000));
}

TEST_F(SingleInstanceTest, EnvironmentIdsKeepInstancesApart) {
    // Ids that a careless file-name mapping would merge, or that try to leave the folder.
    const std::vector<std::string> envs{"dev", "prod", "a/b", "a_b", "a%2Fb", "../x", ""};
    std::vector<std::unique_ptr<CSingleInstance>> firsts;
    std::vector<std::unique_ptr<Inbox>> inboxes;
    for (const auto& env : envs) {
        firsts.push_back(std::make_unique<CSingleInstance>(kName, env));
        ASSERT_EQ(firsts.back()->Check(), 0) << env;
        inboxes.push_back(std::make_unique<Inbox>());
        firsts.back()->Listen(inboxes.back()->window(), kActivate, kParam);
        EXPECT_EQ(std::filesystem::path(firsts.back()->LockFilePath()).parent_path(), runtime_.path());
        EXPECT_EQ(std::filesystem::path(firsts.back()->SocketPath()).parent_path(), runtime_.path());
    }
    // Each later start finds its own environment's instance, and only that one hears from it.
    for (std::size_t i = 0; i < envs.size(); ++i) {
        CSingleInstance second(kName, envs[i]);
        EXPECT_EQ(second.Check(), -1) << envs[i];
        ASSERT_TRUE(second.SendCommandLineText("start " + envs[i]));
        for (std::size_t j = 0; j < envs.size(); ++j) {
            const auto got = inboxes[j]->Take();
            if (i == j) {
                ASSERT_EQ(got.size(), 1u) << envs[i];
                EXPECT_EQ(got[0].text, "start " + envs[i]);
            } else {
                EXPECT_TRUE(got.empty()) << envs[i] << " reached " << envs[j];
            }
        }
    }
    // Another instance name is another launcher.
    EXPECT_EQ(CSingleInstance(L"OTHER", "dev").Check(), 0);
}

TEST_F(SingleInstanceTest, ANamedLockExcludesItsNameOnlyAndMakesNoSocket) {
    CInstanceLock first("LauncherUpdateApp_uat");
    ASSERT_EQ(first.Check(), 0);
    ASSERT_TRUE(first.HoldsLock());
    EXPECT_EQ(std::filesystem::path(first.LockFilePath()), runtime_.path() / "LauncherUpdateApp_uat.lock");
    CInstanceLock same("LauncherUpdateApp_uat");
    EXPECT_EQ(same.Check(), -1);
    EXPECT_FALSE(same.HoldsLock());
    // Names that a careless mapping would merge, or that try to leave the folder, are other locks.
    for (const char* other :
         {"LauncherUpdateApp_prod", "LauncherUpdateApp_../uat", "LauncherUpdateApp_uat/"}) {
        CInstanceLock lock(other);
        EXPECT_EQ(lock.Check(), 0) << other;
        EXPECT_TRUE(lock.HoldsLock()) << other;
        EXPECT_EQ(std::filesystem::path(lock.LockFilePath()).parent_path(), runtime_.path()) << other;
    }
    for (const auto& entry : std::filesystem::directory_iterator(runtime_.path()))
        EXPECT_FALSE(entry.is_socket()) << entry.path();
    first.Release();
    EXPECT_EQ(same.Check(), 0);
}

TEST(SingleInstanceFolder, ATempFolderNameTakenByOthersMovesTheFilesIntoTheHome) {
    namespace fs = std::filesystem;
    const std::string own_name = "vantor-" + std::to_string(geteuid());
    const struct {
        const char* label;
        void (*plant)(const fs::path& temp, const std::string& name);
    } cases[] = {
        {"open to others",
         [](const fs::path& temp, const std::string& name) {
             fs::create_directory(temp / name);
             chmod((temp / name).c_str(), 0777);
         }},
        {"a link to a private folder",
         [](const fs::path& temp, const std::string& name) {
             fs::create_directory(temp / "elsewhere");
             chmod((temp / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(temp / "elsewhere", temp / name);
         }},
        {"a file",
         [](const fs::path& temp, const std::string& name) { testkit::WriteFile(temp / name, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir temp;
        testkit::TempDir home;
        c.plant(temp.path(), own_name);
        testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
        testkit::ScopedEnv tmpdir("TMPDIR", temp.path().string());
        testkit::ScopedEnv home_env("HOME", home.path().string());

        CSingleInstance first(kName, "dev");
        ASSERT_EQ(first.Check(), 0);
        EXPECT_TRUE(first.HoldsLock());
        const fs::path run = home.path() / ".vantor" / "run";
        EXPECT_EQ(fs::path(first.LockFilePath()).parent_path(), run);
        EXPECT_EQ(fs::path(first.SocketPath()).parent_path(), run);
        EXPECT_EQ(fs::status(run).permissions(), fs::perms::owner_all);
        CSingleInstance second(kName, "dev");
        EXPECT_EQ(second.Check(), -1);
        EXPECT_FALSE(second.HoldsLock());
    }

    // No safe folder at all: the start goes on, but it is told that it holds no lock.
    testkit::TempDir temp;
    fs::create_directory(temp.path() / own_name);
    chmod((temp.path() / own_name).c_str(), 0777);
    testkit::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    testkit::ScopedEnv tmpdir("TMPDIR", temp.path().string());
    testkit::ScopedEnv home_env("HOME", "relative/home");
    CSingleInstance alone(kName, "dev");
    EXPECT_EQ(alone.LockFilePath(), "");
    EXPECT_EQ(alone.Check(), 0);
    EXPECT_FALSE(alone.HoldsLock());
}

TEST_F(SingleInstanceTest, ReceiverEnforcesTheRecordsLengthAndEnd) {
    CSingleInstance first(kName, "dev");
    ASSERT_EQ(first.Check(), 0);
    Inbox inbox;
    first.Listen(inbox.window(), kActivate, kParam);
    const std::string socket = first.SocketPath();

    const std::string full(2048, 'q');  // no NUL anywhere in the text
    SendRaw(socket, CommandLineRequest(0, "x"));
    SendRaw(socket, CommandLineRequest(-1, "x"));
    SendRaw(socket, CommandLineRequest(2048, full));
    SendRaw(socket, CommandLineRequest(100000, full));
    auto truncated = CommandLineRequest(5, "abcd");
    truncated.resize(100);
    SendRaw(socket, truncated);
    SendRaw(socket, {9});  // unknown request
    EXPECT_TRUE(inbox.Take().empty());

    // Accepted records arrive cut at their length, always NUL-terminated.
    SendRaw(socket, CommandLineRequest(2047, full));
    SendRaw(socket, CommandLineRequest(4, "abcdefgh"));
    const auto got = inbox.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, full.substr(0, 2047));
    EXPECT_EQ(got[0].length, 2047);
    EXPECT_EQ(got[1].text, "abcd");

    // A long command line through the library's own sender: its first 2047 bytes.
    CSingleInstance second(kName, "dev");
    ASSERT_TRUE(second.SendCommandLineText(std::string(3000, 'L')));
    const auto long_line = inbox.Take();
    ASSERT_EQ(long_line.size(), 1u);
    EXPECT_EQ(long_line[0].text, std::string(2047, 'L'));
}

TEST_F(SingleInstanceTest, PeersOfAnotherUidAreRefused) {
    CSingleInstance first(kName, "dev");
    ASSERT_EQ(first.Check(), 0);
    Inbox inbox;
    first.Listen(inbox.window(), kActivate, kParam);
    CSingleInstance second(kName, "dev");

    first.SetExpectedPeerUid(geteuid() + 1);  // as if every peer ran under someone else's uid
    second.NotifyRunningInstance();
    second.SendCommandLineText("from a stranger");
    EXPECT_TRUE(inbox.Take().empty());

    first.SetExpectedPeerUid(geteuid());
    ASSERT_TRUE(second.SendCommandLineText("from us"));
    const auto got = inbox.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "from us");
}

TEST_F(SingleInstanceTest, StopReturnsPromptlyAndReleasesEverything) {
    {
        // Without a listener, Stop has nothing to wait for and keeps the instance lock.
        CSingleInstance idle(kName, "dev");
        ASSERT_EQ(idle.Check(), 0);
        EXPECT_TRUE(idle.Stop(3000));
        EXPECT_EQ(CSingleInstance(kName, "dev").Check(), -1);
        // No live window: no listener, so nothing can be handed over.
        idle.Listen(winmsg::kNullHandle, kActivate, kParam);
        EXPECT_FALSE(CSingleInstance(kName, "dev").SendCommandLineText("x"));
    }

    CSingleInstance first(kName, "dev");
    ASSERT_EQ(first.Check(), 0);
    Inbox inbox;
    first.Listen(inbox.window(), kActivate, kParam);
    first.Listen(inbox.window(), kActivate, kParam);  // a second call starts nothing new
    const std::string socket = first.SocketPath();
    ASSERT_TRUE(std::filesystem::exists(socket));
    struct stat st {};
    ASSERT_EQ(stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(first.LockFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A peer that stops half-way holds the listener in its read (for up to 5 s), which must still see the
    // stop at once.
    const int silent = ConnectAndStall(socket);
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(first.Stop(3000));
    close(silent);
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(CSingleInstance(kName, "dev").Check(), 0);  // the lock is free for a restarted launcher
    EXPECT_TRUE(first.Stop(3000));
    EXPECT_TRUE(inbox.Take().empty());
}

TEST_F(SingleInstanceTest, RestartStartsTheProgramWithItsParameters) {
    testkit::TempDir program_dir;
    testkit::ScopedEnv program_env("VANTOR_PROGRAM_DIR", program_dir.path().string());
    const std::string exe_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const auto out = program_dir.path() / "args.txt";
    const auto script = program_dir.path() / exe_name;
    testkit::WriteFile(script, "#!/bin/sh\npwd > \"" + out.string() +
                                   ".tmp\"\nfor a in \"$@\"; do echo \"$a\" >> \"" + out.string() +
                                   ".tmp\"; done\nmv \"" + out.string() + ".tmp\" \"" + out.string() +
                                   "\"\n");
    CSingleInstance instance(kName, "dev");
    EXPECT_FALSE(instance.Restart(L"--a"));  // not executable yet
    std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(instance.Restart(L"--relaunch=1 --game_path=\"/home/u/My Games\""));

    testkit::WaitForFile(out, kInstanceWait);
    EXPECT_EQ(testkit::ReadFile(out),
              program_dir.path().string() + "\n--relaunch=1\n--game_path=/home/u/My Games\n");
}

}  // namespace
