/*
 * Exercises pulib's process helpers mostly by starting the test binary itself with
 * --pulib-test-child and a command such as echo, exit N or sleep. The tests then check argument
 * passing, exit codes, waiting, killing and the collection of ended children. A ProcessHandle owns
 * one child: Wait collects it, GetExitCode succeeds only after that, and Release hands the child
 * over so the handle tests false. SleeperFixture copies /bin/sleep under a unique name so the
 * lookups by name, path and id find only its own child. SetProcRootForTesting points those lookups
 * at a missing folder to imitate an unreadable process list.
 */
#include "pulib/process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pulib/command_line.h"
#include "pulib/process_list.h"
#include "pulib/shell.h"
#include "pulib/strings.h"
#include "test_child.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

using PULIB::ProcessHandle;
using WaitResult = PULIB::ProcessHandle::WaitResult;
// One minute is the upper bound for waits, so a slow or loaded machine does not make a passing
// test time out.
constexpr uint32_t kGenerousMs = 60000;

// The first list is taken by value, so it can be extended and returned without changing the
// caller's copy.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts the child switch in front, so ChildArgs({"exit", "7"}) gives {"--pulib-test-child", "exit",
// "7"}.
std::vector<std::string> ChildArgs(std::initializer_list<std::string> args) {
    return Concat({"--pulib-test-child"}, args);
}

// The child echoes the arguments it received and its working folder into report_path. Each tricky
// entry checks that blanks, an empty string, quotes, a trailing backslash, a tab and a command
// substitution survive the trip unchanged.
TEST(Process, ArgumentsWithBlanksAndQuotesArriveIntact) {
    testkit::TempDir dir;
    const std::string work = dir.Sub("My Games");
    std::filesystem::create_directories(work);
    const std::string report_path = dir.Sub("report");
    const std::vector<std::string> tricky = {"a b",
                                             "",
                                             "say \"hi\"",
                                             "\"",
                                             "C:\\My Games\\",
                                             "--game_path=/home/u/My Games",
                                             "\xC3\xA9 \xE2\x82\xAC",
                                             "$(touch pwned)",
                                             "tab\there",
                                             "-x"};

    // Through the one-string form: the parameters are split by the documented rule, never by a shell.
    std::vector<std::wstring> wide;
    // echo takes the report path first and then the arguments to repeat. Each one is widened
    // because the one-string API works on wide text.
    for (const std::string& a : Concat({"--pulib-test-child", "echo", report_path}, tricky)) {
        wide.push_back(PULIB::Utf8ToWide(a));
    }
    // The quoting must let SplitCommandLine recover the same list, which the last check of this
    // test relies on.
    const std::wstring params = PULIB::JoinCommandLine(wide);
    const std::wstring self = PULIB::Utf8ToWide(pulib_test::SelfPath());
    // error starts at -1, so the check after the call proves it was set to 0 on success.
    int error = -1;
    ProcessHandle child = PULIB::ShellExecuteProcess(self.c_str(), params.c_str(),
                                                     PULIB::Utf8ToWide(work).c_str(), true, L"open", &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(error, 0);
    ASSERT_EQ(child.Wait(kGenerousMs), WaitResult::kExited);

    pulib_test::EchoReport report;
    ASSERT_TRUE(pulib_test::ReadEchoReport(report_path, &report));
    EXPECT_EQ(report.args, tricky);
    EXPECT_EQ(report.cwd, work);
    // The child runs in work, so a command substitution run by a shell would have created pwned
    // there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(work) / "pwned"));
    // The child's own-command-line helper hands back a text that splits into the same arguments.
    EXPECT_EQ(PULIB::SplitCommandLine(report.params), wide);
}

TEST(Process, ExitCodesAndWaiting) {
    const std::string self = pulib_test::SelfPath();
    int error = 0;
    ProcessHandle seven = PULIB::StartProcess(self, ChildArgs({"exit", "7"}), "", &error);
    ASSERT_TRUE(seven);
    uint32_t code = 0;
    EXPECT_FALSE(seven.GetExitCode(&code));  // not collected yet
    ASSERT_EQ(seven.Wait(kGenerousMs), WaitResult::kExited);
    ASSERT_TRUE(seven.GetExitCode(&code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(seven.Wait(0), WaitResult::kExited);  // stays ended

    ProcessHandle sleeper = PULIB::StartProcess(self, ChildArgs({"sleep"}), "", &error);
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(sleeper.Wait(0), WaitResult::kTimedOut);
    EXPECT_EQ(sleeper.Wait(20), WaitResult::kTimedOut);
    // TerminateProcessById works by id, outside the handle, so the handle must still collect the
    // ended child afterwards.
    ASSERT_TRUE(PULIB::TerminateProcessById(static_cast<uint32_t>(sleeper.Pid())));
    ASSERT_EQ(sleeper.Wait(PULIB::kWaitInfinite), WaitResult::kExited);
    ASSERT_TRUE(sleeper.GetExitCode(&code));
    // A child ended by a signal reports 128 plus the signal number as its exit code.
    EXPECT_EQ(code, 128u + SIGKILL);

    const std::wstring wself = PULIB::Utf8ToWide(self);
    uint32_t exit_code = 0;
    // The parameters go in as one string, and exit_code receives the child's code once it has been
    // waited for.
    EXPECT_TRUE(PULIB::ShellExecuteAndWait(wself.c_str(), L"--pulib-test-child exit 42", nullptr, true, true,
                                           nullptr, &exit_code));
    EXPECT_EQ(exit_code, 42u);
    // Without waiting it returns at once and leaves the exit code alone.
    exit_code = 12345;
    EXPECT_TRUE(PULIB::ShellExecuteAndWait(wself.c_str(), L"--pulib-test-child exit 5", nullptr, false, true,
                                           nullptr, &exit_code));
    EXPECT_EQ(exit_code, 12345u);
    uint32_t result = 0;
    // result receives the child's exit code, here 3.
    EXPECT_TRUE(PULIB::ShellExecuteAsAdmin(wself.c_str(), L"--pulib-test-child exit 3", nullptr, true, true,
                                           &result));
    EXPECT_EQ(result, 3u);

    ProcessHandle empty;
    // A default-constructed handle owns no child, so waiting on it fails rather than timing out.
    EXPECT_EQ(empty.Wait(0), WaitResult::kFailed);
}

TEST(Process, StartFailuresGiveShellAndWindowsCodes) {
    testkit::TempDir dir;
    // The file is written as plain data, so it exists but cannot be run.
    const std::string not_executable = dir.Sub("data.txt");
    testkit::WriteFile(not_executable, "plain text");
    const std::wstring self = PULIB::Utf8ToWide(pulib_test::SelfPath());
    struct Case {
        const char* name;
        std::wstring file;
        std::wstring directory;
        const wchar_t* verb;
        int shell_error;
    };
    const Case cases[] = {
        {"missing program", PULIB::Utf8ToWide(dir.Sub("nope")), L"", nullptr, 2},
        {"missing program in PATH", L"vantor-no-such-program", L"", nullptr, 2},
        {"empty program", L"", L"", nullptr, 2},
        {"missing folder", self, PULIB::Utf8ToWide(dir.Sub("no/such/folder")), nullptr, 3},
        {"not executable", PULIB::Utf8ToWide(not_executable), L"", nullptr, 5},
        {"unknown verb", self, L"", L"print", 31},
    };
    // Each failure must give a null handle and the case's fixed code. The verb row shows that a
    // null verb works, while "print" does not.
    for (const auto& c : cases) {
        int error = 0;
        ProcessHandle h =
            PULIB::ShellExecuteProcess(c.file.c_str(), L"", c.directory.c_str(), true, c.verb, &error);
        EXPECT_FALSE(h) << c.name;
        EXPECT_EQ(error, c.shell_error) << c.name;
    }
    uint32_t result = 0;
    // A missing program makes the admin launcher fail, and it still writes a code into result.
    EXPECT_FALSE(PULIB::ShellExecuteAsAdmin(L"/no/such/program", L"", nullptr, true, true, &result));
    EXPECT_EQ(result, 2u);
    EXPECT_FALSE(PULIB::ShellExecuteAndWait(L"/no/such/program", L"", nullptr, true, true, nullptr, nullptr));
    int err = 0;
    // An argument with an embedded NUL cannot be passed to exec as a C string, so StartProcess
    // refuses it with EINVAL.
    EXPECT_FALSE(PULIB::StartProcess("/bin/true", {std::string("a\0b", 3)}, "", &err));
    EXPECT_EQ(err, EINVAL);
}

// The %VANTOR_TEST_BIN_DIR% reference in the program path expands, so it resolves to the test
// binary. The parameters, including an unset reference and a lone percent sign, reach the child
// unchanged. An unset variable in the path makes the call fail.
TEST(Process, RunAsAdminExpandsEnvironmentVariablesInTheFileName) {
    testkit::TempDir dir;
    const std::filesystem::path self = pulib_test::SelfPath();
    testkit::ScopedEnv env("VANTOR_TEST_BIN_DIR", self.parent_path().string());
    const std::string report_path = dir.Sub("report");
    const std::wstring file = L"%VANTOR_TEST_BIN_DIR%/" + PULIB::Utf8ToWide(self.filename().string());
    // The report path is quoted so that any blanks in the temporary folder keep it as one
    // argument.
    const std::wstring params = L"--pulib-test-child echo " +
                                PULIB::QuoteCommandLineArg(PULIB::Utf8ToWide(report_path)) +
                                L" %NOT_SET_HERE% 100%";
    ASSERT_TRUE(PULIB::RunAsAdmin(file.c_str(), params.c_str()));
    pulib_test::EchoReport report;
    ASSERT_TRUE(pulib_test::ReadEchoReport(report_path, &report));
    EXPECT_EQ(report.args, (std::vector<std::string>{"%NOT_SET_HERE%", "100%"}));  // parameters stay as given
    EXPECT_FALSE(PULIB::RunAsAdmin(L"%VANTOR_TEST_UNSET_VAR%/nothing", L""));
}

// If the child inherited the pipe's write end, closing the parent's copy would leave a writer
// alive, and the read end would not report a hang-up.
TEST(Process, ChildDoesNotInheritDescriptors) {
    // A lock file or socket of the launcher held open by the game would outlive the launcher.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // deliberately without close-on-exec
    int error = 0;
    ProcessHandle child = PULIB::StartProcess("sleep", {"120"}, "", &error);  // found in PATH
    // After this, a copy held by the child would be the only writer left.
    close(fds[1]);
    ASSERT_TRUE(child) << error;
    // posix_spawn returns after the exec, so the child's descriptors are settled: with no writer left,
    // the read end reports a hang-up at once.
    pollfd pfd{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 1);
    EXPECT_NE(pfd.revents & POLLHUP, 0);
    close(fds[0]);
    // The sleeper would otherwise run for two minutes, so it is ended and collected here.
    EXPECT_TRUE(PULIB::TerminateProcessById(static_cast<uint32_t>(child.Pid())));
    EXPECT_EQ(child.Wait(kGenerousMs), WaitResult::kExited);
}

// Dropping a handle while its child runs must not leave a zombie, because ReapClosedChildren
// collects such children later.
TEST(Process, ClosedChildIsCollectedLater) {
    int error = 0;
    pid_t pid = 0;
    {
        ProcessHandle child =
            PULIB::StartProcess(pulib_test::SelfPath(), ChildArgs({"exit", "0"}), "", &error);
        ASSERT_TRUE(child);
        pid = child.Pid();
    }  // closed while (probably) still running
    // Once the library has collected it, the id is no longer a child of ours (no zombie left behind).
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            PULIB::ReapClosedChildren();
            int status = 0;
            // ECHILD from waitpid means the pid is no longer our child, so it has been collected.
            // The check is polled for up to 60 seconds because the child may still be running.
            return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
        },
        {}, std::chrono::seconds(60)));
}

// There are two cases. A child exits with 3 on its own, and a sleeper is killed with SIGKILL,
// giving 137, that is 128 + SIGKILL.
TEST(Process, ALetGoChildIsCollectedAsItEndsAndTellsHowItEnded) {
    // Nothing calls this library again after the release: the child must not stay a zombie until then
    // (a launcher opens a web page with xdg-open and may start nothing else for hours).
    struct Case {
        std::vector<std::string> args;
        bool kill_it;
        uint32_t code;
    };
    for (const Case& c :
         {Case{ChildArgs({"exit", "3"}), false, 3u}, Case{ChildArgs({"sleep"}), true, 137u}}) {
        SCOPED_TRACE(c.args[1]);
        int error = 0;
        ProcessHandle child = PULIB::StartProcess(pulib_test::SelfPath(), c.args, "", &error);
        ASSERT_TRUE(child) << error;
        const pid_t pid = child.Pid();
        // The counter is held in a shared_ptr because the callback may run after this iteration's
        // locals are gone. -1 means no code has arrived yet, since a uint32_t code is never
        // negative.
        auto heard = std::make_shared<std::atomic<int64_t>>(-1);
        // After Release the handle no longer owns the child and tests false. The library must then
        // collect the child itself and pass the code to the callback.
        child.Release([heard](uint32_t code) { heard->store(code); });
        EXPECT_FALSE(child);
        if (c.kill_it) {
            ASSERT_EQ(kill(pid, SIGKILL), 0);
        }
        // A zombie keeps its /proc entry, so the entry vanishing shows the child was collected.
        const std::string proc = "/proc/" + std::to_string(pid);
        EXPECT_TRUE(testkit::WaitUntil([&] { return !std::filesystem::exists(proc); }, {},
                                       std::chrono::milliseconds(kGenerousMs)))
            << "the child is left a zombie";
        EXPECT_TRUE(testkit::WaitUntil([&] { return heard->load() >= 0; }, {},
                                       std::chrono::milliseconds(kGenerousMs)));
        EXPECT_EQ(heard->load(), static_cast<int64_t>(c.code));
    }
}

// Reads a pipe to its end.
std::string ReadAllOf(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // read returns 0 once every writer has closed and -1 on error, and either ends the loop.
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    // The function takes ownership of fd and closes it, so callers must not close it again.
    close(fd);
    return text;
}

// sh writes one line to each stream. Only the with_stderr run sees both lines in the pipe, in the
// order they were written.
TEST(Process, OutputPipeTakesStandardErrorOnlyWhenAsked) {
    const std::vector<std::string> args = {"-c", "echo out; echo err >&2"};
    for (const bool with_stderr : {false, true}) {
        int fd = -1;
        int error = 0;
        ProcessHandle child = PULIB::StartProcessWithOutput("sh", args, "", &fd, &error, with_stderr);
        ASSERT_TRUE(child) << error;
        // The pipe is read to its end before Wait, so the child can never block on a full pipe
        // while the parent waits.
        EXPECT_EQ(ReadAllOf(fd), with_stderr ? "out\nerr\n" : "out\n");
        EXPECT_EQ(child.Wait(kGenerousMs), WaitResult::kExited);
    }
}

TEST(Process, KillEndsTheChildAndWaitCollectsIt) {
    int error = 0;
    ProcessHandle sleeper = PULIB::StartProcess(pulib_test::SelfPath(), ChildArgs({"sleep"}), "", &error);
    ASSERT_TRUE(sleeper);
    EXPECT_TRUE(sleeper.Kill());
    ASSERT_EQ(sleeper.Wait(kGenerousMs), WaitResult::kExited);
    uint32_t code = 0;
    ASSERT_TRUE(sleeper.GetExitCode(&code));
    EXPECT_EQ(code, 128u + SIGKILL);
    EXPECT_FALSE(sleeper.Kill());  // collected: its id may belong to someone else by now
    EXPECT_FALSE(ProcessHandle().Kill());
}

// A copy of a real program under a name no other test uses, so lookups by name and path find only it.
class SleeperFixture : public ::testing::Test {
protected:
    // The copy is placed under a folder with a blank in its name and gets a name built from the
    // pid, so no other process shares its name or path.
    void SetUp() override {
        folder_ = dir_.path() / "Game Dir";
        std::filesystem::create_directories(folder_);
        name_ = "Vantor-Sleeper-" + std::to_string(getpid());
        image_ = folder_ / name_;
        std::filesystem::copy_file("/bin/sleep", image_);
        int error = 0;
        // The copy is started by its full path, so its image path is the copy rather than
        // /bin/sleep.
        child_ = PULIB::StartProcess(image_.string(), {"120"}, "", &error);
        ASSERT_TRUE(child_) << error;
        pid_ = static_cast<uint32_t>(child_.Pid());
        // The image is readable as soon as the exec has happened, which posix_spawn waits for.
        ASSERT_EQ(PULIB::GetProcessImagePath(pid_), W(image_.string()));
    }
    void TearDown() override {
        // Only a child that is still running is killed. A test that already collected it gets
        // kExited from Wait(0) and is skipped.
        if (child_ && child_.Wait(0) != WaitResult::kExited) {
            kill(child_.Pid(), SIGKILL);
            child_.Wait(kGenerousMs);
        }
    }
    static std::wstring W(const std::string& s) { return PULIB::Utf8ToWide(s); }
    // Only a to z change, so the case-insensitive lookups are tested without any locale rules.
    static std::wstring Upper(std::wstring s) {
        for (auto& c : s) {
            if (c >= L'a' && c <= L'z') {
                c = c - L'a' + L'A';
            }
        }
        return s;
    }

    testkit::TempDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path image_;
    std::string name_;
    ProcessHandle child_;
    uint32_t pid_ = 0;
};

// FindProcessIdByName and IsProcessRunning ignore case, while GetProcessIdByExeName needs the
// exact name. For IsProcessRunning, a trailing slash on the folder is accepted, an empty folder
// matches any folder, and a different folder does not match.
TEST_F(SleeperFixture, FindsByNameAndPath) {
    const std::wstring name = W(name_);
    const std::wstring folder = W(folder_.string());
    EXPECT_EQ(PULIB::GetProcessDir(pid_), folder);
    EXPECT_EQ(PULIB::FindProcessIdByName(Upper(name).c_str()), pid_);
    EXPECT_EQ(PULIB::GetProcessIdByExeName(name), pid_);
    EXPECT_EQ(PULIB::GetProcessIdByExeName(Upper(name)), 0u);
    EXPECT_TRUE(PULIB::IsExeNameRunning(name));
    EXPECT_TRUE(PULIB::IsProcessRunning(Upper(name), Upper(folder) + L"/"));
    EXPECT_TRUE(PULIB::IsProcessRunning(name, L""));
    EXPECT_FALSE(PULIB::IsProcessRunning(name, folder + L"/other"));
}

// Where the process list cannot be read, the two exe-name lookups say so on standard output; the others
// stay silent. Every lookup answers "none".
TEST_F(SleeperFixture, UnreadableProcessListIsReportedByTheExeNameLookups) {
    const std::string missing = (dir_.path() / "no-proc").string();
    // The missing root must be reset to nullptr before the test ends, as the last lines do, or
    // later lookups would find no processes.
    PULIB::SetProcRootForTesting(missing.c_str());
    const struct {
        const char* name;
        std::function<bool()> finds;
        bool reports;
    } cases[] = {
        {"GetProcessIdByExeName", [&] { return PULIB::GetProcessIdByExeName(W(name_)) != 0; }, true},
        {"IsExeNameRunning", [&] { return PULIB::IsExeNameRunning(W(name_)); }, true},
        {"FindProcessIdByName", [&] { return PULIB::FindProcessIdByName(W(name_).c_str()) != 0; }, false},
        {"IsProcessRunning", [&] { return PULIB::IsProcessRunning(W(name_), L""); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.finds());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.reports ? "Failed to create process snapshot.\n" : "");
    }
    // nullptr restores the real process list, which is confirmed by finding the sleeper again.
    PULIB::SetProcRootForTesting(nullptr);
    EXPECT_EQ(PULIB::GetProcessIdByExeName(W(name_)), pid_);
}

// KillProcessesByPath returns true even when nothing matched. Only the exact-case name with the
// folder given without a trailing slash ends the child.
TEST_F(SleeperFixture, KillsByPathCaseSensitivelyEvenAfterTheFileWasReplaced) {
    const std::wstring name = W(name_);
    const std::wstring folder = W(folder_.string());
    // The updater replaces the program file before it ends the old processes.
    std::filesystem::remove(image_);
    testkit::WriteFile(image_, "new version");
    // The recorded image path stays the original path after the file is replaced, so the kill
    // below can still match it.
    EXPECT_EQ(PULIB::GetProcessImagePath(pid_), W(image_.string()));

    EXPECT_TRUE(PULIB::KillProcessesByPath(Upper(name), folder));
    EXPECT_TRUE(PULIB::KillProcessesByPath(name, folder + L"/"));
    EXPECT_TRUE(PULIB::KillProcessesByPath(name, folder + L"/other"));
    EXPECT_EQ(child_.Wait(50), WaitResult::kTimedOut);  // none of those matched

    EXPECT_TRUE(PULIB::KillProcessesByPath(name, folder));
    ASSERT_EQ(child_.Wait(kGenerousMs), WaitResult::kExited);
    uint32_t code = 0;
    ASSERT_TRUE(child_.GetExitCode(&code));
    EXPECT_EQ(code, 128u + SIGKILL);
}

TEST_F(SleeperFixture, KillsByName) {
    // KillProcessByName ignores case, as FindProcessIdByName does.
    EXPECT_TRUE(PULIB::KillProcessByName(Upper(W(name_))));
    EXPECT_EQ(child_.Wait(kGenerousMs), WaitResult::kExited);
    EXPECT_FALSE(PULIB::KillProcessByName(W(name_)));  // nothing left to find
    // Once the child has been collected, its /proc entry is gone, so the path lookup gives empty
    // text.
    EXPECT_EQ(PULIB::GetProcessImagePath(pid_), L"");  // collected: gone from /proc
}

TEST(ProcessList, RefusesIdsThatAreNotProcesses) {
    // 0 is refused because kill() with pid 0 would signal the caller's own process group.
    EXPECT_FALSE(PULIB::TerminateProcessById(0));
    // Would be a negative pid, i.e. a whole process group, if passed on to kill().
    EXPECT_FALSE(PULIB::TerminateProcessById(0xFFFFFFFFu));
    EXPECT_FALSE(PULIB::TerminateProcessById(0x80000001u));
    EXPECT_EQ(PULIB::GetProcessImagePath(0), L"");
    EXPECT_EQ(PULIB::GetProcessDir(0), L"");
    EXPECT_EQ(PULIB::FindProcessIdByName(L""), 0u);
    EXPECT_EQ(PULIB::FindProcessIdByName(nullptr), 0u);
    EXPECT_EQ(PULIB::GetProcessImagePath(static_cast<uint32_t>(getpid())),
              PULIB::Utf8ToWide(pulib_test::SelfPath()));
    // IsProcessElevated is true exactly when the effective uid is 0.
    EXPECT_EQ(PULIB::IsProcessElevated(static_cast<uint32_t>(getpid())), geteuid() == 0);
    EXPECT_FALSE(PULIB::IsProcessElevated(0));
}

}  // namespace
