/*
 * Lets the test program act as its own child process for the process tests. A static initializer
 * reads the program's own arguments from /proc/self/cmdline before the test framework starts. If
 * the second argument is "--pulib-test-child", it runs one job and ends with _exit. Reports are
 * written to OUT.tmp and then renamed to OUT, so a parent polling for OUT through ReadEchoReport
 * only ever sees a complete file.
 */
#include "test_child.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "pulib/command_line.h"
#include "pulib/process.h"
#include "pulib/strings.h"
#include "testkit/wait.h"

namespace pulib_test {
namespace {

// In /proc/self/cmdline every argument, including the last, ends with a NUL. So the loop stops
// once start has stepped past the final NUL.
std::vector<std::string> ReadOwnArgs() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        const size_t end = raw.find('\0', start);
        args.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    return args;
}

// args[3] is OUT and args[4...] are the echoed ARGS. The report is the working folder, then each
// ARG, each followed by a NUL, then the parameters as UTF-8 with no NUL after them. ReadEchoReport
// relies on that last field being unterminated.
void Echo(const std::vector<std::string>& args) {
    const std::string out = args[3];
    std::string report = std::filesystem::current_path().string();
    report.push_back('\0');
    for (size_t i = 4; i < args.size(); ++i) {
        report += args[i];
        report.push_back('\0');
    }
    report += PULIB::WideToUtf8(PULIB::GetCommandLineParams());
    const std::string tmp = out + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary);
        file.write(report.data(), static_cast<std::streamsize>(report.size()));
    }
    // Renaming a finished file over OUT is what makes OUT appear all at once rather than while it
    // is still being written.
    std::rename(tmp.c_str(), out.c_str());
}

// Runs before the test framework when this program was started as a child.
[[maybe_unused]] const bool kChildRan = [] {
    const std::vector<std::string> args = ReadOwnArgs();
    // A normal test run has no such marker, so the initializer returns false and the tests run as
    // usual.
    if (args.size() < 3 || args[1] != "--pulib-test-child") {
        return false;
    }
    if (args[2] == "echo" && args.size() >= 4) {
        Echo(args);
        // _exit skips static destructors and the test framework, so a child never runs or reports
        // any test.
        _exit(0);
    }
    if (args[2] == "exit" && args.size() >= 4) {
        _exit(std::atoi(args[3].c_str()));
    }
    if (args[2] == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        _exit(0);
    }
    if (args[2] == "own-sleep" && args.size() >= 4) {
        int error = 0;
        PULIB::ProcessHandle own =
            PULIB::StartOwnProcess(args[0], {"--pulib-test-child", "sleep"}, nullptr, &error);
        if (!own) {
            // 98 means the grandchild could not be started; 99 below means an unknown job or a
            // missing argument.
            _exit(98);
        }
        const std::string tmp = args[3] + ".tmp";
        std::ofstream(tmp) << own.Pid();
        std::rename(tmp.c_str(), args[3].c_str());
        // Keeps this child alive while the grandchild lives, so a test can end the child and check
        // what happens to the pid in OUT.
        own.Wait(PULIB::kWaitInfinite);
        _exit(0);
    }
    _exit(99);
}();

}  // namespace

std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Splits the report on NULs. The first field is cwd, the last is params and everything between is
// args. For example, "/w\0a\0b\0p" gives cwd "/w", args {a, b} and params "p". With no ARGS,
// "/w\0p" gives empty args.
bool ReadEchoReport(const std::string& path, EchoReport* report) {
    if (!testkit::WaitForFile(path, std::chrono::seconds(60))) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = raw.find('\0', start);
        if (end == std::string::npos) {
            fields.emplace_back(raw, start);
            break;
        }
        fields.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    // A file with no NUL, including an empty one, yields a single field and counts as no report.
    if (fields.size() < 2) {
        return false;
    }
    report->cwd = fields.front();
    report->params = PULIB::Utf8ToWide(fields.back());
    report->args.assign(fields.begin() + 1, fields.end() - 1);
    return true;
}

}  // namespace pulib_test
