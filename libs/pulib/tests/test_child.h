#pragma once
// The test program doubles as a child program for the process tests: started with "--pulib-test-child"
// as its first argument, it does one job and exits before any test runs.
//
//   --pulib-test-child echo OUT ARGS...  writes to OUT (atomically): the working folder, then each of ARGS,
//                                        then GetCommandLineParams() as seen by the child, NUL-separated
//   --pulib-test-child exit CODE         exits with CODE
//   --pulib-test-child sleep             sleeps (at most 120 s) until it is ended
//   --pulib-test-child own-sleep OUT     starts "sleep" as an own process (StartOwnProcess), writes its pid
//                                        to OUT (atomically) and waits for it

#include <string>
#include <vector>

namespace pulib_test {

// The path of the running test program.
std::string SelfPath();

struct EchoReport {
    std::string cwd;
    std::vector<std::string> args;  // the ARGS after OUT
    std::wstring params;            // GetCommandLineParams() of the child
};

// Waits (up to 60 s) for the echo child's report at path and reads it; false when it did not come.
bool ReadEchoReport(const std::string& path, EchoReport* report);

}  // namespace pulib_test
