// The crash-dump writer in forked children: a fault and an abort each leave one report and end the child
// with 128 + signal; a traced child leaves none; the writer's report on a given descriptor.

#include "app/crash_dump.h"

#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs body in a forked child (which ends with _exit(0) if body returns) and gives back its wait status.
// A traced child is continued with the signals that stop it. The child is killed after 30 s.
int RunInChild(const std::function<void()>& body, bool traced = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child does not dump core, whatever happens to it.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        body();
        _exit(0);
    }
    EXPECT_GT(pid, 0);
    int status = 0;
    pid_t done = 0;
    const bool ended = testkit::WaitUntil(
        [&] {
            done = waitpid(pid, &status, WNOHANG);
            if (done == pid && WIFSTOPPED(status)) {
                ptrace(PTRACE_CONT, pid, nullptr,
                       reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
                return false;
            }
            return done != 0;
        },
        {}, 30s);
    if (ended && done == pid)
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the child did not end in time";
    return -1;
}

std::vector<fs::path> Reports(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        found.push_back(entry.path());
    return found;
}

class CrashDumpTest : public ::testing::Test {
protected:
    // The child's HOME: reports go to <home>/.vantor/launcher/dump.
    fs::path DumpFolder() const { return home_.path() / ".vantor/launcher/dump"; }

    // Checks the single report of a child that crashed with signal_number.
    std::string SingleReport(int signal_number, const char* name, const std::string& tag = "v1\\.0") {
        const std::vector<fs::path> reports = Reports(DumpFolder());
        EXPECT_EQ(reports.size(), 1u);
        if (reports.size() != 1)
            return {};
        const std::string file = reports[0].filename().string();
        std::smatch parts;
        EXPECT_TRUE(std::regex_match(file, parts, std::regex(tag + R"(-(\d{8})-(\d{6})-(\d+)-(\d+)\.dmp)")))
            << file;
        const std::string text = testkit::ReadFile(reports[0]);
        EXPECT_NE(text.find("signal: " + std::to_string(signal_number) + " (" + name + ")\n"),
                  std::string::npos)
            << text.substr(0, 400);
        if (parts.size() == 5) {
            EXPECT_NE(text.find("process: " + parts[3].str() + "\n"), std::string::npos);
            EXPECT_NE(text.find("thread: " + parts[4].str() + "\n"), std::string::npos);
        }
        // A backtrace of at least one frame, then the memory map, and nothing of the memory itself.
        const std::size_t backtrace = text.find("backtrace:\n");
        const std::size_t maps = text.find("maps:\n");
        EXPECT_NE(backtrace, std::string::npos);
        EXPECT_NE(maps, std::string::npos);
        EXPECT_GT(maps, backtrace + std::string("backtrace:\n").size() + 2);
        EXPECT_NE(text.find("[stack]"), std::string::npos);
        return text;
    }

    testkit::TempDir home_;
};

TEST_F(CrashDumpTest, AFaultLeavesOneReportWithTheAddressAndExits139) {
    // A page the child may not touch; its address is known to both sides.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const int status = RunInChild([&] {
        setenv("HOME", home_.path().c_str(), 1);
        if (!InstallCrashDumpFilter())
            _exit(3);
        *static_cast<volatile int*>(page) = 1;
    });
    munmap(page, 4096);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 139);
    const std::string text = SingleReport(SIGSEGV, "SIGSEGV");
    char address[32];
    std::snprintf(address, sizeof(address), "address: 0x%016lx\n", reinterpret_cast<unsigned long>(page));
    EXPECT_NE(text.find(address), std::string::npos) << text.substr(0, 400);
}

TEST_F(CrashDumpTest, ThreadsCrashingTogetherLeaveOneReport) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const int status = RunInChild([&] {
        setenv("HOME", home_.path().c_str(), 1);
        if (!InstallCrashDumpFilter())
            _exit(3);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                // An atomic store: the threads race to fault on purpose, and a plain store would be a data
                // race to ThreadSanitizer before it is a fault.
                __atomic_store_n(static_cast<int*>(page), 1, __ATOMIC_RELAXED);
            });
        }
        go = true;
        for (auto& thread : threads)
            thread.join();
    });
    munmap(page, 4096);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 139);
    SingleReport(SIGSEGV, "SIGSEGV");
}

TEST_F(CrashDumpTest, AnAbortLeavesOneReportNamedWithTheProgramsTagAndExits134) {
    struct Case {
        const char* tag;
        const char* pattern;
    };
    for (const Case c : {Case{kLauncherDumpTag, "v1\\.0"}, Case{kUpdaterDumpTag, "update"}}) {
        SCOPED_TRACE(c.tag);
        fs::remove_all(DumpFolder());
        const int status = RunInChild([&] {
            setenv("HOME", home_.path().c_str(), 1);
            if (!InstallCrashDumpFilter(c.tag))
                _exit(3);
            std::abort();
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 134);
        SingleReport(SIGABRT, "SIGABRT", c.pattern);
    }
}

TEST_F(CrashDumpTest, ATracedChildGoesToTheDefaultActionAndLeavesNoReport) {
    const int status = RunInChild(
        [&] {
            setenv("HOME", home_.path().c_str(), 1);
            if (!InstallCrashDumpFilter())
                _exit(3);
            raise(SIGSEGV);
        },
        /*traced=*/true);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_TRUE(fs::is_directory(DumpFolder()));  // the installer made it
    EXPECT_TRUE(Reports(DumpFolder()).empty());
}

TEST_F(CrashDumpTest, TheWriterReportsToAGivenDescriptorWithoutASignal) {
    const fs::path file = home_.path() / "report.txt";
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WriteCrashDump(fileno(out), nullptr, "dump", "/nonexistent/"), 1);
    std::fclose(out);
    const std::string text = testkit::ReadFile(file);
    EXPECT_EQ(text.find("signal:"), std::string::npos);
    EXPECT_NE(text.find("process: " + std::to_string(getpid()) + "\n"), std::string::npos);
    EXPECT_NE(text.find("maps:\n"), std::string::npos);
    EXPECT_FALSE(fs::exists("/nonexistent"));
}

TEST(CrashDumpInstall, ABaseFolderTooLongForAReportPathOrAPathlikeTagIsRefused) {
    EXPECT_FALSE(InstallCrashDumpFilter(L"/tmp/" + std::wstring(5000, L'x') + L"/"));
    for (const char* tag : {"", "../x", "a/b", "sixteen-chars-xx"})
        EXPECT_FALSE(InstallCrashDumpFilter(L"/tmp/", tag)) << tag;
}

}  // namespace
