// vantorLauncher: the launcher program.
#include "shell/launcher_entry.h"

// Fontconfig keeps its font patterns until the process ends; in sanitizer builds run outside the test
// presets (which read cmake/lsan.supp) they must not turn a good run into a failure.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcurl.so\n";
}

int main(int argc, char** argv) {
    return GAMELAUNCHER::RunLauncher(argc, argv);
}
