// A stand-in for the programs the updater starts (the installer, the launcher, the other platform). It
// appends one line to the file named by VANTOR_STUB_RECORD: its own file name, then each argument, all
// separated by tabs; then it waits VANTOR_STUB_SLEEP_MS milliseconds (when set) and ends with the exit
// status VANTOR_STUB_EXIT (0 when unset). A stand-in launcher that should stay running is started with
// VANTOR_STUB_SLEEP_MS large.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string line = argv[0];
    const auto slash = line.rfind('/');
    if (slash != std::string::npos) {
        line.erase(0, slash + 1);
    }
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    if (const char* record = std::getenv("VANTOR_STUB_RECORD")) {
        std::ofstream(record, std::ios::app) << line << '\n';
    }
    if (const char* sleep = std::getenv("VANTOR_STUB_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
    }
    const char* code = std::getenv("VANTOR_STUB_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
