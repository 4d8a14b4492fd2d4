// Update: the launcher's updater program.
#include "updater/update_entry.h"

// Fontconfig keeps its font patterns until the process ends, and SDL's video start-up leaves libdbus state
// that nothing frees; in sanitizer builds they must not turn a good run into a failure.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcurl.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    return updater::RunUpdater(argc, argv);
}
