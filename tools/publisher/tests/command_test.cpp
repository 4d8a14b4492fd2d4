// The `publisher` command as the demo and the benchmarks run it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "publisher/test_server.h"
#include "publisher/testing/curl_fetch.h"

// Passed to posix_spawn so the child inherits this test's environment.
extern char** environ;

namespace publisher {
namespace {

using client::Fetch;

// A running `publisher` process with its standard output (and error) on a pipe.
class Command {
public:
    explicit Command(std::vector<std::string> args) {
        // PUBLISHER_COMMAND is both the path posix_spawn runs and the child's argv[0].
        args.insert(args.begin(), PUBLISHER_COMMAND);
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the child, except where dup2 copies the write end
        // onto stdout and stderr. On failure pid_ and out_ stay -1.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& arg : args) {
            // argv points into args, which stays alive until posix_spawn has returned.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's write end lets read return end of file once the child exits;
        // without it ReadLines would wait until its deadline.
        close(fds[1]);
        out_ = fds[0];
    }

    ~Command() {
        if (pid_ > 0) {
            // A process still running, for example after a failed assertion, is killed and reaped
            // so no child outlives the test.
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    // Reads output until it holds `count` lines or the process closes it; bounded by a generous time-out.
    std::string ReadLines(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // output_ persists across calls, so lines read earlier count toward count, and the whole
        // text so far is returned.
        while (std::count(output_.begin(), output_.end(), '\n') < count &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{out_, POLLIN, 0};
            // A one-second poll lets the loop check the 30-second deadline again while the process
            // stays silent.
            if (poll(&pfd, 1, 1000) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof(buffer));
            // Zero means the child closed its output, usually by exiting; a read error also ends
            // the loop.
            if (n <= 0) {
                break;
            }
            output_.append(buffer, static_cast<size_t>(n));
        }
        return output_;
    }

    // Exit status, or -1 when it did not end normally.
    int Wait() {
        int status = 0;
        const pid_t pid = pid_;
        // pid_ is cleared first so the destructor neither kills nor waits for a process that has
        // already been reaped.
        pid_ = -1;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        // Death by a signal gives -1, so a 0 after SIGTERM shows that the process exited normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

TEST(CommandTest, ServesAFolderOverHttpsUntilTerminated) {
    testkit::TempDir dir;
    testkit::WriteFile(dir.path() / "root" / "a.bin", "demo bytes");
    const std::string ca = (dir.path() / "ca.pem").string();
    const auto requests = dir.path() / "requests.log";
    Command command({"--root", (dir.path() / "root").string(), "--port", "0", "--tls", "--bind", "127.0.0.1",
                     "--bind", "127.0.0.2", "--ca-out", ca, "--content-md5", "hex", "--request-log",
                     requests.string()});
    ASSERT_GT(command.pid(), 0);
    const std::string out = command.ReadLines(3);
    const std::string marker = "on https://127.0.0.2:";
    const auto at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string base = out.substr(at + 3, out.find('/', at + marker.size()) - at - 3);

    // The CA written by --ca-out is the only trust root given to curl, so the generated server
    // certificate must chain to it and name 127.0.0.2.
    auto got = Fetch(base + "/a.bin", {.ca_file = ca});
    EXPECT_EQ(got.code, CURLE_OK) << out;
    EXPECT_EQ(got.body, "demo bytes");
    // With --content-md5 hex, the 16-byte MD5 appears as 32 hex digits.
    EXPECT_EQ(got.Header("Content-MD5").size(), 32u);
    EXPECT_EQ(Fetch(base + "/a.bin", {.range = "5-", .ca_file = ca}).body, "bytes");

    kill(command.pid(), SIGTERM);
    // The log is read only after a clean exit with status 0, so both requests must be written by
    // then.
    EXPECT_EQ(command.Wait(), 0);
    // Every request, in order, as it was answered.
    EXPECT_EQ(testkit::ReadFile(requests),
              "GET /a.bin host=127.0.0.2 status=200 range=-\n"
              "GET /a.bin host=127.0.0.2 status=206 range=bytes=5-\n");
}

TEST(CommandTest, AddsTheTelemetryServicesFromAConfigurationFile) {
    testkit::TempDir dir;
    const auto config = dir.path() / "sls.json";
    testkit::WriteFile(config,
                       R"({"app_id":7,"app_key":"k","store_dir":")" + (dir.path() / "logs").string() + "\"}");
    Command command({"--root", dir.path().string(), "--port", "0", "--sls-config", config.string()});
    const std::string out = command.ReadLines(2);
    const std::string marker = "telemetry services on ";
    const auto at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    // Takes the text after the marker up to the next space as the token URL.
    const std::string token_url =
        out.substr(at + marker.size(), out.find(' ', at + marker.size()) - at - marker.size());

    const auto got = Fetch(token_url, {.method = "POST", .body = "{}"});
    EXPECT_EQ(got.status, 200);
    EXPECT_NE(got.body.find("40001"), std::string::npos) << got.body;  // malformed: the service answered

    // Rewriting the configuration without app_key makes a second start fail with exit status 1.
    testkit::WriteFile(config, R"({"app_id":7})");
    Command refused({"--root", dir.path().string(), "--sls-config", config.string()});
    // Asking for 100 lines simply reads until the process closes its output.
    const std::string refusal = refused.ReadLines(100);
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refusal.find("app_id and app_key are required"), std::string::npos) << refusal;
}

TEST(CommandTest, WrongCommandLinesAndNonLoopbackAddressesAreRefused) {
    testkit::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"--port", "0"}, 2, "--root is required"},
        {{"--root", dir.path().string(), "--port", "70000"}, 2, "--port"},
        {{"--root", dir.path().string(), "--frobnicate", "1"}, 2, "unknown option"},
        {{"--root", dir.path().string(), "--bind", "0.0.0.0"}, 1, "non-loopback"},
        {{"--root", (dir.path() / "missing").string()}, 1, "not a folder"},
    };
    // Status 2 marks a malformed command line and 1 a rejected setting, such as a non-loopback
    // bind or a missing root folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Command command(c.args);
        const std::string out = command.ReadLines(100);  // until the process ends
        EXPECT_EQ(command.Wait(), c.exit_code);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace publisher
